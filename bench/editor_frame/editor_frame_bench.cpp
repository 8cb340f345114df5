// The editor's main-window frames in a real window under a private Xvfb
// server, on whatever Vulkan device is present (lavapipe in CI), at
// 1600 x 900:
// - a frame in which only the GUI changed (the pointer moving over the
//   Objects panel), with the sample game and with 1,000 cubes added to it:
//   the GUI is drawn over the view's last image, so both cost the same and
//   the counter "view_images" stays 0;
// - a frame in which the editor camera moved, with 1 and with 1,000 cubes:
//   the view is drawn again ("view_images" 1). Set its growth from 1 to
//   1,000 beside the player's frame of the same scenes (bench_player,
//   BM_CubesFrame1280x720).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zem_bench/scenes.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_engine/window.hpp"
#include "zem_graphics/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed at the end.
struct Folder {
  fs::path root;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zem-bench-editor-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The editor with its own interface on one project, its window at
// 1600 x 900 and its first frames settled.
struct Session {
  Folder folder;
  std::optional<zem_graphics::testing::XvfbServer> xvfb;
  std::shared_ptr<zem_gui::Context> gui;
  std::optional<zem_editor::EditorApp> app;
  std::string error;

  template <typename Write>
  explicit Session(Write&& write) {
    auto server = zem_graphics::testing::XvfbServer::start(1920, 1200);
    if (!server) {
      error = server.error().to_string();
      return;
    }
    xvfb.emplace(std::move(*server));
    setenv("XDG_CONFIG_HOME", (folder.root / "config").c_str(), 1);
    const fs::path project = folder.root / "game";
    if (auto written = write(project); !written) {
      error = written.error().to_string();
      return;
    }
    if (auto started = zem_engine::start_editor_window_system(); !started) {
      error = started.error().to_string();
      return;
    }
    gui = std::make_shared<zem_gui::Context>();
    zem_editor::install_fonts(*gui);
    zem_editor::apply_theme(*gui, false);
    app.emplace(zem_editor::new_editor_state(),
                zem_editor::main_window_interface(zem_editor::editor_ui_new(zem_editor::editor_registry()),
                                                  zem_editor::ShellState{}),
                gui, zem_editor::StartupOptions{}, project);
    app->resumed();
    if (app->fatal_error) {
      error = app->fatal_error->to_string();
      return;
    }
    SDL_SetWindowSize(app->window, 1600, 900);
    for (int i = 0; i < 200 && (i < 10 || app->next().poll || app->wake_at()); ++i) {
      if (!frame()) return;
    }
  }
  ~Session() {
    app.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool frame() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) app->window_event(event);
    auto drawn = app->frame_update();
    if (!drawn) error = drawn.error().to_string();
    return drawn.has_value();
  }
};

template <typename Change>
void run(benchmark::State& state, Session& s, Change&& change) {
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const std::uint64_t before = s.app->views_drawn();
  for (auto _ : state) {
    change();
    if (!s.frame()) return state.SkipWithError(s.error.c_str());
  }
  state.counters["view_images"] =
      benchmark::Counter(static_cast<double>(s.app->views_drawn() - before) / static_cast<double>(state.iterations()));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GuiOnlyFrameSampleGame(benchmark::State& state) {
  const int cubes = static_cast<int>(state.range(0));
  Session s([&](const fs::path& p) { return zem_bench::write_sample_with_cubes(p, cubes); });
  bool right = false;
  run(state, s, [&] {
    right = !right;
    s.gui->pointer_moved(ImVec2(right ? 140.0f : 120.0f, 320.0f));
  });
}
BENCHMARK(BM_GuiOnlyFrameSampleGame)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

void BM_CameraMoveFrame(benchmark::State& state) {
  const int cubes = static_cast<int>(state.range(0));
  Session s([&](const fs::path& p) { return zem_bench::write_cube_project(p, cubes); });
  // All of them in view, as the player's camera sees them.
  if (s.app) zem_editor::frame_all(s.app->view(), s.app->state);
  run(state, s, [&] { zem_editor::orbit_editor_camera(s.app->view().camera, 2.0f, 0.0f); });
}
BENCHMARK(BM_CameraMoveFrame)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
