// ShadowVolumes: creation, destruction, pipelines, the shadow-mesh cache and
// its maintenance.
#include "zem_shadow/vulkan.hpp"

#include <algorithm>

#include "vulkan_internal.hpp"
#include "zem_graphics/commands.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_shadow/shaders.hpp"

namespace zem_shadow {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using detail::vulkan_log;

// Works in vertices, not bytes. shadow_volumes_new may still lower the result to what the device
// can bind as one storage buffer.
std::uint64_t clamp_vertex_budget(std::uint64_t budget) {
  return std::clamp(budget, kMinPoolVertices, kMaxPoolVertices);
}

namespace detail {

// Copies the description into the graphics library's form. Both stages come from one module, so a
// caller picks a variant by entry-point names alone. A failure keeps the library's message behind
// a "shadow pipeline" prefix.
zem::Result<VkPipeline> create_shadow_pipeline(const Gfx& gfx, VkShaderModule module, VkPipelineLayout layout,
                                               const ShadowPipelineDesc& desc) {
  pipeline::PipelineDesc p;
  // Stride 0 leaves the vertex layout unset, which suits the full-screen pipelines: their three
  // vertices are drawn with no vertex buffer bound.
  if (desc.vertex_stride != 0) {
    pipeline::VertexLayout vertices;
    vertices.stride = desc.vertex_stride;
    for (auto [location, offset] : desc.attributes) {
      // Four floats per attribute take 16 bytes, so a stride of 32 with offsets 0 and 16 describes
      // two packed attributes.
      vertices.attributes.push_back({location, VK_FORMAT_R32G32B32A32_SFLOAT, offset});
    }
    p.vertex_layout = std::move(vertices);
  }
  p.vertex_module = module;
  p.vertex_entry = desc.vertex_entry;
  p.fragment_entry = desc.fragment_entry;
  p.layout = layout;
  p.topology = desc.topology;
  p.polygon_mode = desc.polygon_mode;
  p.color_format = desc.color_format;
  p.samples = desc.samples;
  // An undefined format is passed on as no format, since dynamic rendering needs the pipeline's
  // formats to agree with the attachments of the pass.
  if (desc.depth_format != VK_FORMAT_UNDEFINED) p.depth_format = desc.depth_format;
  if (desc.stencil_format != VK_FORMAT_UNDEFINED) p.stencil_format = desc.stencil_format;
  p.depth_test = desc.depth_test;
  p.depth_compare = desc.depth_compare;
  p.depth_clamp = desc.depth_clamp;
  if (desc.stencil_test) p.stencil = pipeline::StencilTest{desc.front, desc.back};
  // No blend state: blending off and nothing written.
  p.blend_state = desc.blend.value_or(VkPipelineColorBlendAttachmentState{});
  auto made = pipeline::create_graphics_pipeline(gfx.device(), p, module);
  if (!made) return zem::fail("shadow pipeline: {}", made.error().to_string());
  return made;
}

// The set is never freed by itself: it comes from a frame slot's pool, which start_frame resets as
// a whole. The order of the buffers is a contract with the shader, as buffer i lands at binding i.
zem::Result<VkDescriptorSet> allocate_storage_set(const Gfx& gfx, VkDescriptorPool pool, VkDescriptorSetLayout layout,
                                                  std::span<const VkBuffer> buffers) {
  auto set = allocate_set(gfx.device(), pool, layout);
  if (!set) return zem::fail("shadow descriptor pool exhausted: {}", set.error().to_string());
  DescriptorWriter writer;
  for (std::uint32_t i = 0; i < buffers.size(); ++i) {
    writer.buffer(*set, i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buffers[i]);
  }
  writer.update(gfx.device());
  return set;
}

}  // namespace detail

namespace {

using detail::create_shadow_pipeline;
using detail::ShadowPipelineDesc;

// Bindings 0 to count-1, one storage buffer each, visible to compute only. The numbering must
// agree with allocate_storage_set, which fills the sets made from this layout.
zem::Result<VkDescriptorSetLayout> storage_layout(const Gfx& gfx, std::uint32_t count) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (std::uint32_t i = 0; i < count; ++i) {
    bindings.push_back({i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  }
  return create_set_layout(gfx.device(), bindings);
}

zem::Result<VkDescriptorPool> storage_pool(const Gfx& gfx) {
  // 1024 sets of at most five buffers need 5120 descriptors, so the sets run out no later than the
  // descriptors. Layout 0 uses five and layout 1 three.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 5120};
  return create_descriptor_pool(gfx.device(), 1024, std::span(&size, 1));
}

// Needs extrude_module and compute_pipeline_layout already stored in s. Both compute entry points
// share them, so descriptor sets stay bound when the pipeline changes.
zem::Result<VkPipeline> create_compute_pipeline(const Gfx& gfx, const ShadowVolumes& s, const char* entry) {
  auto made = pipeline::create_compute_pipeline(gfx.device(), s.extrude_module, entry, s.compute_pipeline_layout);
  if (!made) return zem::fail("shadow compute pipeline: {}", made.error().to_string());
  return made;
}

VkStencilOpState stencil(VkStencilOp fail, VkStencilOp pass, VkStencilOp depth_fail, VkCompareOp compare,
                         std::uint32_t write_mask) {
  // The order is that of VkStencilOpState, with the depth-fail operation after the pass operation.
  // The compare mask is 0xFF and the reference 0, so NOT_EQUAL means "some volume count is left".
  return {fail, pass, depth_fail, compare, 0xFF, write_mask, 0};
}

// Builds the two counting pipelines and the four mask pipelines. Each handle goes into s as soon
// as it exists, so when a later one fails the caller's cleanup finds the earlier ones.
zem::Result<void> create_volume_pipelines(const Gfx& gfx, ShadowVolumes& s) {
  ShadowPipelineDesc volume;
  // One vec4 position per vertex, the same 16 bytes by which the pool buffer is sized.
  volume.vertex_stride = 16;
  volume.attributes = {{0, 0}};
  volume.depth_format = s.depth_stencil_format;
  volume.stencil_format = s.depth_stencil_format;
  volume.stencil_test = true;
  volume.depth_test = true;
  // Clamping keeps volume faces that lie beyond the far plane. Z-fail counts faces behind the
  // scene, so a face clipped there would leave the count unbalanced.
  volume.depth_clamp = s.depth_clamp;
  constexpr auto kKeep = VK_STENCIL_OP_KEEP;
  // Z-fail counts faces hidden behind the scene. For a surface inside a volume only the back face
  // is hidden, giving +1; for one in front of the volume both are, giving -1 + 1 = 0. Wrapping
  // makes the draw order irrelevant: 0 goes to 255 and back to 0.
  volume.front = stencil(kKeep, kKeep, VK_STENCIL_OP_DECREMENT_AND_WRAP, VK_COMPARE_OP_ALWAYS, 0xFF);
  volume.back = stencil(kKeep, kKeep, VK_STENCIL_OP_INCREMENT_AND_WRAP, VK_COMPARE_OP_ALWAYS, 0xFF);
  auto zfail = create_shadow_pipeline(gfx, s.volume_module, s.graphics_pipeline_layout, volume);
  if (!zfail) return zem::fail(std::move(zfail));
  s.zfail_pipeline = *zfail;
  // Z-pass counts the faces in front of the scene instead. A surface inside a volume has only the
  // front face before it, again +1, so both kinds of set can count into the same stencil with the
  // same sign.
  volume.front = stencil(kKeep, VK_STENCIL_OP_INCREMENT_AND_WRAP, kKeep, VK_COMPARE_OP_ALWAYS, 0xFF);
  volume.back = stencil(kKeep, VK_STENCIL_OP_DECREMENT_AND_WRAP, kKeep, VK_COMPARE_OP_ALWAYS, 0xFF);
  auto zpass = create_shadow_pipeline(gfx, s.volume_module, s.graphics_pipeline_layout, volume);
  if (!zpass) return zem::fail(std::move(zpass));
  s.zpass_pipeline = *zpass;

  // A full-screen draw that reads the stencil count and changes neither depth nor stencil. The
  // depth and stencil formats are still set because the draw runs in the pass that has those
  // attachments.
  ShadowPipelineDesc mask;
  mask.vertex_entry = "vs_full";
  mask.fragment_entry = "fs_mask";
  mask.depth_format = s.depth_stencil_format;
  mask.stencil_format = s.depth_stencil_format;
  mask.stencil_test = true;
  // Passes only where the count differs from 0. All operations keep the value and the write mask
  // is 0, so the draw can't disturb the count.
  mask.front = stencil(kKeep, kKeep, kKeep, VK_COMPARE_OP_NOT_EQUAL, 0);
  mask.back = mask.front;
  const VkColorComponentFlags channels[4] = {VK_COLOR_COMPONENT_R_BIT, VK_COLOR_COMPONENT_G_BIT,
                                             VK_COLOR_COMPONENT_B_BIT, VK_COLOR_COMPONENT_A_BIT};
  // One pipeline per mask channel, picked by the light's slot, because the write mask is fixed in
  // the pipeline. Up to four lights share one RGBA mask this way.
  for (int c = 0; c < 4; ++c) {
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
    // Reverse subtract gives destination minus source. The mask is cleared to 1, so a shadowed
    // sample of weight 0.25 leaves 0.75, and further samples of the light subtract from that.
    blend.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    // Alpha has its own blend equation and needs the same one, since channel 3 is a light like the
    // others.
    blend.alphaBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
    blend.colorWriteMask = channels[c];
    mask.blend = blend;
    auto p = create_shadow_pipeline(gfx, s.volume_module, s.graphics_pipeline_layout, mask);
    if (!p) return zem::fail(std::move(p));
    s.mask_pipelines[c] = *p;
  }
  return {};
}

// The device's largest storage-buffer range and whether its queue writes
// timestamps.
struct DeviceLimits {
  // In bytes; shadow_volumes_new divides it by 16 to get vertices.
  std::uint64_t max_storage_range = 0;
  bool timestamps = false;
};

// Queue families are queried twice, as Vulkan requires: first for the count, then to fill the
// array.
DeviceLimits device_limits(const Gfx& gfx) {
  DeviceLimits out;
  VkPhysicalDeviceProperties props{};
  gfx.instance().fns.vkGetPhysicalDeviceProperties(gfx.physical_device(), &props);
  out.max_storage_range = props.limits.maxStorageBufferRange;
  std::uint32_t count = 0;
  gfx.instance().fns.vkGetPhysicalDeviceQueueFamilyProperties(gfx.physical_device(), &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  gfx.instance().fns.vkGetPhysicalDeviceQueueFamilyProperties(gfx.physical_device(), &count, families.data());
  // Zero valid bits means the family can't write timestamps. The index is compared with the count
  // first, so the array is never read past its end.
  out.timestamps = gfx.queue_family_index() < count && families[gfx.queue_family_index()].timestampValidBits > 0 &&
                   props.limits.timestampComputeAndGraphics;
  return out;
}

}  // namespace

// Creates the objects in order of need: modules, layouts, compute pipelines, frame slots, buffers,
// then the graphics pipelines. Handles are stored in s at once, so a failure at one step releases
// what the steps before it made. Missing timestamps, depth clamp or line fill only reduce
// features; a missing depth/stencil format is an error.
zem::Result<ShadowVolumes> shadow_volumes_new(const Gfx& gfx, const zem_gamesys::shadow::ShadowSettings& settings) {
  if (!gfx.depth_format()) return zem::fail("no depth/stencil attachment format on this GPU");
  const DeviceFns& d = gfx.device().fns;
  ShadowVolumes s;
  s.depth_stencil_format = *gfx.depth_format();
  s.depth_clamp = gfx.features().depth_clamp;
  s.wireframe = gfx.features().fill_mode_non_solid;
  // Cleanup for a half-built object: shadow_volumes_destroy skips null handles, so it can run
  // after a failure at any step below.
  auto fail = [&](zem::Error e) -> zem::Result<ShadowVolumes> {
    shadow_volumes_destroy(s, gfx);
    return std::unexpected(std::move(e));
  };
  const DeviceLimits limits = device_limits(gfx);
  s.budget = clamp_vertex_budget(settings.vertex_budget);
  // A pool the device can't bind whole would fail every frame.
  s.capacity = std::min(s.budget, std::max<std::uint64_t>(limits.max_storage_range / 16, 1));
  // With 16 bytes per vertex, a range of 134217728 bytes holds 8388608 vertices. The lower bound
  // of 1 keeps the capacity from becoming zero.
  if (s.capacity < s.budget) {
    vulkan_log()->info("shadow volume pool clamped to {} vertices by the device's storage-buffer range", s.capacity);
  }
  // The lower half of the pool is the cached region, the rest the arena, which also takes the odd
  // vertex: a capacity of 1001 splits into 500 and 501.
  s.cached_region = s.capacity / 2;
  s.arena = s.capacity - s.cached_region;

  auto extrude = pipeline::create_shader_module(gfx, extrude_wgsl(), "zem_shadow extrude");
  if (!extrude) return fail(std::move(extrude.error()));
  s.extrude_module = *extrude;
  auto volume = pipeline::create_shader_module(gfx, volume_wgsl(), "zem_shadow volume");
  if (!volume) return fail(std::move(volume.error()));
  s.volume_module = *volume;

  // Set 0 holds the five shared buffers, in the order in which record_extrusion lists them: jobs,
  // pool, indirect commands, debug data, allocation table.
  auto l0 = storage_layout(gfx, 5);
  if (!l0) return fail(std::move(l0.error()));
  s.compute_layout0 = *l0;
  // Set 1 holds the caster's vertex buffer and its mesh's triangles and edges, so it changes from
  // mesh to mesh while set 0 stays bound.
  auto l1 = storage_layout(gfx, 3);
  if (!l1) return fail(std::move(l1.error()));
  s.compute_layout1 = *l1;
  {
    const std::array<VkDescriptorSetLayout, 2> layouts = {s.compute_layout0, s.compute_layout1};
    // Must equal the size of ComputePush, which is asserted to be 32 bytes where it is declared.
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 32};
    auto made = create_pipeline_layout(gfx.device(), layouts, std::span(&range, 1));
    if (!made) return fail(std::move(made.error()));
    s.compute_pipeline_layout = *made;
  }
  auto ep = create_compute_pipeline(gfx, s, "cs_extrude");
  if (!ep) return fail(std::move(ep.error()));
  s.extrude_pipeline = *ep;
  // Runs between the counting and the writing pass of the arena jobs.
  auto ap = create_compute_pipeline(gfx, s, "cs_allocate");
  if (!ap) return fail(std::move(ap.error()));
  s.allocate_pipeline = *ap;

  {
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                               nullptr};
    auto layout = create_set_layout(gfx.device(), std::span(&binding, 1));
    if (!layout) return fail(std::move(layout.error()));
    s.mask_layout = *layout;
    // Covers GraphicsPush: a 64-byte matrix and a 16-byte color. The range is visible to both
    // stages, so each push has to name both.
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 80};
    auto pipeline_layout = create_pipeline_layout(gfx.device(), std::span(&s.mask_layout, 1), std::span(&range, 1));
    if (!pipeline_layout) return fail(std::move(pipeline_layout.error()));
    s.graphics_pipeline_layout = *pipeline_layout;
    // View targets are evicted one at a time, so this pool allows freeing single sets. At most
    // kMaxViewTargets sets are alive, as view_target evicts before it allocates.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8};
    auto pool =
        create_descriptor_pool(gfx.device(), 8, std::span(&size, 1), VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
    if (!pool) return fail(std::move(pool.error()));
    s.mask_pool = *pool;
  }

