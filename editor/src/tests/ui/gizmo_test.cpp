// The move and rotate gizmo, drawn headlessly: drags scripted over the
// Scene View at 1280 × 720, the handles' positions against GLM's own
// projection.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/ext/matrix_projection.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "draw_primitives.hpp"
#include "scene_tools_fixture.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_rig/rig_state.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_editor_scene_view/move_gizmo.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using testing::Primitives;
using zem_ecs::Entity;
using zem_ecs::World;
using zem_render::draw::RenderView;

const ImVec2 kGizmoScreen = testing::kToolScreen;

using Bits = std::array<std::uint32_t, 3>;
// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ, and a NaN equals itself when
// its bits are the same. The tests use it where a value must not have been written at all or only
// with the very same number.
Bits bits(const glm::vec3& v) { return std::bit_cast<Bits>(v); }

// Where GLM puts a world point in the rectangle.
ImVec2 glm_project(const RenderView& v, const ImRect& rect, const glm::vec3& p) {
  // projectZO takes clip depth as 0 to 1; the depth it returns is dropped. GLM maps clip y -1 to
  // rect.Min.y and +1 to rect.Max.y and nothing is flipped here, so the match with GUI points,
  // whose y grows downwards, rests on the projection matrix.
  const glm::vec3 s =
      glm::projectZO(p, v.view, v.projection, glm::vec4(rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight()));
  return ImVec2(s.x, s.y);
}

// ---- The move gizmo in the Scene View ----

class Gizmo : public testing::SceneToolsTest {
protected:
  // The gizmo's world size as GLM measures it: 90 points over the points
  // per unit to the camera's right.
  float glm_size(const glm::vec3& c) const {
    // GLM stores matrices by column, so [0][0], [1][0] and [2][0] are the first row of the view
    // matrix, which is the camera's right in world space. A step along it stays at the same depth,
    // so its length on screen gives the scale at c: with 45 points to the unit the result is 90 /
    // 45 = 2 units.
    const RenderView v = camera();
    const glm::vec3 right = glm::normalize(glm::vec3(v.view[0][0], v.view[1][0], v.view[2][0]));
    return 90.0f / testing::distance(glm_project(v, view_record.view_rect, c),
                                     glm_project(v, view_record.view_rect, c + right));
  }
  // Ctrl is the first flag; the other three go up with each call. Tests must call it again with
  // false, or later frames still see Ctrl held.
  void hold_ctrl(bool down) { gui.modifiers(down, false, false, false); }
};

TEST_F(Gizmo, TheXTipIsWhereGlmProjectsIt) {
  open();
  state_.selection = cube();
  frame();
  frame();
  const std::optional<ImRect> tip = mark("gizmo_x_tip");
  ASSERT_TRUE(tip);
  const glm::vec3 c = position(cube());
  // The expected tip lies along world x, not along the cube's own axis, at the length that
  // measures 90 points across the view. On screen the arrow can be shorter than that, as the
  // camera may see it at a slant.
  const ImVec2 want = glm_project(camera(), view_record.view_rect, c + glm::vec3(glm_size(c), 0.0f, 0.0f));
  EXPECT_NEAR(tip->GetCenter().x, want.x, 1e-3f);
  EXPECT_NEAR(tip->GetCenter().y, want.y, 1e-3f);
  EXPECT_NEAR(tip->GetWidth(), 4.0f, 1e-4f);
  const std::optional<ImRect> base = mark("gizmo_x_base");
  ASSERT_TRUE(base);
  const ImVec2 centre_at = glm_project(camera(), view_record.view_rect, c);
  EXPECT_NEAR(base->GetCenter().x, centre_at.x, 1e-3f);
  EXPECT_NEAR(base->GetCenter().y, centre_at.y, 1e-3f);
  // For y and z it is enough that the marks exist; their places are not compared here.
  for (const char* name : {"gizmo_y_tip", "gizmo_z_tip", "gizmo_y_base", "gizmo_z_base"})
    EXPECT_TRUE(mark(name)) << name;

  // No gizmo while playing, in Canvas mode or without a selection.
  for (const auto& [what, change] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"playing", [&] { state_.playing = true; }},
           {"canvas", [&] { state_.canvas_mode = true; }},
           {"no selection", [&] { state_.selection.reset(); }}}) {
    // Each change is made alone and all three conditions are put back after it, so a case can't
    // pass because of the one before. The gizmo has to be gone in the first frame after the
    // change.
    SCOPED_TRACE(what);
    change();
    frame();
    EXPECT_FALSE(mark("gizmo_x_tip"));
    state_.playing = false;
    state_.canvas_mode = false;
    state_.selection = cube();
  }
}

