// Grass and water in a running App over a fixture project: what objects get,
// when it is rebuilt, the Circuit switch, and tearing down when play stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "project_fixture.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_engine/engine.hpp"
#include "zem_engine/grass.hpp"
#include "zem_engine/grass_surface.hpp"
#include "zem_engine/water.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_json/codec.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_engine {
namespace {

using namespace grass;
using testing::ProjectFolder;
using zem_core::App;
using zem_ecs::Entity;
using zem_gamesys::scene_file::ExtraData;
using zem_json::Object;
using zem_json::Value;

// Runs grass and water through whole ticks of an App and inspects the entities they leave behind.
// A test spawns an object whose ExtraData holds a "grass" or "water" request, ticks, then looks up
// the grass runtime child through GrassState or counts GrassController components. Whether the
// object has a Model, a Terrain or neither decides if it gets clumps, terrain grass or a scripted
// field. Project files that affect the result are written before the tick that reads them; a test
// that changes them during play first ticks once while paused. The Covering tests skip the tick
// and call the covering function directly, and the last tests check the number helpers alone.
Value parse_json(std::string_view text) {
  auto v = zem_json::read_text<Value>(text);
  if (!v) throw std::runtime_error("bad test JSON");
  return *v;
}

class GrassWorld : public ::testing::Test {
protected:
  void SetUp() override { project.install_shader_circuit(); }

  // The App is built on first use, so a test can still rewrite or remove project files after SetUp
  // and have the assembly see the change. Calling world(), object() or plane() counts as first
  // use.
  App& app() {
    if (!app_) {
      app_ = std::make_unique<App>();
      install_engine(*app_, project.root(), zem_resource::ProjectConfig{});
    }
    return *app_;
  }
  zem_ecs::World& world() { return app().world; }

  // With no Model or Terrain added, a grass request on this object resolves to a FieldShape.
  Entity object(std::string_view name, Object extra, glm::vec3 scale = glm::vec3(1.0f)) {
    zem_scene::Transform t;
    t.scale = scale;
    Entity e = zem_scene::spawn_named(world(), name, t);
    world().insert(e, ExtraData{std::move(extra)});
    return e;
  }
  // The Model makes a grass request cover the mesh surface. At scale 1 the plane has area 1 and
  // spans -0.5 to 0.5 in x and z, which the expected sizes and positions below build on.
  Entity plane(Object extra, glm::vec3 scale = glm::vec3(1.0f)) {
    Entity e = object("Plane", std::move(extra), scale);
    zem_gamesys::Model model;
    model.mesh = zem_gamesys::MeshKind::Plane;
    world().insert(e, model);
    return e;
  }

  void tick() { zem_core::app_tick(app(), 1.0f / 60.0f); }

  // Returns what GrassState has recorded, without checking that the entity is still alive. The
  // result is empty when there is no state or no entry for the object.
  std::optional<Entity> runtime_of(Entity e) {
    auto state = world().try_resource<GrassState>();
    if (!state) return std::nullopt;
    auto it = state->entries.find(e);
    if (it == state->entries.end()) return std::nullopt;
    return it->second.runtime;
  }
  // Counts in the world rather than in GrassState, so a runtime that was dropped from the entries
  // but never despawned is still noticed.
  std::size_t controllers() { return world().query<GrassController>().size(); }
  std::vector<std::string> grass_warnings() {
    std::vector<std::string> out;
    for (const auto& line : world().resource<zem_core::Console>()->lines)
      if (line.source == "grass") out.push_back(line.text);
    return out;
  }
  // A panic inside a system is expected to show up as a Console line from the source "debug", so
  // any such line fails the test and prints its text.
  void expect_no_panic() {
    for (const auto& line : world().resource<zem_core::Console>()->lines) EXPECT_NE(line.source, "debug") << line.text;
  }

  // Members are destroyed in reverse order, so the App goes before the project folder it reads
  // from. Keep the folder declared first.
  ProjectFolder project;
  std::unique_ptr<App> app_;
};

// The first three columns of the matrix are the object's scaled axes, so their lengths are the
// world scale along x, y and z whatever the rotation.
glm::vec3 column_lengths(const glm::mat4& m) {
  return {glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2]))};
}

