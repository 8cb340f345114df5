// The program's table of features: what the window lane and the shell rely
// on holds for every row, and the main window draws a frame with each
// document in front.
#include "zem_editor_features/features.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "popup_rows.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

// What is wrong with a table of features, one line a fault.
std::vector<std::string> table_faults(std::span<const EditorFeature> features, const FeatureRegistry& registry) {
  // The faults come out block by block, and within a counting block in key order.
  // TheCheckFindsEachFault compares the whole list, so moving a check also means moving its
  // expected line.
  std::vector<std::string> faults;
  std::set<std::string_view> before;
  for (const EditorFeature& f : features) {
    for (std::string_view needed : f.requires_features)
      if (!before.contains(needed))
        faults.push_back(fmt::format("{} requires {}, not listed before it", f.name, needed));
    // Added after its own needs are checked, so a feature that requires itself is a fault too.
    before.insert(f.name);
  }
  // The window lane finds widgets by these marks: one of each among
  // panels, menu entries, cards, components, header items and the Assets
  // panel's New entries; popups are told apart by theirs.
  std::map<std::string_view, int> widget_marks;
  // These counts share one map across the kinds of row, so a panel and a menu entry with the same
  // mark collide.
  for (const PanelSpec* p : registry.panels()) ++widget_marks[p->mark];
  for (const MenuEntry* e : registry.menu_entries()) ++widget_marks[e->mark];
  for (const CardSpec* c : registry.cards()) ++widget_marks[c->mark];
  for (const ComponentSpec* c : registry.components()) ++widget_marks[c->mark];
  for (const HeaderItem* h : registry.header_items()) ++widget_marks[h->mark];
  for (const AssetKindSpec* k : registry.asset_kinds()) {
    // A kind without a create function has no New entry, so its marks are not counted and may be
    // empty.
    if (!k->creates.run) continue;
    ++widget_marks[k->creates.menu_mark];
    ++widget_marks[k->creates.button_mark];
  }
  for (const auto& [mark, count] : widget_marks)
    if (mark.empty() || count > 1) faults.push_back(fmt::format("the mark \"{}\" is used {} times", mark, count));
  std::map<std::string_view, int> popup_marks;
  // Kept apart from the widget marks, so a popup may have the same mark as a widget.
  for (const PopupSpec* p : registry.popups()) ++popup_marks[p->mark];
  for (const auto& [mark, count] : popup_marks)
    if (mark.empty() || count > 1) faults.push_back(fmt::format("the popup mark \"{}\" is used {} times", mark, count));
  std::map<int, int> card_orders;
  // Comparing with 2 reports a shared order once, at the second card; a third card with that order
  // adds no further line.
  for (const CardSpec* c : registry.cards())
    if (++card_orders[c->order] == 2) faults.push_back(fmt::format("two cards share the order {}", c->order));
  for (const CardSpec* c : registry.cards())
    if (!c->draw) faults.push_back(fmt::format("the card {} lacks a function", c->mark));
  // The Add component menu stands in the components' order.
  std::map<int, int> component_orders;
  for (const ComponentSpec* c : registry.components()) {
    if (++component_orders[c->order] == 2) faults.push_back(fmt::format("two components share the order {}", c->order));
    if (!c->has || !c->add) faults.push_back(fmt::format("the component {} lacks a function", c->mark));
  }
  for (const ComponentSource* s : registry.component_sources())
    if (!s->draw_entries) faults.push_back(fmt::format("the component source {} lacks a function", s->group));
  // Within one menu, entries and sources take their places by order alone.
  std::map<std::pair<std::string_view, int>, int> menu_orders;
  for (const MenuEntry* e : registry.menu_entries()) {
    // The last slash parts the menu from the text, so M/Sub/Deeper is the entry Deeper of the menu
    // M/Sub. A path with no slash, with nothing before it or with nothing after it is a fault, and
    // such an entry takes no part in the order count.
    const std::size_t slash = e->path.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == e->path.size() || !e->run)
      faults.push_back(fmt::format("the menu entry {} lacks a menu, a text or a function", e->mark));
    else
      ++menu_orders[{e->path.substr(0, slash), e->order}];
  }
  for (const MenuSource* m : registry.menu_sources()) {
    if (m->menu.empty() || !m->draw) faults.push_back(fmt::format("a source of the menu \"{}\" lacks one", m->menu));
    // Counted in the same map as the entries, since a source and an entry of one menu compete for
    // the same places.
    ++menu_orders[{m->menu, m->order}];
  }
  // Reported only after both loops, so that the number covers entries and sources together.
  for (const auto& [where, count] : menu_orders)
    if (count > 1)
      faults.push_back(fmt::format("{} rows of the menu {} share the order {}", count, where.first, where.second));
  for (const HeaderItem* h : registry.header_items())
    if (!h->draw) faults.push_back(fmt::format("the header item {} lacks a function", h->mark));
  // A document may offer both undo and redo or neither; only one without the other is a fault.
  for (const DocumentSpec* d : registry.documents())
    if ((d->undo == nullptr) != (d->redo == nullptr))
      faults.push_back(fmt::format("the document {} has undo or redo without the other", d->mark));
  for (const PopupSpec* p : registry.popups()) {
    if (!p->is_open || !p->draw || !p->close) faults.push_back(fmt::format("the popup {} lacks a function", p->mark));
    // Each minimum must be above zero and no larger than the size the popup starts with. One line
    // covers whichever of the four conditions fails.
    if (p->sizes.min_width > p->sizes.width || p->sizes.min_height > p->sizes.height || p->sizes.min_width <= 0.0 ||
        p->sizes.min_height <= 0.0)
      faults.push_back(fmt::format("the popup {} has sizes out of order", p->mark));
  }
  for (const PanelSpec* p : registry.panels()) {
    if (!p->draw) faults.push_back(fmt::format("the panel {} lacks a function", p->mark));
    // The view record keeps the flags of the View menu's panels; one
    // without an entry could never show or hide.
    if (p->title.empty() && !p->visible) faults.push_back(fmt::format("the panel {} has no flag of its own", p->mark));
  }
  // The dock stacks each slot's panels by order, and remembers an area's
  // size (or finds a tab) by its dock name.
  std::map<std::pair<PanelSlot, int>, int> slot_orders;
  std::map<std::string_view, int> dock_names;
  for (const PanelSpec* p : registry.panels()) {
    // The key includes the slot, so a left and a bottom panel may both have order 1.
    if (++slot_orders[{p->slot, p->order}] == 2)
      faults.push_back(fmt::format("two panels of one slot share the order {}", p->order));
    // Dock names are counted over all slots together, unlike the orders.
    ++dock_names[p->dock];
  }
  // An empty name is a fault even when one panel alone has it, hence a message such as "is used 1
  // times".
  for (const auto& [name, count] : dock_names)
    if (name.empty() || count > 1) faults.push_back(fmt::format("the dock name \"{}\" is used {} times", name, count));
  return faults;
}

