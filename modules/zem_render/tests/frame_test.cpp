/*
 * Checks how build_frame packs lights, view settings and sky into one Frame record. One
 * directional light is taken out as the primary, with its own fields; the others fill the lights
 * array in the order they are collected. apply_volume_channels runs afterwards on a finished frame
 * and writes shadow channel numbers and receiver layers into it.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "zem_render/draw.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

namespace draw = zem_render::draw;
using zem_ecs::Entity;
using zem_gamesys::LightKind;

class FrameLights : public testing::Test {
protected:
  // Puts light n at x = n, which comes back in position_range.x, so a test can tell which light
  // landed in which slot.
  Entity light(LightKind kind, bool shadows = true, float intensity = 1.0f) {
    zem_scene::Transform t;
    t.translation = {static_cast<float>(count_++), 0, 0};
    const Entity e = zem_scene::spawn_named(world, "light", t);
    zem_gamesys::Light l;
    l.kind = kind;
    l.cast_shadows = shadows;
    l.intensity = intensity;
    l.color = {1, 1, 1};
    world.insert(e, l);
    return e;
  }
  zem_render::Frame frame() { return draw::build_frame(world, view); }

  zem_ecs::World world;
  draw::RenderView view;
  int count_ = 0;
};

TEST_F(FrameLights, DefaultSunWithoutLights) {
  const auto f = frame();
  EXPECT_EQ(f.light_dir, glm::vec4(-0.44943854f, -0.79900187f, -0.39950094f, 0));
  EXPECT_EQ(f.light_color, glm::vec4(1.05f, 1.05f, 1.05f, 1));
  for (const auto& l : f.lights) EXPECT_EQ(l, zem_render::ExtraLight{});
  EXPECT_EQ(f.ray_flags, glm::vec4(0, 0, 0.02f, 1));
  EXPECT_EQ(f.volumetric_flags, glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(f.shadow_view_proj, glm::mat4(0.0f));
}

TEST_F(FrameLights, PointLightsOnlyHaveNoSunAndEightSlots) {
  // Three more than the array holds, so the last three are dropped. Having any light also turns
  // off the default sun, leaving the sun colour black.
  for (int i = 0; i < 11; ++i) light(LightKind::Point);
  const auto f = frame();
  EXPECT_EQ(f.light_color, glm::vec4(0, 0, 0, 1));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(f.lights[i].color_kind.w, 2.0f);
    EXPECT_EQ(f.lights[i].position_range.x, static_cast<float>(i));  // collection order
  }
}

TEST_F(FrameLights, PrimaryIsFirstDirectionalWithShadowsAndRadiance) {
  const Entity first = light(LightKind::Directional, false);
  const Entity second = light(LightKind::Directional, true);
  auto f = frame();
  EXPECT_EQ(f.lights[0].position_range.x, 0.0f);  // the first fills slot 0
  EXPECT_EQ(f.lights[0].color_kind.w, 1.0f);
  EXPECT_EQ(f.lights[1], zem_render::ExtraLight{});
  // With no shadow caster left, the first directional light becomes primary and the second moves
  // into slot 0.
  world.get_mut<zem_gamesys::Light>(second)->cast_shadows = false;
  f = frame();
  EXPECT_EQ(f.lights[0].position_range.x, 1.0f);  // now the first is primary
  world.get_mut<zem_gamesys::Light>(first)->cast_shadows = true;
  // The first now casts shadows but has no intensity, so it is passed over as primary; it still
  // takes a slot.
  world.get_mut<zem_gamesys::Light>(first)->intensity = 0.0f;
  world.get_mut<zem_gamesys::Light>(second)->cast_shadows = true;
  f = frame();
  EXPECT_EQ(f.lights[0].position_range.x, 0.0f);  // no radiance: not the primary
}

TEST_F(FrameLights, SpotConeRayTracingAndVolumeChannels) {
  const Entity sun = light(LightKind::Directional);
  const Entity spot = light(LightKind::Spot);
  const Entity point = light(LightKind::Point);
  world.get_mut<zem_gamesys::Light>(spot)->cone_angle = 60.0f;
  world.get_mut<zem_gamesys::Light>(spot)->cast_rays = true;
  world.get_mut<zem_gamesys::Light>(sun)->shadow.receiver_layers = 0xFFFFFFFFu;
  auto f = frame();
  // cos(30 degrees): cone_angle is the full angle, so half of 60 is used.
  EXPECT_EQ(f.lights[0].direction_outer.w, 0.8660254f);
  // 3 marks a spot light and the added 0.5 its cast_rays flag.
  EXPECT_EQ(f.lights[0].color_kind.w, 3.5f);
  EXPECT_EQ(f.lights[1].shadow_params, glm::vec4(0.02f, 1, -1, 0));

  draw::apply_volume_channels(f, world, {});
  EXPECT_EQ(f.volume, glm::vec4(1, -1, 0, 0));
  // The last entry has the spot's index but another generation, so it names no light here; the
  // repeated sun must not change the sun's channel.
  const draw::VolumeChannel channels[] = {{sun, 3}, {spot, 1}, {sun, 0}, {Entity{spot.index, spot.generation + 1}, 2}};
  draw::apply_volume_channels(f, world, channels);
  EXPECT_EQ(f.volume, glm::vec4(1, 3, 65535, 0));  // first entry of the sun counts
  EXPECT_EQ(f.lights[0].shadow_params.z, 1.0f);
  EXPECT_EQ(f.lights[0].shadow_params.w, 65535.0f);
  EXPECT_EQ(f.lights[1].shadow_params.z, -1.0f);  // the point light has no channel
  EXPECT_EQ(f.lights[1].shadow_params.w, 0.0f);
  (void)point;
}

TEST_F(FrameLights, ViewParamsAndSky) {
  view.lighting = false;
  view.time = 2.5f;
  view.grid_plane = draw::kGridXY;
  view.grid_fade = 30.0f;
  view.camera_position = {1, 2, 3};
  // The scalars 0.25, 1.5 and 2 travel in the w parts of the horizon, bottom and sun vectors.
  world.insert_resource(zem_render::SkyFrame{
      {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {0, 1, 0}, 0.25f, 1.5f, 2, true});
  const auto f = frame();
  EXPECT_EQ(f.params, glm::vec4(0, 2.5f, 1, 30));
  EXPECT_EQ(f.camera_pos, glm::vec4(1, 2, 3, 1));
  EXPECT_EQ(f.sky_top, glm::vec4(0.1f, 0.2f, 0.3f, 1));
  EXPECT_EQ(f.sky_horizon, glm::vec4(0.4f, 0.5f, 0.6f, 0.25f));
  EXPECT_EQ(f.sky_bottom, glm::vec4(0.7f, 0.8f, 0.9f, 1.5f));
  EXPECT_EQ(f.sky_sun, glm::vec4(0, 1, 0, 2));
}

}  // namespace
