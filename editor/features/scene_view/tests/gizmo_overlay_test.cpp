// The overlay of markers drawn headlessly at 1280 × 720: their shapes read
// back from the recorded draw lists, their places against GLM's own
// projection.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <glm/ext/matrix_projection.hpp>
#include <glm/geometric.hpp>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/testing/draw_primitives.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using testing::Primitives;
using zem_ecs::Entity;
using zem_ecs::World;
using zem_render::draw::RenderView;

const ImVec2 kGizmoScreen{1280.0f, 720.0f};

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

}  // namespace
}  // namespace zem_editor
