// The interface editor inside the main window, in a headless GUI: the
// canvas driven by scripted pointer input through the central view (editing,
// Live Preview and presses while the game plays), the INTERFACE tree and
// INTERFACE PROPERTIES panels, and the draft among the editor's views: the
// Preview it replaces, the view tabs, a selected camera and the docks.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "panel_fixture.hpp"
#include "scripted_input.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_interface/interface_canvas.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zem_xui::Element;

// ---- The canvas host with pointer input ----

class CanvasView : public testing::PanelFixture {
protected:
  CanvasView() {
    install_fonts(gui);
    open();
  }
  // Hands back the state kept in the UI's feature store by reference, so a test that changes the
  // draft, its selection or the collapsed paths changes what the panels read in the next frame.
  InterfaceState& interface() { return ui.feature_states.get<InterfaceState>(); }
  // The draft of a document written at `path`.
  void draft_of(std::string_view text, const std::string& path = "interfaces/main.xui") {
    // The file has to exist before the load, which reads it back by path. A load can succeed and
    // still carry a parse error, so the result and its document are checked separately, with the
    // parser's message shown on failure.
    put(path, text);
    auto loaded = load_interface_draft(state_, path);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    ASSERT_TRUE(loaded->document) << loaded->error.value_or("");
    // Replaces the whole draft, including selection, undo stack and Live Preview flag. State held
    // beside the draft, such as the collapsed paths, carries over, so a test that loads several
    // documents sets it again itself.
    interface().interface_draft = std::move(*loaded);
  }
  // Dereferences without a check: a test must have loaded a draft first, and must not call this
  // after the draft is closed.
  InterfaceDraft& draft() { return *interface().interface_draft; }
  void frame() {
    // Through the central view, as the main window draws it.
    zem_gui::run_frame(gui, ImVec2(1000.0f, 800.0f), [&] { scene_game_view(context()); });
  }
  // The canvas content's top-left corner, where element offsets start.
  ImVec2 origin() {
    // Marks come from drawing, so a frame runs first to have the canvas at its current place. If
    // the mark is absent the test fails but gets a zero point, rather than reading past the end of
    // the map.
    frame();
    const auto it = gui.marks().find(zem_gui::mark_id("interface_canvas"));
    EXPECT_NE(it, gui.marks().end());
    return it == gui.marks().end() ? ImVec2() : it->second.Min;
  }
  // Turns an offset in the document into a window position. An element with x=20 and y=40 is
  // pressed at at(60, 70), which is 40 right of and 30 below its corner. Each call draws a frame.
  ImVec2 at(float x, float y) {
    const ImVec2 o = origin();
    return ImVec2(o.x + x, o.y + y);
  }
  // A missing element and a missing attribute both read "(none)", which keeps them apart from an
  // attribute that is present but empty. It reads the parsed document, not the source text, and
  // the two can differ in the middle of a drag.
  std::string attribute(const std::string& path, std::string_view name) {
    const Element* e = find_element_by_path(*draft().document, path);
    const std::string* v = e ? e->attribute(name) : nullptr;
    return v ? *v : std::string("(none)");
  }

