/*
 * Tests the search palette from query to action, then its drawing. Small constexpr tables of
 * components, views, documents, asset kinds and a menu entry are put in a registry, and their
 * callbacks write what they were asked to do into function-local records. The Palette fixture
 * opens a project with a few files, gathers results over that registry and carries them out, so a
 * test can compare the records, the status text and the editor state. PaletteBox adds a headless
 * GUI in which frames are drawn, clicked and checked by their marks. The records outlive a single
 * test, so SetUp has to empty them first.
 */
#include "zem_editor_assets/search_palette.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/testing/scripted_input.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using K = SearchFilterKind;

std::vector<std::string> titles(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const SearchResult& r : results) out.push_back(r.title);
  return out;
}
std::vector<std::string> categories(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const SearchResult& r : results) out.emplace_back(r.category);
  return out;
}

// What the rows below were asked to do, in order: "add <label> to <entity>",
// "open <path>", "interface <path>", "circuit manager".
std::vector<std::string>& done() {
  // The table rows have no captures and cannot reach the fixture, so they share this record
  // through a function-local static.
  static std::vector<std::string> record;
  return record;
}

// Component rows standing in for the features' own: each keeps which
// objects it was added to.
std::vector<std::pair<Entity, std::string>>& added() {
  static std::vector<std::pair<Entity, std::string>> record;
  return record;
}
// Lets a string literal be a template argument, so each label gets its own has_it and add_it that
// fit in a constexpr row without captured data.
template <std::size_t N>
struct Label {
  // N counts the terminating zero, so "Light" gives N = 6 and text can be read as a C string.
  char text[N];
  constexpr Label(const char (&s)[N]) { std::copy_n(s, N, text); }
};
template <Label L>
bool has_it(const EditorContext& ctx) {
  // Dereferences the selection unchecked, so the palette must have found a selected object before
  // it asks.
  return std::ranges::find(added(), std::pair(*ctx.doc().selection, std::string(L.text))) != added().end();
}
template <Label L>
void add_it(EditorContext& ctx) {
  // The entity goes into added() alone; the line in done() holds just the label.
  added().emplace_back(*ctx.doc().selection, L.text);
  done().push_back("add " + std::string(L.text));
}

// Two features' rows: the menu sorts them by order, and the palette lists
// them as the menu does.
constexpr ComponentSpec kObjectComponents[] = {
    {"Particle Emitter", "add_particle_emitter", "Object", has_it<"Particle Emitter">, add_it<"Particle Emitter">, 40},
    {"Fog Emitter", "add_fog_emitter", "Object", has_it<"Fog Emitter">, add_it<"Fog Emitter">, 50},
    {"Light", "add_light", "Object", has_it<"Light">, add_it<"Light">, 60},
    {"\xE2\xAC\x9A Collider only (touch / trigger)", "add_collider", "World",
     has_it<"\xE2\xAC\x9A Collider only (touch / trigger)">, add_it<"\xE2\xAC\x9A Collider only (touch / trigger)">,
     110},
};
// Registered after the others, but its order of 70 puts it between Light (60) and the collider
// (110).
constexpr ComponentSpec kLaterComponents[] = {
    {"Diagram (visual logic)", "add_diagram", "Object", has_it<"Diagram (visual logic)">,
     add_it<"Diagram (visual logic)">, 70},
};

// Inspector and Game View are shown by default and Orvo is not, so hiding Game View leaves
// Inspector as the last view.
constexpr PanelSpec kViews[] = {
    {.title = "Inspector",
     .mark = "view_2",
     .slot = PanelSlot::Right,
     .order = 30,
     .sizes = {},
     .shown_by_default = true},
    {.title = "Orvo", .mark = "view_7", .slot = PanelSlot::Right, .order = 80, .sizes = {}},
    {.title = "Game View",
     .mark = "view_4",
     .slot = PanelSlot::Bottom,
     .order = 50,
     .sizes = {},
     .shown_by_default = true},
    // No View menu entry: no result.
    {.title = "", .mark = "hidden_helper", .slot = PanelSlot::Bottom, .order = 90, .sizes = {}},
};

