// Window mode: one SDL2 window, one Gfx with its surface and swapchain, one
// renderer, and one frame per turn of the event loop.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "runner_render.hpp"
#include "runner_x11.hpp"
#include "zem_base/log.hpp"
#include "zem_core/time.hpp"
#include "zem_engine/interface_overlay.hpp"
#include "zem_engine/runner.hpp"
#include "zem_engine/window.hpp"
#include "zem_graphics/sdl_window.hpp"
#include "zem_graphics/swapchain.hpp"
#include "zem_input/input.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/transform.hpp"

namespace zem_engine::runner {

namespace {

namespace swapchain = zem_graphics::swapchain;
using Clock = std::chrono::steady_clock;

// The window and everything drawn into it. Released in order: renderer,
// swapchain, surface, device, then the window.
struct Graphics {
  SDL_Window* window = nullptr;
  std::unique_ptr<zem_graphics::Gfx> gfx;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::optional<swapchain::Swapchain> chain;
  std::optional<zem_render::vulkan::Renderer> renderer;
  // Whether another X client took the window away.
  x11::Loss loss = x11::Loss::NotLost;

  Graphics() = default;
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  ~Graphics() {
    if (gfx) {
      gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle);
      renderer.reset();
      gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle);
      if (chain) swapchain::release_swapchain(*chain, *gfx);
      if (surface != VK_NULL_HANDLE) swapchain::destroy_surface(*gfx, surface);
      gfx.reset();
    }
    if (window) x11::destroy_window(window, loss);
  }
};

struct RunnerState {
  zem_core::App* app = nullptr;
  WindowSettings settings;
  Clock::time_point last_frame;
  CursorState cursor;
  std::unique_ptr<Graphics> graphics;
  std::optional<zem::Error> error;
  // Counts every frame recorded; the renderer retires resources by it.
  std::uint64_t frame_id = 0;
  bool exit_requested = false;
  // The X server closed the connection (the player's client was killed).
  bool connection_lost = false;
};

void shutdown_game(RunnerState& state) {
  stop_game_activity(state.app->world);
  state.graphics.reset();
}

void fail_run(RunnerState& state, zem::Error error) {
  state.error = std::move(error);
  shutdown_game(state);
  state.exit_requested = true;
}

// The window was taken away from outside (another client destroyed it or
// killed the connection): the game ends as when the window is closed.
void end_with_lost_window(RunnerState& state) {
  if (state.graphics) state.graphics->loss = state.connection_lost ? x11::Loss::Connection : x11::Loss::Window;
  shutdown_game(state);
  state.exit_requested = true;
}

// A frame that fails because its window is gone is no error of the game.
void fail_frame(RunnerState& state, zem::Error error) {
  if (state.graphics && x11::lost(state.graphics->window)) return end_with_lost_window(state);
  fail_run(state, std::move(error));
}

std::pair<int, int> drawable_size(SDL_Window* window) {
  int w = 0;
  int h = 0;
  SDL_Vulkan_GetDrawableSize(window, &w, &h);
  return {w, h};
}

zem::Result<std::unique_ptr<Graphics>> make_graphics(const WindowSettings& settings) {
  auto graphics = std::make_unique<Graphics>();
  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  graphics->window = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                      static_cast<int>(std::min<std::uint32_t>(settings.width, 16384)),
                                      static_cast<int>(std::min<std::uint32_t>(settings.height, 16384)), flags);
  if (!graphics->window) return zem::fail("creating the window: {}", SDL_GetError());
  auto handles = zem_graphics::window_handles(graphics->window);
  if (!handles) return zem::fail(std::move(handles.error()));
  auto gfx = zem_graphics::gfx_new(handles->display, settings.title);
  if (!gfx) return zem::fail(std::move(gfx.error()));
  graphics->gfx = std::move(*gfx);
  auto surface = swapchain::create_surface(*graphics->gfx, handles->display, handles->window);
  if (!surface) return zem::fail(std::move(surface.error()));
  graphics->surface = *surface;
  const auto [w, h] = drawable_size(graphics->window);
  auto chain = swapchain::create_swapchain(*graphics->gfx, graphics->surface, static_cast<std::uint32_t>(w),
                                           static_cast<std::uint32_t>(h), settings.vsync, false);
  if (!chain) return zem::fail(std::move(chain.error()));
  graphics->chain = std::move(*chain);
  auto renderer = zem_render::vulkan::Renderer::create(*graphics->gfx);
  if (!renderer) return zem::fail(std::move(renderer.error()));
  graphics->renderer.emplace(std::move(*renderer));
  return graphics;
}

void resume_graphics(RunnerState& state) {
  if (state.graphics) return;
  auto made = make_graphics(state.settings);
  if (!made) {
    state.error = std::move(made.error());
    state.exit_requested = true;
    return;
  }
  state.graphics = std::move(*made);
  x11::watch_connection(state.graphics->window, &state.connection_lost);
  state.last_frame = Clock::now();
}

