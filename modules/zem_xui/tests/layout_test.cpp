/*
 * Checks layout rectangles, painted shapes, scale and keyword parsing, and the limits on embedded
 * interfaces. Most tests parse a document, lay it out with FixedMeasurer and compare the resulting
 * nodes by index or id. Since that measurer needs no font, positions can be worked out by hand.
 * The HUD tests read their documents from the test data folder, and the others write them inline.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "zem_xui/layout.hpp"
#include "zem_xui/paint.hpp"

namespace zem_xui {
namespace {

// Every character advances half the font size; one line of font-size height.
class FixedMeasurer : public TextMeasurer {
public:
  // The two unnamed arguments are ignored, so nothing wraps. The width counts bytes, which equals
  // characters for ASCII only: "ab" at size 20 measures 20 by 20.
  std::pair<float, float> measure_text(std::string_view text, bool, float size, float) override {
    return {static_cast<float>(text.size()) * size * 0.5f, size};
  }
};

// A file that cannot be opened yields an empty string, which then shows up as a parse error in the
// caller.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(ZEM_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns a value, so it cannot use ASSERT_TRUE; after a failed parse the test goes on with an
// empty element.
Element parse(const std::string& text) {
  auto r = parse_interface(text);
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return r ? *r : Element{};
}

// Resolves embedded names in the test data folder; a document that does not parse counts as not
// found.
LayoutServices data_services() {
  LayoutServices s;
  s.load_embedded_interface = [](std::string_view name) -> std::optional<Element> {
    auto r = parse_interface(read_data(std::string(name)));
    if (!r) return std::nullopt;
    return *r;
  };
  return s;
}

// The pointers lead into r.nodes, so the result must outlive the map. Nodes without an id are left
// out, and of several with the same id the last one wins.
std::map<std::string, const LayoutNode*> by_id(const LayoutResult& r) {
  std::map<std::string, const LayoutNode*> out;
  for (const LayoutNode& n : r.nodes)
    if (const std::string* id = n.element->attribute("id")) out[*id] = &n;
  return out;
}

void expect_rect(const Rect& got, const Rect& want, const std::string& what) {
  EXPECT_NEAR(got.min_x, want.min_x, 1e-3) << what;
  EXPECT_NEAR(got.min_y, want.min_y, 1e-3) << what;
  EXPECT_NEAR(got.max_x, want.max_x, 1e-3) << what;
  EXPECT_NEAR(got.max_y, want.max_y, 1e-3) << what;
}

// The path lists child indices from the root down, so {3, 1} is the second child of the root's
// fourth child.
struct Expected {
  const char* id;
  ElementPath path;
  Rect rect;
  Rect clip;
};

// Every rectangle in the second table is the one in the first times 1.5, the ratio of both 1920 to
// 1280 and 1080 to 720. The label "long" runs to 404 but is clipped by its parent, which ends at
// 220.
TEST(LayoutHud, RectanglesAndClipsAtTwoScreenSizes) {
  Element hud = parse(read_data("hud.xui"));
  FixedMeasurer m;
  const Rect full720{0, 0, 1280, 720}, full1080{0, 0, 1920, 1080};
  const std::vector<Expected> at720 = {
      {"top", {0}, {0, 0, 1280, 60}, full720},
      {"left", {0, 0}, {10, 10, 322.5f, 50}, full720},
      {"right", {0, 1}, {332.5f, 10, 1270, 50}, full720},
      {"clipbox", {1}, {20, 600, 220, 700}, full720},
      {"long", {1, 0}, {170, 610, 404, 628}, {20, 600, 220, 700}},
      {"logo", {2}, {1206, 80, 1270, 112}, full720},
      {"menu", {3}, {490, 305.4f, 790, 414.6f}, full720},
      {"title", {3, 0}, {510, 325.4f, 770, 345.4f}, full720},
      {"play", {3, 1}, {510, 353.4f, 770, 394.6f}, full720},
      {"badge", {4, 0}, {1257, 697, 1275, 715}, full720},
  };
  const std::vector<Expected> at1080 = {
      {"top", {0}, {0, 0, 1920, 90}, full1080},
      {"left", {0, 0}, {15, 15, 483.75f, 75}, full1080},
      {"right", {0, 1}, {498.75f, 15, 1905, 75}, full1080},
      {"clipbox", {1}, {30, 900, 330, 1050}, full1080},
      {"long", {1, 0}, {255, 915, 606, 942}, {30, 900, 330, 1050}},
      {"logo", {2}, {1809, 120, 1905, 168}, full1080},
      {"menu", {3}, {735, 458.1f, 1185, 621.9f}, full1080},
      {"title", {3, 0}, {765, 488.1f, 1155, 518.1f}, full1080},
      {"play", {3, 1}, {765, 530.1f, 1155, 591.9f}, full1080},
      {"badge", {4, 0}, {1885.5f, 1045.5f, 1912.5f, 1072.5f}, full1080},
  };
  for (const auto& [viewport, expected, scale] :
       {std::tuple{full720, at720, 1.0f}, std::tuple{full1080, at1080, 1.5f}}) {
    LayoutResult r = layout_interface(hud, viewport, m, data_services());
    EXPECT_FLOAT_EQ(r.scale, scale);
    // The comparison goes by index, so it also fixes the order of nodes: a parent comes before its
    // children, and the root has no node of its own.
    ASSERT_EQ(r.nodes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const LayoutNode& n = r.nodes[i];
      std::string what = fmt::format("{} at {}", expected[i].id, viewport.max_x);
      EXPECT_EQ(*n.element->attribute("id"), expected[i].id) << what;
      EXPECT_EQ(n.path, expected[i].path) << what;
      expect_rect(n.rect, expected[i].rect, what);
      expect_rect(n.clip, expected[i].clip, what + " clip");
    }
    auto nodes = by_id(r);
    EXPECT_TRUE(nodes["badge"]->embedded);
    EXPECT_EQ(nodes["badge"]->document, "badge.xui");
    // The node's path in the whole interface is {4, 0}, while document_path counts from the root
    // of badge.xui.
    EXPECT_EQ(nodes["badge"]->document_path, (ElementPath{0}));
    EXPECT_EQ(nodes["play"]->direction, 2);
    EXPECT_EQ(nodes["top"]->direction, 0);
  }
}

TEST(LayoutHud, PaintedShapes) {
  Element hud = parse(read_data("hud.xui"));
  FixedMeasurer m;
  LayoutResult r = layout_interface(hud, {0, 0, 1280, 720}, m, data_services());
  // Layout used the fixed measurer, but painting uses real fonts. The text's size is therefore not
  // known in advance, and only its centre is checked.
  FontSystem fonts;
  auto nodes = by_id(r);
  auto paint = [&](const std::string& id, InteractionState st = {}) {
    std::vector<ClippedShape> out;
    ImageProvider images = [](std::string_view src) -> std::optional<ImageInfo> {
      if (src == "images/logo.png") return ImageInfo{0, 100, 100};
      return std::nullopt;
    };
    paint_node(*nodes.at(id), fonts, st, images, out);
    return out;
  };
  auto play = paint("play");
  // The order is the painting order: background first, then the text over it.
  ASSERT_EQ(play.size(), 2u);
  const auto& bg = std::get<RectShape>(play[0].shape);
  expect_rect(bg.rect, {510, 353.4f, 770, 394.6f}, "button background");
  EXPECT_EQ(bg.radius, 8);
  EXPECT_EQ(bg.fill, (StyleColor{0x33, 0x66, 0xcc, 255}));
  const auto& text = std::get<TextShape>(play[1].shape);
  // The button spans 510 to 770 across and 353.4 to 394.6 down, so its centre is at 640 and 374.
  EXPECT_NEAR(text.x + text.layout->width / 2, 640, 1e-3);
  EXPECT_NEAR(text.y + text.layout->height / 2, 374, 1e-3);
  EXPECT_EQ(text.color, (StyleColor{244, 242, 255, 255}));
  // The text clip is the button's rectangle grown by one unit on each side.
  expect_rect(play[1].clip, {509, 352.4f, 771, 395.6f}, "button text clip");
  // The same button takes a different fill when the first flag is set, when the first two are set,
  // and when the name "on" is given.
  EXPECT_EQ(std::get<RectShape>(paint("play", {{}, true, false, false})[0].shape).fill,
            (StyleColor{0x44, 0x77, 0xdd, 255}));
  EXPECT_EQ(std::get<RectShape>(paint("play", {{}, true, true, false})[0].shape).fill,
            (StyleColor{0x22, 0x55, 0xbb, 255}));
  EXPECT_EQ(std::get<RectShape>(paint("play", {{"on"}, false, false, false})[0].shape).fill,
            (StyleColor{0x22, 0xaa, 0x44, 255}));

  auto top = paint("top");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(std::get<RectShape>(top[0].shape).radius, 0);
  EXPECT_EQ(std::get<RectShape>(top[0].shape).fill, (StyleColor{43, 38, 72, 255}));

  auto logo = paint("logo");
  ASSERT_EQ(logo.size(), 1u);
  const auto& img = std::get<ImageShape>(logo[0].shape);
  // The picture is 100 by 100 and its box 64 by 32, so it shrinks to 32 by 32 and is centred: 1206
  // + (64 - 32) / 2 = 1222.
  expect_rect(img.rect, {1222, 80, 1254, 112}, "contained picture");
  EXPECT_EQ(img.tint, (StyleColor{255, 255, 255, 255}));

  auto label = paint("long");
  ASSERT_EQ(label.size(), 1u);
  // Grown by one like the button's clip, but cut on the right at 220 by the enclosing box.
  expect_rect(label[0].clip, {169, 609, 220, 629}, "clipped label text");
  EXPECT_EQ(std::get<TextShape>(label[0].shape).x, 170);
}

TEST(Layout, ScaleAnchorsAndKeywords) {
  auto scale = [](const std::string& attrs, float w, float h) {
    return interface_scale(parse("<interface " + attrs + " />"), w, h);
  };
  EXPECT_FLOAT_EQ(scale("scale=\"2\"", 10, 10), 2);
  // The smaller of the two ratios counts: 640 / 1280 = 0.5 against 720 / 720 = 1. On the next line
  // it is 1 against 1.5.
  EXPECT_FLOAT_EQ(scale("width=\"1280\" height=\"720\"", 640, 720), 0.5f);
  EXPECT_FLOAT_EQ(scale("width=\"1280px\" height=\"720\"", 1920, 720), 1);
  // A width of zero and a negative scale are both disregarded, which leaves 1.
  EXPECT_FLOAT_EQ(scale("width=\"0\" scale=\"-1\"", 640, 720), 1);
  // The computed ratio of 1000 / 100000 = 0.01 is raised to a floor of 0.05, while an explicit
  // scale of 0.01 is kept as given.
  EXPECT_FLOAT_EQ(scale("width=\"100000\"", 1000, 10), 0.05f);
  EXPECT_FLOAT_EQ(scale("scale=\"0.01\"", 1000, 10), 0.01f);

  using A = std::pair<std::uint8_t, std::uint8_t>;
  // Each pair is horizontal, then vertical: 0 for the start, 1 for the centre, 2 for the end and 3
  // for stretch. An axis that is not named gets the centre, and an unknown word gives the start on
  // both.
  const std::pair<const char*, A> anchors[] = {
      {"top", {1, 0}},         {"right", {2, 1}},         {"bottom-right", {2, 2}}, {"right bottom", {2, 2}},
      {"center", {1, 1}},      {"left", {0, 1}},          {"left-top", {0, 0}},     {"fill", {3, 3}},
      {"stretch-top", {3, 0}}, {"Stretch-Right", {2, 3}}, {"whatever", {0, 0}},     {"bottom", {1, 2}},
  };
  for (const auto& [text, want] : anchors) EXPECT_EQ(parse_anchor(text), want) << text;
  EXPECT_EQ(parse_align(" flex-end "), Align::End);
  // Unlike anchors, alignment words are matched with case, so "Center" falls back to Stretch.
  // Blanks around the word are dropped.
  EXPECT_EQ(parse_align("Center"), Align::Stretch);
  EXPECT_EQ(parse_justify("space-between"), Justify::SpaceBetween);
}

// The parsed document is a temporary that is gone when this returns, so the callers read only
// rectangles from the result.
LayoutResult lay(const std::string& text, float w = 1000, float h = 1000) {
  static FixedMeasurer m;
  return layout_interface(parse(text), {0, 0, w, h}, m, LayoutServices{});
}

TEST(Layout, FlowEdgeCases) {
  // space-between with three fixed children.
  auto r =
      lay("<interface><row padding=\"0\" width=\"500px\" gap=\"0\" justify=\"space-between\">"
          "<panel width=\"100px\"/><panel width=\"100px\"/><panel width=\"100px\"/></row></interface>");
  ASSERT_EQ(r.nodes.size(), 4u);
  // Of 500 units the children use 300; the other 200 form two gaps of 100, which puts the children
  // at 0, 200 and 400.
  EXPECT_FLOAT_EQ(r.nodes[1].rect.min_x, 0);
  EXPECT_FLOAT_EQ(r.nodes[2].rect.min_x, 200);
  EXPECT_FLOAT_EQ(r.nodes[3].rect.min_x, 400);
  // Centre alignment in a row: a 20-high label in a 100-high box.
  r =
      lay("<interface><row height=\"100px\" align-items=\"center\"><label text=\"ab\" font-size=\"20px\"/>"
          "</row></interface>");
  EXPECT_FLOAT_EQ(r.nodes[1].rect.min_y, 40);
  r =
      lay("<interface><row height=\"100px\"><label text=\"ab\" font-size=\"20px\"/><label height=\"10px\" text=\"x\"/>"
          "</row></interface>");
  // Without align-items a child is stretched over the row's height, unless it has a height of its
  // own.
  EXPECT_FLOAT_EQ(r.nodes[1].rect.height(), 100);
  EXPECT_FLOAT_EQ(r.nodes[2].rect.height(), 10);
  EXPECT_FLOAT_EQ(r.nodes[2].rect.min_y, 0);
  // Anchored right with right/x, and stretch with percentage offsets.
  r =
      lay("<interface><panel anchor=\"right\" right=\"10px\" width=\"100px\"/>"
          "<panel anchor=\"right\" right=\"10px\" x=\"-5px\" width=\"100px\"/>"
          "<panel anchor=\"stretch\" left=\"10%\" right=\"10%\" width=\"5px\"/>"
          "<panel width=\"auto\"/><panel width=\"2fr\"/></interface>");
  // 1000 - 10 - 100 = 890. In the second panel x replaces right, so its right edge is at 995 and
  // its left at 895.
  EXPECT_FLOAT_EQ(r.nodes[0].rect.min_x, 890);
  EXPECT_FLOAT_EQ(r.nodes[1].rect.min_x, 895);
  EXPECT_FLOAT_EQ(r.nodes[2].rect.min_x, 100);
  // Stretching between the two offsets of 100 sets the width, and the explicit 5px is ignored.
  EXPECT_FLOAT_EQ(r.nodes[2].rect.width(), 800);
  EXPECT_FLOAT_EQ(r.nodes[3].rect.width(), 0);
  EXPECT_FLOAT_EQ(r.nodes[4].rect.width(), 1000);
  // Hidden children, overrides, logic elements.
  auto hidden = parse(
      "<interface><label id=\"a\" display=\"none\"/><label visible=\"FALSE\"/><logic/>"
      "<label id=\"b\"/></interface>");
  FixedMeasurer m;
  LayoutServices s;
  // An override beats the element's own attributes in both directions: "a" is shown despite
  // display="none" and "b" is hidden.
  s.visibility_overrides = {{"a", true}, {"b", false}};
  r = layout_interface(hidden, {0, 0, 100, 100}, m, s);
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(*r.nodes[0].element->attribute("id"), "a");
  // A percentage height measures as 0 in a container's intrinsic size.
  r =
      lay("<interface><panel padding=\"0\" gap=\"5px\"><panel height=\"50%\"/><panel height=\"50%\"/></panel>"
          "</interface>");
  // Both children count as 0, so only the gap of 5 between them is left.
  EXPECT_FLOAT_EQ(r.nodes[0].rect.height(), 5);
  // font-size in percent ignores the scale.
  EXPECT_FLOAT_EQ(element_font_size(parse("<label font-size=\"150%\"/>"), 3), 24);
  EXPECT_FLOAT_EQ(element_font_size(parse("<label font-size=\"1.5em\"/>"), 2), 48);
}

TEST(Layout, SelfEmbeddingStopsAfterEightLevelsAndReadsOnce) {
  int reads = 0;
  LayoutServices s;
  s.load_embedded_interface = [&](std::string_view) {
    ++reads;
    return parse_interface(
               "<interface><label text=\"x\"/><xui interface=\"self\"/><xui interface=\"self\"/>"
               "</interface>")
        .value();
  };
  FixedMeasurer m;
  auto r = layout_interface(parse("<interface><xui interface=\"self\"/></interface>"), {0, 0, 100, 100}, m, s);
  // The same name is embedded many times but loaded once per layout.
  EXPECT_EQ(reads, 1);
  // Levels 1..8, each doubling: 2^8 - 1 labels.
  EXPECT_EQ(r.nodes.size(), 255u);
  std::set<ElementPath> paths;
  for (const LayoutNode& n : r.nodes) paths.insert(n.path);
  // Copies of one embedded document must still have distinct paths, or nodes could not be told
  // apart by path.
  EXPECT_EQ(paths.size(), r.nodes.size());
}

TEST(Layout, ManyfoldSelfEmbeddingIsBounded) {
  std::string doc = "<interface><label text=\"x\"/>";
  // Ten embeddings per level over eight levels would come to more than a hundred million labels,
  // so the depth limit alone is not enough.
  for (int i = 0; i < 10; ++i) doc += "<xui interface=\"self\"/>";
  doc += "</interface>";
  LayoutServices s;
  s.load_embedded_interface = [&](std::string_view) { return parse_interface(doc).value(); };
  FixedMeasurer m;
  auto r = layout_interface(parse(doc), {0, 0, 100, 100}, m, s);
  EXPECT_GE(r.nodes.size(), 1u << 16);
  // The count may run slightly past 65536, so the test allows a small margin instead of an exact
  // total.
  EXPECT_LT(r.nodes.size(), (1u << 16) + 64);
}

}  // namespace
}  // namespace zem_xui