// Files of no kind of their own open as documents do.
std::optional<std::string>& opened_path() {
  static std::optional<std::string> path;
  return path;
}
constexpr DocumentSpec kDocuments[] = {
    {.tab_title = "Preview",
     .mark = "preview",
     .is_open = [](const EditorContext&) { return opened_path().has_value(); },
     .open_path =
         [](EditorContext&, std::string_view path) {
           // Remembering the path makes is_open true from now on; SetUp resets it for the next
           // test.
           opened_path() = std::string(path);
           done().push_back("open " + std::string(path));
           return true;
         }},
};
// An interface file has an opener of its own here, so it is recorded as "interface ..." and does
// not reach the document row's "open ...".
constexpr AssetKindSpec kKinds[] = {
    {.kind = AssetKind::Interface,
     .open = [](EditorContext&, std::string_view path) { done().push_back("interface " + std::string(path)); }},
};
// The result's title is expected to be "Circuit Manager": the last part of this path, without the
// trailing ellipsis.
constexpr MenuEntry kManager[] = {
    {.path = "Project/Circuit Manager\xE2\x80\xA6",
     .mark = "menu_circuit_manager",
     .run = [](EditorContext&) { done().push_back("circuit manager"); }},
};

// Leaving out the manager's row gives a registry that differs in that one entry, which shows that
// the Circuit Manager result comes from the menu row.
FeatureRegistry palette_rows_of(bool with_manager) {
  FeatureRegistry r;
  r.add(kViews);
  r.add(kDocuments);
  r.add(kKinds);
  r.add(kObjectComponents);
  r.add(kLaterComponents);
  if (with_manager) r.add(kManager);
  return r;
}
const FeatureRegistry& palette_rows() {
  static const FeatureRegistry r = palette_rows_of(true);
  return r;
}

// A project of a few files and, in its scene, the 3D Starter's objects.
class Palette : public testing::ProjectFixture {
protected:
  void SetUp() override {
    done().clear();
    added().clear();
    opened_path().reset();
    // The second scene is a copy of the project's main scene, so it can really be opened. The
    // files are written before the project opens and the list is refreshed, so that searches find
    // them.
    put("scenes/level.zscene", read("main.zscene"));
    put("interfaces/hud.xui", "<ui/>");
    put("sprites/scene.png", "");
    open();
    refresh_file_list(state_, true);
  }
  Entity named(const std::string& name) {
    const Entity e = add_object(state_, ObjectKind::Entity);
    // Writes the component directly, without any rename command, so the search has to read the
    // name from the world.
    state_.app->world.get_mut<zem_scene::Name>(e)->text = name;
    return e;
  }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  SearchRecord search_;
  ViewRecord view;
  SearchRecord& search() { return search_; }
  // Whether the view record shows the panel of this mark.
  bool& shown(std::string_view mark) { return panel_shown(view, *palette_rows().find_panel(mark)); }
  // A context over the small registry lent the fixture's records.
  EditorContext& context(const FeatureRegistry& rows = palette_rows()) {
    // Each call builds a new context. The search and view records are lent from the fixture and so
    // keep their values, but a test that installs another record must hold on to one context.
    ctx_.emplace(rows, state_);
    ctx_->lend_state(search_);
    ctx_->lend_state(view);
    return *ctx_;
  }
  std::vector<SearchResult> results(std::string_view query, K kind) { return search_results(context(), query, kind); }
  std::optional<EditorContext> ctx_;
};

