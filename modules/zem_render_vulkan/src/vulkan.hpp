// The scene renderer's GPU side: the renderer record with everything its
// passes share (built-in shader module, descriptor layouts and pool, sampler,
// frame uniforms, white texture, primitive meshes), the per-format scene
// pipeline table, item drawing and the main scene pass.
//
// Everything here runs on the main thread and records into command buffers
// that the caller submits. GPU objects that a recorded but not yet finished
// frame may still use are never freed on the spot: they are retired with the
// frame id that used them and freed two frames later, once the swapchain has
// waited for that frame's fence (see `release_retired`).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "vulkan_post.hpp"
#include "vulkan_ray.hpp"
#include "zem_base/error.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/pending_pipeline.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/frame.hpp"
#include "zem_render/mesh.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render_vulkan/renderer.hpp"
#include "zem_resource/resources.hpp"

namespace zem_gamesys::terrain {
struct Terrain;
}

namespace zem_render::vulkan {

using zem_graphics::Gfx;

struct VolumeShadowState;  // vulkan_shadow.hpp

using zem_graphics::resources::GpuBuffer;
using zem_graphics::resources::GpuImage;

// Bytes of one frame-uniform slot and the slot groups of the buffer.
inline constexpr std::uint64_t kFrameUniformBytes = 24 * kFrameSlotSize;
inline constexpr std::uint64_t kShadowFrameOffset = 8 * kFrameSlotSize;
inline constexpr std::uint64_t kVolumeFrameOffset = 16 * kFrameSlotSize;
inline constexpr std::uint32_t kViewSlots = 8;
inline constexpr std::uint32_t kWaterGridVertices = 13824;  // 48 x 48 cells, 6 vertices each
inline constexpr VkFormat kSceneDepthFormat = VK_FORMAT_D32_SFLOAT;

// A mesh on the GPU: 32-byte vertices (44 for vertex-coloured meshes) and u32
// indices in device-local buffers.
struct GpuMesh {
  GpuBuffer vertices;
  GpuBuffer indices;
  std::uint32_t index_count = 0;
  std::uint32_t vertex_count = 0;
};

// The seventeen scene pipelines of a colour-target format, in table order.
enum class ScenePipeline : std::uint8_t {
  Mesh,
  ShadowMesh,
  ShadowInstanced,
  Instanced,
  MeshWireframe,
  InstancedWireframe,
  MeshBlended,
  InstancedBlended,
  Water,
  WaterInstanced,
  Sprite,
  SpriteInstanced,
  Grid,
  Backdrop,
  Terrain,
  ShadowTerrain,
  TerrainWireframe,
};
inline constexpr std::size_t kScenePipelineCount = 17;

// The scene pipelines of one colour-target format, each built when a pass
// first draws with it: a view uses a few of them and the shadow map's format
// only the three shadow ones, and on the software driver each costs tens of
// milliseconds. The three wireframe pipelines exist only when the device
// fills polygons as lines. A view starts the pipelines it is about to draw
// with side by side on threads of their own (`pending`), and the pass that
// first binds one waits for it.
struct PipelineSet {
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  std::array<VkPipeline, kScenePipelineCount> built{};
  std::array<bool, kScenePipelineCount> tried{};
  std::array<zem_graphics::pipeline::PendingPipeline, kScenePipelineCount> pending;
  // The first pipeline that failed to build; it is not tried again.
  std::optional<zem::Error> failure;
};

// The scene shadow map drawn for a view, if any.
struct SceneShadow {
  std::uint64_t valid = 0;
  std::uint64_t reserved = 0;
  glm::mat4 light_view_proj{0.0f};
  std::uint32_t light_code = 0;
};

// The group-2 sets of a main pass. What is drawn before the water split
// reads only the volume mask, so its set has white where the depth and the
// radiance are: binding the depth image the rendering writes makes the
// software driver finish the rendering at every later bind of a texture
// set. The water, after the split, reads the depth through the other set.
struct SceneImageSets {
  VkDescriptorSet opaque = VK_NULL_HANDLE;
  VkDescriptorSet water = VK_NULL_HANDLE;
};

// The render targets of one size, format and water combination.
struct ViewTargetEntry {
  std::optional<GpuImage> msaa_color;  // only with MSAA
  GpuImage depth;
  std::optional<GpuImage> water_radiance;  // only with ray tracing
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_water = false;
  VkImageView radiance_view = VK_NULL_HANDLE;
  SceneImageSets scene_images;                                             // without a volume mask
  std::vector<std::pair<std::uint64_t, SceneImageSets>> volume_mask_sets;  // by mask id, at most 4
};
inline constexpr std::size_t kMaxViewTargets = 3;
inline constexpr std::size_t kMaxVolumeMaskSets = 4;

// An image shared between views for the water reflections; nothing fills it
// yet, and the main pass only reads it when present.
struct SharedRadiance {
  GpuImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SceneShadowMap {
  GpuImage depth;          // "scene shadow map", D32, SHADER_READ_ONLY between passes
  GpuImage compatibility;  // "scene shadow compatibility target", RGBA16F
};

struct TextureEntry {
  GpuImage image;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::optional<zem_resource::TimeStamp> stamp;  // of the file when it was read
};

struct GrassHeights {
  GpuBuffer buffer;  // "grass heights"
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint64_t hash = 0;  // content hash of the terrain it was copied from
};

// What a deformed mesh on the GPU was built from.
struct DeformedBuild {
  std::uint64_t revision = 0;
  bool vertex_colors = false;  // 44-byte vertices
};

// The interface overlay's GPU state: its module and layout, one pipeline
// per target format, per-frame-slot vertex and index buffers, the atlas.
struct InterfaceAtlas {
  std::uint64_t version = 0;
  GpuImage image;
  VkDescriptorSet set = VK_NULL_HANDLE;
};
struct InterfaceState {
  VkShaderModule module = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::map<VkFormat, VkPipeline> pipelines;
  std::array<std::optional<GpuBuffer>, 2> vertices;  // "ui vertices"
  std::array<std::optional<GpuBuffer>, 2> indices;   // "ui indices"
  std::optional<InterfaceAtlas> atlas;
};

// The monotonic clock the reload throttles read; tests replace it.
using RendererClock = std::function<std::chrono::steady_clock::time_point()>;

// One imported or OBJ model's geometry; none when its load failed.
struct ModelMeshes {
  std::optional<GpuMesh> mesh;
};

struct RetiredMesh {
  GpuMesh mesh;
  std::uint64_t frame = 0;
};

// GPU objects a recorded frame may still read, freed once it has finished.
struct Retired {
  std::uint64_t frame_id = 0;
  std::vector<GpuBuffer> buffers;
  std::vector<GpuImage> images;
  std::vector<VkDescriptorSet> sets;
};

// The volume-shadow result of the view being recorded (stencil shadow volumes
// are not built yet, so this stays empty).
struct VolumeShadowFrame {
  VkImageView mask_view = VK_NULL_HANDLE;
  std::uint64_t mask_id = 0;
  std::vector<std::array<std::uint32_t, 3>> channels;  // entity index, generation, channel
};

// An offscreen target of the renderer object (renderer.hpp).
struct OffscreenTarget {
  GpuImage image;
  bool drawn = false;  // SHADER_READ_ONLY_OPTIMAL once drawn; UNDEFINED before
};

struct VulkanRenderer {
  // ---- created by renderer_new, live until renderer_destroy ----
  VkShaderModule shader_module = VK_NULL_HANDLE;
  std::array<VkDescriptorSetLayout, 4> set_layouts{};     // groups 0..3
  VkDescriptorSetLayout ray_set_layout = VK_NULL_HANDLE;  // only with ray-tracing pipelines
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  GpuBuffer frame_uniforms;  // "frame uniforms", 24 slots of 1024 bytes
  VkDescriptorSet frame_set = VK_NULL_HANDLE;
  // The frame uniforms with white in place of the scene shadow map, for the
  // pass that draws the map: with the image it writes bound, the software
  // driver finishes the rendering at every later bind of a texture set.
  VkDescriptorSet shadow_pass_frame_set = VK_NULL_HANDLE;
  GpuImage white;  // "white"
  VkDescriptorSet white_set = VK_NULL_HANDLE;
  std::map<MeshKind, GpuMesh> primitives;
  VkDescriptorSet ray_set = VK_NULL_HANDLE;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  VkFormat depth_format = kSceneDepthFormat;
  bool ray_query = false;  // the module was built with ray queries

