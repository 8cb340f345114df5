// Action nodes and the order in which chains run them.
#include <gmock/gmock.h>

#include <glm/gtc/quaternion.hpp>

#include "exec_fixture.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_input/input.hpp"

namespace zem_diagram::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using zem_gamesys::bridge::EmittedEvents;

using Outputs = std::vector<std::string>;

// Lists the emitted events in order, which the chain tests use as a trace of what ran. The
// resource is dereferenced unchecked, so a test has to insert EmittedEvents first.
std::vector<std::string> event_names(const World& world) {
  std::vector<std::string> out;
  for (const auto& e : world.resource<EmittedEvents>()->events) out.push_back(e.name);
  return out;
}

// Adds a node that leaves its name in the event list when it runs, and sends no payload.
std::uint32_t emit(Builder& b, const std::string& name) { return b.add(kinds::EmitEvent{name, std::nullopt}); }

TEST(DiagramChains, DepthFirstLastWireFirstAndSequencesInOrder) {
  Bare bare;
  bare.world.insert_resource(EmittedEvents{});
  Builder b;
  const auto start = b.add(kinds::OnStart{});
  const auto a = emit(b, "A");
  const auto b_node = emit(b, "B");
  // A count of 0 still gives the two outputs "then0" and "then1" that are wired below.
  const auto sequence = b.add(kinds::Sequence{0});
  const auto first = emit(b, "then0");
  const auto after_first = emit(b, "then0 after");
  const auto second = emit(b, "then1");
  // Two wires leave the same output. The one to A is added first and so runs last.
  b.flow(start, a);
  b.flow(start, b_node);
  b.flow(a, sequence);
  b.flow(sequence, first, "then0");
  b.flow(first, after_first);
  b.flow(sequence, second, "then1");
  const auto i = bare.add(b.graph, bare.spawn("Self"));
  // The test calls run_chain directly, so it has to set the budget and the clock itself.
  bare.rt.budget = exec::kNodeBudget;
  bare.rt.now = 2.5;
  exec::run_chain(bare.rt, bare.ctx, i, "then", start);
  // B runs first, being on the last wire, and leads nowhere. Then A runs with everything behind
  // it: the sequence finishes "then0" and the node after it before it starts "then1".
  EXPECT_THAT(event_names(bare.world), ElementsAre("B", "A", "then0", "then0 after", "then1"));
  // Six nodes are charged: B, A, the sequence and the three behind it. The start node is where the
  // chain begins and costs nothing.
  EXPECT_EQ(bare.rt.budget, exec::kNodeBudget - 6);
  // Nodes and wires that ran are stamped with the current time, 2.5. links[0] is the wire from
  // start to A.
  EXPECT_EQ(bare.rt.instances[i].lit_nodes.at(second), 2.5);
  EXPECT_EQ(bare.rt.instances[i].lit_wires.at(b.graph.links[0]), 2.5);
}

TEST(DiagramChains, AFailingNodeEndsOnlyItsBranch) {
  Bare bare;
  bare.world.insert_resource(EmittedEvents{});
  bare.world.insert_resource(zem_core::Console{});
  Builder b;
  const auto start = b.add(kinds::OnStart{});
  const auto fails = b.add(kinds::SetScale{});  // the object has no Transform
  // Wired first, so it runs after the failing node below. Its event therefore shows that the
  // failure did not stop the other branch.
  b.flow(start, emit(b, "after"));
  b.flow(start, fails);
  b.flow(fails, emit(b, "never"));
  // Spawned by hand with a name and nothing else, because the test needs an object without a
  // Transform.
  const Entity self = bare.world.spawn_entity();
  bare.world.insert(self, zem_scene::Name{"Bare"});
  const auto i = bare.add(b.graph, self);
  bare.rt.budget = exec::kNodeBudget;
  // Run twice so that the one console line checked below proves a repeated error isn't logged
  // again, while "after" is emitted both times.
  for (int k = 0; k < 2; ++k) exec::run_chain(bare.rt, bare.ctx, i, "then", start);
  EXPECT_THAT(event_names(bare.world), ElementsAre("after", "after"));
  // Has to hold before the next line reads through the optional.
  ASSERT_TRUE(bare.rt.instances[i].last_error);
  EXPECT_EQ(bare.rt.instances[i].last_error->message, "\"Bare\" has no Transform");
  const auto& lines = bare.world.resource<zem_core::Console>()->lines;
  ASSERT_THAT(lines, SizeIs(1)) << "reported once however often it fails";
  // A line names the diagram file, the node's title and the object, followed by the error itself.
  EXPECT_EQ(lines[0].text, "test.zdiagram \u203a Set Scale on \"Bare\": \"Bare\" has no Transform");
  EXPECT_EQ(lines[0].source, "diagram");
  EXPECT_EQ(lines[0].level, 2);
}

