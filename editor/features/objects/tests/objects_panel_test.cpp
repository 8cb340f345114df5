#include "zem_editor_objects/objects_panel.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/testing/scripted_input.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_objects/objects_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace act = objects_action;
using zem_ecs::Entity;

std::vector<std::string> names_of(const std::vector<ObjectRow>& rows) {
  std::vector<std::string> names;
  for (const ObjectRow& row : rows) names.push_back(row.name);
  return names;
}

void set_name(EditorState& state, Entity e, std::string name) {
  state.app->world.get_mut<zem_scene::Name>(e)->text = std::move(name);
}

// A small scene: Level (Lamp, Box (Spot)), Camera, Free.
struct SmallScene {
  EditorState state = new_editor_state();
  Entity level, lamp, box, spot, camera, free;
  SmallScene() {
    level = add_object(state, ObjectKind::Entity);
    set_name(state, level, "Level");
    lamp = add_object(state, ObjectKind::Light, level);
    set_name(state, lamp, "Lamp");
    box = add_object(state, ObjectKind::Cube, level);
    set_name(state, box, "Box");
    spot = add_object(state, ObjectKind::Light, box);
    set_name(state, spot, "Spot");
    camera = add_object(state, ObjectKind::Camera);
    free = add_object(state, ObjectKind::Entity);
    set_name(state, free, "Free");
    state.selection.reset();
  }
  std::vector<Entity> roots() const { return zem_scene::root_entities(state.app->world); }
  std::vector<Entity> children(Entity e) const { return zem_scene::children_of(state.app->world, e); }
};

TEST(ObjectRows, DepthFirstWithDepthsIndicesAndIcons) {
  SmallScene s;
  const std::vector<ObjectRow> rows = object_rows(s.state.app->world, {}, "");
  ASSERT_EQ(names_of(rows), (std::vector<std::string>{"Level", "Lamp", "Box", "Spot", "Camera", "Free"}));
  const ObjectRow& spot = rows[3];
  EXPECT_EQ(spot.depth, 2u);
  EXPECT_EQ(spot.parent, s.box);
  EXPECT_EQ(spot.index_in_parent, 0u);
  EXPECT_EQ(spot.icon, "\u2600");
  EXPECT_EQ(rows[2].index_in_parent, 1u);
  EXPECT_TRUE(rows[2].has_children);
  EXPECT_FALSE(rows[1].has_children);
  EXPECT_EQ(rows[4].index_in_parent, 1u);
  EXPECT_FALSE(rows[4].parent.has_value());
  EXPECT_EQ(rows[4].icon, "\U0001F3A5");
  EXPECT_EQ(rows[2].icon, "\u25C6");
  EXPECT_EQ(rows[0].icon, "\u25CB");
}

TEST(ObjectRows, CollapseHidesChildrenUnlessFiltering) {
  SmallScene s;
  const std::set<Entity> collapsed{s.level};
  EXPECT_EQ(names_of(object_rows(s.state.app->world, collapsed, "")),
            (std::vector<std::string>{"Level", "Camera", "Free"}));
  // A filter opens collapsed branches.
  EXPECT_EQ(names_of(object_rows(s.state.app->world, collapsed, "spot")),
            (std::vector<std::string>{"Level", "Box", "Spot"}));
}

TEST(ObjectRows, FilterKeepsMatchesWithTheirAncestors) {
  SmallScene s;
  struct Case {
    std::string search;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"light", {"Level", "Lamp", "Box", "Spot"}},  // by kind label, ancestors kept
      {"  LAMP ", {"Level", "Lamp"}},
      {"camera", {"Camera"}},
      {"box light", {}},  // both words needed, each in name or kind
      {"spot light", {"Level", "Box", "Spot"}},
      {"   ", {"Level", "Lamp", "Box", "Spot", "Camera", "Free"}},  // spaces are no filter
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(names_of(object_rows(s.state.app->world, {}, object_filter_text(c.search))), c.shown);
  }
}