  // Frames alternate between the slots by parity. Each has its own descriptor pool and readback
  // buffer, so the CPU handles one slot while the GPU may still use the other.
  for (ShadowFrameSlot& slot : s.slots) {
    auto pool = storage_pool(gfx);
    if (!pool) return fail(std::move(pool.error()));
    slot.pool = *pool;
    auto rb = create_buffer(gfx, kReadbackBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback,
                            "shadow volume counters readback", false);
    if (!rb) return fail(std::move(rb.error()));
    slot.readback = *rb;
  }

  // Four queries are a begin and an end for each parity. Without them the volumes still work; only
  // the GPU time stays unmeasured.
  if (gfx.timestamp_period() > 0.0f && limits.timestamps) {
    if (auto pool = create_timestamp_pool(gfx.device(), 4)) {
      s.timestamps = *pool;
      s.timestamp_period = gfx.timestamp_period();
    } else {
      vulkan_log()->info("shadow volumes: no timestamp queries, GPU time not measured");
    }
  } else {
    vulkan_log()->info("shadow volumes: the queue writes no timestamps, GPU time not measured");
  }

  // Compute shaders write the vertices as storage and the stencil draws read them as a vertex
  // buffer.
  auto pool =
      create_buffer(gfx, s.capacity * 16, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                    MemoryUse::DeviceLocal, "shadow volume pool", false);
  if (!pool) return fail(std::move(pool.error()));
  s.pool = *pool;
  // Written by transfers when commands are reset and by compute when volumes are built, then read
  // by the indirect draws.
  auto indirect = create_buffer(gfx, kIndirectBytes,
                                VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                MemoryUse::DeviceLocal, "shadow volume indirect draws", false);
  if (!indirect) return fail(std::move(indirect.error()));
  s.indirect = *indirect;
  auto debug =
      create_buffer(gfx, kDebugBufferBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                    MemoryUse::DeviceLocal, "shadow volume debug", false);
  if (!debug) return fail(std::move(debug.error()));
  s.debug = *debug;
  auto table = create_buffer(
      gfx, kAllocationTableBytes,
      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
      MemoryUse::DeviceLocal, "shadow volume allocation table", false);
  if (!table) return fail(std::move(table.error()));
  s.allocation_table = *table;
  // New device memory has undefined contents. Zeroed commands have a vertex count of 0 and draw
  // nothing, and a zeroed table reads back as empty sets.
  auto cleared = submit_once(gfx, [&](VkCommandBuffer cmd) {
    d.vkCmdFillBuffer(cmd, s.indirect.buffer, 0, VK_WHOLE_SIZE, 0);
    d.vkCmdFillBuffer(cmd, s.allocation_table.buffer, 0, VK_WHOLE_SIZE, 0);
  });
  if (!cleared) return fail(std::move(cleared.error()));