TEST(FeatureTable, TheProgramsTableHasNoFault) {
  // Compared with an empty list rather than tested for emptiness, so a failure prints the faults
  // themselves.
  EXPECT_EQ(table_faults(editor_features(), editor_registry()), std::vector<std::string>{});
  // Equal counts show that no row of the table was left out when the registry was built.
  EXPECT_EQ(editor_registry().features().size(), editor_features().size());
}

// The check above finds each kind of fault it looks for.
constexpr std::string_view kNeedsLater[] = {"later"};
// A and B share a mark, A and C a dock name, and C and D a slot and order. B also lacks a draw
// function, and D stops early and so has no dock name. The last row has neither title nor flag.
// The flag functions throw because there is no bool to return; the check only looks at whether the
// pointers are set.
constexpr PanelSpec kTwinPanels[] = {
    {"A",
     "same",
     PanelSlot::Left,
     0,
     {},
     nullptr,
     [](EditorContext&) -> bool& { throw 0; },
     [](EditorContext&) {},
     nullptr,
     "a_tab"},
    {"B", "same", PanelSlot::Left, 1, {}, nullptr, nullptr, nullptr, nullptr, "b_tab"},
    {"C",
     "other",
     PanelSlot::Bottom,
     1,
     {},
     nullptr,
     [](EditorContext&) -> bool& { throw 0; },
     [](EditorContext&) {},
     nullptr,
     "a_tab"},
    {"D", "fourth", PanelSlot::Bottom, 1, {}, nullptr, [](EditorContext&) -> bool& { throw 0; }, [](EditorContext&) {}},
    {"", "untitled", PanelSlot::Bottom, 2, {}, nullptr, nullptr, [](EditorContext&) {}, nullptr, "e_tab"},
};
constexpr CardSpec kTiedCards[] = {{.order = 3, .header = "", .mark = "c1"}, {.order = 3, .header = "", .mark = "c2"}};
// Both rows have order 5, and only B lacks its add function, so the pair yields two faults.
constexpr ComponentSpec kTiedComponents[] = {
    {"A", "add_a", "", [](const EditorContext&) { return false; }, [](EditorContext&) {}, 5},
    {"B", "add_b", "", [](const EditorContext&) { return false; }, nullptr, 5},
};
constexpr ComponentSource kBareSource[] = {{"Found", nullptr}};
// Leaves redo unset, which makes undo stand alone.
constexpr DocumentSpec kUndoOnly[] = {{.tab_title = "",
                                       .mark = "undo_only",
                                       .is_open = [](const EditorContext&) { return false; },
                                       .undo = [](EditorContext&) {}}};
