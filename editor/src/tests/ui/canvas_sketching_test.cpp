// The Canvas tool in the Scene View: paths drawn by scripted drags over the
// view, the sheet they are drawn on, and the stroke's points under pointer
// jitter.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "draw_primitives.hpp"
#include "scene_tools_fixture.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_scene_view/canvas.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_gamesys::physics::PathFollow;

class Sketching : public testing::SceneToolsTest {
protected:
  std::optional<PathFollow> path(Entity e) const { return state_.app->world.get_cloned<PathFollow>(e); }
  // A straight drag, the button released at the end.
  void drag(ImVec2 from, ImVec2 to, int steps = 6) {
    input.drag_to(from, to, 0, steps);
    input.release();
  }
  // A project open with a selected cube and the Canvas on, one frame drawn.
  Entity canvas_on_a_cube() {
    open();
    const Entity e = cube();
    state_.selection = e;
    state_.canvas_mode = true;
    frame();
    return e;
  }
  // The camera's viewing direction.
  glm::vec3 facing() const {
    const glm::mat4& v = camera().view;
    return glm::normalize(-glm::vec3(v[0][2], v[1][2], v[2][2]));
  }
};

TEST_F(Sketching, AStraightDragFromTheCubeMakesAPlayingPathOfTwoPoints) {
  open();
  const Entity e = cube();
  state_.selection = e;
  state_.canvas_mode = true;
  const EditorCamera before = view_record.camera.camera;
  frame();
  const glm::vec3 at = position(e);
  const ImVec2 from = screen_of(at);
  drag(from, ImVec2(from.x + 150.0f, from.y + 20.0f), 12);
  EXPECT_EQ(view_record.camera.camera, before) << "the drag drew instead of moving the camera";
  const auto drawn = path(e);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->points.size(), 2u);
  EXPECT_EQ(drawn->points[0], at) << "the path starts at the object";
  EXPECT_NEAR(glm::dot(drawn->points[1] - at, facing()), 0.0f, 1e-4f) << "on the sheet facing the camera";
  EXPECT_GT(glm::distance(drawn->points[1], at), 0.5f);
  EXPECT_EQ(drawn->speed, 3.0f);
  EXPECT_TRUE(drawn->playing);
  EXPECT_TRUE(drawn->face_direction);
  EXPECT_TRUE(drawn->smooth);
  EXPECT_EQ(drawn->mode, zem_gamesys::physics::PathLoop::Once);
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text,
            fmt::format("Path for Cube: 2 points. Rotate the view and drag again to keep drawing. {} to play.",
                        shortcut_hint(state_.controls, Shortcut::Play)));
  EXPECT_FALSE(ui.feature_states.get<SceneViewState>().canvas_sketch.active);

  // Another drag from elsewhere continues the path from its last point;
  // its other fields stay.
  auto kept = *drawn;
  kept.speed = 7.0f;
  kept.mode = zem_gamesys::physics::PathLoop::PingPong;
  (void)state_.app->world.insert(e, kept);
  settle();
  const ImVec2 second(from.x - 120.0f, from.y + 90.0f);
  drag(second, ImVec2(second.x - 60.0f, second.y - 100.0f), 12);
  // The stroke runs from the path's end to where the press landed, then
  // straight on: two corners added.
  const auto longer = path(e);
  ASSERT_TRUE(longer);
  ASSERT_EQ(longer->points.size(), 4u);
  EXPECT_EQ(longer->points[0], drawn->points[0]);
  EXPECT_EQ(longer->points[1], drawn->points[1]);
  EXPECT_EQ(longer->speed, 7.0f);
  EXPECT_EQ(longer->mode, zem_gamesys::physics::PathLoop::PingPong);

  // Shift held at the start starts again at the object.
  settle();
  gui.modifiers(false, true, false, false);
  drag(second, ImVec2(second.x + 80.0f, second.y), 8);
  gui.modifiers(false, false, false, false);
  const auto restarted = path(e);
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->points.size(), 3u) << "the object, then the stroke's corner and end";
  EXPECT_EQ(restarted->points[0], at);
  for (const glm::vec3& p : restarted->points) EXPECT_NE(p, drawn->points[1]) << "the old points are gone";
}

