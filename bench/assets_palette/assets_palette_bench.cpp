// One frame of the search palette and of the Assets panel over a scene of
// 10,000 named objects and a project of 5,000 files, with a two-word query
// that every object and file must be tested against: the aim is at most
// 1 ms a frame for both together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_assets/assets_panel.hpp"
#include "zem_editor_assets/search_palette.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_resource/project.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

constexpr int kObjects = 10000;
constexpr int kFiles = 5000;
// No object holds "tile"; sprites/tile_42.png and a few more hold both.
constexpr const char* kQuery = "tile 42";

struct Fixture {
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_editor::EditorUi ui = zem_editor::editor_ui_new(zem_editor::editor_registry());
  zem_editor::ViewRecord view;
  zem_gui::Context gui;

  Fixture() {
    zem_ecs::World& world = state.app->world;
    for (int i = 0; i < kObjects; ++i) {
      const zem_ecs::Entity e = zem_scene::spawn_named(world, fmt::format("Crate {}", i), zem_scene::Transform{});
      (void)world.insert(e, zem_scene::RootOrder{static_cast<std::uint32_t>(i)});
    }
    // Nothing is read from the folder but its missing circuits.lock.
    state.project.emplace(zem_resource::Project{zem_resource::Resources(std::filesystem::temp_directory_path()), {}});
    constexpr const char* kPatterns[] = {"sprites/tile_{}.png", "sounds/hit_{}.wav", "scripts/enemy_{}.x",
                                         "scenes/level_{}.zscene", "models/rock_{}.obj"};
    for (int i = 0; i < kFiles; ++i) state.files.push_back(fmt::format(fmt::runtime(kPatterns[i % 5]), i / 5));
    std::sort(state.files.begin(), state.files.end());
    zem_editor::install_fonts(gui);
  }
};

// A context of the program's features over the fixture's records.
struct FixtureContext : zem_editor::EditorContext {
  explicit FixtureContext(Fixture& f) : zem_editor::EditorContext(zem_editor::editor_registry(), f.state) {
    zem_editor::lend_ui(*this, f.ui);
    lend_state(f.view);
    set_gui(&f.gui);
  }
};

void palette(Fixture& f) {
  ImGui::SetCursorScreenPos(ImVec2(400.0f, 13.0f));
  ImGui::BeginChild("search_palette_area", ImVec2(440.0f, 38.0f), false, ImGuiWindowFlags_NoBackground);
  FixtureContext ctx(f);
  zem_editor::search_palette(ctx);
  ImGui::EndChild();
}

void assets(Fixture& f) {
  ImGui::SetCursorScreenPos(ImVec2(0.0f, 64.0f));
  ImGui::BeginChild("hierarchy", ImVec2(250.0f, 800.0f));
  FixtureContext ctx(f);
  zem_editor::assets_panel(ctx);
  ImGui::EndChild();
}

// Arg: 0 palette alone, 1 Assets panel alone, 2 both in one frame, 3 both
// with the query changing every frame (as while typing), so that both
// search everything again.
void BM_PaletteAndAssets(benchmark::State& bench) {
  Fixture f;
  std::string& query = f.ui.feature_states.get<zem_editor::SearchRecord>().text;
  query = kQuery;
  const auto part = bench.range(0);
  bool flip = false;
  for (auto _ : bench) {
    if (part == 3) query = (flip = !flip) ? "tile 42" : "tile 43";
    zem_gui::run_frame(f.gui, ImVec2(1280.0f, 900.0f), [&] {
      if (part != 1) palette(f);
      if (part != 0) assets(f);
    });
  }
}
BENCHMARK(BM_PaletteAndAssets)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("part")->Unit(benchmark::kMicrosecond);

// The palette's gathering alone, without drawing.
void BM_SearchResults(benchmark::State& bench) {
  Fixture f;
  FixtureContext ctx(f);
  for (auto _ : bench)
    benchmark::DoNotOptimize(zem_editor::search_results(ctx, kQuery, zem_editor::SearchFilterKind::All));
}
BENCHMARK(BM_SearchResults)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