// One action node on the instance's object; its outputs or its error.
struct OneNode {
  Bare bare;
  Builder b;
  Entity self;
  std::size_t i = 0;
  std::uint32_t node = 0;

  // The object stands at (1, 2, 3), which later tests use as the start of a move and the place of
  // a sound.
  OneNode(NodeKind kind, std::map<std::string, Value> inputs = {}) {
    self = bare.spawn("Self", {1.0f, 2.0f, 3.0f});
    node = b.add(std::move(kind), std::move(inputs));
  }
  exec::Outcome<Outputs> run() {
    // The instance is made on the first run, not in the constructor, so that a test can add nodes
    // and wires to the graph first. Later runs use the same instance.
    if (bare.rt.instances.empty()) i = bare.add(b.graph, self);
    return exec::exec_action_node(bare.rt, bare.ctx, i, node);
  }
};

TEST(DiagramActions, WorldPositionUnderAScaledRotatedParent) {
  OneNode one(kinds::SetPosition{Space::World}, {{"position", Value(glm::vec3(4.0f, -1.0f, 2.5f))}});
  World& world = one.bare.world;
  zem_scene::Transform parent_pose;
  // The parent is moved, turned about a slanted axis and scaled unevenly, so leaving out a part of
  // its pose, or applying the parts in the wrong order, gives a visibly different position.
  parent_pose.translation = {10.0f, 0.0f, -3.0f};
  parent_pose.rotation = glm::angleAxis(glm::radians(70.0f), glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f)));
  parent_pose.scale = {2.0f, 0.5f, 3.0f};
  const Entity parent = zem_scene::spawn_named(world, "Parent", parent_pose);
  ASSERT_TRUE(zem_scene::set_parent(world, one.self, parent, 0));
  // Brings the world matrices up to date with the new parent before the node needs them.
  zem_scene::propagate_transforms(world);
  // Read back in the same chain, before any propagation.
  const auto get = one.b.add(kinds::GetPosition{Space::World});
  // The probe never runs. It only offers an input whose value can be pulled through the wire from
  // the position node.
  const auto probe = one.b.add(kinds::SetVariable{"p"});
  one.b.wire(get, "position", probe, "value");
  EXPECT_EQ(one.run(), exec::Outcome<Outputs>(Outputs{"then"}));
  // The world matrix is still the old one at this point, so a read that relied on it would miss
  // the move. The value is compared exactly.
  auto read = exec::eval_value_pin(one.bare.rt, one.bare.ctx, one.i, probe, "value", 0);
  EXPECT_EQ(read, exec::Outcome<Value>(Value(glm::vec3(4.0f, -1.0f, 2.5f))));
  zem_scene::propagate_transforms(world);
  // The fourth column of the matrix holds the translation. This time the position has gone through
  // the parent's rotation and scale, so a small rounding error is allowed.
  const glm::vec3 world_at(world.get<zem_scene::GlobalTransform>(one.self)->matrix[3]);
  EXPECT_NEAR(world_at.x, 4.0f, 1e-4f);
  EXPECT_NEAR(world_at.y, -1.0f, 1e-4f);
  EXPECT_NEAR(world_at.z, 2.5f, 1e-4f);
}

