/*
 * Pins down the behaviour of the interface parser, the writer and the operations on parsed
 * elements. The parser tests compare exact messages, byte offsets and spans, so a shift of one
 * byte fails them. The writer tests compare exact text and parse it again, and the remaining tests
 * search, edit and load small documents.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_xui/doc.hpp"

namespace zem_xui {
namespace {

// The offset counts bytes from 0, while line and column count from 1.
struct ErrorCase {
  std::string text;
  std::string message;
  std::uint64_t offset, line, column;
};

TEST(ParseInterface, ErrorsCarryMessageOffsetLineAndColumn) {
  // An unclosed tag is reported at the innermost open element, a mismatch at the closing tag. A
  // second root is reported where it is completed, so `<b>\n</b>` gives the offset of `</b>`. In
  // the last case two characters of two bytes each follow `<a>`: offset 3 + 4 = 7, but column 3 +
  // 2 + 1 = 6.
  const std::vector<ErrorCase> cases = {
      {"", "interface is empty", 0, 1, 1},
      {"  \n\t ", "interface is empty", 0, 1, 1},
      {"hello", "text outside an element", 0, 1, 1},
      {"<interface/> x", "text outside an element", 12, 1, 13},
      {"  x<interface/>", "text outside an element", 2, 1, 3},
      {"<interface><panel>", "unclosed tag <panel>", 11, 1, 12},
      {"<interface><panel></interface>", "closing tag </interface> does not match <panel>", 18, 1, 19},
      {"<Panel></panel>", "closing tag </panel> does not match <Panel>", 7, 1, 8},
      {"<interface/><interface/>", "an interface can only have one root element", 12, 1, 13},
      {"<a></a>\n<b>\n</b>", "an interface can only have one root element", 12, 3, 1},
      {"<a <b>", "unterminated tag (missing `>`)", 0, 1, 1},
      {"<a b=\"x", "unterminated tag (missing `>`)", 0, 1, 1},
      {"<a b=x'y c='z>", "attribute `c` is missing its closing quote", 9, 1, 10},
      {"<a>\n  <!-- never closed", "unterminated comment", 6, 2, 3},
      {"</a>", "unexpected closing tag </a>", 0, 1, 1},
      {"<>", "empty tag", 1, 1, 2},
      {"< />", "empty tag", 1, 1, 2},
      {"<a =\"x\">", "invalid attribute", 3, 1, 4},
      // The column counts characters: "é" is two bytes but one column.
      {"<a>\né<b x=y'z w='q>", "attribute `w` is missing its closing quote", 15, 2, 11},
      {"<a>\u00e9\u00e9</b>", "closing tag </b> does not match <a>", 7, 1, 6},
  };
  for (const ErrorCase& c : cases) {
    auto r = parse_interface(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
  }
}

TEST(ParseInterface, NestingDeeperThanTheLimitIsRefused) {
  std::string ok, deep;
  for (std::size_t i = 0; i < kMaxNesting; ++i) ok += "<a>";
  for (std::size_t i = 0; i < kMaxNesting; ++i) ok += "</a>";
  EXPECT_TRUE(parse_interface(ok).has_value());
  // No closing tags follow, yet the error is about nesting, so the limit must take effect as tags
  // open and not at the end of the input.
  for (std::size_t i = 0; i < 100000; ++i) deep += "<a>";
  auto r = parse_interface(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "elements nested too deeply");
  // Each `<a>` takes three bytes, so this is the offset of the first tag beyond the limit.
  EXPECT_EQ(r.error().offset, kMaxNesting * 3);
}

TEST(ParseInterface, SelfClosingRootHasSpans) {
  auto r = parse_interface("<interface />");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name, "interface");
  EXPECT_TRUE(r->attributes.empty());
  EXPECT_TRUE(r->self_closing);
  EXPECT_EQ(r->start, 0u);
  // For a self-closing element close_start marks the `/>`, here at 11 after the blank at 10, and
  // both ends lie just past the `>` at 12.
  EXPECT_EQ(r->close_start, 11u);
  EXPECT_EQ(r->end, 13u);
  EXPECT_EQ(r->close_end, 13u);
  EXPECT_EQ(r->attributes_end, 10u);
}

TEST(ParseInterface, AttributesSpansAndValues) {
  const std::string text = "<a t=\"x>y\" b=x disabled c= d='q'e=\"2\"></a>";
  auto r = parse_interface(text);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  using A = std::pair<std::string, std::string>;
  // The `>` inside quotes does not end the tag. After `c=` the blank is skipped and the whole next
  // word becomes the value, quotes included, since it does not begin with one.
  EXPECT_EQ(r->attributes, (std::vector<A>{{"t", "x>y"}, {"b", "x"}, {"disabled", ""}, {"c", "d='q'e=\"2\""}}));
  ASSERT_EQ(r->attribute_spans.size(), 4u);
  // The span holds the start and end of the attribute, then those of the value without its quotes:
  // `t` is at 3, the value fills 6 to 9 and the closing quote ends at 10.
  EXPECT_EQ(*r->attribute_spans[0], (AttributeSpan{3, 10, 6, 9}));
  // An attribute without a value has an empty value span at its own end.
  EXPECT_EQ(*r->attribute_spans[2], (AttributeSpan{15, 23, 23, 23}));
  EXPECT_EQ(r->attributes_end, r->attribute_spans[3]->end);
  EXPECT_EQ(r->close_start, text.size() - 4);

  auto glued = parse_interface("<a a=\"1\"b=\"2\" c=>\n</a>");
  ASSERT_TRUE(glued.has_value());
  // A closing quote ends an attribute even when no blank follows, and `c=` right before `>` has an
  // empty value.
  EXPECT_EQ(glued->attributes, (std::vector<A>{{"a", "1"}, {"b", "2"}, {"c", ""}}));
  EXPECT_EQ(*glued->attribute_spans[2], (AttributeSpan{14, 16, 16, 16}));
}

TEST(ParseInterface, TextEntitiesCommentsAndDeclarations) {
  auto r = parse_interface(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<interface>\n  Hello\n  <!-- a > b -->\n  <b/>\n  "
      "world &amp;lt; &lt;&gt;&quot;&apos; &nbsp; &#65;\n</interface>\n<!-- end -->");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->children.size(), 1u);
  EXPECT_EQ(r->children[0].name, "b");
  ASSERT_EQ(r->attributes.size(), 1u);
  EXPECT_EQ(r->attributes[0].first, "_text");
  // The text on both sides of the child is joined under `_text` with white space collapsed.
  // Entities are decoded once, so `&amp;lt;` becomes `&lt;` and not `<`; `&nbsp;` and `&#65;` are
  // left as written.
  EXPECT_EQ(r->attributes[0].second, "Hello world &lt; <>\"' &nbsp; &#65;");
  // Text gathered from several places has no single span in the source, hence nullopt.
  EXPECT_EQ(r->attribute_spans, std::vector<std::optional<AttributeSpan>>{std::nullopt});
  std::string out;
  write_element(*r, 0, out);
  // The joined text is written before the child, whatever its place in the source. Quotes stay
  // bare in text, whereas attribute values have double quotes escaped, as the next test shows.
  EXPECT_EQ(out, "<interface>\n  Hello world &amp;lt; &lt;&gt;\"' &amp;nbsp; &amp;#65;\n  <b />\n</interface>\n");
}

TEST(WriteElement, IndentsEscapesAndRoundTrips) {
  Element e;
  e.name = "name";
  e.attributes = {{"a", "1"}, {"_text", "x < y"}};
  std::string out;
  write_element(e, 0, out);
  EXPECT_EQ(out, "<name a=\"1\">\n  x &lt; y\n</name>\n");
  Element leaf;
  leaf.name = "name";
  leaf.attributes = {{"a", "\"&<>"}};
  out.clear();
  write_element(leaf, 0, out);
  EXPECT_EQ(out, "<name a=\"&quot;&amp;&lt;&gt;\" />\n");
  Element parent;
  parent.name = "p";
  Element child = e;
  parent.children.push_back(child);
  out.clear();
  write_element(parent, 0, out);
  EXPECT_EQ(out, "<p>\n  <name a=\"1\">\n    x &lt; y\n  </name>\n</p>\n");
  auto back = parse_interface(out);
  ASSERT_TRUE(back.has_value());
  // The indentation added by the writer must not come back as part of `_text`.
  EXPECT_EQ(back->children[0].attributes, e.attributes);
}

TEST(DesignerOperations, FindRemoveAndClasses) {
  auto r = parse_interface(
      "<interface id=\"root\"><panel id=\"\" class=\"a  b\"><button id=\"x\" id=\"y\" name=\"n\"/></panel>"
      "<label id=\"x\"/><label name=\" m  k \"/><label class=\"\" name=\"z\"/></interface>");
  ASSERT_TRUE(r.has_value());
  Element& root = *r;
  EXPECT_EQ(find_node_by_id(root, ""), nullptr);
  EXPECT_EQ(find_node_by_id(root, "root"), &root);
  // The button has two ids and only the first counts, which is why "y" finds nothing below.
  EXPECT_EQ(find_node_by_id(root, "x"), &root.children[0].children[0]);
  EXPECT_EQ(find_node_by_id(root, "y"), nullptr);
  EXPECT_EQ(element_classes(root.children[0]), (std::vector<std::string>{"a", "b"}));
  // Without a class attribute the words of `name` serve as classes. An empty class attribute still
  // counts as present and suppresses `name`, as the next line checks.
  EXPECT_EQ(element_classes(root.children[2]), (std::vector<std::string>{"m", "k"}));
  EXPECT_TRUE(element_classes(root.children[3]).empty());
  EXPECT_TRUE(element_classes(root).empty());
  // Direct children are tried before deeper ones.
  EXPECT_TRUE(remove_node_by_id(root, "x"));
  EXPECT_EQ(root.children.size(), 3u);
  EXPECT_EQ(root.children[0].children.size(), 1u);
  EXPECT_TRUE(remove_node_by_id(root, "x"));
  EXPECT_TRUE(root.children[0].children.empty());
  // Removal looks among descendants only, so the root cannot remove itself.
  EXPECT_FALSE(remove_node_by_id(root, "root"));
  EXPECT_EQ(root.children.size(), 3u);
}

TEST(LoadInterface, ChecksTheRootName) {
  EXPECT_EQ(load_interface("<interface/>").value(), "<interface/>");
  // The root name is compared with case, and this error has no position. Parse errors are prefixed
  // with line and column.
  EXPECT_EQ(load_interface("<Interface/>").error().message(), "the root element must be <interface>");
  EXPECT_EQ(load_interface("<a>").error().message(), "line 1, column 1: unclosed tag <a>");
}

}  // namespace
}  // namespace zem_xui
