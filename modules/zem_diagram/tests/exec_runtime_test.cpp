// The runtime's life across frames: budgets, broken documents, failures
// that must not stop the diagrams, tasks that outlive their instances.
#include <gmock/gmock.h>

#include "exec_fixture.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics.hpp"

namespace zem_diagram::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Every frame (from the second) a timer starts a node that triggers itself.
Graph runaway_graph() {
  // Node ids follow the order of the add calls, which is why each node gets its own statement
  // here: the timer is 1, and the Set node that add_increment hands back is 4, the id the budget
  // test looks for.
  Builder b;
  b.variable("n", VariableScope::Object, Value(std::int64_t{0}));
  const auto timer = b.add(kinds::OnTimer{}, {{"interval", Value(0.0)}});
  const auto loop = b.add_increment("n");
  b.flow(timer, loop);
  // With its own output linked to its input, one timer event becomes an endless chain that only
  // the node budget ends.
  b.flow(loop, loop);
  return b.graph;
}

// Counts its own frames in "frames" through an On Timer.
Graph frame_counter() {
  Builder b;
  b.variable("frames", VariableScope::Object, Value(std::int64_t{0}));
  // Both nodes are added inside one argument list, whose evaluation order C++ leaves open, so
  // their ids can differ between compilers. Tests that use this graph must not rely on node ids.
  b.flow(b.add(kinds::OnTimer{}, {{"interval", Value(0.0)}}), b.add_increment("frames"));
  return b.graph;
}

// Gives -1 for a null instance, a value that a counter starting at 0 and only going up cannot
// hold, so a missing instance shows as a failed comparison and not as a crash. A missing variable
// throws from at(), and one of another type from std::get.
std::int64_t int_variable(const exec::DiagramInstance* instance, const std::string& name) {
  if (!instance) return -1;
  return std::get<std::int64_t>(instance->object_variables.at(name));
}

TEST_F(DiagramGame, ARunawayChainStopsAtTheBudgetAndTheNextFrameRunsAgain) {
  save("loop.zdiagram", runaway_graph());
  save("count.zdiagram", frame_counter());
  // Spawn order matters: the looper must come before the counter in the instance order, so that it
  // has used up the frame's shared budget when the counter gets its turn.
  const Entity looper = spawn("Looper", {}, "loop.zdiagram");
  const Entity counter = spawn("Counter", {}, "count.zdiagram");
  tick();  // timers are set one interval ahead
  EXPECT_EQ(int_variable(instance_of(looper), "n"), 0);
  tick();
  // 10000 runs of the node, spread over the chain; the counter after it in
  // the instance order finds the budget spent.
  EXPECT_EQ(int_variable(instance_of(looper), "n"), 10000);
  EXPECT_EQ(int_variable(instance_of(counter), "frames"), 0);
  const std::string stopped = "stopped: more than 10000 nodes ran this frame (a loop?)";
  ASSERT_TRUE(instance_of(looper)->last_error);
  EXPECT_EQ(instance_of(looper)->last_error->message, stopped);
  EXPECT_EQ(instance_of(looper)->last_error->node, 4u);
  tick();
  // The stop ends the chain but keeps the instance and its variables: 10000 from the frame before
  // plus 10000 from this one.
  EXPECT_EQ(int_variable(instance_of(looper), "n"), 20000) << "a fresh budget";
  EXPECT_THAT(lines("diagram"), ElementsAre("loop.zdiagram \u203a Set n on \"Looper\": " + stopped,
                                            "count.zdiagram \u203a Set frames on \"Counter\": " + stopped))
      << "each failing node once per run, not once per frame";
}