TEST(DiagramActions, VisibilityTintAndMissingParts) {
  // No target is given, so the node acts on the instance's own object, as in most tests here.
  OneNode hide(kinds::SetVisible{}, {{"visible", Value(false)}});
  hide.bare.world.insert(hide.self, zem_gamesys::Model{});
  hide.bare.world.insert(hide.self, zem_gamesys::Sprite{});
  EXPECT_EQ(hide.run(), exec::Outcome<Outputs>(Outputs{"then"}));
  // Hiding covers both parts when an object has a Model and a Sprite.
  EXPECT_FALSE(hide.bare.world.get<zem_gamesys::Model>(hide.self)->visible);
  EXPECT_FALSE(hide.bare.world.get<zem_gamesys::Sprite>(hide.self)->visible);

  const glm::vec4 red(1.0f, 0.0f, 0.0f, 1.0f);
  OneNode tint(kinds::SetTint{}, {{"color", Value(red)}});
  tint.bare.world.insert(tint.self, zem_gamesys::Model{});
  tint.bare.world.insert(tint.self, zem_gamesys::Sprite{});
  EXPECT_EQ(tint.run(), exec::Outcome<Outputs>(Outputs{"then"}));
  EXPECT_EQ(tint.bare.world.get<zem_gamesys::Model>(tint.self)->color, red);
  // Unlike hiding, tinting stops at the Model when both are present, so the Sprite keeps its
  // white.
  EXPECT_EQ(tint.bare.world.get<zem_gamesys::Sprite>(tint.self)->color, glm::vec4(1.0f)) << "only the Model";

  struct Case {
    NodeKind kind;
    std::string error;
  };
  // Each kind is run on an object that lacks what it needs, or in a world without the system it
  // relies on. The last two, an event and a value node, have no action to run at all.
  const Case cases[] = {
      {kinds::SetVisible{}, "\"Self\" has no Model or Sprite"},
      {kinds::SetTint{}, "\"Self\" has no Model or Sprite to tint"},
      {kinds::SetGravityScale{}, "\"Self\" has no Rigid Body (add Physics to it)"},
      {kinds::ApplyImpulse{}, "\"Self\" has no dynamic Rigid Body"},
      {kinds::SetSceneGravity{}, "physics is off in this project"},
      {kinds::StopSound{}, "audio is off"},
      {kinds::SetScriptField{"speed", ValueType{ValueKind::Float, {}}}, "scripts are off"},
      {kinds::EmitEvent{"e", ValueType{ValueKind::Vector2, {}}}, "this payload type can't be sent"},
      {kinds::RunScript{"Go", {}}, "\"Self\" has no Script to run"},
      {kinds::OnStart{}, "On Start can't be run"},
      {kinds::GetSelf{}, "Self can't be run"},
  };
  for (const Case& c : cases) {
    // A new world for each case, so that nothing one node leaves behind can hide another's error.
    OneNode one(c.kind);
    EXPECT_EQ(one.run(), exec::Outcome<Outputs>(c.error)) << c.error;
  }
}

