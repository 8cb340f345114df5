/*
 * Tests how typed words become search results and what a chosen result does, first by direct calls
 * and then by drawing the palette in frames. A query and a kind go into search_results; one of its
 * results goes into carry_out_search_result, and the outcome is read from the selection, the
 * status, the view record or the world. Contexts are rebuilt on demand around records that the
 * fixture keeps, so a test may change those records between calls. The drawn tests set the search
 * record, run a frame and then look up marks by name, so a mark tells only what the last frame
 * drew.
 */
#include "zem_editor/ui/search_palette.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "scripted_input.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using K = SearchFilterKind;

// Keeps the order and any repeats, so comparing the list checks the ranking and the count as well
// as the words.
std::vector<std::string> titles(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const SearchResult& r : results) out.push_back(r.title);
  return out;
}
// Runs index for index with titles(), so a case's two lists describe the same results.
std::vector<std::string> categories(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const SearchResult& r : results) out.emplace_back(r.category);
  return out;
}

// A project of a few files and, in its scene, the 3D Starter's objects.
class Palette : public testing::ProjectFixture {
protected:
  // The files are written before the project opens and its list is refreshed, so file searches can
  // find them. The level is a copy of main.zscene, which gives the later scene switch a real scene
  // to load.
  void SetUp() override {
    put("scenes/level.zscene", read("main.zscene"));
    put("interfaces/hud.xui", "<ui/>");
    put("sprites/scene.png", "");
    open();
    refresh_file_list(state_, true);
  }
  // add_object takes a kind but no name, so the name is written over afterwards, straight into the
  // world.
  Entity named(const std::string& name) {
    const Entity e = add_object(state_, ObjectKind::Entity);
    state_.app->world.get_mut<zem_scene::Name>(e)->text = name;
    return e;
  }
  // With no status set this gives an empty string, so a comparison fails plainly instead of
  // reading through nothing.
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view;
  // The search field's record, which the interface's record holds.
  SearchRecord& search() { return ui.feature_states.get<SearchRecord>(); }
  // Whether the view record shows the panel of this mark.
  bool& shown(std::string_view mark) { return panel_shown(view, *editor_registry().find_panel(mark)); }
  // A context of the program's features lent the fixture's records.
  EditorContext& context() {
    // Each call destroys the previous context and builds another, so a reference from an earlier
    // call must not be kept. Whatever has to last from call to call lives in ui, shell and view,
    // which are lent again here.
    ctx_.emplace(editor_registry(), state_);
    lend_ui(*ctx_, ui);
    ctx_->lend_state(shell);
    ctx_->lend_state(view);
    return *ctx_;
  }
  // Declared after the records lent to it, so it is destroyed before them.
  std::optional<EditorContext> ctx_;
};

// Each case fixes the exact titles and categories, in order. For "scene", All gives two scenes by
// category and sprites/scene.png by title, while Scenes drops the image. The kinds don't map one
// to one to category words: Assets keeps a result of category Script but not one of category
// Interface.
TEST_F(Palette, WhatAQueryGathersAndTheKindKeeps) {
  struct Case {
    const char* query;
    SearchFilterKind kind;
    std::vector<std::string> titles;
    std::vector<std::string> categories;
  };
  // The words of a query may match in different places: "orvo view" finds the title Orvo in the
  // category View, and "component light" does the same with the category word first.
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
      {"cube", K::All, {"Cube"}, {"Object"}},
      {"cube", K::Views, {}, {}},
      {"nothing at all", K::All, {}, {}},
  };
  // The query and the kind's number go into the failure message because the same query appears
  // under more than one kind.
  for (const Case& c : cases) {
    const std::vector<SearchResult> results = search_results(editor_registry(), state_, c.query, c.kind);
    EXPECT_EQ(titles(results), c.titles) << c.query << " / " << static_cast<int>(c.kind);
    EXPECT_EQ(categories(results), c.categories) << c.query << " / " << static_cast<int>(c.kind);
  }
}

TEST_F(Palette, ObjectAndEntityFindEveryObjectFirstAndThirtyAtMost) {
  std::vector<std::string> expected;
  // The expected names are read from the world in its own iteration order, so the test follows the
  // starter scene if that changes. The comparison needs that scene to hold no more objects than
  // kMaxSearchResults.
  for (const auto& [e, name] : state_.app->world.iter<zem_scene::Name>()) expected.push_back(name.text);
  // "entity" finds objects as well, though the category their results carry is "Object".
  for (const char* query : {"object", "entity", "object entity"}) {
    EXPECT_EQ(titles(search_results(editor_registry(), state_, query, K::Objects)), expected) << query;
  }
  // Crate 0 to Crate 39 all hold an "e", so objects alone overflow the limit and any other kind in
  // the list would mean a wrong order. The same forty serve the last query: 3, 13, 23 and 30 to 39
  // hold a 3, which makes thirteen.
  for (int i = 0; i < 40; ++i) named("Crate " + std::to_string(i));
  const std::vector<SearchResult> many = search_results(editor_registry(), state_, "e", K::All);
  ASSERT_EQ(many.size(), kMaxSearchResults);
  for (const SearchResult& r : many) EXPECT_EQ(r.category, "Object") << "objects come first";
  // Two words must both be there, in the name or the category word.
  EXPECT_EQ(titles(search_results(editor_registry(), state_, "crate 3", K::All)),
            (std::vector<std::string>{"Crate 3", "Crate 13", "Crate 23", "Crate 30", "Crate 31", "Crate 32", "Crate 33",
                                      "Crate 34", "Crate 35", "Crate 36", "Crate 37", "Crate 38", "Crate 39"}));
}