TEST_F(DiagramGame, BrokenDocumentsReportOnceAndTheOthersRun) {
  // This text ends inside the nodes list and fails in the parser. The graph below is well-formed
  // JSON and fails the later check instead, because it sets a variable that it doesn't declare.
  project.write("bad.zdiagram", "{\"nodes\": [");
  Builder invalid;
  invalid.flow(invalid.add(kinds::OnStart{}), invalid.add(kinds::SetVariable{"ghost"}));
  save("invalid.zdiagram", invalid.graph);
  save("count.zdiagram", frame_counter());

  // Healthy diagrams stand on both sides of the broken ones, so an error that cut the pass over
  // the instances short would show in the later one.
  const Entity before = spawn("Before", {}, "count.zdiagram");
  const Entity bad = spawn("Bad", {}, "bad.zdiagram");
  spawn("Bad too", {}, "bad.zdiagram");
  spawn("Invalid", {}, "invalid.zdiagram");
  spawn("Missing", {}, "missing.zdiagram");
  spawn("Blank", {}, "   ");
  const Entity after = spawn("After", {}, "count.zdiagram");
  // The first frame only arms the timers, so four frames give the healthy counters 3, while the
  // broken documents get four chances to repeat their errors.
  tick(4);
  const auto errors = lines("diagram");
  // The two users of bad.zdiagram give one line each, the invalid and the missing document one
  // each, and the blank path none: 2 + 1 + 1 = 4, in spawn order.
  ASSERT_THAT(errors, SizeIs(4));
  EXPECT_THAT(errors[0], HasSubstr("bad.zdiagram has errors and won't run: "));
  EXPECT_THAT(errors[0], HasSubstr("line 1 column"));
  EXPECT_EQ(errors[1], errors[0]) << "once for each object";
  EXPECT_EQ(errors[2],
            "invalid.zdiagram has errors and won't run: No variable named \"ghost\". Add it in the graph's Variables.");
  EXPECT_THAT(errors[3], HasSubstr("missing.zdiagram has errors and won't run: reading missing.zdiagram"));
  EXPECT_EQ(int_variable(instance_of(before), "frames"), 3);
  EXPECT_EQ(int_variable(instance_of(after), "frames"), 3);
  // An unreadable document still gets an instance, holding an empty graph behind a non-null
  // pointer, so the graph can be looked at without a null check.
  ASSERT_NE(instance_of(bad), nullptr);
  EXPECT_TRUE(instance_of(bad)->graph->nodes.empty());
  auto rt = app.world.resource<DiagramRuntime>();
  // Seven objects were spawned with a Diagram, and only the one with the blank path is left out.
  EXPECT_THAT(rt->instances, SizeIs(6)) << "no instance for a blank path";
  EXPECT_THAT(rt->issues.at("missing.zdiagram"), SizeIs(1));
  EXPECT_FALSE(rt->graph_cache.at("invalid.zdiagram").runnable);
}

TEST_F(DiagramGame, WithoutAProjectEveryDiagramSaysSo) {
  app.world.remove_resource<zem_resource::Resources>();
  spawn("A", {}, "a.zdiagram");
  tick();
  EXPECT_THAT(lines("diagram"), ElementsAre("a.zdiagram has errors and won't run: no project"));
}