TEST(DiagramActions, SequencesBranchesDelaysAndMoves) {
  // A sequence returns its outputs in the order they are to run, and a count of 1 is raised to
  // two.
  OneNode seq(kinds::Sequence{1});
  EXPECT_EQ(seq.run(), exec::Outcome<Outputs>(Outputs{"then0", "then1"}));
  OneNode branch(kinds::Branch{}, {{"condition", Value(true)}});
  // Only the side that was taken is returned.
  EXPECT_EQ(branch.run(), exec::Outcome<Outputs>(Outputs{"true"}));

  OneNode delay(kinds::Delay{}, {{"seconds", Value(-3.0)}});
  delay.bare.rt.now = 7.0;
  // No output comes back, so the chain stops here; the pending task carries it on later.
  EXPECT_EQ(delay.run(), exec::Outcome<Outputs>(Outputs{}));
  ASSERT_THAT(delay.bare.rt.pending, SizeIs(1));
  // A negative delay counts as zero: the deadline is the current time, 7.0, and not 4.0.
  EXPECT_EQ(std::get<exec::task::Delay>(delay.bare.rt.pending[0].kind).deadline, 7.0);

  // A second move of the same object replaces the first.
  OneNode move(kinds::MoveOverTime{}, {{"destination", Value(glm::vec3(5.0f))}});
  // Added before the first run, since that is when the instance gets the graph.
  const auto second = move.b.add(kinds::MoveOverTime{}, {{"duration", Value(-1.0)}});
  // The chain goes on at once while the move stays behind as a pending task.
  EXPECT_EQ(move.run(), exec::Outcome<Outputs>(Outputs{"then"}));
  EXPECT_EQ(exec::exec_action_node(move.bare.rt, move.bare.ctx, move.i, second),
            exec::Outcome<Outputs>(Outputs{"then"}));
  ASSERT_THAT(move.bare.rt.pending, SizeIs(1));
  // One task is left and it belongs to the second node, so the first move was dropped rather than
  // queued.
  EXPECT_EQ(move.bare.rt.pending[0].node, second);
  const auto& task = std::get<exec::task::Move>(move.bare.rt.pending[0].kind);
  // The move starts from where the object is now, still (1, 2, 3) as no time has passed.
  EXPECT_EQ(task.from, glm::vec3(1.0f, 2.0f, 3.0f));
  // The duration of -1.0 is raised to zero.
  EXPECT_EQ(task.duration, 0.0);
  EXPECT_FALSE(task.dynamic);
}

TEST(DiagramActions, ScriptCallsTakeIdsEvenWithoutTheBridge) {
  OneNode call(kinds::RunScript{"Go", {ValueType{ValueKind::Int, {}}}}, {{"arg0", Value(std::int64_t{4})}});
  // With a Script on the object, the first run gets past the check for one and fails on the absent
  // bridge instead.
  call.bare.world.insert(call.self, zem_gamesys::Script{"s.x", {}});
  EXPECT_EQ(call.run(), exec::Outcome<Outputs>(std::string("scripts are off")));
  call.bare.world.insert_resource(zem_gamesys::bridge::ScriptBridge{});
  // The same node with a bridge in place: the call is handed over and no output is returned yet,
  // since the result is still to come.
  EXPECT_EQ(call.run(), exec::Outcome<Outputs>(Outputs{}));
  const auto& calls = call.bare.world.resource<zem_gamesys::bridge::ScriptBridge>()->calls;
  ASSERT_THAT(calls, SizeIs(1));
  // The failed attempt already used up id 1, so this call gets 2.
  EXPECT_EQ(calls[0].request_id, 2u);
  EXPECT_EQ(calls[0].function, "Go");
  EXPECT_EQ(calls[0].target, call.self);
  EXPECT_EQ(calls[0].arguments, std::vector<zem_gamesys::bridge::BridgeValue>{std::int64_t{4}});
  ASSERT_THAT(call.bare.rt.pending, SizeIs(1));
  // The pending task keeps the id of the call, which ties a later answer to the node that waits
  // for it.
  EXPECT_EQ(std::get<exec::task::ScriptCall>(call.bare.rt.pending[0].kind).request_id, 2u);
}

