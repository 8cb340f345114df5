// Camera matrices and the scene view's picking.
#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "transform_parts.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/view.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_render::draw {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::Camera;
using zem_scene::GlobalTransform;

// Builds a camera's view and projection and answers what a world ray hits. A click becomes a ray
// through screen_to_ray, and pick_entity tests that ray against one kind of object after another,
// carrying a single nearest hit through every pass. The box and terrain tests move the ray into
// the object's local space, then measure the hit in world units, because distances are only
// comparable there. Nothing is stored between calls; a ModelCache, when given, is only read.
constexpr float kDegrees = 0.017453292f;

// Right-handed projection looking down -Z with depth 0 to 1. A point at z = -near gives clip z = r
// * near - r * near = 0, and one at z = -far gives clip z = far with w = far, so depth 1. The
// clamp on the angle keeps the sine away from zero, and -h turns y downwards.
glm::mat4 perspective(const zem_gamesys::Perspective& p, float aspect) {
  const float fov = std::min(std::max(p.fov_y * kDegrees, 0.01f), 3.1f);
  const float near = std::fmax(p.near, 0.0001f);
  const float far = std::fmax(p.far, p.near + 0.001f);
  const float h = std::cos(fov / 2.0f) / std::sin(fov / 2.0f);
  const float r = far / (near - far);
  glm::mat4 m(0.0f);
  m[0] = {h / aspect, 0.0f, 0.0f, 0.0f};
  m[1] = {0.0f, -h, 0.0f, 0.0f};
  m[2] = {0.0f, 0.0f, r, -1.0f};
  m[3] = {0.0f, 0.0f, r * near, 0.0f};
  return m;
}

// `height` is the full vertical span. With height 10 and aspect 2, hh is 5 and hw is 10, so x = 10
// lands on clip x = 1 and y = 5 on clip y = -1. Keeping far above near avoids a division by zero
// in the depth terms.
glm::mat4 orthographic(const zem_gamesys::Orthographic& o, float aspect) {
  const float hh = std::fmax(o.height, 0.0001f) * 0.5f;
  const float hw = aspect * hh;
  const float far = std::fmax(o.far, o.near + 0.001f);
  glm::mat4 m(0.0f);
  m[0] = {1.0f / hw, 0.0f, 0.0f, 0.0f};
  m[1] = {0.0f, -1.0f / hh, 0.0f, 0.0f};
  m[2] = {0.0f, 0.0f, 1.0f / (o.near - far), 0.0f};
  m[3] = {0.0f, 0.0f, o.near / (o.near - far), 1.0f};
  return m;
}

// The strict comparison leaves the earlier candidate in place on a tie, so the order in which
// callers offer candidates is part of the picking rule.
void keep_nearest(std::optional<float> d, Entity e, std::optional<std::pair<float, Entity>>& best) {
  if (d && (!best || *d < best->first)) best = std::pair{*d, e};
}

// Half sizes of the unscaled primitives; the entity's matrix scales them in ray_box_hit. Flat
// shapes get a thin box instead of one without thickness. Spheres don't come here from
// pick_entity, which tests them with ray_sphere_hit.
glm::vec3 primitive_half_extents(MeshKind kind) {
  switch (kind) {
    case MeshKind::Plane:
      return {0.5f, 0.01f, 0.5f};
    case MeshKind::Quad:
      return {0.5f, 0.5f, 0.01f};
    case MeshKind::Torus:
      return {0.5f, 0.15f, 0.5f};
    default:
      return {0.5f, 0.5f, 0.5f};
  }
}

std::optional<Bounds> bounds_of_vertices(std::span<const MeshVertex> vertices) {
  // Starts inverted, with min at the largest float and max at the lowest, so the first vertex
  // replaces both corners.
  Bounds b{glm::vec3(3.4028235e38f), glm::vec3(-3.4028235e38f)};
  for (const auto& v : vertices) {
    b.min = glm::min(b.min, v.position);
    b.max = glm::max(b.max, v.position);
  }
  return b;
}

template <typename T>
void pick_marker(const World& world, const Ray& ray, std::optional<std::pair<float, Entity>>& best) {
  const auto globals = world.iter<GlobalTransform>();
  const auto models = world.iter<zem_gamesys::Model>();
  const auto sprites = world.iter<zem_gamesys::Sprite>();
  for (const auto& [e, value] : world.iter<T>()) {
    (void)value;
    // An entity with a model or sprite is left to the passes for those, even when that model or
    // sprite is hidden.
    if (models.contains(e) || sprites.contains(e)) continue;
    const auto* g = globals.find(e);
    if (!g) continue;
    // The marker is a sphere of fixed world radius around the entity's translation; its scale
    // plays no part.
    keep_nearest(ray_sphere_hit(ray, glm::vec3(g->matrix[3]), 0.45f), e, best);
  }
}

}  // namespace

