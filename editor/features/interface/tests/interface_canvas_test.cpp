// The interface canvas in a headless GUI: value readers and path lookup as
// tables, the flow layout and includes seen through the rectangles drawn,
// the colours painted, and sprites from the icon theme.
#include "zem_editor_interface/interface_canvas.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_editor_interface/feature.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_xui::Element;

// Tests the canvas at two levels. Tables first call the value readers and the path lookup
// directly. The fixture then writes markup into a project, loads it as a draft and draws it in one
// headless frame; tests look up the resulting rectangles by element path and search the recorded
// vertices for colours. Drafts outlive a single pass, which lets the sprite test compare passes,
// while each pass starts with empty include data and a cleared message.
constexpr const char* kIconPng = "/usr/share/icons/Adwaita/48x48/legacy/document-open.png";

// The reference matters for percentages only: 50% of 300 is 150, while 2em is 32 with a reference
// of 0, at 16 per em. Outer spaces are accepted but one before the unit is not. Numbers that are
// not finite, or that overflow a float as 1e39 does, count as unreadable.
TEST(CanvasValues, ParseLength) {
  struct Case {
    const char* text;
    float reference;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"50%", 300.0f, 150.0f},     {"2em", 0.0f, 32.0f},          {"50%", 16.0f, 8.0f},
      {"12px", 0.0f, 12.0f},       {" 7.5 ", 0.0f, 7.5f},         {"-3px", 0.0f, -3.0f},
      {"+4", 0.0f, 4.0f},          {"12 px", 0.0f, std::nullopt}, {"px", 0.0f, std::nullopt},
      {"", 0.0f, std::nullopt},    {"1rem", 0.0f, std::nullopt},  {"auto", 0.0f, std::nullopt},
      {"inf", 0.0f, std::nullopt}, {"nan%", 10.0f, std::nullopt}, {"1e39", 0.0f, std::nullopt},
      {"3fr", 0.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<float> got = parse_length(c.text, c.reference);
    // Comparing presence first keeps the dereferences below valid. The ASSERT ends the whole test
    // at the first mismatch, and the trace names the input.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

// The stored channels are scaled by alpha: in #FF8000cc, 128 x 204 / 255 is 102.4 and becomes 102.
// For #12345680 the channels 18, 52 and 86 at alpha 128 become 9, 26 and 43.
TEST(CanvasValues, ParseHexColor) {
  struct Case {
    const char* text;
    std::optional<Rgba> want;
  };
  // The entry with the two-byte character is seven bytes long, the same as a valid "#rrggbb", so a
  // check of the length alone would let it through.
  const Case cases[] = {
      {"#ff8000", Rgba{255, 128, 0, 255}},
      {"#FF8000cc", Rgba{204, 102, 0, 204}},  // stored premultiplied
      {"#ffffff00", Rgba{0, 0, 0, 0}},
      {"#12345680", Rgba{9, 26, 43, 128}},
      {"#fff", std::nullopt},
      {"red", std::nullopt},
      {"ff8000", std::nullopt},
      {"#ff80001", std::nullopt},
      {"#gg8000", std::nullopt},
      {" #ff8000", std::nullopt},
      {"#ff80\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex_color(c.text), c.want);
  }
  // The straight reader leaves the channels as written; the colour row of the properties panel
  // starts from it.
  EXPECT_EQ(parse_hex_color_straight("#ff8000cc"), (Rgba{255, 128, 0, 204}));
}

// Each number picks a child by position: "root.0.2.0" goes through the panel and its row to the
// image. A leading plus is accepted; negative, hexadecimal, empty and out-of-range parts find
// nothing. The "include" paths that the canvas gives to included elements do not resolve either,
// as those elements are not in this tree.
TEST(CanvasValues, FindElementByPath) {
  auto root = zem_xui::parse_interface("<interface><panel><label/><button/><row><image/></row></panel></interface>");
  ASSERT_TRUE(root);
  struct Case {
    const char* path;
    const char* want;  // element name, or nullptr for none
  };
  const Case cases[] = {
      {"root", "interface"}, {"root.0", "panel"},           {"root.0.2.0", "image"}, {"root.+0.1", "button"},
      {"root.2", nullptr},   {"root.-1", nullptr},          {"root.2.x", nullptr},   {"root.0.", nullptr},
      {"root..0", nullptr},  {"root.0.3", nullptr},         {"other.0", nullptr},    {"", nullptr},
      {"root.0x1", nullptr}, {"root.0.include.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Element* found = find_element_by_path(*root, c.path);
    if (!c.want) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.want);
    }
  }
}

TEST(CanvasValues, AttributesAndStates) {
  auto root = zem_xui::parse_interface(
      "<interface><button class=\"big\" big-background=\"#111111\" hover-background=\"#222222\" "
      "focus-background=\"#333333\" down-background=\"#444444\" pressed-background=\"#555555\" "
      "style=\"background: #666666; WIDTH : 12px\"/></interface>");
  ASSERT_TRUE(root);
  Element& button = root->children[0];
  // Both states have a background on the button. The expected #444444 shows that the one listed
  // first wins.
  const std::vector<std::string> classes{"down", "pressed"};
  // Hover is the first flag and focus the second. With both set hover wins, then focus, then the
  // classes passed in.
  EXPECT_EQ(state_style_value(button, "background", true, true, classes), "#222222");
  EXPECT_EQ(state_style_value(button, "background", false, true, classes), "#333333");
  EXPECT_EQ(state_style_value(button, "background", false, false, classes), "#444444");
  // With no state left, the prefix from the element's own class attribute still comes before the
  // inline style's #666666.
  EXPECT_EQ(state_style_value(button, "background", false, false, {}), "#111111");
  // The style spells it "WIDTH : 12px", so this covers both the letter case and the spaces around
  // the colon.
  EXPECT_EQ(style_value(button, "width"), "12px");
  set_number_attributes(button, "x", "width", 120.0f, -3.5f);
  EXPECT_EQ(*button.attribute("x"), "120.0");
  EXPECT_EQ(*button.attribute("width"), "-3.5");
  // The two lists run in parallel, so an attribute added by a setter needs a span entry as well.
  EXPECT_EQ(button.attributes.size(), button.attribute_spans.size());
  EXPECT_EQ(style_value(button, "width"), "-3.5");  // the attribute shadows the style now
}

// ---- Drawing through a pass ----

class Canvas : public testing::ProjectFixture {
protected:
  Canvas() {
    install_fonts(gui);
    open();
  }
  // The draft of a document written at `path`.
  void draft_of(std::string_view text, const std::string& path = "interfaces/main.xui") {
    put(path, text);
    auto loaded = load_interface_draft(state_, path);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    // Loading can succeed without a document: markup that does not parse is reported in the
    // draft's error instead.
    ASSERT_TRUE(loaded->document) << loaded->error.value_or("");
    interface.interface_draft = std::move(*loaded);
  }
  InterfaceDraft& draft() { return *interface.interface_draft; }
  // One pass of the document into kContent; the rectangles drawn by path.
  std::map<std::string, ImRect> draw() {
    placed.clear();
    zem_gui::run_frame(gui, ImVec2(1000.0f, 800.0f), [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      list->PushClipRect(kContent.Min, kContent.Max, true);
      // Built anew for every pass, so nothing gathered about includes carries over. It stays alive
      // after the frame for tests that look into it.
      last_pass.emplace(CanvasPass{gui, state_, draft(), list, false, {}, {}, {}, &placed});
      draft().canvas_message.reset();
      const Element root = *draft().document;
      draw_interface_element(*last_pass, root, kContent, "root", false);
      list->PopClipRect();
    });
    std::map<std::string, ImRect> by_path;
    // emplace keeps the first rectangle of a path. The raw list still holds repeats, which is why
    // the include test counts that one.
    for (const auto& [path, rect] : placed) by_path.emplace(path, rect);
    return by_path;
  }
  // The vertex colours drawn inside a rectangle (straight alpha, as the
  // GUI library keeps them).
  std::set<ImU32> colours_in(const ImRect& rect) const {
    std::set<ImU32> out;
    // Goes through all draw lists of the frame, so a neighbour's vertices count too when they fall
    // inside. Contains leaves out the right and bottom edges.
    for (const auto& list : gui.record())
      for (const ImDrawVert& v : list->VtxBuffer)
        if (rect.Contains(v.pos)) out.insert(v.col);
    return out;
  }

  zem_gui::Context gui;
  InterfaceState interface;
  // Measures 600 x 400 and starts away from the origin, so a layout that forgot to add the canvas
  // position would fail.
  const ImRect kContent{ImVec2(100.0f, 100.0f), ImVec2(700.0f, 500.0f)};
  std::vector<std::pair<std::string, ImRect>> placed;
  // Holds a pointer to `placed` and is declared after it, so it is destroyed first.
  std::optional<CanvasPass> last_pass;
};

void expect_rect(const ImRect& got, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(got.Min.x, x0);
  EXPECT_FLOAT_EQ(got.Min.y, y0);
  EXPECT_FLOAT_EQ(got.Max.x, x1);
  EXPECT_FLOAT_EQ(got.Max.y, y1);
}

// The numbers follow from a padding of 18 and a gap of 8. In a column the first slot is 18 to 58
// and the next starts at 58 + 8 = 66. In a row of four, 600 - 36 - 24 leaves 540, so each gets
// 135: the first ends at 153 and the fourth starts at 18 + 3 x 143 = 447.
TEST_F(Canvas, FlowLayoutCases) {
  struct Case {
    const char* what;
    const char* markup;
    std::vector<std::pair<const char*, std::array<float, 4>>> rects;  // relative to the canvas
    // Paths that must not be drawn at all, as opposed to drawn somewhere else.
    std::vector<const char*> absent;
  };
  // The canvas is 600 x 400; a panel child of the root takes the whole of it.
  const Case cases[] = {
      {"a column of three gives 40-point slots with 8-point gaps",
       "<interface><panel><label/><label/><label/></panel></interface>",
       {{"root.0", {0, 0, 600, 400}},
        {"root.0.0", {18, 18, 582, 58}},
        {"root.0.1", {18, 66, 582, 106}},
        {"root.0.2", {18, 114, 582, 154}}},
       {}},
      {"a row of four shares the inner width",
       "<interface><row><panel/><panel/><panel/><panel/></row></interface>",
       {{"root.0.0", {18, 18, 153, 382}}, {"root.0.3", {447, 18, 582, 382}}},
       {}},
      {"display flex with flex-direction row lays out a row",
       "<interface><panel style=\"display: FLEX; flex-direction: Row\" padding=\"0\" gap=\"0\"><panel/><panel/>"
       "</panel></interface>",
       {{"root.0.0", {0, 0, 300, 400}}, {"root.0.1", {300, 0, 600, 400}}},
       {}},
      {"width 50% of the root is half the canvas, of a flow child half the inner width",
       "<interface><panel width=\"50%\"><panel width=\"50%\"/></panel></interface>",
       {{"root.0", {0, 0, 300, 400}}, {"root.0.0", {18, 18, 150, 58}}},
       {}},
      {"an absolute child takes the whole rectangle; a hidden one no slot",
       "<interface><panel><label visible=\"false\"/><label position=\"absolute\"/><label/></panel></interface>",
       {{"root.0.1", {0, 0, 600, 34}}, {"root.0.2", {18, 18, 582, 58}}},
       {"root.0.0"}},
      {"a padding with a space before its unit is the default 18",
       "<interface><panel padding=\"12 px\"><label/></panel></interface>",
       {{"root.0.0", {18, 18, 582, 58}}},
       {}},
      {"offsets move a flow child inside its slot and the size stays within the area",
       "<interface><panel><button x=\"20\" y=\"40\"/></panel><button y=\"380\" height=\"900\"/></interface>",
       {{"root.0.0", {38, 58, 602, 98}}, {"root.1", {0, 380, 600, 780}}},
       {}},
      {"logic and add-class take no slot and draw nothing",
       "<interface><panel><logic on=\"press\"><add-class name=\"x\"/></logic><label/></panel></interface>",
       {{"root.0.1", {18, 18, 582, 58}}},
       {"root.0.0", "root.0.0.0"}},
      {"an element wholly outside the canvas is skipped with its subtree",
       "<interface><panel x=\"700\"><label/></panel></interface>",
       {},
       {"root.0", "root.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draft_of(c.markup);
    const auto drawn = draw();
    // In the nested 50% case the outer panel is 300 wide, its inner width is 264 and half of that
    // is 132, so the child ends at 150. The offset case expects rectangles past the canvas edge:
    // placement is recorded unclipped, and only the height of 900 is cut to the area's 400.
    for (const auto& [path, r] : c.rects) {
      SCOPED_TRACE(path);
      // Must stop the test here, because at() below throws for a path that was not drawn.
      ASSERT_TRUE(drawn.contains(path));
      expect_rect(drawn.at(path), kContent.Min.x + r[0], kContent.Min.y + r[1], kContent.Min.x + r[2],
                  kContent.Min.y + r[3]);
    }
    for (const char* path : c.absent) EXPECT_FALSE(drawn.contains(path)) << path;
  }
}

TEST_F(Canvas, ColoursOfBoxesShadowsAndBorders) {
  // The boxes are 100 wide and start 120 apart, which leaves 20 points between them so that one
  // box's vertices do not turn up in another's rectangle.
  draft_of(
      "<interface>"
      "<button x=\"0\" width=\"100\" background=\"red\" background-color=\"#00ff00\"/>"
      "<panel x=\"120\" width=\"100\" height=\"60\" background=\"rgb(1,2,3)\"/>"
      "<panel x=\"240\" width=\"100\" height=\"60\" color=\"#102030\"/>"
      "<label x=\"360\" width=\"100\" background=\"#ff0000\" border=\"none\"/>"
      "<image x=\"480\" y=\"100\" width=\"100\" height=\"60\" box-shadow=\"0 4px\" opacity=\"0.5\"/>"
      "</interface>");
  const auto drawn = draw();
  EXPECT_TRUE(colours_in(drawn.at("root.0")).contains(IM_COL32(114, 85, 190, 255)));
  // An unreadable background does not make the button fall back to background-color; the fill
  // checked above is used instead.
  EXPECT_FALSE(colours_in(drawn.at("root.0")).contains(IM_COL32(0, 255, 0, 255)));
  EXPECT_TRUE(colours_in(drawn.at("root.1")).contains(IM_COL32(43, 38, 72, 255)));
  // This panel sets no background, and the expected fill is its `color`, #102030.
  EXPECT_TRUE(colours_in(drawn.at("root.2")).contains(IM_COL32(16, 32, 48, 255)));
  const std::set<ImU32> label = colours_in(drawn.at("root.3"));
  EXPECT_FALSE(label.contains(IM_COL32(255, 0, 0, 255)));  // a label has no background
  EXPECT_TRUE(label.contains(IM_COL32(0, 0, 0, 180)));     // "none" reads as neither width nor colour
  // One hard layer 4 points down at alpha trunc(120 x 0.65) = 78.
  ImRect below = drawn.at("root.4");
  below.Translate(ImVec2(0.0f, 4.0f));
  // Brings in vertices lying exactly on the right and bottom edges, which Contains would otherwise
  // leave out.
  below.Expand(0.5f);
  EXPECT_TRUE(colours_in(below).contains(IM_COL32(0, 0, 0, 78)));
}

TEST_F(Canvas, IncludesDrawTheirChildrenUnderTheIncludingPath) {
  // Two files share a name but differ in their number of children, so the drawn indices tell which
  // one was read: a third child exists only in the one under interfaces/.
  put("interfaces/menu.xui", "<interface><label/><button/><panel/></interface>");
  put("menu.xui", "<interface><label/></interface>");
  draft_of("<interface><xui interface=\"menu.xui\"/></interface>");
  auto drawn = draw();
  // The path is that of the including element, then "include", then the child's index in the
  // included file.
  EXPECT_TRUE(drawn.contains("root.0.include.2"));
  EXPECT_FALSE(draft().canvas_message);
  // A draft at the project's top level reads the name as it stands.
  draft_of("<interface><xui interface=\"menu.xui\"/></interface>", "main.xui");
  drawn = draw();
  EXPECT_TRUE(drawn.contains("root.0.include.0"));
  EXPECT_FALSE(drawn.contains("root.0.include.1"));
}

// Covers includes that must be refused. The two files include each other twice, so without a stop
// the drawing would double at each level and never end.
TEST_F(Canvas, BadIncludesShowOneMessageAndReadNothingOutside) {
  put("interfaces/a.xui", "<interface><xui interface=\"b.xui\"/><xui interface=\"b.xui\"/></interface>");
  put("interfaces/b.xui", "<interface><xui interface=\"a.xui\"/><xui interface=\"a.xui\"/><label/></interface>");
  struct Case {
    const char* what;
    const char* include;
    const char* message;
  };
  // Messages about cycles and missing files name the path as resolved from the draft's folder,
  // while those about leaving the project repeat it as written. In the deeper cycle, main leads to
  // a, b and back to a, so a is the file reported.
  const Case cases[] = {
      {"itself", "main.xui", "Recursive interface include: interfaces/main.xui"},
      {"a parent folder", "../x.xui", "../x.xui: the path must name a file inside the project"},
      {"an absolute path", "/etc/x.xui", "/etc/x.xui: the path must name a file inside the project"},
      {"a cycle further down", "a.xui", "Recursive interface include: interfaces/a.xui"},
      {"a missing file", "gone.xui", "interfaces/gone.xui: "},
  };
  // A file above the project folder that a read through ".." would find.
  put("../x.xui", "<interface><label/></interface>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draft_of(fmt::format("<interface><xui interface=\"{}\"/></interface>", c.include));
    const auto drawn = draw();
    ASSERT_TRUE(draft().canvas_message);
    // Compares the start only, as the message for a missing file goes on with the reason for the
    // failure.
    EXPECT_TRUE(draft().canvas_message->starts_with(c.message)) << *draft().canvas_message;
    EXPECT_FALSE(drawn.contains("root.0.include.0")) << "nothing drawn from outside";
  }
  // A and B each read once, however often they include each other.
  draft_of("<interface><xui interface=\"a.xui\"/></interface>");
  const auto drawn = draw();
  EXPECT_EQ(last_pass->includes.size(), 2u);
  // Bounds the raw list, repeats included, so that drawing shared includes again cannot grow out
  // of hand unnoticed.
  EXPECT_LE(placed.size(), 8u);
}

TEST_F(Canvas, SpritesLoadOnceAndReloadWhenTheirFileChanges) {
  // The picture comes from an installed icon theme, so a machine without it skips this test
  // instead of failing.
  if (!fs::is_regular_file(kIconPng)) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  fs::create_directories(project_ / "sprites");
  fs::copy_file(kIconPng, project_ / "sprites/icon.png");
  const std::string png = read("sprites/icon.png");
  // Half a PNG is a file that exists but cannot be decoded, which is a different failure from a
  // missing one.
  put("sprites/cut.png", png.substr(0, png.size() / 2));
  draft_of(
      "<interface><image width=\"48\" height=\"48\" src=\"sprites/icon.png\"/>"
      "<image y=\"60\" width=\"48\" height=\"48\" sprite=\"sprites/cut.png\"/>"
      "<image y=\"120\" width=\"48\" height=\"48\" src=\"../outside.png\"/>"
      "<image y=\"180\" width=\"48\" height=\"48\"/></interface>");
  (void)gui.take_uploads();
  auto drawn = draw();
  std::vector<zem_gui::TextureUpload> uploads = gui.take_uploads();
  // Of the four images only the whole file yields a texture; the cut, outside and empty sources
  // must upload nothing.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].name, "xui:sprites/icon.png");
  EXPECT_EQ(uploads[0].width, 48);
  EXPECT_TRUE(uploads[0].linear_filter);
  const ImTextureID icon = uploads[0].id;
  // A cache entry holds either a texture or an error text, under the source as written in the
  // markup. Failures are therefore remembered too.
  const auto& cut = draft().sprite_cache.at("sprites/cut.png");
  ASSERT_TRUE(std::holds_alternative<std::string>(cut.result));
  EXPECT_TRUE(std::get<std::string>(cut.result).starts_with("sprites/cut.png: "));
  EXPECT_TRUE(colours_in(drawn.at("root.1")).contains(IM_COL32(90, 24, 42, 255)));  // "Missing sprite"
  EXPECT_EQ(std::get<std::string>(draft().sprite_cache.at("../outside.png").result),
            "../outside.png: the path must name a file inside the project");
  EXPECT_TRUE(colours_in(drawn.at("root.3")).contains(IM_COL32(145, 141, 158, 255)));  // "Choose a sprite"

  // Nothing is read again while the times stay.
  drawn = draw();
  EXPECT_TRUE(gui.take_uploads().empty());
  // The same texture ID as in the first pass shows that the cached entry was reused.
  EXPECT_EQ(std::get<ImTextureID>(draft().sprite_cache.at("sprites/icon.png").result), icon);

  // The whole file under a newer time replaces the failure.
  put("sprites/cut.png", png);
  // The file may be rewritten within the resolution of the file system's clock, so the time is
  // pushed forward five seconds to be certain to differ.
  fs::last_write_time(project_ / "sprites/cut.png",
                      fs::last_write_time(project_ / "sprites/cut.png") + std::chrono::seconds(5));
  drawn = draw();
  uploads = gui.take_uploads();
  // One upload again: the repaired sprite is loaded, and the unchanged icon is not.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].name, "xui:sprites/cut.png");
  EXPECT_TRUE(std::holds_alternative<ImTextureID>(draft().sprite_cache.at("sprites/cut.png").result));

  // Closing the draft gives its textures back.
  close_interface_draft(interface);
  // The icon and the repaired sprite; the failed entries had no texture to give back. The IDs wait
  // in the interface state because the draft that owned them is gone.
  EXPECT_EQ(interface.dropped_textures.size(), 2u);
  // The feature's hook before the next frame's panels frees them.
  FeatureRegistry registry;
  interface_feature().install(registry);
  EditorContext ctx(registry, state_);
  // The hook gets at the state and the GUI through this context, so both are set before it runs.
  ctx.lend_state(interface);
  ctx.set_gui(&gui);
  // Copied first, as the hook empties the list that the last check compares against.
  const std::vector<ImTextureID> dropped = interface.dropped_textures;
  (void)gui.take_frees();
  for (const FrameHook* hook : registry.frame_hooks())
    if (hook->phase == FramePhase::BeforePanels) hook->run(ctx);
  EXPECT_TRUE(interface.dropped_textures.empty());
  // Frees left from earlier were drained above, so these are the hook's own, expected in the order
  // in which the textures were dropped.
  EXPECT_EQ(gui.take_frees(), dropped);
}

}  // namespace
}  // namespace zem_editor
