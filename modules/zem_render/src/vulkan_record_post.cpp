// The post loop of a view: the scene drawn into an RGBA16F colour target,
// then each planned pass as one full-screen triangle reading the scene,
// earlier passes, the scene depth and the shadow map. The GPU objects are
// kept in one small record the renderer owns.
#include <cstring>

#include "vulkan_internal.hpp"
#include "zem_base/log.hpp"
#include "zem_post/post.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;

namespace {

constexpr VkFormat kPostFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
// Distance between the blocks of two view slots. Dynamic uniform offsets must be multiples of the
// device's alignment, which Vulkan lets be 256 at most; 2560 is 10 x 256.
constexpr std::uint64_t kPostBlockStride = 2560;
// Pass uniforms are split by frame parity, then view, then pass: 32768 holds 4 views of 8192
// bytes, and each view holds 32 passes of 256 bytes.
constexpr std::uint64_t kPassFrameStride = 32768;
constexpr std::uint64_t kPassViewStride = 8192;
// One set for each pass in that same split: 2 frames x 4 views x 32 passes.
constexpr std::uint32_t kPostSets = 256;

}  // namespace

// Everything the post loop keeps between frames. The shader, layouts, sets, buffers and pipelines
// live until the sample count changes; the scene colour and the targets only until the view size
// does.
struct RecordPost {
  std::uint32_t samples = 1;
  VkShaderModule module = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // Indexed by frame parity, view and pass; freed together with the pool.
  std::vector<VkDescriptorSet> sets;
  VkSampler sampler = VK_NULL_HANDLE;
  GpuBuffer post_uniforms;  // "post uniforms", one block per view slot
  GpuBuffer pass_uniforms;  // "post pass uniforms"
  GpuImage dummy;           // stands in for absent inputs
  // Size scene_color was made for. The targets derive their sizes from it, so they are replaced
  // together.
  std::uint32_t width = 0, height = 0;
  std::optional<GpuImage> scene_color;  // "post scene colour"
  // Filled when a plan first writes the target, then reused until the size changes.
  std::array<std::optional<GpuImage>, zem_post::post_targets.size()> targets;
  // Keyed by fragment entry and colour format, as a pipeline is built for one attachment format.
  std::map<std::pair<std::string, VkFormat>, VkPipeline> pipelines;
};

