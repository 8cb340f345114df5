// The interface canvas in a headless GUI: value readers and path lookup as
// tables, the flow layout and includes seen through the rectangles drawn,
// the colours painted, sprites from the icon theme, and the editing, Live
// Preview and play-mode presses driven by scripted pointer input; then the
// INTERFACE tree and INTERFACE PROPERTIES panels.
#include "zem_editor/ui/interface_canvas.hpp"
#include "panel_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scripted_input.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/features.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/interface_editor.hpp"
#include "zem_editor/ui/scene_view.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_xui::Element;

// Tests the interface canvas from its plain value readers up to whole panels. Canvas writes a
// document into the project, loads it as ui.interface_draft and draws one pass that reports
// rectangles by path, such as root.0.1. CanvasView sends pointer input through the central view
// instead, and Tree and Properties build on it with frames of their own panels. They share one
// draft, so an edit is checked through its document, source and undo_stack. Marks come from drawn
// frames, so a frame runs before a position is looked up. The sprite test is skipped when this
// icon is not installed.
constexpr const char* kIconPng = "/usr/share/icons/Adwaita/48x48/legacy/document-open.png";

TEST(CanvasValues, ParseLength) {
  struct Case {
    const char* text;
    float reference;
    std::optional<float> want;
  };
  // A percentage is taken of the reference, so 50% of 300 is 150, while an em is 16 points
  // whatever the reference. Spaces around the whole text are ignored, but one between number and
  // unit makes it unreadable. Values that are not finite are refused, and so is 1e39, which is too
  // large for a float.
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
    // Stops the test on a mismatch, so that the wanted value read below is known to exist when a
    // result was returned.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

TEST(CanvasValues, ParseHexColor) {
  struct Case {
    const char* text;
    std::optional<Rgba> want;
  };
  // Colour channels are scaled by alpha: with cc, which is 204, the green 80 becomes 128 x 204 /
  // 255 = 102. The last entry has the right length in bytes, seven with the hash, but its final
  // two bytes are not hex digits, so a check of length alone would let it through.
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
  // The straight reader keeps the channels unscaled, so green stays 128 beside alpha 204.
  EXPECT_EQ(parse_hex_color_straight("#ff8000cc"), (Rgba{255, 128, 0, 204}));
}

TEST(CanvasValues, FindElementByPath) {
  auto root = zem_xui::parse_interface("<interface><panel><label/><button/><row><image/></row></panel></interface>");
  ASSERT_TRUE(root);
  struct Case {
    const char* path;
    const char* want;  // element name, or nullptr for none
  };
  // Numbers are child positions from zero: root.0.2.0 goes through the panel to its third child,
  // the row, and on to the image. A leading plus is accepted, while a minus, a hex form, an empty
  // part or a position past the end finds nothing. An include part is not a child position, so it
  // finds nothing here either.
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
      // An ASSERT, because the name is read through the pointer on the next line.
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
  const std::vector<std::string> classes{"down", "pressed"};
  // These four calls walk down the precedence: hover wins over focus, focus over the element's
  // classes, and with both down and pressed present the down value is taken. With no state left,
  // big-background from the class attribute still wins over the style's background.
  EXPECT_EQ(state_style_value(button, "background", true, true, classes), "#222222");
  EXPECT_EQ(state_style_value(button, "background", false, true, classes), "#333333");
  EXPECT_EQ(state_style_value(button, "background", false, false, classes), "#444444");
  EXPECT_EQ(state_style_value(button, "background", false, false, {}), "#111111");
  // The style spells it WIDTH with a space before the colon, so names are matched without regard
  // to case or surrounding spaces.
  EXPECT_EQ(style_value(button, "width"), "12px");
  set_number_attributes(button, "x", "width", 120.0f, -3.5f);
  EXPECT_EQ(*button.attribute("x"), "120.0");
  EXPECT_EQ(*button.attribute("width"), "-3.5");
  // Attributes and their spans are parallel lists. Neither x nor width existed as an attribute
  // before, so adding them has to grow both lists by the same amount.
  EXPECT_EQ(button.attributes.size(), button.attribute_spans.size());
  EXPECT_EQ(style_value(button, "width"), "-3.5");  // the attribute shadows the style now
}

// ---- Drawing through a pass ----

class Canvas : public testing::PanelFixture {
protected:
  Canvas() {
    install_fonts(gui);
    open();
  }
  // The draft of a document written at `path`.
  void draft_of(std::string_view text, const std::string& path = "interfaces/main.xui") {
    // Written to disk and loaded by path instead of parsed in memory, because the draft's path
    // decides where its includes are looked up.
    put(path, text);
    auto loaded = load_interface_draft(state_, path);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    // Loading can succeed and still give no document, when the text does not parse; the reason is
    // then in error.
    ASSERT_TRUE(loaded->document) << loaded->error.value_or("");
    ui.interface_draft = std::move(*loaded);
  }
  // Dereferences the optional, so draft_of must have succeeded first.
  InterfaceDraft& draft() { return *ui.interface_draft; }
  // One pass of the document into kContent; the rectangles drawn by path.
  std::map<std::string, ImRect> draw() {
    // Passes append to this list, so rectangles of an earlier document would otherwise be mixed
    // in.
    placed.clear();
    zem_gui::run_frame(gui, ImVec2(1000.0f, 800.0f), [&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      // Pushed and popped within the same pass, since the GUI library needs the clip stack
      // balanced.
      list->PushClipRect(kContent.Min, kContent.Max, true);
      // A new pass each time, so includes read for an earlier document are not reused. It is kept
      // after the frame to let a test count its includes, but the draw list it points to belongs
      // to this frame.
      last_pass.emplace(CanvasPass{gui, state_, draft(), list, false, {}, {}, {}, &placed});
      // Cleared so that a message seen afterwards was set by this pass and not by the previous
      // one.
      draft().canvas_message.reset();
      // A copy of the tree, so the elements being drawn stay put even if the draft's document
      // changes during the pass.
      const Element root = *draft().document;
      draw_interface_element(*last_pass, root, kContent, "root", false);
      list->PopClipRect();
    });
    std::map<std::string, ImRect> by_path;
    // emplace keeps the first rectangle when a path is reported twice; placed itself still holds
    // both.
    for (const auto& [path, rect] : placed) by_path.emplace(path, rect);
    return by_path;
  }
  // The vertex colours drawn inside a rectangle (straight alpha, as the
  // GUI library keeps them).
  std::set<ImU32> colours_in(const ImRect& rect) const {
    std::set<ImU32> out;
    // Vertices are picked by position alone, so the colours of anything overlapping the rectangle
    // are included. ImRect::Contains counts the left and top edges but not the right and bottom
    // ones.
    for (const auto& list : gui.record())
      for (const ImDrawVert& v : list->VtxBuffer)
        if (rect.Contains(v.pos)) out.insert(v.col);
    return out;
  }

  // The corner is away from zero, so a rectangle that was left relative to the canvas would not
  // match.
  const ImRect kContent{ImVec2(100.0f, 100.0f), ImVec2(700.0f, 500.0f)};
  std::vector<std::pair<std::string, ImRect>> placed;
  std::optional<CanvasPass> last_pass;
};

void expect_rect(const ImRect& got, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(got.Min.x, x0);
  EXPECT_FLOAT_EQ(got.Min.y, y0);
  EXPECT_FLOAT_EQ(got.Max.x, x1);
  EXPECT_FLOAT_EQ(got.Max.y, y1);
}

TEST_F(Canvas, FlowLayoutCases) {
  struct Case {
    const char* what;
    const char* markup;
    std::vector<std::pair<const char*, std::array<float, 4>>> rects;  // relative to the canvas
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
    for (const auto& [path, r] : c.rects) {
      SCOPED_TRACE(path);
      // Must stop here on a missing path, because at() throws when the key is absent.
      ASSERT_TRUE(drawn.contains(path));
      expect_rect(drawn.at(path), kContent.Min.x + r[0], kContent.Min.y + r[1], kContent.Min.x + r[2],
                  kContent.Min.y + r[3]);
    }
    for (const char* path : c.absent) EXPECT_FALSE(drawn.contains(path)) << path;
  }
}

TEST_F(Canvas, ColoursOfBoxesShadowsAndBorders) {
  draft_of(
      "<interface>"
      "<button x=\"0\" width=\"100\" background=\"red\" background-color=\"#00ff00\"/>"
      "<panel x=\"120\" width=\"100\" height=\"60\" background=\"rgb(1,2,3)\"/>"
      "<panel x=\"240\" width=\"100\" height=\"60\" color=\"#102030\"/>"
      "<label x=\"360\" width=\"100\" background=\"#ff0000\" border=\"none\"/>"
      "<image x=\"480\" y=\"100\" width=\"100\" height=\"60\" box-shadow=\"0 4px\" opacity=\"0.5\"/>"
      "</interface>");
  const auto drawn = draw();
  // The word red is not a readable colour, so the button keeps its default fill; the green given
  // in background-color is not taken in its place.
  EXPECT_TRUE(colours_in(drawn.at("root.0")).contains(IM_COL32(114, 85, 190, 255)));
  EXPECT_FALSE(colours_in(drawn.at("root.0")).contains(IM_COL32(0, 255, 0, 255)));
  // The rgb() form is not read either, which leaves the panel on its default fill.
  EXPECT_TRUE(colours_in(drawn.at("root.1")).contains(IM_COL32(43, 38, 72, 255)));
  // On a panel the color attribute paints the fill: #102030 is 16, 32, 48.
  EXPECT_TRUE(colours_in(drawn.at("root.2")).contains(IM_COL32(16, 32, 48, 255)));
  const std::set<ImU32> label = colours_in(drawn.at("root.3"));
  EXPECT_FALSE(label.contains(IM_COL32(255, 0, 0, 255)));  // a label has no background
  EXPECT_TRUE(label.contains(IM_COL32(0, 0, 0, 180)));     // "none" reads as neither width nor colour
  // One hard layer 4 points down at alpha trunc(120 x 0.65) = 78.
  ImRect below = drawn.at("root.4");
  below.Translate(ImVec2(0.0f, 4.0f));
  // Widened by half a point so that vertices lying exactly on the right and bottom edges are
  // counted.
  below.Expand(0.5f);
  EXPECT_TRUE(colours_in(below).contains(IM_COL32(0, 0, 0, 78)));
}

TEST_F(Canvas, IncludesDrawTheirChildrenUnderTheIncludingPath) {
  put("interfaces/menu.xui", "<interface><label/><button/><panel/></interface>");
  // The two files share a name but not a shape: three children under interfaces, one at the top
  // level. The child positions that appear therefore tell which of them was read.
  put("menu.xui", "<interface><label/></interface>");
  draft_of("<interface><xui interface=\"menu.xui\"/></interface>");
  auto drawn = draw();
  // An included element's path is that of the xui element, then include, then its position in the
  // included root.
  EXPECT_TRUE(drawn.contains("root.0.include.2"));
  EXPECT_FALSE(draft().canvas_message);
  // A draft at the project's top level reads the name as it stands.
  draft_of("<interface><xui interface=\"menu.xui\"/></interface>", "main.xui");
  drawn = draw();
  EXPECT_TRUE(drawn.contains("root.0.include.0"));
  EXPECT_FALSE(drawn.contains("root.0.include.1"));
}

TEST_F(Canvas, BadIncludesShowOneMessageAndReadNothingOutside) {
  // Each file includes the other twice, so without a stop the number of elements would double at
  // every level.
  put("interfaces/a.xui", "<interface><xui interface=\"b.xui\"/><xui interface=\"b.xui\"/></interface>");
  put("interfaces/b.xui", "<interface><xui interface=\"a.xui\"/><xui interface=\"a.xui\"/><label/></interface>");
  struct Case {
    const char* what;
    const char* include;
    const char* message;
  };
  // Names are looked up beside the draft, which is interfaces/main.xui, so main.xui names the
  // draft itself. In the deeper cycle the draft includes a, a includes b, and b's include of a is
  // the one reported.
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
    // Only the start is compared, since the message for a missing file goes on after the colon
    // with the reason.
    EXPECT_TRUE(draft().canvas_message->starts_with(c.message)) << *draft().canvas_message;
    EXPECT_FALSE(drawn.contains("root.0.include.0")) << "nothing drawn from outside";
  }
  // A and B each read once, however often they include each other.
  draft_of("<interface><xui interface=\"a.xui\"/></interface>");
  const auto drawn = draw();
  // The draft reaches b twice through a, and b's includes of a are cut as cycles. That leaves b's
  // label drawn under two paths with few elements around them, well within the bound below.
  EXPECT_EQ(last_pass->includes.size(), 2u);
  EXPECT_LE(placed.size(), 8u);
}

