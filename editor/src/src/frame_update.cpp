// One frame of the main window: time, popups, the interface, the game's
// tick, the plan of the 3D views (what they show, which images are out of
// date), the window's image, the screenshot, the popups' drawing, the
// interface's actions, and the schedule of the next frame.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui_pass.hpp"
#include "zem_base/log.hpp"
#include "zem_core/app.hpp"
#include "zem_core/time.hpp"
#include "zem_editor/capture.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor_kit/at_rest.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_editor_shell/shell_x11.hpp"
#include "zem_engine/interface_overlay.hpp"
#include "zem_engine/runner.hpp"
#include "zem_engine/window.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/readback.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

namespace swapchain = zem_graphics::swapchain;

namespace {

auto shell_log() { return zem::log::target("zem_editor"); }

// The GUI library wants a positive step.
constexpr float kMinGuiDelta = 1.0f / 10000.0f;

bool rect_empty(const ImRect& r) { return !(r.Max.x > r.Min.x) || !(r.Max.y > r.Min.y); }

}  // namespace

void EditorApp::write_marks() const {
  const char* path = std::getenv("ZEM_MARKS_FILE");
  if (!path || !*path) return;
  const ImVec2 ppp = gui_window_state ? gui_window_state->pixels_per_point() : ImVec2(1.0f, 1.0f);
  // A whole file at once: a reader never sees half a frame.
  const std::filesystem::path target(path);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    const auto write = [&](const zem_gui::Context& context, ImVec2 scale) {
      for (const auto& [id, r] : context.marks())
        out << id << ' ' << r.Min.x * scale.x << ' ' << r.Min.y * scale.y << ' ' << r.Max.x * scale.x << ' '
            << r.Max.y * scale.y << '\n';
      // Input the window has queued for later frames: a test knows when
      // what it sent has been taken.
      if (context.input_waiting()) out << zem_gui::mark_id("input_waiting") << " 0 0 0 0\n";
    };
    write(*gui, ppp);
    // Then each popup window's, in that window's own pixels.
    for (const auto& popup : popups)
      if (popup->gui && popup->feeder) write(*popup->gui, popup->feeder->pixels_per_point());
    // And where the frames stand, for a reader that waits for the editor to
    // take in its input: frames drawn, when the events were last taken in
    // (steady clock, nanoseconds) and whether any frame is due without new
    // input.
    const auto drained =
        std::chrono::duration_cast<std::chrono::nanoseconds>(schedule_.events_taken_at.time_since_epoch());
    const bool due = schedule_.next.poll || schedule_.wake_at || gui->input_waiting() ||
                     std::any_of(popups.begin(), popups.end(), [](const auto& p) {
                       return p->redraw || p->took_input || (p->gui && p->gui->input_waiting());
                     });
    out << "frame " << frames_rendered << ' ' << drained.count() << ' ' << (due ? 0 : 1) << '\n';
    // The window SDL gives the keys to: on X11 it follows the window
    // manager's focus only a little later, and keys typed before then go
    // to the window that had it.
    out << "keyboard " << x11_window_id(SDL_GetKeyboardFocus()) << '\n';
    if (!out) return;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
}