  const ImRect kView{ImVec2(20.0f, 20.0f), ImVec2(980.0f, 780.0f)};
  // Bound to frame(), so scripted pointer events reach the central view. Fixtures that draw a lone
  // panel need their own ScriptedInput bound to that panel's frame function.
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(CanvasView, ADragMovesTheElementAndReachesTheTextOnceAtRelease) {
  draft_of("<interface><panel x=\"20\" y=\"40\" width=\"100\" height=\"60\"/></interface>");
  const std::string before = draft().source;
  // The pointer travels 30 right and 10 down, so x goes from 20 to 50 and y from 40 to 50. drag_to
  // leaves the button held, which lets the checks below look at the state before release.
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
  // The undo entry is the full text from before the drag, so one undo takes back the whole move
  // however many frames it took.
  EXPECT_EQ(draft().undo_stack[0], before);
  EXPECT_FALSE(draft().drag_origin);

  // The handle at the lower right resizes, never below 12.
  input.drag_to(at(50 + 100 - 3, 50 + 60 - 3), at(50 - 200, 50 - 200));
  input.release();
  // After the first drag the element sits at 50,50 with size 100 by 60, so its corner is at
  // 150,110 and the press at 147,107 is 3 inside it. The pointer ends at -150,-150, which would
  // make both sizes negative; each stops at 12 instead.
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
  EXPECT_EQ(draft().selected, "root.0.0");
  input.click(at(100, 150));
  EXPECT_EQ(draft().selected, "root.0");
  // Inside the included panel nothing can be selected (it lies over root.0).
  input.click(at(25, 25));
  EXPECT_EQ(draft().selected, "root.0");
  // With an error in the text nothing is selected or moved.
  draft().selected.reset();
  draft().source = "<interface>";
  // The unclosed tag makes the reparse fail. The checks after it still read draft().document, so a
  // failed reparse has to leave a document in place.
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
  // The order matters because vectors are compared: the pointer arrives first and hover adds
  // "lit", then the press logic adds "down", and the built-in "pressed" comes last.
  const std::vector<std::string> want{"lit", "down", "pressed"};
  EXPECT_EQ(draft().preview_classes["root.0"], want);
  EXPECT_FALSE(draft().selected);  // nothing is edited in Live Preview
  // Moving away keeps the classes.
  gui.pointer_moved(at(500, 300));
  // The pointer is now well outside the 120 by 50 button, and this frame lets the canvas notice
  // it.
  frame();
  EXPECT_EQ(draft().preview_classes["root.0"], want);
  EXPECT_EQ(attribute("root.0", "x"), "(none)");
}

TEST_F(CanvasView, WhilePlayingAPressRunsTheButtonsScript) {
  put("scripts/menu.x", "CREATE Menu [\n  CREATE OnPress() [ DISPLAY(\"menu pressed\") ]\n]\n");
  draft_of("<interface><button id=\"menu\" script=\"menu\" width=\"120\" height=\"50\"/></interface>");
  start_play(state_);
  ASSERT_TRUE(state_.playing);
  // Counts matching console lines instead of looking for one, so a script that ran twice for a
  // single press would fail the test.
  const auto pressed_lines = [&] {
    int n = 0;
    for (const auto& line : state_.app->world.resource<zem_core::Console>()->lines)
      if (line.text.find("menu pressed") != std::string::npos) ++n;
    return n;
  };
  // The central view while playing: the game, the draft's elements over it.
  testing::ScriptedInput playing(gui, [&] { frame(); });
  // Drawn before the position is worked out, because view_record.view_rect is filled in by drawing
  // the view.
  frame();
  // While playing, the position comes from the view rectangle instead of the canvas mark. The
  // elements start 24 in from its corner, and 60,25 is the middle of the 120 by 50 button, so the
  // press lands 84,49 from the corner.
  const ImVec2 button(view_record.view_rect.Min.x + 24.0f + 60.0f, view_record.view_rect.Min.y + 24.0f + 25.0f);
  playing.click(button);
  EXPECT_EQ(pressed_lines(), 1);
  // During play the classes are kept under a "runtime" path, apart from the "root" paths that Live
  // Preview uses for the same element.
  EXPECT_EQ(draft().preview_classes["runtime.0"], std::vector<std::string>{"pressed"});
  stop_play(state_);
}

// ---- The tree ----

class Tree : public CanvasView {
protected:
  // Draws the tree panel alone, without the canvas or docks. The search text is read anew each
  // frame, so a test can change the filter between frames.
  void tree_frame() {
    zem_gui::run_frame(gui, ImVec2(400.0f, 800.0f), [&] {
      interface_hierarchy_panel(gui, interface(), ui.feature_states.get<SearchRecord>().text);
    });
  }
  void click_mark(std::string_view name) {
    tree_frame();
    // The centre is worked out from the iterator before click() draws further frames, which may
    // rebuild the marks. A failed ASSERT leaves only this helper, not the calling test.
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    ASSERT_NE(it, gui.marks().end()) << name;
    testing::ScriptedInput(gui, [this] { tree_frame(); }).click(it->second.GetCenter());
  }
  // Marks hold ids rather than names, so the rows are found by testing a fixed list of paths. A
  // path outside the list, such as root.0.2, goes unreported; a test that needs one must add it
  // here. Sorting makes the result independent of the map's order.
  std::vector<std::string> rows() {
    tree_frame();
    std::vector<std::string> out;
    for (const auto& [id, rect] : gui.marks()) {
      (void)rect;
      for (const std::string_view path : {"root.0", "root.1", "root.0.0", "root.0.1", "root.0.0.0"})
        if (id == zem_gui::mark_id(fmt::format("interface_row_{}", path))) out.emplace_back(path);
    }
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(Tree, PaletteAddsWithFreshIdsWhereTheSelectionSays) {
  draft_of("<interface></interface>");
  click_mark("interface_add_label");
  // The first label is selected once added, and a label takes no children, so the second one
  // becomes its sibling at root.1 rather than its child.
  click_mark("interface_add_label");
  EXPECT_EQ(attribute("root.0", "id"), "label-1");
  EXPECT_EQ(attribute("root.1", "id"), "label-2");
  EXPECT_EQ(attribute("root.1", "text"), "Label");
  EXPECT_EQ(draft().selected, "root.1");
  EXPECT_EQ(draft().undo_stack.size(), 2u);

  // One palette addition: the document, the selection, the element to add, and where it should
  // land with which id and attributes. A null added_at means that nothing may be added.
  struct Case {
    const char* markup;
    std::optional<std::string> selected;
    const char* element;
    const char* added_at;
    const char* id;
    std::vector<std::pair<const char*, const char*>> attributes;
  };
  // With no selection the element goes to the end of the root, and panel-2 is the lowest id free
  // between panel-1 and panel-3. A selected row takes the new element inside. A selected label
  // passes it to its parent, at the end (root.0.2) and not right after the label. The path root.5
  // names nothing, so the text stays as it was.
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
    interface().collapsed_interface_paths = {"root.0"};
    const std::string before = draft().source;
    add_palette_element(interface(), c.element);
    if (!c.added_at) {
      EXPECT_EQ(draft().source, before);
      continue;
    }
    EXPECT_EQ(draft().selected, c.added_at);
    EXPECT_EQ(attribute(c.added_at, "id"), c.id);
    for (const auto& [name, value] : c.attributes) EXPECT_EQ(attribute(c.added_at, name), value) << name;
    EXPECT_EQ(draft().undo_stack.back(), before);
  }
  // Collapsing a branch and adding into it opens it again.
  draft_of("<interface><row><label/></row></interface>");
  draft().selected = "root.0";
  interface().collapsed_interface_paths = {"root.0"};
  EXPECT_EQ(rows(), std::vector<std::string>{"root.0"});
  add_palette_element(interface(), "label");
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
  // Every word must be found in one element, in any order and ignoring case, but the words may
  // come from different places: "pause label" matches root.1 by its text and its tag. "pause menu"
  // drops root.1, whose text lacks "menu". Matches bring in their ancestors up to "root".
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
    // The return value says whether anything matched at or below the node, while the set collects
    // the paths. With no match the set must stay empty, without even "root".
    EXPECT_EQ(xui_node_matches_filter(*draft().document, c.filter, "root", matched), !c.matched.empty());
    EXPECT_EQ(matched, c.matched);
  }
  // Through the panel: every matching branch open, even one collapsed.
  interface().collapsed_interface_paths = {"root.0"};
  ui.feature_states.get<SearchRecord>().text = "  PAUSE-menu ";
  EXPECT_EQ(rows(), (std::vector<std::string>{"root.0", "root.0.0", "root.0.0.0"}));
  ui.feature_states.get<SearchRecord>().text = "   ";
  // A filter of spaces counts as none. root.0 shows as collapsed again, so filtering opened the
  // branch only for display and left the stored collapsed paths alone.
  EXPECT_EQ(rows(), (std::vector<std::string>{"root.0", "root.1"}));
  ui.feature_states.get<SearchRecord>().text = "zzz";
  tree_frame();
  EXPECT_TRUE(rows().empty());
}

TEST_F(Tree, RemoveSelectedAndTheRowsSelect) {
  draft_of("<interface><panel id=\"a\"/><row/></interface>");
  click_mark("interface_row_root.1");
  EXPECT_EQ(draft().selected, "root.1");
  interface().collapsed_interface_paths = {"root.0"};
  click_mark("interface_remove_selected");
  EXPECT_EQ(draft().document->children.size(), 1u);
  // Paths are positions among siblings, so a removal can make a stored path point at a different
  // element. The whole set is dropped, even though root.0 itself did not move here.
  EXPECT_TRUE(interface().collapsed_interface_paths.empty());
  // In Live Preview the palette and removal do nothing.
  draft().live_preview = true;
  draft().selected = "root.0";
  // click_mark fails when a mark is missing, so these buttons must still be drawn in Live Preview
  // and merely ignore the press.
  click_mark("interface_remove_selected");
  click_mark("interface_add_row");
  EXPECT_EQ(draft().document->children.size(), 1u);
}

// ---- The properties ----

class Properties : public CanvasView {
protected:
  void panel_frame() {
    zem_gui::run_frame(gui, ImVec2(400.0f, 800.0f), [&] { interface_properties_panel(gui, state_, interface()); });
  }
  // Draws before looking up, so the rectangle fits the current selection and document. A missing
  // mark fails the test and yields an empty rectangle.
  ImRect mark(std::string_view name) {
    panel_frame();
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(it, gui.marks().end()) << name;
    return it == gui.marks().end() ? ImRect() : it->second;
  }
  testing::ScriptedInput panel_input{gui, [this] { panel_frame(); }};
};

TEST_F(Properties, EachKeystrokeIsOneStepAndASliderDragIsOne) {
  draft_of("<interface><panel id=\"box\" style=\"width: 100px\"/></interface>");
  draft().selected = "root.0";
  panel_input.click(mark("interface_field_width").GetCenter());
  // The click puts the caret wherever it landed in the field, so End moves it behind the existing
  // value. Press and release each get a frame of their own, to be handled before any text arrives.
  gui.key_event({.key = zem_gui::NamedKey::End, .pressed = true, .repeat = false, .modifiers = {}, .scancode = -1});
  panel_frame();
  gui.key_event({.key = zem_gui::NamedKey::End, .pressed = false, .repeat = false, .modifiers = {}, .scancode = -1});
  panel_frame();
  // One frame per character makes each a separate edit, hence two undo steps.
  for (const char* ch : {"0", "%"}) {
    gui.text_input(ch);
    panel_frame();
  }
  // The field started out with the style's value, "100px", and the two characters were appended to
  // it. The edit is written as a width attribute.
  EXPECT_EQ(attribute("root.0", "width"), "100px0%");
  EXPECT_EQ(draft().undo_stack.size(), 2u);
  EXPECT_NE(draft().source.find("style=\"width: 100px\""), std::string::npos);  // the style stays

  // Many frames of dragging the opacity slider make one step at release.
  const ImRect slider = mark("interface_opacity");
  panel_input.drag_to(ImVec2(slider.Min.x + 5.0f, slider.GetCenter().y),
                      ImVec2(slider.Max.x - 40.0f, slider.GetCenter().y), 0, 8);
  // The attribute already follows the slider here, but the undo stack still holds only the two
  // keystrokes.
  EXPECT_EQ(draft().undo_stack.size(), 2u);
  const std::string opacity = attribute("root.0", "opacity");
  EXPECT_NE(opacity, "(none)");
  EXPECT_EQ(opacity.size(), 5u) << opacity;  // three decimals, e.g. 0.750
  panel_input.release();
  EXPECT_EQ(draft().undo_stack.size(), 3u);
  // Passing false undoes. One step takes the attribute away altogether, back to the state before
  // the drag and not to some value in the middle of it.
  interface_undo_redo(draft(), false);
  EXPECT_EQ(attribute("root.0", "opacity"), "(none)");
}

TEST_F(Properties, TextWithQuotesTypedIntoARowParsesBack) {
  draft_of("<interface><label id=\"t\"/></interface>");
  draft().selected = "root.0";
  panel_input.click(mark("interface_field_text").GetCenter());
  const std::string typed = "Say \"hi\" & 'bye'";
  gui.text_input(typed);
  panel_frame();
  // Parsing the source again is the point of the test: quotes and the ampersand have to be escaped
  // when written, or the text would no longer parse or would give back a different value.
  reparse_interface_draft(draft());
  ASSERT_FALSE(draft().error);
  EXPECT_EQ(attribute("root.0", "text"), typed);
}

TEST_F(Properties, RefusesEditsWhileTheTextIsBrokenOrInLivePreview) {
  draft_of("<interface><label id=\"t\"/></interface>");
  draft().selected = "root.0";
  // Checks that the field is there in the normal case, so that its absence below is due to Live
  // Preview or to the selection.
  mark("interface_field_text");
  draft().live_preview = true;
  panel_frame();
  EXPECT_FALSE(gui.marks().contains(zem_gui::mark_id("interface_field_text")));
  EXPECT_TRUE(gui.marks().contains(zem_gui::mark_id("interface_save")));
  draft().live_preview = false;
  // The document has a single child, root.0, so this selection names no element and there is
  // nothing to show fields for.
  draft().selected = "root.4";
  panel_frame();
  EXPECT_FALSE(gui.marks().contains(zem_gui::mark_id("interface_field_text")));
}

// ---- Among the editor's views ----

constexpr std::string_view kMenu =
    "<interface>\n"
    "  <panel id=\"top\">\n"
    "    <label id=\"title\" text=\"Menu\" />\n"
    "    <button id=\"play\" text=\"Play\" />\n"
    "    <button id=\"quit\" text=\"Quit\" />\n"
    "  </panel>\n"
    "</interface>\n";

// Builds the complete main window instead of one view, so tabs, docks and panels act on the draft
// together, as they do in the editor.
class DraftInEditor : public testing::PanelFixture {
protected:
  DraftInEditor() {
    put("interfaces/menu.xui", kMenu);
    open();
    install_fonts(gui);
  }
  InterfaceState& interface() { return ui.feature_states.get<InterfaceState>(); }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  void open_menu() {
    open_interface_asset(context(), "interfaces/menu.xui");
    ASSERT_TRUE(interface().interface_draft);
  }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 800.0f), [&] {
      build_main_ui(gui, state_, ui, shell, view_record, {now, {}});
    });
  }
  void click(std::string_view name) {
    ASSERT_TRUE(zem_gui::click_mark(gui, name, [&] { frame(); })) << name;
  }
  // One newline at the end makes the text differ from the saved one while it still parses. The
  // source is changed directly, so no undo step is recorded.
  void make_dirty() { interface().interface_draft->source += "\n"; }

  // The clock handed to every frame. It stands still unless a test moves it, so timed behaviour
  // does not depend on how fast the test runs.
  MonotonicTime now = std::chrono::steady_clock::now();
};

