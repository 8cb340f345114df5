// Draws a GUI context's frames with Vulkan, inside dynamic rendering that
// the caller has begun on its colour target (no depth). One renderer per
// window: two frame slots of vertex and index buffers, the shared atlas and
// the context's user textures as descriptor sets. Colours are blended in
// linear light; on a UNORM target the result is encoded to sRGB by the
// shader, on an sRGB target by the hardware.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <imgui.h>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_graphics/vk.hpp"
#include "zem_gui/context.hpp"

namespace zem_gui {

class VulkanRenderer {
public:
  // Makes the pipeline for the target format and uploads the shared atlas.
  static zem::Result<std::unique_ptr<VulkanRenderer>> create(const zem_graphics::Gfx& gfx, VkFormat color_format,
                                                             const FontSet& fonts);
  VulkanRenderer(const VulkanRenderer&) = delete;
  VulkanRenderer& operator=(const VulkanRenderer&) = delete;
  // Panics when destroy() was not called first (GPU objects would leak).
  ~VulkanRenderer();
  // Waits for the device, then frees every GPU object; a second call does nothing.
  void destroy(const zem_graphics::Gfx& gfx);

  // Uploads the context's new textures and releases its freed ones once no
  // frame in flight can still read them. Call once per frame before record.
  zem::Result<void> update_textures(const zem_graphics::Gfx& gfx, Context& context);

  // Records the draw data into `cmd` for frame slot `frame_index` (0 or 1),
  // whose previous submission has completed. `extent` is the target's size
  // in pixels. Commands naming an unknown texture are skipped.
  zem::Result<void> record(const zem_graphics::Gfx& gfx, VkCommandBuffer cmd, std::uint32_t frame_index,
                           const ImDrawData* data, VkExtent2D extent);

  VkFormat color_format() const { return color_format_; }
  std::size_t texture_count() const { return textures_.size(); }

  // The bindings of every texture's descriptor set: a sampled image at 0 and
  // a sampler at 1, both for the fragment stage. A caller's own set made with
  // these bindings can be drawn like the renderer's textures.
  static std::array<VkDescriptorSetLayoutBinding, 2> texture_set_bindings();
  // Draws `id` (from Context::reserve_texture_id) with the caller's set,
  // which the caller keeps alive and frees; the renderer never frees it. A
  // second call for the same id replaces the set.
  void register_texture(ImTextureID id, VkDescriptorSet set) { external_textures_[id] = set; }
  std::size_t external_texture_count() const { return external_textures_.size(); }

private:
  VulkanRenderer() = default;
  struct Texture {
    zem_graphics::resources::GpuImage image;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };
  struct Slot {
    zem_graphics::resources::GpuBuffer vertices;
    zem_graphics::resources::GpuBuffer indices;
  };
  struct PendingFree {
    Texture texture;
    std::uint64_t after_frame = 0;
  };
  zem::Result<Texture> make_texture(const zem_graphics::Gfx& gfx, int width, int height,
                                    std::span<const unsigned char> rgba, bool linear, std::string_view name);
  void release(const zem_graphics::Gfx& gfx, Texture& texture);
  zem::Result<void> ensure_buffer(const zem_graphics::Gfx& gfx, zem_graphics::resources::GpuBuffer& buffer,
                                  std::uint64_t bytes, VkBufferUsageFlags usage, const char* name);

  VkFormat color_format_ = VK_FORMAT_UNDEFINED;
  VkShaderModule module_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkSampler linear_sampler_ = VK_NULL_HANDLE;
  VkSampler nearest_sampler_ = VK_NULL_HANDLE;
  std::map<ImTextureID, Texture> textures_;
  std::map<ImTextureID, VkDescriptorSet> external_textures_;
  std::vector<PendingFree> pending_frees_;
  Slot slots_[2];
  std::uint64_t frames_ = 0;
  bool destroyed_ = true;
};

}  // namespace zem_gui
