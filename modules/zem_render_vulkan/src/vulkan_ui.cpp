// The interface overlay pass: the "zem ui" shader, one pipeline per target
// format, the font atlas by version, and the frame-slot buffers.
#include "vulkan_ui.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "vulkan_internal.hpp"
#include "zem_base/log.hpp"
#include "zem_graphics/interface_shader.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::pipeline;
using namespace zem_graphics::resources;

namespace {

auto ui_log() { return zem::log::target("zem_render::vulkan::ui"); }

const VertexLayout& ui_vertex_layout() {
  static const VertexLayout layout{
      {{0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, VK_FORMAT_R32G32_SFLOAT, 8}, {2, VK_FORMAT_R8G8B8A8_UNORM, 16}},
      sizeof(OverlayVertex)};
  return layout;
}

zem::Result<VkPipeline> ui_pipeline(InterfaceState& state, const Gfx& gfx, VkFormat format) {
  if (auto found = state.pipelines.find(format); found != state.pipelines.end()) return found->second;
  PipelineDesc desc;
  desc.vertex_layout = ui_vertex_layout();
  desc.vertex_module = state.module;
  desc.vertex_entry = "vs_ui";
  desc.fragment_entry = "fs_ui";
  desc.layout = state.layout;
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  desc.cull_mode = VK_CULL_MODE_NONE;
  desc.color_format = format;
  desc.samples = VK_SAMPLE_COUNT_1_BIT;
  desc.depth_test = false;
  desc.depth_write = false;
  desc.blend = BlendMode::Premultiplied;
  auto made = create_graphics_pipeline(gfx.device(), desc, state.module);
  if (!made) return zem::fail(std::move(made));
  state.pipelines.emplace(format, *made);
  return *made;
}

void release_atlas(VulkanRenderer& r, const Gfx& gfx, InterfaceAtlas& atlas) {
  if (atlas.set && r.pool) (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, r.pool, 1, &atlas.set);
  atlas.set = VK_NULL_HANDLE;
  destroy_image(atlas.image, gfx);
}

}  // namespace

std::string_view ui_shader_source() { return zem_graphics::interface_shader_source(); }

bool target_needs_gamma(VkFormat format) {
  return format != VK_FORMAT_R8G8B8A8_SRGB && format != VK_FORMAT_B8G8R8A8_SRGB &&
         format != VK_FORMAT_A8B8G8R8_SRGB_PACK32;
}

std::uint64_t ui_buffer_size(std::uint64_t needed) { return std::max<std::uint64_t>(std::bit_ceil(needed), 65536); }

glm::vec2 ui_scale(const OverlayDrawData& data, std::uint32_t width, std::uint32_t height) {
  const float s = std::max(data.pixels_per_point, 0.1f);
  const glm::vec2 span = glm::max(data.screen * s, glm::vec2(1.0f));
  return glm::vec2(float(width), float(height)) / span * s;
}

std::optional<VkRect2D> ui_scissor(const glm::vec4& clip, const glm::vec2& k, std::uint32_t width,
                                   std::uint32_t height) {
  const glm::vec2 size{float(width), float(height)};
  const glm::vec2 lo = glm::clamp(glm::floor(glm::vec2(clip.x, clip.y) * k), glm::vec2(0.0f), size);
  const glm::vec2 hi = glm::clamp(glm::ceil(glm::vec2(clip.z, clip.w) * k), glm::vec2(0.0f), size);
  // NaN clip values fall through the clamps; they draw nothing either.
  if (!(lo.x < hi.x) || !(lo.y < hi.y)) return std::nullopt;
  VkRect2D rect;
  rect.offset = {static_cast<std::int32_t>(lo.x), static_cast<std::int32_t>(lo.y)};
  rect.extent = {static_cast<std::uint32_t>(hi.x - lo.x), static_cast<std::uint32_t>(hi.y - lo.y)};
  return rect;
}

