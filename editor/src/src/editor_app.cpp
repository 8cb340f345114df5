// The editor's application object: the main window's creation and release,
// the start-up options, event routing, closing, and the event loop.
#include "zem_editor/editor_app.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cmath>
#include <utility>

#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_editor/window_identity.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/recovery.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_shell/shell_x11.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_graphics/sdl_window.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

namespace swapchain = zem_graphics::swapchain;

struct EditorApp::GameEvent {
  SDL_Event event;
  std::uint64_t queued;  // the GUI's count of queued events after it
};

namespace {

constexpr int kMainWidth = 1480;
constexpr int kMainHeight = 900;
constexpr int kMainMinWidth = 900;
constexpr int kMainMinHeight = 560;

int scaled(double logical, float scale) { return static_cast<int>(std::lround(logical * scale)); }

// The part of the screen that windows may take (without panels and docks),
// on the display that holds the window.
std::optional<SDL_Rect> work_area(SDL_Window* window) {
  const int display = std::max(SDL_GetWindowDisplayIndex(window), 0);
  SDL_Rect area{};
  if (SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 || area.h <= 0) return std::nullopt;
  return area;
}

// The window manager's frame around the window; none until it is known.
struct Frame {
  int top = 0, left = 0, bottom = 0, right = 0;
};

// A screen smaller than the window the editor wants gets a window that fits
// its work area with the frame, never smaller than the minimum, placed so
// that its top-left corner is on the screen: every strip of it can be
// reached. Nothing changes where the window fits.
void fit_into_work_area(SDL_Window* window, int width, int height, int min_width, int min_height, Frame frame) {
  const std::optional<SDL_Rect> area = work_area(window);
  if (!area) return;
  const int room_width = area->w - frame.left - frame.right;
  const int room_height = area->h - frame.top - frame.bottom;
  if (width <= room_width && height <= room_height) return;
  SDL_SetWindowSize(window, std::max(min_width, std::min(width, room_width)),
                    std::max(min_height, std::min(height, room_height)));
  SDL_SetWindowPosition(window, area->x + frame.left, area->y + frame.top);
}

// The window an event belongs to; none for events of no window.
std::optional<std::uint32_t> event_window_id(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return e.key.windowID;
    case SDL_TEXTEDITING:
      return e.edit.windowID;
    case SDL_TEXTINPUT:
      return e.text.windowID;
    case SDL_MOUSEMOTION:
      return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return e.button.windowID;
    case SDL_MOUSEWHEEL:
      return e.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
      return e.drop.windowID;
    default:
      return std::nullopt;
  }
}

// The start-up terrain: generated hills just below the origin, framed.
void add_startup_terrain(EditorState& state, EditorView& view) {
  zem_ecs::World& world = state.app->world;
  const zem_ecs::Entity terrain = add_object(state, ObjectKind::Terrain, std::nullopt, view_place(view));
  if (auto t = world.get_mut<zem_gamesys::terrain::Terrain>(terrain))
    zem_gamesys::terrain::generate_terrain_heights(*t, 4, 7.0f, 0.55f, 0.0f, 0.0f);
  if (auto transform = world.get_mut<zem_scene::Transform>(terrain)) transform->translation.y = -0.5f;
  zem_scene::propagate_transforms(world);
  frame_all(view, state);
  // An edit like any other: undoable, and the scene counts as changed.
  record_undo_step(state, true);
}

}  // namespace

void give_window_identity(SDL_Window* window, std::string_view instance) {
  if (WindowIcon icon = window_icon()) SDL_SetWindowIcon(window, icon.get());
  // The desktop groups the windows less well without it; nothing else changes.
  if (auto named = set_window_app_id(window, instance); !named)
    zem::log::target("zem_editor")->warn("naming the window: {}", named.error().to_string());
}

EditorApp::EditorApp(EditorState state_in, std::unique_ptr<EditorInterface> ui_in,
                     std::shared_ptr<zem_gui::Context> gui_in, StartupOptions startup_in,
                     std::optional<std::filesystem::path> project_folder_in)
    : state(std::move(state_in)),
      ui(std::move(ui_in)),
      gui(std::move(gui_in)),
      startup(std::move(startup_in)),
      project_folder(std::move(project_folder_in)) {
  clock.frame_clock = now();
}

