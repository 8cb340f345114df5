// The overlay of markers and the move and rotate gizmo, drawn headlessly:
// their shapes read back from the recorded draw lists, drags scripted over
// the Scene View at 1280 × 720, the handles' positions against GLM's own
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
#include "zem_editor/gizmos.hpp"
#include "zem_editor/move_gizmo.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/scene_view.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_rig/rig_state.hpp"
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
Bits bits(const glm::vec3& v) { return std::bit_cast<Bits>(v); }

float span(const testing::Segment& s) { return testing::distance(s.a, s.b); }

// Where GLM puts a world point in the rectangle.
ImVec2 glm_project(const RenderView& v, const ImRect& rect, const glm::vec3& p) {
  const glm::vec3 s =
      glm::projectZO(p, v.view, v.projection, glm::vec4(rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight()));
  return ImVec2(s.x, s.y);
}

// The largest distance of a fill's points from its centre: a disc's radius.
float radius_of(const testing::Fill& f) {
  float r = 0.0f;
  for (const ImVec2& p : f.points) r = std::max(r, testing::distance(p, f.centre()));
  return r;
}

// ---- The overlay ----

struct OverlayScene {
  EditorState state = new_editor_state();
  EditorView view;
  Entity camera{}, sun{}, point{}, spot{}, volume{}, sound{};

  OverlayScene() {
    World& world = state.app->world;
    camera = zem_scene::spawn_named(world, "Cam", zem_scene::Transform{{-2.0f, 1.0f, 0.0f}});
    (void)world.insert(camera, zem_gamesys::Camera{});
    const auto light = [&](zem_gamesys::LightKind kind, glm::vec3 at) {
      const Entity e = zem_scene::spawn_named(world, "Light", zem_scene::Transform{at});
      zem_gamesys::Light l;
      l.kind = kind;
      (void)world.insert(e, l);
      return e;
    };
    sun = light(zem_gamesys::LightKind::Directional, {2.0f, 2.0f, 0.0f});
    point = light(zem_gamesys::LightKind::Point, {0.0f, 2.5f, 1.5f});
    spot = light(zem_gamesys::LightKind::Spot, {2.0f, 0.5f, 2.0f});
    zem_scene::Transform box{{0.0f, 0.5f, -2.0f}};
    box.scale = glm::vec3(2.0f);
    volume = zem_scene::spawn_named(world, "Volume", box);
    zem_gamesys::post::PostVolume v;
    v.shape = zem_gamesys::post::VolumeShape::Box;
    v.affect = zem_gamesys::post::VolumeAffect::Objects;
    v.blend_distance = 0.5f;
    (void)world.insert(volume, v);
    sound = zem_scene::spawn_named(world, "Sound", zem_scene::Transform{{-1.0f, 0.5f, 2.0f}});
    (void)world.insert(sound, zem_gamesys::audio::AudioSource{});
    zem_scene::propagate_transforms(world);
    state.selection = volume;
  }
};

// The overlay's colours in one of the two variants.
struct OverlayColours {
  Rgba camera, light, volume, sound;
};

Primitives draw_overlay(zem_gui::Context& gui, const EditorState& state, const ImRect& rect, const RenderView& view,
                        bool light) {
  zem_gui::run_frame(gui, kGizmoScreen, [&] {
    draw_gizmos(Painter{ImGui::GetWindowDrawList(), &gui}, state, rect, view, light);
  });
  return testing::read_primitives(gui.record());
}

