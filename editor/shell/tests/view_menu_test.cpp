// The View submenu over a registry of fixture panels: one entry per
// available panel row with a title, in the rows' order, each toggling its
// row's panel; "Default" puts the rows' default layout back.
#include "zem_editor_shell/view_menu.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

// The state behind the fixture rows. Their callbacks read and write these fields, so a test sets
// up a case here and sees the effect of a menu choice in the same place.
struct Panels {
  // Names this type for the context's store of states.
  static constexpr std::string_view kTypeName = "test::Panels";
  bool side_open = true;
  bool left = true, right = false, bottom = true, hidden_row = true;
  bool bottom_available = true;
  bool friendly = true;
};
Panels& panels(EditorContext& ctx) { return ctx.state<Panels>(); }
// The available and menu_title callbacks get a const context, while visible must hand out a
// reference it can write to; hence the two forms.
const Panels& panels(const EditorContext& ctx) { return ctx.state<Panels>(); }

// Between them the rows cover a panel that can become unavailable, one whose menu title changes,
// one without a title, and two that are shown by default. The bottom row leaves shown_by_default
// unset, so restoring the layout hides it.
constexpr PanelSpec kRows[] = {
    // Listed in their order, not the order added.
    {.title = "Bottom",
     .mark = "view_bottom",
     .slot = PanelSlot::Bottom,
     .order = 30,
     .sizes = {},
     .available = [](const EditorContext& ctx) { return panels(ctx).bottom_available; },
     .visible = [](EditorContext& ctx) -> bool& { return panels(ctx).bottom; },
     .menu_title = [](const EditorContext& ctx) -> std::string_view {
       return panels(ctx).friendly ? "Friendly" : "Plain";
     },
     .dock = "bottom_dock"},
    {.title = "Left",
     .mark = "view_left",
     .slot = PanelSlot::Left,
     .order = 10,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return panels(ctx).left; },
     .shown_by_default = true},
    // No title: no entry, and "Default" leaves it.
    {.title = "",
     .mark = "hidden_row",
     .slot = PanelSlot::Bottom,
     .order = 15,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return panels(ctx).hidden_row; },
     .dock = "hidden_dock"},
    {.title = "Right",
     .mark = "view_right",
     .slot = PanelSlot::Right,
     .order = 20,
     .sizes = {},
     .visible = [](EditorContext& ctx) -> bool& { return panels(ctx).right; },
     .shown_by_default = true},
};
// Only the left side has a slot that opens and closes as a whole. Its panel counts as shown when
// both the slot and the panel's own flag are on.
constexpr SlotSpec kSlots[] = {
    {PanelSlot::Left, [](const EditorContext& ctx) { return panels(ctx).side_open; },
     [](EditorContext& ctx, const PanelSpec&) { panels(ctx).side_open = true; }},
};

// Holds a registry, a context and a GUI without a real window, so a test can ask for the entries
// as data or draw the menu and click on it.
class ViewMenu : public ::testing::Test {
protected:
  ViewMenu() {
    registry_.add(kRows);
    registry_.add(kSlots);
    // The rows' callbacks look this state up, so it must be installed before any entry is listed
    // or drawn.
    ctx_.install_state(Panels{});
    ctx_.set_gui(&gui_);
    install_fonts(gui_);
  }
  void frame() {
    zem_gui::run_frame(gui_, ImVec2(800.0f, 600.0f), [&] {
      // A fixed place and size keep the entries' positions the same from frame to frame, and leave
      // the corner near the origin free for the pointer.
      ImGui::SetNextWindowPos(ImVec2(100.0f, 100.0f));
      ImGui::SetNextWindowSize(ImVec2(300.0f, 300.0f));
      ImGui::Begin("##view", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      panel_layout_menu(ctx_);
      ImGui::End();
    });
  }
  // A mark exists only for an item that was drawn, so this tells whether an entry was on the menu.
  bool marked(std::string_view name) const { return gui_.marks().contains(zem_gui::mark_id(name)); }
  void click(std::string_view name) {
    ASSERT_TRUE(zem_gui::click_mark(gui_, name, [&] { frame(); })) << name;
    // Takes the pointer off the menu to a point outside the window, and the frame after it lets
    // the hover end before the next click.
    gui_.pointer_moved(ImVec2(5.0f, 5.0f));
    frame();
  }
  // Turns each entry into a line such as "view_left Left ticked disabled": mark, label, then its
  // states. An enabled entry adds no word, so a whole menu compares as a list of strings.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const ViewMenuEntry& e : view_menu_entries(ctx_))
      out.push_back(std::string(e.panel->mark) + " " + std::string(e.label) + (e.ticked ? " ticked" : "") +
                    (e.enabled ? "" : " disabled"));
    return out;
  }
  // Empty when the editor has no status message, which lets a test check that nothing was
  // reported.
  std::string status() const { return doc_.status ? doc_.status->text : ""; }

  EditorState doc_ = new_editor_state();
  FeatureRegistry registry_;
  // Built from the registry and the editor state, so both must be declared before it: members are
  // initialised in the order they are declared.
  EditorContext ctx_{registry_, doc_};
  zem_gui::Context gui_;
};