EditorApp::~EditorApp() { shutdown_editor(); }

void EditorApp::resumed() {
  if (renderer) return;
  if (auto made = create_main_window(); !made) return fail(std::move(made.error()));
  apply_startup_options();
  schedule_.redraw = true;
}

zem::Result<void> EditorApp::create_main_window() {
  prepare_window_app_id();
  SDL_Window* made = SDL_CreateWindow("Zem", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kMainWidth, kMainHeight,
                                      SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!made) return zem::fail("creating the main window: {}", SDL_GetError());
  window = made;
  // Sizes are logical pixels: the desktop's scale factor gives the physical ones.
  scale = x11_scale_factor(window);
  const int width = scaled(kMainWidth, scale), height = scaled(kMainHeight, scale);
  const int min_width = scaled(kMainMinWidth, scale), min_height = scaled(kMainMinHeight, scale);
  if (scale != 1.0f) SDL_SetWindowSize(window, width, height);
  SDL_SetWindowMinimumSize(window, min_width, min_height);
  fit_into_work_area(window, width, height, min_width, min_height, {});
  give_window_identity(window, kMainWindowInstance);
  SDL_ShowWindow(window);
  // The window manager names its frame as it takes the window on; the
  // window library learns it from the events that came with the showing.
  SDL_PumpEvents();
  if (Frame frame; SDL_GetWindowBordersSize(window, &frame.top, &frame.left, &frame.bottom, &frame.right) == 0)
    fit_into_work_area(window, width, height, min_width, min_height, frame);

  auto fail_with = [&](zem::Error e) -> zem::Result<void> {
    shutdown_editor();
    return std::unexpected(std::move(e));
  };
  auto handles = zem_graphics::window_handles(window);
  if (!handles) return fail_with(std::move(handles.error()));
  // Pipelines built once are kept between runs in the user's cache folder.
  zem_graphics::GfxOptions gfx_options;
  if (auto cache = zem::fs::cache_dir()) gfx_options.pipeline_cache_file = *cache / "pipelines.cache";
  auto made_gfx = zem_graphics::gfx_new(handles->display, "Zem Editor", gfx_options);
  if (!made_gfx) return fail_with(std::move(made_gfx.error()));
  gfx = std::move(*made_gfx);
  auto made_surface = swapchain::create_surface(*gfx, handles->display, handles->window);
  if (!made_surface) return fail_with(std::move(made_surface.error()));
  surface = *made_surface;
  int w = 0, h = 0;
  SDL_Vulkan_GetDrawableSize(window, &w, &h);
  // As the player does: no forced FIFO, whose present stalls on the
  // software driver under Xvfb.
  auto chain = swapchain::create_swapchain(*gfx, surface, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                           false, false);
  if (!chain) return fail_with(std::move(chain.error()));
  swapchain.emplace(std::move(*chain));
  auto made_renderer = zem_render::vulkan::Renderer::create(*gfx);
  if (!made_renderer) return fail_with(std::move(made_renderer.error()));
  renderer.emplace(std::move(*made_renderer));
  auto made_gui_renderer = zem_gui::VulkanRenderer::create(*gfx, swapchain->format, gui->fonts());
  if (!made_gui_renderer) return fail_with(std::move(made_gui_renderer.error()));
  gui_renderer = std::move(*made_gui_renderer);
  gui_window_state = std::make_unique<zem_gui::SdlFeeder>(window, *gui);
  auto made_scene = viewport_target_new(*gfx);
  if (!made_scene) return fail_with(std::move(made_scene.error()));
  scene_target = *made_scene;
  auto made_camera = viewport_target_new(*gfx);
  if (!made_camera) return fail_with(std::move(made_camera.error()));
  camera_target = *made_camera;
  figures.device_name = gfx->device_name();
  return {};
}