// Expected values as Python's str.lower() gives them: "İ" → "i̇", "ẞ" → "ß",
// a final capital sigma → "ς".
TEST(FilterWordsMatch, FullUnicodeLowercase) {
  struct Case {
    const char* filter;
    const char* first;
    const char* second;
    bool match;
  };
  const Case cases[] = {
      {"i\u0307stanbul", "\u0130stanbul", "", true},
      {"istanbul", "\u0130stanbul", "", false},
      {"stra\u00DFe", "STRA\u1E9EE", "", true},
      {"\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3", "", true},  // final sigma
      {"\u03BF\u03B4\u03BF\u03C3", "\u039F\u0394\u039F\u03A3", "", false},
      {"\u03C3\u03B1\u03C2", "\u03A3\u0391\u03A3", "", true},  // a leading sigma stays σ
      {"cam main", "Main", "CAMERA", true},
      {"cam x", "Main", "CAMERA", false},
      {"", "anything", "", true},
      {"a\u3000b", "B then A", "", true},  // ideographic space separates words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(filter_words_match(c.filter, c.first, c.second), c.match);
  }
}

TEST(RowDrop, SiblingAndChildDropsWithIndexCorrection) {
  SmallScene s;
  const zem_ecs::World& world = s.state.app->world;
  struct Case {
    const char* what;
    Entity dragged;
    std::size_t row;  // index into the rows
    float t;
    std::vector<Entity> roots_after;
    std::optional<Entity> new_parent;
  };
  const std::vector<ObjectRow> rows = object_rows(world, {}, "");
  ASSERT_EQ(rows.size(), 6u);
  // Rows: Level, Lamp, Box, Spot, Camera, Free.
  const Case cases[] = {
      {"onto the top quarter of the next root stays in place", s.level, 4, 0.1f, {s.level, s.camera, s.free}, {}},
      {"onto the bottom quarter of the last root goes last", s.level, 5, 0.9f, {s.camera, s.free, s.level}, {}},
      {"onto the middle of a row becomes its last child", s.free, 2, 0.5f, {s.level, s.camera}, s.box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallScene fresh;
    const std::vector<ObjectRow> r = object_rows(fresh.state.app->world, {}, "");
    // The same scene built again holds the same entities.
    ASSERT_EQ(r[c.row].entity, rows[c.row].entity);
    auto reparent = row_drop_reparent(fresh.state.app->world, r[c.row], c.dragged, c.t);
    ASSERT_TRUE(reparent);
    ObjectsState objects;
    EditorView view;
    apply_objects_actions(fresh.state, objects, view, {*reparent});
    EXPECT_EQ(fresh.roots(), c.roots_after);
    if (c.new_parent) {
      EXPECT_EQ(fresh.children(*c.new_parent).back(), c.dragged);
    }
  }
  EXPECT_FALSE(row_drop_reparent(world, rows[0], s.level, 0.5f)) << "a row dropped on itself does nothing";
}

TEST(ObjectsActions, SetEnabledIsSkippedWhenStaleOrDead) {
  SmallScene s;
  ObjectsState objects;
  EditorView view;
  zem_ecs::World& world = s.state.app->world;
  apply_objects_actions(s.state, objects, view, {act::SetEnabled{s.lamp, false}});
  EXPECT_TRUE(world.has<zem_scene::Inactive>(s.lamp));
  // A second menu drawn before the first was applied must not flip it back.
  apply_objects_actions(s.state, objects, view, {act::SetEnabled{s.lamp, false}});
  EXPECT_TRUE(world.has<zem_scene::Inactive>(s.lamp));
  apply_objects_actions(s.state, objects, view, {act::SetEnabled{s.lamp, true}});
  EXPECT_FALSE(world.has<zem_scene::Inactive>(s.lamp));
}

TEST(ObjectsActions, DeadEntitiesAndADeadSelectionAreHarmless) {
  SmallScene s;
  ObjectsState objects;
  EditorView view;
  const Entity dead = s.spot;
  delete_object(s.state, dead);
  s.state.selection = dead;
  apply_objects_actions(s.state, objects, view,
                        {act::Delete{dead}, act::Duplicate{dead}, act::Reparent{dead, s.level, 0},
                         act::Reparent{s.free, dead, std::nullopt}, act::BeginRename{dead}, act::Frame{dead},
                         act::DropSound{dead, "sounds/a.wav"}, act::SaveAsFab{dead}, act::SetEnabled{dead, false},
                         act::ToggleCollapse{dead}});
  EXPECT_FALSE(s.state.rename.has_value());
  EXPECT_EQ(s.roots(), (std::vector<Entity>{s.level, s.camera, s.free}));
  // An object asked for under one that went away becomes the last root.
  apply_objects_actions(s.state, objects, view, {act::AddObject{ObjectKind::Entity, dead}});
  const std::vector<Entity> roots = s.roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(std::vector<Entity>(roots.begin(), roots.begin() + 3), (std::vector<Entity>{s.level, s.camera, s.free}));

  zem_gui::Context gui;
  install_fonts(gui);
  s.state.selection = dead;
  s.state.rename = ObjectRename{dead, "x"};
  for (int i = 0; i < 3; ++i)
    zem_gui::run_frame(gui, ImVec2(300, 400), [&] { hierarchy_panel(gui, s.state, objects, view, ""); });
}

// Fab names come from scene data: whatever they hold, the file lands in fabs/.
class FabFromRow : public testing::ProjectFixture {};

TEST_F(FabFromRow, NamesWithSeparatorsStayInsideFabs) {
  open();
  ObjectsState objects;
  EditorView view;
  int n = 0;
  for (const char* name : {"a/b", "../x", "a/b"}) {
    SCOPED_TRACE(name);
    const Entity e = add_object(state_, ObjectKind::Cube);
    set_name(state_, e, name);
    // The second "a/b" differs from the first, so both are kept.
    state_.app->world.get_mut<zem_scene::Transform>(e)->scale = glm::vec3(static_cast<float>(++n));
    apply_objects_actions(state_, objects, view, {act::SaveAsFab{e}});
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(project_))
    if (entry.path().extension() == ".zfab") files.push_back(fs::relative(entry.path(), project_).generic_string());
  std::ranges::sort(files);
  // The second "a/b" keeps the first: a numbered name.
  EXPECT_EQ(files, (std::vector<std::string>{"fabs/___x.zfab", "fabs/a_b-2.zfab", "fabs/a_b.zfab"}));
}

// ---- The panel drawn headlessly, with scripted pointer and keys ----

class Panel : public ::testing::Test {
protected:
  Panel() { install_fonts(gui); }

  void frame(float delta = 1.0f / 60.0f) {
    zem_gui::run_frame(
        gui, kScreen, [&] { hierarchy_panel(gui, s.state, objects, view, search); }, delta);
  }
  bool menu_open() {
    zem_gui::ContextScope scope(gui);
    return !ImGui::GetCurrentContext()->OpenPopupStack.empty();
  }
  // Closes what a click on a disabled entry left open.
  void close_menus() {
    zem_gui::ContextScope scope(gui);
    if (!ImGui::GetCurrentContext()->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, false);
  }
  // A pause longer than a double click.
  void settle() { frame(1.0f); }
  // The rectangle of row i of the scroll area (rows are 24 high, 1 apart).
  ImRect row(int i) {
    zem_gui::ContextScope scope(gui);
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (std::string_view(w->Name).find("objects_scroll") == std::string_view::npos) continue;
      const float top = w->Pos.y + static_cast<float>(i) * 25.0f - w->Scroll.y;
      return ImRect(ImVec2(w->Pos.x, top), ImVec2(w->Pos.x + w->Size.x, top + 24.0f));
    }
    ADD_FAILURE() << "no scroll area";
    return {};
  }
  ImVec2 name_of_row(int i) {
    const ImRect r = row(i);
    return ImVec2(r.Min.x + 80.0f, r.GetCenter().y);
  }
  // The middle of entry i of the open menu holding `count` entries.
  ImVec2 menu_entry(int i, int count) {
    zem_gui::ContextScope scope(gui);
    ImGuiWindow* menu = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) menu = w;
    if (!menu) {
      ADD_FAILURE() << "no menu open";
      return {};
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float step = (menu->ContentSize.y + spacing) / static_cast<float>(count);
    return ImVec2(menu->Pos.x + menu->Size.x * 0.5f,
                  menu->DC.CursorStartPos.y + step * static_cast<float>(i) + (step - spacing) * 0.5f);
  }
  // The header's "+" at the right end of the first line.
  ImVec2 plus_button() {
    zem_gui::ContextScope scope(gui);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize("+").x + style.FramePadding.x * 2.0f;
    return ImVec2(kScreen.x - style.WindowPadding.x - width * 0.5f, style.WindowPadding.y + 6.0f);
  }
  bool payload_carried() {
    zem_gui::ContextScope scope(gui);
    return ImGui::GetDragDropPayload() != nullptr;
  }

  const ImVec2 kScreen{320.0f, 500.0f};
  zem_gui::Context gui;
  SmallScene s;
  ObjectsState objects;
  std::string search;  // the header's search text
  EditorView view;
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(Panel, ClickSelectsArrowZoneCollapsesEmptyAreaClears) {
  frame();
  input.click(name_of_row(2));
  EXPECT_EQ(s.state.selection, s.box);
  // The arrow zone of a row with children: x0 + 12 with x0 = left + 6 + 14 × depth.
  const ImRect level = row(0);
  input.click(ImVec2(level.Min.x + 10.0f, level.GetCenter().y));
  EXPECT_TRUE(objects.collapsed_objects.contains(s.level));
  EXPECT_EQ(s.state.selection, s.box) << "the arrow does not select";
  settle();
  input.click(ImVec2(level.Min.x + 10.0f, level.GetCenter().y));
  EXPECT_FALSE(objects.collapsed_objects.contains(s.level));
  // With a filter the arrow zone selects instead.
  search = "light";
  settle();
  input.click(ImVec2(row(0).Min.x + 10.0f, row(0).GetCenter().y));
  EXPECT_FALSE(objects.collapsed_objects.contains(s.level));
  EXPECT_EQ(s.state.selection, s.level);
  search.clear();
  frame();
  input.click(ImVec2(row(0).GetCenter().x, row(5).Max.y + 20.0f));
  EXPECT_FALSE(s.state.selection.has_value());
}

// Rows are kept between frames while the scene is unchanged: every change
// made outside the panel still shows in the next frame, in the order a
// fresh walk gives. The changes build on each other.
TEST_F(Panel, KeptRowsFollowChangesMadeElsewhere) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a new root", [&] { set_name(s.state, add_object(s.state, ObjectKind::Entity), "Extra"); }},
      {"a deleted child", [&] { delete_object(s.state, s.lamp); }},
      {"a root moved under another", [&] { reparent_object(s.state, s.free, s.box, 0); }},
      {"a folded object", [&] { objects.collapsed_objects.insert(s.box); }},
      {"a filter that matches nothing yet", [&] { search = "lantern"; }},
      {"a renamed object while filtering", [&] { set_name(s.state, s.free, "Lantern"); }},
      {"another filter", [&] { search = "camera"; }},
      {"a kind added while filtering", [&] { (void)s.state.app->world.insert(s.free, zem_gamesys::Camera{}); }},
  };
  frame();
  frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    settle();
    const std::vector<ObjectRow> want =
        object_rows(s.state.app->world, objects.collapsed_objects, object_filter_text(search));
    for (std::size_t i = 0; i < want.size(); ++i) {
      input.click(name_of_row(static_cast<int>(i)));
      EXPECT_EQ(s.state.selection, want[i].entity) << "row " << i;
      settle();
    }
    // Below the last row lies the empty area, whose click clears the selection.
    input.click(name_of_row(static_cast<int>(want.size())));
    EXPECT_FALSE(s.state.selection.has_value()) << "a row beyond the " << want.size() << " expected";
    settle();
  }
}