// The steps share one state and run in order: the cube made first is selected again later, and its
// name is what proves the save near the end. Results are taken with at(0), which throws on an
// empty list, so a search that finds nothing fails the test there.
TEST_F(Palette, ChosenResultsActAsTheirKindSays) {
  const Entity cube = named("Boxy");
  carry_out_search_result(context(), search_results(editor_registry(), state_, "boxy", K::All).at(0));
  EXPECT_EQ(state_.selection, cube);
  EXPECT_TRUE(view.camera.camera.framing) << "framed";

  // A view shown is hidden; the last one shown stays with a status.
  carry_out_search_result(context(), search_results(editor_registry(), state_, "inspector", K::Views).at(0));
  // view_2 is the mark of the panel titled Inspector.
  EXPECT_FALSE(shown("view_2"));
  // Closing the left dock and hiding view_4 leaves the Inspector as the last view open, so hiding
  // it has to be refused.
  shell.left_dock_open = false;
  shown("view_4") = false;
  shown("view_2") = true;
  carry_out_search_result(context(), search_results(editor_registry(), state_, "inspector", K::Views).at(0));
  EXPECT_TRUE(shown("view_2"));
  EXPECT_EQ(status(), "Keep at least one view open.");
  // Puts the panels and the camera back to their starting state for the steps below. The next
  // context() call lends the same two objects again, now with fresh contents.
  ui = editor_ui_new(editor_registry());
  view = ViewRecord{};

  // Components: refused without a live selection, added once otherwise.
  state_.selection.reset();
  // Fetched once with nothing selected and carried out three times: the target is the selection at
  // the moment of carrying out, not at the moment of searching.
  const SearchResult emitter = search_results(editor_registry(), state_, "particle", K::Components).at(0);
  carry_out_search_result(context(), emitter);
  EXPECT_EQ(status(), "Select an object before adding a component.");
  state_.selection = cube;
  carry_out_search_result(context(), emitter);
  zem_ecs::World& world = state_.app->world;
  // An ASSERT, because the lines after it read through the component pointer.
  ASSERT_TRUE(world.has<zem_gamesys::particles::ParticleEmitter>(cube));
  EXPECT_EQ(*world.get<zem_gamesys::particles::ParticleEmitter>(cube), default_particle_emitter())
      << "the Add component menu's starting values";
  // 99 marks this emitter, so adding the component again with the starting values would show as a
  // changed rate.
  world.get_mut<zem_gamesys::particles::ParticleEmitter>(cube)->rate = 99.0f;
  carry_out_search_result(context(), emitter);
  EXPECT_EQ(world.get<zem_gamesys::particles::ParticleEmitter>(cube)->rate, 99.0f) << "an existing one stays";

  // A collider takes its shape from the model.
  const Entity ball = add_object(state_, ObjectKind::Sphere);
  // The sphere object's mesh decides the shape: a sphere of 0.5, where an object without a model
  // would get the 1 by 1 by 1 box.
  state_.selection = ball;
  carry_out_search_result(context(), search_results(editor_registry(), state_, "collider", K::Components).at(0));
  EXPECT_EQ(world.get<zem_gamesys::physics::Collider>(ball)->shape,
            zem_gamesys::physics::ColliderShape(zem_gamesys::physics::SphereShape{0.5f}));

  // Files: a scene opens after the changed one is saved; a script previews.
  state_.recorded_scene = current_scene();
  carry_out_search_result(context(), search_results(editor_registry(), state_, "level", K::Scenes).at(0));
  EXPECT_EQ(state_.scene_path, "scenes/level.zscene");
  // Boxy was added only to the world in memory, so finding the name in the file on disk proves
  // that the old scene was written out.
  EXPECT_NE(read("main.zscene").find("Boxy"), std::string::npos) << "saved first";
  carry_out_search_result(context(), search_results(editor_registry(), state_, "spinner", K::Assets).at(0));
  EXPECT_EQ(previews_of(ui).preview_path, "scripts/spinner.x");
}