void EditorApp::apply_startup_options() {
  if (std::optional<std::filesystem::path> folder = std::exchange(project_folder, std::nullopt)) {
    std::vector<std::filesystem::path> recent;
    std::vector<std::filesystem::path>* shown = ui->recent_projects();
    if (!shown) {
      recent = load_recent_projects();
      shown = &recent;
    }
    switch_project(*folder, *shown);
  }
  if (startup.terrain) add_startup_terrain(state, view());
  if (startup.select) {
    state.selection = zem_scene::find_by_name(state.app->world, *startup.select);
    frame_selection(view(), state);
  }
  if (startup.script) open_script(state, startup.script->string());
  if (startup.play) start_play(state);
  // --rig, --rename, --wizard and --new-script act through the
  // script editor, the actions and the panels; these switches are the
  // editor state's own. The interface applies its own options last.
  if (startup.settings) state.project_settings_requested = true;
  if (startup.canvas) state.canvas_mode = true;
  if (startup.diagram) state.diagram_visible = true;
  if (startup.orvo || startup.orvo_ask) state.assistant_visible = true;
  if (ui) ui->apply_startup_options(startup, state);
}

void EditorApp::window_event(const SDL_Event& event) {
  if (!renderer) return;
  if (event.type == SDL_QUIT) return close_main_window();
  const auto id = event_window_id(event);
  if (!id) return;
  for (auto& popup : popups) {
    if (SDL_GetWindowID(popup->window) == *id) return popup_event(*popup, event);
  }
  if (*id != SDL_GetWindowID(window)) return;
  if (gui_window_state->handle(event)) {
    schedule_.redraw = true;
    schedule_.settle_frames = kSettleFrames;
  }
  if (state.playing) game_events.push_back({event, gui->inputs_queued()});
  if (event.type != SDL_WINDOWEVENT) return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      int w = 0, h = 0;
      SDL_Vulkan_GetDrawableSize(window, &w, &h);
      swapchain->requested_width = static_cast<std::uint32_t>(std::max(w, 0));
      swapchain->requested_height = static_cast<std::uint32_t>(std::max(h, 0));
      swapchain->needs_rebuild = true;
      schedule_.redraw = true;
      break;
    }
    case SDL_WINDOWEVENT_CLOSE:
      close_main_window();
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      schedule_.redraw = true;
      break;
    default:
      break;
  }
}

void EditorApp::feed_game_input() {
  zem_ecs::World& world = state.app->world;
  // The events this frame took came while the game held the input as the
  // frame began: the click that hands it over stays the interface's, and
  // the frame queues the keys after that click for the next frame.
  const std::uint64_t taken = gui->inputs_taken();
  std::size_t fed = 0;
  for (; fed < game_events.size() && game_events[fed].queued <= taken; ++fed)
    if (game_had_input) zem_engine::feed_window_event(world, game_events[fed].event);
  game_events.erase(game_events.begin(), game_events.begin() + static_cast<std::ptrdiff_t>(fed));
  const bool holds = state.playing && views.game_input;
  // Once the interface has the input back, the releases of the keys the
  // game held reach the interface alone.
  if (game_had_input && !holds)
    if (auto input = world.try_resource_mut<zem_input::Input>()) zem_input::focus_lost_event(*input);
  game_had_input = holds;
  if (!state.playing) game_events.clear();
}

void EditorApp::resume_time_reached() {
  schedule_.wake_at.reset();
  if (renderer) schedule_.redraw = true;
}

void EditorApp::about_to_wait() {
  if (renderer && (state.playing || view().camera.auto_rotate || view().camera.framing)) schedule_.redraw = true;
}

void EditorApp::close_main_window() {
  if (ui && !ui->ready_to_close(state)) {
    schedule_.redraw = true;
    return;
  }
  save_on_close(state);
  shutdown_editor();
  exit_requested = true;
}

void EditorApp::fail(zem::Error error) {
  save_recovery_copies(state, settings_dir());
  fatal_error = std::move(error);
  shutdown_editor();
  exit_requested = true;
}