zem::Result<InterfaceState*> ensure_interface_state(VulkanRenderer& r, const Gfx& gfx) {
  if (r.interface_state) return &*r.interface_state;
  InterfaceState state;
  auto module = create_shader_module(gfx, ui_shader_source(), kUiModuleName);
  if (!module) return zem::fail(std::move(module));
  state.module = *module;
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(UiPush)};
  auto layout = create_pipeline_layout(gfx.device(), std::span(&r.set_layouts[1], 1), std::span(&push, 1));
  if (!layout) {
    gfx.device().fns.vkDestroyShaderModule(gfx.device().handle, state.module, nullptr);
    return zem::fail(std::move(layout));
  }
  state.layout = *layout;
  r.interface_state = std::move(state);
  return &*r.interface_state;
}

void prepare_interface_atlas(VulkanRenderer& r, const Gfx& gfx, const OverlayDrawData* overlay) {
  if (!overlay || overlay->atlas.pixels.empty()) return;
  const OverlayAtlas& atlas = overlay->atlas;
  if (r.interface_state && r.interface_state->atlas && r.interface_state->atlas->version == atlas.version) return;
  if (std::uint64_t{atlas.width} * atlas.height * 4 != atlas.pixels.size()) {
    ui_log()->error("ui font atlas: {} bytes do not make a {} x {} image", atlas.pixels.size(), atlas.width,
                    atlas.height);
    return;
  }
  auto image =
      create_texture(gfx, atlas.width, atlas.height, std::as_bytes(std::span(atlas.pixels)), true, "ui font atlas");
  if (!image) {
    ui_log()->error("ui font atlas: {}", image.error());
    return;
  }
  auto set = texture_set(r, gfx, image->view);
  if (!set) {
    destroy_image(*image, gfx);
    ui_log()->error("ui font atlas: {}", set.error());
    return;
  }
  InterfaceAtlas made{atlas.version, *image, *set};
  auto state = ensure_interface_state(r, gfx);
  if (!state) {
    release_atlas(r, gfx, made);
    return;
  }
  if ((*state)->atlas) {
    (void)gfx.device().fns.vkDeviceWaitIdle(gfx.device().handle);
    release_atlas(r, gfx, *(*state)->atlas);
  }
  (*state)->atlas = made;
}

