// One frame of the Objects panel over a scene of 10,000 objects, with and
// without a filter, beside the GUI library's own clipped list of 10,000
// selectable rows: the panel aims at no more than twice the plain list.
// Then the main window's frames with one object whose name is megabytes
// long: what the editor keeps and how long a frame takes, which should not
// grow with the name much beyond the name's own copies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_objects/objects_panel.hpp"
#include "zem_editor_objects/objects_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

constexpr int kObjects = 10000;
const ImVec2 kPanel{320.0f, 900.0f};

// 10,000 roots named "Object {i}"; every tenth is a light.
zem_editor::EditorState scene_of_objects() {
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_ecs::World& world = state.app->world;
  for (int i = 0; i < kObjects; ++i) {
    const zem_ecs::Entity e = zem_scene::spawn_named(world, fmt::format("Object {}", i), zem_scene::Transform{});
    (void)world.insert(e, zem_scene::RootOrder{static_cast<std::uint32_t>(i)});
    if (i % 10 == 0) (void)world.insert(e, zem_gamesys::Light{});
  }
  return state;
}

void BM_ObjectsPanel(benchmark::State& bench) {
  zem_editor::EditorState state = scene_of_objects();
  zem_editor::ObjectsState objects;
  // The filter matches a tenth of the objects by kind and a few by name.
  zem_editor::SearchRecord search;
  if (bench.range(0) != 0) search.text = "light 12";
  zem_editor::ViewRecord view;
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  for (auto _ : bench) {
    zem_gui::run_frame(gui, kPanel,
                       [&] { zem_editor::hierarchy_panel(gui, state, objects, view.camera, search.text); });
  }
}
BENCHMARK(BM_ObjectsPanel)->Arg(0)->Arg(1)->ArgName("filter")->Unit(benchmark::kMicrosecond);

// The reference: the library's clipped list of 10,000 selectables whose
// labels are made only for the rows shown.
void BM_ClippedSelectables(benchmark::State& bench) {
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  int selected = 3;
  for (auto _ : bench) {
    zem_gui::run_frame(gui, kPanel, [&] {
      ImGui::BeginChild("list");
      ImGuiListClipper clipper;
      clipper.Begin(kObjects);
      while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          const std::string label = fmt::format("Object {}", i);
          if (ImGui::Selectable(label.c_str(), selected == i)) selected = i;
        }
      }
      ImGui::EndChild();
    });
  }
}
BENCHMARK(BM_ClippedSelectables)->Unit(benchmark::kMicrosecond);

// The resident memory of this process in MB.
double resident_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

void BM_MainWindowWithALongObjectName(benchmark::State& bench) {
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_editor::EditorUi ui = zem_editor::editor_ui_new(zem_editor::editor_registry());
  zem_editor::ShellState shell;
  zem_editor::ViewRecord view_record;
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  zem_editor::MonotonicTime now = zem_editor::MonotonicTime{} + std::chrono::seconds(1000);
  auto frame = [&] {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 800.0f), [&] {
      zem_editor::build_main_ui(gui, state, ui, shell, view_record, {now, {}});
    });
    now += std::chrono::seconds(1);
  };
  for (int i = 0; i < 3; ++i) frame();
  const double before = resident_mb();
  const std::size_t bytes = static_cast<std::size_t>(bench.range(0)) * 1'000'000;
  const zem_ecs::Entity e = zem_scene::spawn_named(state.app->world, std::string(bytes, 'n'), zem_scene::Transform{});
  (void)e;
  for (auto _ : bench) frame();
  bench.counters["kept_MB"] = resident_mb() - before;
  bench.counters["name_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_MainWindowWithALongObjectName)
    ->Arg(15)
    ->Arg(60)
    ->ArgName("name_MB")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