constexpr PopupSpec kSmallPopup[] = {{"Zem", "small", {100, 100, 200, 50}, false, nullptr, nullptr, nullptr}};
// One and Two both have order 4 in the menu M, but Two has no function and so is reported without
// being counted. Deeper belongs to M/Sub and does not tie with them. Bare has no menu at all.
constexpr MenuEntry kTiedEntries[] = {
    {.path = "M/One", .mark = "one", .order = 4, .run = [](EditorContext&) {}},
    {.path = "M/Sub/Deeper", .mark = "deeper", .order = 4, .run = [](EditorContext&) {}},
    {.path = "M/Two", .mark = "two", .order = 4},
    {.path = "Bare", .mark = "bare", .order = 1, .run = [](EditorContext&) {}},
};
// Ties with the entry One at order 4 of the menu M, which gives the expected "2 rows".
constexpr MenuSource kTiedSource[] = {{"M", 4, [](EditorContext&) {}}};
// Repeats the mark of the menu entry One, to show that marks are compared across kinds of row.
constexpr HeaderItem kTwinItems[] = {{"one", HeaderSlot::Right, 0, nullptr, nullptr}};
// The menu mark and the button mark of one and the same row collide here.
constexpr AssetKindSpec kTwinCreation[] = {{.creates = {"thing", "made", "made", [](EditorContext&) {}}}};

TEST(FeatureTable, TheCheckFindsEachFault) {
  FeatureRegistry registry;
  registry.add(kTwinPanels);
  registry.add(kTiedCards);
  registry.add(kTiedComponents);
  registry.add(kBareSource);
  registry.add(kUndoOnly);
  registry.add(kSmallPopup);
  registry.add(kTiedEntries);
  registry.add(kTiedSource);
  registry.add(kTwinItems);
  registry.add(kTwinCreation);
  // Stays out of the registry, which gets its rows directly. The check reads only the names and
  // needs of these features, so their install functions can be null.
  const EditorFeature features[] = {{"early", kNeedsLater, nullptr}, {"later", {}, nullptr}};
  // The whole list is compared, so a fault too many fails as well as one missing. The entry bare
  // comes before two although the table lists it after: the registry does not hand entries back as
  // listed.
  EXPECT_EQ(table_faults(features, registry), (std::vector<std::string>{
                                                  "early requires later, not listed before it",
                                                  "the mark \"made\" is used 2 times",
                                                  "the mark \"one\" is used 2 times",
                                                  "the mark \"same\" is used 2 times",
                                                  "two cards share the order 3",
                                                  "the card c1 lacks a function",
                                                  "the card c2 lacks a function",
                                                  "two components share the order 5",
                                                  "the component add_b lacks a function",
                                                  "the component source Found lacks a function",
                                                  "the menu entry bare lacks a menu, a text or a function",
                                                  "the menu entry two lacks a menu, a text or a function",
                                                  "2 rows of the menu M share the order 4",
                                                  "the header item one lacks a function",
                                                  "the document undo_only has undo or redo without the other",
                                                  "the popup small lacks a function",
                                                  "the popup small has sizes out of order",
                                                  "the panel same lacks a function",
                                                  "the panel untitled has no flag of its own",
                                                  "two panels of one slot share the order 1",
                                                  "the dock name \"\" is used 1 times",
                                                  "the dock name \"a_tab\" is used 2 times",
                                              }));
}

