/*
 * Creates, deletes, copies and moves the objects of the editor's scene, and answers questions
 * about them such as their bounds, terrain hits and stitch groups. The editing functions work on
 * the World inside EditorState. add_object, delete_object and duplicate_object finish by giving
 * the roots a gapless order or attaching the object to a parent, and they keep the selection on an
 * object that exists. GlobalTransform is derived data, so functions that change placement
 * propagate transforms, and scene_bounds and nearest_terrain_hit read whatever the last
 * propagation left. The queries take the World as const and mostly visit a caller-given list of
 * entities, whose order decides ties and the order of results.
 */
#include "zem_editor_model/objects.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>
#include <glm/ext/quaternion_trigonometric.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "zem_base/text.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {

using zem_ecs::Entity;
using zem_ecs::World;

namespace {

bool finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

// Shared by new cameras and light_theme_background, which treats a camera still showing this
// colour as one whose background was not chosen.
constexpr glm::vec4 kDefaultClearColor{0.063f, 0.063f, 0.09f, 1.0f};

// Every root, in root order, numbered 0, 1, 2, ... so the order has no gaps.
void number_roots(World& world, const std::vector<Entity>& roots) {
  std::uint32_t n = 0;
  for (Entity root : roots) world.insert(root, zem_scene::RootOrder{n++});
}
void number_roots(World& world) { number_roots(world, zem_scene::root_entities(world)); }

// A seed that differs between two terrains made in a row.
std::uint32_t clock_seed() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would give a negative remainder, so a fixed seed is used.
  if (since_epoch.count() < 0) return 1;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Keeps only the fraction of the second, at most 999'999'999, which fits in 32 bits. A time of
  // 12.000000345 s gives 345.
  return static_cast<std::uint32_t>(nanos % 1'000'000'000);
}

zem_gamesys::Camera camera_with(zem_gamesys::Projection projection) {
  zem_gamesys::Camera camera;
  camera.projection = projection;
  camera.clear_color = kDefaultClearColor;
  camera.active = true;
  return camera;
}

// add_kind_components casts codes 0 to 6 straight to MeshKind, so both enums must number these
// shapes alike.
bool is_primitive(ObjectKind kind) { return static_cast<std::uint8_t>(kind) <= 6; }

// The components of the kind; may move the new object's transform.
void add_kind_components(World& world, Entity e, ObjectKind kind, const ViewPlace& view) {
  if (is_primitive(kind)) {
    zem_gamesys::Model model;
    model.mesh = static_cast<zem_gamesys::MeshKind>(kind);
    // A plane becomes a floor: ten times as wide and deep, and lowered to y 0 from the height
    // add_object chose.
    if (kind == ObjectKind::Plane) {
      model.color = {0.25f, 0.22f, 0.33f, 1.0f};
      auto t = world.get_mut<zem_scene::Transform>(e);
      t->scale = {10.0f, 1.0f, 10.0f};
      t->translation.y = 0.0f;
    }
    world.insert(e, std::move(model));
    return;
  }
  switch (kind) {
    case ObjectKind::Sprite:
      world.insert(e, zem_gamesys::Sprite{});
      break;
    case ObjectKind::Camera: {
      {
        // The inner block ends the Transform handle before the insert below changes the World.
        auto t = world.get_mut<zem_scene::Transform>(e);
        t->translation = view.eye;
        // In a 2D view the camera aims at the z 0 plane, where add_object also places new 2D
        // objects.
        const glm::vec3 target = view.two_d ? glm::vec3(view.target.x, view.target.y, 0.0f) : view.target;
        zem_scene::look_at(*t, target, {0.0f, 1.0f, 0.0f});
      }
      world.insert(e, camera_with(zem_gamesys::Perspective{50.0f, 0.05f, 500.0f}));
      break;
    }
    // The whole transform is replaced, so the grid position from add_object is dropped and the
    // camera sits at z 10 with no rotation.
    case ObjectKind::Camera2D:
      *world.get_mut<zem_scene::Transform>(e) = zem_scene::Transform{{0.0f, 0.0f, 10.0f}};
      world.insert(e, camera_with(zem_gamesys::Orthographic{10.0f, -100.0f, 100.0f}));
      break;
    case ObjectKind::Light: {
      // The right factor applies first: 35 degrees about y, then -50 about x. A vector along -z
      // ends near (-0.57, -0.63, -0.53), so it points downwards.
      const glm::quat rotation = glm::angleAxis(glm::radians(-50.0f), glm::vec3(1.0f, 0.0f, 0.0f)) *
                                 glm::angleAxis(glm::radians(35.0f), glm::vec3(0.0f, 1.0f, 0.0f));
      *world.get_mut<zem_scene::Transform>(e) = zem_scene::Transform{{0.0f, 4.0f, 0.0f}, rotation};
      // The component's defaults are a new light's: directional, warm white,
      // casting ordinary shadows under the project's settings (technique
      // inherited, high quality, hard edges).
      world.insert(e, zem_gamesys::Light{});
      break;
    }
    case ObjectKind::Terrain: {
      zem_gamesys::terrain::Terrain terrain;
      zem_gamesys::terrain::generate_terrain_heights(terrain, clock_seed(), 6.0f, 0.5f, 0.0f, 0.0f);
      // Terrain starts at the origin instead of the grid square under the view.
      world.get_mut<zem_scene::Transform>(e)->translation = glm::vec3(0.0f);
      world.insert(e, std::move(terrain));
      break;
    }
    case ObjectKind::Sound: {
      zem_gamesys::audio::AudioSource source;
      source.spatial = true;
      world.insert(e, std::move(source));
      break;
    }
    // An ObjectKind::Entity gets nothing beyond the name and transform it was spawned with.
    default:
      break;
  }
}

// Lengths of the matrix's three columns, the first signed by its
// determinant, so a mirrored object keeps its sign on x.
glm::vec3 matrix_scale(const glm::mat4& m) {
  // Which axis was mirrored can't be recovered from the matrix: a scale of (2, -3, 1) comes back
  // as (-2, 3, 1).
  const glm::mat3 m3(m);
  glm::vec3 s{glm::length(m3[0]), glm::length(m3[1]), glm::length(m3[2])};
  if (glm::determinant(m3) < 0.0f) s.x = -s.x;
  return s;
}

float max_abs(const glm::vec3& v) { return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)}); }

