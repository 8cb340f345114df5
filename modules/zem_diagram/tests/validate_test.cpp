/*
 * Checks the issues that validation reports for a diagram, given the game data it refers to. Most
 * checks are rows of one table: small graphs, each with the full list of issues expected, in
 * order. Separate tests cover game data that is empty or failed to load, the rule for when a
 * diagram may run, and a very long chain of value nodes. The helpers below only shorten the
 * building of nodes, wires and issues.
 */
#include <gtest/gtest.h>

#include "game_data.hpp"
#include "zem_diagram/validate.hpp"

namespace zem_diagram {

// GoogleTest finds this through the namespace of its argument, so it stands outside the unnamed
// namespace. It makes a failed comparison print readable issues, with "-" for a missing pin or
// node.
void PrintTo(const DiagramIssue& i, std::ostream* os) {
  *os << "{\"" << i.message << "\", pin " << i.pin.value_or("-") << ", node "
      << (i.node ? std::to_string(*i.node) : "-") << (i.warning ? ", warning}" : "}");
}

namespace {

using testing::game_data;

// The inputs are the literal values typed on pins, keyed by pin name; validation compares their
// types with what the pins expect.
Node node(std::uint32_t id, NodeKind kind, std::map<std::string, Value, std::less<>> inputs = {}) {
  Node n;
  n.id = id;
  n.kind = std::move(kind);
  n.inputs = std::move(inputs);
  return n;
}

Link wire_link(std::uint32_t a, const char* pa, std::uint32_t b, const char* pb) { return Link{{a, pa}, {b, pb}}; }

// The node may be absent, as when both ends of a wire are gone and there is nothing to show the
// error on.
DiagramIssue error(std::string message, std::optional<std::string> pin, std::optional<std::uint32_t> on) {
  return DiagramIssue{std::move(message), std::move(pin), on, false};
}
DiagramIssue warning(std::string message, std::optional<std::string> pin, std::uint32_t on) {
  return DiagramIssue{std::move(message), std::move(pin), on, true};
}

const char* kGone = "A wire points to a node that no longer exists.";
const char* kOneWire = "An input can only take one wire.";
const char* kMixed = "Execution and value pins can't be connected.";
const char* kLoop = "These value nodes feed into each other in a loop; break the cycle.";
const char* kUntriggered = "Nothing triggers this node: connect an event's white wire.";

// Initialised by position, so the order of these members is also the order in which each table
// entry is written.
struct Case {
  const char* name;
  std::vector<Node> nodes;
  std::vector<Link> links;
  // Every issue expected, in the order it is reported; an empty list means the graph must pass
  // without even a warning.
  std::vector<DiagramIssue> issues;
  // Has a default and comes last, so that only cases which use variables need to give it.
  std::vector<Variable> variables = {};
};

TEST(ValidateDiagram, Cases) {
  using namespace kinds;
  const GameData data = game_data();
  // A Text value, the wrong type for each numeric pin it is put on below.
  const Value text = Value(std::string("t"));
  // The order within a list is part of the check. Faults in a node's own settings come before wire
  // faults, so in "rows" nodes 1, 3 and 5 precede 2 and 4. There, a wired row pin replaces the
  // picked row, so nodes 2 and 4 get no complaint about the pick, only about the wire's type.
  // Wires are judged in list order, and a second wire into a value input reports its type first
  // and then the extra wire. In "value loops" two separate loops give one error, on node 1.
  const Case cases[] = {
      {"empty graph", {}, {}, {}},
      {"wire from a deleted source", {node(3, MakeVector3{})}, {wire_link(7, "vector", 3, "x")}, {error(kGone, {}, 3)}},
      // Shown on the node that still exists, even when the missing one has the smaller id.
      {"deleted source with the smaller id",
       {node(9, MakeVector3{})},
       {wire_link(2, "x", 9, "x")},
       {error(kGone, {}, 9)}},
      {"deleted target", {node(4, BreakVector3{})}, {wire_link(4, "x", 8, "x")}, {error(kGone, {}, 4)}},
      {"both ends deleted", {}, {wire_link(4, "x", 8, "x")}, {error(kGone, {}, std::nullopt)}},
      {"two wires into one value input",
       {node(1, BreakVector3{}), node(2, MakeVector3{})},
       {wire_link(1, "x", 2, "x"), wire_link(1, "y", 2, "x")},
       {error(kOneWire, "x", 2)}},
      {"two wires into one exec input",
       {node(1, OnStart{}), node(2, OnTimer{}), node(3, Delay{})},
       {wire_link(1, "then", 3, "exec"), wire_link(2, "then", 3, "exec")},
       {}},
      {"types differ, then a second wire",
       {node(1, Convert{Conversion::FloatToInt}), node(2, MakeVector3{}), node(3, Convert{Conversion::FloatToInt})},
       {wire_link(1, "result", 2, "x"), wire_link(3, "result", 2, "x")},
       {error("Result gives Int but X needs Float. Add a conversion node.", "x", 2),
        error("Result gives Int but X needs Float. Add a conversion node.", "x", 2), error(kOneWire, "x", 2)}},
      {"execution output into a value input still takes the input",
       {node(1, OnStart{}), node(2, MakeVector3{}), node(3, BreakVector3{}), node(4, Delay{})},
       {wire_link(1, "then", 2, "x"), wire_link(3, "y", 2, "x"), wire_link(3, "x", 4, "exec")},
       {error(kMixed, "x", 2), error(kOneWire, "x", 2), error(kMixed, "exec", 4)}},
      {"vector into a condition",
       {node(1, GetPosition{}), node(2, Branch{}), node(3, OnStart{})},
       {wire_link(1, "position", 2, "condition"), wire_link(3, "then", 2, "exec")},
       {error("Position gives Vector3 but Condition needs Bool. Add a conversion node.", "condition", 2)}},
      {"rows of another dataset",
       {node(1, DatasetRow{"enemies", "goblin"}), node(2, DatasetRow{"enemies", std::nullopt})},
       {wire_link(1, "drop", 2, "row")},
       {error("Drop gives Row but Row needs Row. Add a conversion node.", "row", 2)}},
      {"removed output",
       {node(1, GetSelf{}), node(2, SetPosition{}), node(3, OnStart{})},
       {wire_link(1, "pos", 2, "position"), wire_link(3, "then", 2, "exec")},
       {error("This output no longer exists; Set Position is no longer fed.", "pos", 1)}},
      {"deleted dataset field",
       {node(1, DatasetRow{"enemies", "goblin"}), node(2, Branch{}), node(3, OnStart{})},
       {wire_link(1, "armor", 2, "condition"), wire_link(3, "then", 2, "exec")},
       {error("That field was deleted from the dataset; Branch is no longer fed.", "armor", 1)}},
      {"removed input",
       {node(1, GetSelf{}), node(2, GetPosition{})},
       {wire_link(1, "object", 2, "who")},
       {error("This input no longer exists.", "who", 2)}},
      {"literals",
       {node(1, OnTimer{}, {{"interval", text}, {"gone", text}, {"repeat", Value(false)}}),
        node(2, DatasetRow{"enemies", "goblin"}, {{"row", Value(zem_gamedata::RowRef{"loot", std::nullopt})}})},
       {},
       {warning("Value is Text but interval expects Float; using a default.", "interval", 1),
        warning("Value is Row but row expects Row; using a default.", "row", 2)}},
      {"value loops",
       {node(1, Math{}), node(2, Math{}), node(5, Math{}), node(6, Math{})},
       {wire_link(1, "result", 2, "a"), wire_link(2, "result", 1, "a"), wire_link(5, "result", 6, "a"),
        wire_link(6, "result", 5, "a")},
       {error(kLoop, {}, 1)}},
      {"a value node feeding itself; an action wired to its own exec",
       {node(4, Math{}), node(5, Delay{})},
       {wire_link(4, "result", 4, "a"), wire_link(5, "then", 5, "exec")},
       {error(kLoop, {}, 4)}},
      {"untriggered nodes",
       {node(1, OnStart{}), node(2, SetPosition{}), node(3, GetSelf{}), node(4, SetVariable{"v"})},
       {},
       {warning(kUntriggered, "exec", 2), warning(kUntriggered, "exec", 4)},
       {Variable{"v", VariableScope::Object, Value(1.0)}}},
      {"rows",
       {node(1, DatasetRow{"enemies", "dragon"}), node(2, DatasetRow{"enemies", "dragon"}),
        node(3, DatasetRow{"loot", std::nullopt}), node(4, DatasetRow{"loot", std::nullopt}),
        node(5, DatasetRow{"bosses", "x"}), node(6, GetSelf{}), node(7, DatasetRow{"enemies", "troll"})},
       {wire_link(6, "object", 2, "row"), wire_link(6, "object", 4, "row")},
       {error("The row picked here was deleted from Enemies.", "row", 1),
        error("Pick a row of Loot or connect a Row input.", "row", 3),
        error("This dataset was deleted. Pick another or remove the node.", {}, 5),
        error("Self gives Object but Row needs Row. Add a conversion node.", "row", 2),
        error("Self gives Object but Row needs Row. Add a conversion node.", "row", 4)}},
      {"names",
       {node(1, OnStart{}), node(2, EmitEvent{" \t\u3000", std::nullopt}), node(3, OnCustomEvent{"", std::nullopt}),
        node(4, Constant{"speed"}), node(5, GetVariable{"hp"}), node(6, RunScript{"  ", {}}),
        node(7, OnCustomEvent{"go", std::nullopt})},
       {wire_link(1, "then", 2, "exec"), wire_link(1, "then", 6, "exec")},
       {error("Name the event.", {}, 2), error("Name the event.", {}, 3), error("This constant was deleted.", {}, 4),
        error("No variable named \"hp\". Add it in the graph's Variables.", {}, 5),
        error("Name the script function to run.", {}, 6)}},
      {"passes in order",
       {node(1, Math{}, {{"a", text}}), node(2, SetPosition{})},
       {wire_link(1, "result", 1, "b"), wire_link(1, "result", 9, "a")},
       {warning("Value is Text but a expects Float; using a default.", "a", 1), error(kGone, {}, 1),
        error(kLoop, {}, 1), warning(kUntriggered, "exec", 2)}},
      // The later node's pins stand for both; neither has an exec input then.
      {"shared ids", {node(1, Delay{}, {{"seconds", text}}), node(1, MakeVector3{})}, {}, {}},
  };
  // Each case starts from a new graph, and the name is printed on failure because the table has no
  // other marker.
  for (const Case& c : cases) {
    Graph g;
    g.nodes = c.nodes;
    g.links = c.links;
    g.variables = c.variables;
    // Compares whole lists, so a missing, extra or reordered issue fails, as does a warning
    // reported as an error.
    EXPECT_EQ(validate_diagram(g, data), c.issues) << c.name;
  }
}

TEST(ValidateDiagram, EmptyGameDataReportsEveryDatasetAndConstant) {
  Graph g;
  // Both names exist in game_data(), so it is the empty game data alone that makes them count as
  // deleted.
  g.nodes = {node(1, kinds::DatasetRow{"enemies", "goblin"}), node(2, kinds::Constant{"gravity"})};
  EXPECT_EQ(validate_diagram(g, GameData{}),
            (std::vector{error("This dataset was deleted. Pick another or remove the node.", {}, 1),
                         error("This constant was deleted.", {}, 2)}));
}

TEST(ValidateDiagram, GameDataThatFailedToLoadIsNotCalledDeleted) {
  Graph g;
  g.nodes = {node(1, kinds::DatasetRow{"enemies", "goblin"}), node(2, kinds::Constant{"gravity"})};
  const std::string failed = "The game data failed to load, so this can't be checked. See the log for why.";
  // Unreadable game data must be told apart from data that is merely empty: the same two nodes get
  // a message about loading, not one about deletion.
  EXPECT_EQ(validate_diagram(g, zem_gamedata::unreadable_gamedata()),
            (std::vector{error(failed, {}, 1), error(failed, {}, 2)}));
}

// Warnings alone don't stop a diagram from running, but one error does, even when a warning comes
// first.
TEST(ValidateDiagram, Runnable) {
  EXPECT_TRUE(is_runnable({}));
  EXPECT_TRUE(is_runnable({warning(kUntriggered, "exec", 1)}));
  EXPECT_FALSE(is_runnable({warning(kUntriggered, "exec", 1), error(kLoop, {}, 1)}));
}

// A generated diagram may chain any number of value nodes; the loop search
// walks the whole chain from its first node.
TEST(ValidateDiagram, LongValueChain) {
  // Long enough that a search calling itself once per node would need about 100000 nested calls.
  constexpr std::uint32_t kCount = 100000;
  Graph g;
  g.nodes.reserve(kCount);
  g.links.reserve(kCount);
  for (std::uint32_t id = 1; id <= kCount; ++id) {
    g.nodes.push_back(node(id, kinds::Math{}));
    // Each node feeds the one numbered before it, so following inputs back from node 1 passes
    // through every node up to the last.
    if (id > 1) g.links.push_back(wire_link(id, "result", id - 1, "a"));
  }
  EXPECT_TRUE(validate_diagram(g, GameData{}).empty());
  // Node 1 now feeds the far end and closes the chain into a ring, which is reported once, on node
  // 1.
  g.links.push_back(wire_link(1, "result", kCount, "a"));
  EXPECT_EQ(validate_diagram(g, GameData{}), (std::vector{error(kLoop, {}, 1)}));
}

}  // namespace
}  // namespace zem_diagram