TEST_F(Sketching, ADragFromAPathPointMovesItOnASheetThroughIt) {
  open();
  const Entity e = cube();
  PathFollow start;
  start.points = {position(e), position(e) + glm::vec3(2.0f, 0.0f, 0.0f), position(e) + glm::vec3(2.0f, 0.0f, -2.0f)};
  start.speed = 5.0f;
  start.playing = false;
  (void)state_.app->world.insert(e, start);
  state_.selection = e;
  state_.canvas_mode = true;
  state_.canvas_on_ground = true;  // moving a point ignores the plane choice
  frame();
  const ImVec2 grab = screen_of(start.points[1]);
  state_.status.reset();
  const ImVec2 to(std::floor(grab.x) + 5.0f, std::floor(grab.y) - 60.0f);
  drag(ImVec2(grab.x + 5.0f, grab.y + 3.0f), to, 8);
  const auto moved = path(e);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->points.size(), 3u);
  EXPECT_EQ(moved->points[0], start.points[0]);
  EXPECT_EQ(moved->points[2], start.points[2]);
  // Where the last pointer ray meets the sheet through the point.
  const glm::vec3 want = *ray_plane_hit(
      view_ray(zem_render::draw::camera_view_proj(camera()), view_record.view_rect, to), start.points[1], facing());
  EXPECT_LT(glm::distance(moved->points[1], want), 1e-4f);
  EXPECT_GT(moved->points[1].y, start.points[1].y + 0.1f) << "up, off the ground";
  EXPECT_EQ(moved->speed, 5.0f);
  EXPECT_FALSE(moved->playing) << "a moved point changes nothing else";
  EXPECT_FALSE(state_.status) << "no status for a moved point";
}

TEST_F(Sketching, PlaneChoices) {
  open();
  const Entity e = cube();
  struct Case {
    const char* what;
    bool ground;
    bool two_d;
    int axis;  // the world axis along which every point keeps the anchor's value
  };
  const Case cases[] = {
      {"ground without terrain: the level plane", true, false, 1},
      {"2D with Ground chosen: the view plane", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_.app->world.remove<PathFollow>(e);
    view_record.camera.camera = EditorCamera{};
    if (c.two_d) toggle_two_d(view_record.camera.camera);
    state_.selection = e;
    state_.canvas_mode = true;
    state_.canvas_on_ground = c.ground;
    settle();
    const ImVec2 from = screen_of(position(e));
    input.drag_to(from, ImVec2(from.x + 100.0f, from.y + 60.0f), 0, 10);
    // The sheet grid is shown while a stroke lies on a plane.
    const testing::Primitives drawn = testing::read_primitives(gui.record());
    EXPECT_GE(drawn.segments_of(to_gui(faded(Rgba{152, 117, 245}, 0.18f))).size(), 20u);
    input.release();
    const auto drawn_path = path(e);
    ASSERT_TRUE(drawn_path);
    ASSERT_EQ(drawn_path->points.size(), 2u);
    EXPECT_NEAR(drawn_path->points[1][c.axis], position(e)[c.axis], 1e-4f);
  }
}

TEST_F(Sketching, PointerJitterAddsNoStrokePoints) {
  const ImVec2 from = screen_of(position(canvas_on_a_cube()));
  // Past the drag threshold, then back and forth by a point.
  input.drag_to(from, ImVec2(from.x + 40.0f, from.y), 0, 2);
  const std::size_t after_move = ui.feature_states.get<SceneViewState>().canvas_sketch.stroke.size();
  for (int k = 0; k < 6; ++k) {
    gui.pointer_moved(ImVec2(from.x + 40.0f + (k % 2 ? 0.0f : 0.4f), from.y));
    frame();
  }
  EXPECT_EQ(ui.feature_states.get<SceneViewState>().canvas_sketch.stroke.size(), after_move);
  input.release();
}

// Frames whose pointer position is not a number add no stroke
// point; the stroke goes on once the position is back.
TEST_F(Sketching, APointerThatIsNotANumberAddsNothing) {
  const Entity e = canvas_on_a_cube();
  const ImVec2 from = screen_of(position(e));
  input.drag_to(from, ImVec2(from.x + 60.0f, from.y), 0, 3);
  ASSERT_TRUE(ui.feature_states.get<SceneViewState>().canvas_sketch.active);
  const std::vector<glm::vec3> stroke = ui.feature_states.get<SceneViewState>().canvas_sketch.stroke;
  for (const ImVec2 bad : {ImVec2(NAN, from.y), ImVec2(from.x, NAN)}) {
    gui.pointer_moved(bad);
    frame();
    EXPECT_EQ(ui.feature_states.get<SceneViewState>().canvas_sketch.stroke, stroke);
    EXPECT_TRUE(ui.feature_states.get<SceneViewState>().canvas_sketch.active);
  }
  gui.pointer_moved(ImVec2(from.x + 120.0f, from.y + 60.0f));
  frame();
  EXPECT_EQ(ui.feature_states.get<SceneViewState>().canvas_sketch.stroke.size(), stroke.size() + 1);
  input.release();
  const auto drawn = path(e);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->points.size(), 3u) << "the object, the stroke's corner and its end";
  for (const glm::vec3& p : drawn->points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

}  // namespace
}  // namespace zem_editor
