/*
 * Collects the scene's post volumes and turns them into the passes and uniform block of one view.
 * Gathered volumes are split by what they affect: camera volumes are blended on the CPU into one
 * set of settings, while object volumes are filtered, sorted and packed for the shader. Both paths
 * share one ordering, so a later volume overrides an earlier one in the same way. The split,
 * sorted and kept lists hold pointers into the gathered list, which must stay alive and unresized
 * until the blocks are filled.
 */
#include "zem_post/post.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "threshold.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/lights.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_post {
namespace {

using zem_gamesys::post::Override;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::Tonemap;
using zem_gamesys::post::VolumeAffect;
using zem_gamesys::post::VolumeShape;

// Volume of the shape, used only for ordering. The sphere takes its radius from the largest half
// extent, and 4.18879 is 4/3 pi. At scale 1 the half extents are 0.5, so a box gives 1 and a
// sphere about 0.52; at equal priority the sphere is applied later, on top of the box.
float volume_size(const GatheredVolume& v) {
  if (v.volume.shape == VolumeShape::Global) return std::numeric_limits<float>::infinity();
  const glm::vec3 h = resolve::volume_frame(v.world).half;
  if (v.volume.shape == VolumeShape::Box) return 8.0f * h.x * h.y * h.z;
  const float r = std::max({h.x, h.y, h.z});
  return 4.18879f * r * r * r;
}

// volume_before with the sizes already known.
bool before(const GatheredVolume& a, float size_a, const GatheredVolume& b, float size_b) {
  const bool global_a = a.volume.shape == VolumeShape::Global;
  const bool global_b = b.volume.shape == VolumeShape::Global;
  if (global_a != global_b) return global_a;
  if (a.volume.priority != b.volume.priority) return a.volume.priority < b.volume.priority;
  // A total order even for NaN, which a plain float comparison would not give and std::stable_sort
  // needs. A positive NaN ranks above infinity.
  const auto by_size = std::strong_order(size_a, size_b);
  if (by_size != 0) return by_size > 0;
  // Also covers two volumes that both have no order; they count as equal and the stable sort keeps
  // their input order.
  if (a.order == b.order) return false;
  if (!a.order || !b.order) return a.order.has_value();
  return *a.order < *b.order;
}

// A stable sort of the list by volume_before, each size computed once.
std::vector<const GatheredVolume*> sorted(std::span<const GatheredVolume* const> list) {
  std::vector<std::pair<const GatheredVolume*, float>> keyed;
  keyed.reserve(list.size());
  for (const GatheredVolume* v : list) keyed.emplace_back(v, volume_size(*v));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return before(*a.first, a.second, *b.first, b.second); });
  std::vector<const GatheredVolume*> out;
  out.reserve(keyed.size());
  for (const auto& [v, size] : keyed) out.push_back(v);
  return out;
}

// The enumerator's number goes to the shader unchanged, so Override must keep the numbering
// documented at Volume::modes_a.
float mode_value(Override mode) { return static_cast<float>(static_cast<std::uint8_t>(mode)); }

// Dividing before the check is harmless because a bad result is discarded. A zero or NaN length
// fails the negated comparison, and the sum becomes non-finite if a component is. Very short
// vectors also fall back: the square of 1e-30 underflows to 0 in a float.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
  const float length = glm::length(v);
  const glm::vec3 unit = v / length;
  if (!std::isfinite(length) || !(length > 0.0f) || !std::isfinite(unit.x + unit.y + unit.z)) return fallback;
  return unit;
}

}  // namespace

std::vector<GatheredVolume> gather_post_volumes(const zem_ecs::World& world) {
  std::vector<GatheredVolume> out;
  auto volumes = world.iter<PostVolume>();
  // Without volumes the hierarchy walk below is skipped.
  if (volumes.empty()) return out;

  std::unordered_map<zem_ecs::Entity, std::uint64_t> walk;
  std::uint64_t position = 0;
  for (zem_ecs::Entity root : zem_scene::root_entities(world)) {
    // An entity met twice keeps its first position. The counter advances anyway, which leaves
    // gaps, but only the relative order matters.
    for (zem_ecs::Entity e : zem_scene::collect_descendants(world, root)) walk.try_emplace(e, position++);
  }

  auto globals = world.iter<zem_scene::GlobalTransform>();
  for (const auto& [entity, volume] : volumes) {
    if (!zem_scene::is_active_in_hierarchy(world, entity)) continue;
    if (zem_gamesys::is_feature_disabled(world, entity, zem_gamesys::feature::kPostVolume)) continue;
    GatheredVolume g;
    if (const auto* global = globals.find(entity)) g.world = global->matrix;
    g.volume = volume;
    if (auto it = walk.find(entity); it != walk.end()) g.order = it->second;
    out.push_back(std::move(g));
  }
  // Compares presence first, so volumes outside the walk go last: orders 4, none, 1 become 1, 4,
  // none.
  std::stable_sort(out.begin(), out.end(), [](const GatheredVolume& a, const GatheredVolume& b) {
    const std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
    return a.order.value_or(none) < b.order.value_or(none);
  });
  return out;
}

