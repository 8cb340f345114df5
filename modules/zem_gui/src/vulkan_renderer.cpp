/*
 * Draws Dear ImGui's draw data into a Vulkan command buffer with one alpha-blended pipeline. The
 * renderer is built with its pipeline, descriptor pool, samplers and font atlas, and destroy()
 * takes them down again. For a frame, update_textures applies the context's texture frees and
 * uploads, and has to run before record if the draw data uses the new ids. record then copies the
 * vertices and indices into one of two slots and emits the draws, finding each texture's
 * descriptor set by id. frames_ counts the calls of record and decides when a freed texture is
 * really released.
 */
#include "zem_gui/vulkan_renderer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "zem_base/log.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/interface_shader.hpp"
#include "zem_graphics/pipeline.hpp"

namespace zem_gui {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using namespace zem_graphics::pipeline;

namespace {

auto gui_log() { return zem::log::target("zem_gui::vulkan"); }

// Caps the descriptor pool: one set for each texture the renderer makes itself, the font atlas
// included. External textures bring their own sets.
constexpr std::uint32_t kMaxTextures = 1024;
constexpr std::uint32_t kGammaEncode = 1;

// The interface shader's push block.
struct Push {
  float screen[2];
  std::uint32_t flags;
  std::uint32_t pad;
};
// The same size goes into the pipeline layout's push range and into vkCmdPushConstants.
static_assert(sizeof(Push) == 16);

// Attachments in these formats encode to sRGB as they are written, so record leaves kGammaEncode
// off for them.
bool is_srgb(VkFormat f) {
  return f == VK_FORMAT_R8G8B8A8_SRGB || f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
}

}  // namespace

zem::Result<std::unique_ptr<VulkanRenderer>> VulkanRenderer::create(const Gfx& gfx, VkFormat color_format,
                                                                    const FontSet& fonts) {
  std::unique_ptr<VulkanRenderer> r(new VulkanRenderer());
  // Must be cleared before the first step that can fail: destroy() returns at once while the flag
  // is set, and fail_with relies on it.
  r->destroyed_ = false;
  r->color_format_ = color_format;
  auto fail_with = [&](zem::Error e) -> zem::Result<std::unique_ptr<VulkanRenderer>> {
    // A half-built renderer can go through destroy(), which tests the handles before it destroys
    // them.
    r->destroy(gfx);
    return std::unexpected(std::move(e).context("creating the GUI renderer"));
  };

  auto module = create_shader_module(gfx, zem_graphics::interface_shader_source(), "zem gui");
  if (!module) return fail_with(std::move(module.error()));
  r->module_ = *module;

  const auto bindings = texture_set_bindings();
  auto set_layout = create_set_layout(gfx.device(), bindings);
  if (!set_layout) return fail_with(std::move(set_layout.error()));
  r->set_layout_ = *set_layout;

  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(Push)};
  auto layout = create_pipeline_layout(gfx.device(), std::span(&r->set_layout_, 1), std::span(&push, 1));
  if (!layout) return fail_with(std::move(layout.error()));
  r->layout_ = *layout;

  PipelineDesc desc;
  // Offsets and stride come from ImDrawVert itself. The colour is four bytes read as UNORM, so the
  // shader sees 0 to 1 for 0 to 255.
  desc.vertex_layout = VertexLayout{{{0, VK_FORMAT_R32G32_SFLOAT, offsetof(ImDrawVert, pos)},
                                     {1, VK_FORMAT_R32G32_SFLOAT, offsetof(ImDrawVert, uv)},
                                     {2, VK_FORMAT_R8G8B8A8_UNORM, offsetof(ImDrawVert, col)}},
                                    sizeof(ImDrawVert)};
  desc.vertex_module = r->module_;
  desc.vertex_entry = "vs_ui";
  desc.fragment_entry = "fs_ui";
  desc.layout = r->layout_;
  desc.color_format = color_format;
  desc.blend = BlendMode::Alpha;
  auto pipeline = create_graphics_pipeline(gfx.device(), desc, r->module_);
  if (!pipeline) return fail_with(std::move(pipeline.error()));
  r->pipeline_ = *pipeline;

