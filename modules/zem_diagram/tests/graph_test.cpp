/*
 * Checks the helpers that edit a diagram graph: joining pins, numbering nodes, and storing values,
 * positions and picked targets. The tests build a Graph or Node by hand, call the helpers and
 * compare what is left, including what a refused call must leave alone. Link lists are compared as
 * whole vectors, so the order of wires counts as much as their presence.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "zem_diagram/graph.hpp"

namespace zem_diagram {
namespace {

Link wire(std::uint32_t a, const char* pa, std::uint32_t b, const char* pb) { return Link{{a, pa}, {b, pb}}; }

TEST(ConnectPins, FlowOutputsAndValueInputsTakeOneWire) {
  Graph g;
  g.links = {wire(1, "then", 2, "exec"), wire(3, "then", 2, "exec"), wire(5, "x", 6, "a"), wire(5, "x", 7, "a")};

  // A flow output already wired elsewhere: the new wire replaces it, last.
  Graph flow = g;
  // With the flag true the output is the exclusive end: 1.then leaves node 2 for node 4, while
  // 3.then keeps its wire into 2.exec, since an exec input may take several.
  connect_pins(flow, {1, "then"}, {4, "exec"}, true);
  EXPECT_EQ(flow.links, (std::vector{wire(3, "then", 2, "exec"), wire(5, "x", 6, "a"), wire(5, "x", 7, "a"),
                                     wire(1, "then", 4, "exec")}));

  // A value input already wired: the older wire into it goes; other wires
  // from the same output stay.
  Graph value = g;
  // With the flag false the input is the exclusive end, so 5.x loses its wire into 6.a but keeps
  // the one into 7.a.
  connect_pins(value, {8, "y"}, {6, "a"}, false);
  EXPECT_EQ(value.links, (std::vector{wire(1, "then", 2, "exec"), wire(3, "then", 2, "exec"), wire(5, "x", 7, "a"),
                                      wire(8, "y", 6, "a")}));

  // The same two pins twice leave one wire, at the end.
  Graph twice = g;
  connect_pins(twice, {5, "x"}, {6, "a"}, false);
  connect_pins(twice, {1, "then"}, {2, "exec"}, true);
  EXPECT_EQ(twice.links, (std::vector{wire(3, "then", 2, "exec"), wire(5, "x", 7, "a"), wire(5, "x", 6, "a"),
                                      wire(1, "then", 2, "exec")}));
}

TEST(NodeIds, NumberAboveEveryIdInUse) {
  Graph g;
  auto first = add_node(g, kinds::OnStart{}, {0, 0});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  // The counter holds the highest number handed out, not the next one to use: after the first node
  // both are 1.
  EXPECT_EQ(g.next_id, 1u);

  Graph behind;
  behind.nodes.resize(2);
  behind.nodes[0].id = 3;
  behind.nodes[1].id = 7;
  // The counter lags behind node 7, so numbering starts from the larger of 2 and 7 and gives 8.
  behind.next_id = 2;
  auto id = new_node_id(behind);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 8u);
  EXPECT_EQ(behind.next_id, 8u);
}

TEST(NodeIds, NeverWrap) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  Graph by_counter;
  by_counter.next_id = kMax;
  auto a = add_node(by_counter, kinds::Delay{}, {0, 0});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "the diagram has used up its node ids (4294967295 is the highest)");
  // A refused add leaves both the node list and the counter as they were.
  EXPECT_TRUE(by_counter.nodes.empty());
  EXPECT_EQ(by_counter.next_id, kMax);

  Graph by_node;
  by_node.nodes.resize(1);
  by_node.nodes[0].id = kMax;
  EXPECT_FALSE(new_node_id(by_node));
  EXPECT_EQ(by_node.next_id, 0u);

  // One below the limit still leaves one number to give, so the highest value itself is a usable
  // id.
  by_node.nodes[0].id = kMax - 1;
  auto last = new_node_id(by_node);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, kMax);
}

TEST(SettingValues, NonFiniteFloatsAreRefused) {
  const float inf = std::numeric_limits<float>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Node n;
  Variable v{"speed", VariableScope::Object, Value(1.0)};
  // One bad component is enough to refuse a whole vector or transform, whichever place it sits in.
  const Value bad[] = {Value(nan), Value(glm::vec4(1, 1, inf, 1)), Value(glm::vec2(-inf, 0)),
                       Value(glm::vec3(0, static_cast<float>(nan), 0)),
                       Value(TransformValue{{0, 0, 0}, {0, 0, 0}, {1, inf, 1}})};
  for (const Value& b : bad) {
    EXPECT_FALSE(is_finite(b));
    EXPECT_FALSE(set_input(n, "a", b));
    EXPECT_FALSE(set_default(v, b));
  }
  EXPECT_TRUE(n.inputs.empty());
  EXPECT_EQ(v.default_value, Value(1.0));
  EXPECT_FALSE(set_pos(n, {inf, 0}));
  EXPECT_FALSE(add_node(*std::make_unique<Graph>(), kinds::OnStart{}, {0, static_cast<float>(nan)}));

  ASSERT_TRUE(set_input(n, "a", Value(2.5)));
  ASSERT_TRUE(set_default(v, Value(std::int64_t{4})));
  ASSERT_TRUE(set_pos(n, {1, 2}));
  EXPECT_EQ(n.inputs.at("a"), Value(2.5));
  EXPECT_EQ(v.default_value, Value(std::int64_t{4}));
  EXPECT_EQ(n.pos, glm::vec2(1, 2));
}

TEST(Graph, PickedTargetIsKeptAsWritten) {
  Graph g;
  Node n;
  n.id = 1;
  // The path is only text to the format: it must survive writing and reading without being looked
  // up.
  n.target = Picked{"Nowhere/Nothing"};
  g.nodes.push_back(n);
  auto back = read_diagram_json(write_diagram_json(g));
  ASSERT_TRUE(back);
  ASSERT_NE(back->nodes.at(0).target.picked_path(), nullptr);
  EXPECT_EQ(*back->nodes.at(0).target.picked_path(), "Nowhere/Nothing");
}

}  // namespace
}  // namespace zem_diagram
