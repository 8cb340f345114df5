// The renderer's side of post-processing: the post state (shader module,
// layouts, 256 pre-allocated descriptor sets, uniform buffers, sampler,
// placeholder image, pipeline cache), the size-keyed sets of render targets,
// and the recording of a view's post plan after its main pass.
//
// Which passes run is decided by zem_post (`evaluate_post_settings`); this
// file only carries the plan out. Every pass is one full-screen triangle
// with the same seven bindings; colours stay RGBA 16-bit float until the
// pass that writes the view's own target.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"
#include "zem_post/post.hpp"

namespace zem_render::draw {
struct RenderView;
}

namespace zem_render::vulkan {

struct VulkanRenderer;
struct ViewTarget;
struct SceneShadow;

inline constexpr VkFormat kPostColorFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
inline constexpr std::uint32_t kPostSets = 256;
inline constexpr std::uint64_t kPostSlotBytes = 2560;  // one Post block per view slot
inline constexpr std::uint64_t kPostUniformBytes = 8 * kPostSlotBytes;
inline constexpr std::uint64_t kPostPassBytes = 65536;  // 256 bytes per (view slot, pass)
inline constexpr std::size_t kMaxPostTargetSets = 3;

// The render targets of one view size. Targets are made when a plan first
// names them and live as long as the set.
struct PostTargetSet {
  std::array<std::optional<zem_graphics::resources::GpuImage>, zem_post::post_targets.size()> targets;
  zem_graphics::resources::GpuImage scene;  // "post scene": the main pass draws here
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PostTargets {
  VkShaderModule module = VK_NULL_HANDLE;  // "zem post"
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // Indexed view slot x 32 + pass, i.e. (frame parity x 128) + (view index x 32) + pass.
  std::array<VkDescriptorSet, kPostSets> sets{};
  zem_graphics::resources::GpuBuffer uniforms;       // "post uniforms"
  zem_graphics::resources::GpuBuffer pass_uniforms;  // "post pass uniforms"
  VkSampler sampler = VK_NULL_HANDLE;                // linear, clamp to edge, top level only
  zem_graphics::resources::GpuImage placeholder;     // "post placeholder", bound where a pass has no input
  std::map<std::pair<std::string, VkFormat>, VkPipeline> pipelines;
  std::vector<PostTargetSet> target_sets;  // oldest first, at most kMaxPostTargetSets
  std::uint32_t samples = 1;               // of the scene depth the module was made for
};

// The post state for a scene of this sample count; a failure part way
// destroys what was made.
zem::Result<PostTargets> create_post_targets(const zem_graphics::Gfx& gfx, std::uint32_t samples);
// Destroys every pipeline, target, buffer and Vulkan object of the state.
// Only once no submitted work may use them.
void destroy_post_targets(PostTargets& post, const zem_graphics::Gfx& gfx);

// The index of the target set of this size, made (or found) with every
// target the passes name. A fourth size retires the oldest set's images,
// freed once the frames that may still read them have finished.
zem::Result<std::size_t> ensure_post_target_set(PostTargets& post, const zem_graphics::Gfx& gfx, std::uint32_t width,
                                                std::uint32_t height, std::span<const zem_post::PostPass> passes,
                                                std::vector<zem_graphics::resources::GpuImage>* retired = nullptr);

// The pipeline of one fragment entry point for an output format, cached.
zem::Result<VkPipeline> post_pipeline(PostTargets& post, const zem_graphics::Gfx& gfx, const std::string& entry,
                                      VkFormat color_format);

// Whether the main pass must keep its depth for these passes: a pass that
// reads depth, or any pass once object volumes look up the scene position.
bool post_reads_depth(const zem_post::PostFrame& frame);

// The post camera of a render view: view-projection, position, the forward
// direction of its world matrix, orthographic when the projection says so.
zem_post::PostView post_view_of(const draw::RenderView& view);

// The post state (re-made when the renderer's sample count changed) and the
// target set of a view of this size, with every target the plan names.
zem::Result<PostTargetSet*> prepare_post_view(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx,
                                              std::uint32_t width, std::uint32_t height,
                                              const zem_post::PostFrame& frame);

// Records the plan's passes after the main pass. The set's scene image holds
// the scene colour in COLOR_ATTACHMENT_OPTIMAL and `depth` the scene depth in
// DEPTH_ATTACHMENT_OPTIMAL; both are left readable by shaders. The output
// is in COLOR_ATTACHMENT_OPTIMAL before and after. Fails with "too many post
// passes", "post target missing" or "post passes can't write the scene"
// for a plan outside the renderer's limits.
zem::Result<void> record_post_passes(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx, VkCommandBuffer cmd,
                                     std::uint32_t view_slot, PostTargetSet& set,
                                     const zem_graphics::resources::GpuImage& depth, const zem_post::PostFrame& frame,
                                     const SceneShadow& shadow, const ViewTarget& output);

// One view with its post-processing: when the scene's post volumes give a
// plan, the main pass draws into the set's scene image and the passes write
// the output; otherwise the main pass draws straight into the output.
zem::Result<void> record_view_with_post(VulkanRenderer& renderer, const zem_graphics::Gfx& gfx, VkCommandBuffer cmd,
                                        std::uint32_t view_slot, const ViewTarget& output, const draw::RenderView& view,
                                        const zem_ecs::World& world, const SceneShadow& shadow);

}  // namespace zem_render::vulkan