void toggle_fullscreen(SDL_Window* window) {
  const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (SDL_SetWindowFullscreen(window, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
    zem::log::target("zem_engine::runner")->warn("switching fullscreen: {}", SDL_GetError());
  }
}

void draw_frame(RunnerState& state) {
  const Clock::time_point now = Clock::now();
  const float dt = now > state.last_frame ? std::chrono::duration<float>(now - state.last_frame).count() : 0.0f;
  state.last_frame = now;
  if (state.graphics) {
    SDL_Window* window = state.graphics->window;
    const auto [w, h] = drawable_size(window);
    int logical_w = 0;
    SDL_GetWindowSize(window, &logical_w, nullptr);
    const float scale = logical_w > 0 ? static_cast<float>(w) / static_cast<float>(logical_w) : 1.0f;
    insert_ui_screen(state.app->world, static_cast<float>(w), static_cast<float>(h), scale);
  }
  zem_core::app_tick(*state.app, dt);
  if (!state.graphics) return;

  Graphics& g = *state.graphics;
  const std::optional<zem_render::vulkan::OverlayDrawData> overlay = interface_overlay(state.app->world);
  const zem_render::vulkan::OverlayDrawData* overlay_data = overlay ? &*overlay : nullptr;
  g.renderer->prepare_frame(state.app->world, overlay_data);
  auto begun = swapchain::begin_frame(*g.chain, *g.gfx);
  if (!begun) return fail_frame(state, std::move(begun.error()));
  if (!*begun) return;
  const swapchain::AcquiredFrame& frame = **begun;
  const float aspect = static_cast<float>(frame.extent.width) / static_cast<float>(std::max(frame.extent.height, 1u));
  const zem_render::draw::RenderView view = game_view(state.app->world, aspect);
  const zem_render::vulkan::ViewTarget target{frame.image, frame.image_view, frame.extent.width, frame.extent.height,
                                              frame.format};
  auto recorded = detail::record_game_frame(*g.renderer, frame.command_buffer, target, view, state.app->world,
                                            overlay_data, ++state.frame_id);
  // A half-recorded frame is never submitted: the run ends here.
  if (!recorded) return fail_run(state, std::move(recorded.error()));
  if (auto ended = swapchain::end_frame(*g.chain, *g.gfx, frame); !ended)
    return fail_frame(state, std::move(ended.error()));
}

void handle_window_event(RunnerState& state, const SDL_Event& event) {
  feed_window_event(state.app->world, event);
  switch (event.type) {
    case SDL_QUIT:
      shutdown_game(state);
      state.exit_requested = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        shutdown_game(state);
        state.exit_requested = true;
      } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && state.graphics) {
        const auto [w, h] = drawable_size(state.graphics->window);
        state.graphics->chain->requested_width = static_cast<std::uint32_t>(std::max(w, 0));
        state.graphics->chain->requested_height = static_cast<std::uint32_t>(std::max(h, 0));
        state.graphics->chain->needs_rebuild = true;
      }
      break;
    case SDL_KEYDOWN:
      if (event.key.keysym.scancode == SDL_SCANCODE_F11 && state.graphics) toggle_fullscreen(state.graphics->window);
      break;
    case SDL_SYSWMEVENT:
      if (state.graphics && x11::destroyed(event, state.graphics->window)) end_with_lost_window(state);
      break;
    default:
      break;
  }
}

void after_events(RunnerState& state) {
  if (!state.graphics) return;
  SDL_Window* window = state.graphics->window;
  const auto [w, h] = drawable_size(window);
  if (auto input = state.app->world.try_resource_mut<zem_input::Input>()) {
    input->viewport_origin = {0.0f, 0.0f};
    input->viewport_size = {static_cast<float>(w), static_cast<float>(h)};
  }
  const bool focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  SdlCursorWindow cursor_window(window);
  apply_cursor_state(cursor_window, state.app->world, focused, state.cursor);
}

// The window layer allows one event loop per process.
std::atomic<bool> g_event_loop_created{false};

}  // namespace

zem::Result<void> run_event_loop(zem_core::App& app, const WindowSettings& settings) {
  app.add_system(zem_core::Stage::Startup, "initial_transforms", false,
                 [](zem_core::App& a) { zem_scene::propagate_transforms(a.world); });
  if (!app.world.try_resource<zem_resource::Resources>()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return zem::fail("finding the working folder: {}", ec.message());
    app.world.insert_resource(zem_resource::Resources(cwd));
  }
  if (g_event_loop_created.exchange(true)) {
    return zem::fail(zem::Error("an event loop was already created in this process").context("creating event loop"));
  }
  if (auto started = start_window_system(); !started) {
    return zem::fail(std::move(started.error()).context("creating event loop"));
  }
  x11::keep_lost_windows_from_ending_the_process();

  RunnerState state;
  state.app = &app;
  state.settings = settings;
  state.last_frame = Clock::now();
  resume_graphics(state);
  while (!state.exit_requested) {
    SDL_Event event;
    while (!state.exit_requested && SDL_PollEvent(&event)) handle_window_event(state, event);
    if (state.connection_lost) end_with_lost_window(state);
    if (state.exit_requested) break;
    after_events(state);
    draw_frame(state);
  }
  shutdown_game(state);
  // Without a connection the window system cannot be stopped cleanly; the
  // process ends soon after anyway.
  if (!state.connection_lost) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (state.error) return zem::fail(std::move(*state.error));
  return {};
}

zem::Result<void> run_game(zem_resource::Project project) {
  const WindowSettings settings = window_settings(project.config);
  auto app = build_game_world(project);
  if (!app) return zem::fail(std::move(app.error()));
  return run_event_loop(**app, settings);
}

}  // namespace zem_engine::runner
