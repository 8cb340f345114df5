// Whole play runs: diagrams over a project folder with real scripts,
// physics and cinematics.
#include <gmock/gmock.h>

#include "exec_fixture.hpp"
#include "zem_collider/collider_world.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_input/input.hpp"
#include "zem_json/codec.hpp"

namespace zem_diagram::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::Collider;
using zem_gamesys::physics::RigidBody;

void put_extra(World& world, Entity e, std::string key, std::string_view json) {
  auto value = zem_json::read_text<zem_json::Value>(json);
  if (!value) throw std::runtime_error("bad test JSON");
  zem_gamesys::scene_file::ExtraData extra;
  if (auto old = world.get_cloned<zem_gamesys::scene_file::ExtraData>(e)) extra = *old;
  extra.entries[std::move(key)] = *value;
  world.insert(e, std::move(extra));
}

constexpr const char* kLeverScript = R"(TAKE Log
CREATE Lever [
  INTEGER CREATE Pull() [
    Log.Info("pulled")
    GIVE 7
  ]
]
)";

// On Start -> Delay 0.5 -> MoveOverTime to (4, 0, 0) over 0.5 s -> arrived.
Graph mover_graph() {
  Builder b;
  b.variable("arrived", VariableScope::Object, Value(false));
  const auto start = b.add(kinds::OnStart{});
  const auto delay = b.add(kinds::Delay{}, {{"seconds", Value(0.5)}});
  const auto move =
      b.add(kinds::MoveOverTime{}, {{"destination", Value(glm::vec3(4.0f, 0.0f, 0.0f))}, {"duration", Value(0.5)}});
  const auto arrived = b.add(kinds::SetVariable{"arrived"}, {{"value", Value(true)}});
  b.flow(start, delay);
  b.flow(delay, move);
  b.flow(move, arrived, "completed");
  return b.graph;
}

// Counts the objects that enter the zone in the Scene variable "entries".
Graph zone_graph() {
  Builder b;
  b.variable("entries", VariableScope::Scene, Value(std::int64_t{0}));
  const auto enter = b.add(kinds::OnTriggerEnter{});
  b.flow(enter, b.add_increment("entries"));
  return b.graph;
}

// "e" on the lever: the script's Pull, then the cinematic.
Graph lever_graph() {
  Builder b;
  const auto interact = b.add(kinds::OnInteract{});
  const auto call = b.add(kinds::RunScript{"Pull", {}});
  const auto play = b.add(kinds::EmitEvent{"PlayCinematic", ValueType{ValueKind::Text, {}}},
                          {{"payload", Value(std::string("Intro"))}});
  b.flow(interact, call);
  b.flow(call, play);
  return b.graph;
}

TEST_F(DiagramGame, FixtureProjectPlaysItsThreeDiagrams) {
  project.write("circuits.lock",
                "version = 1\n\n[[circuit]]\nid = \"zem.cinematics\"\nversion = \"1.0.0\"\nenabled = true\n");
  project.write("scripts/Lever.x", kLeverScript);
  save("logic/mover.zdiagram", mover_graph());
  save("logic/zone.zdiagram", zone_graph());
  save("logic/lever.zdiagram", lever_graph());

  const Entity crate = spawn("Crate", {20.0f, 0.0f, 0.0f}, "logic/mover.zdiagram");
  // A thin trigger zone and three balls that fall through it.
  const Entity zone = spawn("Zone", {-20.0f, 0.0f, 0.0f}, "logic/zone.zdiagram");
  app.world.insert(zone, Collider{zem_gamesys::physics::BoxShape{{20.0f, 1.0f, 4.0f}}, {}, true});
  for (float x : {-25.0f, -20.0f, -15.0f}) {
    const Entity ball = spawn("Ball", {x, 2.0f + (x + 25.0f) * 0.2f, 0.0f});
    app.world.insert(ball, Collider{zem_gamesys::physics::SphereShape{0.5f}});
    app.world.insert(ball, RigidBody{});
  }
  // The lever, two metres in front of the active camera.
  const Entity lever = spawn("lever", {0.0f, 1.0f, 0.0f}, "logic/lever.zdiagram");
  app.world.insert(lever, Collider{});
  app.world.insert(lever, RigidBody{BodyKind::Static});
  app.world.insert(lever, zem_gamesys::Script{"scripts/Lever.x", {}});
  const Entity player = spawn("Player", {0.0f, 1.0f, 2.0f});
  app.world.insert(player, zem_gamesys::Camera{});
  const Entity director = spawn("Intro");
  put_extra(app.world, director, "cinematic", R"({"play_on_start": false})");
  const Entity shot = spawn("Shot", {5.0f, 5.0f, 5.0f});
  zem_gamesys::Camera shot_camera;
  shot_camera.active = false;
  app.world.insert(shot, shot_camera);
  put_extra(app.world, shot, "cinematic_shot", R"({"duration": 10})");
  ASSERT_TRUE(zem_scene::set_parent(app.world, shot, director, 0));

  // Frame n runs at game time n/16. The delay ends at 0.0625 + 0.5.
  tick(8);
  EXPECT_EQ(position(crate), glm::vec3(20.0f, 0.0f, 0.0f)) << "still waiting";
  tick(1);  // 0.5625: the move starts from where the crate is
  tick(7);  // 1.0: seven of eight sixteenths of the way
  EXPECT_NEAR(position(crate).x, 20.0f - 16.0f * 0.875f, 1e-4f);
  EXPECT_EQ(instance_of(crate)->object_variables.at("arrived"), Value(false));
  tick(1);  // 1.0625: there, and "completed" has fired
  EXPECT_EQ(position(crate), glm::vec3(4.0f, 0.0f, 0.0f));
  EXPECT_EQ(instance_of(crate)->object_variables.at("arrived"), Value(true));

  tick(24);  // 2.5 s: every ball has fallen through the zone
  EXPECT_EQ(scene_variable("entries"), Value(std::int64_t{3}));

  // "e": the lever is hit by the ray; the script runs in the next frame's
  // script step and its reply continues the chain into the cinematic.
  zem_input::key_pressed_event(*app.world.resource_mut<zem_input::Input>(), "KeyE");
  tick(1);
  EXPECT_THAT(lines("lever"), ::testing::IsEmpty());
  zem_input::key_released_event(*app.world.resource_mut<zem_input::Input>(), "KeyE");
  tick(1);
  EXPECT_THAT(lines("lever"), ElementsAre("pulled"));
  EXPECT_EQ(app.world.resource<zem_gamesys::CinematicControl>()->current, "Intro");
  tick(4);
  EXPECT_THAT(lines("lever"), ElementsAre("pulled")) << "the script ran once";
  EXPECT_EQ(scene_variable("entries"), Value(std::int64_t{3})) << "exact: nothing re-entered";
  const auto* lever_instance = instance_of(lever);
  ASSERT_NE(lever_instance, nullptr);
  EXPECT_EQ(lever_instance->event_outputs.at(exec::PinKey{"result", 2}), Value(std::string("7")));
  EXPECT_EQ(lever_instance->event_outputs.at(exec::PinKey{"interactor", 1}), object_value(player));
  EXPECT_THAT(lines("diagram"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zem_diagram::testing