TEST_F(DraftInEditor, OpeningAgainKeepsEditsAndADirtyDraftRefusesAnother) {
  put("interfaces/hud.xui", "<interface />");
  open_menu();
  make_dirty();
  // Puts the Preview in front and hides a panel, so that opening the same asset again has to bring
  // the draft back into view without reloading it.
  previews_of(ui).preview_tab = true;
  panel_shown(view_record, *editor_registry().find_panel("view_4")) = false;
  open_interface_asset(context(), "interfaces/menu.xui");
  EXPECT_TRUE(interface_draft_dirty(*interface().interface_draft));  // not reloaded
  EXPECT_FALSE(previews_of(ui).preview_tab);
  EXPECT_TRUE(central_view_flag(editor_registry(), view_record));

  open_interface_asset(context(), "interfaces/hud.xui");
  EXPECT_EQ(interface().interface_draft->path, "interfaces/menu.xui");
  EXPECT_EQ(status(), "Save or revert the current interface before opening another one.");

  revert_interface_draft(*interface().interface_draft);
  // A collapsed path belongs to the document it was set in, so opening another one has to clear
  // it.
  interface().collapsed_interface_paths.insert("root.0");
  open_interface_asset(context(), "interfaces/hud.xui");
  EXPECT_EQ(interface().interface_draft->path, "interfaces/hud.xui");
  EXPECT_TRUE(interface().collapsed_interface_paths.empty());

  // A file that does not read is reported and changes nothing.
  open_interface_asset(context(), "interfaces/none.xui");
  EXPECT_EQ(interface().interface_draft->path, "interfaces/hud.xui");
  EXPECT_NE(status().find("interfaces/none.xui"), std::string::npos) << status();
}