  // ---- slots filled on demand ----
  std::map<VkFormat, PipelineSet> pipelines;
  std::map<std::string, zem_graphics::pipeline::MaterialShaderEntry> material_shaders;
  ModelCache model_cache;                           // the geometry frame preparation loaded
  std::map<std::string, ModelMeshes> model_meshes;  // by resolved path
  std::unordered_map<zem_ecs::Entity, GpuMesh> terrain_meshes;
  std::unordered_map<zem_ecs::Entity, std::uint64_t> terrain_hashes;  // what each terrain mesh was built from
  std::unordered_map<zem_ecs::Entity, GrassHeights> grass_heights;
  std::unordered_map<zem_ecs::Entity, GpuMesh> deformed_meshes;
  std::unordered_map<zem_ecs::Entity, DeformedBuild> deformed_builds;
  std::vector<RetiredMesh> retired_meshes;
  std::map<std::string, TextureEntry> textures;
  std::map<std::string, std::optional<zem_resource::TimeStamp>> texture_load_records;  // failed loads
  std::optional<std::filesystem::path> texture_root;
  std::map<std::string, std::optional<zem_resource::TimeStamp>> material_stamps;
  std::optional<zem_resource::Resources> last_resources;
  std::optional<InterfaceState> interface_state;
  std::vector<ViewTargetEntry> view_targets;  // oldest first
  std::optional<SharedRadiance> shared_radiance;
  std::array<std::optional<GpuBuffer>, kViewSlots> draw_instances;
  std::optional<VolumeShadowFrame> volume_shadow_frame;
  std::shared_ptr<VolumeShadowState> volume_shadows;  // from the first frame with a volume light
  std::optional<SceneShadowMap> scene_shadow_map;
  std::optional<PostTargets> post;  // from the first view with a post plan
  std::vector<Retired> retired;
  RayRenderState ray;                                          // water reflections (vulkan_ray.hpp)
  std::map<std::uint64_t, OffscreenTarget> offscreen_targets;  // by TargetId
  std::uint64_t next_target_id = 1;