// The rows keep their texts between frames; what a row draws must still
// follow a rename made elsewhere, with no filter set.
TEST_F(Panel, KeptTextsFollowRenamesMadeElsewhere) {
  // Vertices drawn inside the "Free" row (index 5): glyphs make most of them.
  const auto drawn_in_row = [&] {
    frame();
    const ImRect r = row(5);
    int count = 0;
    for (const auto& list : gui.record())
      for (const ImDrawVert& v : list->VtxBuffer)
        if (r.Contains(v.pos)) ++count;
    return count;
  };
  const int short_name = drawn_in_row();
  ASSERT_GT(short_name, 0);
  set_name(s.state, s.free, "Free standing object");
  const int long_name = drawn_in_row();
  EXPECT_GT(long_name, short_name);
  set_name(s.state, s.free, "Free");
  EXPECT_EQ(drawn_in_row(), short_name);
}

TEST_F(Panel, DraggingARowOntoAnotherReparentsItButNotWhilePlaying) {
  frame();
  // Free onto the middle of Box: Box's last child.
  input.drag_to(name_of_row(5), name_of_row(2));
  EXPECT_TRUE(payload_carried());
  input.release();
  EXPECT_EQ(s.children(s.box).back(), s.free);

  s.state.playing = true;
  frame();
  input.drag_to(name_of_row(4), name_of_row(0));
  EXPECT_FALSE(payload_carried()) << "no drag starts while playing";
  input.release();
  EXPECT_EQ(s.roots(), (std::vector<Entity>{s.level, s.camera}));
}