TEST(DiagramActions, Sounds) {
  using zem_gamesys::audio::SoundCommands;
  // A clip of nothing but spaces counts as empty, so the node looks for an Audio Source and finds
  // none.
  OneNode source(kinds::PlaySound{}, {{"clip", Value(std::string("  "))}});
  source.bare.world.insert_resource(SoundCommands{});
  EXPECT_EQ(source.run(),
            exec::Outcome<Outputs>(std::string("\"Self\" has no Audio Source (or give Play Sound a sound file)")));

  OneNode file(kinds::PlaySound{}, {{"clip", Value(std::string("sfx/ding.wav"))}, {"volume", Value(0.5)}});
  file.bare.world.insert_resource(SoundCommands{});
  EXPECT_EQ(file.run(), exec::Outcome<Outputs>(Outputs{"then"}));
  zem_gamesys::audio::AudioSource spatial;
  spatial.spatial = true;
  spatial.min_distance = 2.0f;
  spatial.max_distance = 9.0f;
  file.bare.world.insert(file.self, spatial);
  // The same node again, now on an object that has a spatial Audio Source. The file stays the one
  // given on the node; the source only adds where and how far it is heard.
  EXPECT_EQ(file.run(), exec::Outcome<Outputs>(Outputs{"then"}));
  const auto& commands = file.bare.world.resource<SoundCommands>()->commands;
  ASSERT_THAT(commands, SizeIs(2));
  // Without a source there is no position, and the distances are the defaults, 1.0 and 20.0. The
  // volume is the node's 0.5.
  zem_gamesys::audio::PlayFile plain{"sfx/ding.wav", std::nullopt, 1.0f, 20.0f, 0.5f, 1.0f};
  EXPECT_EQ(commands[0], zem_gamesys::audio::SoundCommand(plain));
  // The position is the object's own, and the distances 2.0 and 9.0 come from the source.
  zem_gamesys::audio::PlayFile placed{"sfx/ding.wav", glm::vec3(1.0f, 2.0f, 3.0f), 2.0f, 9.0f, 0.5f, 1.0f};
  EXPECT_EQ(commands[1], zem_gamesys::audio::SoundCommand(placed));
}

// Events reach the right nodes at the right time in a running game.
TEST_F(DiagramGame, TimersDelaysCustomEventsAndTheInteractFallback) {
  Builder b;
  b.variable("once", VariableScope::Object, Value(std::int64_t{0}));
  b.variable("every", VariableScope::Object, Value(std::int64_t{0}));
  b.variable("delayed", VariableScope::Object, Value(std::int64_t{0}));
  b.variable("pings", VariableScope::Object, Value(std::int64_t{0}));
  b.variable("pressed", VariableScope::Object, Value(std::int64_t{0}));
  // Each event adds to a counter of its own, so a chain that runs too often or not at all shows up
  // by name.
  b.flow(b.add(kinds::OnTimer{}, {{"interval", Value(0.25)}, {"repeat", Value(false)}}), b.add_increment("once"));
  b.flow(b.add(kinds::OnTimer{}), b.add_increment("every"));  // defaults: every second, repeating
  const auto delay = b.add(kinds::Delay{}, {{"seconds", Value(0.0)}});
  b.flow(b.add(kinds::OnStart{}), delay);
  b.flow(delay, b.add_increment("delayed"));
  b.flow(b.add(kinds::OnCustomEvent{"ping", std::nullopt}), b.add_increment("pings"));
  b.flow(b.add(kinds::OnInteract{}), b.add_increment("pressed"));
  save("all.zdiagram", b.graph);
  // Takes the physics world away so that On Interact has to find its object by distance alone.
  app.world.remove_resource<zem_gamesys::physics::PhysicsWorld>();
  const Entity e = spawn("E", {0.0f, 0.0f, -3.0f}, "all.zdiagram");
  const Entity camera = spawn("Camera");
  app.world.insert(camera, zem_gamesys::Camera{});
  // Reads the instance anew on each call. at() and std::get both throw, so a wrong name or a
  // changed type fails the test.
  auto value = [&](const char* name) { return std::get<std::int64_t>(instance_of(e)->object_variables.at(name)); };

  // The first tick runs On Start, which only sets the delay going.
  tick();
  EXPECT_EQ(value("delayed"), 0) << "a zero delay resumes in the next frame";
  for (int k = 0; k < 2; ++k)
    zem_gamesys::bridge::emit_event(app.world, zem_gamesys::bridge::EmittedEvent{"ping", std::nullopt, {}});
  // Differs from the event name in its capital letter alone and must not be counted.
  zem_gamesys::bridge::emit_event(app.world, zem_gamesys::bridge::EmittedEvent{"Ping", std::nullopt, {}});
  tick();
  EXPECT_EQ(value("delayed"), 1);
  EXPECT_EQ(value("pings"), 2) << "case-sensitive names, each event once";
  // That makes 32 ticks in all, so a tick is 1/16 s. The one-shot timer was due long ago and stays
  // at 1. The repeating one stands at 1 because the expected counts fit a clock that starts with
  // the first tick, making it due at about 1.06 s and 2.06 s.
  tick(30);  // 2.0 s
  EXPECT_EQ(value("once"), 1);
  EXPECT_EQ(value("every"), 1);
  tick(16);  // 3.0 s
  EXPECT_EQ(value("every"), 2);
  EXPECT_EQ(value("once"), 1);

  // No physics world: the nearest On Interact object, 3.0 away exactly.
  zem_input::key_pressed_event(*app.world.resource_mut<zem_input::Input>(), "e");
  tick();
  EXPECT_EQ(value("pressed"), 1);
  // The key is still down here, and a held key must not count as another press.
  tick();
  EXPECT_EQ(value("pressed"), 1) << "one press, one interaction";
  // Just past the reach, where exactly 3.0 was still accepted.
  app.world.get_mut<zem_scene::Transform>(e)->translation.z = -3.01f;
  // The key has to be released for a tick first, or the next call would not be a new press and the
  // test would pass for the wrong reason.
  zem_input::key_released_event(*app.world.resource_mut<zem_input::Input>(), "e");
  tick();
  zem_input::key_pressed_event(*app.world.resource_mut<zem_input::Input>(), "e");
  tick();
  EXPECT_EQ(value("pressed"), 1) << "out of reach";
  EXPECT_THAT(lines("diagram"), ::testing::IsEmpty());
}