namespace {

// Leaves width and height alone: the empty scene_color is enough to make record_post build the
// images again. The GPU must be done with them.
void destroy_size_set(RecordPost& p, const Gfx& gfx) {
  if (p.scene_color) destroy_image(*p.scene_color, gfx);
  p.scene_color.reset();
  for (auto& t : p.targets) {
    if (t) destroy_image(*t, gfx);
    t.reset();
  }
}

// Also clears up after a build_post that stopped halfway, so handles may still be null here. The
// descriptor sets need no call of their own, since destroying the pool frees them. Resetting the
// record at the end leaves no stale handles.
void destroy_post(RecordPost& p, const Gfx& gfx) {
  const DeviceFns& d = gfx.device.fns;
  VkDevice dev = gfx.device.handle;
  destroy_size_set(p, gfx);
  for (auto& [key, pipeline] : p.pipelines) d.vkDestroyPipeline(dev, pipeline, nullptr);
  p.pipelines.clear();
  destroy_image(p.dummy, gfx);
  destroy_buffer(p.post_uniforms, gfx);
  destroy_buffer(p.pass_uniforms, gfx);
  if (p.sampler) d.vkDestroySampler(dev, p.sampler, nullptr);
  if (p.pool) d.vkDestroyDescriptorPool(dev, p.pool, nullptr);
  if (p.layout) d.vkDestroyPipelineLayout(dev, p.layout, nullptr);
  if (p.set_layout) d.vkDestroyDescriptorSetLayout(dev, p.set_layout, nullptr);
  if (p.module) d.vkDestroyShaderModule(dev, p.module, nullptr);
  p = RecordPost{};
}

// Stores each object in p as soon as it exists and returns at the first failure without undoing
// anything. The caller must then run destroy_post on p, or the objects made so far leak.
zem::Result<void> build_post(RecordPost& p, const Gfx& gfx, std::uint32_t samples) {
  const DeviceFns& d = gfx.device.fns;
  VkDevice dev = gfx.device.handle;
  p.samples = samples;
  auto module = pipeline::create_shader_module(gfx, zem_post::post_shader_source(samples), "zem post");
  if (!module) return std::unexpected(std::move(module.error()));
  p.module = *module;
  constexpr VkShaderStageFlags kFrag = VK_SHADER_STAGE_FRAGMENT_BIT;
  // 0 is the view's post block, 1 the pass uniforms, 2 the sampler, 3 and 4 the pass inputs, 5 the
  // scene depth and 6 the shadow depth. record_post writes them in this order, so a change here
  // must be made there and in the shader too.
  const std::array<VkDescriptorSetLayoutBinding, 7> bindings = {{
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kFrag, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kFrag, nullptr},
      {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kFrag, nullptr},
      {3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFrag, nullptr},
      {4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFrag, nullptr},
      {5, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFrag, nullptr},
      {6, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFrag, nullptr},
  }};
  auto layout_info = vk_info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  layout_info.bindingCount = 7;
  layout_info.pBindings = bindings.data();
  if (VkResult e = d.vkCreateDescriptorSetLayout(dev, &layout_info, nullptr, &p.set_layout); e != VK_SUCCESS) {
    return vk_fail(e);
  }
  auto pl = vk_info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &p.set_layout;
  if (VkResult e = d.vkCreatePipelineLayout(dev, &pl, nullptr, &p.layout); e != VK_SUCCESS) return vk_fail(e);
  // Per set two uniform buffers, one sampler and four images, so 512, 256 and 1024 descriptors in
  // all. A new binding has to be counted here as well.
  const std::array<VkDescriptorPoolSize, 3> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2 * kPostSets},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLER, kPostSets},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4 * kPostSets}}};
  auto pool_info = vk_info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  pool_info.maxSets = kPostSets;
  pool_info.poolSizeCount = 3;
  pool_info.pPoolSizes = sizes.data();
  if (VkResult e = d.vkCreateDescriptorPool(dev, &pool_info, nullptr, &p.pool); e != VK_SUCCESS) return vk_fail(e);
  // Vulkan wants one layout per set to allocate, even when they are all the same.
  std::vector<VkDescriptorSetLayout> layouts(kPostSets, p.set_layout);
  auto alloc = vk_info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  alloc.descriptorPool = p.pool;
  alloc.descriptorSetCount = kPostSets;
  alloc.pSetLayouts = layouts.data();
  auto sets = allocate_sets(gfx.device, alloc);
  if (!sets) return vk_fail(sets.error());
  p.sets = std::move(*sets);
  auto sampler_info = vk_info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sampler_info.magFilter = VK_FILTER_LINEAR;
  sampler_info.minFilter = VK_FILTER_LINEAR;
  sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Filters that sample past the border get the edge pixel instead of wrapping round to the
  // opposite side.
  sampler_info.addressModeU = sampler_info.addressModeV = sampler_info.addressModeW =
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler_info.maxLod = 0.0f;
  if (VkResult e = d.vkCreateSampler(dev, &sampler_info, nullptr, &p.sampler); e != VK_SUCCESS) return vk_fail(e);
  auto post = create_buffer(gfx, kViewSlots * kPostBlockStride, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                            "post uniforms", false);
  if (!post) return std::unexpected(std::move(post.error()));
  p.post_uniforms = *post;
  // One half for even frame ids and one for odd, so writing a frame's uniforms leaves the previous
  // frame's alone.
  auto pass = create_buffer(gfx, 2 * kPassFrameStride, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                            "post pass uniforms", false);
  if (!pass) return std::unexpected(std::move(pass.error()));
  p.pass_uniforms = *pass;
  // A single pixel of zero bytes. Its view fills the input bindings a pass doesn't use, because a
  // descriptor the shader may read needs a valid view.
  const std::array<std::byte, 4> black{};
  auto dummy = create_texture(gfx, 1, 1, black, false, "post dummy");
  if (!dummy) return std::unexpected(std::move(dummy.error()));
  p.dummy = *dummy;
  return {};
}