// Radius at scale 1. stand_in_radius multiplies it by the largest absolute scale, so a torus
// scaled (2, 1, 3) gets 3 * 0.65 = 1.95.
float shape_radius(zem_gamesys::MeshKind mesh) {
  using zem_gamesys::MeshKind;
  switch (mesh) {
    case MeshKind::Cube:
    case MeshKind::Pyramid:
      return 0.87f;
    case MeshKind::Torus:
      return 0.65f;
    default:
      return 0.71f;
  }
}

// The radius of the cube that stands for an entity without a model asset.
float stand_in_radius(const World& world, Entity e, const glm::vec3& s) {
  // The checks run in order and the first component found decides. A terrain takes the larger of
  // half its width and its height range: size 100 at scale 1 with heights from 0 to 6 gives
  // max(50, 6) = 50.
  if (auto terrain = world.get<zem_gamesys::terrain::Terrain>(e)) {
    float relief = 0.0f;
    // minmax_element returns end iterators for an empty range, which must not be dereferenced; the
    // relief then stays 0.
    if (!terrain->heights.empty()) {
      const auto [lo, hi] = std::minmax_element(terrain->heights.begin(), terrain->heights.end());
      relief = *hi - *lo;
    }
    return std::max(std::max(s.x, s.z) * terrain->size / 2.0f, relief * s.y);
  }
  // Also reached by a model that names an asset when model_bounds found no bounds for it.
  if (auto model = world.get<zem_gamesys::Model>(e)) return max_abs(s) * shape_radius(model->mesh);
  // Half the diagonal of the scaled sprite: 3 by 4 gives 2.5.
  if (auto sprite = world.get<zem_gamesys::Sprite>(e))
    return glm::length(glm::vec2(s.x * sprite->size.x, s.y * sprite->size.y)) / 2.0f;
  if (auto volume = world.get<zem_gamesys::post::PostVolume>(e)) {
    switch (volume->shape) {
      // A global volume ignores its scale and gets the same radius as an entity with none of these
      // components.
      case zem_gamesys::post::VolumeShape::Global:
        return 0.5f;
      case zem_gamesys::post::VolumeShape::Sphere:
        return max_abs(s) * 0.5f;
      case zem_gamesys::post::VolumeShape::Box:
        return glm::length(s) / 2.0f;
    }
  }
  return 0.5f;
}

