// The CPU half of stencil shadow volumes: for one view, which lights get a
// shadow-mask channel, which casters each of them extrudes, how area lights
// are sampled, which casters need caps (z-fail), how casters split into a
// cached and a dynamic set with a content key each, and the screen rectangle
// of each light. Pure functions; the plan changes nothing but the counters
// it is given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/entity.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/shadow.hpp"

namespace zem_shadow {

inline constexpr std::uint32_t kMaxVolumeLights = 4;
inline constexpr std::uint64_t kSettleFrames = 30;
inline constexpr float kGoldenAngle = 2.399963f;
inline constexpr float kInfiniteCullLength = 100000.0f;

// Fraction of its camera distance below which a caster's radius is skipped,
// by shadow quality (low, medium, high).
float quality_skip_ratio(zem_gamesys::ShadowQuality quality);

struct ShadowView {
  glm::mat4 view_proj{1.0f};  // clip z from 0 (near) to w (far)
  glm::vec3 camera_pos{0.0f};
  float ortho_depth = 0.0f;  // 0 for perspective views
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool perspective = true;
  bool reverse_depth = false;
};

struct ShadowLight {
  zem_ecs::Entity entity;
  float strength = 0.0f;
  glm::vec3 position{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};  // the way the light travels
  float range = 0.0f;
  float cone_angle = 0.0f;  // full angle, degrees
  zem_gamesys::LightKind kind = zem_gamesys::LightKind::Directional;
  zem_gamesys::LightShadow shadow;
  bool is_sun = false;
};

struct CasterInstance {
  glm::mat4 model{1.0f};
  zem_ecs::Entity entity;
  std::uint64_t mesh_key = 0;
  std::uint64_t geometry_key = 0;
  glm::vec3 bounds_min{0.0f};
  glm::vec3 bounds_max{0.0f};
  std::uint32_t triangles = 0;
  std::uint32_t edges = 0;
  std::uint32_t layers = 1;
  bool closed = true;
  bool two_sided = false;
  std::uint8_t mobility = 0;  // 0 static, 1 dynamic
  // Read only by the GPU side: the vertex buffer the extrusion reads and
  // its stride in floats.
  std::uint64_t vertex_buffer = 0;
  std::uint32_t vertex_stride = 8;
};

struct CasterCacheEntry {
  glm::mat4 model{1.0f};
  std::uint64_t changed_frame = 0;  // 0: unchanged since first seen
  std::uint64_t seen_frame = 0;
};

struct CasterCache {
  std::unordered_map<zem_ecs::Entity, CasterCacheEntry> entries;
  std::uint64_t frame = 0;  // the current frame counter
};

struct SampleLight {
  std::uint32_t positional = 0;  // 1: x, y, z is a position; 0: the direction of travel
  float x = 0.0f, y = 0.0f, z = 0.0f;
  friend bool operator==(const SampleLight&, const SampleLight&) = default;
};

struct ScissorRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};

struct CasterSetEntry {
  std::uint32_t caster = 0;
  bool caps = false;
  bool two_sided = false;
  friend bool operator==(const CasterSetEntry&, const CasterSetEntry&) = default;
};

struct CasterSet {
  std::vector<CasterSetEntry> entries;
  std::uint64_t key = 0;
  std::uint64_t zpass_vertices = 0;
  std::uint64_t zfail_vertices = 0;
  bool cached = false;
};

struct LightSample {
  CasterSet cached;
  CasterSet dynamic;
  SampleLight light;
  float weight = 0.0f;
};

struct LightPlan {
  std::vector<LightSample> samples;
  std::vector<std::uint32_t> casters;
  zem_ecs::Entity entity;
  std::optional<ScissorRect> scissor;
  zem_gamesys::LightShadow shadow;
  glm::vec3 position{0.0f};
  glm::vec3 direction{0.0f};
  float range = 0.0f;
  float cone_angle = 0.0f;
  zem_gamesys::LightKind kind = zem_gamesys::LightKind::Directional;
  std::uint32_t slot = 0;
  float extrusion = 0.0f;  // 0: infinite
  float bias = 0.0f;
};

struct ShadowPlan {
  std::vector<LightPlan> lights;
  std::vector<zem_ecs::Entity> dropped_lights;
};

struct ShadowPlanStats {
  std::uint32_t lights = 0;
  std::uint32_t casters = 0;
  std::uint32_t rejected_layers = 0;
  std::uint32_t rejected_reach = 0;
  std::uint32_t rejected_distance = 0;
  std::uint32_t rejected_hidden = 0;
  std::uint32_t rejected_small = 0;
  std::uint32_t rejected_dynamic = 0;
  std::uint32_t over_budget = 0;
  std::uint32_t invalid_bounds = 0;
  friend bool operator==(const ShadowPlanStats&, const ShadowPlanStats&) = default;
};

// ---- geometric tests ----

using Plane = glm::vec4;  // (a, b, c) of unit length, d

// Left, right, top, bottom, near, far planes of a view projection.
std::array<Plane, 6> frustum_planes(const glm::mat4& view_proj);
// The four world corners of the near rectangle (depth 1 with reverse depth).
std::array<glm::vec3, 4> near_rectangle(const glm::mat4& view_proj, bool reverse_depth);
// For each plane, the near or the far sphere is not behind it.
bool caster_visible(const std::array<Plane, 6>& planes, const glm::vec3& near_centre, float near_radius,
                    const glm::vec3& far_centre, float far_radius);
// The sphere reaches the region between the light and the near rectangle,
// so the camera may sit inside its shadow and the volume needs caps.
bool needs_caps(const std::array<glm::vec3, 4>& near_corners, const SampleLight& light, const glm::vec3& centre,
                float radius, float bias);
// The pixels a point or spot light's range box covers; none when the box
// reaches behind the camera.
std::optional<ScissorRect> light_scissor(const glm::mat4& view_proj, const glm::vec3& position, float range,
                                         std::uint32_t width, std::uint32_t height);

// ---- the plan ----

ShadowPlan plan_shadow_volumes(const ShadowView& view, std::span<const ShadowLight> lights,
                               std::span<const CasterInstance> casters,
                               const zem_gamesys::shadow::ShadowSettings& settings, const CasterCache& cache,
                               ShadowPlanStats& stats);

// The bounding sphere of a caster's local box under its model matrix.
struct CasterSphere {
  glm::vec3 centre{0.0f};
  float radius = 0.0f;
};
CasterSphere caster_sphere(const glm::mat4& model, const glm::vec3& bounds_min, const glm::vec3& bounds_max);

}  // namespace zem_shadow