TEST_F(DiagramGame, InstancesFollowTheirObjectsAndStartAfresh) {
  save("count.zdiagram", frame_counter());
  Builder started;
  started.variable("starts", VariableScope::Scene, Value(std::int64_t{0}));
  started.flow(started.add(kinds::OnStart{}), started.add_increment("starts"));
  save("start.zdiagram", started.graph);
  const Entity e = spawn("E", {}, "start.zdiagram");
  tick(2);
  EXPECT_EQ(scene_variable("starts"), Value(std::int64_t{1}));
  // Disabling the feature destroys the instance instead of pausing it. Enabling it makes a new one
  // whose On Start fires again, which takes "starts" from 1 to 2, because Scene variables live in
  // the runtime and not in the instance.
  zem_gamesys::set_feature_disabled(app.world, e, "diagram", true);
  tick();
  EXPECT_EQ(instance_of(e), nullptr);
  // The name is spelled with a capital here and without one above; the checks that follow hold
  // only if both spellings reach the same feature.
  zem_gamesys::set_feature_disabled(app.world, e, "Diagram", false);
  tick();
  EXPECT_EQ(scene_variable("starts"), Value(std::int64_t{2})) << "On Start again; the Scene variable kept";
  // Inserting the component again with another path replaces the instance as well. Of the three
  // frames that follow, one arms the new timer and two count, hence 2.
  app.world.insert(e, zem_gamesys::bridge::Diagram{"count.zdiagram"});
  tick(3);
  ASSERT_NE(instance_of(e), nullptr);
  EXPECT_EQ(instance_of(e)->path, "count.zdiagram");
  EXPECT_EQ(int_variable(instance_of(e), "frames"), 2);
  // A reset goes further than disabling: it drops the Scene variables along with the instances.
  exec::reset_diagram_runtime(app.world);
  EXPECT_TRUE(app.world.resource<DiagramRuntime>()->instances.empty());
  EXPECT_FALSE(scene_variable("starts"));
}

// A physics world whose velocity writes fail as a programming fault would.
class FaultyPhysics final : public zem_gamesys::physics::PhysicsWorld::Interface {
public:
  static constexpr std::string_view kTypeName = "zem_diagram::testing::FaultyPhysics";
  zem_ecs::TypeKey type_id() const override { return zem_ecs::type_key<FaultyPhysics>(); }
  // Claiming to simulate every entity, with a readable velocity, lets an action treat the object
  // as a physics body and go on to write its velocity, which is the one member here that throws.
  bool simulates(Entity) const override { return true; }
  std::optional<glm::vec3> linear_velocity(Entity) const override { return glm::vec3(0.0f); }
  void set_linear_velocity(Entity, glm::vec3) override { throw zem::Panic("velocity written twice"); }
  std::optional<glm::vec3> angular_velocity(Entity) const override { return std::nullopt; }
  void set_angular_velocity(Entity, glm::vec3) override {}
  void apply_impulse(Entity, glm::vec3) override {}
  void add_force(Entity, glm::vec3) override {}
  std::optional<zem_gamesys::physics::RayHit> cast_ray(glm::vec3, glm::vec3, std::optional<Entity>, std::uint32_t,
                                                       float) const override {
    return std::nullopt;
  }
  std::vector<Entity> overlap_query(glm::vec3, std::optional<Entity>, std::uint32_t, float) const override {
    return {};
  }
  std::optional<zem_gamesys::physics::ShapeHit> cast_shape(glm::vec3, glm::vec3, std::optional<Entity>, std::uint32_t,
                                                           float, float) const override {
    return std::nullopt;
  }
  std::vector<Entity> touching_entities(Entity) const override { return {}; }
  void suspend_gravity(Entity, bool) override {}
  glm::vec3 gravity() const override { return glm::vec3(0.0f); }
  void set_gravity(glm::vec3) override {}
};

TEST(DiagramPanic, TheRuntimeIsPutBackWhenAnActionPanics) {
  zem_core::App app;
  app.world.insert_resource(zem_gamesys::physics::PhysicsWorld(std::make_unique<FaultyPhysics>()));
  install_diagrams(app);
  Builder b;
  b.flow(b.add(kinds::OnStart{}), b.add(kinds::SetPosition{}));
  const Entity e = zem_scene::spawn_named(app.world, "Body", {});
  app.world.insert(e, zem_gamesys::physics::RigidBody{});
  app.world.insert(e, zem_gamesys::bridge::Diagram{"p.zdiagram"});
  // No project: the instance is made with an empty graph; put the real one
  // in the cache the way a load would.
  {
    auto rt = app.world.resource_mut<DiagramRuntime>();
    rt->graph_cache["p.zdiagram"] = exec::CachedGraph{std::make_shared<const Graph>(b.graph), true};
  }
  // The run is called directly and not through an app frame, so the panic reaches the test
  // unchanged.
  EXPECT_THROW(exec::run_diagrams(app.world), zem::Panic);
  auto rt = app.world.try_resource<DiagramRuntime>();
  ASSERT_TRUE(rt) << "taken out for the run and put back while unwinding";
  ASSERT_THAT(rt->instances, SizeIs(1));
  // The instance keeps its started mark even though its On Start chain threw.
  EXPECT_TRUE(rt->instances[0].started);
}