TEST_F(GrassWorld, InPlayAPlaneGetsItsClumpsAndWaterItsDefaultsAndAPausedTickTearsBothDown) {
  const Entity field = plane(Object{{"grass", Object{}}});
  const Entity pond = object("Pond", Object{{"water", Object{}}});
  tick();
  expect_no_panic();

  auto runtime = runtime_of(field);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(world().get<zem_scene::Name>(*runtime)->text, "Grass (runtime)");
  EXPECT_EQ(world().get<zem_scene::Parent>(*runtime)->entity, field);
  const auto clumps = zem_scene::children_of(world(), *runtime);
  // The default 8 rows by 8 columns ask for 64, and covering places three clumps for each, giving
  // 192. The scale checked below is sqrt(1 / 64) / 0.8 = 0.15625 for the plane's area of 1.
  ASSERT_EQ(clumps.size(), 192u);
  for (Entity clump : clumps) {
    EXPECT_FALSE(world().has<zem_scene::RootOrder>(clump));
    EXPECT_EQ(zem_scene::children_of(world(), clump).size(), 1u);  // the Fab's second record
    const glm::mat4 m = world().get<zem_scene::GlobalTransform>(clump)->matrix;
    const glm::vec3 lengths = column_lengths(m);
    EXPECT_NEAR(lengths.x, 0.15625f, 1e-5f);
    EXPECT_NEAR(lengths.y, 0.15625f, 1e-5f);
    EXPECT_NEAR(lengths.z, 0.15625f, 1e-5f);
    // Standing on the plane, which faces up.
    EXPECT_NEAR(glm::normalize(glm::vec3(m[1])).y, 1.0f, 1e-5f);
    EXPECT_NEAR(m[3].y, 0.0f, 1e-6f);
    EXPECT_LE(std::abs(m[3].x), 0.5f);
    EXPECT_LE(std::abs(m[3].z), 0.5f);
  }
  EXPECT_EQ(world().get_cloned<zem_render::Water>(pond), zem_render::Water{});

  // While paused the play-only systems rest, but the stop systems still run, and they remove what
  // play had built.
  app().paused = true;
  tick();
  EXPECT_FALSE(world().is_alive(*runtime));
  EXPECT_EQ(controllers(), 0u);
  // Counting every Name in the world also catches leftovers below the clumps, not just the runtime
  // entity itself.
  EXPECT_EQ(world().query<zem_scene::Name>().size(), 2u);  // the plane and the pond
  EXPECT_FALSE(world().has<zem_render::Water>(pond));
  EXPECT_TRUE(world().resource<GrassState>()->entries.empty());
  // Going back to Undecided makes the next play check the circuit and its files again instead of
  // reusing the old answer.
  EXPECT_EQ(world().resource<GrassState>()->available, Availability::Undecided);

  // Resuming builds it again.
  app().paused = false;
  tick();
  EXPECT_EQ(zem_scene::children_of(world(), *runtime_of(field)).size(), 192u);
  EXPECT_TRUE(world().has<zem_render::Water>(pond));
}

TEST_F(GrassWorld, ResettingTheWorldRemovesGrassAndWater) {
  const Entity field = plane(Object{{"grass", Object{}}});
  const Entity pond = object("Pond", Object{{"water", Object{}}});
  tick();
  ASSERT_EQ(controllers(), 1u);
  // The reset tears down at once, without a paused tick. The objects and their ExtraData survive
  // it, which is why the following tick can build both again.
  reset_engine_world(app());
  EXPECT_EQ(controllers(), 0u);
  EXPECT_FALSE(world().has<zem_render::Water>(pond));
  EXPECT_TRUE(world().resource<GrassState>()->entries.empty());
  EXPECT_TRUE(world().resource<water::WaterState>()->entities.empty());
  // Play goes on: the next tick builds both again.
  tick();
  EXPECT_TRUE(runtime_of(field));
  EXPECT_TRUE(world().has<zem_render::Water>(pond));
}

