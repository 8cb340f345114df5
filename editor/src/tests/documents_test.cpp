// The view of a project just opened or created: the camera starts afresh in
// the project's mode and frames its scene.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;

using DocumentsTest = ProjectFixture;

// The view belongs to the project being opened: a 3D project opened after
// a 2D one shows 3D, and each time the camera starts afresh in the
// project's mode and frames its scene. The 3D Starter's cube (scale 1.2 at
// y 0.75) is framed at 1.044 * sqrt(3) / sin 22.5 deg * 1.15; the 2D
// Starter's ground sprite (16 x 1 at y -3) at three times the half diagonal
// of its box, 8.0156 * sqrt(3).
TEST_F(DocumentsTest, OpeningAProjectFramesItsSceneInThatProjectsMode) {
  NewProjectOptions flat;
  flat.title = "Flat";
  flat.kind = ProjectTemplate::Starter2d;
  ASSERT_TRUE(create_project_from_template(dir_.path() / "flat", flat));
  struct Step {
    fs::path folder;
    bool two_d;
    glm::vec3 target;
    float distance;
    float height;
  };
  const float flat_height = 1.5f * std::sqrt(3.0f) * std::sqrt(257.0f);
  const float cube_distance = 1.2f * 0.87f * std::sqrt(3.0f) / 0.38268346f * 1.15f;
  const std::vector<Step> steps = {
      {dir_.path() / "flat", true, {0.0f, -3.0f, 0.0f}, EditorCamera{}.distance, flat_height},
      {project_, false, {0.0f, 0.75f, 0.0f}, cube_distance, EditorCamera{}.height},
      {dir_.path() / "flat", true, {0.0f, -3.0f, 0.0f}, EditorCamera{}.distance, flat_height},
  };
  EditorView view;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.folder.filename().string());
    view.camera.target = {40.0f, 3.0f, -7.0f};
    view.camera.yaw = 2.0f;
    ASSERT_TRUE(open_project(state_, step.folder));
    view_opened_project(view, state_);
    EXPECT_EQ(view.camera.two_d, step.two_d);
    EXPECT_NEAR(view.camera.target.x, step.target.x, 1e-4f);
    EXPECT_NEAR(view.camera.target.y, step.target.y, 1e-4f);
    EXPECT_NEAR(view.camera.target.z, step.target.z, 1e-4f);
    EXPECT_NEAR(view.camera.distance, step.distance, 1e-3f);
    EXPECT_NEAR(view.camera.height, step.height, 1e-3f);
    EXPECT_EQ(view.camera.yaw, EditorCamera{}.yaw) << "the camera starts afresh";
    EXPECT_FALSE(view.camera.framing) << "framed at once, without easing";
  }
}

// The bundled sample (a copy, so that nothing is written beside the
// sources) opens framed on its crates and ball: the crates' stand-ins reach
// 1.305 around (+-1.6, 1.2, -1) and (0, 1.2, -1.5), the ball's 0.71 around
// (0, 1.5, 3.5); the ground is a terrain, which framing leaves out.
TEST_F(DocumentsTest, TheSampleGameOpensFramedOnItsObjects) {
  const fs::path copy = dir_.path() / "sample";
  fs::copy(ZEM_SAMPLE_GAME, copy, fs::copy_options::recursive);
  ASSERT_TRUE(open_project(state_, copy));
  EditorView view;
  view_opened_project(view, state_);
  const glm::vec3 low{-2.905f, -0.105f, -2.805f};
  const glm::vec3 high{2.905f, 2.505f, 4.21f};
  const glm::vec3 centre = (low + high) * 0.5f;
  EXPECT_FALSE(view.camera.two_d);
  EXPECT_NEAR(view.camera.target.x, centre.x, 1e-4f);
  EXPECT_NEAR(view.camera.target.y, centre.y, 1e-4f);
  EXPECT_NEAR(view.camera.target.z, centre.z, 1e-4f);
  EXPECT_NEAR(view.camera.distance, glm::length(high - low) * 0.5f / 0.38268346f * 1.15f, 1e-3f);
}

TEST_F(DocumentsTest, NewProjectsSetTheViewForTheirTemplate) {
  struct Case {
    ProjectTemplate kind;
    bool two_d;
    bool diagram;
    const char* selected;
  };
  const std::vector<Case> cases = {
      {ProjectTemplate::Starter2d, true, false, nullptr},
      {ProjectTemplate::Empty2d, true, false, nullptr},
      {ProjectTemplate::DiagramStarter, false, true, "Lift"},
      {ProjectTemplate::Starter3d, false, false, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EditorState state = new_editor_state();
    state.diagram_visible = !c.diagram;
    EditorView view;
    view.camera.distance = 400.0f;
    NewProjectOptions request;
    request.title = "Made";
    request.kind = c.kind;
    const fs::path folder = dir_.path() / ("made" + std::to_string(n++));
    ASSERT_TRUE(create_new_project(state, folder, request));
    view_created_project(view, state, c.kind);
    ASSERT_TRUE(state.project);
    EXPECT_EQ(state.project->config.project.title, "Made");
    EXPECT_EQ(view.camera.two_d, c.two_d);
    EXPECT_EQ(state.diagram_visible, c.diagram);
    if (c.two_d) {
      EXPECT_GE(view.camera.height, 2.0f);
      EXPECT_LE(view.camera.height, 200.0f);
    }
    if (c.selected) {
      ASSERT_TRUE(state.selection);
      EXPECT_EQ(state.selection, zem_scene::find_by_name(state.app->world, c.selected));
    } else {
      EXPECT_FALSE(state.selection);
    }
    EXPECT_FALSE(create_new_project(state, folder, request)) << "the folder is no longer empty";
  }
}

}  // namespace
}  // namespace zem_editor