  const std::array<VkDescriptorPoolSize, 2> sizes = {
      {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kMaxTextures}, {VK_DESCRIPTOR_TYPE_SAMPLER, kMaxTextures}}};
  // The FREE bit lets release() hand back a single set; without it Vulkan allows sets to be
  // returned only by resetting the whole pool.
  auto pool =
      create_descriptor_pool(gfx.device(), kMaxTextures, sizes, VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
  if (!pool) return fail_with(std::move(pool.error()));
  r->pool_ = *pool;

  // Both samplers have to exist before the first make_texture, which writes one of them into the
  // texture's set.
  for (bool linear : {true, false}) {
    auto sampler = create_sampler(gfx.device(), {linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST});
    if (!sampler) return fail_with(std::move(sampler.error()));
    (linear ? r->linear_sampler_ : r->nearest_sampler_) = *sampler;
  }

  // Comes last because it needs the set layout, the pool and the samplers. Its id, kAtlasTexture,
  // is the one update_textures refuses to free.
  auto atlas = r->make_texture(gfx, fonts.width(), fonts.height(), fonts.pixels(), true, "gui font atlas");
  if (!atlas) return fail_with(std::move(atlas.error()));
  r->textures_.emplace(kAtlasTexture, std::move(*atlas));
  return r;
}