// Starts inverted, with min at +infinity and max at -infinity, so the first add replaces both.
// Check empty before using the corners, since their midpoint means nothing until then.
struct Box {
  glm::vec3 min{std::numeric_limits<float>::infinity()};
  glm::vec3 max{-std::numeric_limits<float>::infinity()};
  bool empty = true;
  void add(const glm::vec3& lo, const glm::vec3& hi) {
    min = glm::min(min, lo);
    max = glm::max(max, hi);
    empty = false;
  }
};

}  // namespace

std::optional<ObjectKind> object_kind_from_code(std::uint8_t code) {
  // Code 8 lies inside the range but is refused, so the cast below only sees 0 to 7 and 9 to 14.
  if (code == 8 || code > 14) return std::nullopt;
  return static_cast<ObjectKind>(code);
}

// Takes the last path part without its final extension: "models/oak.tree.glb" gives "oak.tree". A
// leading dot doesn't start an extension, so ".hidden" stays whole. A path ending in a slash, or a
// name that is not valid UTF-8, gives the fallback.
std::string asset_object_name(std::string_view path, std::string_view fallback) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (name.empty() || zem::text::invalid_utf8_at(name)) return std::string(fallback);
  return std::string(name);
}

// Falls back to "Entity" both when the Name component is absent and when its text is empty.
std::string object_display_name(const zem_ecs::World& world, zem_ecs::Entity entity) {
  if (auto name = world.get<zem_scene::Name>(entity); name && !name->text.empty()) return name->text;
  return "Entity";
}

std::string_view new_object_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Cube:
      return "Cube";
    case ObjectKind::Sphere:
      return "Sphere";
    case ObjectKind::Plane:
      return "Plane";
    case ObjectKind::Quad:
      return "Quad";
    case ObjectKind::Cylinder:
      return "Cylinder";
    case ObjectKind::Torus:
      return "Torus";
    case ObjectKind::Pyramid:
      return "Pyramid";
    case ObjectKind::Entity:
      return "Entity";
    case ObjectKind::Sprite:
      return "Sprite";
    case ObjectKind::Camera:
      return "Camera";
    case ObjectKind::Camera2D:
      return "Camera (2D)";
    case ObjectKind::Light:
      return "Light";
    case ObjectKind::Terrain:
      return "Terrain";
    case ObjectKind::Sound:
      return "Sound";
  }
  // Reached only by a value that matches no case, which a cast from a number can produce.
  return "Entity";
}