// The image is both drawn into and sampled by later passes, hence the two usage bits. It has one
// sample whatever the scene's sample count.
zem::Result<GpuImage> post_image(const Gfx& gfx, std::uint32_t w, std::uint32_t h, std::string_view name) {
  return create_image(gfx, w, h, kPostFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                      VK_SAMPLE_COUNT_1_BIT, name);
}

// Returns the cached pipeline or builds and caches a new one. A failed build isn't cached, so the
// next call tries again. The record owns the handle; callers must not destroy it.
zem::Result<VkPipeline> post_pipeline(RecordPost& p, const Gfx& gfx, std::string_view entry, VkFormat format) {
  std::pair<std::string, VkFormat> key{std::string(entry), format};
  if (auto found = p.pipelines.find(key); found != p.pipelines.end()) return found->second;
  pipeline::PipelineDesc desc;
  desc.vertex_module = p.module;
  desc.vertex_entry = "vs_post";
  // Points into key, which therefore may only be moved into the map after the pipeline has been
  // created. The copy also supplies the terminating null that a string_view doesn't promise.
  desc.fragment_entry = key.first.c_str();
  desc.layout = p.layout;
  desc.color_format = format;
  desc.samples = VK_SAMPLE_COUNT_1_BIT;
  auto made = pipeline::create_graphics_pipeline(gfx.device, desc, p.module);
  if (!made) return std::unexpected(std::move(made.error()).context(fmt::format("post pass {}", entry)));
  p.pipelines.emplace(std::move(key), *made);
  return *made;
}

// Fragment entries that need the scene depth. A new entry that samples it has to be listed here,
// or record_post may not ask the main pass to keep it.
bool reads_depth(std::string_view entry) {
  return entry == "fs_debug_depth" || entry == "fs_dof" || entry == "fs_ao" || entry == "fs_fog";
}

}  // namespace

// Does nothing when there is no record. The next record_post builds a fresh one.
void destroy_record_post(VulkanRenderer& r, const Gfx& gfx) {
  if (r.post) destroy_post(*r.post, gfx);
  r.post.reset();
}