TEST(FeatureTable, PopupSizesAndTitles) {
  const PopupSpec& manager = testing::popup_row("circuit_manager");
  EXPECT_EQ(manager.sizes.width, 860.0);
  EXPECT_EQ(manager.sizes.height, 620.0);
  EXPECT_EQ(manager.sizes.min_width, 780.0);
  EXPECT_EQ(manager.sizes.min_height, 520.0);
  std::vector<std::string_view> boxed;
  for (const PopupSpec* p : editor_registry().popups()) {
    // Every popup has the program's title except the one row named here, so a new popup with its
    // own title must be added to this condition.
    EXPECT_EQ(p->title, p->mark == "steam_export" ? "Steam Export" : "Zem") << p->mark;
    if (p->boxed) boxed.push_back(p->mark);
  }
  // The dialogs are boxes over a dimmed backdrop; the rest fill their window.
  EXPECT_EQ(boxed, (std::vector<std::string_view>{"new_asset", "rename", "delete", "new_project", "shortcuts"}));
  // The shell fixture's buttons and the window tests count on this order.
  EXPECT_EQ(testing::popup_marks(editor_registry().popups()),
            (std::vector<std::string_view>{"new_asset", "rename", "delete", "project_settings", "circuit_manager",
                                           "circuit_settings", "store_publish", "hook_manager", "export_wizard",
                                           "steam_export", "new_project", "shortcuts"}));
}

// ---- One frame with each document in front ----

class FrontDocuments : public testing::ProjectFixture {
protected:
  // The members below are already built when this body runs, so the GUI can be handed to the
  // context here.
  FrontDocuments() {
    install_fonts(gui);
    open();
    ctx.set_gui(&gui);
  }
  void frame() {
    // The time is taken once per fixture, so each frame of a test gets the same moment.
    zem_gui::run_frame(gui, ImVec2(1280.0f, 800.0f), [&] { build_main_ui(ctx, {now, {}}); });
  }
  bool marked(std::string_view name) const { return gui.marks().contains(zem_gui::mark_id(name)); }
  // Brings the document to the front as its own feature does.
  void bring(const DocumentSpec& d) {
    EditorUi& ui = ctx.state<EditorUi>();
    if (d.mark == "diagram_view") {
      // As a previewed diagram file leaves it.
      previews_of(ui).preview_tab = true;
      ctx.state<DiagramState>().saved_diagram_view = state_.diagram_visible;
    } else if (d.mark == "interface_draft") {
      // The file has to exist in the fixture's project before the draft can be loaded from it.
      put("interfaces/main.xui", "<ui><button id=\"go\">Go</button></ui>");
      auto loaded = load_interface_draft(state_, "interfaces/main.xui");
      // A failure returns from bring only; the test then stops at its own check that the document
      // is in front.
      ASSERT_TRUE(loaded) << loaded.error().to_string();
      ui.feature_states.get<InterfaceState>().interface_draft = std::move(*loaded);
    } else {
      // Documents without a special case above must open through their own row, and that has to
      // report success.
      ASSERT_TRUE(ctx.open(d)) << d.mark;
    }
  }

  zem_gui::Context gui;
  // Must stand before ui and shell, whose initializers install their state into it. Standing after
  // gui, it is also destroyed before the GUI it was given.
  EditorContext ctx{editor_registry(), state_};
  EditorUi& ui = install_ui(ctx, editor_ui_new(editor_registry()));
  ShellState& shell = ctx.install_state(ShellState{});
  MonotonicTime now = std::chrono::steady_clock::now();
};

TEST_F(FrontDocuments, EachDocumentDrawsAFrameInFront) {
  frame();
  // With no document in front there is a null pointer, which stands for the plain 3D view.
  EXPECT_EQ(ctx.front(), nullptr);
  EXPECT_TRUE(marked("scene_view")) << "the 3D view's tab strip";
  ASSERT_EQ(editor_registry().documents().size(), 3u) << "a new document joins the list below";
  for (const DocumentSpec* d : editor_registry().documents()) {
    SCOPED_TRACE(d->mark);
    bring(*d);
    // Checked before drawing, to tell a document that never came to the front from one that lost
    // its place during the frames.
    ASSERT_EQ(ctx.front(), d);
    frame();
    frame();
    EXPECT_EQ(ctx.front(), d) << "still in front after drawing";
    EXPECT_TRUE(marked("status_bar"));
    EXPECT_TRUE(marked("scene_view")) << "the tab strip, to leave it by";
    // Closing has to leave nothing in front, or the next turn of the loop would start from the
    // wrong state.
    ASSERT_TRUE(ctx.close(*d));
    frame();
    EXPECT_EQ(ctx.front(), nullptr);
  }
}