// With no mesh the collider is the same unit box that Cube and Pyramid get. Plane and Quad have no
// thickness of their own, so their boxes are 0.02 thin, Plane along y and Quad along z.
TEST(DefaultColliderShape, ByTheModelsMesh) {
  namespace ph = zem_gamesys::physics;
  EXPECT_EQ(default_collider(std::nullopt).shape, ph::ColliderShape(ph::BoxShape{{1, 1, 1}}));
  using M = zem_gamesys::MeshKind;
  // The shapes are held as ColliderShape, so the comparison checks which alternative is active as
  // well as its sizes.
  const std::pair<M, ph::ColliderShape> cases[] = {
      {M::Cube, ph::BoxShape{{1, 1, 1}}},           {M::Sphere, ph::SphereShape{0.5f}},
      {M::Plane, ph::BoxShape{{1, 0.02f, 1}}},      {M::Quad, ph::BoxShape{{1, 1, 0.02f}}},
      {M::Cylinder, ph::CylinderShape{1.0f, 0.5f}}, {M::Torus, ph::CylinderShape{0.3f, 0.5f}},
      {M::Pyramid, ph::BoxShape{{1, 1, 1}}},
  };
  for (const auto& [mesh, shape] : cases) EXPECT_EQ(default_collider(mesh).shape, shape) << static_cast<int>(mesh);
}

// ---- Drawn in the header's box ----

class PaletteBox : public Palette {
protected:
  // gui is already built when this body runs, and the fonts are in place before the first frame
  // draws text.
  PaletteBox() { install_fonts(gui); }
  // Draws one whole frame with the palette in a 440 by 38 child. The window is far taller than
  // that box, which leaves room for the results below it. set_gui is repeated each time because
  // context() hands back a new context.
  void frame() {
    zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] {
      ImGui::SetCursorScreenPos(ImVec2(100.0f, 20.0f));
      ImGui::BeginChild("box", ImVec2(440.0f, 38.0f), false, ImGuiWindowFlags_NoBackground);
      EditorContext& ctx = context();
      ctx.set_gui(&gui);
      search_palette(ctx);
      ImGui::EndChild();
    });
  }
  bool marked(std::string_view name) const { return gui.marks().contains(zem_gui::mark_id(name)); }
  // A missing mark is reported with EXPECT, since ASSERT can't be used in a function that returns
  // a value. The zero point returned then avoids reading through end().
  ImVec2 centre_of(std::string_view name) {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(it, gui.marks().end()) << "no mark " << name;
    return it == gui.marks().end() ? ImVec2() : it->second.GetCenter();
  }
  zem_gui::Context gui;
  // Declared after gui, which it is built with. Its frames come from frame(), so scripted clicks
  // act on the palette as drawn there.
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(PaletteBox, SpacesShowNoResultsAndAClickActsAndEmptiesTheQuery) {
  search().text = "   ";
  frame();
  EXPECT_TRUE(marked("project_filter"));
  EXPECT_FALSE(marked("palette_result_0")) << "a query of spaces shows nothing";

  search().text = "emitter";
  frame();
  ASSERT_TRUE(marked("palette_result_1"));
  // The rectangles are copied out now, because the click below draws new frames.
  const ImRect box = gui.marks().at(zem_gui::mark_id("project_filter"));
  const ImRect first = gui.marks().at(zem_gui::mark_id("palette_result_0"));
  EXPECT_GT(first.Min.y, box.Max.y) << "the results drop below the box";
  // Nothing is selected, so the first emitter is refused. The status shows that the result was
  // acted on, and the query is emptied even after a refusal.
  input.click(centre_of("palette_result_0"));
  EXPECT_EQ(status(), "Select an object before adding a component.");
  EXPECT_EQ(search().text, "") << "emptied, which closes the results";
  // The marks of the click's own frames may still include the results, so one more frame is drawn
  // with the query empty.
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
  // Renamed directly in the world, with no editor call to announce it, so the kept list has to
  // notice the change in the data itself.
  state_.app->world.get_mut<zem_scene::Name>(crate)->text = "Barrel";
  frame();
  EXPECT_FALSE(marked("palette_result_0")) << "renamed away";
  named("Crate two");
  frame();
  EXPECT_TRUE(marked("palette_result_0")) << "a new object";
  // Only the list in the state grows; no file is written and no refresh is run. The object stays
  // first and the file becomes the second result.
  state_.files.push_back("sprites/crate.png");
  frame();
  EXPECT_TRUE(marked("palette_result_1")) << "a new file";
  // Assets drops the crate object, so the file moves up from the second place to the first.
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
  // Starts as true, so the final check can pass only if the row itself reported false.
  bool changed = true;
  // From here the row is drawn alone, outside the box, so a first frame is needed to learn where
  // its choices now lie.
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { changed = palette_kind_filter(search().kind); });
  const ImVec2 objects = centre_of("palette_kind_1");
  gui.pointer_moved(objects);
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { changed = palette_kind_filter(search().kind); });
  // Press and release each get a frame, as ImGui works out a click from the button's state in
  // successive frames. The press frame's answer ends up in changed and the release frame's in
  // any_change, so a report in either one fails the test.
  gui.pointer_button(0, true);
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { changed = palette_kind_filter(search().kind); });
  gui.pointer_button(0, false);
  bool any_change = false;
  zem_gui::run_frame(gui, ImVec2(700.0f, 700.0f), [&] { any_change = palette_kind_filter(search().kind); });
  EXPECT_FALSE(changed || any_change) << "clicking the selected kind reports no change";
  EXPECT_EQ(search().kind, K::Objects);
}

}  // namespace
}  // namespace zem_editor