// The result points into the span's elements, so the caller must keep them in place while it uses
// the lists.
SplitVolumes split_post_volumes(std::span<const GatheredVolume> gathered) {
  SplitVolumes split;
  for (const GatheredVolume& v : gathered) {
    // A Global volume goes to the camera whatever its affect says, since it has no shape to test
    // pixels against.
    if (v.volume.shape == VolumeShape::Global || v.volume.affect == VolumeAffect::Camera) {
      split.camera.push_back(&v);
    } else {
      split.objects.push_back(&v);
    }
  }
  return split;
}

// Computes both sizes on each call; sorting a list goes through sorted, which computes each size
// once.
bool volume_before(const GatheredVolume& a, const GatheredVolume& b) {
  return before(a, volume_size(a), b, volume_size(b));
}

// Each volume blends over the result of those before it. A Global saturation of 0.5 at weight 1
// followed by a box with 1.5 at influence 0.5 gives 1.0. With no camera volumes the defaults come
// back.
Settings resolve_camera_settings(std::span<const GatheredVolume* const> camera, const glm::vec3& camera_pos) {
  Settings s;
  for (const GatheredVolume* v : sorted(camera)) {
    const float t = resolve::influence(v->volume, resolve::volume_frame(v->world), camera_pos);
    resolve::apply(s, v->volume.effects, t);
  }
  return s;
}

std::vector<const GatheredVolume*> kept_object_volumes(std::span<const GatheredVolume* const> objects) {
  std::vector<const GatheredVolume*> usable;
  usable.reserve(objects.size());
  for (const GatheredVolume* v : objects) {
    // Filtering comes before sorting and cutting, so that a degenerate volume, whose size may even
    // be NaN and sort first, cannot take one of the limited slots.
    if (resolve::frame_usable(resolve::volume_frame(v->world))) usable.push_back(v);
  }
  auto out = sorted(usable);
  if (out.size() > kMaxObjectVolumes) out.resize(kMaxObjectVolumes);
  return out;
}

// Tells plan which groups need a pass for objects, without regard to weight or distance. Mode Off
// sets no flag because it only pulls a group back to neutral. Groups with a strength value must
// also have it above 0.
ObjectFlags object_flags(std::span<const GatheredVolume* const> kept) {
  ObjectFlags flags = 0;
  // span::first requires a count within the span, hence the min.
  for (const GatheredVolume* v : kept.first(std::min(kept.size(), kMaxObjectVolumes))) {
    const auto& e = v->volume.effects;
    if (e.color.mode == Override::On) flags |= object_flag::kColor;
    if (e.exposure.mode == Override::On) flags |= object_flag::kExposure;
    if (e.glow.mode == Override::On && e.glow.intensity > 0.0f) flags |= object_flag::kGlow;
    if (e.focus.mode == Override::On && e.focus.strength > 0.0f) flags |= object_flag::kFocus;
    if (e.ambient.mode == Override::On && e.ambient.strength > 0.0f) flags |= object_flag::kAmbient;
    if (e.image.mode == Override::On) flags |= object_flag::kImage;
    if (e.fog.mode == Override::On && e.fog.density > 0.0f) flags |= object_flag::kFog;
  }
  return flags;
}

// Tests only values that alter the image by themselves. Radius, threshold, distance or AO quality
// have no effect while their group's strength is 0, so they are left out.
bool post_needed(const Settings& s, ObjectFlags flags) {
  return std::abs(s.color.saturation - 1.0f) > kOn || std::abs(s.color.contrast - 1.0f) > kOn ||
         std::abs(s.color.temperature) > kOn || std::abs(s.exposure.ev) > kOn || s.glow.intensity > kOn ||
         s.focus.strength > kOn || s.ambient.strength > kOn || s.image.fxaa > kOn || flags != 0 ||
         s.exposure.tonemap == Tonemap::Filmic || s.image.sharpen > kOn || s.fog.density > kOn;
}

// Component order must match volume_block, since the shader blends the two. The fog's
// shadow_density has no place here; it travels in Post::light_shadow.w.
Params params_of(const Settings& s) {
  Params p;
  p.color = {s.color.saturation, s.color.contrast, s.color.temperature, 0.0f};
  p.exposure = {s.exposure.ev, s.exposure.tonemap == Tonemap::Filmic ? 1.0f : 0.0f, 0.0f, 0.0f};
  p.glow = {s.glow.threshold, s.glow.intensity, s.glow.radius, 0.0f};
  p.focus = {s.focus.distance, s.focus.range, s.focus.strength, 0.0f};
  p.ambient = {s.ambient.radius, s.ambient.strength, static_cast<float>(resolve::ao_samples(s.ambient.quality)), 0.0f};
  p.image = {s.image.fxaa, s.image.sharpen, 0.0f, 0.0f};
  p.fog = glm::vec4(s.fog.density, s.fog.tint);
  p.fog_extra = {s.fog.scattering, s.fog.max_distance, s.fog.shadow_samples, s.fog.shadow_strength};
  return p;
}

