// The objects feature's rows as the shell reads them: the header's New >
// Object entries and the Objects panel's row, over the feature's own record
// and the header's search record.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/object_list.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/testing/scripted_input.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_objects/feature.hpp"
#include "zem_editor_objects/objects_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

class ObjectsRows : public ::testing::Test {
protected:
  ObjectsRows() {
    // The feature makes the search field's record it reads, beside its own.
    const EditorFeature features[] = {objects_feature()};
    if (auto installed = registry.install(features); !installed) ADD_FAILURE() << installed.error().to_string();
    records = FeatureStates(registry);
    ctx.lend_states(records);
    ctx.set_gui(&gui);
    install_fonts(gui);
  }

  void frame() {
    zem_gui::run_frame(gui, ImVec2(320.0f, 500.0f), [&] { panel().draw(ctx); });
  }
  const PanelSpec& panel() {
    const PanelSpec* found = registry.find_panel("view_0");
    if (!found) ADD_FAILURE() << "no Objects panel";
    return *found;
  }
  // The middle of the first row of the tree's scroll area.
  ImVec2 first_row() {
    zem_gui::ContextScope scope(gui);
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).find("objects_scroll") != std::string_view::npos)
        return ImVec2(w->Pos.x + 80.0f, w->Pos.y + 12.0f);
    ADD_FAILURE() << "no scroll area";
    return {};
  }

  FeatureRegistry registry;
  FeatureStates records;
  EditorState state = new_editor_state();
  EditorContext ctx{registry, state};
  zem_gui::Context gui;
};

// One entry a kind of the add-object list, in its order, each adding that
// kind as a new root, and only while the game is stopped.
TEST_F(ObjectsRows, TheHeaderEntriesAddEachKindWhileStopped) {
  const auto entries = registry.menu_entries();
  ASSERT_EQ(entries.size(), std::size(kAddableObjects));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = *entries[i];
    const AddableObject& object = kAddableObjects[i];
    SCOPED_TRACE(object.label);
    EXPECT_EQ(entry.path, "New/Object/" + std::string(object.label));
    EXPECT_EQ(entry.mark, "header_add_" + std::string(object.name));
    ASSERT_TRUE(entry.enabled && entry.run);
    state.playing = true;
    EXPECT_FALSE(entry.enabled(ctx));
    state.playing = false;
    EXPECT_TRUE(entry.enabled(ctx));
    const std::size_t roots = zem_scene::root_entities(state.app->world).size();
    entry.run(ctx);
    ASSERT_TRUE(state.selection.has_value());
    EXPECT_EQ(zem_scene::root_entities(state.app->world).size(), roots + 1);
    EXPECT_EQ(state.app->world.get<zem_scene::Name>(*state.selection)->text, new_object_name(object.kind));
  }
}

// The panel is the left dock's first tab, brought forward by a dragged
// asset, and filters its tree by the search record it reaches through the
// context.
TEST_F(ObjectsRows, ThePanelRowReadsTheSearchRecord) {
  const PanelSpec& objects = panel();
  EXPECT_EQ(objects.slot, PanelSlot::Left);
  EXPECT_EQ(objects.dock, "objects_tab");
  EXPECT_EQ(objects.opens_for_drag, kAssetDragPayload);
  const Entity level = add_object(state, ObjectKind::Entity);
  const Entity camera = add_object(state, ObjectKind::Camera);
  state.selection.reset();

  struct Case {
    const char* search;
    Entity first;
  };
  const Case cases[] = {{"", level}, {"camera", camera}};
  testing::ScriptedInput input{gui, [this] { frame(); }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    ctx.state<SearchRecord>().text = c.search;
    frame();
    frame();
    input.click(first_row());
    EXPECT_EQ(state.selection, c.first);
    // A pause longer than a double click.
    zem_gui::run_frame(
        gui, ImVec2(320.0f, 500.0f), [&] { panel().draw(ctx); }, 1.0f);
  }
}

// The panel's record is the feature's own: folding a row lands in it.
TEST_F(ObjectsRows, FoldingARowLandsInTheFeaturesRecord) {
  const Entity level = add_object(state, ObjectKind::Entity);
  (void)add_object(state, ObjectKind::Cube, level);
  state.selection.reset();
  testing::ScriptedInput input{gui, [this] { frame(); }};
  frame();
  frame();
  // The arrow zone of a root row lies at its left end.
  const ImVec2 row = first_row();
  input.click(ImVec2(row.x - 70.0f, row.y));
  EXPECT_TRUE(records.get<ObjectsState>().collapsed_objects.contains(level));
  EXPECT_FALSE(state.selection.has_value());
}

}  // namespace
}  // namespace zem_editor
