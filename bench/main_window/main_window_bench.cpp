// One frame of the editor's main window, headless, on a project of 2,000
// objects and 5,000 files: the per-frame cost of the interface builder with
// the panels it draws now.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace {

namespace fs = std::filesystem;
using zem_editor::ObjectKind;

// A project folder under the system's temporary folder, removed at the end.
struct Project {
  fs::path root;
  Project() {
    std::string pattern = (fs::temp_directory_path() / "zem-bench-main-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~Project() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void BM_BuildMainUi(benchmark::State& bench) {
  Project project;
  const fs::path folder = project.root / "game";
  zem_editor::NewProjectOptions options;
  options.title = "Bench";
  options.kind = zem_editor::ProjectTemplate::Empty3d;
  if (!zem_editor::create_project_from_template(folder, options)) {
    bench.SkipWithError("the project was not made");
    return;
  }
  // 5,000 files, spread over folders as a project's assets are.
  for (int i = 0; i < 5000; ++i) {
    const fs::path file = folder / fmt::format("assets/set{}/item{}.txt", i / 100, i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << i;
  }
  zem_editor::EditorState state = zem_editor::new_editor_state();
  if (!zem_editor::open_project(state, folder)) {
    bench.SkipWithError("the project did not open");
    return;
  }
  constexpr std::array kinds{ObjectKind::Cube, ObjectKind::Sphere, ObjectKind::Light, ObjectKind::Camera,
                             ObjectKind::Sprite};
  std::optional<zem_ecs::Entity> group;
  for (int i = 0; i < 2000; ++i) {
    if (i % 10 == 0) {
      group = zem_editor::add_object(state, ObjectKind::Entity);
    } else {
      zem_editor::add_object(state, kinds[static_cast<std::size_t>(i) % kinds.size()], group);
    }
  }
  zem_editor::refresh_file_list(state, true);
  if (state.files.size() < 5000) bench.SkipWithError("the file list is short");

  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  zem_editor::EditorUi ui = zem_editor::editor_ui_new(zem_editor::editor_registry());
  zem_editor::ShellState shell;
  zem_editor::ViewRecord view_record;
  const ImVec2 screen{1480.0f, 900.0f};
  auto frame = [&] {
    zem_gui::run_frame(gui, screen, [&] {
      zem_editor::build_main_ui(gui, state, ui, shell, view_record, {std::chrono::steady_clock::now(), {}});
    });
  };
  frame();
  for (auto _ : bench) frame();
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_BuildMainUi)->Unit(benchmark::kMicrosecond);

}  // namespace
