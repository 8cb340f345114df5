// The assembly over a fixture project: module table and order, the stage
// orders that result, the sky gate, physics settings, and reading the game's
// files through the Resources it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project_fixture.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_collider/collider_world.hpp"
#include "zem_collider/module.hpp"
#include "zem_core/app.hpp"
#include "zem_engine/engine.hpp"
#include "zem_engine/module.hpp"
#include "zem_gamedata/gamedata.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_xui/module.hpp"

namespace zem_engine {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ProjectFolder;
using ::testing::ThrowsMessage;
using zem_core::App;
using zem_core::Stage;

// Assembles the engine into an App over a temporary project and checks what comes out: the module
// list, the systems of each stage, the logged order and the resources left in the world. The lists
// below are the expected side; schedule_names and collider_of pull the actual side out of an App.
// The project's files have to be written before install_engine runs, because the lock and the game
// data are read during assembly. Later tests narrow this to the sky gate, the physics rate, the
// requirement checks and reading from a pack.
const std::vector<std::string> kTableOrder = {
    "resource", "localization", "scene",     "input",    "gamesys", "shader_grass", "shader_water",
    "script",   "xui",          "path",      "gamedata", "diagram", "rigg",         "collider",
    "physics",  "audio",        "particles", "fog",      "voxel",   "multiplayer",  "cinematics"};

// The frame's system order, stage by stage.
const std::map<Stage, std::vector<std::string>> kStageOrder = {
    {Stage::First, {"clear_scene_events", "debug_draw_expire"}},
    {Stage::PreUpdate,
     {"shader_grass", "shader_water", "xui_instances", "collision_sync", "multiplayer_receive", "cinematics_restore"}},
    {Stage::Update,
     {"animation_clocks", "x_scripts", "follow_paths", "run_diagrams", "animate_rigs", "collision_step",
      "voxel_world"}},
    {Stage::PostUpdate,
     {"propagate_transforms", "x_late_update", "xui_update", "deform_rigs", "particles", "particles_preview", "fog",
      "fog_preview", "multiplayer_send", "cinematics", "sky_update"}},
    {Stage::Last,
     {"input_end_frame", "scene_requests", "shader_grass_stop", "shader_water_stop", "update_audio", "voxel_stop",
      "multiplayer_scenes", "multiplayer_stop", "cinematics_stop", "sky_disable"}},
};

// Groups system names by stage, keeping their run order. A key is created only when a system is
// pushed, so a stage without systems is absent from the map; the Startup check depends on that.
std::map<Stage, std::vector<std::string>> schedule_names(const App& app) {
  std::map<Stage, std::vector<std::string>> out;
  for (const auto& stage : app.schedule())
    for (const auto& system : stage.systems) out[stage.stage].push_back(system.name);
  return out;
}

// Gravity gets three different components, so a swapped or dropped axis shows up in the
// comparison.
zem_resource::ProjectConfig config_with_rate(std::uint32_t rate) {
  zem_resource::ProjectConfig config;
  config.physics.rate = rate;
  config.physics.gravity = {1.0f, -3.0f, 2.0f};
  config.physics.enabled = true;
  return config;
}

// Throws rather than using an EXPECT because it has to return a reference; gtest reports the
// exception as a failure of the calling test. The reference points into the App's world, so it
// must not outlive the App.
const zem_collider::ColliderWorld& collider_of(const App& app) {
  auto physics = app.world.resource<zem_gamesys::physics::PhysicsWorld>();
  const auto* collider = physics->as<zem_collider::ColliderWorld>();
  if (!collider) throw std::runtime_error("no ColliderWorld");
  return *collider;
}

TEST(Assembly, FixtureProjectInstallsTheTableInOrderWithSkyLastAndTheFrameOrder) {
  ProjectFolder project;
  project.install_shader_circuit(true);
  // The capture has to exist before install_engine, since the module lines are logged while
  // modules are being added.
  zem::testing::LogCapture log("zem_core");
  App app;
  install_engine(app, project.root(), zem_resource::ProjectConfig{});

  auto expected = kTableOrder;
  expected.push_back("sky");
  EXPECT_THAT(app.modules(), ElementsAreArray(expected));

  // The prefix "debug|module + " is 15 characters long, so "debug|module + sky" leaves "sky".
  // Changing the log text means changing both the prefix and the 15.
  std::vector<std::string> logged;
  for (const auto& line : log.lines())
    if (line.starts_with("debug|module + ")) logged.push_back(line.substr(15));
  EXPECT_THAT(logged, ElementsAreArray(expected));

  auto names = schedule_names(app);
  EXPECT_FALSE(names.contains(Stage::Startup));
  // names[stage] yields an empty list for a stage that has no systems, so a lost stage fails as a
  // mismatch that prints its name.
  for (const auto& [stage, order] : kStageOrder) {
    EXPECT_THAT(names[stage], ElementsAreArray(order)) << zem_core::stage_name(stage);
  }
  // Play-only flags as the table gives them.
  std::map<std::string, bool> always;
  for (const auto& stage : app.schedule())
    for (const auto& system : stage.systems) always[system.name] = !system.play_only;
  // These systems also run outside play. The stop systems need that: they tear down on a tick
  // where play is off, and as play-only systems they would never see it. The at() call throws on
  // an unknown name, so a renamed system fails here too.
  for (const char* name : {"propagate_transforms", "input_end_frame", "shader_grass_stop", "shader_water_stop",
                           "particles_preview", "fog_preview", "cinematics_stop"})
    EXPECT_TRUE(always.at(name)) << name;
  for (const char* name : {"shader_grass", "shader_water", "follow_paths", "collision_sync", "collision_step",
                           "scene_requests", "clear_scene_events", "cinematics", "cinematics_restore"})
    EXPECT_FALSE(always.at(name)) << name;

  // A second assembly adds nothing.
  const auto before = schedule_names(app);
  // Modules already present are skipped on a repeated call. Comparing the whole schedule as well
  // catches a system registered twice under a module that is listed once.
  install_engine(app, project.root(), zem_resource::ProjectConfig{});
  EXPECT_EQ(app.modules().size(), expected.size());
  EXPECT_EQ(schedule_names(app), before);
}

TEST(Assembly, WithoutCircuitsLockTheSkyIsLeftOut) {
  ProjectFolder project;
  App app;
  install_engine(app, project.root(), zem_resource::ProjectConfig{});
  EXPECT_THAT(app.modules(), ElementsAreArray(kTableOrder));
  // The lock appearing later lets a second assembly add the sky alone.
  project.write("circuits.lock", testing::shader_lock());
  // The gate is evaluated on each assembly and not remembered from the first, so the same App can
  // gain the sky once the lock exists.
  install_engine(app, project.root(), zem_resource::ProjectConfig{});
  ASSERT_EQ(app.modules().size(), kTableOrder.size() + 1);
  EXPECT_EQ(app.modules().back(), "sky");
}

TEST(Assembly, SkyGateFollowsTheFirstSwitchedOnEntry) {
  struct Case {
    const char* lock;
    bool open;
  };
  // One matching entry that is on opens the gate, wherever it stands among duplicates. An entry
  // counts as on unless enabled is the boolean false, so an absent key or the string "no" leaves
  // it on. A single [circuit] table, a different id or text that does not parse keeps it closed.
  const Case cases[] = {
      {"[[circuit]]\nid = \"zem_sky\"\n", true},
      {"[[circuit]]\nid = \"zem_sky\"\nenabled = \"no\"\n", true},
      {"[[circuit]]\nid = \"zem_sky\"\nenabled = false\n[[circuit]]\nid = \"zem_sky\"\nenabled = true\n", true},
      {"[[circuit]]\nid = \"zem_sky\"\nenabled = true\n[[circuit]]\nid = \"zem_sky\"\nenabled = false\n", true},
      {"[[circuit]]\nid = \"zem_sky\"\nenabled = false\n", false},
      {"[circuit]\nid = \"zem_sky\"\n", false},
      {"[[circuit]]\nid = \"zem.sky\"\n", false},
      {"[[circuit]\nid = ", false},
  };
  for (const Case& c : cases) {
    // Each case needs its own project and App, because a sky module added by one case would still
    // be there in the next.
    ProjectFolder project;
    project.write("circuits.lock", c.lock);
    EXPECT_EQ(sky_gate_open(project.resources()), c.open) << c.lock;
    App app;
    install_engine(app, project.root(), zem_resource::ProjectConfig{});
    EXPECT_EQ(app.has_module("sky"), c.open) << c.lock;
  }
}

TEST(Assembly, PhysicsSettingsReachTheColliderWorld) {
  struct Case {
    std::uint32_t rate;
    float step;
  };
  // The step is one over the rate, with the rate held between 10 and 1000: 0 is raised to 10 and
  // gives 0.1, 60 passes through as 1/60, and 5000 is lowered to 1000 and gives 0.001.
  for (const Case& c :
       {Case{0, 0.1f}, Case{10, 0.1f}, Case{60, 1.0f / 60.0f}, Case{1000, 0.001f}, Case{5000, 0.001f}}) {
    ProjectFolder project;
    App app;
    install_engine(app, project.root(), config_with_rate(c.rate));
    const auto& collider = collider_of(app);
    EXPECT_FLOAT_EQ(collider.time_step, c.step) << c.rate;
    EXPECT_EQ(collider.gravity(), glm::vec3(1.0f, -3.0f, 2.0f));
    EXPECT_TRUE(collider.enabled);
  }
}

TEST(Assembly, PhysicsModuleWithoutColliderWorldWritesNothing) {
  App app;
  // Requirements are matched by module name, so an empty module called "collider" satisfies the
  // physics module without creating a ColliderWorld. The physics module must then leave the world
  // alone, not create a PhysicsWorld of its own.
  app.add_module("collider", {}, [](App&) {});
  zem_resource::PhysicsSection physics;
  physics.rate = 5000;
  app.add_module(zem_collider::physics_module(physics));
  EXPECT_FALSE(app.world.try_resource<zem_gamesys::physics::PhysicsWorld>());
  EXPECT_TRUE(app.has_module("physics"));
}

TEST(Assembly, AModuleBeforeItsRequirementsStopsTheAssembly) {
  App app;
  // Requirements are checked before a module is recorded, which is why the module list is still
  // empty after both panics. The message names one unmet requirement, and ThrowsMessage with a
  // plain string compares the whole text.
  EXPECT_THAT([&] { app.add_module(grass_module()); },
              ThrowsMessage<zem::Panic>("module `shader_grass` requires module `gamesys` to be added first"));
  EXPECT_THAT([&] { app.add_module(zem_xui::xui_module()); },
              ThrowsMessage<zem::Panic>("module `xui` requires module `resource` to be added first"));
  EXPECT_TRUE(app.modules().empty());
}

TEST(Assembly, GameDataAndSkyGateReadThroughTheGivenResources) {
  // The folder beside the game says nothing; the game pack has the lock and
  // the data, and only the pack is looked at.
  ProjectFolder folder;
  folder.write("game.zdata", "not json");
  auto pack = std::make_shared<zem_resource::GamePack>();
  auto put = [&](std::string name, std::string_view text) {
    pack->entries[std::move(name)] = std::vector<unsigned char>(text.begin(), text.end());
  };
  put("circuits.lock", "[[circuit]]\nid = \"zem_sky\"\n");
  put("game.zdata", R"({"version": 1, "datasets": [], "constants": [], "next_id": 7})");
  App app;
  install_engine(app, zem_resource::Resources(folder.root(), pack), zem_resource::ProjectConfig{});
  EXPECT_TRUE(app.has_module("sky"));
  // The value 7 appears only in the pack's game.zdata, so it proves which source was read. The
  // pointer comparison below shows that the world holds the same pack object, not a copy.
  EXPECT_EQ(app.world.resource<zem_gamedata::GameData>()->next_id, 7u);
  EXPECT_EQ(app.world.resource<zem_resource::Resources>()->pack(), pack);
}

}  // namespace
}  // namespace zem_engine