TEST_F(DiagramGame, AMoveWhoseOwnerStopsLetsTheBodyFallAgain) {
  Builder b;
  // The move belongs to the owner's diagram but acts on another object, so the diagram can go
  // while the body stays. The destination has the body's own height of 5, so a vertical velocity
  // could only come from gravity.
  const auto move =
      b.add(kinds::MoveOverTime{}, {{"destination", Value(glm::vec3(10.0f, 5.0f, 0.0f))}, {"duration", Value(100.0)}},
            Picked{"Body"});
  b.flow(b.add(kinds::OnStart{}), move);
  save("move.zdiagram", b.graph);
  const Entity body = spawn("Body", {0.0f, 5.0f, 0.0f});
  app.world.insert(body, zem_gamesys::physics::Collider{zem_gamesys::physics::SphereShape{0.5f}});
  app.world.insert(body, zem_gamesys::physics::RigidBody{});
  tick();  // the physics world makes the body
  // The owner comes one frame after the body, so that On Start finds the body already present in
  // the physics world.
  const Entity owner = spawn("Owner", {}, "move.zdiagram");
  tick(8);
  // The velocity is dereferenced unchecked, so this may be called only while the physics world
  // knows the body.
  auto velocity = [&] {
    return *app.world.resource<zem_gamesys::physics::PhysicsWorld>()->object().linear_velocity(body);
  };
  EXPECT_NEAR(velocity().y, 0.0f, 1e-3f) << "carried level, gravity suspended";
  // Ten units in 100 seconds is about 0.1 per second, so only the direction is checked.
  EXPECT_GT(velocity().x, 0.0f);
  // Only the component goes; the owner entity lives on. That alone must cancel the pending move
  // and give the body its gravity back.
  app.world.remove<zem_gamesys::bridge::Diagram>(owner);
  tick(8);
  // Eight frames of 1/16 s make half a second, so a downward acceleration of about 2 is enough to
  // pass this bound.
  EXPECT_LT(velocity().y, -1.0f) << "falls once the move is dropped with its owner";
  EXPECT_TRUE(app.world.resource<DiagramRuntime>()->pending.empty());
}