// Each case is checked twice, as data and as drawn marks, so the menu cannot leave out or add a
// row without a failure.
TEST_F(ViewMenu, ListsTheAvailableTitledRowsInOrderWithTheirMenuTitles) {
  struct Case {
    const char* what;
    bool bottom_available, friendly, side_open;
    std::vector<std::string> entries;
  };
  // The right panel starts hidden, so at most two views are shown. Taking away the bottom panel or
  // closing the side slot leaves one, and that entry becomes disabled.
  const Case cases[] = {
      {"every row", true, true, true, {"view_left Left ticked", "view_right Right", "view_bottom Friendly ticked"}},
      {"the row's own menu title",
       true,
       false,
       true,
       {"view_left Left ticked", "view_right Right", "view_bottom Plain ticked"}},
      // nor counts as a view: the left one is the last shown.
      {"an unavailable row has no entry", false, true, true, {"view_left Left ticked disabled", "view_right Right"}},
      // The closed side slot's panel is not shown: the last view shown is
      // the bottom one, which may not go.
      {"the last view shown is disabled",
       true,
       true,
       false,
       {"view_left Left", "view_right Right", "view_bottom Friendly ticked disabled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Panels& p = panels(ctx_);
    // Starts from the default fields, so nothing set by the case before carries over.
    p = Panels{};
    p.bottom_available = c.bottom_available;
    p.friendly = c.friendly;
    p.side_open = c.side_open;
    EXPECT_EQ(listed(), c.entries);
    frame();
    for (const PanelSpec& row : kRows) {
      // The expected lines begin with the mark, so a row should be drawn exactly when a line
      // starts with its mark. The untitled row matches none and must stay undrawn.
      const bool entry = std::ranges::any_of(c.entries, [&](const std::string& e) { return e.starts_with(row.mark); });
      EXPECT_EQ(marked(row.mark), entry) << row.mark << " drawn";
    }
    EXPECT_TRUE(marked("view_default"));
  }
}

TEST_F(ViewMenu, AnEntryTogglesItsRowAndTheLastViewStays) {
  click("view_right");
  EXPECT_TRUE(panels(ctx_).right);
  // The second click hides the panel again, which is allowed because the left and bottom panels
  // are still shown.
  click("view_right");
  EXPECT_FALSE(panels(ctx_).right);
  // Leaves the bottom panel as the only view, which the next click relies on.
  click("view_left");
  EXPECT_FALSE(panels(ctx_).left);
  // Only the bottom panel shows: its entry is drawn disabled and does
  // nothing, not even refuse.
  click("view_bottom");
  EXPECT_TRUE(panels(ctx_).bottom);
  EXPECT_EQ(status(), "");
  // A panel of the closed side slot opens the slot.
  panels(ctx_).side_open = false;
  // The flag is on but the slot is closed, so the panel counts as not shown. The click must
  // therefore open the slot and leave the flag on, not flip it off.
  panels(ctx_).left = true;
  click("view_left");
  EXPECT_TRUE(panels(ctx_).side_open);
  EXPECT_TRUE(panels(ctx_).left);
}

TEST_F(ViewMenu, DefaultShowsTheRowsDefaultsAndForgetsTheirSizes) {
  // The left and right rows share the two side docks and add nothing, and the untitled bottom row
  // is left out, so only "bottom_dock" follows them.
  const std::vector<std::string_view> remembered = remembered_panels(registry_);
  EXPECT_EQ(remembered, (std::vector<std::string_view>{"hierarchy", "inspector", "bottom_dock"}))
      << "the side docks, then the titled bottom and centre rows";
  // Stores a size for every dock, the untitled row's too, so that a size that is gone afterwards
  // was forgotten by the menu.
  for (const char* id : {"hierarchy", "inspector", "bottom_dock", "hidden_dock"})
    gui_.get_or<float>(zem_gui::panel_size_id(id), 0.0f) = 333.0f;
  // Each flag is set against its default, and the bottom one is left on although its default is
  // off, so a restore that skipped a row would show.
  Panels& p = panels(ctx_);
  p.side_open = false;
  p.left = false;
  p.right = false;
  p.hidden_row = false;
  click("view_default");
  // The slot is open again because restoring brings the first left panel forward, which sets
  // side_open; the two panel flags come from their defaults.
  EXPECT_TRUE(p.side_open && p.left && p.right);
  EXPECT_FALSE(p.bottom) << "not shown by default";
  EXPECT_FALSE(p.hidden_row) << "a row without a title keeps its flag";
  // find only looks a value up, where get_or would store one, so an empty result means that the
  // size is really gone.
  for (const char* id : {"hierarchy", "inspector", "bottom_dock"})
    EXPECT_FALSE(gui_.find<float>(zem_gui::panel_size_id(id))) << id;
  // Shows that only the listed docks are forgotten and not all stored sizes.
  EXPECT_TRUE(gui_.find<float>(zem_gui::panel_size_id("hidden_dock")));
}

}  // namespace
}  // namespace zem_editor
