// The GPU side of stencil shadow volumes: the shader modules, the compute
// pipelines that extrude silhouettes and size volume sets, the graphics
// pipelines that rasterise volumes into the stencil buffer and turn the
// stencil count into a per-light shadow mask, the shared vertex pool and
// indirect draws, two frame slots, per-view render targets and the caches
// that let unchanged volumes be drawn again without extrusion.
//
// Nothing here waits for the GPU inside a frame: sizes and timestamps come
// back two frames later through the frame slots, and GPU memory a frame in
// flight may still read is destroyed only once more than three frames have
// passed (or after a device-idle wait).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"
#include "zem_shadow/adjacency.hpp"
#include "zem_shadow/placement.hpp"
#include "zem_shadow/plan.hpp"

namespace zem_shadow {

using zem_graphics::Gfx;
using zem_graphics::resources::GpuBuffer;
using zem_graphics::resources::GpuImage;

inline constexpr std::uint64_t kMinPoolVertices = 65536;
inline constexpr std::uint64_t kMaxPoolVertices = 67108864;
inline constexpr std::uint64_t kAllocationTableBytes = 32784;
inline constexpr std::uint64_t kIndirectBytes = 32768;
inline constexpr std::uint64_t kDebugBufferBytes = 16777216;
inline constexpr std::uint64_t kReadbackBytes = 4 * kAllocationTableBytes;
inline constexpr std::uint64_t kHostDebugLineVertices = 65536;
inline constexpr std::uint32_t kMaxViewTargets = 4;
inline constexpr std::uint64_t kMeshLifetime = 600;  // frames a shadow mesh survives unused
inline constexpr std::uint64_t kRetireFrames = 3;

// The vertex budget as the pool's capacity: 65,536 .. 67,108,864.
std::uint64_t clamp_vertex_budget(std::uint64_t budget);

struct ShadowMeshInfo {
  std::uint32_t triangles = 0;
  std::uint32_t edges = 0;
  std::array<float, 6> bounds{};  // min x, y, z, max x, y, z
  AdjacencyReport report;
  bool closed = false;
};

// A cached shadow mesh: the adjacency buffers, or the not-castable mark.
struct ShadowMeshEntry {
  std::optional<GpuBuffer> triangles;  // "shadow triangles"
  std::optional<GpuBuffer> edges;      // "shadow edges"
  std::uint64_t last_used = 0;
  ShadowMeshInfo info;
  // What the mesh was built from; a key that hashes alike for another mesh
  // never hands this one's indices to it.
  std::uint64_t vertex_count = 0;
  std::uint64_t index_count = 0;
  bool gpu_data() const { return triangles.has_value(); }
};

struct VolumeDebugDraw {
  std::uint32_t command = 0;
  bool wireframe = false;
  glm::vec4 tint{0.0f};
};

struct HostDebugLines {
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct ShadowDebugPipelines {
  bool wireframe_available = false;
  VkPipeline wireframe = VK_NULL_HANDLE;
  VkPipeline lines = VK_NULL_HANDLE;
  VkPipeline triangles = VK_NULL_HANDLE;
  VkPipeline volume = VK_NULL_HANDLE;
  VkPipeline stencil = VK_NULL_HANDLE;
};

struct JobUploadBuffer {
  GpuBuffer buffer;  // "shadow volume jobs"
  std::uint64_t written = 0;
  std::uint64_t capacity() const { return buffer.size / sizeof(Job); }
};

struct ShadowFrameSlot {
  std::vector<JobUploadBuffer> uploads;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> drawn_commands;
  std::vector<PendingSize> pending_sizes;
  std::optional<GpuBuffer> debug_lines;  // "shadow debug lines"
  GpuBuffer readback;                    // "shadow volume counters readback"
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::uint64_t debug_vertices_written = 0;
  std::uint64_t views_copied = 0;
  bool timestamps_written = false;
};

struct ShadowViewTarget {
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkDescriptorSet mask_set = VK_NULL_HANDLE;
  GpuImage depth_stencil;  // "shadow volume depth/stencil"
  GpuImage mask;           // "shadow mask", RGBA8, 1 = lit
};

struct ShadowVolumeStats {
  std::uint64_t triangles = 0;
  std::uint64_t gpu_bytes = 0;
  ShadowPlanStats plan;
  std::uint32_t cache_hits = 0;
  std::uint32_t sets_built = 0;
  std::uint32_t draws = 0;
  std::uint32_t dispatches = 0;
  std::uint32_t dropped_casters = 0;
  std::uint32_t sets_not_fitted = 0;
  float gpu_ms = 0.0f;
};

struct ShadowVolumes {
  std::optional<VkQueryPool> timestamps;
  std::optional<HostDebugLines> cpu_debug_lines;
  std::vector<VolumeDebugDraw> volume_debug_draws;
  std::vector<std::uint32_t> stencil_debug_channels;
  VkDescriptorSet stencil_debug_set = VK_NULL_HANDLE;
  bool gpu_debug_drawn = false;
  PlacementState placement;  // free ranges, free commands, cached sets, set sizes
  std::vector<std::pair<std::uint64_t, GpuBuffer>> retired;
  std::vector<ShadowViewTarget> view_targets;  // oldest first
  std::array<ShadowFrameSlot, 2> slots;
  GpuBuffer pool;
  GpuBuffer allocation_table;
  GpuBuffer indirect;
  GpuBuffer debug;
  std::map<std::pair<std::uint32_t, std::uint32_t>, ShadowDebugPipelines> debug_pipelines;
  std::unordered_map<std::uint64_t, ShadowMeshEntry> meshes;
  CasterCache caster_cache;
  VkShaderModule extrude_module = VK_NULL_HANDLE;
  VkShaderModule volume_module = VK_NULL_HANDLE;
  VkDescriptorSetLayout compute_layout0 = VK_NULL_HANDLE;
  VkDescriptorSetLayout compute_layout1 = VK_NULL_HANDLE;
  VkPipelineLayout compute_pipeline_layout = VK_NULL_HANDLE;
  VkPipeline extrude_pipeline = VK_NULL_HANDLE;
  VkPipeline allocate_pipeline = VK_NULL_HANDLE;
  VkDescriptorSetLayout mask_layout = VK_NULL_HANDLE;
  VkPipelineLayout graphics_pipeline_layout = VK_NULL_HANDLE;
  VkPipeline zfail_pipeline = VK_NULL_HANDLE;
  VkPipeline zpass_pipeline = VK_NULL_HANDLE;
  std::array<VkPipeline, 4> mask_pipelines{};  // red, green, blue, alpha
  std::uint64_t capacity = 0;                  // vertices of the pool
  std::uint64_t cached_region = 0;             // [0, cached_region) holds cached sets
  std::uint64_t arena = 0;
  VkDescriptorPool mask_pool = VK_NULL_HANDLE;
  std::uint64_t frame = 0;  // the frame counter
  std::uint64_t last_frame_index = ~std::uint64_t{0};
  ShadowVolumeStats stats;
  VkFormat depth_stencil_format = VK_FORMAT_UNDEFINED;
  float timestamp_period = 0.0f;
  std::uint32_t view_index = 0;
  float gpu_ms = 0.0f;
  std::uint64_t target_generation = 1;
  bool depth_clamp = false;
  bool wireframe = false;
  std::uint64_t budget = 0;  // the clamped vertex budget it was made for
};

// Everything, or the first error (no object is made then).
zem::Result<ShadowVolumes> shadow_volumes_new(const Gfx& gfx, const zem_gamesys::shadow::ShadowSettings& settings);
// Waits for the device, then frees every GPU object of the state.
void shadow_volumes_destroy(ShadowVolumes& state, const Gfx& gfx);

// GPU memory held by the state in bytes.
std::uint64_t shadow_gpu_bytes(const ShadowVolumes& state);

// ---- shadow meshes ----

struct ShadowMeshGeometry {
  std::vector<float> positions;  // three per vertex
  std::vector<std::uint32_t> indices;
};

// The cached shadow mesh of `key`, built on a miss (or when the cached one
// was made from other vertex and index counts) from what `gather` returns;
// none when the mesh can't cast (gather gives nothing, no usable triangle,
// upload failure), which is remembered under the key.
std::optional<ShadowMeshInfo> shadow_mesh(ShadowVolumes& state, const Gfx& gfx, std::uint64_t key,
                                          std::uint64_t vertex_count, std::uint64_t index_count,
                                          const std::function<std::optional<ShadowMeshGeometry>()>& gather);

// Ages the caches once per frame: meshes unused for 600 frames (or without
// GPU data) are retired, retired buffers older than three frames destroyed,
// cached sets unused for 120 frames returned, old sizes and casters dropped.
void evict_unused_shadow_cache(ShadowVolumes& state, const Gfx& gfx);

// Splits a retired list into what may be destroyed now and what is kept.
std::pair<std::vector<std::pair<std::uint64_t, GpuBuffer>>, std::vector<std::pair<std::uint64_t, GpuBuffer>>>
partition_retired(std::vector<std::pair<std::uint64_t, GpuBuffer>> retired, std::uint64_t frame);

// ---- recording ----

struct ShadowViewResult {
  glm::mat4 view_proj{1.0f};
  VkImageView mask_view = VK_NULL_HANDLE;
  std::uint64_t target_generation = 0;
  std::vector<std::pair<zem_ecs::Entity, std::uint32_t>> lights;  // light, mask channel
  std::vector<zem_ecs::Entity> dropped_lights;
};

// Draws the scene's depth with the given view projection into the bound
// depth attachment; returns its draw count.
using VolumePrepass = std::function<std::uint64_t(VkCommandBuffer, const glm::mat4&)>;

struct ShadowCameraInput {
  glm::mat4 projection{1.0f};
  glm::mat4 view{1.0f};
  ShadowView shadow_view;
};

// The volume view projection: the projection with its far plane at
// infinity when it is a perspective one, times the view matrix.
glm::mat4 volume_view_projection(const glm::mat4& projection, const glm::mat4& view);

// Records one view's volumes and mask before its main pass. Nothing when no
// light of the view uses volumes.
zem::Result<std::optional<ShadowViewResult>> record_shadow_volumes(
    ShadowVolumes& state, const Gfx& gfx, VkCommandBuffer cmd, std::uint64_t frame_index,
    const ShadowCameraInput& camera, const zem_gamesys::shadow::ShadowSettings& settings,
    std::span<const ShadowLight> lights, std::span<const CasterInstance> casters, const VolumePrepass& prepass);

// ---- debug views ----

// Makes sure the debug pipelines of a main pass format exist.
zem::Result<void> shadow_debug_pipeline(ShadowVolumes& state, const Gfx& gfx, VkFormat color_format,
                                        VkFormat depth_format, VkSampleCountFlagBits samples);
// Records the debug views inside the main pass; returns the draws recorded.
std::uint32_t record_shadow_debug_views(ShadowVolumes& state, const Gfx& gfx, VkCommandBuffer cmd,
                                        VkFormat color_format, VkSampleCountFlagBits samples,
                                        const glm::mat4& view_proj);

}  // namespace zem_shadow