// run_diagrams over a bare World whose events the test writes itself.
TEST(DiagramEvents, TriggersOnBothSidesAndScriptReplies) {
  TempProject project;
  Builder b;
  b.variable("log", VariableScope::Scene, Value(std::string()));
  b.variable("who", VariableScope::Scene, Value(zem_gamedata::EntityBits()));
  const auto enter = b.add(kinds::OnTriggerEnter{});
  const auto exit = b.add(kinds::OnTriggerExit{});
  const auto call = b.add(kinds::RunScript{"Go", {}});
  const auto set_other = b.add(kinds::SetVariable{"who"});
  const auto set_failed = b.add(kinds::SetVariable{"log"}, {{"value", Value(std::string("failed"))}});
  const auto set_ok = b.add(kinds::SetVariable{"log"});
  b.flow(enter, set_other);
  // Despite its name, "who" receives the object whose diagram is running, not the other party of
  // the contact. That makes the order of the chains visible.
  b.wire(b.add(kinds::GetSelf{}), "object", set_other, "value");
  b.flow(exit, call);
  // A reply leaves the call node through "failed" or through the default exit, so the text in
  // "log" tells which way the latest reply went.
  b.flow(call, set_failed, "failed");
  b.flow(call, set_ok);
  b.wire(call, "result", set_ok, "value");
  project.write("t.zdiagram", write_diagram_json(b.graph));

  World world;
  world.insert_resource(zem_resource::Resources(project.root));
  world.insert_resource(zem_core::Console{});
  world.insert_resource(DiagramRuntime{});
  world.insert_resource(zem_gamesys::bridge::ScriptBridge{});
  world.insert_resource(zem_gamesys::physics::CollisionEvents{});
  const Entity first = zem_scene::spawn_named(world, "First", {});
  const Entity second = zem_scene::spawn_named(world, "Second", {});
  // Both objects run the same diagram, so a single contact starts a chain on each side, and each
  // has a script of its own to call.
  for (Entity e : {first, second}) {
    world.insert(e, zem_gamesys::bridge::Diagram{"t.zdiagram"});
    world.insert(e, zem_gamesys::Script{"s.x", {}});
  }
  auto log = [&] { return world.resource<DiagramRuntime>()->scene_variables.at("log"); };
  auto who = [&] { return world.resource<DiagramRuntime>()->scene_variables.at("who"); };
  // Replaces the whole list. No other system runs in this bare world, so events stay in place
  // until the test changes them.
  auto events = [&](std::vector<zem_gamesys::physics::CollisionEvent> list) {
    world.resource_mut<zem_gamesys::physics::CollisionEvents>()->events = std::move(list);
  };
  // A start of a trigger contact: the second object's chain runs last.
  events({{second, first, {}, {}, 0.0f, true, false}, {first, second, {}, {}, 0.0f, true, true}});
  exec::run_diagrams(world);
  // The chain runs for the first object and then for the second, and the shared Scene variable
  // keeps the last write.
  EXPECT_EQ(who(), object_value(second));
  EXPECT_THAT(world.resource<zem_core::Console>()->lines, ::testing::IsEmpty());
  events({{first, second, {}, {}, 0.0f, false, true}});
  exec::run_diagrams(world);
  // Empties the queue but keeps the calls, because their request ids are needed to address the
  // replies.
  auto calls = std::exchange(world.resource_mut<zem_gamesys::bridge::ScriptBridge>()->calls, {});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, first);
  EXPECT_EQ(calls[1].target, second);
  // Without this the exit contact would still be listed, and the next run would queue two more
  // calls and leave them pending.
  events({});
  {
    auto bridge = world.resource_mut<zem_gamesys::bridge::ScriptBridge>();
    bridge->replies.push_back({calls[0].request_id, true, "boom", std::nullopt});
    bridge->replies.push_back({calls[1].request_id, false, "", zem_gamesys::bridge::BridgeValue(2.5)});
    // No call was given this id. Such a reply must be taken off the list without running a chain
    // or writing a line to the console.
    bridge->replies.push_back({999, false, "", std::nullopt});
  }
  exec::run_diagrams(world);
  // The float 2.5 becomes text with three decimals because "log" is a Text variable.
  EXPECT_EQ(log(), Value(std::string("2.500"))) << "second's reply ran after first's failure";
  auto rt = world.resource<DiagramRuntime>();
  EXPECT_EQ(rt->instances[0].event_outputs.at(exec::PinKey{"error", call}), Value(std::string("boom")));
  // After a failure "result" still exists, as an empty text, so a wire from it has something to
  // read.
  EXPECT_EQ(rt->instances[0].event_outputs.at(exec::PinKey{"result", call}), Value(std::string()));
  EXPECT_TRUE(rt->pending.empty());
  EXPECT_TRUE(world.resource<zem_gamesys::bridge::ScriptBridge>()->replies.empty());
  const auto& lines = world.resource<zem_core::Console>()->lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "t.zdiagram \u203a Run Script: Go on \"First\": the script failed: boom");
}

}  // namespace
}  // namespace zem_diagram::testing
