/*
 * Pins down in numbers how the editor camera moves, frames, projects and picks. The first group of
 * tests drives an EditorCamera through keys, wheel, orbit, pan, drags, framing and auto-rotation;
 * the second checks screen projection, plane hits, the terrain brush ring and terrain picking. The
 * tests build their own cameras and share just the constants and small helpers, so their order
 * does not matter. Expected values are often written as formulas, which shows the rate behind
 * them, such as 0.9 times the distance per second for a slide. Exact comparisons mark values that
 * are clamped, snapped or left untouched, and tolerances mark computed ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

using zem_gui::KeyModifiers;
using zem_gui::NamedKey;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The corner is away from the origin on purpose: code that forgot to add the rectangle's offset
// would pass with a corner at zero. Its centre is (500, 350).
const ImRect kRect(ImVec2(100.0f, 50.0f), ImVec2(900.0f, 650.0f));  // 800 x 600 points

// glm stores matrices by column, so the first index in a failure message is the column and the
// second the row.
void expect_near(const glm::mat4& a, const glm::mat4& b, const char* what) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-5f) << what << " [" << c << "][" << r << "]";
}

// Looks at the camera's own numbers and not at a pending framing goal.
bool all_finite(const EditorCamera& c) {
  return std::isfinite(c.target.x) && std::isfinite(c.target.y) && std::isfinite(c.target.z) && std::isfinite(c.yaw) &&
         std::isfinite(c.pitch) && std::isfinite(c.distance) && std::isfinite(c.height);
}

TEST(EditorCamera, TheDefaultEyeStandsOutAndAbove) {
  const EditorCamera camera;
  const glm::vec3 offset = editor_eye(camera) - camera.target;
  EXPECT_NEAR(std::hypot(offset.x, offset.z), 8.2f, 0.05f);
  EXPECT_NEAR(offset.y, 3.7f, 0.05f);
  EditorCamera flat = camera;
  flat.two_d = true;
  flat.target = {3.0f, 4.0f, -7.0f};
  EXPECT_EQ(editor_eye(flat), glm::vec3(3.0f, 4.0f, 50.0f));
}

// Rebuilds each matrix with glm and compares it entry by entry. The extents follow the distance: 9
// gives 54, 0.5 gives 3 and is raised to 40, 400 gives 2400 and is cut to 600. A zero aspect is
// replaced by 0.001, since a projection without width would divide by zero.
TEST(EditorCamera, MatricesAreGlmsRightHandedZeroToOneWithYFlipped) {
  struct Case {
    const char* what;
    EditorCamera camera;
    float aspect;
    float used_aspect;
    float extent;  // 6 x distance within 40 .. 600 in 3D, 1000 in 2D
  };
  EditorCamera near_clamped;
  near_clamped.distance = 0.5f;  // near 0.0025 -> 0.01
  EditorCamera far_clamped;
  far_clamped.distance = 400.0f;  // near 2 -> 0.5
  far_clamped.yaw = -2.0f;
  far_clamped.pitch = -1.2f;
  EditorCamera flat;
  flat.two_d = true;
  flat.height = 10.0f;
  flat.target = {2.0f, -1.0f, 5.0f};
  const Case cases[] = {
      {"default", EditorCamera{}, 16.0f / 9.0f, 16.0f / 9.0f, 54.0f},
      {"close", near_clamped, 1.0f, 1.0f, 40.0f},
      {"far, from below", far_clamped, 0.5f, 0.5f, 600.0f},
      {"2D", flat, 4.0f / 3.0f, 4.0f / 3.0f, 1000.0f},
      {"2D without width", flat, 0.0f, 0.001f, 1000.0f},
  };
  for (const auto& c : cases) {
    const zem_render::draw::RenderView v = editor_view_projection(c.camera, c.aspect);
    const glm::vec3 eye = editor_eye(c.camera);
    glm::mat4 projection;
    if (c.camera.two_d) {
      const float h = c.camera.height / 2.0f;
      // The 2D view looks straight along -z, so the point looked at shares the eye's x and y.
      expect_near(v.view, glm::lookAtRH(eye, glm::vec3(eye.x, eye.y, 0.0f), glm::vec3(0, 1, 0)), c.what);
      projection = glm::orthoRH_ZO(-h * c.used_aspect, h * c.used_aspect, -h, h, 0.1f, 200.0f);
      // Half the height maps to one clip unit, so a height of 10 gives -1/5; the minus sign is the
      // flip.
      EXPECT_NEAR(v.projection[1][1], -1.0f / h, 1e-6f) << c.what;
    } else {
      expect_near(v.view, glm::lookAtRH(eye, c.camera.target, glm::vec3(0, 1, 0)), c.what);
      // At the default distance of 9 the near plane lies at 0.045, inside both limits.
      const float near = std::clamp(0.005f * c.camera.distance, 0.01f, 0.5f);
      projection = glm::perspectiveRH_ZO(glm::radians(45.0f), c.used_aspect, near, 2000.0f);
      // The cotangent of half the 45 degree field of view, 1 / tan(22.5°), negated by the flip.
      // Checking it as a plain number guards against both sides sharing a mistake.
      EXPECT_NEAR(v.projection[1][1], -2.4142134f, 1e-6f) << c.what;
    }
    // glm's projections point clip y upward, so this one entry is negated to match the view under
    // test.
    projection[1][1] = -projection[1][1];
    expect_near(v.projection, projection, c.what);
    EXPECT_EQ(v.camera_position, eye) << c.what;
    EXPECT_FLOAT_EQ(v.extent, c.extent) << c.what;
    EXPECT_EQ(v.kind, c.camera.two_d ? zem_render::draw::kOrthographicView : zem_render::draw::kPerspectiveView)
        << c.what;
    EXPECT_EQ(v.editor_view, zem_render::draw::kEditorCameraView) << c.what;
    // Left at the record's default: the scenes' dark background, which the
    // Game View shows when the scene has no active camera.
    EXPECT_EQ(v.clear_color, glm::vec4(0.063f, 0.063f, 0.09f, 1.0f)) << c.what;
  }
}

// Forward rebound to Up and the fast camera on Ctrl: Ctrl+Up held through
// a 0.3 s frame zooms for the capped 0.1 s at three times the speed.
TEST(EditorCamera, KeysMoveItThroughTheBindings) {
  Controls controls;
  ASSERT_TRUE(assign_binding(controls, Shortcut::Forward, BindingSlot::Primary, Binding{"Up"}));
  controls.gestures.fast_camera = GestureModifier::Command;
  zem_gui::Context gui;
  // Both ctrl and command are set, because the fast camera gesture is bound to Command here.
  gui.key_event({NamedKey::Up, true, false, KeyModifiers{.ctrl = true, .command = true}});
  CameraMoveInput input;
  zem_gui::run_frame(
      gui, ImVec2(800.0f, 600.0f), [&] { input = camera_move_input(controls, gui.input()); }, 0.3f);
  EXPECT_EQ(input.z, 1.0f);
  EXPECT_TRUE(input.fast);
  EditorCamera camera;
  // A framing animation is put in place so that the last check can show a key press ending it.
  camera.framing = FramingGoal{};
  update_editor_camera(camera, input);
  // The exponent is the rate 0.7 times 3 for fast times the capped 0.1 s, so the distance falls
  // from 9 to about 7.3. Uncapped, 0.3 s would give an exponent of 0.63.
  EXPECT_NEAR(camera.distance, 9.0f * std::exp(-0.21f), 1e-4f);
  EXPECT_EQ(camera.target, EditorCamera{}.target);  // a zoom does not slide
  EXPECT_FALSE(camera.framing);
}

// Slides scale with the distance: 9 x 0.9 x 0.1 s is 0.81 units, and the fast upward move is three
// times that, 2.43.
TEST(EditorCamera, KeysSlideAlongTheGroundAndStraightUp) {
  EditorCamera camera;
  camera.pitch = 1.0f;  // a steep view: sliding right must stay level
  const glm::vec3 before = camera.target;
  const glm::vec3 eye = editor_eye(camera);
  update_editor_camera(camera, {1.0f, 0.0f, 0.0f, false, 0.1f});
  const glm::vec3 moved = camera.target - before;
  EXPECT_NEAR(moved.y, 0.0f, 1e-6f);
  EXPECT_NEAR(glm::length(moved), 9.0f * 0.9f * 0.1f, 1e-4f);
  // The eye's offset along the ground is the viewing direction seen from above; a zero dot product
  // means the slide went purely sideways.
  EXPECT_NEAR(glm::dot(moved, glm::vec3(eye.x - before.x, 0.0f, eye.z - before.z)), 0.0f, 1e-4f);
  const glm::vec3 level = camera.target;
  update_editor_camera(camera, {0.0f, 1.0f, 0.0f, true, 0.1f});
  EXPECT_NEAR(camera.target.y - level.y, 9.0f * 0.9f * 3.0f * 0.1f, 1e-4f);
  EXPECT_NEAR(camera.target.x, level.x, 1e-6f);

  // In 2D y moves the view up the screen and z zooms the height.
  EditorCamera flat;
  flat.two_d = true;
  // Both keys act in one call, and the slide uses the height from before the zoom: y goes from 0.5
  // to 1.4, while the height goes from 10 to about 9.32.
  update_editor_camera(flat, {0.0f, 1.0f, 1.0f, false, 0.1f});
  EXPECT_NEAR(flat.target.y, 0.5f + 10.0f * 0.9f * 0.1f, 1e-5f);
  EXPECT_NEAR(flat.height, 10.0f * std::exp(-0.07f), 1e-4f);

  // With no key held nothing happens, and framing goes on.
  EditorCamera framing;
  framing.framing = FramingGoal{{1, 2, 3}, 4, 5};
  const EditorCamera copy = framing;
  // The fast flag is on here, which shows that the modifier alone does not count as a movement and
  // so does not end framing.
  update_editor_camera(framing, {0.0f, 0.0f, 0.0f, true, 0.1f});
  EXPECT_EQ(framing, copy);
}

// The wheel multiplies the size by exp(-0.0024 x scroll), so equal turns change it by equal
// ratios: 50 gives exp(-0.12). Inverting swaps the sign. The result is held within 0.3 to 1500 in
// 3D and 0.5 to 2000 in 2D; for example 0.31 x exp(-1.2) is about 0.09 and becomes 0.3. An
// infinite or NaN scroll leaves the size alone.
TEST(EditorCamera, WheelKeysAndTheTwoDSwitchKeepTheirRanges) {
  const struct {
    const char* what;
    bool two_d;
    float start;  // distance in 3D, height in 2D
    float scroll;
    bool invert;
    float want;
  } cases[] = {
      {"away from the user zooms in", false, 9.0f, 50.0f, false, 9.0f * std::exp(-0.12f)},
      {"inverted", false, 9.0f, 50.0f, true, 9.0f * std::exp(0.12f)},
      {"towards the user", false, 9.0f, -100.0f, false, 9.0f * std::exp(0.24f)},
      {"closest", false, 0.31f, 500.0f, false, 0.3f},
      {"farthest", false, 1400.0f, -500.0f, false, 1500.0f},
      {"2D", true, 10.0f, 50.0f, false, 10.0f * std::exp(-0.12f)},
      {"2D smallest", true, 0.6f, 500.0f, false, 0.5f},
      {"2D largest", true, 1900.0f, -500.0f, false, 2000.0f},
      {"an endless turn", false, 9.0f, -kInf, false, 9.0f},
      {"no number", true, 10.0f, kNaN, false, 10.0f},
  };
  for (const auto& c : cases) {
    EditorCamera camera;
    camera.two_d = c.two_d;
    (c.two_d ? camera.height : camera.distance) = c.start;
    zoom_editor_camera(camera, c.scroll, c.invert);
    // The tolerance grows with the expected value, as float rounding does; a fixed one would be
    // too strict near 2000.
    EXPECT_NEAR(c.two_d ? camera.height : camera.distance, c.want, c.want * 1e-5f) << c.what;
    EXPECT_TRUE(all_finite(camera)) << c.what;
  }
  // Keys hold the same ranges.
  EditorCamera keyed;
  // Each step multiplies the distance by exp(0.21), so the limit is reached after about 25 steps
  // and the rest press against it.
  for (int k = 0; k < 200; ++k) update_editor_camera(keyed, {0.0f, 0.0f, -1.0f, true, 0.1f});
  EXPECT_EQ(keyed.distance, kMaxDistance);
  keyed.two_d = true;
  for (int k = 0; k < 200; ++k) update_editor_camera(keyed, {0.0f, 0.0f, 1.0f, true, 0.1f});
  EXPECT_EQ(keyed.height, kMinHeight);
  // The switch to 2D starts at a size like the 3D one, within 2 .. 200.
  const struct {
    float distance;
    float height;
  } switches[] = {{0.3f, 2.0f}, {9.0f, 7.2f}, {1500.0f, 200.0f}};
  for (const auto& s : switches) {
    EditorCamera camera;
    camera.distance = s.distance;
    // The height becomes 0.8 times the distance: 9 gives 7.2, 0.3 gives 0.24 and is raised to 2,
    // and 1500 gives 1200 and is cut to 200.
    toggle_two_d(camera);
    EXPECT_TRUE(camera.two_d);
    EXPECT_NEAR(camera.height, s.height, 1e-5f) << s.distance;
    toggle_two_d(camera);
    EXPECT_FALSE(camera.two_d);
    EXPECT_NEAR(camera.height, s.height, 1e-5f) << "the way back changes nothing";
  }
}

// A scroll of zero must not count as input, or frames without a wheel turn would stop the
// animation as it starts.
TEST(EditorCamera, AZeroWheelKeepsFramingAndAnyTurnStopsIt) {
  EditorCamera camera;
  start_framing(camera, FramingGoal{{5, 0, 0}, 3, 10});
  zoom_editor_camera(camera, 0.0f, false);
  EXPECT_TRUE(camera.framing);
  step_framing(camera, 0.05f);
  const glm::vec3 partway = camera.target;
  zoom_editor_camera(camera, 1.0f, false);
  EXPECT_FALSE(camera.framing);
  // With the goal gone this step has nothing to do, so the camera stays partway instead of jumping
  // or moving on.
  step_framing(camera, 0.05f);
  EXPECT_EQ(camera.target, partway);
}

// A drag turns the camera by 0.008 radians a point, so 100 points to the right lower the yaw by
// 0.8. Pitch stops exactly at its limit on both sides, before the view could tip over the
// vertical.
TEST(EditorCamera, OrbitTurnsAndStopsAtThePitchLimit) {
  EditorCamera camera;
  orbit_editor_camera(camera, 100.0f, 0.0f);
  EXPECT_NEAR(camera.yaw, 0.6f - 0.8f, 1e-6f);
  orbit_editor_camera(camera, 0.0f, 10000.0f);
  EXPECT_EQ(camera.pitch, kPitchLimit);
  orbit_editor_camera(camera, 0.0f, -1e9f);
  EXPECT_EQ(camera.pitch, -kPitchLimit);
  // Each call adds 80 radians, about 80000 in the end, far above the checked bound; a wrapped yaw
  // would stay within one turn.
  for (int k = 0; k < 1000; ++k) orbit_editor_camera(camera, -10000.0f, 0.0f);
  EXPECT_GT(camera.yaw, 6000.0f);  // yaw is never wrapped
  // A drag that is not a number must not reach the angles, since a NaN yaw would survive each
  // later addition.
  orbit_editor_camera(camera, kNaN, 1.0f);
  EXPECT_TRUE(all_finite(camera));
  EditorCamera flat;
  flat.two_d = true;
  const EditorCamera unmoved = flat;
  // In 2D an orbit changes nothing, so the angles are still as they were when the user returns to
  // 3D.
  orbit_editor_camera(flat, 100.0f, 100.0f);
  EXPECT_EQ(flat, unmoved);
}

// Panning keeps the scene under the pointer at the depth of the look-at
// point: that point moves on screen by the drag.
TEST(EditorCamera, PanKeepsTheLookAtPointUnderThePointer) {
  for (bool two_d : {false, true}) {
    EditorCamera camera;
    camera.two_d = two_d;
    // An oblique view makes the camera's right and up axes differ from the world's, so a pan along
    // world axes would fail here.
    camera.yaw = 1.1f;
    camera.pitch = 0.7f;
    const float aspect = kRect.GetWidth() / kRect.GetHeight();
    const auto before = editor_view_projection(camera, aspect);
    // The 2D target's z plays no part in the view, so the point is taken on the plane z = 0.
    const glm::vec3 point = two_d ? glm::vec3(camera.target.x, camera.target.y, 0.0f) : camera.target;
    const auto start = project_to_screen(zem_render::draw::camera_view_proj(before), kRect, point);
    ASSERT_TRUE(start);
    // Takes the view matrix from before the drag and the height of the view in points, which turns
    // a drag in points into a move in world units.
    pan_editor_camera(camera, before.view, 30.0f, -20.0f, kRect.GetHeight());
    const auto after = editor_view_projection(camera, aspect);
    const auto moved = project_to_screen(zem_render::draw::camera_view_proj(after), kRect, point);
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->x - start->x, 30.0f, 0.01f) << two_d;
    EXPECT_NEAR(moved->y - start->y, -20.0f, 0.01f) << two_d;
  }
}

// An orbit needs a matching button and a 3D view; in 2D the same drags pan. On a canvas Shift
// turns the right button from orbit to pan, and Shift+left pans instead of orbiting.
TEST(EditorCamera, DragsFollowTheGestureSettings) {
  const KeyModifiers none{};
  const KeyModifiers shift{.shift = true};
  Gestures middle_orbit;
  // Middle pans by default, so now it matches both gestures; the last case shows that orbit wins.
  middle_orbit.orbit = PointerButton::Middle;
  const struct {
    const char* what;
    Gestures gestures;
    PointerButtonsDown buttons;
    KeyModifiers mods;
    bool canvas, two_d;
    CameraDrag want;
  } cases[] = {
      {"left pans", {}, {.left = true}, none, false, false, CameraDrag::Pan},
      {"middle pans", {}, {.middle = true}, none, false, false, CameraDrag::Pan},
      {"right orbits", {}, {.right = true}, none, false, false, CameraDrag::Orbit},
      {"Shift+left orbits", {}, {.left = true}, shift, false, false, CameraDrag::Orbit},
      {"right pans in 2D", {}, {.right = true}, none, false, true, CameraDrag::Pan},
      {"Shift+left pans in 2D", {}, {.left = true}, shift, false, true, CameraDrag::Pan},
      {"no button", {}, {}, shift, false, false, CameraDrag::None},
      {"canvas: right orbits", {}, {.right = true}, none, true, false, CameraDrag::Orbit},
      {"canvas: Shift+right pans", {}, {.right = true}, shift, true, false, CameraDrag::Pan},
      {"canvas: Shift+left pans", {}, {.left = true}, shift, true, false, CameraDrag::Pan},
      {"orbit on the alternate pan button", middle_orbit, {.middle = true}, none, false, false, CameraDrag::Orbit},
  };
  for (const auto& c : cases)
    EXPECT_EQ(camera_drag(c.gestures, c.buttons, c.mods, c.canvas, c.two_d), c.want) << c.what;
}

// A step closes the share 1 - exp(-9 x dt) of the remaining way. Such shares combine without loss,
// so ten steps of 0.01 s end where one of 0.1 s does, at about 5.93 of 10 units.
TEST(EditorCamera, FramingEasesToItsGoalWhateverTheFrameRate) {
  EditorCamera one;
  const FramingGoal goal = framing_goal(one, {10.0f, 0.0f, 0.0f}, 1.0f);
  // The distance at which a sphere just fits a 45 degree view is radius / sin(22.5°); the factor
  // 1.15 leaves a margin, giving about 3.0 for radius 1.
  EXPECT_NEAR(goal.distance, 1.0f / 0.38268346f * 1.15f, 1e-4f);
  EXPECT_EQ(goal.height, one.height);
  start_framing(one, goal);
  EditorCamera ten = one;
  step_framing(one, 0.1f);
  for (int k = 0; k < 10; ++k) step_framing(ten, 0.01f);
  EXPECT_NEAR(one.target.x, ten.target.x, 1e-3f);
  EXPECT_NEAR(one.target.x, 0.0f + 10.0f * (1.0f - std::exp(-0.9f)), 1e-4f);  // about 60 %
  // Easing alone would come ever closer without arriving, so the step snaps to the goal once near
  // and clears it. The exact comparisons below depend on that snap; the bound of 200 keeps a
  // failure from looping for ever.
  for (int k = 0; k < 200 && one.framing; ++k) step_framing(one, 1.0f / 60.0f);
  EXPECT_FALSE(one.framing);
  EXPECT_EQ(one.target, goal.centre);
  EXPECT_EQ(one.distance, goal.distance);
  // A goal already reached ends on the next step.
  start_framing(one, goal);
  step_framing(one, 1.0f / 60.0f);
  EXPECT_FALSE(one.framing);

  EditorCamera flat;
  flat.two_d = true;
  // The radius 0.01 is raised to 0.25, and the height is three times that. This keeps a tiny
  // object or a single point from zooming in without end.
  EXPECT_EQ(framing_goal(flat, {}, 0.01f).height, 0.75f);  // radius at least 0.25
  EXPECT_EQ(framing_goal(flat, {}, 1e6f).height, kMaxHeight);
  EXPECT_EQ(framing_goal(one, {}, 1e6f).distance, kMaxDistance);
}

// Each goal has one bad number in a different field, so a check that skips the centre, the
// distance or the height would be caught.
TEST(EditorCamera, AGoalThatIsNoNumberIsIgnored) {
  const FramingGoal goals[] = {
      {{kNaN, 0, 0}, 3, 10},
      {{0, kInf, 0}, 3, 10},
      {{0, 0, 0}, kNaN, 10},
      {{0, 0, 0}, 3, -kInf},
  };
  for (const auto& g : goals) {
    EditorCamera camera;
    start_framing(camera, FramingGoal{{1, 1, 1}, 5, 5});
    start_framing(camera, g);
    ASSERT_TRUE(camera.framing);
    EXPECT_EQ(camera.framing->centre, glm::vec3(1, 1, 1));  // the earlier goal stands
    // Running the earlier goal to its end shows that no part of the rejected one was stored.
    for (int k = 0; k < 100; ++k) step_framing(camera, 0.1f);
    EXPECT_TRUE(all_finite(camera));
  }
  EditorCamera camera;
  start_framing(camera, {{0, 0, 0}, 3, 10});
  // Bad time steps are tried as well: with -1e30 the exponential in the easing would overflow to
  // infinity.
  step_framing(camera, kNaN);
  step_framing(camera, -1e30f);
  EXPECT_TRUE(all_finite(camera));
}

// The rate is 0.35 radians a second, so two seconds add 0.7 to the starting yaw of 0.6. The same
// call with the flag off, or in 2D, leaves the yaw as it was.
TEST(EditorCamera, AutoRotationTurnsOnlyIn3D) {
  EditorCamera camera;
  step_auto_rotate(camera, 1.0f);
  EXPECT_EQ(camera.yaw, 0.6f);
  camera.auto_rotate = true;
  step_auto_rotate(camera, 2.0f);
  EXPECT_NEAR(camera.yaw, 0.6f + 0.7f, 1e-6f);
  camera.two_d = true;
  step_auto_rotate(camera, 2.0f);
  EXPECT_NEAR(camera.yaw, 1.3f, 1e-6f);
}

TEST(EditorCameraProjection, PointsBehindOrOutsideTheDepthRangeGiveNone) {
  const EditorCamera camera;
  const auto view = editor_view_projection(camera, kRect.GetWidth() / kRect.GetHeight());
  const glm::mat4 vp = zem_render::draw::camera_view_proj(view);
  const auto centre = project_to_screen(vp, kRect, camera.target);
  ASSERT_TRUE(centre);
  // The look-at point lands in the middle of the rectangle: 100 + 800 / 2 and 50 + 600 / 2.
  EXPECT_NEAR(centre->x, 500.0f, 1e-3f);
  EXPECT_NEAR(centre->y, 350.0f, 1e-3f);
  // Above the look-at point is higher on the screen (y grows downward).
  EXPECT_LT(project_to_screen(vp, kRect, camera.target + glm::vec3(0, 1, 0))->y, centre->y);
  const glm::vec3 eye = editor_eye(camera);
  const glm::vec3 ahead = glm::normalize(camera.target - eye);
  // Dividing by a negative w would mirror a point behind the eye back onto the screen, so it must
  // be refused before the division.
  EXPECT_FALSE(project_to_screen(vp, kRect, eye - ahead * 5.0f));     // behind
  EXPECT_FALSE(project_to_screen(vp, kRect, eye + ahead * 2100.0f));  // beyond the far plane
  EXPECT_FALSE(project_to_screen(vp, kRect, eye + ahead * 0.01f));    // before the near plane

  // The limits themselves, through a matrix whose clip w is the point's x.
  glm::mat4 m(1.0f);
  // In glm's column order this adds the point's x to clip w, and the next line takes away the
  // usual constant 1.
  m[0][3] = 1.0f;
  m[3][3] = 0.0f;  // clip = (x, y, z, x)
  // A point projects when w is above 0.0001 and z / w lies within 0 to 1, both ends included. The
  // point just past the w limit has z / w of about 0.45, while the last one has -0.5 / -1 = 0.5
  // and fails on w alone.
  const struct {
    glm::vec3 p;
    bool projects;
  } cases[] = {
      {{1.0f, 0.0f, 0.0f}, true},          // depth 0
      {{1.0f, 0.0f, 1.0f}, true},          // depth 1
      {{1.0f, 0.0f, 1.001f}, false},       // beyond
      {{1.0f, 0.0f, -0.001f}, false},      // in front of the near plane
      {{0.0001f, 0.0f, 0.0f}, false},      // w exactly 0.0001
      {{0.00011f, 0.0f, 0.00005f}, true},  // just more
      {{-1.0f, 0.0f, -0.5f}, false},       // behind, though z / w is in range
  };
  for (const auto& c : cases)
    EXPECT_EQ(project_to_screen(m, kRect, c.p).has_value(), c.projects) << c.p.x << " " << c.p.z;
}

TEST(EditorCameraProjection, CornersTransformsAndPlaneHits) {
  EditorCamera camera;
  camera.target = {0.0f, 0.0f, 0.0f};
  const auto view = editor_view_projection(camera, 4.0f / 3.0f);
  const glm::mat4 vp = zem_render::draw::camera_view_proj(view);
  const glm::vec3 eye = editor_eye(camera);
  // The last corner sits behind the eye: only it is missing.
  const glm::vec2 behind(eye.x * 2.0f, eye.z * 2.0f);
  // The corners are x and z offsets from the centre, which supplies the height: (1, -1) around (0,
  // 1, 0) is the point (1, 1, -1) projected below. Corners are judged one by one, so one behind
  // the eye does not drop the others.
  const auto corners = project_rect_corners(view, kRect, {0.0f, 1.0f, 0.0f},
                                            {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), behind});
  ASSERT_TRUE(corners[0] && corners[1] && corners[2]);
  EXPECT_FALSE(corners[3]);
  const auto direct = project_to_screen(vp, kRect, {1.0f, 1.0f, -1.0f});
  EXPECT_EQ(corners[1]->x, direct->x);
  EXPECT_EQ(corners[1]->y, direct->y);

  // The scale acts first and the translation second: (1, 0, 0) becomes (2, 0, 0) and then (3, 2,
  // 3). The other order would scale the offset too.
  const glm::mat4 m = glm::scale(glm::translate(glm::mat4(1.0f), {1, 2, 3}), {2, 2, 2});
  const auto moved = transform_corners({glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, -1)}, m);
  EXPECT_EQ(moved[0], glm::vec3(1, 2, 3));
  EXPECT_EQ(moved[1], glm::vec3(3, 2, 3));
  EXPECT_EQ(moved[3], glm::vec3(1, 2, 1));

  using zem_render::draw::Ray;
  const glm::vec3 q(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  // The plane passes through q with normal up and serves as a fallback when there is no surface
  // hit. A ray gives nothing when it is parallel, when the plane lies behind it, or from a
  // distance of 10000 on.
  const struct {
    const char* what;
    std::optional<glm::vec3> surface;
    Ray ray;
    std::optional<glm::vec3> want;
  } cases[] = {
      {"down onto the plane", std::nullopt, {{2, 5, 3}, {0, -1, 0}}, glm::vec3(2, 0, 3)},
      {"a surface hit wins", glm::vec3(9, 9, 9), {{2, 5, 3}, {0, -1, 0}}, glm::vec3(9, 9, 9)},
      {"parallel", std::nullopt, {{2, 5, 3}, {1, 0, 0}}, std::nullopt},
      {"behind the origin", std::nullopt, {{2, 5, 3}, {0, 1, 0}}, std::nullopt},
      {"10000 away", std::nullopt, {{0, 10000, 0}, {0, -1, 0}}, std::nullopt},
      {"just nearer", std::nullopt, {{0, 9999, 0}, {0, -1, 0}}, glm::vec3(0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(surface_or_plane_hit(c.surface, c.ray, q, up), c.want) << c.what;
}

// Three samples a side need 3 x 3 = 9 heights, and a level surface makes the expected heights easy
// to state.
zem_gamesys::terrain::Terrain flat_terrain(float height) {
  zem_gamesys::terrain::Terrain t;
  t.size = 10.0f;
  t.resolution = 3;
  t.heights.assign(9, height);
  return t;
}

// The ring has 48 points, as index 12 is a quarter turn. A point is found in the terrain's own
// space, lifted 0.05 above the surface so that it does not sink in, then moved by the world matrix
// and projected. A height of 2 thus gives 2.05.
TEST(EditorCameraProjection, TheBrushRingFollowsTheTerrain) {
  const auto terrain = flat_terrain(2.0f);
  const glm::mat4 world = glm::translate(glm::mat4(1.0f), {100.0f, 0.0f, 0.0f});
  EditorCamera camera;
  camera.target = {100.0f, 2.0f, 0.0f};
  const glm::mat4 vp = zem_render::draw::camera_view_proj(editor_view_projection(camera, 4.0f / 3.0f));
  const struct {
    int index;
    float radius;
    glm::vec3 local;  // where the point lies in the terrain's space
  } cases[] = {
      {0, 1.0f, {1.0f, 2.05f, 0.0f}},
      {12, 2.0f, {0.0f, 2.05f, 2.0f}},      // a quarter turn
      {24, 20.0f, {-20.0f, -0.95f, 0.0f}},  // off the terrain: the fallback height
  };
  for (const auto& c : cases) {
    // The ring is centred on the local origin, and -1 is the height used where the terrain has
    // none, which gives -0.95 for the point at x = -20.
    const auto got = terrain_ring_point(c.index, 0.0f, 0.0f, c.radius, -1.0f, terrain, world, vp, kRect);
    const auto want = project_to_screen(vp, kRect, glm::vec3(world * glm::vec4(c.local, 1.0f)));
    ASSERT_EQ(got.has_value(), want.has_value()) << c.index;
    if (got) {
      EXPECT_NEAR(got->x, want->x, 1e-2f) << c.index;
      EXPECT_NEAR(got->y, want->y, 1e-2f) << c.index;
    }
  }
  // A terrain whose heights do not fit its resolution has no surface.
  auto broken = terrain;
  // Five heights cannot fill a 3 x 3 grid, so the ring falls back to -1 + 0.05 even above the
  // terrain, at world x = 100 + 1.
  broken.heights.resize(5);
  const auto got = terrain_ring_point(0, 0.0f, 0.0f, 1.0f, -1.0f, broken, world, vp, kRect);
  const auto want = project_to_screen(vp, kRect, {101.0f, -0.95f, 0.0f});
  ASSERT_TRUE(got && want);
  EXPECT_NEAR(got->y, want->y, 1e-2f);
}

// The terrain is raised by 1 and its heights are 2, so the surface lies at y = 3 and a ray from y
// = 10 travels 7 to reach it.
TEST(EditorCameraProjection, PickTerrainNeedsBothComponentsAndAHit) {
  zem_ecs::World world;
  const glm::mat4 at = glm::translate(glm::mat4(1.0f), {0.0f, 1.0f, 0.0f});
  const auto ground = world.spawn_entity();
  world.insert(ground, flat_terrain(2.0f));
  world.insert(ground, zem_scene::GlobalTransform{at});
  // Has a terrain but no GlobalTransform, so its place in the world is unknown and it cannot be
  // hit.
  const auto loose = world.spawn_entity();
  world.insert(loose, flat_terrain(2.0f));
  const zem_render::draw::Ray down{{1.0f, 10.0f, 1.0f}, {0.0f, -1.0f, 0.0f}};
  const auto hit = pick_terrain(world, ground, down);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->entity, ground);
  EXPECT_EQ(hit->world, at);
  EXPECT_NEAR(hit->point.y, 3.0f, 1e-4f);
  EXPECT_NEAR(hit->distance, 7.0f, 1e-4f);
  EXPECT_FALSE(pick_terrain(world, loose, down));
  EXPECT_FALSE(pick_terrain(world, ground, {{50.0f, 10.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}));  // beside it
  EXPECT_FALSE(pick_terrain(world, ground, {{1.0f, 10.0f, 1.0f}, {0.0f, 1.0f, 0.0f}}));    // away from it
}

}  // namespace
}  // namespace zem_editor