namespace {

// One 3D view of the frame: what it shows and whether its image is drawn.
struct PlannedView {
  zem_render::draw::RenderView view;
  ViewSource source;
  bool draw = false;
};

float aspect_of(const ViewportTarget& target) {
  return static_cast<float>(target.width) / static_cast<float>(std::max(target.height, 1u));
}

// The central view: the game's active camera in the Game View, else the
// editor camera with the grid, the theme's backdrop, the outlined
// selection and the post-volume preview. `game` tells which.
zem_render::draw::RenderView central_view(const EditorState& state, const EditorCamera& camera, float aspect,
                                          bool& game) {
  const zem_ecs::World& world = state.app->world;
  std::optional<zem_render::draw::RenderView> active;
  if (state.game_camera) active = zem_render::draw::active_camera_view(world, aspect);
  game = active.has_value();
  zem_render::draw::RenderView view;
  if (active) {
    view = std::move(*active);
  } else {
    view = editor_view_projection(camera, aspect);
    if (!state.game_camera) {
      view.grid_plane = !state.grid    ? zem_render::draw::kGridNone
                        : camera.two_d ? zem_render::draw::kGridXY
                                       : zem_render::draw::kGridXZ;
      // The backdrop's gradient suits the dark theme; the light theme shows
      // the scene camera's own background, or white.
      const bool light = theme_is_light();
      view.backdrop = !light;
      if (light) view.clear_color = light_theme_background(state);
      if (state.selection && !state.playing) view.selected = zem_scene::collect_descendants(world, *state.selection);
      view.post_volumes = state.volumes;
    }
  }
  update_rig_mode(state, view);
  view.lighting = state.lighting;
  view.wireframe = state.wireframe;
  return view;
}

}  // namespace

struct EditorApp::ViewPlan {
  std::optional<PlannedView> scene;
  std::optional<PlannedView> preview;
  // The game's interface over the Game View, as the player draws it.
  std::optional<zem_render::vulkan::OverlayDrawData> interface;
  // What the views were planned from: popups and actions that change the
  // world afterwards show on the next frame.
  std::uint64_t project = 0;
  zem_ecs::ChangeStamp changes;
};

EditorApp::ViewPlan EditorApp::plan_views(FrameInstant started) {
  zem_ecs::World& world = state.app->world;
  ViewPlan plan;
  plan.project = state.project_switches;
  plan.changes = world_changes(world);
  double elapsed = 0.0;
  if (auto time = world.try_resource<zem_core::Time>()) elapsed = time->elapsed;
  const auto source_of = [&](const zem_render::draw::RenderView& view, const ViewportTarget& target, bool interface) {
    return view_source(view, target.width, target.height, world, plan.project, renderer->content_revision(), interface);
  };
  if (views.scene_width > 0 && views.scene_height > 0 && scene_target->image) {
    bool game = false;
    zem_render::draw::RenderView view = central_view(state, this->view().camera, aspect_of(*scene_target), game);
    view.time = static_cast<float>(elapsed);
    if (game && state.playing && !views.draft_over_game) plan.interface = zem_engine::interface_overlay(world);
    PlannedView planned{view, source_of(view, *scene_target, plan.interface.has_value()), false};
    plan.scene = std::move(planned);
  }
  const bool preview_active = views.preview_width > 0 && views.preview_shown;
  if (preview_active && camera_target->image && views.preview_camera) {
    if (auto view = zem_render::draw::camera_matrices(world, *views.preview_camera, aspect_of(*camera_target))) {
      view->lighting = state.lighting;
      view->time = static_cast<float>(elapsed);
      PlannedView planned{*view, source_of(*view, *camera_target, false), false};
      plan.preview = std::move(planned);
    }
  }
  const auto decide = [&] {
    if (plan.scene) plan.scene->draw = out_of_date(images_.scene, plan.scene->source);
    if (plan.preview) plan.preview->draw = out_of_date(images_.preview, plan.preview->source);
    return (plan.scene && plan.scene->draw) || (plan.preview && plan.preview->draw);
  };
  const bool drawing = decide();
  if (drawing || started - images_.prepared_at >= kAssetCheck) {
    renderer->prepare_frame(world, plan.interface ? &*plan.interface : nullptr);
    images_.prepared_at = started;
    // What preparation loaded counts as drawn from.
    const std::uint64_t content = renderer->content_revision();
    if (plan.scene) plan.scene->source.content = content;
    if (plan.preview) plan.preview->source.content = content;
    decide();
  }
  return plan;
}