TEST(Overlay, ShapesOfACameraThreeLightsAVolumeAndASound) {
  zem_gui::Context gui;
  install_fonts(gui);
  testing::plain_drawing(gui);
  OverlayScene scene;
  const ImRect rect(0.0f, 0.0f, kGizmoScreen.x, kGizmoScreen.y);
  const RenderView view = editor_view_projection(scene.view.camera, kGizmoScreen.x / kGizmoScreen.y);
  const World& world = scene.state.app->world;
  const auto at = [&](Entity e) {
    return glm_project(view, rect, glm::vec3(world.get<zem_scene::GlobalTransform>(e)->matrix[3]));
  };

  struct Variant {
    bool light;
    OverlayColours colours;
  };
  const Variant variants[] = {
      {false, {{207, 198, 232}, {179, 146, 97, 179}, {255, 192, 106}, {207, 198, 232}}},
      {true, {{74, 64, 102}, {176, 120, 16, 179}, {176, 106, 0}, {74, 64, 102}}},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.light ? "light backdrop" : "dark backdrop");
    const OverlayColours& c = variant.colours;
    const Primitives drawn = draw_overlay(gui, scene.state, rect, view, variant.light);

    // The camera (active, not selected): the near rectangle and the small
    // body rectangle in its colour at 1.4, the far rectangle and the four
    // joining edges in its colour × 0.45 at 1, the up marker, the dot.
    std::vector<testing::Segment> strong, faint;
    for (const auto& s : drawn.segments_of(to_gui(c.camera)))
      (std::abs(s.width - 1.4f) < 0.01f ? strong : faint).push_back(s);
    EXPECT_EQ(strong.size(), 8u);
    EXPECT_EQ(drawn.segments_of(to_gui(scaled(c.camera, 0.45f))).size(), 8u);
    for (const auto& s : drawn.segments_of(to_gui(scaled(c.camera, 0.45f)))) EXPECT_NEAR(s.width, 1.0f, 0.01f);
    // The body rectangle's corners, ±0.234 right and ±0.18 up of the camera.
    const glm::vec3 cam(world.get<zem_scene::GlobalTransform>(scene.camera)->matrix[3]);
    for (const glm::vec2 corner : {glm::vec2(-0.234f, -0.18f), glm::vec2(0.234f, 0.18f)}) {
      const ImVec2 want = glm_project(view, rect, cam + glm::vec3(corner.x, corner.y, 0.0f));
      bool found = false;
      for (const auto& s : strong)
        for (ImVec2 end : {s.a, s.b})
          found = found || testing::distance(ImVec2(end.x - 0.5f, end.y - 0.5f), want) < 0.01f;
      EXPECT_TRUE(found) << "a body corner at " << want.x << ", " << want.y;
    }
    const auto up = drawn.fills_of(to_gui(scaled(c.camera, 0.8f, 204)));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].points.size(), 3u);
    const auto dots = drawn.fills_of(to_gui(c.camera));
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_LT(testing::distance(dots[0].centre(), at(scene.camera)), 0.2f);
    EXPECT_NEAR(radius_of(dots[0]), 3.0f, 0.05f);

    // Each light: a sun of radius 7 with eight rays from 10 to 14 points,
    // and its direction with an arrowhead; the three the same way.
    const auto light_lines = drawn.segments_of(to_gui(c.light));
    for (Entity e : {scene.sun, scene.point, scene.spot}) {
      const ImVec2 centre = at(e);
      int rays = 0, ring = 0;
      for (const auto& s : light_lines) {
        const float from = testing::distance(ImVec2(s.a.x - 0.5f, s.a.y - 0.5f), centre);
        const float to = testing::distance(ImVec2(s.b.x - 0.5f, s.b.y - 0.5f), centre);
        if (std::abs(s.width - 1.4f) < 0.01f && std::abs(from - 10.0f) < 0.01f && std::abs(to - 14.0f) < 0.01f) ++rays;
        if (std::abs(s.width - 1.6f) < 0.01f && std::abs(testing::distance(s.a, centre) - 6.5f) < 0.05f) ++ring;
      }
      EXPECT_EQ(rays, 8);
      EXPECT_GE(ring, 8) << "the sun's circle";
      // The direction: forward is -z, 1.2 units, ending in a filled head.
      const ImVec2 tip = glm_project(
          view, rect, glm::vec3(world.get<zem_scene::GlobalTransform>(e)->matrix[3]) + glm::vec3(0.0f, 0.0f, -1.2f));
      bool head = false;
      for (const auto& f : drawn.fills_of(to_gui(c.light)))
        head = head || (f.points.size() == 3 && testing::distance(f.points[0], tip) < 0.01f);
      EXPECT_TRUE(head);
    }

    // The selected box volume: twelve solid edges at 1.8 and a dashed
    // outline of the blend zone in its colour × 0.6 at 1, the ✨ glyph.
    const auto box = drawn.segments_of(to_gui(c.volume));
    EXPECT_EQ(box.size(), 12u);
    for (const auto& s : box) EXPECT_NEAR(s.width, 1.8f, 0.01f);
    const auto dashes = drawn.segments_of(to_gui(scaled(c.volume, 0.6f)));
    EXPECT_GT(dashes.size(), 24u) << "each of the twelve blend edges in dashes";
    for (const auto& s : dashes) EXPECT_LE(span(s), 5.01f);
    const auto sparkle = drawn.glyphs_of(to_gui(c.volume));
    ASSERT_FALSE(sparkle.empty());
    EXPECT_LT(testing::distance(sparkle[0].centre(), at(scene.volume)), 8.0f);

    // The sound source, alone on its object: a translucent disc of radius
    // 11, its outline at 1.5, the ♪ glyph on it.
    const auto discs = drawn.fills_of(to_gui(scaled(c.sound, 0.18f, 46)));
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_LT(testing::distance(discs[0].centre(), at(scene.sound)), 0.2f);
    EXPECT_NEAR(radius_of(discs[0]), 11.0f, 0.05f);
    int outline = 0;
    for (const auto& s : drawn.segments_of(to_gui(c.sound))) outline += std::abs(s.width - 1.5f) < 0.01f;
    EXPECT_GE(outline, 8);
    const auto notes = drawn.glyphs_of(to_gui(c.sound));
    ASSERT_FALSE(notes.empty());
    EXPECT_LT(testing::distance(notes[0].centre(), at(scene.sound)), 8.0f);
  }

  // While the game plays the overlay is empty.
  scene.state.playing = true;
  const Primitives playing = draw_overlay(gui, scene.state, rect, view, false);
  EXPECT_TRUE(playing.segments_of(to_gui(variants[0].colours.light)).empty());
  EXPECT_TRUE(playing.segments_of(to_gui(variants[0].colours.volume)).empty());
  EXPECT_TRUE(playing.glyphs_of(to_gui(variants[0].colours.sound)).empty());
}

