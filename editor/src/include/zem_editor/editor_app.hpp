// The editor's application object: what the window event loop drives. It
// owns the editor state, the interface, the main window with its Vulkan
// device, swapchain, scene renderer and GUI renderer, the two 3D view
// targets and the popup windows. The first resume opens the main window and
// applies the start-up options; each redraw of the main window runs one
// frame; closing the main window saves what can be saved and ends the loop.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor/file_dialogs.hpp"
#include "zem_editor/frame_clock.hpp"
#include "zem_editor/popup_frame.hpp"
#include "zem_editor/startup.hpp"
#include "zem_editor/view_source.hpp"
#include "zem_editor/viewport_target.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/mcp.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_engine/window.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/swapchain.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/sdl_feeder.hpp"
#include "zem_gui/vulkan_renderer.hpp"
#include "zem_render_vulkan/renderer.hpp"

struct SDL_Window;
union SDL_Event;

namespace zem_editor {

class EditorApp;

// The interface of the main window and the popup windows: the panels plug
// in here, reading and changing the editor state in place.
class EditorInterface {
public:
  virtual ~EditorInterface() = default;
  // Builds the main window's interface for one frame.
  virtual void build_main_ui(zem_gui::Context& gui, EditorApp& app) = 0;
  // The popups that are open, in the order of their rows. Rows live for
  // the whole run: a popup window holds its row's address.
  virtual std::vector<const PopupSpec*> open_popups() const = 0;
  // Draws one popup window's content.
  virtual void popup_window_ui(zem_gui::Context& gui, EditorApp& app, const PopupSpec& popup) = 0;
  // Clears one popup's state (the window's own close button).
  virtual void close_popup(const PopupSpec& popup, EditorState& state) = 0;
  // Carries out the actions the interface asked for this frame.
  virtual void apply_ui_actions(EditorApp& app) = 0;
  // The recent projects the interface shows, which a project switch
  // updates; none when it shows none.
  virtual std::vector<std::filesystem::path>* recent_projects() { return nullptr; }
  // The start-up options that act on the interface's own state, applied
  // once after those of the editor state.
  virtual void apply_startup_options(const StartupOptions&, EditorState&) {}
  // Before the main window closes: saves what the interface itself holds;
  // false keeps the window open (the interface said why).
  virtual bool ready_to_close(EditorState&) { return true; }
  // Between frames: takes in what the interface's background work finished
  // (exports, imports, the file list); true when there is something new to
  // show, so that a frame is drawn.
  virtual bool poll_background(EditorApp&) { return false; }
  // The view record the panels and the frame driver share (which panels
  // show, the Scene View's camera and where it stands): the main window's
  // panels keep their own; an interface without one gets this.
  virtual ViewRecord& view_record() { return view_record_; }

private:
  ViewRecord view_record_;
};

// What the panels ask of the 3D views, set while the interface is built.
struct ViewRequests {
  ImRect scene_view_rect;  // the central view, in GUI points; empty when not drawn
  std::uint32_t scene_width = 0, scene_height = 0;
  std::uint32_t preview_width = 0, preview_height = 0;
  bool preview_shown = false;
  std::optional<zem_ecs::Entity> preview_camera;
  bool game_input = false;  // the game holds the input
  // The panels draw an interface draft over the running game themselves:
  // the game's own interface is left out of the Game View's image.
  bool draft_over_game = false;
};

// What the frame hands back to the panels.
struct ShellFigures {
  std::optional<ImTextureID> scene_texture;
  std::optional<ImTextureID> preview_texture;
  float fps = 0.0f;
  bool popups_open = false;
  std::string device_name;
  // The volume-shadow figures of the central view's image; none when it
  // drew no volume shadows.
  std::optional<zem_render::vulkan::ShadowStatistics> shadow_stats;
};

// One popup window: its own GUI context, swapchain and GUI renderer on the
// main window's Gfx.
struct PopupWindow {
  const PopupSpec* kind = nullptr;  // never null once open
  SDL_Window* window = nullptr;
  std::shared_ptr<zem_gui::Context> gui;
  std::unique_ptr<zem_gui::SdlFeeder> feeder;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::optional<zem_graphics::swapchain::Swapchain> swapchain;
  std::unique_ptr<zem_gui::VulkanRenderer> gui_renderer;
  double cursor_x = 0.0, cursor_y = 0.0;  // physical pixels
  float scale = 1.0f;
  // On a 32-bit visual with a compositing manager, what the content leaves
  // clear shows the windows beneath; otherwise it would show black.
  bool translucent = false;
  bool redraw = false;
  bool took_input = false;              // the main window has not drawn since
  FrameInstant input_at{};              // when it last took input
  std::optional<FrameInstant> wake_at;  // a redraw its content asked for later
  FrameInstant last_frame{};
};

class EditorApp {
public:
  EditorApp(EditorState state, std::unique_ptr<EditorInterface> ui, std::shared_ptr<zem_gui::Context> gui,
            StartupOptions startup, std::optional<std::filesystem::path> project_folder);
  ~EditorApp();
  EditorApp(const EditorApp&) = delete;
  EditorApp& operator=(const EditorApp&) = delete;