TEST_F(Canvas, SpritesLoadOnceAndReloadWhenTheirFileChanges) {
  if (!fs::is_regular_file(kIconPng)) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  fs::create_directories(project_ / "sprites");
  fs::copy_file(kIconPng, project_ / "sprites/icon.png");
  const std::string png = read("sprites/icon.png");
  // Half of the file still begins like a PNG but cannot be decoded, which gives a sprite that
  // exists and fails to load.
  put("sprites/cut.png", png.substr(0, png.size() / 2));
  draft_of(
      "<interface><image width=\"48\" height=\"48\" src=\"sprites/icon.png\"/>"
      "<image y=\"60\" width=\"48\" height=\"48\" sprite=\"sprites/cut.png\"/>"
      "<image y=\"120\" width=\"48\" height=\"48\" src=\"../outside.png\"/>"
      "<image y=\"180\" width=\"48\" height=\"48\"/></interface>");
  (void)gui.take_uploads();
  // Uploads waiting from before were taken above, so those counted next come from this pass alone.
  auto drawn = draw();
  std::vector<zem_gui::TextureUpload> uploads = gui.take_uploads();
  // Four images give one upload: the second fails to decode, the third names a path outside the
  // project and the fourth names no sprite.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].name, "xui:sprites/icon.png");
  EXPECT_EQ(uploads[0].width, 48);
  EXPECT_TRUE(uploads[0].linear_filter);
  const ImTextureID icon = uploads[0].id;
  const auto& cut = draft().sprite_cache.at("sprites/cut.png");
  // A cache entry holds either a texture or the text of its error, so failures are remembered as
  // well as successes.
  ASSERT_TRUE(std::holds_alternative<std::string>(cut.result));
  EXPECT_TRUE(std::get<std::string>(cut.result).starts_with("sprites/cut.png: "));
  EXPECT_TRUE(colours_in(drawn.at("root.1")).contains(IM_COL32(90, 24, 42, 255)));  // "Missing sprite"
  EXPECT_EQ(std::get<std::string>(draft().sprite_cache.at("../outside.png").result),
            "../outside.png: the path must name a file inside the project");
  EXPECT_TRUE(colours_in(drawn.at("root.3")).contains(IM_COL32(145, 141, 158, 255)));  // "Choose a sprite"

  // Nothing is read again while the times stay.
  drawn = draw();
  // No second upload, and the same texture id below, show that the cached entry was used.
  EXPECT_TRUE(gui.take_uploads().empty());
  EXPECT_EQ(std::get<ImTextureID>(draft().sprite_cache.at("sprites/icon.png").result), icon);

  // The whole file under a newer time replaces the failure.
  put("sprites/cut.png", png);
  // The time is moved on by hand, because a rewrite this soon could leave the same time stamp on a
  // file system with coarse times, and the change would go unseen.
  fs::last_write_time(project_ / "sprites/cut.png",
                      fs::last_write_time(project_ / "sprites/cut.png") + std::chrono::seconds(5));
  drawn = draw();
  uploads = gui.take_uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].name, "xui:sprites/cut.png");
  EXPECT_TRUE(std::holds_alternative<ImTextureID>(draft().sprite_cache.at("sprites/cut.png").result));

  // Closing the draft gives its textures back.
  close_interface_draft(ui);
  // Two textures were made, the icon and the repaired sprite; entries that hold an error have none
  // to give back.
  EXPECT_EQ(ui.dropped_preview_textures.size(), 2u);
}