// ---- The move gizmo in the Scene View ----

class Gizmo : public testing::SceneToolsTest {
protected:
  // The gizmo's world size as GLM measures it: 90 points over the points
  // per unit to the camera's right.
  float glm_size(const glm::vec3& c) const {
    const RenderView v = camera();
    const glm::vec3 right = glm::normalize(glm::vec3(v.view[0][0], v.view[1][0], v.view[2][0]));
    return 90.0f / testing::distance(glm_project(v, view_record.view_rect, c),
                                     glm_project(v, view_record.view_rect, c + right));
  }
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
  const ImVec2 want = glm_project(camera(), view_record.view_rect, c + glm::vec3(glm_size(c), 0.0f, 0.0f));
  EXPECT_NEAR(tip->GetCenter().x, want.x, 1e-3f);
  EXPECT_NEAR(tip->GetCenter().y, want.y, 1e-3f);
  EXPECT_NEAR(tip->GetWidth(), 4.0f, 1e-4f);
  const std::optional<ImRect> base = mark("gizmo_x_base");
  ASSERT_TRUE(base);
  const ImVec2 centre_at = glm_project(camera(), view_record.view_rect, c);
  EXPECT_NEAR(base->GetCenter().x, centre_at.x, 1e-3f);
  EXPECT_NEAR(base->GetCenter().y, centre_at.y, 1e-3f);
  for (const char* name : {"gizmo_y_tip", "gizmo_z_tip", "gizmo_y_base", "gizmo_z_base"})
    EXPECT_TRUE(mark(name)) << name;