void EditorApp::schedule_next_frame(bool changed_late) {
  std::optional<double> delay = gui->take_repaint();
  // The GUI settles over the frames after input (a menu that opened sizes
  // and places itself on the next one): they are drawn too.
  const bool settling = schedule_.settle_frames > 0;
  if (settling) --schedule_.settle_frames;
  schedule_.next = next_frame(state.playing || view().camera.auto_rotate || view().camera.framing ||
                                  schedule_.world_moving || settling || changed_late || startup.screenshot,
                              delay);
  if (schedule_.next.poll) schedule_.redraw = true;
  schedule_.wake_at.reset();
  if (schedule_.next.wait_seconds)
    schedule_.wake_at = now() + std::chrono::duration_cast<FrameInstant::duration>(
                                    std::chrono::duration<double>(*schedule_.next.wait_seconds));
}

zem::Result<void> EditorApp::frame_update() {
  poll_background();
  const FrameInstant started = now();
  schedule_.poll_at =
      started + std::chrono::duration_cast<FrameInstant::duration>(std::chrono::duration<double>(kIdleWait));

  const float dt = clock.advance(started);
  if (auto fps = clock.count_frame()) figures.fps = *fps;

  if (auto synced = sync_popups(); !synced) return synced;
  figures.popups_open = !popups.empty();

  // The main interface.
  gui_window_state->begin_frame(std::max(dt, kMinGuiDelta));
  ui->build_main_ui(*gui, *this);
  ImDrawData* draw_data = gui->end_frame();
  gui_window_state->after_frame();
  const ImVec2 ppp = gui_window_state->pixels_per_point();

  zem_ecs::World& world = state.app->world;
  const bool view_shown = !rect_empty(views.scene_view_rect);
  if (view_shown) {
    if (auto input = world.try_resource_mut<zem_input::Input>()) {
      input->viewport_origin = {views.scene_view_rect.Min.x * ppp.x, views.scene_view_rect.Min.y * ppp.y};
      input->viewport_size = {views.scene_view_rect.GetWidth() * ppp.x, views.scene_view_rect.GetHeight() * ppp.y};
    }
  }
  // The game's interface lays itself out on the Game View, as on the
  // player's window.
  if (state.playing && state.game_camera && view_shown && views.scene_width > 0 && views.scene_height > 0) {
    zem_engine::insert_ui_screen(world, static_cast<float>(views.scene_width), static_cast<float>(views.scene_height),
                                 ppp.x, {views.scene_view_rect.Min.x * ppp.x, views.scene_view_rect.Min.y * ppp.y});
  } else {
    zem_engine::remove_ui_screen(world);
  }

  feed_game_input();
  follow_document(view(), state);
  step_framing(view().camera, dt);
  step_auto_rotate(view().camera, dt);
  const zem_ecs::ChangeStamp before_tick = world_changes(world);
  zem_core::app_tick(*state.app, dt);
  schedule_.world_moving = world_changes(world) != before_tick;
  zem_engine::SdlCursorWindow cursor_window(window);
  zem_engine::apply_cursor_state(cursor_window, world, state.game_camera && state.playing && views.game_input,
                                 cursor_state);
  // A drag or a text edit in progress becomes one step, when it ends.
  record_undo_step(state, interface_at_rest(*gui));

  const bool changed = state.saved_scene != state.recorded_scene;
  std::optional<std::string_view> project_title;
  if (state.project) project_title = state.project->config.project.title;
  std::string title = window_title(project_title, state.scene_path, state.playing, changed);
  if (title != last_title) {
    set_window_title(window, title.c_str());
    last_title = std::move(title);
  }

  // The 3D views' images at the sizes the panels want; a new image holds
  // nothing yet.
  if (views.scene_width > 0 && views.scene_height > 0) {
    auto sized = ensure_viewport_size(*scene_target, *gfx, *renderer, *gui, *gui_renderer, views.scene_width,
                                      views.scene_height);
    if (!sized) return zem::fail(std::move(sized));
    if (*sized) images_.scene.reset();
  }
  figures.scene_texture = scene_target->texture_id;
  const bool preview_active = views.preview_width > 0 && views.preview_shown;
  if (preview_active) {
    auto sized = ensure_viewport_size(*camera_target, *gfx, *renderer, *gui, *gui_renderer, views.preview_width,
                                      views.preview_height);
    if (!sized) return zem::fail(std::move(sized));
    if (*sized) images_.preview.reset();
  }
  figures.preview_texture = preview_active ? camera_target->texture_id : std::nullopt;

  if (auto uploaded = gui_renderer->update_textures(*gfx, *gui); !uploaded) return uploaded;

  ViewPlan plan = plan_views(started);

  // The frame: the images that are out of date, then the GUI over them.
  auto begun = swapchain::begin_frame(*swapchain, *gfx);
  if (!begun) return zem::fail(std::move(begun));
  if (*begun) {
    const swapchain::AcquiredFrame& f = **begun;
    if (plan.scene && plan.scene->draw) {
      const auto* interface = plan.interface ? &*plan.interface : nullptr;
      auto drawn = record_viewport(*scene_target, *renderer, f.command_buffer, frames_rendered, plan.scene->view, world,
                                   interface);
      if (!drawn) return drawn;
      images_.scene = std::move(plan.scene->source);
      figures.shadow_stats = renderer->shadow_statistics();
      ++images_.drawn;
    }
    if (plan.preview && plan.preview->draw) {
      auto drawn =
          record_viewport(*camera_target, *renderer, f.command_buffer, frames_rendered, plan.preview->view, world);
      if (!drawn) return drawn;
      images_.preview = std::move(plan.preview->source);
      ++images_.drawn;
    }

    if (auto recorded = record_gui_pass(*gfx, *gui_renderer, f, draw_data, clear_color(theme_is_light())); !recorded)
      return recorded;
    frames_rendered += 1;

    std::optional<zem_graphics::resources::GpuBuffer> capture;
    if (startup.screenshot && frames_rendered >= screenshot_threshold(startup.frames)) {
      auto made = capture_viewport(*gfx, f.command_buffer, f.image, f.extent.width, f.extent.height);
      if (!made) return zem::fail(std::move(made));
      capture = std::move(*made);
    }
    if (auto ended = swapchain::end_frame(*swapchain, *gfx, f); !ended) {
      if (capture) zem_graphics::resources::destroy_buffer(*capture, *gfx);
      return ended;
    }
    // The first frame's pipelines reach the disk now, not only at a clean
    // exit: the next start finds them even after a crash.
    if (frames_rendered == 1) {
      if (auto saved = gfx->save_pipeline_cache(); !saved) shell_log()->warn("{}", saved.error().to_string());
    }
    if (capture) {
      (void)gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle);
      auto bytes = zem_graphics::readback_bytes(*capture, f.extent.width, f.extent.height);
      zem_graphics::resources::destroy_buffer(*capture, *gfx);
      const std::filesystem::path path = *std::exchange(startup.screenshot, std::nullopt);
      auto rgba = screenshot_rgba(f.format, std::move(bytes));
      if (!rgba) return zem::fail(std::move(rgba));
      if (auto saved = zem_engine::runner::save_screenshot(path, f.extent.width, f.extent.height, *rgba); !saved)
        return saved;
      shell_log()->info("screenshot written to {}", path.string());
      exit_requested = true;
    }
  }

  for (std::size_t i = 0; i < popups.size(); ++i) {
    if (auto drawn = render_popup_window(i); !drawn) return drawn;
  }
  ui->apply_ui_actions(*this);
  // The popups and the actions may change the world after the views were
  // planned (another project, a placed import): the next frame shows it.
  const bool changed_late = state.project_switches != plan.project || world_changes(state.app->world) != plan.changes;
  schedule_next_frame(changed_late);
  write_marks();
  return {};
}

}  // namespace zem_editor