TEST_F(Gizmo, CtrlDragOfTheXArrowSnapsXAndLeavesYAndZBitForBit) {
  open();
  const Entity e = cube();
  state_.selection = e;
  frame();
  frame();
  // Copied out of the world, since the drag writes to the component itself.
  const zem_scene::Transform before = *state_.app->world.get<zem_scene::Transform>(e);
  const std::optional<ImRect> tip = mark("gizmo_x_tip");
  ASSERT_TRUE(tip);
  const ImVec2 from = tip->GetCenter();
  hold_ctrl(true);
  // The button stays down after drag_to, so the checks up to release() see the gizmo in the middle
  // of the drag.
  input.drag_to(from, ImVec2(from.x + 100.0f, from.y), 0, 8);
  // While dragged the x arrow is highlighted: its colour at width 4.
  EXPECT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.kind, kGizmoArrow);
  EXPECT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.hovered_kind, kGizmoArrow);
  EXPECT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.hovered_axis, 0u);
  const Primitives drawn = testing::read_primitives(gui.record());
  bool wide = false;
  // One segment in the x colour at width 4 is enough. The width has to be checked too, because the
  // colour alone would also match the arrow when it isn't highlighted.
  for (const auto& s : drawn.segments_of(to_gui(Rgba{255, 155, 176}))) wide = wide || std::abs(s.width - 4.0f) < 0.01f;
  EXPECT_TRUE(wide) << "the dragged arrow at width 4";
  // This is the y colour, the same one that outlines the y ring's label in the next test, scaled
  // by 0.35.
  EXPECT_FALSE(drawn.segments_of(to_gui(scaled(Rgba{168, 240, 198}, 0.35f))).empty()) << "the others faded";
  input.release();
  hold_ctrl(false);
  EXPECT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.kind, kGizmoNone);

  const zem_scene::Transform after = *state_.app->world.get<zem_scene::Transform>(e);
  EXPECT_GT(after.translation.x, before.translation.x + 0.4f) << "moved to the right";
  // Doubling turns steps of 0.5 into whole numbers: 1.5 gives 3.0 with remainder 0, while 1.3
  // gives 2.6 with remainder 0.6. The comparison can be exact because halves have an exact float
  // form.
  EXPECT_EQ(std::fmod(after.translation.x * 2.0f, 1.0f), 0.0f) << after.translation.x;
  // Even a rounding error in the last bit of y or z fails here, so the move may not rebuild the
  // untouched axes by way of a lossy calculation.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(after.translation.y), std::bit_cast<std::uint32_t>(before.translation.y));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(after.translation.z), std::bit_cast<std::uint32_t>(before.translation.z));
  EXPECT_EQ(after.rotation, before.rotation);
  EXPECT_EQ(state_.selection, e) << "the drag did not select anything else";
}

