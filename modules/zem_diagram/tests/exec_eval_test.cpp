// Value evaluation, targets and object paths, called directly.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>

#include "exec_fixture.hpp"
#include "game_data.hpp"
#include "zem_diagram/catalog.hpp"

namespace zem_diagram::testing {
namespace {

using exec::Outcome;

// The two ends of the 64-bit range, used below for the cases that wrap, saturate or can't be
// represented.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The value a value node gives, read through a SetVariable's input.
struct Probe {
  Builder b;
  // Members initialise in declaration order, so `b` has to stay above this line. The node takes id
  // 1, and the nodes a test adds start at 2.
  std::uint32_t probe = b.add(kinds::SetVariable{"out"});

  // Wires `source` into the probe, hands the runtime a copy of the graph and evaluates the probe's
  // input. Call it once per Probe: a second call would add another wire to the same input and
  // another instance. Nodes added to `b` afterwards don't reach the instance.
  Outcome<Value> eval(std::uint32_t source, const std::string& pin, Bare& bare, Entity self = {}) {
    b.wire(source, pin, probe, "value");
    const std::size_t i = bare.add(b.graph, self);
    return exec::eval_value_pin(bare.rt, bare.ctx, i, probe, "value", 0);
  }
};

// Gives the error text of a failed outcome. A successful one gives a placeholder, so a wrong
// result shows up as a readable mismatch instead of the exception std::get would throw.
std::string error_of(const Outcome<Value>& out) {
  const auto* e = std::get_if<std::string>(&out);
  return e ? *e : std::string("(a value)");
}

// `want` holds either a Value or an error: in the table a bare std::string is the expected error
// message, while anything wrapped in Value is a result.
struct BinaryCase {
  NodeKind kind;
  Value a;
  Value b;
  Outcome<Value> want;
};

// Int division truncates toward zero (7 / -2 is -3, not -4), and kMin / -1 shares the zero-divisor
// error because 2^63 doesn't fit. The other Int operations wrap: kMax + 1 is kMin, and 2^62 * 4 is
// 2^64, which leaves 0. One zero component fails a whole vector division. Vector equality has a
// tolerance, 3 against 3.000005 being equal, while Less and LessOrEqual on vectors give false. NaN
// follows the usual float rules, unequal even to itself.
TEST(DiagramValues, ArithmeticAndComparisons) {
  const double nan = std::nan("");
  const BinaryCase cases[] = {
      {kinds::Math{MathOp::Divide, NumberKind::Int}, Value(std::int64_t{7}), Value(std::int64_t{-2}),
       Value(std::int64_t{-3})},
      {kinds::Math{MathOp::Divide, NumberKind::Int}, Value(kMin), Value(std::int64_t{-1}),
       std::string("divided by zero")},
      {kinds::Math{MathOp::Divide, NumberKind::Int}, Value(std::int64_t{1}), Value(std::int64_t{0}),
       std::string("divided by zero")},
      {kinds::Math{MathOp::Add, NumberKind::Int}, Value(kMax), Value(std::int64_t{1}), Value(kMin)},
      {kinds::Math{MathOp::Subtract, NumberKind::Int}, Value(kMin), Value(std::int64_t{1}), Value(kMax)},
      {kinds::Math{MathOp::Multiply, NumberKind::Int}, Value(kMin), Value(std::int64_t{-1}), Value(kMin)},
      {kinds::Math{MathOp::Multiply, NumberKind::Int}, Value(std::int64_t{1} << 62), Value(std::int64_t{4}),
       Value(std::int64_t{0})},
      {kinds::Math{MathOp::Divide, NumberKind::Float}, Value(1.0), Value(0.0), std::string("divided by zero")},
      {kinds::Math{MathOp::Divide, NumberKind::Float}, Value(1.0), Value(4.0), Value(0.25)},
      {kinds::Math{MathOp::Divide, NumberKind::Vector3}, Value(glm::vec3(1.0f)), Value(glm::vec3(1.0f, 0.0f, 1.0f)),
       std::string("divided by zero")},
      {kinds::Math{MathOp::Multiply, NumberKind::Vector3}, Value(glm::vec3(1.0f, 2.0f, 3.0f)), Value(glm::vec3(2.0f)),
       Value(glm::vec3(2.0f, 4.0f, 6.0f))},
      {kinds::Compare{CompareOp::Equal, NumberKind::Vector3}, Value(glm::vec3(1.0f, 2.0f, 3.0f)),
       Value(glm::vec3(1.0f, 2.0f, 3.000005f)), Value(true)},
      {kinds::Compare{CompareOp::Less, NumberKind::Vector3}, Value(glm::vec3(0.0f)), Value(glm::vec3(1.0f)),
       Value(false)},
      {kinds::Compare{CompareOp::LessOrEqual, NumberKind::Vector3}, Value(glm::vec3(0.0f)), Value(glm::vec3(1.0f)),
       Value(false)},
      {kinds::Compare{CompareOp::GreaterOrEqual, NumberKind::Int}, Value(std::int64_t{3}), Value(std::int64_t{3}),
       Value(true)},
      {kinds::Compare{CompareOp::Equal, NumberKind::Float}, Value(nan), Value(nan), Value(false)},
      {kinds::Compare{CompareOp::NotEqual, NumberKind::Float}, Value(nan), Value(1.0), Value(true)},
      {kinds::Compare{CompareOp::LessOrEqual, NumberKind::Float}, Value(nan), Value(1.0), Value(false)},
  };
  for (const BinaryCase& c : cases) {
    // A fresh runtime and graph for each case, so no wire or instance carries over from the one
    // before.
    Bare bare;
    Probe p;
    const auto node = p.b.add(c.kind, {{"a", c.a}, {"b", c.b}});
    EXPECT_EQ(p.eval(node, "result", bare), c.want) << node_title(c.kind, bare.data);
  }
}

// `in` needn't be of the kind the conversion's name suggests; several IntToText cases pass a
// float.
struct ConvertCase {
  Conversion conversion;
  Value in;
  Value want;
};

// FloatToInt rounds halves away from zero (2.5 to 3, -2.5 to -3), clamps what is out of range and
// turns NaN into 0. IntToText cuts a float's fraction instead, so 2.9 gives "2". 9007199254740993
// is 2^53 + 1, which a double can't hold, so its exact text shows that an Int isn't routed through
// one.
TEST(DiagramValues, Conversions) {
  const ConvertCase cases[] = {
      {Conversion::FloatToInt, Value(2.5), Value(std::int64_t{3})},
      {Conversion::FloatToInt, Value(-2.5), Value(std::int64_t{-3})},
      {Conversion::FloatToInt, Value(1e300), Value(kMax)},
      {Conversion::FloatToInt, Value(-1e300), Value(kMin)},
      {Conversion::FloatToInt, Value(std::nan("")), Value(std::int64_t{0})},
      {Conversion::IntToText, Value(2.9), Value(std::string("2"))},
      {Conversion::IntToText, Value(-2.9), Value(std::string("-2"))},
      {Conversion::IntToText, Value(std::int64_t{9007199254740993}), Value(std::string("9007199254740993"))},
      {Conversion::IntToText, Value(kMin), Value(std::string("-9223372036854775808"))},
      {Conversion::IntToText, Value(std::numeric_limits<double>::infinity()),
       Value(std::string("9223372036854775807"))},
      {Conversion::FloatToText, Value(1.5), Value(std::string("1.50"))},
      {Conversion::IntToFloat, Value(std::int64_t{-4}), Value(-4.0)},
  };
  for (const ConvertCase& c : cases) {
    Bare bare;
    Probe p;
    // Through a variable, so a literal of any kind reaches the input.
    p.b.variable("in", VariableScope::Object, c.in);
    const auto get = p.b.add(kinds::GetVariable{"in"});
    const auto convert = p.b.add(kinds::Convert{c.conversion});
    p.b.wire(get, "value", convert, "value");
    EXPECT_EQ(p.eval(convert, "result", bare), Outcome<Value>(c.want))
        << static_cast<int>(c.conversion) << " of " << zem_gamedata::value_display_text(c.in);
  }
}

// The chain has no loop; the error comes from its depth alone. The innermost node's "a" is unwired
// and falls back to 0, so 64 nodes adding 1 each give 64, and one more node gives the error.
TEST(DiagramValues, SixtyFourLevelsOfValueNodesAndNoMore) {
  for (int levels : {64, 65}) {
    Bare bare;
    Probe p;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    for (int k = 0; k < levels; ++k) {
      const auto n = p.b.add(kinds::Math{MathOp::Add, NumberKind::Int}, {{"b", Value(std::int64_t{1})}});
      // The chain grows away from the probe: each new node feeds the "a" of the one before it, and
      // `first` stays the node that is read. Ids are never 0, so 0 can mean "none yet".
      if (last) p.b.wire(n, "result", last, "a");
      if (!first) first = n;
      last = n;
    }
    const auto out = p.eval(first, "result", bare);
    if (levels == 64)
      EXPECT_EQ(out, Outcome<Value>(Value(std::int64_t{64})));
    else
      EXPECT_EQ(error_of(out), "value nodes feed into each other in a loop");
  }
}

TEST(DiagramValues, LiteralsDefaultsAndPublishedOutputs) {
  Bare bare;
  Builder b;
  // A Float literal on an Int input is ignored; the pin default stands.
  const auto add = b.add(kinds::Math{MathOp::Add, NumberKind::Int}, {{"a", Value(2.5)}, {"b", Value(std::int64_t{5})}});
  const auto delay = b.add(kinds::Delay{});
  const auto start = b.add(kinds::OnTriggerEnter{});
  const auto call = b.add(kinds::RunScript{"F", {}});
  const auto set = b.add(kinds::SetPosition{});
  b.wire(start, "other", set, "target");
  b.wire(call, "result", delay, "seconds");
  // Nothing is run on this instance, so neither the event nor the script call has published an
  // output when the first checks read them.
  const auto i = bare.add(b.graph, bare.spawn("Self"));
  auto& rt = bare.rt;
  EXPECT_EQ(exec::eval_value_pin(rt, bare.ctx, i, add, "a", 0), Outcome<Value>(Value(std::int64_t{0})));
  EXPECT_EQ(exec::eval_value_pin(rt, bare.ctx, i, add, "b", 0), Outcome<Value>(Value(std::int64_t{5})));
  EXPECT_EQ(exec::eval_value_pin(rt, bare.ctx, i, delay, "seconds", 0), Outcome<Value>(Value(0.0)))
      << "an action's output: the input type's default";
  EXPECT_EQ(exec::eval_value_pin(rt, bare.ctx, i, delay, "exec", 0), Outcome<Value>(std::string("no input exec")));
  EXPECT_EQ(exec::eval_value_pin(rt, bare.ctx, i, 99, "a", 0), Outcome<Value>(std::string("missing node")));
  // The node's own target is Self by default, yet a wired Target with nothing published is an
  // error and doesn't fall back to it.
  EXPECT_EQ(std::get<std::string>(exec::resolve_target(rt, bare.ctx, i, set, 0)), "its Target input has no object");
  const Entity other = bare.spawn("Other");
  // Stores the event's output by hand, since no event fires here. The key is the pin name, then
  // the id of the node that owns the pin.
  rt.instances[i].event_outputs[exec::PinKey{"other", start}] = object_value(other);
  EXPECT_EQ(std::get<Entity>(exec::resolve_target(rt, bare.ctx, i, set, 0)), other);
  EXPECT_EQ(rt.instances[i].pin_values.at(exec::PinKey{"other", start}), object_value(other))
      << "the source pin is recorded too";
  // The published value still names the despawned object, so resolving has to check that it is
  // alive; the message differs from the one for no object at all.
  zem_scene::despawn_recursive(bare.world, other);
  EXPECT_EQ(std::get<std::string>(exec::resolve_target(rt, bare.ctx, i, set, 0)), "its target object no longer exists");
}

TEST(DiagramValues, GameDataNodesAndShortCircuits) {
  Bare bare;
  bare.data = game_data();
  // Replaces all the first row's values, leaving "hp" as its only field; reading "speed" from the
  // goblin row below therefore fails.
  bare.data.datasets[0].rows[0].values = {{"hp", Value(std::int64_t{40})}};
  Probe p;
  const auto no_row = p.b.add(kinds::DatasetRow{"enemies", std::nullopt});
  const auto goblin = p.b.add(kinds::DatasetRow{"enemies", "goblin"});
  const auto gone = p.b.add(kinds::DatasetRow{"enemies", "ghost"});
  const auto gravity = p.b.add(kinds::Constant{"gravity"});
  const auto undeclared = p.b.add(kinds::GetVariable{"nothing"});
  // Both logic nodes have a false "a" and a "b" wired to an undeclared variable. And is settled by
  // "a" and gives false, while Or has to read "b" and so passes on its error.
  const auto and_node = p.b.add(kinds::Logic{LogicOp::And}, {{"a", Value(false)}});
  const auto or_node = p.b.add(kinds::Logic{LogicOp::Or}, {{"a", Value(false)}});
  p.b.wire(undeclared, "value", and_node, "b");
  p.b.wire(undeclared, "value", or_node, "b");
  const auto i = bare.add(p.b.graph, bare.spawn("Self"));
  // Points the probe at another output on the same instance. The instance holds its graph as
  // const, so this copies it, changes the copy and swaps that in.
  auto value_of = [&](std::uint32_t node, const std::string& pin) {
    bare.rt.instances[i].graph = [&] {
      Graph g = *bare.rt.instances[i].graph;
      // Drops the probe's previous wire first, so its input has a single source; the wires between
      // the other nodes stay.
      std::erase_if(g.links, [&](const Link& l) { return l.to.node == p.probe; });
      g.links.push_back(Link{PinRef{node, pin}, PinRef{p.probe, "value"}});
      return std::make_shared<const Graph>(std::move(g));
    }();
    return exec::eval_value_pin(bare.rt, bare.ctx, i, p.probe, "value", 0);
  };
  EXPECT_EQ(error_of(value_of(no_row, "hp")), "pick a row");
  EXPECT_EQ(value_of(goblin, "hp"), Outcome<Value>(Value(std::int64_t{40})));
  EXPECT_EQ(error_of(value_of(goblin, "speed")), "that field was deleted");
  EXPECT_EQ(error_of(value_of(gone, "hp")), "row not found in Enemies");
  EXPECT_EQ(value_of(gravity, "value"), Outcome<Value>(Value(glm::vec3(0.0f, -9.81f, 0.0f))));
  EXPECT_EQ(value_of(and_node, "result"), Outcome<Value>(Value(false))) << "b is not evaluated";
  EXPECT_EQ(error_of(value_of(or_node, "result")), "no variable \"nothing\"");
}

TEST(DiagramValues, ObjectPathsAndPickedTargets) {
  Bare bare;
  const Entity level = bare.spawn("Level");
  const Entity room = bare.spawn("Room");
  const Entity unnamed = bare.spawn("x");
  // spawn_named gives a name, so it is removed afterwards; a nameless object appears in a path as
  // "object".
  bare.world.remove<zem_scene::Name>(unnamed);
  const Entity door = bare.spawn("Door");
  ASSERT_TRUE(zem_scene::set_parent(bare.world, room, level, 0));
  ASSERT_TRUE(zem_scene::set_parent(bare.world, unnamed, room, 0));
  ASSERT_TRUE(zem_scene::set_parent(bare.world, door, unnamed, 0));
  EXPECT_EQ(exec::object_path(bare.world, door), "Level/Room/object/Door");
  EXPECT_EQ(exec::find_object_by_path(bare.world, "Level/Room"), room);
  EXPECT_EQ(exec::find_object_by_path(bare.world, "Room"), room) << "a bare name finds a non-root object";
  // Door lies below Level but isn't its direct child, and a path can't skip the levels between.
  EXPECT_EQ(exec::find_object_by_path(bare.world, "Level/Door"), std::nullopt);
  EXPECT_EQ(exec::find_object_by_path(bare.world, ""), std::nullopt);

  Builder b;
  const auto picked = b.add(kinds::SetScale{}, {}, Picked{"Room"});
  const auto missing = b.add(kinds::SetScale{}, {}, Picked{"Level/Attic"});
  // The instance sits on Level, so getting Room back shows that the picked path decided the
  // target, not the diagram's own object.
  const auto i = bare.add(b.graph, level);
  EXPECT_EQ(std::get<Entity>(exec::resolve_target(bare.rt, bare.ctx, i, picked, 0)), room);
  EXPECT_EQ(std::get<std::string>(exec::resolve_target(bare.rt, bare.ctx, i, missing, 0)),
            "the picked object \"Level/Attic\" isn't in the scene");
}

}  // namespace
}  // namespace zem_diagram::testing