Volume volume_block(const GatheredVolume& g) {
  const resolve::VolumeFrame frame = resolve::volume_frame(g.world);
  const PostVolume& v = g.volume;
  const auto& e = v.effects;
  Volume out;
  out.to_local = frame.to_local;
  // Weight, blend distance and radius are prepared as influence uses them on the CPU. A sphere
  // scaled by 2, 4, 6 has half extents 1, 2, 3 and so radius 3.
  out.shape = {v.shape == VolumeShape::Sphere ? 1.0f : 0.0f, std::max(v.blend_distance, 0.0f),
               std::clamp(v.weight, 0.0f, 1.0f), std::max({frame.half.x, frame.half.y, frame.half.z})};
  out.half = glm::vec4(frame.half, 0.0f);
  out.modes_a = {mode_value(e.color.mode), mode_value(e.exposure.mode), mode_value(e.glow.mode),
                 mode_value(e.focus.mode)};
  out.modes_b = {mode_value(e.ambient.mode), mode_value(e.image.mode), mode_value(e.fog.mode), 0.0f};
  out.p.color = {e.color.saturation, e.color.contrast, e.color.temperature, 0.0f};
  out.p.exposure = {e.exposure.ev, e.exposure.tonemap == Tonemap::Filmic ? 1.0f : 0.0f, 0.0f, 0.0f};
  out.p.glow = {e.glow.threshold, e.glow.intensity, e.glow.radius, 0.0f};
  out.p.focus = {e.focus.distance, e.focus.range, e.focus.strength, 0.0f};
  out.p.ambient = {e.ambient.radius, e.ambient.strength, static_cast<float>(resolve::ao_samples(e.ambient.quality)),
                   0.0f};
  out.p.image = {e.image.fxaa ? 1.0f : 0.0f, e.image.sharpen, 0.0f, 0.0f};
  out.p.fog = glm::vec4(e.fog.density, e.fog.tint);
  out.p.fog_extra = {e.fog.scattering, e.fog.max_distance, static_cast<float>(e.fog.shadow_samples),
                     e.fog.shadow_strength};
  return out;
}

// Stops early when there are no volumes or when neither settings nor flags would change the image.
// Only then does it plan passes and fill the block.
std::optional<PostFrame> evaluate_post_settings(const zem_ecs::World& world, const PostView& view, std::uint32_t width,
                                                std::uint32_t height) {
  const std::vector<GatheredVolume> gathered = gather_post_volumes(world);
  if (gathered.empty()) return std::nullopt;
  const SplitVolumes split = split_post_volumes(gathered);
  const Settings settings = resolve_camera_settings(split.camera, view.camera_pos);
  const std::vector<const GatheredVolume*> kept = kept_object_volumes(split.objects);
  const ObjectFlags flags = object_flags(kept);
  if (!post_needed(settings, flags)) return std::nullopt;

  // Raised before the divisions below, so a 0 x 0 view is treated as 1 x 1.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  PostFrame frame;
  frame.passes = plan(settings, flags, width, height);
  frame.settings = settings;

  Post& post = frame.post;
  post.view_proj = view.view_proj;
  post.inv_view_proj = glm::inverse(view.view_proj);
  post.camera_pos = glm::vec4(view.camera_pos, view.orthographic ? 1.0f : 0.0f);
  post.camera_fwd = glm::vec4(unit_or(view.forward, {0.0f, 0.0f, -1.0f}), 0.0f);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  post.screen = {w, h, 1.0f / w, 1.0f / h};
  // The blur limit scales with the view height: 14 pixels at 1080 lines, 28 at 2160. The AO sample
  // count here is the camera's; each volume carries its own.
  post.info = {static_cast<float>(kept.size()), static_cast<float>(resolve::ao_samples(settings.ambient.quality)),
               view.y_up ? 1.0f : 0.0f, 14.0f * h / 1080.0f};
  post.base = params_of(settings);
  // kept holds at most kMaxObjectVolumes entries, so the index stays in range. Unfilled slots keep
  // their zeros, and info.x gives the count.
  for (std::size_t i = 0; i < kept.size(); ++i) post.objects[i] = volume_block(*kept[i]);

  const zem_gamesys::MainLight light = zem_gamesys::main_light_for_post(world);
  post.light_dir = glm::vec4(light.direction, 0.0f);
  post.light_color = glm::vec4(light.radiance, 1.0f);
  post.shadow_view_proj = glm::mat4(1.0f);
  // Shadow density comes from the camera's blended settings alone, so it is the same for the whole
  // frame.
  post.light_shadow = {light.cast_volumetric_shadows ? 1.0f : 0.0f, std::clamp(light.shadow_strength, 0.0f, 4.0f),
                       std::clamp(light.volumetric_shadow_strength, 0.0f, 8.0f),
                       std::clamp(settings.fog.shadow_density, 0.0f, 8.0f)};
  return frame;
}

}  // namespace zem_post