// Spawns first, lets the kind adjust the transform, and only then settles the parent, because the
// last step overrides the translation. A parent that is given but no longer alive makes the object
// a root, starting from the origin rather than the view's grid square.
Entity add_object(EditorState& state, ObjectKind kind, std::optional<Entity> parent, const ViewPlace& view) {
  World& world = state.app->world;
  // Without a parent the object lands on the grid square under the view's
  // centre; a child starts at its parent's origin.
  glm::vec3 position{0.0f};
  if (!parent) {
    position = view.two_d ? glm::vec3(std::round(view.target.x), std::round(view.target.y), 0.0f)
                          : glm::vec3(std::round(view.target.x), 0.5f, std::round(view.target.z));
  }
  const Entity e = zem_scene::spawn_named(world, new_object_name(kind), zem_scene::Transform{position});
  add_kind_components(world, e, kind, view);

  if (parent && world.is_alive(*parent)) {
    // Undoes any translation the kind chose, such as the light's height of 4 or the camera's eye.
    // Rotation and scale are kept.
    world.get_mut<zem_scene::Transform>(e)->translation = glm::vec3(0.0f);
    zem_scene::set_parent(world, e, *parent, std::numeric_limits<std::uint32_t>::max());
  } else {
    const auto roots = static_cast<std::uint32_t>(zem_scene::count_root_entities(world));
    // A temporary number far beyond the gapless 0, 1, 2 of the existing roots puts the new one
    // last: a count of 4 gives 1004. number_roots then closes the gap.
    world.insert(e, zem_scene::RootOrder{roots + 1000});
    number_roots(world);
  }
  zem_scene::propagate_transforms(world);
  state.selection = e;
  return e;
}

void delete_object(EditorState& state, Entity entity) {
  World& world = state.app->world;
  zem_scene::despawn_recursive(world, entity);
  // The selection may be a descendant of the deleted object, so its liveness is tested instead of
  // comparing it with entity.
  if (state.selection && !world.is_alive(*state.selection)) state.selection.reset();
  number_roots(world);
}

void duplicate_object(EditorState& state, Entity entity) {
  World& world = state.app->world;
  // A handle that went stale (the object was deleted meanwhile) has nothing to copy.
  if (!world.is_alive(entity)) return;
  auto copy = zem_gamesys::scene_file::duplicate_subtree(world, entity);
  // On failure the error is reported, and the selection, names and root numbers stay as they were.
  if (!copy) {
    report_error(state, std::move(copy.error()));
    return;
  }
  // Only the top object of the copy is renamed here: "Lamp" becomes "Lamp copy".
  if (auto name = world.get_mut<zem_scene::Name>(*copy)) name->text = fmt::format("{} copy", name->text);
  state.selection = *copy;
  number_roots(world);
}

// Moves the object in the hierarchy while keeping its place in the world. Its world matrix is
// saved before the link changes and applied again afterwards, which rewrites the local transform
// to suit the new parent. Without a parent, index is a position among the other roots.
void reparent_object(EditorState& state, Entity entity, std::optional<Entity> parent, std::uint32_t index) {
  World& world = state.app->world;
  // A parent that went away cannot take the object; set_parent would fault.
  if (!world.is_alive(entity) || (parent && !world.is_alive(*parent))) return;
  // Brings GlobalTransform up to date first, or the saved matrix could predate recent edits.
  zem_scene::propagate_transforms(world);
  std::optional<glm::mat4> placed;
  if (auto global = world.get<zem_scene::GlobalTransform>(entity)) placed = global->matrix;

  if (parent) {
    // When set_parent refuses, the function stops here and the object keeps its RootOrder.
    if (!zem_scene::set_parent(world, entity, *parent, index)) return;
    // RootOrder belongs to roots only, and the object is now a child.
    world.remove<zem_scene::RootOrder>(entity);
  } else {
    zem_scene::remove_parent(world, entity);
    std::vector<Entity> roots = zem_scene::root_entities(world);
    // The object is now among the roots itself, so it is taken out before the index is applied.
    // With roots A, B, C, moving A to index 1 gives B, A, C; an index of 9 is clamped to the end.
    std::erase(roots, entity);
    const std::size_t at = std::min<std::size_t>(index, roots.size());
    roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(at), entity);
    number_roots(world, roots);
  }

  zem_scene::propagate_transforms(world);
  if (placed) {
    // Needs the new parent's matrix from the propagation above. The propagation after it carries
    // the restored placement down to the children.
    zem_scene::set_world_transform(world, entity, *placed);
    zem_scene::propagate_transforms(world);
  }
}