TEST_F(Panel, DroppingOnTheEmptyAreaMakesTheLastRoot) {
  frame();
  input.drag_to(name_of_row(1), ImVec2(row(0).GetCenter().x, row(5).Max.y + 30.0f));
  input.release();
  EXPECT_EQ(s.roots(), (std::vector<Entity>{s.level, s.camera, s.free, s.lamp}));
}

TEST_F(Panel, RenameTrimsOnEnterKeepsOnEscapeCommitsOnClickElsewhere) {
  struct Case {
    const char* what;
    int finish;  // 0 Enter, 1 Escape, 2 click on another row
    const char* typed;
    const char* name;
  };
  const Case cases[] = {
      {"Enter stores the trimmed text", 0, "  Crate  ", "Crate"},
      {"Escape keeps the old name", 1, "Crate", "Box"},
      {"a blank name changes nothing", 0, "   ", "Box"},
      {"a click on another row commits and selects it", 2, "Crate", "Crate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_name(s.state, s.box, "Box");
    s.state.selection.reset();
    settle();
    // A double click on the row starts the edit with its whole text selected.
    input.click(name_of_row(2));
    input.click(name_of_row(2));
    ASSERT_TRUE(s.state.rename.has_value());
    EXPECT_EQ(s.state.rename->text, "Box");
    for (int k = 0; k < 3; ++k) frame();
    gui.text_input(c.typed);
    frame();
    if (c.finish == 0) input.key(zem_gui::NamedKey::Enter);
    if (c.finish == 1) input.key(zem_gui::NamedKey::Escape);
    if (c.finish == 2) {
      input.click(name_of_row(4));
      frame();
      EXPECT_EQ(s.state.selection, s.camera);
    }
    EXPECT_FALSE(s.state.rename.has_value());
    EXPECT_EQ(s.state.app->world.get<zem_scene::Name>(s.box)->text, c.name);
  }
}

TEST_F(Panel, DoubleClickDoesNotRenameWhilePlaying) {
  s.state.playing = true;
  frame();
  input.click(name_of_row(2));
  input.click(name_of_row(2));
  EXPECT_FALSE(s.state.rename.has_value());
  EXPECT_EQ(s.state.selection, s.box) << "selection still works";
}

TEST(ObjectMenuLabel, HintsFromTheLiveBindings) {
  Controls controls;
  EXPECT_EQ(object_menu_label("Rename", controls, Shortcut::Rename), "Rename    F2");
  EXPECT_EQ(object_menu_label("Duplicate", controls, Shortcut::Duplicate),
            "Duplicate    " + shortcut_hint(controls, Shortcut::Duplicate));
  controls.bindings[Shortcut::Rename] = {};
  EXPECT_EQ(object_menu_label("Rename", controls, Shortcut::Rename), "Rename    Unbound");
}

// The row menu: "Frame" and "Disable object" act while playing; the lower
// block ("Add child", "Rename", "Duplicate", "Save as Fab", "Delete") and
// the "+" button only while stopped.
TEST_F(Panel, MenusActOnlyWhereAllowedWhilePlaying) {
  struct Case {
    bool playing;
    int entry;  // of 7 row menu entries
    const char* what;
  };
  const Case cases[] = {
      {false, 4, "Duplicate"}, {true, 4, "Duplicate"}, {true, 1, "Disable object"},
      {false, 6, "Delete"},    {true, 6, "Delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.playing ? " while playing" : ""));
    SmallScene scene;
    std::swap(s, scene);
    s.state.playing = c.playing;
    settle();
    input.click(name_of_row(2), 1);
    const std::size_t before = s.state.app->world.live_count();
    input.click(menu_entry(c.entry, 7));
    frame();
    const bool acted = c.entry == 1   ? s.state.app->world.has<zem_scene::Inactive>(s.box)
                       : c.entry == 4 ? s.state.app->world.live_count() > before
                                      : !s.state.app->world.is_alive(s.box);
    EXPECT_EQ(acted, !c.playing || c.entry == 1);
    close_menus();
  }
  // The "+" opens its list only while stopped; its first entry adds an Empty.
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "+ while playing" : "+ while stopped");
    s.state.playing = playing;
    frame();
    const std::size_t before = s.state.app->world.live_count();
    input.click(plus_button());
    frame();  // the list opened at the release is measured a frame later
    EXPECT_EQ(menu_open(), !playing);
    if (!playing) input.click(menu_entry(0, 14));
    frame();
    EXPECT_EQ(s.state.app->world.live_count(), before + (playing ? 0 : 1));
    close_menus();
  }
}

}  // namespace
}  // namespace zem_editor