// make_texture writes to these same binding numbers. Sets in external_textures_ are bound with the
// same pipeline layout, so they need a compatible set layout.
std::array<VkDescriptorSetLayoutBinding, 2> VulkanRenderer::texture_set_bindings() {
  return {{{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
           {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}}};
}

// Destroying the GPU objects takes a Gfx, which a destructor does not get, so this can only report
// the mistake.
VulkanRenderer::~VulkanRenderer() {
  if (!destroyed_) gui_log()->error("GUI renderer dropped without destroy(); its GPU objects leak");
}

// Uploads the pixels, then allocates a descriptor set and points it at the image and at the
// sampler chosen by `linear`. On failure nothing is left allocated for the caller to release.
zem::Result<VulkanRenderer::Texture> VulkanRenderer::make_texture(const Gfx& gfx, int width, int height,
                                                                  std::span<const unsigned char> rgba, bool linear,
                                                                  std::string_view name) {
  auto image = create_texture(gfx, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                              std::as_bytes(rgba), true, name);
  if (!image) return zem::fail(std::move(image), fmt::format("uploading {}", name));
  Texture t{std::move(*image), VK_NULL_HANDLE};
  auto set = allocate_set(gfx.device(), pool_, set_layout_);
  if (!set) {
    // No Texture reaches the caller on this path, so the image is given back here.
    destroy_image(t.image, gfx);
    return zem::fail(std::move(set), fmt::format("a descriptor set for {}", name));
  }
  t.set = *set;
  DescriptorWriter()
      .image(t.set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, t.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .sampler(t.set, 1, linear ? linear_sampler_ : nearest_sampler_)
      .update(gfx.device());
  return t;
}

// The GPU must be done with the texture: destroy() waits for the device to go idle, and record
// holds freed textures back for two frames. The set goes before the image view it refers to.
void VulkanRenderer::release(const Gfx& gfx, Texture& t) {
  if (t.set && pool_) (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, pool_, 1, &t.set);
  t.set = VK_NULL_HANDLE;
  destroy_image(t.image, gfx);
}

// Calling it again does nothing. It waits for the whole device, so it belongs in shutdown or a
// rebuild and not in a frame.
void VulkanRenderer::destroy(const Gfx& gfx) {
  if (destroyed_) return;
  destroyed_ = true;
  const DeviceFns& d = gfx.device().fns;
  VkDevice dev = gfx.device().handle;
  (void)d.vkDeviceWaitIdle(dev);
  // Textures go while pool_ still exists, since release() returns their sets to it.
  for (auto& [id, t] : textures_) release(gfx, t);
  textures_.clear();
  external_textures_.clear();  // the callers free their own sets
  for (auto& p : pending_frees_) release(gfx, p.texture);
  pending_frees_.clear();
  for (Slot& s : slots_) {
    destroy_buffer(s.vertices, gfx);
    destroy_buffer(s.indices, gfx);
  }
  if (linear_sampler_) d.vkDestroySampler(dev, linear_sampler_, nullptr);
  if (nearest_sampler_) d.vkDestroySampler(dev, nearest_sampler_, nullptr);
  if (pool_) d.vkDestroyDescriptorPool(dev, pool_, nullptr);
  if (pipeline_) d.vkDestroyPipeline(dev, pipeline_, nullptr);
  if (layout_) d.vkDestroyPipelineLayout(dev, layout_, nullptr);
  if (set_layout_) d.vkDestroyDescriptorSetLayout(dev, set_layout_, nullptr);
  if (module_) d.vkDestroyShaderModule(dev, module_, nullptr);
  linear_sampler_ = nearest_sampler_ = VK_NULL_HANDLE;
  pool_ = VK_NULL_HANDLE;
  pipeline_ = VK_NULL_HANDLE;
  layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
  module_ = VK_NULL_HANDLE;
}

// Frees run before uploads, so an id that is in both lists ends up with the new texture instead of
// losing it.
zem::Result<void> VulkanRenderer::update_textures(const Gfx& gfx, Context& context) {
  for (ImTextureID id : context.take_frees()) {
    auto it = textures_.find(id);
    if (it == textures_.end() || id == kAtlasTexture) continue;
    // Frames already recorded may still sample it: release after both slots turned over.
    pending_frees_.push_back({std::move(it->second), frames_ + 2});
    textures_.erase(it);
  }
  for (TextureUpload& up : context.take_uploads()) {
    auto made = make_texture(gfx, up.width, up.height, up.rgba, up.linear_filter, up.name);
    if (!made) return zem::fail(std::move(made));
    textures_.insert_or_assign(up.id, std::move(*made));
  }
  return {};
}

// Keeps a buffer that is large enough. Otherwise the old one is destroyed at once, so the GPU must
// have finished the frame that last used this slot.
zem::Result<void> VulkanRenderer::ensure_buffer(const Gfx& gfx, GpuBuffer& buffer, std::uint64_t bytes,
                                                VkBufferUsageFlags usage, const char* name) {
  if (buffer.buffer && buffer.size >= bytes) return {};
  destroy_buffer(buffer, gfx);
  // Rounding up to a power of two keeps a slowly growing GUI from reallocating at every step:
  // 100000 bytes get 131072, and 20000 get the minimum of 65536.
  auto made =
      create_buffer(gfx, std::max<std::uint64_t>(std::bit_ceil(bytes), 65536), usage, MemoryUse::Upload, name, false);
  if (!made) return zem::fail(std::move(made));
  buffer = std::move(*made);
  return {};
}

zem::Result<void> VulkanRenderer::record(const Gfx& gfx, VkCommandBuffer cmd, std::uint32_t frame_index,
                                         const ImDrawData* data, VkExtent2D extent) {
  // Counted ahead of the early returns below, so freed textures are released even while nothing is
  // drawn.
  ++frames_;
  // Both slots have turned over since these were freed.
  std::erase_if(pending_frees_, [&](PendingFree& p) {
    // A texture freed when frames_ was 10 has after_frame 12: call 11 keeps it, call 12 releases
    // it. Call 11 could not draw with it, as its id had already left textures_.
    if (p.after_frame > frames_) return false;
    release(gfx, p.texture);
    return true;
  });
  if (!data || !data->Valid || data->TotalVtxCount == 0 || extent.width == 0 || extent.height == 0) return {};
  const float fb_w = data->DisplaySize.x * data->FramebufferScale.x;
  const float fb_h = data->DisplaySize.y * data->FramebufferScale.y;
  // Passing this test also means DisplaySize is not zero in either direction, which the divisions
  // for sx and sy need.
  if (fb_w <= 0.0f || fb_h <= 0.0f) return {};

  // Frames 0, 2, 4 share one slot and 1, 3, 5 the other. The caller must have waited for the
  // slot's previous frame, because its buffers are overwritten here.
  Slot& slot = slots_[frame_index % 2];
  const std::uint64_t vbytes = static_cast<std::uint64_t>(data->TotalVtxCount) * sizeof(ImDrawVert);
  const std::uint64_t ibytes = static_cast<std::uint64_t>(data->TotalIdxCount) * sizeof(ImDrawIdx);
  if (auto r = ensure_buffer(gfx, slot.vertices, vbytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, "gui vertices"); !r)
    return r;
  if (auto r = ensure_buffer(gfx, slot.indices, ibytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, "gui indices"); !r) return r;
  // The lists are packed back to back in list order; the draw loop below walks them in the same
  // order to find them again.
  std::uint64_t voff = 0, ioff = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const auto vb = std::as_bytes(std::span(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size)));
    const auto ib = std::as_bytes(std::span(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size)));
    write_buffer(slot.vertices, voff, vb);
    write_buffer(slot.indices, ioff, ib);
    voff += vb.size();
    ioff += ib.size();
  }

  const DeviceFns& d = gfx.device().fns;
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  VkDeviceSize zero = 0;
  d.vkCmdBindVertexBuffers(cmd, 0, 1, &slot.vertices.buffer, &zero);
  // ImDrawIdx can be configured as 16 or 32 bits wide, and the index type has to follow it.
  d.vkCmdBindIndexBuffer(cmd, slot.indices.buffer, 0,
                         sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  // Positions and clip rectangles are in points; the target may be larger
  // (scale) and smaller or larger than the display (a resize not yet seen).
  const float sx = static_cast<float>(extent.width) / data->DisplaySize.x;
  // With an 800 by 600 point display on a 1600 by 1200 target both scales are 2, and a clip edge
  // at 100 points lands on pixel 200.
  const float sy = static_cast<float>(extent.height) / data->DisplaySize.y;
  // The shader maps the display size onto the viewport; the viewport's
  // offset moves the display's origin to the target's top left.
  VkViewport viewport{-data->DisplayPos.x * sx,
                      -data->DisplayPos.y * sy,
                      static_cast<float>(extent.width),
                      static_cast<float>(extent.height),
                      0.0f,
                      1.0f};
  d.vkCmdSetViewport(cmd, 0, 1, &viewport);
  Push push{{data->DisplaySize.x, data->DisplaySize.y}, is_srgb(color_format_) ? 0u : kGammaEncode, 0};
  // Stages, offset and size match the range declared in create, as Vulkan requires.
  d.vkCmdPushConstants(cmd, layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(Push), &push);
  // Remembers the last set bound, so a run of draws with the same texture binds it once.
  VkDescriptorSet bound = VK_NULL_HANDLE;
  // Start of the current list in the shared buffers, in elements. If list 0 holds 100 vertices and
  // 300 indices, the commands of list 1 get 100 added to their vertex offset and 300 to their
  // first index.
  std::uint32_t global_v = 0, global_i = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& c : list->CmdBuffer) {
      if (c.UserCallback) continue;  // the engine's windows use none
      // Clip edges become target pixels and are clamped to the target, since Vulkan rejects a
      // negative scissor offset.
      const float x0 = std::clamp((c.ClipRect.x - data->DisplayPos.x) * sx, 0.0f, static_cast<float>(extent.width));
      const float y0 = std::clamp((c.ClipRect.y - data->DisplayPos.y) * sy, 0.0f, static_cast<float>(extent.height));
      const float x1 = std::clamp((c.ClipRect.z - data->DisplayPos.x) * sx, 0.0f, static_cast<float>(extent.width));
      const float y1 = std::clamp((c.ClipRect.w - data->DisplayPos.y) * sy, 0.0f, static_cast<float>(extent.height));
      if (!(x1 > x0) || !(y1 > y0) || c.ElemCount == 0) continue;
      VkDescriptorSet set = VK_NULL_HANDLE;
      // The renderer's own textures win over an external one with the same id. A draw whose id is
      // in neither map is skipped.
      if (auto tex = textures_.find(c.TextureId); tex != textures_.end())
        set = tex->second.set;
      else if (auto ext = external_textures_.find(c.TextureId); ext != external_textures_.end())
        set = ext->second;
      if (!set) continue;
      if (set != bound) {
        bound = set;
        d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &bound, 0, nullptr);
      }
      // Both edges round down: a clip from 10.6 to 20.4 gives offset 10 and width 10, pixels 10 to
      // 19.
      VkRect2D scissor{
          {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
          {static_cast<std::uint32_t>(x1 - std::floor(x0)), static_cast<std::uint32_t>(y1 - std::floor(y0))}};
      // x0 lies below x1, which is at most the target's width, so the offset is below the width
      // and the unsigned subtraction cannot wrap.
      scissor.extent.width =
          std::min(scissor.extent.width, extent.width - static_cast<std::uint32_t>(scissor.offset.x));
      scissor.extent.height =
          std::min(scissor.extent.height, extent.height - static_cast<std::uint32_t>(scissor.offset.y));
      d.vkCmdSetScissor(cmd, 0, 1, &scissor);
      d.vkCmdDrawIndexed(cmd, c.ElemCount, 1, c.IdxOffset + global_i, static_cast<std::int32_t>(c.VtxOffset + global_v),
                         0);
    }
    // Advanced once per list, outside the command loop, so skipped commands do not shift the lists
    // that follow.
    global_v += static_cast<std::uint32_t>(list->VtxBuffer.Size);
    global_i += static_cast<std::uint32_t>(list->IdxBuffer.Size);
  }
  return {};
}

}  // namespace zem_gui