TEST_F(Gizmo, CtrlRingDragTurnsIn15DegreeStepsWhileTheLabelShowsTheAngle) {
  open();
  const Entity e = cube();
  state_.selection = e;
  // The cube's own spin would turn it between frames.
  state_.app->world.get_mut<zem_scene::Transform>(e)->rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  frame();
  frame();
  const glm::vec3 c = position(e);
  const float size = glm_size(c);
  // The front of the ring about y, where it faces the editor camera.
  const float yaw = view_record.camera.camera.yaw;
  // Angles run from +z towards +x, the positive turn about +y, so a growing theta must give a
  // positive angle. The radius of 0.7 times the gizmo's size is 0.7 * 90 = 63 points where the
  // ring isn't foreshortened.
  const auto ring_at = [&](float theta) {
    return glm_project(
        camera(), view_record.view_rect,
        c + (glm::vec3(0.0f, 0.0f, 1.0f) * std::cos(theta) + glm::vec3(1.0f, 0.0f, 0.0f) * std::sin(theta)) *
                (0.7f * size));
  };
  const ImVec2 start = ring_at(yaw);
  // Asserted first, because a press that missed the ring about y (axis 1) would make the rest of
  // the test meaningless.
  ASSERT_EQ(gizmo_hover(state_, camera(), view_record.view_rect, start), (GizmoHandle{kGizmoRing, 1}));

  hold_ctrl(true);
  input.press(start);
  // Eight moves of one degree each. The total of 8 degrees is just past 7.5, the middle of the
  // first step, so snapping gives 15 while the unsnapped angle stays near 8: the two can't be
  // mistaken for each other.
  for (int k = 1; k <= 8; ++k) {
    gui.pointer_moved(ring_at(yaw + glm::radians(8.0f) * static_cast<float>(k) / 8.0f));
    frame();
  }
  ASSERT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.kind, kGizmoRing);
  const float degrees = glm::degrees(ui.feature_states.get<SceneViewState>().gizmo_drag.angle);
  EXPECT_NEAR(degrees, 8.0f, 1.0f) << "unsnapped";
  // The label's frame is as wide as its unsnapped text and 8 points more
  // on each side; the snapped "+15°" would be a digit wider.
  const auto label_width = [&](float angle) {
    // Lays the text out with the GUI's own fonts, so the expected width follows the font and no
    // pixel count is written down. The 16 is the 8 points on both sides.
    zem_gui::RichText text;
    text.append(gizmo_angle_label(1, angle), text_format(zem_gui::Family::Proportional, 12.5f, Rgba{}));
    return zem_gui::layout_rich_text(gui, text, 0.0f).size.x + 16.0f;
  };
  const Primitives drawn = testing::read_primitives(gui.record());
  // The start values are wider than any screen, so the first matching segment replaces both. If
  // nothing matches, the difference stays hugely negative and the width check fails.
  float min_x = 1e9f, max_x = -1e9f;
  for (const auto& s : drawn.segments_of(to_gui(Rgba{168, 240, 198})))
    if (std::abs(s.width - 1.0f) < 0.01f) {
      min_x = std::min({min_x, s.a.x, s.b.x});
      max_x = std::max({max_x, s.a.x, s.b.x});
    }
  // The 1-point outline runs half a point inside the frame, and the GUI
  // library's rectangle path another half point in.
  EXPECT_NEAR(max_x - min_x + 2.0f, label_width(ui.feature_states.get<SceneViewState>().gizmo_drag.angle), 0.25f);
  // Guards the check above: it can tell the unsnapped label from the snapped one only if their
  // widths differ by far more than its tolerance of 0.25.
  EXPECT_GT(std::abs(label_width(glm::radians(15.0f)) -
                     label_width(ui.feature_states.get<SceneViewState>().gizmo_drag.angle)),
            3.0f);
  EXPECT_EQ(gizmo_angle_label(1, glm::radians(45.0f)), "Y +45\u00B0");

  const glm::quat turned = state_.app->world.get<zem_scene::Transform>(e)->rotation;
  // A quaternion and its negative are the same rotation, hence the absolute value of the dot
  // product. The dot is the cosine of half the angle between the two: an unsnapped turn of 8
  // degrees would give cos(3.5°), about 0.998, and fail.
  const glm::quat want = glm::angleAxis(glm::radians(15.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_NEAR(std::abs(glm::dot(turned, want)), 1.0f, 1e-6f) << "snapped to 15°";
  input.release();
  hold_ctrl(false);
}

TEST_F(Gizmo, HandleScoresIn2D) {
  open();
  state_.selection = cube();
  toggle_two_d(view_record.camera.camera);
  frame();
  frame();
  const auto arrows = gizmo_axis_handles(state_, camera(), view_record.view_rect);
  ASSERT_TRUE(arrows);
  ASSERT_EQ(arrows->size(), 2u) << "x and y in 2D";
  // Both arrows start at the gizmo's centre, so the base of the first serves as the origin for the
  // offsets below.
  const ImVec2 o = (*arrows)[0].base;
  // Looking straight on, the arrows have their full 90 points. The y tip is at -90 because the
  // GUI's y grows downwards.
  ASSERT_NEAR((*arrows)[0].tip.x - o.x, 90.0f, 0.01f);
  ASSERT_NEAR((*arrows)[1].tip.y - o.y, -90.0f, 0.01f);
  // The z ring: radius 63 points around the centre.
  struct Case {
    const char* what;
    ImVec2 offset;
    GizmoHandle expected;
  };
  // The same ring radius as in the test above: 0.7 * 90 = 63.
  const float r = 63.0f;
  // The square roots place a point at a chosen distance from ring and arrow at once. In the first
  // case the point is 63 + 7 = 70 from the centre and 8.5 below the x arrow, so x is sqrt(4900 -
  // 72.25), about 69.5. The ring is 1.5 closer there and still loses; in the second case it is 2.5
  // closer and wins. The dot wins although its point lies right on the x arrow. The last point is
  // about 46 from the centre, 17 short of the ring.
  const Case cases[] = {
      {"arrow at 8.5 beats ring at 7", {std::sqrt((r + 7.0f) * (r + 7.0f) - 8.5f * 8.5f), 8.5f}, {kGizmoArrow, 0}},
      {"ring at 6.5 beats arrow at 9", {std::sqrt((r + 6.5f) * (r + 6.5f) - 81.0f), 9.0f}, {kGizmoRing, 2}},
      {"within 10 of the centre: the dot", {9.9f, 0.0f}, {kGizmoDot, 0}},
      {"on the y arrow", {0.0f, -30.0f}, {kGizmoArrow, 1}},
      {"9.5 from the arrow, far from the ring", {45.0f, 9.5f}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gizmo_hover(state_, camera(), view_record.view_rect, ImVec2(o.x + c.offset.x, o.y + c.offset.y)),
              c.expected);
  }
}

TEST_F(Gizmo, AParentScaledToZeroMakesTheGizmoWriteNothing) {
  open();
  World& world = state_.app->world;
  zem_scene::Transform flat{{1.0f, 0.5f, 0.0f}};
  // A scale of 0 makes the parent's matrix singular: every child position lands on the parent's
  // own, so no local translation can be worked out from a world position.
  flat.scale = glm::vec3(0.0f);
  const Entity parent = zem_scene::spawn_named(world, "Flat", flat);
  const Entity child = zem_scene::spawn_named(world, "Child", zem_scene::Transform{{0.3f, 0.0f, 0.0f}});
  ASSERT_TRUE(zem_scene::set_parent(world, child, parent, 0));
  // The gizmo is placed by world positions, so they have to be worked out for the new pair before
  // the first frame.
  zem_scene::propagate_transforms(world);
  state_.selection = child;
  frame();
  frame();
  const zem_scene::Transform before = *world.get<zem_scene::Transform>(child);
  // Both arrows are tried, with a pull that goes sideways and up, so a refusal that covered just
  // one axis would show.
  for (const char* handle : {"gizmo_x_tip", "gizmo_y_tip"}) {
    SCOPED_TRACE(handle);
    const std::optional<ImRect> tip = mark(handle);
    ASSERT_TRUE(tip);
    // Cleared so that the message found after the second drag comes from that drag and not from
    // the first.
    state_.status.reset();
    input.drag_to(tip->GetCenter(), ImVec2(tip->GetCenter().x + 60.0f, tip->GetCenter().y - 20.0f), 0, 6);
    input.release();
    const zem_scene::Transform after = *world.get<zem_scene::Transform>(child);
    // Bits again, so that a NaN or an infinity from a division by the zero scale can't slip
    // through.
    EXPECT_EQ(bits(after.translation), bits(before.translation));
    ASSERT_TRUE(state_.status);
    EXPECT_EQ(state_.status->text, "Can't move Child: its parent is scaled to 0");
    settle();
  }
  // The same write outside a drag, and a position that is not a number.
  EXPECT_FALSE(set_world_translation(world, child, glm::vec3(2.0f)));
  EXPECT_FALSE(set_world_translation(world, parent, glm::vec3(NAN, 0.0f, 0.0f)));
  EXPECT_EQ(world.get<zem_scene::Transform>(parent)->translation, glm::vec3(1.0f, 0.5f, 0.0f));
  // The flat entity itself can still be moved. It has no parent, and its own scale plays no part
  // in where its translation goes.
  EXPECT_TRUE(set_world_translation(world, parent, glm::vec3(2.0f, 0.5f, 0.0f)));
  // Column 3 of the matrix holds the translation. propagate_transforms isn't called in between, so
  // the write has to bring the world matrix up to date itself.
  EXPECT_EQ(glm::vec3(world.get<zem_scene::GlobalTransform>(parent)->matrix[3]), glm::vec3(2.0f, 0.5f, 0.0f))
      << "the world position follows at once";
}

// A pointer whose position is not a number for a few frames moves
// nothing and leaves the camera alone; the drag goes on once it is back.
TEST_F(Gizmo, APointerThatIsNotANumberMovesNothingAndTheDragGoesOn) {
  open();
  const Entity e = cube();
  state_.selection = e;
  frame();
  frame();
  const std::optional<ImRect> tip = mark("gizmo_x_tip");
  ASSERT_TRUE(tip);
  const ImVec2 from = tip->GetCenter();
  // Leaves the button down, so the frames with a bad pointer fall in the middle of a live drag.
  input.drag_to(from, ImVec2(from.x + 40.0f, from.y), 0, 4);
  ASSERT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.kind, kGizmoArrow);
  const glm::vec3 held = state_.app->world.get<zem_scene::Transform>(e)->translation;
  const EditorCamera view = view_record.camera.camera;
  // One case for each coordinate, since a check of x alone would let a NaN in y through.
  for (const ImVec2 bad : {ImVec2(NAN, from.y), ImVec2(from.x, NAN)}) {
    gui.pointer_moved(bad);
    frame();
    EXPECT_EQ(bits(state_.app->world.get<zem_scene::Transform>(e)->translation), bits(held));
    // The world position is compared with the local translation, which works because the cube has
    // no moving parent above it.
    EXPECT_EQ(bits(position(e)), bits(held));
    EXPECT_EQ(view_record.camera.camera, view);
    EXPECT_EQ(ui.feature_states.get<SceneViewState>().gizmo_drag.kind, kGizmoArrow) << "the drag goes on";
  }
  // Measured from the same starting point as before, so the pointer is now 80 points along instead
  // of 40, and the cube has to follow from where it was held.
  gui.pointer_moved(ImVec2(from.x + 80.0f, from.y));
  frame();
  input.release();
  const glm::vec3 after = state_.app->world.get<zem_scene::Transform>(e)->translation;
  EXPECT_GT(after.x, held.x + 0.1f) << "moved on with the pointer";
  // x is set to 0 on both sides, which leaves y and z to be compared bit for bit.
  EXPECT_EQ(bits(glm::vec3(0.0f, after.y, after.z)), bits(glm::vec3(0.0f, held.y, held.z)));
}