std::optional<RenderView> camera_matrices(const World& world, Entity camera, float aspect) {
  auto cam = world.get<Camera>(camera);
  if (!cam) return std::nullopt;
  glm::mat4 global(1.0f);
  if (auto g = world.get<GlobalTransform>(camera)) global = g->matrix;
  const TransformParts parts = decompose(global);
  RenderView view;
  // Rebuilt from translation and rotation alone, so a scaled parent can't stretch the view.
  view.view = glm::inverse(glm::translate(glm::mat4(1.0f), parts.translation) * glm::mat4_cast(parts.rotation));
  // The floor keeps both projections from dividing by zero when a window has no width.
  const float a = std::fmax(aspect, 0.0001f);
  if (const auto* p = std::get_if<zem_gamesys::Perspective>(&cam->projection))
    view.projection = perspective(*p, a);
  else
    view.projection = orthographic(std::get<zem_gamesys::Orthographic>(cam->projection), a);
  view.clear_color = cam->clear_color;
  view.camera_position = glm::vec3(global[3]);
  return view;
}

std::optional<RenderView> active_camera_view(const World& world, float aspect) {
  const auto camera = zem_gamesys::active_camera(world);
  if (!camera) return std::nullopt;
  return camera_matrices(world, *camera, aspect);
}

glm::mat4 camera_view_proj(const RenderView& view) { return view.projection * view.view; }

// Unprojects the same screen point at depth 0 and depth 1 and joins the two. The division by w
// must come before the subtraction, since the inverse of a perspective matrix yields homogeneous
// points.
Ray screen_to_ray(const glm::mat4& view_proj, float x, float y) {
  const glm::mat4 m = glm::inverse(view_proj);
  glm::vec4 near = m * glm::vec4(x, y, 0.0f, 1.0f);
  glm::vec4 far = m * glm::vec4(x, y, 1.0f, 1.0f);
  near /= near.w;
  far /= far.w;
  Ray ray;
  ray.origin = glm::vec3(near);
  const glm::vec3 d = glm::vec3(far) - glm::vec3(near);
  const float inv = 1.0f / glm::length(d);
  // When the two points coincide the inverse length is infinite, and the ray falls back to -Z
  // instead of carrying NaN.
  ray.direction = std::isfinite(inv) && inv > 0.0f ? d * inv : glm::vec3(0.0f, 0.0f, -1.0f);
  return ray;
}

// Slab test in the box's local space: each axis narrows the interval [tmin, tmax] in which the ray
// is inside. For a unit cube at the origin and a ray from z = 5 along -Z, the z axis gives 5.5 and
// 4.5, so the ray enters at 4.5.
std::optional<float> ray_box_hit(const Ray& ray, const glm::mat4& box, const glm::vec3& half) {
  const glm::mat4 inv = glm::inverse(box);
  const glm::vec3 o = glm::vec3(inv * glm::vec4(ray.origin, 1.0f));
  const glm::vec3 d = glm::vec3(inv * glm::vec4(ray.direction, 0.0f));
  float tmin = -std::numeric_limits<float>::infinity();
  float tmax = std::numeric_limits<float>::infinity();
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to this pair of faces either misses outright or isn't limited by them;
    // dividing by d[a] would give infinities or NaN.
    if (std::abs(d[a]) < 1e-8f) {
      if (o[a] < -half[a] || o[a] > half[a]) return std::nullopt;
      continue;
    }
    const float t1 = (-half[a] - o[a]) / d[a];
    const float t2 = (half[a] - o[a]) / d[a];
    tmin = std::fmax(tmin, std::fmin(t1, t2));
    tmax = std::fmin(tmax, std::fmax(t1, t2));
  }
  // Misses when the interval is empty or lies wholly behind the origin.
  if (tmax < std::fmax(tmin, 0.0f)) return std::nullopt;
  const float t = tmin >= 0.0f ? tmin : tmax;
  // The local direction isn't normalised, so t holds in both spaces; measuring the world point
  // also keeps the result in world units for a ray direction that isn't of unit length.
  const glm::vec3 hit = glm::vec3(box * glm::vec4(o + d * t, 1.0f));
  return glm::length(hit - ray.origin);
}

// Solves t^2 + 2bt + c = 0, which holds only for a unit direction. From z = 5 along -Z towards a
// sphere of radius 1 at the origin, b = -5, c = 24 and disc = 1, so t = 4.
std::optional<float> ray_sphere_hit(const Ray& ray, const glm::vec3& centre, float radius) {
  const glm::vec3 oc = ray.origin - centre;
  const float b = glm::dot(ray.direction, oc);
  const float c = glm::dot(oc, oc) - radius * radius;
  const float disc = b * b - c;
  if (disc < 0.0f) return std::nullopt;
  float t = -b - std::sqrt(disc);
  // The near root lies behind the origin, so the ray may start inside the sphere; take the exit
  // point.
  if (t < 0.0f) t = std::sqrt(disc) - b;
  if (t < 0.0f) return std::nullopt;
  return t;
}

