// Operations on the objects of the edited scene that the menus, the object
// tree and the scene view call: adding, deleting, duplicating and moving
// objects in the hierarchy, the scene
// view's light-theme background and small queries over entity lists. Main
// thread only; none records undo steps (the frame driver does).
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_render/view.hpp"

namespace zem_render {
class ModelCache;
}

namespace zem_editor {

// The kind of object add_object creates; one byte, shared with the menus.
// Codes 0 to 6 equal the primitive mesh codes; 8 is no kind.
enum class ObjectKind : std::uint8_t {
  Cube = 0,
  Sphere = 1,
  Plane = 2,
  Quad = 3,
  Cylinder = 4,
  Torus = 5,
  Pyramid = 6,
  Entity = 7,
  Sprite = 9,
  Camera = 10,
  Camera2D = 11,
  Light = 12,
  Terrain = 13,
  Sound = 14,
};

// The kind of a code; none for 8 and codes past 14.
std::optional<ObjectKind> object_kind_from_code(std::uint8_t code);

// The Name a new object of this kind gets ("Cube", "Camera (2D)", ...).
std::string_view new_object_name(ObjectKind kind);

// The name an object made from a file gets: the file name of the project
// path without its last extension (the whole name when it has no dot or
// only a leading one); `fallback` when the path has no file name or that
// text is not valid UTF-8.
std::string asset_object_name(std::string_view path, std::string_view fallback);

// The object's Name when it has a non-empty one, else "Entity".
std::string object_display_name(const zem_ecs::World& world, zem_ecs::Entity entity);

// Where the Scene View stands when an object is added: a new root lands on
// the grid square under the look-at point, a new camera stands at the eye and
// looks at the point (its ground under it in 2D).
struct ViewPlace {
  glm::vec3 target{0.0f, 0.5f, 0.0f};
  glm::vec3 eye{0.0f, 0.5f, 9.0f};
  bool two_d = false;
};

// Adds an object of the kind, under `parent` as its last child when given
// and alive, else as the last root; selects it and returns it.
zem_ecs::Entity add_object(EditorState& state, ObjectKind kind, std::optional<zem_ecs::Entity> parent = std::nullopt,
                           const ViewPlace& place = {});

// Despawns the object with its subtree; clears a selection that went with
// it and renumbers the roots.
void delete_object(EditorState& state, zem_ecs::Entity entity);

// Copies the object with its subtree right after it, names the copy
// "{} copy" and selects it; a failure goes to report_error.
void duplicate_object(EditorState& state, zem_ecs::Entity entity);

// Moves the object to `index` among the new parent's children, or among
// the roots without a parent, keeping its place in the world. Refused
// (nothing changes) under itself or one of its descendants.
void reparent_object(EditorState& state, zem_ecs::Entity entity, std::optional<zem_ecs::Entity> parent,
                     std::uint32_t index);

// A sphere around a set of objects.
struct SceneBounds {
  glm::vec3 centre{0.0f};
  float radius = 0.0f;
  friend bool operator==(const SceneBounds&, const SceneBounds&) = default;
};

// The box around the listed entities that have a GlobalTransform, as its
// middle and half diagonal; none when none contributes. Model assets load
// through `cache` when given (the renderer's), else from the project.
std::optional<SceneBounds> scene_bounds(const EditorState& state, std::span<const zem_ecs::Entity> entities,
                                        const zem_render::ModelCache* cache = nullptr);

// The scene view's background in the light theme: the active camera's clear
// colour when it differs from the default one, else white.
glm::vec4 light_theme_background(const EditorState& state);

// ---- Queries over entity lists, for the scene-view tools and the inspector ----

// The ExtraData key holding a terrain tile's stitch group name.
inline constexpr std::string_view kStitchGroupKey = "terrain_stitch_group";

// A terrain entity's stitch group name; none without one.
std::optional<std::string> stitch_group_of(const zem_ecs::World& world, zem_ecs::Entity entity);

struct TerrainRayHit {
  zem_ecs::Entity entity;
  float distance = 0.0f;
  glm::vec3 point{0.0f};
};

// Among the listed entities that are `target` or share its stitch group and
// have a Terrain and a GlobalTransform, the hit nearest the ray origin.
std::optional<TerrainRayHit> nearest_terrain_hit(const zem_ecs::World& world, std::span<const zem_ecs::Entity> entities,
                                                 zem_ecs::Entity target, const zem_render::draw::Ray& ray);

// `start` plus the listed entities other than `except` tagged
// "cinematic_shot".
std::size_t count_other_shots(const zem_ecs::World& world, std::span<const zem_ecs::Entity> entities,
                              zem_ecs::Entity except, std::size_t start);

// The listed entities whose stitch group is one of `groups`, in list order.
std::vector<zem_ecs::Entity> tiles_of_named_groups(const zem_ecs::World& world,
                                                   std::span<const zem_ecs::Entity> entities,
                                                   const std::set<std::string, std::less<>>& groups);

// Whether a listed entity other than `except` is in the stitch group.
bool stitch_group_in_use(const zem_ecs::World& world, std::span<const zem_ecs::Entity> entities, zem_ecs::Entity except,
                         std::string_view group);

// The first listed entity with a RigVolume.
std::optional<zem_ecs::Entity> first_rig_volume(const zem_ecs::World& world, std::span<const zem_ecs::Entity> entities);

// The texts of `names` that also occur in both `a` and `b`, in order.
std::vector<std::string> names_in_both(std::span<const std::string> names, std::span<const std::string> a,
                                       std::span<const std::string> b);

// Advances `it` past the records of `entity` (each record has an `entity`
// member) and gives the next other record, or none at `end`. The skipped
// records are released by the caller's container as usual.
template <typename It>
auto next_other_record(It& it, It end, zem_ecs::Entity entity)
    -> std::optional<typename std::iterator_traits<It>::value_type> {
  for (; it != end; ++it) {
    if (it->entity != entity) return std::move(*it++);
  }
  return std::nullopt;
}

// The inverse of a world matrix, or none when an entry is not finite, the
// matrix is singular or its inverse is not finite (an object under a
// parent scaled to zero, say).
std::optional<glm::mat4> usable_inverse(const glm::mat4& world);

// The switched-off update after a card: the feature is stored as `off`
// (nothing written when it already is), while the entity lives.
void store_feature_switch(zem_ecs::World& world, zem_ecs::Entity entity, std::string_view name, bool off);

// Whether the terrain brush applies: a sculpt mode is chosen and the
// selection is a live object with a Terrain (the Scene View adds: not
// playing, nothing armed).
bool sculpt_tool_on(const EditorState& state);

}  // namespace zem_editor