  // ---- Events of the loop ----
  // Opens the main window and applies the start-up options, once.
  void resumed();
  // Routes one event to the main window or to a popup.
  void window_event(const SDL_Event& event);
  // The wake-up time asked for came: draw the main window.
  void resume_time_reached();
  // Before the loop sleeps: keep drawing while something moves.
  void about_to_wait();

  // ---- Operations ----
  // One frame of the main window; an error ends the editor.
  zem::Result<void> frame_update();
  // Draws one popup window; an index past the end does nothing.
  zem::Result<void> render_popup_window(std::size_t index);
  // Frees the windows and every GPU object; a second call finds nothing.
  void shutdown_editor();
  // Stores the error that ends the loop and ends it.
  void fail(zem::Error error);
  // Closes the main window as its close button does: what the interface
  // still asks for first keeps it open, else what can be saved is saved and
  // the loop ends.
  void close_main_window();

  // Runs the loop until the editor ends; the loop's own failures gain the
  // context "creating event loop".
  zem::Result<void> run();

  // The view record: the interface's, or the application's own while it
  // has no interface; and the Scene View's camera it holds.
  ViewRecord& view_record() { return ui ? ui->view_record() : own_view_record_; }
  EditorView& view() { return view_record().camera; }

  // ---- State ----
  EditorState state;
  std::unique_ptr<EditorInterface> ui;
  std::shared_ptr<zem_gui::Context> gui;
  StartupOptions startup;
  std::optional<std::filesystem::path> project_folder;
  ViewRequests views;
  ShellFigures figures;
  std::optional<zem::Error> fatal_error;
  std::uint32_t frames_rendered = 0;
  FrameClock clock;
  std::string last_title;
  // The clock the frame reads; tests put their own.
  std::function<FrameInstant()> now = [] { return std::chrono::steady_clock::now(); };

  // ---- Loop control ----
  bool exit_requested = false;
  // What the last frame asked for.
  const NextFrame& next() const { return schedule_.next; }
  // The frame the GUI asked for later, if any.
  std::optional<FrameInstant> wake_at() const { return schedule_.wake_at; }
  // When background work is looked at next.
  FrameInstant poll_at() const { return schedule_.poll_at; }

  // ---- The 3D views' images ----
  // View images drawn so far.
  std::uint64_t views_drawn() const { return images_.drawn; }
  // Whether the central view has an image drawn.
  bool scene_view_drawn() const { return images_.scene.has_value(); }

  // ---- The main window and its drawing objects (all or none) ----
  SDL_Window* window = nullptr;
  std::unique_ptr<zem_graphics::Gfx> gfx;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::optional<zem_graphics::swapchain::Swapchain> swapchain;
  std::optional<zem_render::vulkan::Renderer> renderer;
  std::unique_ptr<zem_gui::VulkanRenderer> gui_renderer;
  std::unique_ptr<zem_gui::SdlFeeder> gui_window_state;
  std::optional<ViewportTarget> scene_target;
  std::optional<ViewportTarget> camera_target;
  std::vector<std::unique_ptr<PopupWindow>> popups;
  zem_engine::CursorState cursor_state;
  // Main-window events while playing, each with the GUI's count of queued
  // events after it. They reach the game once the GUI has taken them: the
  // frame that takes an event (a click on the view, Escape) decides whether
  // the game holds the input for it.
  struct GameEvent;
  std::vector<GameEvent> game_events;
  bool game_had_input = false;
  float scale = 1.0f;