// Merges one axis-aligned box per entity, then returns its centre and half its diagonal as a
// sphere. Entities without a GlobalTransform are skipped, and if nothing remains the result is
// nullopt.
std::optional<SceneBounds> scene_bounds(const EditorState& state, std::span<const Entity> entities,
                                        const zem_render::ModelCache* cache) {
  const World& world = state.app->world;
  Box box;
  for (Entity e : entities) {
    auto global = world.get<zem_scene::GlobalTransform>(e);
    if (!global) continue;
    const glm::mat4 m = global->matrix;
    // The matrix has been copied, so the handle is let go before further lookups in the World.
    global.reset();

    std::optional<zem_render::draw::Bounds> asset;
    if (auto model = world.get<zem_gamesys::Model>(e); model && !model->mesh_asset.empty()) {
      // The path is copied because the component handle is released before model_bounds is called.
      const std::string path = model->mesh_asset;
      model.reset();
      asset = zem_render::draw::model_bounds(world, path, cache);
    }
    if (asset) {
      const glm::vec3 centre = glm::vec3(m * glm::vec4((asset->min + asset->max) * 0.5f, 1.0f));
      const glm::vec3 half = (asset->max - asset->min) * 0.5f;
      const glm::mat3 m3(m);
      glm::mat3 abs_m3;
      // Absolute matrix entries times the half size give the world box around a rotated local box
      // without visiting eight corners. A half size of (1, 2, 1) turned 90 degrees about z becomes
      // (2, 1, 1).
      for (int c = 0; c < 3; ++c) abs_m3[c] = glm::abs(m3[c]);
      const glm::vec3 extent = abs_m3 * half;
      box.add(centre - extent, centre + extent);
      continue;
    }
    const glm::vec3 p(m[3]);
    const float r = stand_in_radius(world, e, matrix_scale(m));
    box.add(p - glm::vec3(r), p + glm::vec3(r));
  }
  if (box.empty) return std::nullopt;
  // Corners (0, 0, 0) and (2, 2, 1) give the centre (1, 1, 0.5) and radius 1.5.
  return SceneBounds{(box.min + box.max) * 0.5f, glm::length(box.max - box.min) * 0.5f};
}

glm::vec4 light_theme_background(const EditorState& state) {
  const World& world = state.app->world;
  if (auto camera = zem_gamesys::active_camera(world)) {
    const glm::vec4 colour = world.get<zem_gamesys::Camera>(*camera)->clear_color;
    // The distance covers alpha as well, and the small tolerance absorbs rounding. A colour within
    // it counts as the untouched default and yields white.
    if (glm::length(colour - kDefaultClearColor) > 0.001f) return colour;
  }
  return {1.0f, 1.0f, 1.0f, 1.0f};
}

// ---- Queries ----

