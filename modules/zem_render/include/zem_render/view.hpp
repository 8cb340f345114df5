// The per-view camera and flags every recorded view starts from, the
// camera's matrices (Vulkan clip space: y down, depth 0 near, 1 far), and
// the scene view's picking: screen points to world rays, rays against
// boxes, spheres, terrains and model bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_render/mesh.hpp"

namespace zem_render {
class ModelCache;
}

namespace zem_render::draw {

// An extra primitive drawn after everything else (gizmos, markers).
struct OverlayMesh {
  glm::mat4 model{1.0f};
  glm::vec4 color{1.0f};  // sRGB
  MeshKind kind = MeshKind::Cube;
  friend bool operator==(const OverlayMesh&, const OverlayMesh&) = default;
};

inline constexpr std::uint8_t kGridXZ = 0;
inline constexpr std::uint8_t kGridXY = 1;
inline constexpr std::uint8_t kGridNone = 2;

// RenderView::kind.
inline constexpr std::uint8_t kPerspectiveView = 0;
inline constexpr std::uint8_t kOrthographicView = 1;
// RenderView::editor_view: 1 when the editor camera made the record.
inline constexpr std::uint8_t kEditorCameraView = 1;
inline constexpr std::uint8_t kNotEditorView = 2;

struct RenderView {
  glm::mat4 view{1.0f};                                // world to view
  glm::mat4 projection{1.0f};                          // view to clip
  glm::vec4 clear_color{0.063f, 0.063f, 0.09f, 1.0f};  // sRGB, the scenes' dark background
  std::vector<zem_ecs::Entity> selected;               // drawn highlighted
  std::vector<zem_ecs::Entity> ghosted;                // models drawn at 0.32 of their alpha
  std::vector<OverlayMesh> overlays;
  glm::vec3 camera_position{0.0f};
  float grid_fade = 80.0f;
  float time = 0.0f;
  std::uint8_t grid_plane = kGridNone;
  bool backdrop = false;
  bool lighting = true;
  bool wireframe = false;  // every model part opaque and two-sided
  bool post_volumes = true;
  // The size of the region around the eye that view-dependent passes fit
  // themselves to.
  float extent = 0.0f;
  std::uint8_t kind = kPerspectiveView;
  std::uint8_t editor_view = kNotEditorView;
  friend bool operator==(const RenderView&, const RenderView&) = default;
};

struct Ray {
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};
};

struct Bounds {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct TerrainHit {
  bool hit = false;
  float distance = 0.0f;  // world units from the ray origin
  glm::vec3 point{0.0f};
};

// The view of the camera on `camera`; none without a Camera there. A camera
// without GlobalTransform sits at the origin; its scale never affects the
// view.
std::optional<RenderView> camera_matrices(const zem_ecs::World& world, zem_ecs::Entity camera, float aspect);

// The view of the active camera, or none.
std::optional<RenderView> active_camera_view(const zem_ecs::World& world, float aspect);

// projection x view.
glm::mat4 camera_view_proj(const RenderView& view);

// The world ray through normalised device coordinates (x, y), -1 at the
// left and top edges: origin on the near plane, unit direction.
Ray screen_to_ray(const glm::mat4& view_proj, float x, float y);

// Distance in world units to where the ray meets the box of half extents
// `half` placed by `box` (the exit point for a ray starting inside).
std::optional<float> ray_box_hit(const Ray& ray, const glm::mat4& box, const glm::vec3& half);

// Distance along a unit-direction ray to a sphere, or none.
std::optional<float> ray_sphere_hit(const Ray& ray, const glm::vec3& centre, float radius);

TerrainHit ray_hit_terrain(const zem_ecs::World& world, zem_ecs::Entity entity,
                           const zem_gamesys::terrain::Terrain& terrain, const Ray& ray);

// The box around an imported model (its manifest's bounds) or an OBJ file
// (all its positions); none without Resources or on any error. A fresh
// entry of `cache` answers without reading the file again.
std::optional<Bounds> model_bounds(const zem_ecs::World& world, std::string_view model_path,
                                   const ModelCache* cache = nullptr);

// The nearest pickable object the ray hits: models, then sprites, then
// cameras, lights, sound sources and post volumes without model or sprite,
// then terrains; on equal distances the earlier candidate wins.
std::optional<zem_ecs::Entity> pick_entity(const zem_ecs::World& world, const Ray& ray,
                                           const ModelCache* cache = nullptr);

}  // namespace zem_render::draw
