// The frame uniforms of a pass: camera, lights, sky and shadow flags.
#include <algorithm>
#include <cmath>

#include <glm/matrix.hpp>

#include "zem_gamesys/lights.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/render_inputs.hpp"

namespace zem_render::draw {
namespace {

using zem_gamesys::LightKind;
using zem_gamesys::LightRecord;

// The kind as the frame shader reads it: 1 directional, 2 point, 3 spot.
float shader_kind(LightKind kind) {
  // Directional, and a value that matches none of the cases, leaves the switch and gets 1.
  switch (kind) {
    case LightKind::Point:
      return 2.0f;
    case LightKind::Spot:
      return 3.0f;
    case LightKind::Directional:
      break;
  }
  return 1.0f;
}

// Without Light storage the list is empty and collect_lights is not called; both callers then go
// on without lights.
std::vector<LightRecord> scene_lights(const zem_ecs::World& world) {
  if (!world.storage<zem_gamesys::Light>()) return {};
  return zem_gamesys::collect_lights(world);
}

// Indices of the lights in the slots of Frame::lights, in order.
std::vector<std::size_t> extra_lights(const std::vector<LightRecord>& lights, std::optional<std::size_t> primary) {
  // The primary light is skipped and scanning stops when the slots are full, so later lights are
  // dropped. With four lights, primary 1 and room for three, the result is 0, 2, 3. An empty
  // primary compares unequal to every index, so nothing is skipped.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lights.size() && out.size() < kExtraLightCount; ++i) {
    if (i != primary) out.push_back(i);
  }
  return out;
}

// The first match wins. The pointer refers into the caller's span, and null means the light has no
// channel.
const VolumeChannel* channel_of(std::span<const VolumeChannel> channels, zem_ecs::Entity e) {
  for (const auto& c : channels) {
    if (c.entity == e) return &c;
  }
  return nullptr;
}

}  // namespace

Frame build_frame(const zem_ecs::World& world, const RenderView& view) {
  Frame f;
  const auto lights = scene_lights(world);
  const auto primary = zem_gamesys::main_light_index(lights);
  const zem_gamesys::MainLight sun = zem_gamesys::main_light_for_post(world);
  f.light_dir = glm::vec4(sun.direction, 0.0f);
  f.light_color = glm::vec4(sun.radiance, 1.0f);
  const auto extras = extra_lights(lights, primary);
  for (std::size_t slot = 0; slot < extras.size(); ++slot) {
    const auto& l = lights[extras[slot]];
    ExtraLight& x = f.lights[slot];
    x.position_range = glm::vec4(l.position, l.range);
    // The cone angle is the full angle in degrees; the shader gets the cosine of half of it, so 60
    // degrees gives cos(30°), about 0.866.
    const float outer = l.kind == LightKind::Spot ? std::cos(l.cone_angle * 0.017453292f * 0.5f) : 0.0f;
    x.direction_outer = glm::vec4(l.direction, outer);
    // Kind and ray flag share one float: the whole part is the kind and an added half means the
    // light casts rays, so a ray-casting spot light is 3.5.
    x.color_kind = glm::vec4(l.radiance, shader_kind(l.kind) + (l.casts_rays ? 0.5f : 0.0f));
    // The -1 stands for "no volume channel" until apply_volume_channels puts one here.
    x.shadow_params = {l.shadow_bias, l.shadow_strength, -1.0f, 0.0f};
  }
  if (primary) {
    const auto& p = lights[*primary];
    f.ray_flags = {p.casts_rays ? 1.0f : 0.0f, 0.0f, p.shadow_bias, p.shadow_strength};
    f.volumetric_flags = {p.cast_volumetric_shadows ? 1.0f : 0.0f, p.volumetric_shadow_strength, 0.0f, 0.0f};
  } else {
    f.ray_flags = {0.0f, 0.0f, 0.02f, 1.0f};
    f.volumetric_flags = {0.0f, 1.0f, 0.0f, 0.0f};
  }
  f.volume = {0.0f, -1.0f, 0.0f, 0.0f};
  // Projection times view takes world positions to clip space; the inverse below must come from
  // this same product.
  f.view_proj = view.projection * view.view;
  f.inv_view_proj = glm::inverse(f.view_proj);
  f.camera_pos = glm::vec4(view.camera_position, 1.0f);
  f.params = {view.lighting ? 1.0f : 0.0f, view.time, view.grid_plane == kGridXY ? 1.0f : 0.0f, view.grid_fade};
  SkyFrame sky;
  if (auto written = world.try_resource<SkyFrame>()) sky = *written;
  f.sky_top = glm::vec4(sky.top, sky.enabled ? 1.0f : 0.0f);
  f.sky_horizon = glm::vec4(sky.horizon, sky.stars);
  f.sky_bottom = glm::vec4(sky.bottom, sky.intensity);
  f.sky_sun = glm::vec4(sky.sun_dir, static_cast<float>(sky.mode));
  f.shadow_view_proj = glm::mat4(0.0f);
  return f;
}

// Run this after build_frame, with the lights unchanged in between: it derives the primary light
// and the extra slots again, and they must match the slots already filled.
void apply_volume_channels(Frame& frame, const zem_ecs::World& world, std::span<const VolumeChannel> channels) {
  const auto lights = scene_lights(world);
  const auto primary = zem_gamesys::main_light_index(lights);
  // Set before the early return, so x is 1 even when no light has a channel; y stays -1 in that
  // case.
  frame.volume.x = 1.0f;
  frame.volume.y = -1.0f;
  if (channels.empty() || lights.empty()) return;
  if (primary) {
    if (const auto* c = channel_of(channels, lights[*primary].entity)) {
      frame.volume.y = static_cast<float>(c->channel);
      frame.volume.z = layer_mask_value(lights[*primary].shadow.receiver_layers);
    }
  }
  const auto extras = extra_lights(lights, primary);
  for (std::size_t slot = 0; slot < extras.size(); ++slot) {
    const auto& l = lights[extras[slot]];
    if (const auto* c = channel_of(channels, l.entity)) {
      frame.lights[slot].shadow_params.z = static_cast<float>(c->channel);
      frame.lights[slot].shadow_params.w = layer_mask_value(l.shadow.receiver_layers);
    }
  }
}

}  // namespace zem_render::draw