// ---- The canvas host with pointer input ----

class CanvasView : public Canvas {
protected:
  void frame() {
    // Through the central view, as the main window draws it.
    zem_gui::run_frame(gui, ImVec2(1000.0f, 800.0f), [&] { scene_game_view(context()); });
  }
  // The canvas content's top-left corner, where element offsets start.
  ImVec2 origin() {
    // Draws first, so that the mark looked up is the one for the current layout.
    frame();
    const auto it = gui.marks().find(zem_gui::mark_id("interface_canvas"));
    // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
    // returns one. The line below then avoids reading past the end of the marks.
    EXPECT_NE(it, gui.marks().end());
    return it == gui.marks().end() ? ImVec2() : it->second.Min;
  }
  ImVec2 at(float x, float y) {
    const ImVec2 o = origin();
    return ImVec2(o.x + x, o.y + y);
  }
  std::string attribute(const std::string& path, std::string_view name) {
    const Element* e = find_element_by_path(*draft().document, path);
    const std::string* v = e ? e->attribute(name) : nullptr;
    // A missing element and a missing attribute both read as (none), which keeps them apart from
    // an attribute that is present but empty.
    return v ? *v : std::string("(none)");
  }

  const ImRect kView{ImVec2(20.0f, 20.0f), ImVec2(980.0f, 780.0f)};
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(CanvasView, ADragMovesTheElementAndReachesTheTextOnceAtRelease) {
  draft_of("<interface><panel x=\"20\" y=\"40\" width=\"100\" height=\"60\"/></interface>");
  const std::string before = draft().source;
  // The press falls inside the panel, which spans 20 to 120 by 40 to 100. Moving by 30 and 10
  // should take x from 20 to 50 and y from 40 to 50.
  input.drag_to(at(60, 70), at(90, 80));
  EXPECT_EQ(draft().selected, "root.0");
  EXPECT_EQ(attribute("root.0", "x"), "50.0");
  EXPECT_EQ(draft().source, before);  // the text waits for the release
  EXPECT_TRUE(draft().undo_stack.empty());
  input.release();
  EXPECT_EQ(attribute("root.0", "x"), "50.0");
  EXPECT_EQ(attribute("root.0", "y"), "50.0");
  EXPECT_NE(draft().source.find("x=\"50.0\""), std::string::npos);
  ASSERT_EQ(draft().undo_stack.size(), 1u);
  // An undo step is the whole text as it was before the edit.
  EXPECT_EQ(draft().undo_stack[0], before);
  EXPECT_FALSE(draft().drag_origin);

  // The handle at the lower right resizes, never below 12.
  input.drag_to(at(50 + 100 - 3, 50 + 60 - 3), at(50 - 200, 50 - 200));
  // The press was 3 points inside the lower right corner, at 147, 107. The drag ends far above and
  // to the left of the panel's own corner at 50, 50, so without a limit both sizes would be
  // negative.
  input.release();
  EXPECT_EQ(attribute("root.0", "width"), "12.0");
  EXPECT_EQ(attribute("root.0", "height"), "12.0");
  EXPECT_EQ(draft().undo_stack.size(), 2u);
}

TEST_F(CanvasView, ClicksSelectTheTopmostEditableElement) {
  put("interfaces/part.xui", "<interface><panel width=\"50\" height=\"50\"/></interface>");
  draft_of(
      "<interface><panel width=\"200\" height=\"200\"><label/></panel>"
      "<xui interface=\"part.xui\"/></interface>");
  // The child wins over its parent.
  input.click(at(100, 30));
  // The label spans 18 to 182 by 18 to 58 inside the panel, so the point 100, 30 is over both of
  // them; the next click at height 150 is over the panel alone.
  EXPECT_EQ(draft().selected, "root.0.0");
  input.click(at(100, 150));
  EXPECT_EQ(draft().selected, "root.0");
  // Inside the included panel nothing can be selected (it lies over root.0).
  input.click(at(25, 25));
  // The point is also over the label root.0.0, so a press that fell through the included panel
  // would have moved the selection there.
  EXPECT_EQ(draft().selected, "root.0");
  // With an error in the text nothing is selected or moved.
  draft().selected.reset();
  draft().source = "<interface>";
  // The unclosed tag fails to parse, but the document from the last good text stays, and the final
  // check reads its attribute.
  reparse_interface_draft(draft());
  input.drag_to(at(100, 150), at(140, 160));
  input.release();
  EXPECT_FALSE(draft().selected);
  EXPECT_EQ(attribute("root.0", "x"), "(none)");
}

TEST_F(CanvasView, LivePreviewPressAddsDownThenPressed) {
  draft_of(
      "<interface><button id=\"go\" width=\"120\" height=\"50\" down-background=\"#102030\">"
      "<logic on=\"Press\"><add-class name=\"down\"/></logic>"
      "<logic on=\"hover\"><add-class name=\"lit\"/></logic></button></interface>");
  draft().live_preview = true;
  input.click(at(60, 25));
  // The order follows the events: lit comes from the hover logic as the pointer arrives, down from
  // the press logic, and pressed is added last by the press itself. The trigger written as Press
  // is matched without regard to case.
  const std::vector<std::string> want{"lit", "down", "pressed"};
  EXPECT_EQ(draft().preview_classes["root.0"], want);
  EXPECT_FALSE(draft().selected);  // nothing is edited in Live Preview
  // Moving away keeps the classes.
  gui.pointer_moved(at(500, 300));
  frame();
  EXPECT_EQ(draft().preview_classes["root.0"], want);
  EXPECT_EQ(attribute("root.0", "x"), "(none)");
}

TEST_F(CanvasView, WhilePlayingAPressRunsTheButtonsScript) {
  put("scripts/menu.x", "CREATE Menu [\n  CREATE OnPress() [ DISPLAY(\"menu pressed\") ]\n]\n");
  draft_of("<interface><button id=\"menu\" script=\"menu\" width=\"120\" height=\"50\"/></interface>");
  start_play(state_);
  ASSERT_TRUE(state_.playing);
  const auto pressed_lines = [&] {
    int n = 0;
    // Searches within the line instead of comparing the whole of it, so anything the console puts
    // around the text does not matter.
    for (const auto& line : state_.app->world.resource<zem_core::Console>()->lines)
      if (line.text.find("menu pressed") != std::string::npos) ++n;
    return n;
  };
  // The central view while playing: the game, the draft's elements over it.
  testing::ScriptedInput playing(gui, [&] { frame(); });
  frame();
  // Needs the frame above, which fills view_record. The interface starts 24 points inside the
  // view, and 60 and 25 are half of the button's 120 by 50, so this is its centre.
  const ImVec2 button(view_record.view_rect.Min.x + 24.0f + 60.0f, view_record.view_rect.Min.y + 24.0f + 25.0f);
  playing.click(button);
  EXPECT_EQ(pressed_lines(), 1);
  // While playing, paths start at runtime instead of root, so these classes are kept apart from
  // those of Live Preview.
  EXPECT_EQ(draft().preview_classes["runtime.0"], std::vector<std::string>{"pressed"});
  stop_play(state_);
}

// ---- The tree ----

class Tree : public CanvasView {
protected:
  void tree_frame() {
    zem_gui::run_frame(gui, ImVec2(400.0f, 800.0f), [&] { interface_hierarchy_panel(gui, ui); });
  }
  void click_mark(std::string_view name) {
    tree_frame();
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    ASSERT_NE(it, gui.marks().end()) << name;
    // Uses its own input, because the inherited one draws the central view between events and the
    // click has to reach the tree.
    testing::ScriptedInput(gui, [this] { tree_frame(); }).click(it->second.GetCenter());
  }
  std::vector<std::string> rows() {
    tree_frame();
    std::vector<std::string> out;
    for (const auto& [id, rect] : gui.marks()) {
      (void)rect;
      // Marks are keyed by id and not by name, so rows are recognised by trying these paths. A
      // test that expects a row at another path has to add it here.
      for (const std::string_view path : {"root.0", "root.1", "root.0.0", "root.0.1", "root.0.0.0"})
        if (id == zem_gui::mark_id(fmt::format("interface_row_{}", path))) out.emplace_back(path);
    }
    // The marks are not in path order, so the list is sorted to compare with a fixed one.
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(Tree, PaletteAddsWithFreshIdsWhereTheSelectionSays) {
  draft_of("<interface></interface>");
  click_mark("interface_add_label");
  // The first label is selected once added and cannot hold children, so the second goes into the
  // same parent, at root.1.
  click_mark("interface_add_label");
  EXPECT_EQ(attribute("root.0", "id"), "label-1");
  EXPECT_EQ(attribute("root.1", "id"), "label-2");
  EXPECT_EQ(attribute("root.1", "text"), "Label");
  EXPECT_EQ(draft().selected, "root.1");
  EXPECT_EQ(draft().undo_stack.size(), 2u);

  struct Case {
    const char* markup;
    std::optional<std::string> selected;
    const char* element;
    const char* added_at;
    const char* id;
    std::vector<std::pair<const char*, const char*>> attributes;
  };
  // The id takes the lowest free number: with panel-1 and panel-3 in use it is panel-2. A selected
  // container such as a row receives the element as its child. A selected leaf sends it to the end
  // of the parent's children, so next to a label and a row it lands at root.0.2. A selection that
  // names no element changes nothing.
  const Case cases[] = {
      {"<interface><panel id=\"panel-1\"/><panel id=\"panel-3\"/></interface>",
       std::nullopt,
       "panel",
       "root.2",
       "panel-2",
       {{"height", "8em"}, {"width", "(none)"}}},
      {"<interface><row/></interface>", "root.0", "button", "root.0.0", "button-1", {{"text", "Button"}}},
      {"<interface><panel><label/><row/></panel></interface>",
       "root.0.0",
       "image",
       "root.0.2",
       "image-1",
       {{"width", "8em"}, {"height", "8em"}}},
      {"<interface><label/></interface>", "root.5", "row", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    draft_of(c.markup);
    draft().selected = c.selected;
    ui.collapsed_interface_paths = {"root.0"};
    const std::string before = draft().source;
    add_palette_element(ui, c.element);
    if (!c.added_at) {
      EXPECT_EQ(draft().source, before);
      continue;
    }
    EXPECT_EQ(draft().selected, c.added_at);
    EXPECT_EQ(attribute(c.added_at, "id"), c.id);
    for (const auto& [name, value] : c.attributes) EXPECT_EQ(attribute(c.added_at, name), value) << name;
    // The step must hold the text as it was just before this addition.
    EXPECT_EQ(draft().undo_stack.back(), before);
  }
  // Collapsing a branch and adding into it opens it again.
  draft_of("<interface><row><label/></row></interface>");
  draft().selected = "root.0";
  ui.collapsed_interface_paths = {"root.0"};
  EXPECT_EQ(rows(), std::vector<std::string>{"root.0"});
  add_palette_element(ui, "label");
  EXPECT_EQ(rows(), (std::vector<std::string>{"root.0", "root.0.0", "root.0.1"}));
}

TEST_F(Tree, TheFilterKeepsMatchesWithTheirAncestors) {
  draft_of(
      "<interface><panel id=\"hud\"><row><label id=\"pause-menu\"/></row></panel>"
      "<label text=\"Pause game\"/></interface>");
  struct Case {
    const char* filter;
    std::set<std::string> matched;
  };
  // Every word of the filter has to be found, in any order, among an element's name, id and text
  // without regard to case. So "pause label" finds both labels, one by its id and one by its text,
  // while "pause menu" leaves out the label that says Pause game. Ancestors up to the root are
  // added to the set so the match can be reached.
  const Case cases[] = {
      {"pause", {"root", "root.0", "root.0.0", "root.0.0.0", "root.1"}},
      {"pause menu", {"root", "root.0", "root.0.0", "root.0.0.0"}},
      {"pause label", {"root", "root.0", "root.0.0", "root.0.0.0", "root.1"}},
      {"game", {"root", "root.1"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::set<std::string> matched;
    // The call also fills the set, so it has to run before the comparison below.
    EXPECT_EQ(xui_node_matches_filter(*draft().document, c.filter, "root", matched), !c.matched.empty());
    EXPECT_EQ(matched, c.matched);
  }
  // Through the panel: every matching branch open, even one collapsed.
  ui.collapsed_interface_paths = {"root.0"};
  ui.search_text = "  PAUSE-menu ";
  // Spaces around the filter are dropped. root.0 is still listed as collapsed, and its branch is
  // only shown open for the sake of the match.
  EXPECT_EQ(rows(), (std::vector<std::string>{"root.0", "root.0.0", "root.0.0.0"}));
  ui.search_text = "   ";
  // A filter of spaces alone counts as none, so root.1 returns and the collapsed state of root.0
  // applies again.
  EXPECT_EQ(rows(), (std::vector<std::string>{"root.0", "root.1"}));
  ui.search_text = "zzz";
  tree_frame();
  EXPECT_TRUE(rows().empty());
}

TEST_F(Tree, RemoveSelectedAndTheRowsSelect) {
  draft_of("<interface><panel id=\"a\"/><row/></interface>");
  click_mark("interface_row_root.1");
  EXPECT_EQ(draft().selected, "root.1");
  ui.collapsed_interface_paths = {"root.0"};
  click_mark("interface_remove_selected");
  EXPECT_EQ(draft().document->children.size(), 1u);
  // Paths are positions, so after a removal a stored one may name a different element. The whole
  // set is cleared, even though root.0 did not move here.
  EXPECT_TRUE(ui.collapsed_interface_paths.empty());
  // In Live Preview the palette and removal do nothing.
  draft().live_preview = true;
  draft().selected = "root.0";
  click_mark("interface_remove_selected");
  click_mark("interface_add_row");
  // Still one child: the removal left root.0 in place and the palette added no row.
  EXPECT_EQ(draft().document->children.size(), 1u);
}

// ---- The properties ----

class Properties : public CanvasView {
protected:
  void panel_frame() {
    zem_gui::run_frame(gui, ImVec2(400.0f, 800.0f), [&] { interface_properties_panel(gui, state_, ui); });
  }
  ImRect mark(std::string_view name) {
    panel_frame();
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(it, gui.marks().end()) << name;
    return it == gui.marks().end() ? ImRect() : it->second;
  }
  // Separate from the inherited input, which would draw the central view between events instead of
  // this panel.
  testing::ScriptedInput panel_input{gui, [this] { panel_frame(); }};
};

TEST_F(Properties, EachKeystrokeIsOneStepAndASliderDragIsOne) {
  draft_of("<interface><panel id=\"box\" style=\"width: 100px\"/></interface>");
  draft().selected = "root.0";
  panel_input.click(mark("interface_field_width").GetCenter());
  // Puts the caret behind the 100px taken from the style; otherwise the typed characters would go
  // in wherever the click had placed it.
  gui.key_event({.key = zem_gui::NamedKey::End, .pressed = true, .repeat = false, .modifiers = {}, .scancode = -1});
  panel_frame();
  // The key is released too, so that it is not still held down during the typing.
  gui.key_event({.key = zem_gui::NamedKey::End, .pressed = false, .repeat = false, .modifiers = {}, .scancode = -1});
  panel_frame();
  // A frame follows each character, which makes them two separate edits and so two undo steps.
  for (const char* ch : {"0", "%"}) {
    gui.text_input(ch);
    panel_frame();
  }
  // The field started from the style's value, and the result is written as an attribute.
  EXPECT_EQ(attribute("root.0", "width"), "100px0%");
  EXPECT_EQ(draft().undo_stack.size(), 2u);
  EXPECT_NE(draft().source.find("style=\"width: 100px\""), std::string::npos);  // the style stays

  // Many frames of dragging the opacity slider make one step at release.
  const ImRect slider = mark("interface_opacity");
  panel_input.drag_to(ImVec2(slider.Min.x + 5.0f, slider.GetCenter().y),
                      ImVec2(slider.Max.x - 40.0f, slider.GetCenter().y), 0, 8);
  // The element already has its new opacity in the middle of the drag, while the stack still holds
  // just the two typed steps.
  EXPECT_EQ(draft().undo_stack.size(), 2u);
  const std::string opacity = attribute("root.0", "opacity");
  EXPECT_NE(opacity, "(none)");
  EXPECT_EQ(opacity.size(), 5u) << opacity;  // three decimals, e.g. 0.750
  panel_input.release();
  EXPECT_EQ(draft().undo_stack.size(), 3u);
  // Passing false undoes. One call has to remove the attribute altogether, since the drag was a
  // single step and there was no opacity before it.
  interface_undo_redo(draft(), false);
  EXPECT_EQ(attribute("root.0", "opacity"), "(none)");
}

TEST_F(Properties, TextWithQuotesTypedIntoARowParsesBack) {
  draft_of("<interface><label id=\"t\"/></interface>");
  draft().selected = "root.0";
  panel_input.click(mark("interface_field_text").GetCenter());
  // Holds both kinds of quote and an ampersand, so the value cannot be put between quotes in the
  // text without escaping.
  const std::string typed = "Say \"hi\" & 'bye'";
  gui.text_input(typed);
  panel_frame();
  // Builds the document anew from the text, so the check covers what was written there and not the
  // tree that was edited in memory.
  reparse_interface_draft(draft());
  ASSERT_FALSE(draft().error);
  EXPECT_EQ(attribute("root.0", "text"), typed);
}

TEST_F(Properties, RefusesEditsWhileTheTextIsBrokenOrInLivePreview) {
  draft_of("<interface><label id=\"t\"/></interface>");
  draft().selected = "root.0";
  // mark() expects the field to be found, which shows that it is there in the ordinary case and
  // gives the absences below their meaning.
  mark("interface_field_text");
  draft().live_preview = true;
  panel_frame();
  EXPECT_FALSE(gui.marks().contains(zem_gui::mark_id("interface_field_text")));
  // The save button is still drawn, so the panel itself is there and only the editing rows are
  // gone.
  EXPECT_TRUE(gui.marks().contains(zem_gui::mark_id("interface_save")));
  draft().live_preview = false;
  // No element is at this path, so there is nothing whose fields could be shown.
  draft().selected = "root.4";
  panel_frame();
  EXPECT_FALSE(gui.marks().contains(zem_gui::mark_id("interface_field_text")));
}

}  // namespace
}  // namespace zem_editor