TEST_F(GrassWorld, RequestsTakeDefaultsAndClamps) {
  struct Case {
    const char* request;
    std::uint64_t rows, columns;
    double spacing, length;
  };
  // Rows and columns must be integers: 4.0 and "many" fall back to the default 8, while whole
  // numbers are clamped to 1 through 16, so -3 gives 1 and 40 gives 16. Spacing and length also
  // accept whole numbers; 100 is cut to a spacing of 10 and 0 is raised to a length of 0.1.
  const Case cases[] = {
      {"{}", 8, 8, 0.8, 1.0},
      {R"({"rows": 4.0, "columns": 0})", 8, 1, 0.8, 1.0},
      {R"({"rows": 40, "columns": -3})", 16, 1, 0.8, 1.0},
      {R"({"spacing": 100, "length": 0})", 8, 8, 10.0, 0.1},
      {R"({"spacing": 2, "length": 2.5, "rows": "many"})", 8, 8, 2.0, 2.5},
  };
  for (const Case& c : cases) {
    const Entity e = object("Field", Object{{"grass", parse_json(c.request)}});
    auto params = read_grass_params(world(), e);
    ASSERT_TRUE(params) << c.request;
    EXPECT_EQ(params->rows, c.rows) << c.request;
    EXPECT_EQ(params->columns, c.columns) << c.request;
    EXPECT_EQ(params->spacing, c.spacing) << c.request;
    EXPECT_EQ(params->length, c.length) << c.request;
    EXPECT_TRUE(std::holds_alternative<FieldShape>(params->shape));
  }
  // A "grass" value that is not an object is no request at all, unlike an empty object, which asks
  // for the defaults.
  EXPECT_FALSE(read_grass_params(world(), object("NotObject", Object{{"grass", Value(3)}})));
  EXPECT_FALSE(read_grass_params(world(), object("Other", Object{{"water", Object{}}})));
}

TEST_F(GrassWorld, FieldAndTerrainObjectsGetTheirComponents) {
  const Entity field = object("Field", Object{{"grass", parse_json(R"({"rows": 3, "spacing": 0.5})")}});
  const Entity ground = object("Ground", Object{{"grass", Object{}}});
  world().insert(ground, zem_gamesys::terrain::Terrain{});
  const Entity floating = world().spawn_entity();  // no Transform: skipped
  world().insert(floating, ExtraData{Object{{"grass", Object{}}}});
  tick();

  auto script = world().get_cloned<zem_gamesys::Script>(*runtime_of(field));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->path, "circuits/zem.shader/grass/GrassField.x");
  // The stored type matters as well as the number: the counts are 64-bit integers and the
  // distances are doubles. Columns and Length were not requested and arrive as the defaults 8 and
  // 1.0.
  EXPECT_EQ(script->values.at("Rows"), zem_gamesys::FieldValue(std::int64_t{3}));
  EXPECT_EQ(script->values.at("Columns"), zem_gamesys::FieldValue(std::int64_t{8}));
  EXPECT_EQ(script->values.at("Spacing"), zem_gamesys::FieldValue(0.5));
  EXPECT_EQ(script->values.at("Length"), zem_gamesys::FieldValue(1.0));

  auto terrain_grass = world().get_cloned<zem_render::TerrainGrass>(*runtime_of(ground));
  ASSERT_TRUE(terrain_grass);
  // The terrain entity is named in the component because the component sits on the runtime child,
  // not on the terrain itself. 0.8 and 1.0 match the default spacing and length.
  EXPECT_EQ(*terrain_grass, (zem_render::TerrainGrass{"circuits/zem.shader/grass/grass.spv", ground, 0.8f, 1.0f}));
  EXPECT_FALSE(runtime_of(floating));

  // The compiled field script wins once it exists (at the next play).
  project.write("circuits/zem.shader/grass/GrassField.zx", "compiled");
  // The script path is chosen when the runtime is built. The request has not changed, so only a
  // teardown and a new play make the new file count.
  app().paused = true;
  tick();
  app().paused = false;
  tick();
  EXPECT_EQ(world().get<zem_gamesys::Script>(*runtime_of(field))->path, "circuits/zem.shader/grass/GrassField.zx");
}