void EditorApp::shutdown_editor() {
  // The server first: no child outlives the editor.
  mcp_server.reset();
  mcp_consent.reset();
  // The edits made before Play are what the editor holds at the end.
  stop_play(state);
  // Popup windows draw on the main window's device: they go before it.
  for (auto& popup : popups) destroy_popup(*popup);
  popups.clear();
  if (gfx) {
    (void)gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle);
    if (renderer) {
      if (scene_target) destroy_viewport_target(*scene_target, *gfx, *renderer);
      if (camera_target) destroy_viewport_target(*camera_target, *gfx, *renderer);
    }
    if (gui_renderer) gui_renderer->destroy(*gfx);
    if (renderer) renderer->destroy();
    if (swapchain) swapchain::release_swapchain(*swapchain, *gfx);
    if (surface) swapchain::destroy_surface(*gfx, surface);
  }
  scene_target.reset();
  camera_target.reset();
  gui_renderer.reset();
  renderer.reset();
  swapchain.reset();
  surface = VK_NULL_HANDLE;
  gfx.reset();
  gui_window_state.reset();
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
}

zem::Result<void> EditorApp::run() {
  resumed();
  while (!exit_requested) {
    const bool popups_due = std::any_of(popups.begin(), popups.end(), [](const auto& p) { return p->redraw; });
    // What the user did in a popup may show in the main window (an action
    // to carry out, a status line): it draws too, once the popup has been
    // still for a moment, so that typing there never waits for it.
    std::optional<FrameInstant> main_after_popups;
    for (auto& p : popups) {
      if (!p->took_input) continue;
      const FrameInstant at = p->input_at + kPopupSettle;
      if (!popups_due && now() >= at) {
        p->took_input = false;
        schedule_.redraw = true;
      } else if (!main_after_popups || at < *main_after_popups) {
        main_after_popups = at;
      }
    }
    const bool urgent = schedule_.redraw || schedule_.next.poll || popups_due;
    int timeout_ms = 0;
    if (!urgent) {
      // The first of: the frame the GUI asked for, a popup's, the next
      // look at the background work.
      FrameInstant first = schedule_.poll_at;
      if (schedule_.wake_at && *schedule_.wake_at < first) first = *schedule_.wake_at;
      if (main_after_popups && *main_after_popups < first) first = *main_after_popups;
      for (const auto& p : popups)
        if (p->wake_at && *p->wake_at < first) first = *p->wake_at;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 500));
    }
    SDL_Event event;
    const bool woke = SDL_WaitEventTimeout(&event, timeout_ms);
    // Every event the window system had by now is taken in below.
    const FrameInstant taken = now();
    if (woke) window_event(event);
    while (!exit_requested && SDL_PollEvent(&event)) window_event(event);
    if (exit_requested) break;
    schedule_.events_taken_at = taken;
    const FrameInstant t = now();
    if (schedule_.next.poll || (schedule_.wake_at && t >= *schedule_.wake_at)) resume_time_reached();
    if (t >= schedule_.poll_at) {
      schedule_.poll_at =
          t + std::chrono::duration_cast<FrameInstant::duration>(std::chrono::duration<double>(kIdleWait));
      // A frame about to be drawn looks at the same work itself.
      if (!schedule_.redraw && renderer && idle_poll()) schedule_.redraw = true;
    }
    about_to_wait();
    bool marks_written = false;
    if (schedule_.redraw && renderer) {
      marks_written = true;
      schedule_.redraw = false;
      if (auto drawn = frame_update(); !drawn) {
        fail(std::move(drawn.error()));
        break;
      }
    }
    for (std::size_t i = 0; i < popups.size() && !exit_requested; ++i) {
      PopupWindow& popup = *popups[i];
      if (popup.wake_at && now() >= *popup.wake_at) {
        popup.wake_at.reset();
        popup.redraw = true;
      }
      if (!popup.redraw) continue;
      popup.redraw = false;
      popup.wake_at.reset();
      if (auto drawn = render_popup_window(i); !drawn) {
        fail(std::move(drawn.error()));
      } else {
        write_marks();  // the popup's widgets moved on without the main window
        marks_written = true;
      }
    }
    // A reader waiting for the editor to take in its input learns it even
    // when that input changed nothing to draw.
    if (!marks_written) write_marks();
  }
  shutdown_editor();
  return {};
}

}  // namespace zem_editor