std::optional<std::string> stitch_group_of(const World& world, Entity entity) {
  auto extra = world.get<zem_gamesys::scene_file::ExtraData>(entity);
  if (!extra) return std::nullopt;
  auto it = extra->entries.find(kStitchGroupKey);
  if (it == extra->entries.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
}

// Tests the target and the tiles sharing its stitch group, and returns the closest hit.
std::optional<TerrainRayHit> nearest_terrain_hit(const World& world, std::span<const Entity> entities, Entity target,
                                                 const zem_render::draw::Ray& ray) {
  const std::optional<std::string> group = stitch_group_of(world, target);
  std::optional<TerrainRayHit> nearest;
  for (Entity e : entities) {
    // The test of group itself matters: two empty optionals compare equal, so without it a target
    // with no group would pull in each ungrouped terrain.
    if (e != target && !(group && stitch_group_of(world, e) == group)) continue;
    auto global = world.get<zem_scene::GlobalTransform>(e);
    // A tile under a parent scaled to zero has no local frame to hit.
    if (!global || !usable_inverse(global->matrix)) continue;
    auto terrain = world.get<zem_gamesys::terrain::Terrain>(e);
    if (!terrain) continue;
    const zem_render::draw::TerrainHit hit = zem_render::draw::ray_hit_terrain(world, e, *terrain, ray);
    if (!hit.hit) continue;
    // strong_order ranks even NaN, placing a positive NaN after the numbers. The strict comparison
    // keeps the earlier entity when distances are equal.
    if (!nearest || std::strong_order(hit.distance, nearest->distance) < 0)
      nearest = TerrainRayHit{e, hit.distance, hit.point};
  }
  return nearest;
}

// Adds to start, and counts an entity once even if the tag is repeated in its list.
std::size_t count_other_shots(const World& world, std::span<const Entity> entities, Entity except, std::size_t start) {
  return start + static_cast<std::size_t>(std::ranges::count_if(entities, [&](Entity e) {
           if (e == except) return false;
           auto tags = world.get<zem_gamesys::Tags>(e);
           return tags && std::ranges::find(tags->names, "cinematic_shot") != tags->names.end();
         }));
}

std::vector<Entity> tiles_of_named_groups(const World& world, std::span<const Entity> entities,
                                          const std::set<std::string, std::less<>>& groups) {
  std::vector<Entity> tiles;
  for (Entity e : entities) {
    if (auto group = stitch_group_of(world, e); group && groups.contains(*group)) tiles.push_back(e);
  }
  return tiles;
}

bool stitch_group_in_use(const World& world, std::span<const Entity> entities, Entity except, std::string_view group) {
  // An entity without a group never matches, since an empty optional is unequal to any string, the
  // empty one included.
  return std::ranges::any_of(entities, [&](Entity e) { return e != except && stitch_group_of(world, e) == group; });
}

std::optional<Entity> first_rig_volume(const World& world, std::span<const Entity> entities) {
  for (Entity e : entities) {
    if (world.has<zem_gamesys::rig::RigVolume>(e)) return e;
  }
  return std::nullopt;
}

// The result follows names, including its order and any repeats; a and b serve only as filters.
std::vector<std::string> names_in_both(std::span<const std::string> names, std::span<const std::string> a,
                                       std::span<const std::string> b) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (std::ranges::find(a, name) != a.end() && std::ranges::find(b, name) != b.end()) out.push_back(name);
  }
  return out;
}

std::optional<glm::mat4> usable_inverse(const glm::mat4& world) {
  if (!finite(world)) return std::nullopt;
  const float det = glm::determinant(world);
  // The first test rejects 0 and the second infinity and NaN. A uniform scale of 1e20 is finite
  // but is rejected too, because its determinant overflows a float.
  if (!(det != 0.0f) || !std::isfinite(det)) return std::nullopt;
  const glm::mat4 inverse = glm::inverse(world);
  // A tiny determinant can pass the test above and still overflow entries of the inverse.
  if (!finite(inverse)) return std::nullopt;
  return inverse;
}

void store_feature_switch(World& world, Entity entity, std::string_view name, bool off) {
  if (!world.is_alive(entity)) return;
  // Writes only on a real change, so repeating the current state leaves the World untouched.
  if (zem_gamesys::is_feature_disabled(world, entity, name) != off)
    zem_gamesys::set_feature_disabled(world, entity, name, off);
}

bool sculpt_tool_on(const EditorState& state) {
  if (state.terrain_brush.mode == SculptMode::Off || !state.selection) return false;
  const zem_ecs::World& world = state.app->world;
  // The selection can outlive its entity, so liveness is checked before the component.
  return world.is_alive(*state.selection) && world.has<zem_gamesys::terrain::Terrain>(*state.selection);
}

}  // namespace zem_editor