TEST_F(Palette, WhatAQueryGathersAndTheKindKeeps) {
  struct Case {
    const char* query;
    SearchFilterKind kind;
    std::vector<std::string> titles;
    std::vector<std::string> categories;
  };
  // A query's words may match in different places: in "orvo view" the first is in the title and
  // the second is the category. The kind then filters by category, so "scene" under Scenes drops
  // sprites/scene.png, which is an Asset, and "hud" under Assets finds nothing because its file is
  // an Interface. A script does pass the Assets kind.
  const Case cases[] = {
      // Category words find whole categories; titles holding the word come too.
      {"scene", K::All, {"main.zscene", "scenes/level.zscene", "sprites/scene.png"}, {"Scene", "Scene", "Asset"}},
      {"scene", K::Scenes, {"main.zscene", "scenes/level.zscene"}, {"Scene", "Scene"}},
      {"hud", K::All, {"interfaces/hud.xui"}, {"Interface"}},
      {"hud", K::Assets, {}, {}},
      {"spinner", K::Assets, {"scripts/spinner.x"}, {"Script"}},
      {"inspector", K::All, {"Inspector"}, {"View"}},
      {"orvo view", K::Views, {"Orvo"}, {"View"}},
      {"circuit manager", K::Circuits, {"Circuit Manager"}, {"Circuit"}},
      {"emitter", K::Components, {"Particle Emitter", "Fog Emitter"}, {"Component", "Component"}},
      {"component light", K::All, {"Light"}, {"Component"}},
      {"collider", K::All, {"\xE2\xAC\x9A Collider only (touch / trigger)"}, {"Component"}},
      {"cube", K::All, {"Cube"}, {"Object"}},
      {"cube", K::Views, {}, {}},
      {"nothing at all", K::All, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<SearchResult> found = results(c.query, c.kind);
    EXPECT_EQ(titles(found), c.titles) << c.query << " / " << static_cast<int>(c.kind);
    EXPECT_EQ(categories(found), c.categories) << c.query << " / " << static_cast<int>(c.kind);
  }
}

// The palette offers what the Add component menu offers: the registry's
// rows of every feature, in the menu's order, and nothing else.
TEST_F(Palette, ComponentsAreTheRegistrysRowsInTheMenusOrder) {
  std::vector<std::string> menu;
  for (const ComponentSpec* row : palette_rows().components()) menu.emplace_back(row->label);
  // Guards the at(3) below and shows that both features' rows arrived: 4 + 1 = 5.
  ASSERT_EQ(menu.size(), std::size(kObjectComponents) + std::size(kLaterComponents));
  EXPECT_EQ(titles(results("component", K::Components)), menu);
  EXPECT_EQ(menu.at(3), "Diagram (visual logic)") << "the later feature's row stands by its order";

  // Without rows there are none; without the manager's menu row, no
  // Circuit Manager.
  const FeatureRegistry bare = palette_rows_of(false);
  FeatureRegistry none;
  EXPECT_TRUE(search_results(context(none), "component", K::Components).empty());
  EXPECT_TRUE(search_results(context(bare), "circuit manager", K::Circuits).empty());
}

TEST_F(Palette, ObjectAndEntityFindEveryObjectFirstAndThirtyAtMost) {
  // The expected order is the world's own iteration order over names. Each query consists of
  // category words alone, so every named object must match.
  std::vector<std::string> expected;
  for (const auto& [e, name] : state_.app->world.iter<zem_scene::Name>()) expected.push_back(name.text);
  for (const char* query : {"object", "entity", "object entity"}) {
    EXPECT_EQ(titles(results(query, K::Objects)), expected) << query;
  }
  // Forty crates exceed the result limit by themselves, so the list is cut while objects still
  // match. For "crate 3" the names holding a 3 are 3, 13, 23 and 30 to 39, which is 13 results and
  // under the limit.
  for (int i = 0; i < 40; ++i) named("Crate " + std::to_string(i));
  const std::vector<SearchResult> many = results("e", K::All);
  ASSERT_EQ(many.size(), kMaxSearchResults);
  for (const SearchResult& r : many) EXPECT_EQ(r.category, "Object") << "objects come first";
  // Two words must both be there, in the name or the category word.
  EXPECT_EQ(titles(results("crate 3", K::All)),
            (std::vector<std::string>{"Crate 3", "Crate 13", "Crate 23", "Crate 30", "Crate 31", "Crate 32", "Crate 33",
                                      "Crate 34", "Crate 35", "Crate 36", "Crate 37", "Crate 38", "Crate 39"}));
}

TEST_F(Palette, ChosenResultsActAsTheirKindSays) {
  const Entity cube = named("Boxy");
  carry_out_search_result(context(), results("boxy", K::All).at(0));
  EXPECT_EQ(state_.selection, cube);
  EXPECT_TRUE(view.camera.camera.framing) << "framed";

  // A view shown is hidden; the last one shown stays with a status.
  carry_out_search_result(context(), results("inspector", K::Views).at(0));
  EXPECT_FALSE(shown("view_2"));
  // Makes Inspector the only view shown, so that the next choice tries to hide the last one and is
  // refused with a status.
  shown("view_4") = false;
  shown("view_2") = true;
  carry_out_search_result(context(), results("inspector", K::Views).at(0));
  EXPECT_TRUE(shown("view_2"));
  EXPECT_EQ(status(), "Keep at least one view open.");
  // Back to the default views, so the steps below do not depend on the toggles above.
  view = ViewRecord{};

  // Components: refused without a live selection; otherwise added as the
  // menu's row adds it, and not again while the object has it.
  state_.selection.reset();
  // One result is used for all the attempts: it names the component row, and the object is taken
  // from the selection at the moment it is carried out.
  const SearchResult emitter = results("particle", K::Components).at(0);
  carry_out_search_result(context(), emitter);
  EXPECT_EQ(status(), "Select an object before adding a component.");
  EXPECT_TRUE(done().empty());
  state_.selection = cube;
  carry_out_search_result(context(), emitter);
  // The row's has_it now finds the pair for the cube, so this second try adds nothing; the ball
  // has no such pair and gets its own entry.
  carry_out_search_result(context(), emitter);
  const Entity ball = add_object(state_, ObjectKind::Sphere);
  state_.selection = ball;
  carry_out_search_result(context(), emitter);
  EXPECT_EQ(added(),
            (std::vector<std::pair<Entity, std::string>>{{cube, "Particle Emitter"}, {ball, "Particle Emitter"}}));

  // Files: a scene opens after the changed one is saved; a script goes to
  // the documents of project files; an Interface to its kind's opener.
  done().clear();
  state_.recorded_scene = current_scene();
  carry_out_search_result(context(), results("level", K::Scenes).at(0));
  EXPECT_EQ(state_.scene_path, "scenes/level.zscene");
  // The object was named in the world alone, so finding the name on disk proves that the old scene
  // was written before the new one replaced it.
  EXPECT_NE(read("main.zscene").find("Boxy"), std::string::npos) << "saved first";
  carry_out_search_result(context(), results("spinner", K::Assets).at(0));
  carry_out_search_result(context(), results("hud", K::All).at(0));
  // The Circuit Manager by its menu row.
  carry_out_search_result(context(), results("circuit manager", K::Circuits).at(0));
  EXPECT_EQ(done(),
            (std::vector<std::string>{"open scripts/spinner.x", "interface interfaces/hud.xui", "circuit manager"}));
}

// A Circuit's result opens its settings through the links record; without
// the record nothing happens.
TEST_F(Palette, ACircuitsResultOpensItsSettingsThroughTheLinks) {
  // Built by hand, so no Circuit needs to be in the project. The last field is the id that the
  // link receives; the title "Sky" is not passed on.
  const SearchResult result{"Sky", "Circuit", "Open the Sky Circuit settings", ResultKind::Circuit,
                            std::string("zem_sky")};
  carry_out_search_result(context(), result);
  EXPECT_TRUE(done().empty()) << "no links record";
  // Kept in a reference because another context() call would build a new context without the links
  // record installed below.
  EditorContext& ctx = context();
  ctx.install_state(AssetLinks{.open_circuit_settings = [](EditorContext&, std::string_view id) {
    done().push_back("settings " + std::string(id));
  }});
  carry_out_search_result(ctx, result);
  EXPECT_EQ(done(), std::vector<std::string>{"settings zem_sky"});
}

TEST(ProjectSearchBar, ClearEmptiesTheTextKeepsTheKindAndFocusesTheField) {
  SearchRecord search;
  std::string& text = search.text;
  testing::InspectorPanel panel([&] { project_search_bar(search); });
  panel.choose("inspector_project_filter_kind", "Scenes");
  EXPECT_EQ(search.kind, SearchFilterKind::Scenes);
  // With nothing to clear, the click must leave both the text and the kind as they are.
  panel.click("project_filter_clear");
  EXPECT_EQ(text, "") << "disabled while the text is empty";
  text = "tree";
  panel.click("project_filter_clear");
  EXPECT_EQ(text, "");
  EXPECT_EQ(search.kind, SearchFilterKind::Scenes);
  // The field has the keyboard: typing goes into it.
  panel.frame();
  // The frames before the typing let the focus reach the field, and those after it let the field
  // take the text.
  panel.frame();
  panel.gui.text_input("rock");
  panel.frame();
  panel.frame();
  EXPECT_EQ(text, "rock");
}

// ---- Drawn in the header's box ----

class PaletteBox : public Palette {
protected:
  PaletteBox() { install_fonts(gui); }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] {
      // Draws the palette in a small box near the top of a 700 by 700 frame, which leaves room for
      // the results to drop below it.
      ImGui::SetCursorScreenPos(ImVec2(100.0f, 20.0f));
      ImGui::BeginChild("box", ImVec2(440.0f, 38.0f), false, ImGuiWindowFlags_NoBackground);
      EditorContext& ctx = context();
      // Needed in every frame, since context() has just built a context that has no GUI yet.
      ctx.set_gui(&gui);
      search_palette(ctx);
      ImGui::EndChild();
    });
  }
  bool marked(std::string_view name) const { return gui.marks().contains(zem_gui::mark_id(name)); }
  ImVec2 centre_of(std::string_view name) {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(it, gui.marks().end()) << "no mark " << name;
    // A missing mark fails the test but returns the origin rather than dereferencing the end
    // iterator, so the test runs on.
    return it == gui.marks().end() ? ImVec2() : it->second.GetCenter();
  }
  zem_gui::Context gui;
  // Declared after gui, which it refers to; its callback lets scripted clicks draw the frames they
  // need.
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(PaletteBox, SpacesShowNoResultsAndAClickActsAndEmptiesTheQuery) {
  search().text = "   ";
  frame();
  EXPECT_TRUE(marked("project_filter"));
  EXPECT_FALSE(marked("palette_result_0")) << "a query of spaces shows nothing";

  search().text = "emitter";
  frame();
  // Two emitters match. The assertion stops the test here if the rows are absent, before at()
  // would throw on a missing mark.
  ASSERT_TRUE(marked("palette_result_1"));
  const ImRect box = gui.marks().at(zem_gui::mark_id("project_filter"));
  const ImRect first = gui.marks().at(zem_gui::mark_id("palette_result_0"));
  EXPECT_GT(first.Min.y, box.Max.y) << "the results drop below the box";
  input.click(centre_of("palette_result_0"));
  // Nothing is selected, so the refusal's status is the proof that the click carried out the
  // component result.
  EXPECT_EQ(status(), "Select an object before adding a component.");
  EXPECT_EQ(search().text, "") << "emptied, which closes the results";
  // Marks describe the last frame drawn, so the closed list shows only after another one.
  frame();
  EXPECT_FALSE(marked("palette_result_0"));
}