TEST_F(DraftInEditor, TheViewTabsRefuseADirtyDraftAndCloseACleanOne) {
  open_menu();
  make_dirty();
  // Set so that the refused click can be seen to change nothing; the accepted click further down
  // turns it off.
  state_.game_camera = true;
  click("scene_view");
  ASSERT_TRUE(interface().interface_draft);
  EXPECT_EQ(status(), "Save or revert the current interface before returning to the scene.");
  EXPECT_TRUE(state_.game_camera);
  // The notice shows for 4 seconds, then goes.
  now = state_.status->set_at + 4s;
  // The time is exactly 4 seconds after the notice was set, and that still counts as showing. The
  // next step, at 4.010 seconds, is past the limit.
  frame();
  EXPECT_TRUE(state_.status);
  now += 10ms;
  frame();
  EXPECT_FALSE(state_.status);

  revert_interface_draft(*interface().interface_draft);
  click("scene_view");
  EXPECT_FALSE(interface().interface_draft);
  EXPECT_FALSE(state_.game_camera);
}

TEST_F(DraftInEditor, SelectingACameraClosesACleanDraftAndKeepsADirtyOne) {
  std::optional<zem_ecs::Entity> camera, other;
  // Picks one entity with a camera and one without, since the test needs to switch between the
  // two. Which ones they are does not matter.
  for (zem_ecs::Entity e : state_.app->world.alive_entities()) {
    if (state_.app->world.has<zem_gamesys::Camera>(e)) {
      camera = e;
    } else if (!other) {
      other = e;
    }
  }
  ASSERT_TRUE(camera && other);
  open_menu();
  make_dirty();
  state_.selection = camera;
  frame();
  EXPECT_TRUE(interface().interface_draft);
  // Moving off the camera also makes the later return to it a change of selection, which is what
  // the closing depends on.
  state_.selection = other;
  frame();
  EXPECT_TRUE(interface().interface_draft);  // not a camera

  revert_interface_draft(*interface().interface_draft);
  frame();
  // The draft is clean now, but cleanliness alone does not close it: only a newly selected camera
  // does.
  EXPECT_TRUE(interface().interface_draft);  // the selection did not change
  state_.selection = camera;
  frame();
  EXPECT_FALSE(interface().interface_draft);
}