// ---- The dock draws the rows' panels ----

// What the probe feature's panels saw: each draw's name and top edge.
struct DockProbe {
  static constexpr std::string_view kTypeName = "zem_editor::DockProbe";
  // All start as true, so the unavailable panel can stay out of the dock only because of its
  // available function, not its flag.
  bool high = true, low = true, unavailable = true, side = true;
  std::vector<std::pair<std::string, float>> drawn;
};

template <bool DockProbe::*Flag>
bool& probe_flag(EditorContext& ctx) {
  // With the member as a template argument, each flag gets a plain function of its own, which a
  // constexpr row can point to without a capture.
  return ctx.state<DockProbe>().*Flag;
}

template <std::size_t N>
void probe_draw(EditorContext& ctx, const char (&name)[N]) {
  // Recorded before the text is drawn, since drawing moves the cursor down.
  ctx.state<DockProbe>().drawn.emplace_back(name, ImGui::GetCursorScreenPos().y);
  ImGui::TextUnformatted(name);
}

// A feature of the test's own: two bottom panels on either side of the
// Console, one that is never available, and a third tab of the left dock.
constexpr PanelSpec kProbePanels[] = {
    {.title = "Low",
     .mark = "probe_low_view",
     .slot = PanelSlot::Bottom,
     .order = 65,
     .sizes = {90.0f, 60.0f, 300.0f},
     .visible = probe_flag<&DockProbe::low>,
     .draw = [](EditorContext& ctx) { probe_draw(ctx, "low"); },
     .dock = "probe_low"},
    {.title = "High",
     .mark = "probe_high_view",
     .slot = PanelSlot::Bottom,
     .order = 45,
     .sizes = {90.0f, 60.0f, 300.0f},
     .visible = probe_flag<&DockProbe::high>,
     .draw = [](EditorContext& ctx) { probe_draw(ctx, "high"); },
     .dock = "probe_high",
     .card_inset = 12.0f},
    {.title = "Unavailable",
     .mark = "probe_unavailable_view",
     .slot = PanelSlot::Bottom,
     .order = 66,
     .sizes = {90.0f, 60.0f, 300.0f},
     .available = [](const EditorContext&) { return false; },
     .visible = probe_flag<&DockProbe::unavailable>,
     .draw = [](EditorContext& ctx) { probe_draw(ctx, "unavailable"); },
     .dock = "probe_unavailable"},
    {.title = "Side",
     .mark = "probe_side_view",
     .slot = PanelSlot::Left,
     .order = 15,
     .sizes = {250.0f, 180.0f, 420.0f},
     .visible = probe_flag<&DockProbe::side>,
     .draw = [](EditorContext& ctx) { probe_draw(ctx, "side"); },
     .dock = "probe_tab"},
};
// Beside the Console of the assets feature, and in the shell's left dock.
constexpr std::string_view kProbeNeeds[] = {"assets", "shell"};
// The needs make this feature installable only after assets and shell are in the registry.
constexpr EditorFeature kProbeFeature[] = {{"probe", kProbeNeeds, [](FeatureRegistry& r) { r.add(kProbePanels); }}};

class DockRows : public testing::ProjectFixture {
protected:
  DockRows() {
    install_fonts(gui);
    open();
    // The program's features go in first because the probe requires two of them. These are EXPECT
    // checks because a fatal assertion returns, which does not compile in a constructor.
    EXPECT_TRUE(registry.install(editor_features()));
    EXPECT_TRUE(registry.install(kProbeFeature));
    ctx.set_gui(&gui);
    // Turned on so that the Console takes up room between the probe's two bottom panels.
    state_.console_visible = true;
    state_.diagram_visible = true;
  }
  void frame() {
    // Emptied before each frame, so top_of answers for the latest frame only.
    probe.drawn.clear();
    zem_gui::run_frame(gui, ImVec2(1280.0f, 900.0f), [&] { build_main_ui(ctx, {now, {}}); });
  }
  std::optional<float> top_of(std::string_view name) const {
    for (const auto& [drawn, y] : probe.drawn)
      if (drawn == name) return y;
    // No value means that the panel did not draw in the latest frame.
    return std::nullopt;
  }
  std::optional<ImRect> mark(std::string_view name) const {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }

  zem_gui::Context gui;
  // A registry of the test's own, so that the probe's rows do not reach the program's shared one.
  FeatureRegistry registry;
  // Built while the registry is still empty; the constructor body installs the features
  // afterwards, and the context sees them.
  EditorContext ctx{registry, state_};
  EditorUi& ui = install_ui(ctx, editor_ui_new(editor_registry()));
  ShellState& shell = ctx.install_state(ShellState{});
  // Refers to the state inside the context, so setting a flag here changes what probe_flag returns
  // to the dock.
  DockProbe& probe = ctx.install_state(DockProbe{});
  MonotonicTime now = std::chrono::steady_clock::now();
};

TEST_F(DockRows, AFeaturesPanelsTakeTheirPlaceInTheDockByOrder) {
  frame();
  frame();
  const auto high = top_of("high"), low = top_of("low");
  ASSERT_TRUE(high && low) << "both bottom panels of the probe draw";
  EXPECT_FALSE(top_of("unavailable")) << "an unavailable panel stays out of the dock";
  // The table lists Low before High, so their places can only come from the orders 65 and 45.
  EXPECT_LT(*high, *low) << "the lower order stands higher";
  // Each took a dock area of its own name, with a size to remember.
  EXPECT_TRUE(gui.find<float>(zem_gui::panel_size_id("probe_high")));
  EXPECT_TRUE(gui.find<float>(zem_gui::panel_size_id("probe_low")));
  // No size is remembered for it either, so it took no dock area at all, not just an empty one.
  EXPECT_FALSE(gui.find<float>(zem_gui::panel_size_id("probe_unavailable")));
  const auto status = mark("status_bar");
  ASSERT_TRUE(status);
  EXPECT_LT(*low, status->Min.y);
  // The left dock shows three tabs now; the probe's draws once picked.
  EXPECT_TRUE(mark("objects_tab"));
  EXPECT_TRUE(mark("assets_tab"));
  const auto side_tab = mark("probe_tab");
  ASSERT_TRUE(side_tab);
  // The probe's order of 15 puts its tab here, and the edges are compared so that tabs may touch
  // but not overlap.
  EXPECT_GE(side_tab->Min.x, mark("objects_tab")->Max.x) << "between Objects and Assets by order";
  EXPECT_LE(side_tab->Max.x, mark("assets_tab")->Min.x);
  // The left dock draws only the picked tab, and that is still Objects.
  EXPECT_FALSE(top_of("side"));
  // The value acts as a place among the tabs: with the probe's tab in between, the second place is
  // the probe's and no longer that of Assets.
  shell.left_tab = LeftTab::Assets;
  frame();
  EXPECT_TRUE(top_of("side"));

  // Hidden by its flag, a panel leaves the dock; the others stay.
  probe.high = false;
  frame();
  EXPECT_FALSE(top_of("high"));
  // The flag of the other panel was not touched, so only one of the two may disappear.
  EXPECT_TRUE(top_of("low"));
}

TEST_F(DockRows, AnOpenInterfaceDraftHidesTheBottomPanels) {
  put("interfaces/main.xui", "<ui><button id=\"go\">Go</button></ui>");
  auto loaded = load_interface_draft(state_, "interfaces/main.xui");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  InterfaceState& interface = ui.feature_states.get<InterfaceState>();
  interface.interface_draft = std::move(*loaded);
  frame();
  frame();
  // The flags of both panels are still true at this point; the open draft alone keeps them from
  // drawing.
  EXPECT_FALSE(top_of("high"));
  EXPECT_FALSE(top_of("low"));
  interface.interface_draft.reset();
  frame();
  // Closing the draft is enough to bring the panel back, with no toggle, since its flag was never
  // changed.
  EXPECT_TRUE(top_of("high"));
}

}  // namespace
}  // namespace zem_editor
