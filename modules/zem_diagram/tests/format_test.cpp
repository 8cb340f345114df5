/*
 * Checks the JSON form of diagram graphs in both directions: graphs are written and compared with
 * exact text, and texts are read and compared with graphs or with exact error messages. Reading
 * goes through two small helpers, one that turns the outcome into a string for the error tables
 * and one that hands back the graph for the tests that expect success. The golden test ties both
 * directions together, since its text must match a stored file and read back to an equal graph.
 * Line and column numbers in the errors are part of what is checked, so changing a test document
 * moves them.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "sample_graph.hpp"
#include "zem_diagram/graph.hpp"

namespace zem_diagram {
namespace {

using testing::read_file;
using testing::sample_graph;

// The folder comes from a macro that the build must define as a string literal.
const std::string kData = ZEM_TEST_DATA;

// Success is turned into a string too, so that a bad document that is wrongly accepted shows up as
// an ordinary mismatch against the expected message.
std::string error_of(std::string_view text) {
  auto g = read_diagram_json(text);
  if (g) return "read fine";
  return g.error().to_string();
}

// The streamed error is evaluated only when the check fails, so error() isn't called on a good
// result. A failed read gives an empty graph, which lets the test go on and report its other
// checks.
Graph read_ok(std::string_view text) {
  auto g = read_diagram_json(text);
  EXPECT_TRUE(g) << g.error().to_string();
  return g ? *g : Graph{};
}

TEST(DiagramFormat, GoldenFilesInBothForms) {
  Graph g = sample_graph();
  std::string text = write_diagram_json(g);
  // With the environment variable set, the golden file is rewritten first and the comparison below
  // then passes by construction. The stream is a temporary that closes at the end of this
  // statement, so the next read sees the whole text. Binary mode keeps the line ends as plain
  // newlines. The array form is not regenerated, so a change to the sample graph needs that file
  // edited as well.
  if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(kData + "/all_kinds.zdiagram", std::ios::binary) << text;
  EXPECT_EQ(text, read_file(kData + "/all_kinds.zdiagram"));
  EXPECT_EQ(read_ok(text), g);

  // The same document with every record in its array form.
  Graph from_array = read_ok(read_file(kData + "/all_kinds_array.zdiagram"));
  EXPECT_EQ(from_array, g);
  // The writer has a single form: a graph that came from arrays is written with records again.
  EXPECT_EQ(write_diagram_json(from_array), text);
}

TEST(DiagramFormat, EmptyGraphLayout) {
  Graph g;
  // Both numbers differ from what the reader fills in for missing keys, 1 for the version and 0
  // for next_id, so this shows the writer putting out the fields as they are held.
  g.version = 0;
  g.next_id = 1;
  EXPECT_EQ(write_diagram_json(g),
            "{\n  \"version\": 0,\n  \"nodes\": [],\n  \"links\": [],\n  \"variables\": [],\n  \"next_id\": 1\n}\n");
}

TEST(DiagramFormat, MissingKeysTakeDefaults) {
  // White space before and after the document is accepted, and an empty object is a complete
  // document.
  Graph g = read_ok(" \t\r\n{}\n\n ");
  EXPECT_EQ(g.version, 1u);
  EXPECT_EQ(g.next_id, 0u);
  EXPECT_TRUE(g.nodes.empty() && g.links.empty() && g.variables.empty());

  // A node needs only its id and kind; the checks below cover the three parts that may be left
  // out.
  Graph n = read_ok(R"({"nodes": [{"id": 4, "kind": {"type": "Branch"}}]})");
  ASSERT_EQ(n.nodes.size(), 1u);
  EXPECT_EQ(n.nodes[0].pos, glm::vec2(0.0f, 0.0f));
  EXPECT_TRUE(n.nodes[0].inputs.empty());
  EXPECT_EQ(n.nodes[0].target, NodeTarget(SelfObject{}));

  // Array forms: the document's missing tail takes defaults, and so do a
  // node's pos, inputs and target.
  Graph a = read_ok(R"([7, [[2, ["Delay"]]]])");
  // Arrays are read by position. The 7 is the version and the next element is the node list, whose
  // one node has id 2 and a kind given as an array with just its type name.
  EXPECT_EQ(a.version, 7u);
  ASSERT_EQ(a.nodes.size(), 1u);
  EXPECT_EQ(a.nodes[0].kind, NodeKind(kinds::Delay{}));
  EXPECT_EQ(a.next_id, 0u);
}

TEST(DiagramFormat, UnknownKeysAreSkipped) {
  const char* plain = R"({"nodes": [{"id": 1, "kind": {"type": "OnStart"}}], "next_id": 1})";
  // Unknown keys appear at document level and inside a node, one of them with nested values, so
  // skipping has to step over a whole value and not just one token.
  const char* extra = R"({"comment": {"any": [1, {"deep": null}]}, "nodes": [{"id": 1, "note": "x",
      "kind": {"type": "OnStart"}}], "next_id": 1})";
  EXPECT_EQ(read_ok(extra), read_ok(plain));
}

TEST(DiagramFormat, LiteralForms) {
  // A literal is an object with one key that names its type. The target and the scope use the
  // object form with null here, which must mean the same as the bare name.
  Graph g = read_ok(R"({"nodes": [{"id": 1, "kind": {"type": "OnStart"}, "inputs": {
      "f": {"Float": 2}, "e": {"Entity": null}, "r": {"Row": {"dataset": "d"}}, "s": {"Text": "a"},
      "s": {"Text": "b"}, "t": {"Vector3": [1, 2, 3]}}, "target": {"SelfObject": null}}],
      "variables": [{"name": "v", "scope": {"Scene": null}, "default": {"Bool": false}}]})");
  const auto& in = g.nodes.at(0).inputs;
  // A whole number is accepted for a Float and becomes 2.0. The reverse is refused: the bad
  // documents below include 2.0 for an Int.
  EXPECT_EQ(in.at("f"), Value(2.0));
  // A null entity is read as the default EntityBits, not as an error.
  EXPECT_EQ(in.at("e"), Value(zem_gamedata::EntityBits{}));
  EXPECT_EQ(in.at("r"), Value(zem_gamedata::RowRef{"d", std::nullopt}));
  EXPECT_EQ(in.at("s"), Value(std::string("b")));  // a pin named twice keeps the later value
  EXPECT_EQ(in.at("t"), Value(glm::vec3(1, 2, 3)));
  EXPECT_EQ(g.variables.at(0).scope, VariableScope::Scene);
  // A Row without "row" is written back with "row": null.
  EXPECT_NE(write_diagram_json(g).find("\"dataset\": \"d\",\n            \"row\": null"), std::string::npos);
}

TEST(DiagramFormat, FloatsAndStringsAsWritten) {
  Graph g;
  Node n;
  n.id = 1;
  // These are 32-bit floats, and they are written with the shortest digits that give the same
  // float back: 0.1 and not the longer digits of its value as a double. A whole number keeps its
  // ".0".
  n.pos = {320.0f, 0.1f};
  n.inputs["x"] = Value(1e-300);
  n.inputs["y"] = Value(std::string("\x01\b\f\r/\xc3\xa9"));
  g.nodes.push_back(n);
  std::string text = write_diagram_json(g);
  EXPECT_NE(text.find("320.0,\n        0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Float\": 1e-300"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("Text": "\u0001\b\f\r/é")"), std::string::npos) << text;
  EXPECT_EQ(read_ok(text), g);
}

// Bad documents: the first problem, with its line and column.
TEST(DiagramFormat, BadDocuments) {
  // An opened node that already has its required fields; each case adds one more field and closes
  // the brackets. It is 39 characters long and follows the 11 of the opening text, so what a case
  // adds starts at column 51. In "pos": [1, 2, 3] the third number therefore stands at column 65,
  // where the error is expected.
  const std::string node = R"({"id": 1, "kind": {"type": "OnStart"}, )";
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines count from 1, and the column is the number of bytes read on that line, so an error
  // straight after a line break is at column 0. A wrong number is reported at its last digit, a
  // duplicate field at the end of the second key, and a missing field at the bracket that closes
  // the record. For example, {"version": -1} fails at column 14, the digit 1.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"nodes\": [\n", "EOF while parsing a list at line 2 column 0"},
      {R"({"version": 1,})", "trailing comma at line 1 column 15"},
      {R"({"version": 1 "nodes": []})", "expected `,` or `}` at line 1 column 15"},
      {R"({version: 1})", "key must be a string at line 1 column 2"},
      {R"("graph")", "invalid type: string \"graph\", expected struct Graph at line 1 column 7"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"next_id": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
      {R"({"nodes": {}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {"{\"nodes\": [\n  {\"id\": 1, \"pos\": [0, 0]}\n]}", "missing field `kind` at line 2 column 26"},
      {R"({"nodes": [{"kind": {"type": "OnStart"}}]})", "missing field `id` at line 1 column 40"},
      {R"({"nodes": [{"id": 1, "id": 2}]})", "duplicate field `id` at line 1 column 25"},
      {R"({"nodes": [)" + node + R"("pos": [1, 2, 3]}]})", "trailing characters at line 1 column 65"},
      {R"({"nodes": [)" + node + R"("pos": [1]}]})",
       "invalid length 1, expected an array of length 2 at line 1 column 60"},
      {R"({"nodes": [)" + node + R"("pos": {"x": 1}}]})",
       "invalid type: map, expected an array of length 2 at line 1 column 57"},
      {R"({"nodes": [)" + node + R"("inputs": []}]})", "invalid type: sequence, expected a map at line 1 column 60"},
      {R"({"nodes": [)" + node + R"("inputs": {"c": {"Color": [1, 1, 1]}}}]})",
       "invalid length 3, expected an array of length 4 at line 1 column 85"},
      {R"({"nodes": [)" + node + R"("pos": [0, -3.5e38]}]})",
       "invalid value: floating point `-3.5e38`, expected f32 at line 1 column 68"},
      {R"({"nodes": [)" + node + R"("inputs": {"t": {"Transform": [[0, 0, 0], [0, 0, 0], [1, 1e39, 1]]}}}]})",
       "invalid value: floating point `1e39`, expected f32 at line 1 column 111"},
      {R"({"nodes": [)" + node + R"("inputs": {"i": {"Int": 2.0}}}]})",
       "invalid type: floating point `2.0`, expected i64 at line 1 column 77"},
      {R"({"nodes": [)" + node + R"("inputs": {"i": {"Int": 9223372036854775808}}}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 93"},
      {R"({"nodes": [)" + node + R"("inputs": {"e": {"Entity": -1}}}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 79"},
      {R"({"nodes": [)" + node + R"("inputs": {"b": {"Bool": 1}}}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 76"},
      {R"({"nodes": [)" + node + R"("inputs": {"v": {"Int": 1, "Float": 1.0}}}]})",
       "expected value at line 1 column 76"},
      {R"({"nodes": [)" + node + R"("inputs": {"v": {}}}]})", "expected value at line 1 column 68"},
      {R"({"nodes": [)" + node + R"("inputs": {"v": 5}}]})", "expected value at line 1 column 67"},
      {R"({"nodes": [)" + node + R"("inputs": {"v": "Int"}}]})",
       "invalid type: unit variant, expected newtype variant at line 1 column 71"},
      {R"({"nodes": [)" + node + R"("inputs": {"v": "Row"}}]})",
       "invalid type: unit variant, expected struct variant at line 1 column 71"},
      {R"({"nodes": [)" + node + R"("inputs": {"v": {"Integer": 1}}}]})",
       "unknown variant `Integer`, expected one of `Bool`, `Int`, `Float`, `Text`, `Color`, `Vector2`, `Vector3`, "
       "`Transform`, `Entity`, `Row` at line 1 column 76"},
      {R"({"nodes": [)" + node + R"("inputs": {"r": {"Row": ["d"]}}}]})",
       "invalid length 1, expected struct variant Value::Row with 2 elements at line 1 column 79"},
      {R"({"nodes": [)" + node + R"("inputs": {"r": {"Row": {"row": null}}}}]})",
       "missing field `dataset` at line 1 column 87"},
      {R"({"nodes": [)" + node + R"("inputs": {"r": {"Row": 3}}}]})",
       "invalid type: integer `3`, expected struct variant Value::Row at line 1 column 75"},
      {R"({"nodes": [)" + node + R"("inputs": {"t": {"Transform": {"position": [0, 0, 0]}}}}]})",
       "missing field `rotation` at line 1 column 103"},
      {R"({"nodes": [)" + node + R"("inputs": {"t": {"Transform": [[0, 0, 0]]}}}]})",
       "invalid length 1, expected struct TransformValue with 3 elements at line 1 column 91"},
      {R"({"nodes": [)" + node + R"("target": "Picked"}]})",
       "invalid type: unit variant, expected newtype variant at line 1 column 68"},
      {R"({"nodes": [)" + node + R"("target": "Other"}]})",
       "unknown variant `Other`, expected `SelfObject` or `Picked` at line 1 column 67"},
      {R"({"nodes": [)" + node + R"("target": {"SelfObject": 1}}]})",
       "invalid type: integer `1`, expected unit at line 1 column 76"},
      {R"({"nodes": [)" + node + R"("target": {"Picked": 1}}]})",
       "invalid type: integer `1`, expected a string at line 1 column 72"},
      {R"({"nodes": [)" + node + R"("target": null}]})", "expected value at line 1 column 61"},
      {R"({"links": [{"from": {"node": 1, "pin": "then"}}]})", "missing field `to` at line 1 column 47"},
      {R"({"links": [[[1, "then"]]]})", "invalid length 1, expected struct Link with 2 elements at line 1 column 24"},
      {R"({"links": [[[1], [2, "exec"]]]})",
       "invalid length 1, expected struct PinRef with 2 elements at line 1 column 15"},
      {R"({"links": [{"from": {"node": 1, "pin": 2}}]})",
       "invalid type: integer `2`, expected a string at line 1 column 40"},
      {R"({"variables": [{"name": "v", "scope": "Global", "default": {"Int": 1}}]})",
       "unknown variant `Global`, expected `Object` or `Scene` at line 1 column 46"},
      {R"({"variables": [{"name": "v", "scope": {"Object": 1}, "default": {"Int": 1}}]})",
       "invalid type: integer `1`, expected unit at line 1 column 50"},
      {R"({"variables": [{"name": "v", "scope": "Object"}]})", "missing field `default` at line 1 column 47"},
      {R"({"variables": [["v", "Object"]]})",
       "invalid length 2, expected struct Variable with 3 elements at line 1 column 30"},
      {R"([1, [], [], [], 0, 9])", "trailing characters at line 1 column 20"},
      {R"({"nodes": [[1]]})", "invalid length 1, expected struct Node with 5 elements at line 1 column 14"},
      {R"({"nodes": [)" + node + R"("kind": {"type": "OnStart"}}]})", "duplicate field `kind` at line 1 column 56"},
      // The kind object is collected whole first, so its problems are placed after it.
      {"{\"nodes\": [{\"id\": 1, \"kind\": {\n  \"type\": \"Compare\",\n  \"op\": \"Less\"\n}}]}",
       "missing field `number` at line 4 column 1"},
      {R"({"nodes": [{"id": 1, "kind": {"type": "OnStart", "x": [}}]})", "expected value at line 1 column 56"},
      {R"({"nodes": [{"id": 1, "kind": "OnStart"}]})",
       "invalid type: string \"OnStart\", expected internally tagged enum NodeKind at line 1 column 38"},
      {"{\"x\": \"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {R"({"x": "\q"})", "invalid escape at line 1 column 9"},
  };
  // The checks don't stop the loop, so one run lists every case that differs, each with its
  // document.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(DiagramFormat, NestingLimit) {
  // The document counts as the first level; kinds nest inside nodes.
  auto doc = [](int depth) {
    // Document, nodes list, node and kind are the first four levels, so depth - 4 brackets make up
    // the rest. A depth below 4 would turn into a huge size in the cast.
    std::string inner(static_cast<std::size_t>(depth - 4), '[');
    inner += std::string(static_cast<std::size_t>(depth - 4), ']');
    return R"({"nodes": [{"id": 1, "kind": {"type": "OnStart", "x": )" + inner + "}}]}";
  };
  EXPECT_EQ(error_of(doc(127)), "read fine");
  // The text before the brackets is 54 characters long and depth 128 needs 124 brackets, so the
  // one that goes too deep stands at column 54 + 124 = 178. The limit is hit on opening a level,
  // before its content is read.
  EXPECT_EQ(error_of(doc(128)), "recursion limit exceeded at line 1 column 178");
  // Values of unknown keys count too.
  auto unknown = [](int depth) {
    // Here the value hangs on the node itself and not on its kind, so only three levels come
    // before the brackets.
    return R"({"nodes": [{"id": 1, "kind": {"type": "OnStart"}, "x": )" + std::string(depth - 3, '[') +
           std::string(depth - 3, ']') + "}]}";
  };
  EXPECT_EQ(error_of(unknown(127)), "read fine");
  // 55 characters and then 125 brackets put the error at column 180. Depth 127 passes in both
  // places, so skipped values get the same limit as values that are kept.
  EXPECT_EQ(error_of(unknown(128)), "recursion limit exceeded at line 1 column 180");
}

}  // namespace
}  // namespace zem_diagram