  // ---- Project switching and the MCP server ----
  // Replaces the open project with the one in `folder`, after saving what
  // the switch would lose; puts it first in `recent` (the interface's recent
  // list) and polls the MCP server at once. A refusal is reported and
  // changes nothing else. Returns whether the project was switched.
  bool switch_project(const std::filesystem::path& folder, std::vector<std::filesystem::path>& recent);
  // Keeps the open project's MCP server running or stopped as its settings,
  // its installed Circuits and the user's consent ask; start of each frame.
  void poll_background();
  // Between frames, every kIdleWait: the background work above and the
  // interface's, and the project files the views show (a texture changed
  // on disk), without drawing; true when a frame should show what changed.
  bool idle_poll();
  // The user's answer to the pending MCP question: allowing records the
  // consent and starts the server at once; declining asks again only after
  // the project, its settings or its circuits.lock change.
  void answer_mcp_consent(bool allow);
  FileDialog file_dialog = desktop_file_dialog;  // tests put their own answers
  std::optional<McpServer> mcp_server;
  McpWatch mcp_watch;
  std::optional<McpConsentRequest> mcp_consent;  // shown until the user answers

private:
  // When the main window draws next: asked for by input, window changes and
  // popups, written by each frame from what still moves.
  struct FrameSchedule {
    bool redraw = false;                  // a frame is due now
    NextFrame next;                       // what the last frame asked for
    std::optional<FrameInstant> wake_at;  // the frame the GUI asked for later
    FrameInstant poll_at{};               // when background work is looked at next
    // The last frame's tick changed the world by itself (a particle or fog
    // preview, a settling simulation): more frames follow.
    bool world_moving = false;
    // Frames still drawn after the GUI took input, so that it settles.
    int settle_frames = 0;
    FrameInstant events_taken_at{};  // when the loop last took the pending events
  };
  // What the 3D views' images show, so that an image is drawn again only
  // when what it would show changed.
  struct ViewCache {
    std::optional<ViewSource> scene;    // what scene_target shows
    std::optional<ViewSource> preview;  // what camera_target shows
    std::uint64_t drawn = 0;            // view images drawn so far
    FrameInstant prepared_at{};         // the renderer's last frame preparation
  };
  // The 3D views of one frame: what each shows and whether its image is
  // drawn again.
  struct ViewPlan;

  // Planning: what the 3D views show now and which images are out of date;
  // the renderer prepares the frame when any is, or now and then to take in
  // changed project files.
  ViewPlan plan_views(FrameInstant started);
  // Scheduling: when the next frame comes, from what still moves (play,
  // camera easing, the world's own changes, the GUI settling, what changed
  // after the views were planned) and the redraw the GUI asked for.
  void schedule_next_frame(bool changed_late);

  zem::Result<void> create_main_window();
  void apply_startup_options();
  zem::Result<void> open_popup(const PopupSpec& spec);
  void destroy_popup(PopupWindow& popup);
  void popup_event(PopupWindow& popup, const SDL_Event& event);
  // After the main interface: the events it took go to the game when the
  // game holds the input.
  void feed_game_input();
  zem::Result<void> sync_popups();
  void write_marks() const;

  ViewRecord own_view_record_;
  FrameSchedule schedule_;
  ViewCache images_;
};

// Runs the editor with the given interface: the GUI context, theme, state,
// the loop; 0 when the loop ended normally, else 1 after reporting.
int run_editor(StartupOptions options, std::optional<std::filesystem::path> project_folder,
               std::unique_ptr<EditorInterface> ui);

}  // namespace zem_editor