TEST_F(DraftInEditor, TheDraftTakesTheDocksAndHidesTheBottomPanels) {
  // Whether a dock panel's child window was drawn in the last frame.
  const auto panel_drawn = [&](std::string_view id) {
    zem_gui::ContextScope scope(gui);
    // ImGui keeps windows in this list after they stop being drawn, so presence alone proves
    // nothing. It copies Active to WasActive at the start of the next frame, which is why two
    // frames are run before each group of checks. Child window names hold the parent's name, a
    // slash, the id and an underscore.
    for (const ImGuiWindow* window : gui.raw()->Windows) {
      const std::string_view name(window->Name);
      if (window->WasActive && name.find(fmt::format("/{}_", id)) != std::string_view::npos) return true;
    }
    return false;
  };
  state_.console_visible = true;
  state_.diagram_visible = true;
  frame();
  frame();
  EXPECT_TRUE(panel_drawn("console"));
  EXPECT_TRUE(panel_drawn("diagram"));
  // The palette belongs to the draft, so it must be absent until one is open.
  EXPECT_FALSE(gui.marks().contains(zem_gui::mark_id("interface_add_label")));
  open_menu();
  frame();
  frame();
  EXPECT_FALSE(panel_drawn("console"));
  EXPECT_FALSE(panel_drawn("diagram"));
  for (const std::string_view mark : {"interface_add_label", "interface_save", "interface_canvas", "interface_undo"})
    EXPECT_TRUE(gui.marks().contains(zem_gui::mark_id(mark))) << mark;
  // The visibility flags set at the start are not set again, so the console returning shows that
  // the draft only hid the panels and did not switch them off.
  close_interface_draft(interface());
  frame();
  frame();
  EXPECT_TRUE(panel_drawn("console"));
}

}  // namespace
}  // namespace zem_editor
