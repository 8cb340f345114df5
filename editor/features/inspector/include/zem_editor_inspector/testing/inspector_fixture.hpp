// The Inspector panel over an open project (the 3D Starter), drawn in a
// headless window with scripted input at its widget marks, from the rows of
// a registry the test names (the inspector feature's own by default) and
// the records its features make.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_editor_inspector/feature.hpp"
#include "zem_editor_inspector/inspector.hpp"
#include "zem_editor_kit/at_rest.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor::testing {

// The body "⚛ Add Physics" and the Add component menu give, as their
// tables write it.
inline const zem_gamesys::physics::RigidBody kAddedBody{.kind = zem_gamesys::physics::BodyKind::Dynamic,
                                                        .mass = 1.0f,
                                                        .gravity_scale = 1.0f,
                                                        .linear_damping = 0.0f,
                                                        .angular_damping = 0.05f,
                                                        .lock_rotation = false,
                                                        .lock_2d = false,
                                                        .ccd = false};

// The inspector feature's rows alone.
inline const FeatureRegistry& inspector_registry() {
  static const FeatureRegistry registry = [] {
    FeatureRegistry r;
    const EditorFeature features[] = {inspector_feature()};
    EXPECT_TRUE(r.install(features));
    return r;
  }();
  return registry;
}

class InspectorFixture : public ProjectFixture {
protected:
  explicit InspectorFixture(const FeatureRegistry& registry = inspector_registry())
      : states_(registry), ctx_(registry, state_) {
    ctx_.lend_states(states_);
    ctx_.set_gui(&panel.gui);
  }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }

  zem_ecs::World& world() { return state_.app->world; }
  // The object's record in the scene as saved now.
  zem_gamesys::scene_file::EntityData saved(std::string_view name) {
    auto written = save_scene(state_);
    EXPECT_TRUE(written) << (written ? "" : written.error().to_string());
    auto scene = zem_gamesys::scene_file::parse_scene_file(read(*state_.scene_path));
    EXPECT_TRUE(scene) << (scene ? "" : scene.error().to_string());
    if (!scene) return {};
    for (const zem_gamesys::scene_file::EntityData& e : scene->entities)
      if (e.name == name) return e;
    ADD_FAILURE() << "no " << name << " in the saved scene";
    return {};
  }
  // A new selected object with only a Name and a Transform.
  zem_ecs::Entity select_new(std::string_view name) {
    const zem_ecs::Entity e = zem_scene::spawn_named(world(), name, zem_scene::Transform{});
    state_.selection = e;
    return e;
  }
  // A frame as the editor draws it: the panel, then the undo step the frame
  // driver records once the interface is at rest.
  void frame() {
    panel.frame();
    record_undo_step(state_, interface_at_rest(panel.gui));
  }
  // A secondary click on a mark.
  void right_click(std::string_view name) {
    panel.frame();
    const auto r = panel.rect(name);
    ASSERT_TRUE(r) << name;
    panel.gui.pointer_moved(r->GetCenter());
    panel.frame();
    panel.gui.pointer_button(1, true);
    panel.frame();
    panel.gui.pointer_button(1, false);
    panel.frame();
  }
  // Opens the Add component menu and clicks one of its entries.
  void add(std::string_view entry) {
    panel.click("add_component_menu");
    panel.click(entry);
  }
  // Whether a card is drawn this frame.
  bool card(std::string_view key) { return panel.shows("section_" + std::string(key)); }

  FeatureStates states_;
  EditorContext ctx_;
  InspectorPanel panel{[this] { inspector_panel(ctx_); }};
};

}  // namespace zem_editor::testing
