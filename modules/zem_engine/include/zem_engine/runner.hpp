// The standalone game runner of the player: a project turned into an App
// with every engine module and the main scene, then either run in a window
// of its own (one frame per turn of the event loop) or stepped a fixed
// number of frames and captured into an image file without any display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_core/app.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_render/view.hpp"
#include "zem_resource/project.hpp"

namespace zem_engine::runner {

// The window the game asks for in its project file.
struct WindowSettings {
  std::string title;
  std::uint32_t width = 1280;  // logical points
  std::uint32_t height = 720;
  bool vsync = true;
  bool fullscreen = false;  // borderless on the current monitor
};
WindowSettings window_settings(const zem_resource::ProjectConfig& config);

// A fresh App with Time and Console, the engine installed over the game's
// Resources (so a sealed game's lock and data come from its pack), the game
// data loaded and the main scene spawned and recorded in LoadedScenes.
// Errors: "loading main scene `{}`" over the read error, "in {}" over the
// parse error, spawn errors unchanged.
zem::Result<std::unique_ptr<zem_core::App>> build_game_world(const zem_resource::Project& project);

// LoadedScenes (inserted when missing) holds exactly the main scene, under
// its normalised path.
void set_loaded_scene(zem_core::App& app, std::string_view main_scene, std::vector<zem_ecs::Entity> entities);

// Ends the game's activity: Final on running scripts, physics and path
// states reset, object sounds stopped. Safe to call any number of times.
void stop_game_activity(zem_ecs::World& world);

// The view used when no active camera gives one: from (0, 2, 8) towards the
// origin, 50 degrees vertical field of view, depth 0 near (0.05) to 1 far
// (500), y flipped; aspect never below 0.001.
zem_render::draw::RenderView default_view(float aspect);

// The active camera's view at this aspect, else default_view; its time is
// Time's elapsed seconds.
zem_render::draw::RenderView game_view(const zem_ecs::World& world, float aspect);

// ---- window mode ----

// Builds the world and runs it in a window until the window closes.
zem::Result<void> run_game(zem_resource::Project project);
// Runs the App in a window; appends "initial_transforms" to Startup first.
// A second call in the same process fails with "creating event loop".
zem::Result<void> run_event_loop(zem_core::App& app, const WindowSettings& settings);

// ---- screenshot mode ----

struct ScreenshotRequest {
  std::filesystem::path output = "screenshot.png";
  std::uint32_t frames = 30;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
};

// The frame time of every simulated step: 1/60 s as a 32-bit float.
inline constexpr float kScreenshotFrameTime = 1.0f / 60.0f;

// Refuses sizes no image can have: a zero side, a side above the device's
// limit `max_dimension`, or a byte count (W x H x 4) past 64 bits.
zem::Result<void> check_screenshot_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// Builds the world, ticks it N times by 1/60 s, renders one picture of
// W x H on a Gfx without a display, reads it back and saves it by the
// output's extension (through a temporary file, renamed into place, so a
// failure leaves no file).
zem::Result<void> run_screenshot(zem_resource::Project project, const ScreenshotRequest& request);

// Encodes 8-bit RGBA rows (top first) in memory, in the format the name's
// extension gives (png, bmp, tga, jpg or jpeg).
zem::Result<std::vector<unsigned char>> encode_image(const std::filesystem::path& name, std::uint32_t width,
                                                     std::uint32_t height, std::span<const unsigned char> rgba);

// Encodes 8-bit RGBA rows (top first) by the path's extension (png, bmp,
// tga, jpg/jpeg) and replaces the file atomically. Errors carry the
// message "saving the screenshot" over the cause.
zem::Result<void> save_screenshot(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                  std::span<const unsigned char> rgba);

}  // namespace zem_engine::runner