TerrainHit ray_hit_terrain(const World& world, Entity entity, const zem_gamesys::terrain::Terrain& terrain,
                           const Ray& ray) {
  TerrainHit out;
  auto g = world.get<GlobalTransform>(entity);
  if (!g) return out;
  const glm::mat4 inv = glm::inverse(g->matrix);
  const glm::vec3 lo = glm::vec3(inv * glm::vec4(ray.origin, 1.0f));
  const glm::vec3 ld = glm::vec3(inv * glm::vec4(ray.direction, 0.0f));
  const auto t = zem_gamesys::terrain::raycast_terrain(terrain, lo, ld, 10000.0f);
  if (!t) return out;
  // The returned distance is applied along the normalised local direction. Under a scaled
  // transform it differs from the world distance, which is therefore measured anew from the
  // transformed point.
  const glm::vec3 local = lo + glm::normalize(ld) * *t;
  out.point = glm::vec3(g->matrix * glm::vec4(local, 1.0f));
  out.distance = glm::length(out.point - ray.origin);
  out.hit = true;
  return out;
}

std::optional<Bounds> model_bounds(const World& world, std::string_view model_path, const ModelCache* cache) {
  if (model_path.empty()) return std::nullopt;
  auto resources = world.try_resource<zem_resource::Resources>();
  if (!resources) return std::nullopt;
  if (cache) {
    // A fresh cached geometry holds the same manifest or positions.
    if (auto resolved = resources->resolve(model_path)) {
      const CachedModel* entry = cache->find(*resolved);
      // A stale entry or a remembered failure isn't used; control falls through to reading the
      // file.
      if (entry && entry->geometry && ModelCache::is_fresh(*entry, *resources, model_path)) {
        if (entry->geometry->asset) return Bounds{entry->geometry->asset->bounds[0], entry->geometry->asset->bounds[1]};
        return bounds_of_vertices(entry->geometry->vertices);
      }
    }
  }
  if (model_asset::is_model_asset_path(model_path)) {
    auto asset = model_asset::read_model_asset(*resources, model_path);
    if (!asset) return std::nullopt;
    return Bounds{asset->bounds[0], asset->bounds[1]};
  }
  auto file = resources->resolve(model_path);
  if (!file) return std::nullopt;
  auto mesh = model_asset::load_obj_file(*file);
  if (!mesh) return std::nullopt;
  return bounds_of_vertices(mesh->vertices);
}

std::optional<Entity> pick_entity(const World& world, const Ray& ray, const ModelCache* cache) {
  std::optional<std::pair<float, Entity>> best;
  const auto globals = world.iter<GlobalTransform>();
  for (const auto& [e, model] : world.iter<zem_gamesys::Model>()) {
    if (!model.visible) continue;
    const auto* g = globals.find(e);
    if (!g || !zem_scene::is_active_in_hierarchy(world, e) ||
        zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kModel)) {
      continue;
    }
    if (!model.mesh_asset.empty()) {
      const auto b = model_bounds(world, model.mesh_asset, cache);
      if (!b) continue;
      // Recentres the bounds for ray_box_hit, whose box is symmetric. Bounds (0,0,0) to (2,4,0)
      // give centre (1,2,0) and half (1,2,0.001), the floor giving a flat model some thickness.
      const glm::vec3 centre = (b->min + b->max) * 0.5f;
      const glm::vec3 half = glm::max((b->max - b->min) * 0.5f, glm::vec3(0.001f));
      keep_nearest(ray_box_hit(ray, g->matrix * glm::translate(glm::mat4(1.0f), centre), half), e, best);
    } else if (model.mesh == MeshKind::Sphere) {
      const glm::vec3 s = decompose(g->matrix).scale;
      // The largest axis scale sets the radius, so a sphere scaled (1, 2, 1) is tested with radius
      // 1 in every direction.
      keep_nearest(ray_sphere_hit(ray, glm::vec3(g->matrix[3]), 0.5f * std::max({s.x, s.y, s.z})), e, best);
    } else {
      keep_nearest(ray_box_hit(ray, g->matrix, primitive_half_extents(model.mesh)), e, best);
    }
  }
  for (const auto& [e, sprite] : world.iter<zem_gamesys::Sprite>()) {
    if (!sprite.visible) continue;
    const auto* g = globals.find(e);
    if (!g || !zem_scene::is_active_in_hierarchy(world, e) ||
        zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kSprite)) {
      continue;
    }
    const glm::mat4 box = g->matrix * glm::scale(glm::mat4(1.0f), glm::vec3(sprite.size, 1.0f));
    keep_nearest(ray_box_hit(ray, box, {0.5f, 0.5f, 0.01f}), e, best);
  }
  pick_marker<Camera>(world, ray, best);
  pick_marker<zem_gamesys::Light>(world, ray, best);
  pick_marker<zem_gamesys::audio::AudioSource>(world, ray, best);
  pick_marker<zem_gamesys::post::PostVolume>(world, ray, best);
  // Terrains come last, so an object hit at exactly the same distance as the ground keeps the
  // pick.
  for (const auto& [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
    if (!zem_scene::is_active_in_hierarchy(world, e) ||
        zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kTerrain)) {
      continue;
    }
    const TerrainHit hit = ray_hit_terrain(world, e, terrain, ray);
    if (hit.hit) keep_nearest(hit.distance, e, best);
  }
  if (!best) return std::nullopt;
  return best->second;
}

}  // namespace zem_render::draw