  // The placement state manages the cached region only. The arena's bounds go to the GPU in the
  // header that reset_commands writes.
  s.placement = placement_state_new(s.cached_region);
  if (!gfx.features().depth_clamp)
    vulkan_log()->info("shadow volumes: no depth clamp, volumes may clip at the far plane");
  if (!gfx.features().fill_mode_non_solid)
    vulkan_log()->info("shadow volumes: no line fill, wireframe debug drawn solid");
  // Has to follow the volume module, the graphics layout, the depth/stencil format and the
  // depth-clamp flag, all of which it reads from s.
  if (auto made = create_volume_pipelines(gfx, s); !made) return fail(std::move(made.error()));
  // 65536 vertices of 16 bytes are 1 MB, so a capacity of 1048576 is logged as 16 MB.
  vulkan_log()->info("shadow volumes: {} depth/stencil, depth clamp {}, {} MB pool",
                     static_cast<int>(s.depth_stencil_format), s.depth_clamp, s.capacity / 65536);
  return s;
}

// Waits for the device first, so buffers that frames in flight were using can go at once. Handles
// are nulled and containers cleared on the way, so a second call finds nothing left to destroy.
void shadow_volumes_destroy(ShadowVolumes& s, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice dev = gfx.device().handle;
  (void)d.vkDeviceWaitIdle(dev);
  auto pipeline = [&](VkPipeline& p) {
    if (p) d.vkDestroyPipeline(dev, p, nullptr);
    p = VK_NULL_HANDLE;
  };
  for (auto& [key, set] : s.debug_pipelines) {
    // The wireframe pipeline is null on devices without line fill, and the lambda skips it.
    for (VkPipeline* p : {&set.wireframe, &set.lines, &set.triangles, &set.volume, &set.stencil}) pipeline(*p);
  }
  s.debug_pipelines.clear();
  pipeline(s.extrude_pipeline);
  pipeline(s.allocate_pipeline);
  pipeline(s.zfail_pipeline);
  pipeline(s.zpass_pipeline);
  for (VkPipeline& p : s.mask_pipelines) pipeline(p);
  for (VkPipelineLayout* l : {&s.compute_pipeline_layout, &s.graphics_pipeline_layout}) {
    if (*l) d.vkDestroyPipelineLayout(dev, *l, nullptr);
    *l = VK_NULL_HANDLE;
  }
  for (VkDescriptorSetLayout* l : {&s.compute_layout0, &s.compute_layout1, &s.mask_layout}) {
    if (*l) d.vkDestroyDescriptorSetLayout(dev, *l, nullptr);
    *l = VK_NULL_HANDLE;
  }
  // Destroying the pool also frees its sets, which is why the view targets below only give up
  // their images.
  if (s.mask_pool) d.vkDestroyDescriptorPool(dev, s.mask_pool, nullptr);
  s.mask_pool = VK_NULL_HANDLE;
  auto buffer = [&](GpuBuffer& b) {
    if (b.buffer) destroy_buffer(b, gfx);
    b = {};
  };
  for (ShadowFrameSlot& slot : s.slots) {
    if (slot.pool) d.vkDestroyDescriptorPool(dev, slot.pool, nullptr);
    slot.pool = VK_NULL_HANDLE;
    for (JobUploadBuffer& u : slot.uploads) buffer(u.buffer);
    slot.uploads.clear();
    if (slot.debug_lines) buffer(*slot.debug_lines);
    slot.debug_lines.reset();
    buffer(slot.readback);
  }
  if (s.timestamps) d.vkDestroyQueryPool(dev, *s.timestamps, nullptr);
  s.timestamps.reset();
  // Their age no longer matters, because the device is idle.
  for (auto& [frame, b] : s.retired) buffer(b);
  s.retired.clear();
  for (auto& [key, mesh] : s.meshes) {
    if (mesh.triangles) buffer(*mesh.triangles);
    if (mesh.edges) buffer(*mesh.edges);
  }
  s.meshes.clear();
  for (GpuBuffer* b : {&s.pool, &s.indirect, &s.debug, &s.allocation_table}) buffer(*b);
  for (ShadowViewTarget& t : s.view_targets) {
    destroy_image(t.depth_stencil, gfx);
    destroy_image(t.mask, gfx);
  }
  s.view_targets.clear();
  for (VkShaderModule* m : {&s.extrude_module, &s.volume_module}) {
    if (*m) d.vkDestroyShaderModule(dev, *m, nullptr);
    *m = VK_NULL_HANDLE;
  }
}

// Adds up view targets, meshes, frame slots and the fixed buffers. Retired buffers that still wait
// for destruction are not included.
std::uint64_t shadow_gpu_bytes(const ShadowVolumes& s) {
  std::uint64_t bytes = 0;
  // Counts 4 bytes for the mask plus 8 for D32S8 or 4 for another depth format. At 1920x1080 with
  // D32S8 that is 2073600 * 12 = 24883200 bytes.
  const std::uint64_t per_pixel = s.depth_stencil_format == VK_FORMAT_D32_SFLOAT_S8_UINT ? 12 : 8;
  for (const ShadowViewTarget& t : s.view_targets) bytes += std::uint64_t{t.width} * t.height * per_pixel;
  for (const auto& [key, m] : s.meshes) {
    if (m.gpu_data()) bytes += m.triangles->size + m.edges->size;
  }
  for (const ShadowFrameSlot& slot : s.slots) {
    for (const JobUploadBuffer& u : slot.uploads) bytes += u.buffer.size;
    if (slot.debug_lines) bytes += slot.debug_lines->size;
    bytes += slot.readback.size;
  }
  return bytes + s.pool.size + s.indirect.size + s.debug.size + s.allocation_table.size;
}

// Returns the cached adjacency of a mesh, or builds and uploads it on a miss; gather runs only
// then. The counts guard against a key that now names another mesh. Failures are cached too, so an
// unusable mesh isn't gathered again for each request.
std::optional<ShadowMeshInfo> shadow_mesh(ShadowVolumes& s, const Gfx& gfx, std::uint64_t key,
                                          std::uint64_t vertex_count, std::uint64_t index_count,
                                          const std::function<std::optional<ShadowMeshGeometry>()>& gather) {
  if (auto it = s.meshes.find(key); it != s.meshes.end()) {
    ShadowMeshEntry& e = it->second;
    if (e.vertex_count == vertex_count && e.index_count == index_count) {
      e.last_used = s.frame;
      // An entry without buffers records an earlier failure.
      if (!e.gpu_data()) return std::nullopt;
      return e.info;
    }
    // Another mesh under the same key: retire the old one's buffers.
    if (e.triangles) s.retired.emplace_back(s.frame, *e.triangles);
    // The buffers wait in the retired list because frames still in flight may read them.
    if (e.edges) s.retired.emplace_back(s.frame, *e.edges);
    // e refers to the erased entry and must not be used below.
    s.meshes.erase(it);
  }
  ShadowMeshEntry entry;
  entry.last_used = s.frame;
  entry.vertex_count = vertex_count;
  entry.index_count = index_count;
  // Stores the entry without buffers as a remembered failure. It moves entry away, so the caller
  // has to return right after.
  auto not_castable = [&]() -> std::optional<ShadowMeshInfo> {
    entry.info = {};
    s.meshes[key] = std::move(entry);
    return std::nullopt;
  };
  std::optional<ShadowMeshGeometry> geometry = gather();
  if (!geometry) return not_castable();
  const MeshAdjacency a = build_adjacency(geometry->positions, geometry->indices);
  if (a.triangles.empty()) {
    vulkan_log()->warn("shadow caster has no usable triangles: {}", to_string(a.report));
    return not_castable();
  }
  ShadowMeshInfo info;
  info.triangles = static_cast<std::uint32_t>(a.triangles.size());
  info.edges = static_cast<std::uint32_t>(a.edges.size());
  info.bounds = {a.bounds_min[0], a.bounds_min[1], a.bounds_min[2], a.bounds_max[0], a.bounds_max[1], a.bounds_max[2]};
  info.report = a.report;
  // Closed means that no edge is open, shared by too many triangles or wound inconsistently. One
  // such edge is enough for the two-sided path.
  info.closed = a.report.open_edges == 0 && a.report.nonmanifold_edges == 0 && a.report.flipped_pairs == 0;
  if (!info.closed) vulkan_log()->debug("open shadow caster, two-sided extrusion: {}", to_string(a.report));
  auto triangles =
      upload_bytes(gfx, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, std::as_bytes(std::span(a.triangles)), "shadow triangles");
  if (!triangles) {
    vulkan_log()->error("shadow adjacency upload: {}", triangles.error());
    return not_castable();
  }
  auto edges = upload_bytes(gfx, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, std::as_bytes(std::span(a.edges)), "shadow edges");
  if (!edges) {
    // Not yet part of an entry, so nothing else would release it. No frame has recorded it, so it
    // needn't be retired.
    destroy_buffer(*triangles, gfx);
    vulkan_log()->error("shadow adjacency upload: {}", edges.error());
    return not_castable();
  }
  // The entry gets its buffers only after both uploads succeeded, so it holds either both or
  // neither.
  entry.triangles = *triangles;
  entry.edges = *edges;
  entry.info = info;
  s.meshes[key] = std::move(entry);
  return info;
}

// Splits the list by age and touches no GPU object. A buffer retired in frame 10 is first
// destroyed in frame 11 + kRetireFrames, since the comparison is strict.
std::pair<std::vector<std::pair<std::uint64_t, GpuBuffer>>, std::vector<std::pair<std::uint64_t, GpuBuffer>>>
partition_retired(std::vector<std::pair<std::uint64_t, GpuBuffer>> retired, std::uint64_t frame) {
  std::vector<std::pair<std::uint64_t, GpuBuffer>> destroy, keep;
  for (auto& r : retired) (r.first + kRetireFrames < frame ? destroy : keep).push_back(std::move(r));
  return {std::move(destroy), std::move(keep)};
}

// Ages out meshes, retired buffers, cached sets, measured set sizes and caster entries, all
// against the same frame counter.
void evict_unused_shadow_cache(ShadowVolumes& s, const Gfx& gfx) {
  const std::uint64_t now = s.frame;
  for (auto it = s.meshes.begin(); it != s.meshes.end();) {
    // Remembered failures go at each pass, so a mesh that couldn't be used gets another try. A
    // usable mesh last used in frame 100 stays through frame 100 + kMeshLifetime.
    if (!it->second.gpu_data() || it->second.last_used + kMeshLifetime < now) {
      // Stamped with the current frame, so the partition below keeps it for now.
      if (it->second.triangles) s.retired.emplace_back(now, *it->second.triangles);
      if (it->second.edges) s.retired.emplace_back(now, *it->second.edges);
      it = s.meshes.erase(it);
    } else {
      ++it;
    }
  }
  auto [destroy, keep] = partition_retired(std::move(s.retired), now);
  for (auto& [frame, b] : destroy) destroy_buffer(b, gfx);
  s.retired = std::move(keep);
  // Set before evict_cached_sets, which receives the current frame only through the placement
  // state.
  s.placement.frame = now;
  evict_cached_sets(s.placement);
  std::erase_if(s.placement.set_sizes, [&](const auto& kv) { return kv.second.frame + kMeshLifetime < now; });
  // A caster that returns after this counts as newly seen, and refresh_caster_cache then starts it
  // with changed_frame 0.
  std::erase_if(s.caster_cache.entries, [&](const auto& kv) { return kv.second.seen_frame + kMeshLifetime < now; });
}

}  // namespace zem_shadow