  // No gizmo while playing, in Canvas mode or without a selection.
  for (const auto& [what, change] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"playing", [&] { state_.playing = true; }},
           {"canvas", [&] { state_.canvas_mode = true; }},
           {"no selection", [&] { state_.selection.reset(); }}}) {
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
  const zem_scene::Transform before = *state_.app->world.get<zem_scene::Transform>(e);
  const std::optional<ImRect> tip = mark("gizmo_x_tip");
  ASSERT_TRUE(tip);
  const ImVec2 from = tip->GetCenter();
  hold_ctrl(true);
  input.drag_to(from, ImVec2(from.x + 100.0f, from.y), 0, 8);
  // While dragged the x arrow is highlighted: its colour at width 4.
  EXPECT_EQ(ui.gizmo_drag.kind, kGizmoArrow);
  EXPECT_EQ(ui.gizmo_drag.hovered_kind, kGizmoArrow);
  EXPECT_EQ(ui.gizmo_drag.hovered_axis, 0u);
  const Primitives drawn = testing::read_primitives(gui.record());
  bool wide = false;
  for (const auto& s : drawn.segments_of(to_gui(Rgba{255, 155, 176}))) wide = wide || std::abs(s.width - 4.0f) < 0.01f;
  EXPECT_TRUE(wide) << "the dragged arrow at width 4";
  EXPECT_FALSE(drawn.segments_of(to_gui(scaled(Rgba{168, 240, 198}, 0.35f))).empty()) << "the others faded";
  input.release();
  hold_ctrl(false);
  EXPECT_EQ(ui.gizmo_drag.kind, kGizmoNone);

  const zem_scene::Transform after = *state_.app->world.get<zem_scene::Transform>(e);
  EXPECT_GT(after.translation.x, before.translation.x + 0.4f) << "moved to the right";
  EXPECT_EQ(std::fmod(after.translation.x * 2.0f, 1.0f), 0.0f) << after.translation.x;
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
  const auto ring_at = [&](float theta) {
    return glm_project(
        camera(), view_record.view_rect,
        c + (glm::vec3(0.0f, 0.0f, 1.0f) * std::cos(theta) + glm::vec3(1.0f, 0.0f, 0.0f) * std::sin(theta)) *
                (0.7f * size));
  };
  const ImVec2 start = ring_at(yaw);
  ASSERT_EQ(gizmo_hover(state_, camera(), view_record.view_rect, start), (GizmoHandle{kGizmoRing, 1}));

  hold_ctrl(true);
  input.press(start);
  for (int k = 1; k <= 8; ++k) {
    gui.pointer_moved(ring_at(yaw + glm::radians(8.0f) * static_cast<float>(k) / 8.0f));
    frame();
  }
  ASSERT_EQ(ui.gizmo_drag.kind, kGizmoRing);
  const float degrees = glm::degrees(ui.gizmo_drag.angle);
  EXPECT_NEAR(degrees, 8.0f, 1.0f) << "unsnapped";
  // The label's frame is as wide as its unsnapped text and 8 points more
  // on each side; the snapped "+15°" would be a digit wider.
  const auto label_width = [&](float angle) {
    zem_gui::RichText text;
    text.append(gizmo_angle_label(1, angle), text_format(zem_gui::Family::Proportional, 12.5f, Rgba{}));
    return zem_gui::layout_rich_text(gui, text, 0.0f).size.x + 16.0f;
  };
  const Primitives drawn = testing::read_primitives(gui.record());
  float min_x = 1e9f, max_x = -1e9f;
  for (const auto& s : drawn.segments_of(to_gui(Rgba{168, 240, 198})))
    if (std::abs(s.width - 1.0f) < 0.01f) {
      min_x = std::min({min_x, s.a.x, s.b.x});
      max_x = std::max({max_x, s.a.x, s.b.x});
    }
  // The 1-point outline runs half a point inside the frame, and the GUI
  // library's rectangle path another half point in.
  EXPECT_NEAR(max_x - min_x + 2.0f, label_width(ui.gizmo_drag.angle), 0.25f);
  EXPECT_GT(std::abs(label_width(glm::radians(15.0f)) - label_width(ui.gizmo_drag.angle)), 3.0f);
  EXPECT_EQ(gizmo_angle_label(1, glm::radians(45.0f)), "Y +45\u00B0");

  const glm::quat turned = state_.app->world.get<zem_scene::Transform>(e)->rotation;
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
  const ImVec2 o = (*arrows)[0].base;
  ASSERT_NEAR((*arrows)[0].tip.x - o.x, 90.0f, 0.01f);
  ASSERT_NEAR((*arrows)[1].tip.y - o.y, -90.0f, 0.01f);
  // The z ring: radius 63 points around the centre.
  struct Case {
    const char* what;
    ImVec2 offset;
    GizmoHandle expected;
  };
  const float r = 63.0f;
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
  flat.scale = glm::vec3(0.0f);
  const Entity parent = zem_scene::spawn_named(world, "Flat", flat);
  const Entity child = zem_scene::spawn_named(world, "Child", zem_scene::Transform{{0.3f, 0.0f, 0.0f}});
  ASSERT_TRUE(zem_scene::set_parent(world, child, parent, 0));
  zem_scene::propagate_transforms(world);
  state_.selection = child;
  frame();
  frame();
  const zem_scene::Transform before = *world.get<zem_scene::Transform>(child);
  for (const char* handle : {"gizmo_x_tip", "gizmo_y_tip"}) {
    SCOPED_TRACE(handle);
    const std::optional<ImRect> tip = mark(handle);
    ASSERT_TRUE(tip);
    state_.status.reset();
    input.drag_to(tip->GetCenter(), ImVec2(tip->GetCenter().x + 60.0f, tip->GetCenter().y - 20.0f), 0, 6);
    input.release();
    const zem_scene::Transform after = *world.get<zem_scene::Transform>(child);
    EXPECT_EQ(bits(after.translation), bits(before.translation));
    ASSERT_TRUE(state_.status);
    EXPECT_EQ(state_.status->text, "Can't move Child: its parent is scaled to 0");
    settle();
  }
  // The same write outside a drag, and a position that is not a number.
  EXPECT_FALSE(set_world_translation(world, child, glm::vec3(2.0f)));
  EXPECT_FALSE(set_world_translation(world, parent, glm::vec3(NAN, 0.0f, 0.0f)));
  EXPECT_EQ(world.get<zem_scene::Transform>(parent)->translation, glm::vec3(1.0f, 0.5f, 0.0f));
  EXPECT_TRUE(set_world_translation(world, parent, glm::vec3(2.0f, 0.5f, 0.0f)));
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
  input.drag_to(from, ImVec2(from.x + 40.0f, from.y), 0, 4);
  ASSERT_EQ(ui.gizmo_drag.kind, kGizmoArrow);
  const glm::vec3 held = state_.app->world.get<zem_scene::Transform>(e)->translation;
  const EditorCamera view = view_record.camera.camera;
  for (const ImVec2 bad : {ImVec2(NAN, from.y), ImVec2(from.x, NAN)}) {
    gui.pointer_moved(bad);
    frame();
    EXPECT_EQ(bits(state_.app->world.get<zem_scene::Transform>(e)->translation), bits(held));
    EXPECT_EQ(bits(position(e)), bits(held));
    EXPECT_EQ(view_record.camera.camera, view);
    EXPECT_EQ(ui.gizmo_drag.kind, kGizmoArrow) << "the drag goes on";
  }
  gui.pointer_moved(ImVec2(from.x + 80.0f, from.y));
  frame();
  input.release();
  const glm::vec3 after = state_.app->world.get<zem_scene::Transform>(e)->translation;
  EXPECT_GT(after.x, held.x + 0.1f) << "moved on with the pointer";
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
  const zem_scene::Transform upper_start = *world.get<zem_scene::Transform>(upper);
  const zem_scene::Transform lower_start = *world.get<zem_scene::Transform>(lower);
  for (const bool rig_mode : {false, true}) {
    SCOPED_TRACE(rig_mode ? "in Rig mode" : "outside Rig mode");
    (void)world.insert(upper, upper_start);
    (void)world.insert(lower, lower_start);
    zem_scene::propagate_transforms(world);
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
      EXPECT_EQ(upper_now, upper_start.translation);
      EXPECT_NEAR(lower_now.y, lower_start.translation.y, 1e-5f) << "moved along x only";
    }
  }
}

}  // namespace
}  // namespace zem_editor
