// The shell's menus and header strips drawn from a small registry of
// fixture rows: entries in their order with their submenus and sources, a
// click running the chosen row only while it is enabled, and header items
// at the places their slots give them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_input.hpp"
#include "strip_window.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/header.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_shell/menus.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

// The strips' sizes and the expected positions in the tests are all worked out from this size.
const ImVec2 kMenuScreen{1280.0f, 800.0f};

// What the fixture rows did.
struct Picks {
  static constexpr std::string_view kTypeName = "test::Picks";
  // Holds the names in the order the rows ran, so a row that should not have run shows up as an
  // extra entry.
  std::vector<std::string> ran;
  bool hide_fourth = false;
  bool items_shown = true;
};

Picks& picks(EditorContext& ctx) { return ctx.state<Picks>(); }
// Keeps a row disabled. Such rows still have a run callback that records a name, so a click
// wrongly let through would be seen.
bool never(const EditorContext&) { return false; }

// Added out of order, across two tables, with a source and a submenu in
// between: the menu shows them by order.
constexpr MenuEntry kLaterEntries[] = {
    {.path = "Test/Fourth",
     .mark = "fourth",
     .order = 40,
     .shown = [](const EditorContext& ctx) { return !ctx.state<Picks>().hide_fourth; },
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("fourth"); }},
    {.path = "Test/Off",
     .mark = "off",
     .tooltip = "Never now",
     .order = 50,
     .enabled = never,
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("off"); }},
    {.path = "Other/Elsewhere",
     .mark = "elsewhere",
     .order = 5,
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("elsewhere"); }},
};
// The orders 10 and 20 come before the 40 of the table above, although this table is added later.
// A menu that kept the order of adding would show Fourth first.
constexpr MenuEntry kEarlierEntries[] = {
    {.path = "Test/Second",
     .mark = "second",
     .order = 20,
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("second"); }},
    {.path = "Test/First",
     .mark = "first",
     .order = 10,
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("first"); }},
    {.path = "Test/Sub/Inside",
     .mark = "inside",
     .order = 60,
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("inside"); }},
    // A submenu with nothing to choose is itself disabled.
    {.path = "Test/Shut/Never",
     .mark = "never",
     .order = 70,
     .enabled = never,
     .run = [](EditorContext& ctx) { picks(ctx).ran.push_back("never"); }},
};
// A source takes part in the sorting like an entry: with 30 its item lands between Second at 20
// and Fourth at 40.
constexpr MenuSource kSources[] = {{"Test", 30, [](EditorContext&) {
                                      ImGui::MenuItem("Made now");
                                      // A plain ImGui item leaves no mark, so the source records
                                      // one itself. The rectangle calls refer to the last item
                                      // submitted, so no other item may come between.
                                      zem_gui::mark_widget(zem_gui::Context::current(), "made_now",
                                                           ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
                                    }}};

// Far is listed before Near but has the higher order, which tells sorting by order apart from
// table order. An item with a null condition is shown without asking; item_hidden asks the
// fixture's state.
constexpr HeaderItem kItems[] = {
    {"item_right_far", HeaderSlot::Right, 2, nullptr, [](EditorContext&) { ImGui::Button("Far"); }},
    {"item_right_near", HeaderSlot::Right, 1, nullptr, [](EditorContext&) { ImGui::Button("Near"); }},
    {"item_left", HeaderSlot::Left, 0, nullptr, [](EditorContext&) { ImGui::Button("Left"); }},
    {"item_centre", HeaderSlot::Centre, 0, nullptr, [](EditorContext&) { ImGui::Button("Centre"); }},
    {"item_status", HeaderSlot::StatusBar, 0, nullptr, [](EditorContext&) { ImGui::Button("Status"); }},
    {"item_hidden", HeaderSlot::Right, 3, [](const EditorContext& ctx) { return ctx.state<Picks>().items_shown; },
     [](EditorContext&) { ImGui::Button("Hidden"); }},
};

void install_rows(FeatureRegistry& r) {
  r.add(kLaterEntries);
  r.add(kSources);
  r.add(kEarlierEntries);
  r.add(kItems);
}
constexpr EditorFeature kFeatures[] = {{"rows", {}, install_rows}};

using testing::strip;

// Draws menus and strips from a registry that holds only the fixture rows. The tests choose what
// frame() draws through menu_ and strips_, and read the result back from the marks and from the
// names in ran().
class MenuRows : public ::testing::Test {
protected:
  MenuRows() {
    EXPECT_TRUE(registry_.install(kFeatures));
    ctx_.install_state(Picks{});
    // The UI state is made from the editor's own registry, whereas the context looks up its rows
    // in registry_.
    install_ui(ctx_, editor_ui_new(editor_registry()));
    ctx_.install_state(ShellState{});
    ctx_.set_gui(&gui_);
  }

  void frame() {
    zem_gui::run_frame(gui_, kMenuScreen, [&] {
      if (menu_) strip("##menu", ImVec2(100, 100), ImVec2(300, 400), [&] { menu_items(ctx_, *menu_); });
      if (strips_) {
        strip("##header", ImVec2(0, 0), ImVec2(kMenuScreen.x, 64), [&] { header_panel(ctx_); });
        strip("##status", ImVec2(0, kMenuScreen.y - 40), ImVec2(kMenuScreen.x, 40), [&] { status_bar_panel(ctx_); });
      }
    });
  }
  // An empty result means that the last frame did not draw the mark, which the tests use as their
  // check for visibility.
  std::optional<ImRect> rect(std::string_view name) const {
    auto it = gui_.marks().find(zem_gui::mark_id(name));
    if (it == gui_.marks().end()) return std::nullopt;
    return it->second;
  }
  // The marked entries from the top down.
  std::vector<std::string_view> shown_in_order(std::initializer_list<std::string_view> names) const {
    // Pairs sort by their first part, the top edge, so the names come out from the top down. Names
    // without a mark are left out, which lets one comparison check both presence and order.
    std::vector<std::pair<float, std::string_view>> found;
    for (std::string_view n : names)
      if (const auto r = rect(n)) found.emplace_back(r->Min.y, n);
    std::ranges::sort(found);
    std::vector<std::string_view> out;
    for (const auto& [y, n] : found) out.push_back(n);
    return out;
  }
  // Draws twice before looking up the mark, so that the click goes to where the entry stands after
  // the latest change.
  void click(std::string_view name) {
    frame();
    frame();
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    testing::ScriptedInput(gui_, [&] { frame(); }).click(r->GetCenter());
    // The menu window reaches from y 100 to 500, so at 700 the pointer hovers none of its entries.
    gui_.pointer_moved(ImVec2(640, 700));
    frame();
  }
  std::vector<std::string>& ran() { return ctx_.state<Picks>().ran; }

  FeatureRegistry registry_;
  zem_editor::EditorState doc_ = new_editor_state();
  // Built from registry_ and doc_, so it has to be declared after them: members are initialised in
  // the order of their declaration.
  EditorContext ctx_{registry_, doc_};
  zem_gui::Context gui_;
  std::optional<std::string_view> menu_;
  bool strips_ = false;
};

TEST_F(MenuRows, AMenuShowsItsEntriesSourcesAndSubmenusInOrder) {
  menu_ = "Test";
  frame();
  frame();
  // Names every fixture entry, so the shorter lists expected below also prove that the others are
  // not drawn.
  const std::initializer_list<std::string_view> all{"first", "second",    "made_now", "fourth",
                                                    "off",   "elsewhere", "inside",   "never"};
  EXPECT_EQ(shown_in_order(all), (std::vector<std::string_view>{"first", "second", "made_now", "fourth", "off"}))
      << "another menu's entry and the closed submenu's entry are not drawn";
  ctx_.state<Picks>().hide_fourth = true;
  frame();
  EXPECT_EQ(shown_in_order(all), (std::vector<std::string_view>{"first", "second", "made_now", "off"}));

  // With the submenu's own path as the menu, its entries are drawn directly and no click is needed
  // to open it.
  menu_ = "Test/Sub";
  frame();
  EXPECT_EQ(shown_in_order(all), (std::vector<std::string_view>{"inside"}));
}

TEST_F(MenuRows, AClickRunsTheEntryOnlyWhileItIsEnabled) {
  menu_ = "Test";
  click("second");
  EXPECT_EQ(ran(), (std::vector<std::string>{"second"}));
  // A disabled entry is still drawn and marked, so the click finds its place; only the run is held
  // back.
  click("off");
  EXPECT_EQ(ran(), (std::vector<std::string>{"second"})) << "a disabled entry does not run";
  click("first");
  EXPECT_EQ(ran(), (std::vector<std::string>{"second", "first"}));
}

TEST_F(MenuRows, ASubmenuOpensOnlyWhileOneOfItsEntriesIsEnabled) {
  menu_ = "Test";
  frame();
  frame();
  const auto first = rect("first"), second = rect("second"), off = rect("off");
  ASSERT_TRUE(first && second && off);
  // The two submenus follow the last entry, one line apart.
  const float line = second->Min.y - first->Min.y;
  // Takes only a height, as the column is that of the off entry. The additional frame after the
  // release gives an opened submenu time to be drawn before its marks are read.
  const auto press = [&](float y) {
    gui_.pointer_moved(ImVec2(off->GetCenter().x, y));
    frame();
    gui_.pointer_button(0, true);
    frame();
    gui_.pointer_button(0, false);
    frame();
    frame();
  };
  // Shut has order 70 against 60 for Sub, so it is the second line down. It is tried first, while
  // no other submenu is open that could affect the result.
  press(off->GetCenter().y + 2.0f * line);
  EXPECT_FALSE(rect("never")) << "the disabled submenu stays shut";
  press(off->GetCenter().y + line);
  ASSERT_TRUE(rect("inside")) << "the submenu opened";
  EXPECT_FALSE(rect("never"));
}

TEST_F(MenuRows, HeaderItemsSitAtTheirSlotsInOrder) {
  strips_ = true;
  // Right-to-left rows take their widths from the frame before.
  frame();
  frame();
  const auto left = rect("item_left"), near = rect("item_right_near"), far = rect("item_right_far"),
             centre = rect("item_centre"), status = rect("item_status"), hidden = rect("item_hidden"),
             play = rect("header_play"), menu = rect("project_menu");
  // The item named hidden is expected here, because items_shown starts as true; it goes only at
  // the end of the test.
  ASSERT_TRUE(left && near && far && centre && status && hidden && play && menu);
  const ImRect header(0, 0, kMenuScreen.x, 64), bar(0, kMenuScreen.y - 40, kMenuScreen.x, kMenuScreen.y);
  for (const ImRect& r : {*left, *near, *far, *centre, *hidden}) EXPECT_TRUE(header.Contains(r));
  EXPECT_TRUE(bar.Contains(*status));
  EXPECT_LT(left->Max.x, kMenuScreen.x * 0.25f) << "after the logo and wordmark";
  // The centre is that of the whole strip, 640 of 1280, and not of the gap between the left and
  // right groups, which differ in width.
  EXPECT_NEAR(centre->GetCenter().x, kMenuScreen.x * 0.5f, 1.0f);
  EXPECT_NEAR(centre->GetCenter().y, 32.0f, 1.0f);
  // From the right edge inwards: Play, then the items by order, then the
  // shell's menus.
  EXPECT_LT(near->Max.x, play->Min.x);
  // In the right slot a higher order lies further left: Near with 1, Far with 2, then the hidden
  // item with 3.
  EXPECT_LT(far->Max.x, near->Min.x);
  EXPECT_LT(hidden->Max.x, far->Min.x);
  EXPECT_LT(menu->Max.x, hidden->Min.x);
  // Three quarters of the width is 960, so the item has to lie wholly in the last 320 of the bar.
  EXPECT_GT(status->Min.x, kMenuScreen.x * 0.75f) << "the status group starts at the right edge";

  ctx_.state<Picks>().items_shown = false;
  frame();
  frame();
  EXPECT_FALSE(rect("item_hidden"));
}

}  // namespace
}  // namespace zem_editor