// The list is kept between frames: every change it comes from shows in the
// next frame.
TEST_F(PaletteBox, ResultsFollowRenamesNewObjectsAndNewFiles) {
  const Entity crate = named("Crate");
  search().text = "crate";
  frame();
  ASSERT_TRUE(marked("palette_result_0"));
  EXPECT_FALSE(marked("palette_result_1"));
  // Changed straight in the world with no notice to the palette, so a list kept from the last
  // frame has to detect the change itself.
  state_.app->world.get_mut<zem_scene::Name>(crate)->text = "Barrel";
  frame();
  EXPECT_FALSE(marked("palette_result_0")) << "renamed away";
  named("Crate two");
  frame();
  EXPECT_TRUE(marked("palette_result_0")) << "a new object";
  // Added to the list alone, with no file on disk and no refresh. The new object stays at row 0,
  // since objects come first, and the file takes row 1.
  state_.files.push_back("sprites/crate.png");
  frame();
  EXPECT_TRUE(marked("palette_result_1")) << "a new file";
  // The text stays "crate", so only the kind differs: the object drops out and the file moves from
  // row 1 to row 0.
  search().kind = K::Assets;
  frame();
  EXPECT_TRUE(marked("palette_result_0"));
  EXPECT_FALSE(marked("palette_result_1")) << "the kind choice";
}

TEST_F(PaletteBox, TheKindRowChangesTheKindOnlyWhenAnotherIsClicked) {
  search().text = "e";
  frame();
  input.click(centre_of("palette_kind_1"));
  EXPECT_EQ(search().kind, K::Objects);
  bool changed = true;
  // Draws the kind row alone, outside the palette's box, so its buttons lie elsewhere; this frame
  // supplies the marks for the position read next.
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { changed = palette_kind_filter(search().kind); });
  const ImVec2 objects = centre_of("palette_kind_1");
  // Move, press and release each get a frame of their own. They are sent by hand because the
  // scripted input would draw the whole palette rather than this row.
  gui.pointer_moved(objects);
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { changed = palette_kind_filter(search().kind); });
  gui.pointer_button(0, true);
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { changed = palette_kind_filter(search().kind); });
  gui.pointer_button(0, false);
  // The release frame has its own variable, so the final check covers both the press, still held
  // in changed, and the release.
  bool any_change = false;
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { any_change = palette_kind_filter(search().kind); });
  EXPECT_FALSE(changed || any_change) << "clicking the selected kind reports no change";
  EXPECT_EQ(search().kind, K::Objects);
}

}  // namespace
}  // namespace zem_editor
