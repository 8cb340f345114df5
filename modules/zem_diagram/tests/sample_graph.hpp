// A document that holds every node kind, every value type and every
// target and scope form, shared by the format tests and the golden files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "zem_diagram/graph.hpp"

namespace zem_diagram::testing {

// Lets the list below name a type briefly; the dataset matters for Row and stays empty for the
// others.
inline ValueType type(ValueKind k, std::string dataset = {}) { return ValueType{k, std::move(dataset)}; }

inline Graph sample_graph() {
  using namespace kinds;
  // Kept in id order, one entry for each of the 39 kinds. A new kind needs an entry here or the
  // format tests won't meet it.
  const NodeKind all[] = {
      OnStart{},
      OnInteract{},
      OnTriggerEnter{},
      OnTriggerExit{},
      OnTimer{},
      OnCustomEvent{"hit", type(ValueKind::Row, "enemies")},
      GetSelf{},
      GetPosition{Space::Local},
      SetPosition{Space::World},
      MoveOverTime{},
      SetRotation{Space::Local},
      SetScale{},
      SetTransform{Space::World},
      SetVisible{},
      SetTint{},
      SetGravityScale{},
      SetSceneGravity{},
      ApplyImpulse{},
      SetVelocity{},
      GetVelocity{},
      DatasetRow{"enemies", std::nullopt},
      Constant{"gravity"},
      GetVariable{"score"},
      SetVariable{"score"},
      Compare{CompareOp::GreaterOrEqual, NumberKind::Int},
      Branch{},
      Sequence{255},
      Delay{},
      Math{MathOp::Divide, NumberKind::Vector3},
      Logic{LogicOp::Not},
      Convert{Conversion::IntToText},
      MakeVector3{},
      BreakVector3{},
      GetScriptField{"speed", type(ValueKind::Float)},
      SetScriptField{"tag", type(ValueKind::Row, "items")},
      PlaySound{},
      StopSound{},
      EmitEvent{"", std::nullopt},
      RunScript{"Fire", {type(ValueKind::Int), type(ValueKind::Entity), type(ValueKind::Row, "items")}},
  };
  Graph g;
  g.version = 3;
  std::uint32_t id = 1;
  for (const NodeKind& k : all) {
    Node n;
    n.id = id;
    n.kind = k;
    // Node 1 lands at (320, -0.1) and node 3 at (960, -0.3): whole numbers beside fractions that a
    // float can't hold exactly.
    n.pos = {static_cast<float>(id) * 320.0f, -0.1f * static_cast<float>(id)};
    // Ids go up by two, so they are the odd numbers 1 to 77 and differ from the places in the
    // vector.
    id += 2;
    g.nodes.push_back(std::move(n));
  }
  // Taken after the loop, because a push_back could move the nodes and leave the reference
  // dangling.
  Node& first = g.nodes[0];
  first.inputs["a"] = Value(true);
  // The lowest 64-bit integer, built by subtraction because its digits without the sign don't fit
  // the type.
  first.inputs["b"] = Value(std::int64_t{-9223372036854775807 - 1});
  first.inputs["c"] = Value(0.1);
  first.inputs["d"] = Value(std::string("quote \" back \\ tab \t nl \n bell \x07 / é ✓"));
  first.inputs["e"] = Value(glm::vec4(1.0f, 0.5f, 0.25f, 1e13f));
  first.inputs["f"] = Value(glm::vec2(1.5e-7f, -2.0f));
  // The last component is the largest finite float, so it must be written with enough digits not
  // to turn into infinity.
  first.inputs["g"] = Value(glm::vec3(0.0f, -9.81f, 3.4028235e38f));
  first.inputs["h"] = Value(TransformValue{{1.0f, 2.0f, 3.0f}, {0.0f, 90.0f, -45.5f}, {1.0f, 1.0f, 2.0f}});
  first.inputs["i"] = Value(zem_gamedata::EntityBits{});
  // Sets the high half to 7 and the low half to 12, which makes 30064771084. The operand must be
  // 64 bits wide for a shift by 32.
  first.inputs["j"] = Value(zem_gamedata::EntityBits{(std::uint64_t{7} << 32) | 12});
  first.inputs["k"] = Value(zem_gamedata::RowRef{"enemies", "goblin"});
  first.inputs["l"] = Value(zem_gamedata::RowRef{"items", std::nullopt});
  first.inputs["m"] = Value(1e300);
  g.nodes[1].target = Picked{"World/Enemies/Goblin 1"};
  g.nodes[2].target = Picked{""};
  // No node has id 99, so the last link checks that the format keeps a wire with a missing end.
  g.links = {Link{{1, "then"}, {17, "exec"}}, Link{{15, "position"}, {17, "position"}}, Link{{99, "gone"}, {3, "in"}}};
  g.variables = {Variable{"score", VariableScope::Object, Value(std::int64_t{0})},
                 Variable{"shared", VariableScope::Scene, Value(std::string("ü"))}};
  // Equals the id of the last node, 1 + 2 * 38.
  g.next_id = 77;
  return g;
}

// Binary mode keeps line endings as they are stored. A file that can't be opened gives an empty
// string, not an error.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zem_diagram::testing