  // ---- bookkeeping ----
  RendererClock clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point shader_timer = clock();
  std::chrono::steady_clock::time_point texture_timer = clock();
  std::uint64_t frame_counter = 0;
  std::uint64_t content_revision = 0;  // see Renderer::content_revision
  std::uint64_t last_frame_id = ~std::uint64_t{0};
  std::uint64_t views_in_frame = 0;
  bool ray_scene_ready = false;
  bool ray_tracing_unavailable = true;
  bool water_radiance_written = false;
  bool volume_shadows_unavailable = false;
};

// ---- construction and teardown ----

// Builds the renderer for a Gfx that has a device (no surface needed), with
// the device's MSAA sample count (Gfx::msaa_samples).
zem::Result<std::unique_ptr<VulkanRenderer>> renderer_new(const Gfx& gfx);
// The same with at most `samples` MSAA samples (1: single-sampled targets).
zem::Result<std::unique_ptr<VulkanRenderer>> renderer_new(const Gfx& gfx, std::uint32_t samples);

// Waits for the device, then frees every GPU object of the renderer. The
// renderer holds nothing afterwards; a second call does nothing.
void renderer_destroy(VulkanRenderer& renderer, const Gfx& gfx);

namespace detail {
// Construction that stops with an error before step `stop_before` (0..9) and
// cleans up what it made; -1 runs every step. For checking the clean-up.
zem::Result<std::unique_ptr<VulkanRenderer>> renderer_new_until(const Gfx& gfx, int stop_before, std::uint32_t samples);
}  // namespace detail

// One set of layout 1: the image view (shader-read-only) and the sampler.
zem::Result<VkDescriptorSet> texture_set(VulkanRenderer& renderer, const Gfx& gfx, VkImageView view);

// The sample count and depth format a renderer can use on this device: the
// wanted MSAA count lowered until sampled depth images support it, and the
// first depth-only format that is both an attachment and sampled. Each
// fallback is logged.
struct TargetChoice {
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  VkFormat depth_format = kSceneDepthFormat;
};
zem::Result<TargetChoice> choose_targets(const Gfx& gfx, std::uint32_t wanted_samples);
// The pure part of the choice, over the device's limits.
VkSampleCountFlagBits usable_samples(std::uint32_t wanted, VkSampleCountFlags color_counts,
                                     VkSampleCountFlags depth_counts, VkSampleCountFlags sampled_depth_counts);

// ---- frame lifetime ----

// Puts a frame's objects aside until `release_retired` sees a later frame.
void retire(VulkanRenderer& renderer, Retired objects);
// Frees what frames up to `frame_id - 2` retired: with two frames in flight,
// the swapchain has waited for their fences before handing out `frame_id`.
void release_retired(VulkanRenderer& renderer, const Gfx& gfx, std::uint64_t frame_id);

// The view slot (0..7) of the next view of `frame_id`; counts the view.
std::uint32_t next_view_slot(VulkanRenderer& renderer, std::uint64_t frame_id);

// A new scene shadow map pair: the 2048 x 2048 depth map (moved to
// SHADER_READ_ONLY_OPTIMAL at once, so it can be bound before any shadow pass
// drew it) and the colour target the shadow pass's pipelines need.
zem::Result<SceneShadowMap> create_scene_shadow_map(const Gfx& gfx, VkFormat depth_format);

// The renderer's scene shadow map pair, made on first use; bound as binding
// 1 of the frame set and binding 6 of every post pass.
zem::Result<void> ensure_scene_shadow_map(VulkanRenderer& renderer, const Gfx& gfx);

// ---- pipelines and items ----

// The renderer's pipeline set for a colour format, created on first use
// with no pipeline built yet.
PipelineSet& pipeline_set(VulkanRenderer& renderer, VkFormat color_format);

// The set's pipeline, built now when this is its first use. Null when the
// device has no wireframe fill (for the wireframe ones) or when it failed
// to build (`failure` then says why).
VkPipeline scene_pipeline(const VulkanRenderer& renderer, const Gfx& gfx, PipelineSet& set, ScenePipeline which);
// Starts building the set's pipeline on a thread of its own unless it was
// tried already; `scene_pipeline` then waits for it. In wireframe mode on a
// device without line fill, the wireframe pipeline stands for its solid one.
void start_scene_pipeline(const VulkanRenderer& renderer, const Gfx& gfx, PipelineSet& set, ScenePipeline which);

// What every item of one pass shares, and what the command buffer has bound
// since the pass began: items bind only what changes, since the software
// driver's cost per object is mostly its state changes.
struct DrawContext {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  PipelineSet* pipelines = nullptr;
  bool wireframe = false;
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  const VulkanRenderer* renderer = nullptr;
  const zem_resource::Resources* resources = nullptr;
  std::span<const InstanceData> instances;
  VkBuffer instance_buffer = VK_NULL_HANDLE;  // when the records were uploaded
  VkPipeline bound = VK_NULL_HANDLE;
  VkDescriptorSet bound_texture = VK_NULL_HANDLE;  // set 1
  const GpuMesh* bound_mesh = nullptr;
  bool instances_bound = false;

