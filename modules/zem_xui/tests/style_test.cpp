/*
 * These tests pin down how style text becomes values: first which declaration applies to an
 * element, then how lengths, colours, box sides, borders and shadows are read. Lookups run on
 * elements parsed from small markup snippets, while the value parsers get plain strings. Rejected
 * text gives an empty optional, except for box sides, which fall back to zeros.
 */
#include <gtest/gtest.h>

#include "zem_xui/style.hpp"

namespace zem_xui {
namespace {

// On a parse failure the test is marked as failed but continues with an empty element, so the
// optional is never dereferenced without a value.
Element parse_styled(const std::string& text) {
  auto r = parse_interface(text);
  EXPECT_TRUE(r.has_value());
  return r ? *r : Element{};
}

TEST(StyleValue, AttributesBeatInlineStyleAndTheFirstDeclarationWins) {
  // Names are trimmed and matched without regard to case, an entry without a colon is skipped, and
  // the split is at the first colon, so "url: a:b" keeps "a:b".
  Element e = parse_styled("<panel style=\"padding: 4px; padding: 8px; PADDING : 9px; bad; url: a:b;\" />");
  EXPECT_EQ(style_value(e, "padding"), "4px");
  EXPECT_EQ(style_value(e, "url"), "a:b");
  EXPECT_EQ(style_value(e, "bad"), std::nullopt);
  EXPECT_EQ(style_value(e, "margin"), std::nullopt);
  Element upper = parse_styled("<panel style=\"PADDING : 4px\" />");
  EXPECT_EQ(style_value(upper, "padding"), "4px");
  // An attribute value comes back with its spaces, whereas values from the style text are trimmed.
  Element attr = parse_styled("<panel padding=\" 2px \" style=\"padding: 4px\" />");
  EXPECT_EQ(style_value(attr, "padding"), " 2px ");
}

// Pressed beats hover, hover beats class variants, and these beat the plain value. It makes no
// difference whether a variant is written as an attribute or inside the style text.
TEST(StyleValue, StateAndClassVariantsInOrder) {
  Element e = parse_styled(
      "<button class=\"big\" style=\"background: red; big-background: blue; pressed-background: green\" "
      "hover-background=\"#446\" />");
  InteractionState none;
  EXPECT_EQ(state_style_value(e, "background", none), "blue");
  InteractionState both{{}, true, true, false};
  EXPECT_EQ(state_style_value(e, "background", both), "green");
  InteractionState hover{{}, true, false, false};
  EXPECT_EQ(state_style_value(e, "background", hover), "#446");
  Element on = parse_styled("<button style=\"background: red; on-background: #123\" />");
  // Classes added at run time count like those in the markup; "x" has no variant here and is
  // passed over.
  EXPECT_EQ(state_style_value(on, "background", InteractionState{{"x", "on"}, false, false, false}), "#123");
  EXPECT_EQ(state_style_value(on, "background", none), style_value(on, "background"));
}

TEST(ParseLength, Grammar) {
  struct Case {
    const char* text;
    std::optional<Length> expected;
  };
  // Keywords ignore case but units do not, so "FILL" is accepted and "12PX" is not. Negative
  // fractions are raised to 0 while negative pixels are kept, and numbers must be finite, so
  // "1e400" is refused.
  const Case cases[] = {
      {"12", Length{LengthKind::Px, 12}},
      {" 12 px ", Length{LengthKind::Px, 12}},
      {"1.5em", Length{LengthKind::Em, 1.5f}},
      {"1.5rem", Length{LengthKind::Em, 1.5f}},
      {"50%", Length{LengthKind::Percent, 50}},
      {"2fr", Length{LengthKind::Fr, 2}},
      {"-1fr", Length{LengthKind::Fr, 0}},
      {"FILL", Length{LengthKind::Fr, 1}},
      {"Auto", Length{LengthKind::Auto, 0}},
      {"1e2px", Length{LengthKind::Px, 100}},
      {"-3px", Length{LengthKind::Px, -3}},
      {"12PX", std::nullopt},
      {"", std::nullopt},
      {"px", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"solid", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_length(c.text), c.expected) << c.text;
}

TEST(ParseColor, Grammar) {
  struct Case {
    const char* text;
    std::optional<StyleColor> expected;
  };
  // Results are premultiplied: "#ff000080" has red 255 * 128 / 255 = 128. Short forms double each
  // digit, so the 8 in "#f008" is 0x88 = 136. Function channels are clamped to 0..255 and cut to
  // whole numbers, and an unreadable alpha counts as opaque.
  const Case cases[] = {
      {"#f80", StyleColor{255, 136, 0, 255}},
      {"#ff000080", StyleColor{128, 0, 0, 128}},
      {"#f008", StyleColor{136, 0, 0, 136}},
      {"#ff00", StyleColor{0, 0, 0, 0}},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"#AbCdEf", StyleColor{171, 205, 239, 255}},
      {"RGB(255, 0, 0)", StyleColor{255, 0, 0, 255}},
      {"rgba(255, 0, 0, 0.5)", StyleColor{128, 0, 0, 128}},
      {"rgb(300, -5, 10.9)", StyleColor{255, 0, 10, 255}},
      {"rgb(1, 2, 3, 0.5)", premultiply(1, 2, 3, 128)},
      {"rgba(1, 2, 3)", StyleColor{1, 2, 3, 255}},
      {"rgb(1, 2, 3, x)", StyleColor{1, 2, 3, 255}},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"rgb(50%, 0, 0)", std::nullopt},
      {"Grey", StyleColor{142, 142, 147, 255}},
      {" transparent ", StyleColor{0, 0, 0, 0}},
      {"cyan", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_color(c.text), c.expected) << c.text;
  EXPECT_EQ(premultiply(255, 255, 255, 128), (StyleColor{128, 128, 128, 128}));
  EXPECT_EQ(premultiply(10, 20, 30, 0), (StyleColor{0, 0, 0, 0}));
}

TEST(BoxValues, SidesBordersAndShadows) {
  // The second argument is the base for percentages and the third scales the other units: 1em is
  // 16 * 2 = 32, but 10% of 100 stays 10. "auto" is dropped before the sides are dealt out, and a
  // fifth value is ignored.
  EXPECT_EQ(parse_box_sides("1px 2px", 100, 2), (BoxSides{2, 4, 2, 4}));
  EXPECT_EQ(parse_box_sides("10%", 100, 2), (BoxSides{10, 10, 10, 10}));
  EXPECT_EQ(parse_box_sides("1em auto 2px", 100, 2), (BoxSides{32, 4, 32, 4}));
  EXPECT_EQ(parse_box_sides("1px 2px 3px", 100, 1), (BoxSides{1, 2, 3, 2}));
  EXPECT_EQ(parse_box_sides("1 2 3 4 5", 100, 1), (BoxSides{1, 2, 3, 4}));
  EXPECT_EQ(parse_box_sides("", 100, 2), (BoxSides{}));

  EXPECT_EQ(parse_border("none", 100, 2), std::nullopt);
  EXPECT_EQ(parse_border(" NONE ", 100, 2), std::nullopt);
  // Only "none" on its own means no border. A colour is required, and a missing width becomes 1
  // without being scaled.
  EXPECT_EQ(parse_border("none red", 100, 2), (BorderValue{1, {235, 64, 52, 255}}));
  EXPECT_EQ(parse_border("2px solid red", 100, 2), (BorderValue{4, {235, 64, 52, 255}}));
  EXPECT_EQ(parse_border("solid red", 100, 2), (BorderValue{1, {235, 64, 52, 255}}));
  EXPECT_EQ(parse_border("2px solid", 100, 2), std::nullopt);
  EXPECT_EQ(parse_border("10% #fff", 50, 2), (BorderValue{5, {255, 255, 255, 255}}));

  // The fourth length may be left out and is then 0, extra lengths are ignored, and offsets scale
  // like other pixel values: 4px * 2 = 8.
  EXPECT_EQ(parse_box_shadow("0 4px 8px #0008", 100, 2), (ShadowValue{0, 8, 16, 0, {0, 0, 0, 136}}));
  EXPECT_EQ(parse_box_shadow("0 4px 8px black", 100, 2), std::nullopt);
  EXPECT_EQ(parse_box_shadow("1 2 3 4 5 rgba(0,0,0,0.5)", 100, 1), (ShadowValue{1, 2, 3, 4, {0, 0, 0, 128}}));
}

}  // namespace
}  // namespace zem_xui
