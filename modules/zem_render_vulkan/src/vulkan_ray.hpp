// The renderer's side of the ray-traced water reflections: the ray instances
// of the frame, the acceleration-structure scene built from them, the four
// water-ray buffers and the descriptor sets of the ray dispatch, and the
// gates that decide each step.
//
// Nothing a frame in flight may read is rewritten or freed under it: the
// camera and environment blocks and the ray descriptor sets exist once per
// view slot, the materials and lights are replaced (never rewritten) when
// they change, and a replaced scene or released buffer waits in a retired
// list for four frames, like the renderer's retired meshes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"
#include "zem_radiance/acceleration.hpp"
#include "zem_radiance/instances.hpp"
#include "zem_radiance/pipeline.hpp"

namespace zem_render::vulkan {

struct VulkanRenderer;
struct GpuMesh;

// One camera and one environment block per view slot, this far apart.
inline constexpr std::uint64_t kRayBlockStride = 256;
inline constexpr std::size_t kRaySlots = 8;  // the renderer's view slots

// The four buffers that feed the ray shaders.
struct WaterRayBuffers {
  std::optional<zem_graphics::resources::GpuBuffer> parameters;   // "water ray parameters"
  std::optional<zem_graphics::resources::GpuBuffer> materials;    // "water ray materials"
  std::optional<zem_graphics::resources::GpuBuffer> environment;  // "water ray environment"
  std::optional<zem_graphics::resources::GpuBuffer> lights;       // "water ray lights"
  bool complete() const { return parameters && materials && environment && lights; }
};

// What frames in flight may still read, freed four frames after retiring.
struct RetiredRay {
  std::uint64_t frame = 0;
  std::optional<zem_radiance::RayScene> scene;
  std::vector<zem_graphics::resources::GpuBuffer> buffers;
};

struct RayRenderState {
  std::optional<zem_radiance::RayTracing> tracing;   // present when the pipeline could be made
  VkDescriptorPool pool = VK_NULL_HANDLE;            // the ray sets' own pool
  std::array<VkDescriptorSet, kRaySlots> sets{};     // one ray set per view slot
  std::optional<zem_radiance::RayInputs> instances;  // this frame's, when the device builds scenes
  std::optional<zem_radiance::RayScene> scene;       // the current acceleration structures
  WaterRayBuffers buffers;
  std::vector<std::byte> material_bytes;  // what the materials buffer holds
  std::vector<std::byte> light_bytes;     // what the lights buffer holds
  std::vector<VkDescriptorSet> dispatch;  // empty, or the ray set of the view being recorded
  std::vector<RetiredRay> retired;
};

// ---- gates, as pure functions ----

// What frame preparation does with the acceleration-structure scene.
enum class RaySceneAction : std::uint8_t {
  Keep,            // no ray instances: scene and buffers stay as they are
  ReleaseBuffers,  // no instance: release the water ray buffers, keep the scene
  Skip,            // nobody would trace against a scene: build none
  Build,           // build a fresh scene from the instances
};
// A scene is only worth building for ray-query shadows or a working ray
// pipeline; each path needs only its own device support.
RaySceneAction ray_scene_action(bool have_instances, std::size_t instance_count, bool ray_query, bool tracing_present);

struct WaterRayGate {
  bool have_instances = false;
  bool scene_ready = false;
  bool tracing_present = false;
  bool tlas_present = false;
  std::size_t lights = 0;             // ray lights of the frame
  std::size_t reflecting_lights = 0;  // those with their ray flag and some radiance
};
// The four water-ray buffers are needed this frame.
bool water_ray_buffers_needed(const WaterRayGate& gate);

struct ReflectionGate {
  bool has_water = false;
  bool buffers_needed = false;  // water_ray_buffers_needed held and the buffers exist
  bool radiance_image = false;  // the view's target owns a "water ray radiance" image
  bool own_view_slot = false;   // no earlier view of this frame shares the slot
};
// The view dispatches water rays (before the camera block is written).
bool water_reflections_wanted(const ReflectionGate& gate);

// ---- shader inputs ----

// The position of the first active Water entity in storage order, (0, 0, 0)
// without one.
glm::vec3 water_surface_origin(const zem_ecs::World& world);

// The 128-byte Camera block of the ray-generation shader.
std::array<float, 32> camera_block(const glm::vec3& camera_position, const glm::vec3& water_origin, std::uint32_t width,
                                   std::uint32_t height, const glm::mat4& inv_view_proj);

// One 16-byte radiance per instance, brought to exactly 4096 with copies of
// the first ((1, 1, 1, 1) when there is none).
std::vector<std::byte> material_records(std::span<const zem_radiance::RayInstance> instances);
// One 48-byte record per light that lights reflections, in order.
std::vector<std::byte> light_records(std::span<const zem_radiance::RayLight> lights);

// ---- the scene's geometry ----

// What one instance traces against: a part of a GPU mesh, placed by the
// instance's world matrix and reading the instance's material entry.
struct RayGeometry {
  const GpuMesh* mesh = nullptr;
  std::uint64_t stride = 0;  // bytes between vertices
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  zem_radiance::RayPlacement placement;
};
// One entry per instance whose mesh is on the GPU with a triangle: terrains
// their terrain mesh, models their deformed mesh, built-in shape or the
// first animation frame of their imported model.
std::vector<RayGeometry> ray_scene_geometry(const VulkanRenderer& renderer, const zem_ecs::World& world,
                                            std::span<const zem_radiance::RayInstance> instances);

// ---- the renderer's steps ----

// At construction: the ray pipeline over the renderer's ray set layout and
// one ray set per view slot. A failure is logged once ("water ray tracing
// disabled: {}") and the renderer goes on without ray tracing.
void ray_state_new(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx);

// Frame preparation: collects the ray instances, builds the scene from the
// renderer's meshes, and creates or releases the water ray buffers.
void prepare_ray_frame(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx, const zem_ecs::World& world);

// Without project resources: the frame's ray instances go, and so do the
// water ray buffers.
void drop_ray_frame_inputs(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx);

// Retires the four buffers (those that exist) and empties the dispatch list.
void release_water_ray_buffers(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx);

// Writes the view slot's camera and environment blocks and its ray set, and
// makes that set the dispatch list. False, with an empty dispatch list,
// when an input is missing.
struct WaterRayView {
  std::uint32_t view_slot = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkImageView radiance = VK_NULL_HANDLE;
  glm::vec3 camera_position{0.0f};
  glm::vec3 water_origin{0.0f};
  glm::mat4 inv_view_proj{1.0f};
};
bool write_water_ray_inputs(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx, const WaterRayView& view);

// Records the reflection rays into the radiance image between its layout
// changes (shader-read to general and back); false when nothing was traced.
bool record_water_rays(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx, VkCommandBuffer cmd, VkImage radiance,
                       std::uint32_t width, std::uint32_t height);

// A "water ray radiance" image for a view target, moved to shader-read once
// so that it can be bound before any ray wrote it.
zem::Result<zem_graphics::resources::GpuImage> create_water_radiance(const zem_graphics::Gfx& gfx, std::uint32_t width,
                                                                     std::uint32_t height);

// Frees everything ray-related; the caller has waited for the device.
void destroy_ray_state(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx);

}  // namespace zem_render::vulkan