  // After commands of the pass's own that bound other sets or buffers.
  void forget_bindings() {
    bound = VK_NULL_HANDLE;
    bound_texture = VK_NULL_HANDLE;
    bound_mesh = nullptr;
    instances_bound = false;
  }
};

// Records one item of the draw lists with its instance range; skips items
// whose mesh is not available.
void draw_item(const Gfx& gfx, DrawContext& context, const draw::MeshDraw& item, std::uint32_t first_instance,
               std::uint32_t instance_count);

// The draw items of one view and their instance records (the opaque items'
// first, then the blended ones'), written once to the view slot's instance
// buffer; the scene shadow map, the volume prepass and the main pass all
// draw from them.
struct ViewItems {
  std::vector<draw::Batch> opaque;
  std::vector<draw::Batch> blended;  // first instances past the opaque records
  std::vector<InstanceData> records;
  VkBuffer buffer = VK_NULL_HANDLE;  // none without records or past the fourth view of a frame
};

// Batches the view's lists (the opaque one across the whole list, the
// blended one between neighbours, keeping its order) and uploads the records
// to the slot's "draw instances" buffer, grown to a power of two.
zem::Result<ViewItems> upload_view_items(VulkanRenderer& renderer, const Gfx& gfx, std::uint32_t view_slot,
                                         const draw::DrawLists& lists);

// A depth pass over a view's opaque items (scene shadow map, volume prepass):
// its pipelines for single and instanced draws, of the renderer's layout,
// with sets 0 and 1 bound by the caller.
struct DepthPass {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkPipeline single = VK_NULL_HANDLE;
  VkPipeline instanced = VK_NULL_HANDLE;
  const zem_resource::Resources* resources = nullptr;
  bool vertex_colors = false;  // also the deformed meshes with their own colours
};

// Draws the opaque items with their textures, one instanced draw per item
// of several instances when the records were uploaded; returns the draws.
// Depth passes keep the nearest fragment whatever the order, so batching
// leaves their images as one draw per object would.
std::uint64_t draw_depth_items(const VulkanRenderer& renderer, const Gfx& gfx, const DepthPass& pass,
                               const ViewItems& items);

// Writes bindings 0..2 of a group-2 set: scene depth (depth read-only),
// water radiance and volume mask (shader read-only).
void write_scene_images(const zem_graphics::Device& device, VkDescriptorSet set, VkImageView depth,
                        VkImageView radiance, VkImageView volume_mask);

// ---- main scene pass ----

// (columns, rows) of the grass clumps over a terrain, at most 16384 in all;
// none when the terrain, spacing or matrix cannot carry grass.
std::optional<std::pair<std::uint32_t, std::uint32_t>> grass_grid_counts(float spacing,
                                                                         const zem_gamesys::terrain::Terrain& terrain,
                                                                         const glm::mat4& world);

// One terrain grass field of the view, resolved from its TerrainGrass.
struct GrassDraw {
  zem_ecs::Entity terrain;
  std::string shader;     // project path of its material shader
  glm::mat4 model{1.0f};  // the terrain's world matrix
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  float size = 0.0f;
  std::uint32_t resolution = 0;
  float length = 0.0f;
};

// Everything the main pass draws, taken from the world and the view once;
// recording reads nothing else.
struct MainPassInputs {
  draw::DrawLists lists;
  Frame frame;  // as build_frame made it
  std::vector<GrassDraw> grass;
  std::optional<zem_resource::Resources> resources;
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};  // sRGB
  glm::vec3 camera_position{0.0f};
  float grid_fade = 0.0f;
  std::uint8_t grid_plane = draw::kGridNone;
  bool backdrop = false;
  bool wireframe = false;
  bool sky_enabled = false;      // the SkyFrame resource says so
  glm::vec3 water_origin{0.0f};  // where reflection rays meet the water plane
  // Uploaded by record_scene before the view's first pass; a main pass
  // recorded alone makes its own.
  std::optional<ViewItems> items;
};

MainPassInputs main_pass_inputs(const VulkanRenderer& renderer, const draw::RenderView& view,
                                const zem_ecs::World& world);

// What the passes of one view draw with, as their recording decides it.
bool shadow_map_draws_instanced(const MainPassInputs& inputs);
bool main_pass_draws_backdrop(const MainPassInputs& inputs);
bool main_pass_draws_terrains(const VulkanRenderer& renderer, const MainPassInputs& inputs);
bool main_pass_draws_grid(const MainPassInputs& inputs);

// Starts, side by side, every scene pipeline the view's recording will ask
// for and has not asked for before: the shadow map's (when it draws one)
// and the main pass's in `color_format`, with the items already uploaded.
void start_view_pipelines(VulkanRenderer& renderer, const Gfx& gfx, const MainPassInputs& inputs, bool shadow_map,
                          VkFormat color_format);

// The grid plane's model matrix: the Plane mesh scaled to 2.5 x the fade
// distance around the camera's rounded position.
glm::mat4 grid_model(std::uint8_t plane, float grid_fade, const glm::vec3& camera);

// Draws one view of the scene into the target; returns the index of the
// view-target entry used (its depth image is what post passes read).
zem::Result<std::uint64_t> record_main_pass(VulkanRenderer& renderer, const Gfx& gfx, VkCommandBuffer cmd,
                                            std::uint32_t view_slot, const ViewTarget& target,
                                            const draw::RenderView& view, const zem_ecs::World& world, bool keep_depth,
                                            const SceneShadow& shadow);
// The same from inputs already taken from the world.
zem::Result<std::uint64_t> record_main_pass(VulkanRenderer& renderer, const Gfx& gfx, VkCommandBuffer cmd,
                                            std::uint32_t view_slot, const ViewTarget& target,
                                            const MainPassInputs& inputs, bool keep_depth, const SceneShadow& shadow);

}  // namespace zem_render::vulkan