TEST_F(GrassWorld, ScalingRebuildsMovingDoesNotAndSwitchingOffRemoves) {
  const Entity field = plane(Object{{"grass", Object{}}});
  tick();
  const Entity first = *runtime_of(field);

  world().get_mut<zem_scene::Transform>(field)->translation = {5.0f, 1.0f, 0.0f};
  world().get_mut<zem_scene::Transform>(field)->rotation = glm::angleAxis(0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
  // Grass runs in PreUpdate and transforms are propagated in PostUpdate, so the first tick only
  // updates the matrix and the second is the one that could react. With a single tick this check
  // would pass without testing anything.
  tick();
  tick();
  EXPECT_EQ(*runtime_of(field), first);

  world().get_mut<zem_scene::Transform>(field)->scale = glm::vec3(2.0f);
  tick();  // the new matrix is propagated at the end of this tick
  tick();
  const Entity second = *runtime_of(field);
  EXPECT_NE(second, first);
  EXPECT_FALSE(world().is_alive(first));
  // Area 4 gives the same count and a bigger clump: sqrt(4 / 64) / 0.8.
  const auto clumps = zem_scene::children_of(world(), second);
  ASSERT_EQ(clumps.size(), 192u);
  const glm::vec3 lengths = column_lengths(world().get<zem_scene::GlobalTransform>(clumps[0])->matrix);
  EXPECT_NEAR(lengths.x, 0.3125f, 1e-5f);

  // The switch leaves the request in ExtraData, so clearing it is enough to get the grass back on
  // the next tick.
  zem_gamesys::set_feature_disabled(world(), field, zem_gamesys::feature::kGrass, true);
  tick();
  EXPECT_FALSE(runtime_of(field));
  EXPECT_EQ(controllers(), 0u);
  zem_gamesys::set_feature_disabled(world(), field, zem_gamesys::feature::kGrass, false);
  tick();
  EXPECT_TRUE(runtime_of(field));
}

TEST_F(GrassWorld, ARuntimeDespawnedElsewhereIsBuiltAgainInTheSameTick) {
  const Entity field = object("Field", Object{{"grass", Object{}}});
  tick();
  // This despawn goes around GrassState, whose entry still names the dead entity. The next tick
  // has to notice that and replace it, or the object would stay bare for as long as its request is
  // unchanged.
  zem_scene::despawn_recursive(world(), *runtime_of(field));
  tick();
  ASSERT_TRUE(runtime_of(field));
  EXPECT_TRUE(world().is_alive(*runtime_of(field)));
  EXPECT_EQ(controllers(), 1u);
}

TEST_F(GrassWorld, ClumpsThatAskForGrassGetNone) {
  // A Fab whose clump itself asks for grass would grow grass on grass.
  zem_gamesys::scene_file::SceneFile fab;
  zem_gamesys::scene_file::EntityData clump;
  clump.name = "Clump";
  clump.extra.entries.emplace("grass", Object{});
  clump.extra.entries.emplace("water", Object{});
  fab.entities = {clump};
  project.write("circuits/zem.shader/grass/GrassClump.zfab", zem_gamesys::scene_file::write_scene_file(fab));
  const Entity field = plane(Object{{"grass", Object{}}});
  // Clumps spawned in the first tick could only be picked up as requests in a later one, so
  // several ticks are needed to show that the grass does not spread. One controller and one entry
  // mean only the plane was served.
  tick();
  tick();
  tick();
  EXPECT_EQ(controllers(), 1u);
  EXPECT_EQ(world().resource<GrassState>()->entries.size(), 1u);
  EXPECT_EQ(zem_scene::children_of(world(), *runtime_of(field)).size(), 192u);
}

TEST_F(GrassWorld, ACoveringFailureWarnsOnceAndLeavesAnEmptyChild) {
  zem_gamesys::scene_file::SceneFile fab;
  // Two records without a parent make two roots, while covering needs a single one to place. The
  // distinct id keeps the records from clashing for another reason.
  fab.entities.resize(2);
  fab.entities[1].id = 1;
  project.write("circuits/zem.shader/grass/GrassClump.zfab", zem_gamesys::scene_file::write_scene_file(fab));
  const Entity field = plane(Object{{"grass", Object{}}});
  tick();
  tick();
  tick();
  EXPECT_THAT(grass_warnings(),
              ::testing::ElementsAre("Cannot cover surface with grass: grass clump needs exactly one root"));
  // The empty child is kept on purpose: its entry marks this request as handled, so later ticks do
  // not try again and the warning stays single.
  ASSERT_TRUE(runtime_of(field));
  EXPECT_TRUE(zem_scene::children_of(world(), *runtime_of(field)).empty());
}

TEST_F(GrassWorld, AModelPathOutsideTheProjectIsRefused) {
  // The file really exists beside the project and holds a proper triangle, so the failure comes
  // from where the path leads and not from an absent or unusable model.
  project.write("../zem-engine-outside.obj", "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 3\n");
  const Entity field = plane(Object{{"grass", Object{}}});
  world().get_mut<zem_gamesys::Model>(field)->mesh_asset = "../zem-engine-outside.obj";
  tick();
  // Removed before the assertions, because a failing ASSERT returns early and would leave the file
  // outside the project folder.
  std::filesystem::remove(project.root().parent_path() / "zem-engine-outside.obj");
  ASSERT_EQ(grass_warnings().size(), 1u);
  EXPECT_THAT(grass_warnings()[0], ::testing::StartsWith("Cannot cover surface with grass: "));
  EXPECT_TRUE(zem_scene::children_of(world(), *runtime_of(field)).empty());
}

TEST(ShaderCircuit, GrassAndWaterNeedTheCircuitOnAtTheManifestsVersion) {
  struct Case {
    std::string lock;
    std::string manifest;
    bool enabled;
  };
  const std::string manifest = "[circuit]\nid = \"zem.shader\"\nversion = \"1.4.2\"\n";
  // The lock needs an entry for the circuit that is on and whose version is a string equal to the
  // manifest's; one such entry is enough even after a disabled one. The manifest must carry the
  // same id in a [circuit] table. A numeric version, a different id, a value in place of the table
  // or text that does not parse all switch the circuit off.
  const Case cases[] = {
      {testing::shader_lock(), manifest, true},
      {"[[circuit]]\nid = \"zem.shader\"\nversion = \"1.4.2\"\n", manifest, true},
      {"[[circuit]]\nid = \"zem.shader\"\nversion = \"1.4.2\"\nenabled = false\n", manifest, false},
      {"[[circuit]]\nid = \"zem.shader\"\nversion = \"1.4.2\"\nenabled = false\n"
       "[[circuit]]\nid = \"zem.shader\"\nversion = \"1.4.2\"\n",
       manifest, true},
      {testing::shader_lock("1.4.3"), manifest, false},
      {"[[circuit]]\nid = \"zem.shader\"\nversion = 142\n", manifest, false},
      {testing::shader_lock(), "[circuit]\nid = \"zem.other\"\nversion = \"1.4.2\"\n", false},
      {testing::shader_lock(), "circuit = 3\n", false},
      {testing::shader_lock(), "[circuit\n", false},
      {"", manifest, false},
  };
  for (const Case& c : cases) {
    ProjectFolder project;
    // Installing first puts the grass files in place, then the case's lock and manifest replace
    // the installed ones. That way only those two files can decide the outcome.
    project.install_shader_circuit();
    project.write("circuits.lock", c.lock);
    project.write("circuits/zem.shader/circuit.toml", c.manifest);
    EXPECT_EQ(shader_circuit_enabled(project.resources()), c.enabled) << c.lock << "\n" << c.manifest;

    App app;
    install_engine(app, project.root(), zem_resource::ProjectConfig{});
    zem_scene::Transform t;
    const Entity e = zem_scene::spawn_named(app.world, "Both", t);
    app.world.insert(e, ExtraData{Object{{"grass", Object{}}, {"water", Object{}}}});
    zem_core::app_tick(app, 0.016f);
    EXPECT_EQ(app.world.query<GrassController>().size(), c.enabled ? 1u : 0u) << c.lock;
    EXPECT_EQ(app.world.has<zem_render::Water>(e), c.enabled) << c.lock;
  }
}

TEST_F(GrassWorld, AMissingGrassFileStopsGrassButNotWater) {
  // Grass needs its whole set of files, so one absent script makes it Absent for this play. Water
  // depends on the circuit but not on these files, and still appears.
  project.remove("circuits/zem.shader/grass/GrassWind.x");
  const Entity e = object("Both", Object{{"grass", Object{}}, {"water", Object{}}});
  tick();
  EXPECT_EQ(world().resource<GrassState>()->available, Availability::Absent);
  EXPECT_EQ(controllers(), 0u);
  EXPECT_TRUE(world().has<zem_render::Water>(e));
}

// ---------------------------------------------------------------- covering

class Covering : public GrassWorld {
protected:
  // Covers the object directly, with its world matrix current.
  zem::Result<std::vector<Entity>> cover(Entity e, GrassParams params = {}) {
    // Covering reads the object's world matrix, which is stale or unset until a propagation
    // because no tick runs here.
    zem_scene::propagate_transforms(world());
    const Entity runtime = zem_scene::spawn_named(world(), "Grass (runtime)", zem_scene::Transform{});
    world().insert(runtime, GrassController{});
    // The largest index appends the runtime after any existing children.
    zem_scene::set_parent(world(), runtime, e, std::numeric_limits<std::uint32_t>::max());
    // The shape is left at its defaults, since the mesh to cover is taken from the object's own
    // Model; tests that set mesh_asset there rely on it.
    params.shape = ModelShape{};
    auto done = cover_model_with_grass(world(), e, runtime, params);
    if (!done) return std::unexpected(done.error());
    // A second propagation gives the new clumps their world matrices, which the callers measure.
    zem_scene::propagate_transforms(world());
    return zem_scene::children_of(world(), runtime);
  }
};

TEST_F(Covering, EveryClumpHasItsWorldSizeWhateverTheObjectsScale) {
  // The area is 4 * 0.25 = 1, so the width is again 0.15625, and length 2 doubles the height to
  // 0.3125. Each clump's local scale has to cancel the parent's 4, 1 and 0.25, or the grass would
  // be stretched with the object.
  const Entity e = plane(Object{}, glm::vec3(4.0f, 1.0f, 0.25f));  // area 1, stretched
  GrassParams params;
  params.length = 2.0;
  auto clumps = cover(e, params);
  ASSERT_TRUE(clumps) << clumps.error().to_string();
  ASSERT_EQ(clumps->size(), 192u);
  for (Entity clump : *clumps) {
    const glm::vec3 lengths = column_lengths(world().get<zem_scene::GlobalTransform>(clump)->matrix);
    EXPECT_NEAR(lengths.x, 0.15625f, 1e-4f);
    EXPECT_NEAR(lengths.y, 0.3125f, 1e-4f);
    EXPECT_NEAR(lengths.z, 0.15625f, 1e-4f);
  }
}

TEST_F(Covering, CountFollowsAreaAndRequest) {
  struct Case {
    glm::vec3 scale;
    double spacing;
    std::uint64_t rows, columns;
    std::size_t clumps;
    float size;
  };
  // The count is the larger of three times rows times columns and area / spacing², at most 256:
  // area 8 at spacing 0.2 gives 8 / 0.04 = 200, and area 1000 at 0.1 hits the limit. The size is
  // sqrt(area / 64) / 0.8, at most 1; it uses a fixed 0.8, so the requested spacing changes the
  // count and not the size.
  const Case cases[] = {
      {glm::vec3(1.0f), 0.8, 8, 8, 192, 0.15625f},
      {glm::vec3(40.0f, 1.0f, 25.0f), 0.1, 8, 8, 256, 1.0f},  // area 1000
      {glm::vec3(0.1f), 0.8, 1, 1, 3, 0.015625f},             // area 0.01
      {glm::vec3(4.0f, 1.0f, 2.0f), 0.2, 1, 1, 200, std::sqrt(8.0f / 64.0f) / 0.8f},
  };
  for (const Case& c : cases) {
    const Entity e = plane(Object{}, c.scale);
    GrassParams params;
    params.spacing = c.spacing;
    params.rows = c.rows;
    params.columns = c.columns;
    auto clumps = cover(e, params);
    ASSERT_TRUE(clumps) << clumps.error().to_string();
    ASSERT_EQ(clumps->size(), c.clumps);
    const glm::mat4 m = world().get<zem_scene::GlobalTransform>(clumps->front())->matrix;
    EXPECT_NEAR(column_lengths(m).x, c.size, 1e-5f);
  }
}

TEST_F(Covering, ADownwardPlaneTurnsItsClumpsUpsideDown) {
  const Entity e = plane(Object{});
  world().get_mut<zem_scene::Transform>(e)->rotation = glm::angleAxis(glm::pi<float>(), glm::vec3(1.0f, 0.0f, 0.0f));
  auto clumps = cover(e);
  ASSERT_TRUE(clumps);
  for (Entity clump : *clumps) {
    // Local to the object the clump is unchanged: the object's own turn
    // carries it; the alignment is a half turn about Z, then the spin.
    const glm::quat r = world().get<zem_scene::Transform>(clump)->rotation;
    EXPECT_NEAR((r * glm::vec3(0.0f, 1.0f, 0.0f)).y, 1.0f, 1e-5f);
  }
  // A model whose own surface faces down gets the half turn about Z.
  project.write("models/down.obj", "v -0.5 0 -0.5\nv 0.5 0 -0.5\nv 0.5 0 0.5\nv -0.5 0 0.5\nf 1 2 3 4\n");
  // The first corners of that face run along (1, 0, 0) and (1, 0, 1) from the start, whose cross
  // product is (0, -1, 0). The winding alone makes the surface face down, so here the turn appears
  // in the clump's local rotation.
  const Entity down = plane(Object{});
  world().get_mut<zem_gamesys::Model>(down)->mesh_asset = "models/down.obj";
  auto upside = cover(down);
  ASSERT_TRUE(upside) << upside.error().to_string();
  ASSERT_EQ(upside->size(), 192u);
  for (Entity clump : *upside) {
    const glm::quat r = world().get<zem_scene::Transform>(clump)->rotation;
    EXPECT_NEAR((r * glm::vec3(0.0f, 1.0f, 0.0f)).y, -1.0f, 1e-5f);
  }
}

TEST_F(Covering, FailuresNameWhatWasWrong) {
  // A zero scale on one axis cannot be inverted, so no local clump scale could give the right
  // world size.
  const Entity flat = plane(Object{}, glm::vec3(1.0f, 1.0f, 0.0f));
  EXPECT_EQ(cover(flat).error().to_string(), "model transform has zero or invalid scale");
  const Entity bare = object("Bare", Object{});
  EXPECT_EQ(cover(bare).error().to_string(), "no model");

  project.write("models/line.obj", "v 0 0 0\nv 0.000001 0 0\nv 0 0 0.000001\nf 1 2 3\n");
  // The triangle has sides of 0.000001 and an area of about 5e-13, too small to count as surface,
  // so the model is left with nothing to cover.
  const Entity line = plane(Object{});
  world().get_mut<zem_gamesys::Model>(line)->mesh_asset = "models/line.obj";
  EXPECT_EQ(cover(line).error().to_string(), "model has no usable surface triangles");

  const Entity missing = plane(Object{});
  world().get_mut<zem_gamesys::Model>(missing)->mesh_asset = "models/absent.zmodel";
  EXPECT_FALSE(cover(missing));

  zem_gamesys::scene_file::SceneFile empty_fab;
  project.write("circuits/zem.shader/grass/GrassClump.zfab", zem_gamesys::scene_file::write_scene_file(empty_fab));
  EXPECT_EQ(cover(plane(Object{})).error().to_string(), "grass clump needs exactly one root");

  zem_gamesys::scene_file::SceneFile huge_fab;
  huge_fab.entities.resize(1);
  // Each copy of the Fab needs its own range of ids, as wide as the highest id plus one. Here that
  // sum is 2^32, which no longer fits in 32 bits, so it fails before any copy is placed.
  huge_fab.entities[0].id = 4294967295u;
  project.write("circuits/zem.shader/grass/GrassClump.zfab", zem_gamesys::scene_file::write_scene_file(huge_fab));
  EXPECT_EQ(cover(plane(Object{})).error().to_string(), "grass clump id overflow");

  // The range is now 2^31 wide and fits, but a third copy would start at 2^32. The two messages
  // tell a width that overflows from copies that run out of ids.
  huge_fab.entities[0].id = 2147483647u;  // the second copy's ids start at 2^31
  project.write("circuits/zem.shader/grass/GrassClump.zfab", zem_gamesys::scene_file::write_scene_file(huge_fab));
  EXPECT_EQ(cover(plane(Object{})).error().to_string(), "grass clump ids overflow");

  // This comes last because every cover call needs the resources. The unusable Fab is still in
  // place, so the message also shows that the resources are checked before the Fab is read.
  world().remove_resource<zem_resource::Resources>();
  EXPECT_EQ(cover(plane(Object{})).error().to_string(), "no project resources");
}

TEST(Halton, RadicalInverses) {
  // The digits of the index in the given base are mirrored behind the point: 3 is 11 in base 2 and
  // becomes 0.75, 4 is 11 in base 3 and becomes 1/3 + 1/9, and 5 is 10 in base 5 and becomes 1/25.
  // Index 0 has no digits and gives 0.
  EXPECT_FLOAT_EQ(radical_inverse(1, 2), 0.5f);
  EXPECT_FLOAT_EQ(radical_inverse(2, 2), 0.25f);
  EXPECT_FLOAT_EQ(radical_inverse(3, 2), 0.75f);
  EXPECT_FLOAT_EQ(radical_inverse(1, 3), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(radical_inverse(4, 3), 1.0f / 3.0f + 1.0f / 9.0f);
  EXPECT_FLOAT_EQ(radical_inverse(5, 5), 0.04f);
  EXPECT_FLOAT_EQ(radical_inverse(0, 2), 0.0f);
}

TEST(GrassShapes, NearlyEqualWithinARelativeTolerance) {
  // A difference of 0.00005 on a value of 1 counts as equal and 0.001 does not. The slack keeps
  // rounding in a moved or turned object's matrix from causing a rebuild.
  const ShapeKey key{1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  ShapeKey close = key;
  close[0] = 1.00005f;
  ShapeKey far = key;
  far[0] = 1.001f;
  ShapeKey nan = key;
  nan[3] = std::nanf("");
  EXPECT_TRUE(params_nearly_equal(FieldShape{}, FieldShape{}));
  EXPECT_TRUE(params_nearly_equal(TerrainShape{7, key}, TerrainShape{7, close}));
  EXPECT_FALSE(params_nearly_equal(TerrainShape{7, key}, TerrainShape{8, key}));
  EXPECT_FALSE(params_nearly_equal(TerrainShape{7, key}, TerrainShape{7, far}));
  // NaN is not equal even to itself, so a shape containing one never counts as unchanged.
  EXPECT_FALSE(params_nearly_equal(TerrainShape{7, nan}, TerrainShape{7, nan}));
  const ModelShape model{zem_gamesys::MeshKind::Plane, "a.obj", key};
  EXPECT_TRUE(params_nearly_equal(model, ModelShape{zem_gamesys::MeshKind::Plane, "a.obj", close}));
  EXPECT_FALSE(params_nearly_equal(model, ModelShape{zem_gamesys::MeshKind::Cube, "a.obj", key}));
  EXPECT_FALSE(params_nearly_equal(model, ModelShape{zem_gamesys::MeshKind::Plane, "b.obj", key}));
  // Shapes of different kinds are unequal even with the same key, so an object that changes from
  // model to terrain is rebuilt. Mesh kind, asset path and the terrain's number are compared
  // exactly; only the key has a tolerance.
  EXPECT_FALSE(params_nearly_equal(model, TerrainShape{0, key}));
  EXPECT_FALSE(params_nearly_equal(FieldShape{}, TerrainShape{0, key}));
}

}  // namespace
}  // namespace zem_engine