// A rig volume dragged in Rig mode goes through the rig tools, which pull
// its bound parent volume along; outside Rig mode only its own Transform
// changes.
TEST_F(Gizmo, ARigVolumeInRigModeMovesThroughTheRigTools) {
  open();
  World& world = state_.app->world;
  const Entity rigged = cube();
  (void)world.insert(rigged, zem_gamesys::rig::Rig{});
  // Builds one volume 0.5 above its parent. rest_height is the height in the rest matrix and adds
  // up along the chain: Upper rests at 0.5 and Lower at 0.5 + 0.5 = 1.0. The EXPECT can't be an
  // ASSERT, which returns without a value and so needs a void function.
  const auto volume = [&](Entity parent, std::string_view name, float rest_height) {
    const Entity v = zem_scene::spawn_named(world, name, zem_scene::Transform{{0.0f, 0.5f, 0.0f}});
    zem_gamesys::rig::RigVolume data;
    data.shape = zem_gamesys::rig::RigSphere{0.1f};
    data.rest = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, rest_height, 0.0f));
    (void)world.insert(v, data);
    EXPECT_TRUE(zem_scene::set_parent(world, v, parent, 0));
    return v;
  };
  const Entity upper = volume(rigged, "Upper", 0.5f);
  const Entity lower = volume(upper, "Lower", 1.0f);
  zem_scene::propagate_transforms(world);
  // Kept as copies, because the loop puts both volumes back before each run; otherwise the second
  // drag would start from the pose the first one left.
  const zem_scene::Transform upper_start = *world.get<zem_scene::Transform>(upper);
  const zem_scene::Transform lower_start = *world.get<zem_scene::Transform>(lower);
  for (const bool rig_mode : {false, true}) {
    SCOPED_TRACE(rig_mode ? "in Rig mode" : "outside Rig mode");
    (void)world.insert(upper, upper_start);
    (void)world.insert(lower, lower_start);
    // The inserts change local transforms only; the world matrices have to follow before the gizmo
    // is drawn.
    zem_scene::propagate_transforms(world);
    // Two records take part, the editor's mode and the rig feature's posing flag, and both are set
    // together in each run.
    state_.rig_mode = rig_mode;
    ui.feature_states.get<RigState>().rig_posing = rig_mode;
    state_.selection = lower;
    settle();
    frame();
    const std::optional<ImRect> tip = mark("gizmo_x_tip");
    ASSERT_TRUE(tip);
    input.drag_to(tip->GetCenter(), ImVec2(tip->GetCenter().x + 80.0f, tip->GetCenter().y), 0, 6);
    input.release();
    const glm::vec3 upper_now = world.get<zem_scene::Transform>(upper)->translation;
    const glm::vec3 lower_now = world.get<zem_scene::Transform>(lower)->translation;
    EXPECT_NE(lower_now, lower_start.translation);
    if (rig_mode) {
      EXPECT_NE(upper_now, upper_start.translation) << "the parent volume follows";
    } else {
      // Exact equality, as the parent must not be written at all. The y of the dragged volume gets
      // a small tolerance instead. In Rig mode neither is checked, since pulling the parent along
      // can change more than x.
      EXPECT_EQ(upper_now, upper_start.translation);
      EXPECT_NEAR(lower_now.y, lower_start.translation.y, 1e-5f) << "moved along x only";
    }
  }
}

}  // namespace
}  // namespace zem_editor
