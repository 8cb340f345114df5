// Covering a 10,000-triangle model with grass clumps: the triangle pass,
// the placement of every clump and one spawn of the clump copies.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "zem_engine/grass_surface.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

namespace fs = std::filesystem;
using zem_engine::grass::GrassController;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A 20 x 10 grid of 100 x 50 cells: 10,000 triangles, area 200 (256 clumps
// at the default spacing).
std::string grid_obj() {
  constexpr int kColumns = 100, kRows = 50;
  std::string text;
  for (int r = 0; r <= kRows; ++r)
    for (int c = 0; c <= kColumns; ++c) text += fmt::format("v {} 0 {}\n", c * 0.2, r * -0.2);
  // OBJ indices start at 1 and each row holds kColumns + 1 vertices, so the first vertex of row 1
  // is 1 * 101 + 0 + 1 = 102.
  auto at = [](int r, int c) { return r * (kColumns + 1) + c + 1; };
  // Each cell becomes two triangles sharing the diagonal from (r, c) to (r + 1, c + 1). Rows run
  // towards negative z, so this winding gives normals that point up, along +y.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      text += fmt::format("f {} {} {}\nf {} {} {}\n", at(r, c), at(r, c + 1), at(r + 1, c + 1), at(r, c),
                          at(r + 1, c + 1), at(r + 1, c));
  return text;
}

std::string clump_fab() {
  zem_gamesys::scene_file::SceneFile fab;
  zem_gamesys::scene_file::EntityData root;
  root.name = "Clump";
  zem_gamesys::scene_file::EntityData blade;
  blade.id = 1;
  blade.name = "Blade";
  blade.parent = 0;
  fab.entities = {root, blade};
  return zem_gamesys::scene_file::write_scene_file(fab);
}

void BM_CoverModelWithGrass(benchmark::State& state) {
  std::string folder = (fs::temp_directory_path() / "zem-grass-bench-XXXXXX").string();
  // mkdtemp replaces the trailing X's in place, so from here on the string holds the real folder
  // name.
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Both files must exist before the loop, because the World's Resources are rooted at this folder
  // and the paths below are relative to it.
  write(fs::path(folder) / "models/field.obj", grid_obj());
  write(fs::path(folder) / "circuits/zem.shader/grass/GrassClump.zfab", clump_fab());

  zem_ecs::World world;
  world.insert_resource(zem_resource::Resources(folder));
  const auto object = zem_scene::spawn_named(world, "Field", zem_scene::Transform{});
  zem_gamesys::Model model;
  model.mesh_asset = "models/field.obj";
  world.insert(object, model);
  zem_engine::grass::GrassParams params;
  params.shape = zem_engine::grass::ModelShape{};

  std::uint64_t clumps = 0;
  for (auto _ : state) {
    // Creating and parenting the runtime entity is inside the timed part, together with the
    // covering itself.
    const auto runtime = zem_scene::spawn_named(world, "Grass (runtime)", zem_scene::Transform{});
    world.insert(runtime, GrassController{});
    zem_scene::set_parent(world, runtime, object, std::numeric_limits<std::uint32_t>::max());
    auto done = zem_engine::grass::cover_model_with_grass(world, object, runtime, params);
    if (!done) {
      state.SkipWithError(done.error().to_string().c_str());
      // Leaves the loop rather than the function, so the temporary folder is still removed.
      break;
    }
    clumps += zem_scene::children_of(world, runtime).size();
    state.PauseTiming();
    // Removes the clumps so that each pass starts from a bare model. The timer is paused because
    // only the spawn is measured.
    zem_scene::despawn_recursive(world, runtime);
    state.ResumeTiming();
  }
  // kIsRate divides the total over all passes by the elapsed time, so the sum must not be averaged
  // first.
  state.counters["clumps_per_second"] = benchmark::Counter(static_cast<double>(clumps), benchmark::Counter::kIsRate);
  fs::remove_all(folder);
}
BENCHMARK(BM_CoverModelWithGrass)->Unit(benchmark::kMillisecond);

}  // namespace