zem::Result<void> record_interface_pass(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd,
                                        std::uint32_t frame_index, const ViewTarget& target,
                                        const OverlayDrawData& overlay) {
  const DeviceFns& d = gfx.device().fns;
  if (overlay.items.empty() || target.width == 0 || target.height == 0) return {};

  std::uint64_t vertex_count = 0, index_count = 0;
  std::vector<VkDescriptorSet> sets;
  sets.reserve(overlay.items.size());
  for (const OverlayItem& item : overlay.items) {
    vertex_count += item.vertices.size();
    index_count += item.indices.size();
    VkDescriptorSet set = r.white_set;
    if (item.image) {
      if (auto found = r.textures.find(*item.image); !item.image->empty() && found != r.textures.end()) {
        set = found->second.set;
      }
    } else if (r.interface_state && r.interface_state->atlas) {
      set = r.interface_state->atlas->set;
    }
    sets.push_back(set);
  }

  auto state_made = ensure_interface_state(r, gfx);
  if (!state_made) return zem::fail(std::move(state_made));
  InterfaceState& state = **state_made;
  auto pipeline = ui_pipeline(state, gfx, target.format);
  if (!pipeline) return zem::fail(std::move(pipeline));

  const std::size_t slot = frame_index % 2;
  const std::uint64_t vertex_bytes = vertex_count * sizeof(OverlayVertex);
  const std::uint64_t index_bytes = index_count * sizeof(std::uint32_t);
  auto& vb = state.vertices[slot];
  auto& ib = state.indices[slot];
  if (!vb || !ib || vb->size < vertex_bytes || ib->size < index_bytes) {
    // The slot's previous frame finished before begin_frame handed this one
    // out, so its buffers can go at once.
    if (vb) destroy_buffer(*vb, gfx);
    if (ib) destroy_buffer(*ib, gfx);
    vb.reset();
    ib.reset();
    auto v = create_buffer(gfx, ui_buffer_size(vertex_bytes), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryUse::Upload,
                           "ui vertices", false);
    if (!v) return zem::fail(std::move(v));
    auto i = create_buffer(gfx, ui_buffer_size(index_bytes), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, MemoryUse::Upload,
                           "ui indices", false);
    if (!i) {
      destroy_buffer(*v, gfx);
      return zem::fail(std::move(i));
    }
    vb = *v;
    ib = *i;
  }

  struct Range {
    std::uint32_t first_vertex, first_index, count;
  };
  std::vector<Range> ranges;
  ranges.reserve(overlay.items.size());
  std::uint64_t at_vertex = 0, at_index = 0;
  for (const OverlayItem& item : overlay.items) {
    write_buffer(*vb, at_vertex * sizeof(OverlayVertex), std::as_bytes(std::span(item.vertices)));
    write_buffer(*ib, at_index * sizeof(std::uint32_t), std::as_bytes(std::span(item.indices)));
    ranges.push_back({static_cast<std::uint32_t>(at_vertex), static_cast<std::uint32_t>(at_index),
                      static_cast<std::uint32_t>(item.indices.size())});
    at_vertex += item.vertices.size();
    at_index += item.indices.size();
  }
  const std::uint32_t gamma = target_needs_gamma(target.format) ? kUiGammaEncode : 0;

  image_barrier(gfx, cmd, target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  RenderingDesc pass;
  pass.extent = {target.width, target.height};
  pass.color = Attachment{target.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const RenderingScope rendering(gfx, cmd, pass);  // each item narrows the scissor
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *pipeline);
  const VkDeviceSize zero = 0;
  d.vkCmdBindVertexBuffers(cmd, 0, 1, &vb->buffer, &zero);
  d.vkCmdBindIndexBuffer(cmd, ib->buffer, 0, VK_INDEX_TYPE_UINT32);
  const glm::vec2 k = ui_scale(overlay, target.width, target.height);
  for (std::size_t i = 0; i < overlay.items.size(); ++i) {
    const OverlayItem& item = overlay.items[i];
    auto scissor = ui_scissor(item.clip, k, target.width, target.height);
    if (!scissor || ranges[i].count == 0) continue;
    d.vkCmdSetScissor(cmd, 0, 1, &*scissor);
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, state.layout, 0, 1, &sets[i], 0, nullptr);
    UiPush push{overlay.screen, gamma | (item.image ? kUiStraightAlpha : 0u), 0};
    d.vkCmdPushConstants(cmd, state.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                         sizeof(UiPush), &push);
    d.vkCmdDrawIndexed(cmd, ranges[i].count, 1, ranges[i].first_index,
                       static_cast<std::int32_t>(ranges[i].first_vertex), 0);
  }
  return {};
}

void destroy_interface_state(VulkanRenderer& r, const Gfx& gfx) {
  if (!r.interface_state) return;
  InterfaceState& s = *r.interface_state;
  const DeviceFns& d = gfx.device().fns;
  for (auto& [format, p] : s.pipelines) d.vkDestroyPipeline(gfx.device().handle, p, nullptr);
  if (s.layout) d.vkDestroyPipelineLayout(gfx.device().handle, s.layout, nullptr);
  for (auto& b : s.vertices) {
    if (b) destroy_buffer(*b, gfx);
  }
  for (auto& b : s.indices) {
    if (b) destroy_buffer(*b, gfx);
  }
  if (s.module) d.vkDestroyShaderModule(gfx.device().handle, s.module, nullptr);
  if (s.atlas) release_atlas(r, gfx, *s.atlas);
  r.interface_state.reset();
}

}  // namespace zem_render::vulkan
