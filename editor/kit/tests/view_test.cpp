#include "zem_editor_kit/view.hpp"

#include <gtest/gtest.h>

#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

// Rig mode shows 3D when it turns on; while it stays on, the user may go
// back to 2D, and leaving it changes nothing.
TEST(ViewRecord, RigModeTurningOnLeaves2dOnce) {
  EditorState state = new_editor_state();
  EditorView view;
  toggle_two_d(view.camera);
  follow_document(view, state);
  EXPECT_TRUE(view.camera.two_d) << "no rig mode: the view stays as it is";

  state.rig_mode = true;
  follow_document(view, state);
  EXPECT_FALSE(view.camera.two_d);

  toggle_two_d(view.camera);
  follow_document(view, state);
  EXPECT_TRUE(view.camera.two_d) << "rig mode still on: 2D chosen after it stays";

  state.rig_mode = false;
  follow_document(view, state);
  EXPECT_TRUE(view.camera.two_d);
  state.rig_mode = true;
  follow_document(view, state);
  EXPECT_FALSE(view.camera.two_d) << "on again: 3D again";
}

// New objects land under the view: its look-at point and its eye.
TEST(ViewRecord, ObjectsAreAddedUnderTheView) {
  EditorState state = new_editor_state();
  EditorView view;
  view.camera.target = {4.2f, 1.0f, -3.6f};
  const ViewPlace place = view_place(view);
  EXPECT_EQ(place.target, view.camera.target);
  EXPECT_EQ(place.eye, editor_eye(view.camera));
  EXPECT_FALSE(place.two_d);
  const zem_ecs::Entity cube = add_object(state, ObjectKind::Cube, std::nullopt, place);
  const auto t = state.app->world.get<zem_scene::Transform>(cube);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->translation, glm::vec3(4.0f, 0.5f, -4.0f));
}

}  // namespace
}  // namespace zem_editor