// Brings the cached objects up to date, records the main pass into the scene colour, makes colour
// and depth readable, then records the passes in plan order. The view's target gets no barrier
// here, so the caller must have it in the colour attachment layout and finds it in that layout
// afterwards. An error can come after commands have been recorded, so cmd is incomplete then.
zem::Result<void> record_post(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, std::uint64_t frame_id,
                              std::uint32_t slot, const ViewTarget& target, const MainPassInputs& inputs,
                              const SceneShadow& shadow, const zem_post::PostFrame& plan) {
  const DeviceFns& d = gfx.device.fns;
  const auto samples = static_cast<std::uint32_t>(r.samples);
  // The shader source is generated for one sample count, so a change replaces the whole record,
  // not just the images.
  if (r.post && r.post->samples != samples) {
    (void)d.vkDeviceWaitIdle(gfx.device.handle);
    destroy_record_post(r, gfx);
  }
  if (!r.post) {
    // Handed to the renderer only once complete; after a failure r.post stays null and the next
    // call starts over.
    auto made = std::make_shared<RecordPost>();
    if (auto built = build_post(*made, gfx, samples); !built) {
      destroy_post(*made, gfx);
      return std::unexpected(std::move(built.error()));
    }
    r.post = std::move(made);
  }
  RecordPost& p = *r.post;
  // The last test covers an earlier call that freed the old images and then failed to make the new
  // scene colour: width and height still hold the old size and might match.
  if (p.width != target.width || p.height != target.height || !p.scene_color) {
    // The set of another size may still be read by the frame in flight.
    (void)d.vkDeviceWaitIdle(gfx.device.handle);
    destroy_size_set(p, gfx);
    auto scene = post_image(gfx, target.width, target.height, "post scene colour");
    if (!scene) return std::unexpected(std::move(scene.error()));
    p.scene_color = *scene;
    p.width = target.width;
    p.height = target.height;
  }
  // Creates just the targets this plan writes. Passes sharing a target share its image, and the
  // index check here also covers the lookup in the pass loop below.
  for (const zem_post::PostPass& pass : plan.passes) {
    if (pass.target.kind != zem_post::PostTarget::Kind::Target) continue;
    if (pass.target.index >= p.targets.size()) return zem::fail("post target missing");
    auto& slot_image = p.targets[pass.target.index];
    if (slot_image) continue;
    const auto [w, h] = zem_post::target_size(pass.target, target.width, target.height);
    auto made = post_image(gfx, w, h, zem_post::post_targets[pass.target.index].name);
    if (!made) return std::unexpected(std::move(made.error()));
    slot_image = *made;
  }

  // Starting from the undefined layout drops the old contents. The barrier still waits for
  // fragment shaders, as earlier passes may be sampling this image.
  image_barrier(gfx, cmd, p.scene_color->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  // Depth is kept when a pass reads it or when info.x is above zero.
  const bool keep_depth = plan.post.info.x > 0.0f ||
                          std::ranges::any_of(plan.passes, [](const auto& pass) { return reads_depth(pass.entry); });
  // The main pass gets this in place of the view's target: same size, but the post format.
  const ViewTarget scene{p.scene_color->image, p.scene_color->view, target.width, target.height, kPostFormat};
  auto entry_index = record_main_pass(r, gfx, cmd, slot, scene, inputs, keep_depth, shadow);
  if (!entry_index) return std::unexpected(std::move(entry_index.error()));
  // A reference into the renderer's entries, so they must stay put until the passes are recorded.
  const ViewTargetEntry& views = r.view_targets[*entry_index];

  zem_post::Post block = plan.post;
  // An all-zero matrix unless the shadow is valid and its light code is 1. The shadow map is bound
  // either way, so r.scene_shadow_map has to exist by now.
  block.shadow_view_proj = shadow.valid && shadow.light_code == 1 ? shadow.light_view_proj : glm::mat4(0.0f);
  // Pass numbers index fixed shares of 32 sets and uniform blocks; a plan going past that would
  // write into the next view's share.
  if (plan.passes.size() > zem_post::kMaxPostPasses) return zem::fail("too many post passes");

  constexpr VkPipelineStageFlags kTests =
      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  image_barrier(gfx, cmd, p.scene_color->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  // Depth can be written in the early or the late tests, so the barrier waits for both. It is
  // recorded even if no pass reads depth, because every set names this image in the read-only
  // layout.
  image_barrier(gfx, cmd, views.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kTests, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  write_buffer(p.post_uniforms, slot * kPostBlockStride, std::as_bytes(std::span(&block, 1)));

  // Picks one of the four view shares. Slots 1 and 5 both give 1, so views of the same frame must
  // not be four slots apart.
  const std::uint64_t n = slot % 4;
  // Maps a pass input to its view. An absent input or a target that was never created gives the
  // dummy.
  auto view_of = [&](const std::optional<zem_post::PostTarget>& input) -> VkImageView {
    if (!input) return p.dummy.view;
    switch (input->kind) {
      case zem_post::PostTarget::Kind::Scene: return p.scene_color->view;
      case zem_post::PostTarget::Kind::Output: return target.view;
      case zem_post::PostTarget::Kind::Target:
        if (input->index < p.targets.size() && p.targets[input->index]) return p.targets[input->index]->view;
        return p.dummy.view;
    }
    return p.dummy.view;
  };
  for (std::size_t i = 0; i < plan.passes.size(); ++i) {
    const zem_post::PostPass& pass = plan.passes[i];
    VkImageView out_view = target.view;
    VkImage out_image = target.image;
    VkFormat out_format = target.format;
    std::uint32_t w = target.width, h = target.height;
    const bool to_target = pass.target.kind == zem_post::PostTarget::Kind::Target;
    if (to_target) {
      const auto& image = p.targets[pass.target.index];
      if (!image) return zem::fail("post target missing");
      out_view = image->view;
      out_image = image->image;
      out_format = kPostFormat;
      w = image->width;
      h = image->height;
      // The pass redraws the whole image, so the old contents can go. Waiting for fragment shader
      // reads protects a pass that still samples what was there before.
      image_barrier(gfx, cmd, out_image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    } else if (pass.target.kind != zem_post::PostTarget::Kind::Output) {
      return zem::fail("post passes can't write the scene");
    }
    // An entry used for both a target and the output can need two pipelines, as the formats may
    // differ.
    auto pipeline = post_pipeline(p, gfx, pass.entry, out_format);
    if (!pipeline) return std::unexpected(std::move(pipeline.error()));
    // Frame id 7, slot 2 and pass 3 give 32768 + 2 x 8192 + 3 x 256 = 49920.
    const std::uint64_t pass_offset = (frame_id & 1) * kPassFrameStride + n * kPassViewStride + i * 256;
    const auto bytes = pass.uniform_bytes();
    // A pass has room for 256 bytes; more would run into the next pass's block.
    write_buffer(p.pass_uniforms, pass_offset, bytes);

    // Same split as the offset: frame id 7, slot 2, pass 3 give set 128 + 64 + 3 = 195. A set must
    // not be updated while the GPU may still use it, so even and odd frames have separate ones.
    const VkDescriptorSet set = p.sets[(frame_id & 1) * 128 + n * 32 + i];
    // Both buffer ranges start at 0 and span one block; the dynamic offsets given at bind time
    // select the actual block.
    const VkDescriptorBufferInfo post_info{p.post_uniforms.buffer, 0, sizeof(zem_post::Post)};
    const VkDescriptorBufferInfo pass_info{p.pass_uniforms.buffer, 0, 256};
    const VkDescriptorImageInfo sampler{p.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    constexpr VkImageLayout kRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    const std::array<VkDescriptorImageInfo, 4> images = {{{VK_NULL_HANDLE, view_of(pass.input_a), kRead},
                                                          {VK_NULL_HANDLE, view_of(pass.input_b), kRead},
                                                          {VK_NULL_HANDLE, views.depth.view, kRead},
                                                          {VK_NULL_HANDLE, r.scene_shadow_map->depth.view, kRead}}};
    std::array<VkWriteDescriptorSet, 7> writes{};
    for (std::uint32_t b = 0; b < 7; ++b) {
      writes[b] = vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[b].dstSet = set;
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
    }
    writes[0].descriptorType = writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    writes[0].pBufferInfo = &post_info;
    writes[1].pBufferInfo = &pass_info;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[2].pImageInfo = &sampler;
    for (std::uint32_t b = 3; b < 7; ++b) {
      writes[b].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      writes[b].pImageInfo = &images[b - 3];
    }
    // Has to come before the bind below, since updating a bound set would invalidate the command
    // buffer.
    d.vkUpdateDescriptorSets(gfx.device.handle, 7, writes.data(), 0, nullptr);

    auto color = vk_info<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    color.imageView = out_view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // The triangle covers every pixel, so nothing is loaded. A shader that discards pixels would
    // leave them undefined.
    color.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    auto info = vk_info<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    info.renderArea = {{0, 0}, {w, h}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &color;
    d.vkCmdBeginRendering(cmd, &info);
    const VkViewport viewport{0, 0, float(w), float(h), 0, 1};
    const VkRect2D scissor{{0, 0}, {w, h}};
    d.vkCmdSetViewport(cmd, 0, 1, &viewport);
    d.vkCmdSetScissor(cmd, 0, 1, &scissor);
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, *pipeline);
    // In binding order: the view's post block, then this pass's uniforms.
    const std::array<std::uint32_t, 2> offsets = {static_cast<std::uint32_t>(slot * kPostBlockStride),
                                                  static_cast<std::uint32_t>(pass_offset)};
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &set, 2, offsets.data());
    // No vertex buffer is bound; vs_post has to make the three corners itself.
    d.vkCmdDraw(cmd, 3, 1, 0, 0);
    d.vkCmdEndRendering(cmd);
    // Makes the result readable for later passes. The output keeps its attachment layout.
    if (to_target) {
      image_barrier(gfx, cmd, out_image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
    }
  }
  return {};
}

}  // namespace zem_render::vulkan