TEST_F(DiagramGame, ScriptFieldsReadAndWritten) {
  // Speed is declared EDIT and may be written; Seen is PUBLIC and may only be read.
  project.write("scripts/Cfg.x", "CREATE Cfg [\n  EDIT FLOAT Speed: 2\n  PUBLIC INTEGER Seen: 1\n]\n");
  const ValueType float_type{ValueKind::Float, {}};
  const ValueType int_type{ValueKind::Int, {}};
  Builder b;
  b.variable("speed", VariableScope::Object, Value(0.0));
  const auto timer = b.add(kinds::OnTimer{}, {{"interval", Value(0.0)}});
  const auto set_speed = b.add(kinds::SetScriptField{"Speed", float_type}, {{"value", Value(7.5)}});
  // Runs right after the write in the same chain, so the value it stores shows that a read sees a
  // write made moments before.
  const auto read = b.add(kinds::SetVariable{"speed"});
  b.wire(b.add(kinds::GetScriptField{"Speed", float_type}), "value", read, "value");
  const auto set_seen = b.add(kinds::SetScriptField{"Seen", int_type});
  // No such field in the script, which is a different error from a field that can't be written.
  const auto set_absent = b.add(kinds::SetScriptField{"Gone", int_type});
  b.flow(timer, set_speed);
  b.flow(set_speed, read);
  b.flow(timer, set_seen);
  // Wired last and so run first, which is why its error comes first in the list below.
  b.flow(timer, set_absent);
  save("cfg.zdiagram", b.graph);
  const Entity e = spawn("Cfg", {}, "cfg.zdiagram");
  app.world.insert(e, zem_gamesys::Script{"scripts/Cfg.x", {}});
  tick(3);
  // Holds the 7.5 that was written, neither the script's own 2 nor the variable's initial 0.0.
  EXPECT_EQ(instance_of(e)->object_variables.at("speed"), Value(7.5));
  const auto errors = lines("diagram");
  // Exactly two lines: one per failing node, and none from the chain that reads and writes Speed.
  EXPECT_THAT(
      errors,
      ElementsAre("cfg.zdiagram \u203a Set Gone on \"Cfg\": \"Cfg\" has no running script with an EDIT field `Gone`",
                  "cfg.zdiagram \u203a Set Seen on \"Cfg\": `Seen` is PUBLIC (read-only); write EDIT in "
                  "front of it in the script to set it"));
}

}  // namespace
}  // namespace zem_diagram::testing
