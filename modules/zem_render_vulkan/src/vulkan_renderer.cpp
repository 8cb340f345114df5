// Renderer construction and teardown, descriptor helpers and the lifetime of
// per-frame GPU objects.
#include <algorithm>
#include <cstring>

#include "vulkan.hpp"
#include "vulkan_internal.hpp"
#include "vulkan_shaders.hpp"
#include "vulkan_shadow.hpp"
#include "vulkan_ui.hpp"
#include "zem_base/log.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;

namespace {

// Builds a VulkanRenderer step by step, takes it apart again, and decides when objects dropped by
// a frame may really be destroyed. Creation runs through build(), where the sample count and
// ray-query support chosen first shape the shader module, and the set layouts and pool must exist
// before a descriptor set is allocated. A failure at any step hands the half-built renderer to
// renderer_destroy, which therefore copes with missing parts. While frames run, next_view_slot and
// release_retired both rely on frame ids that grow by one, since they treat resources as shared by
// two alternating frames.
constexpr const char* kMeshNames[] = {"Cube", "Sphere", "Plane", "Quad", "Cylinder", "Torus", "Pyramid"};

// Each binding holds one descriptor and no immutable sampler, so samplers have to be written into
// the set like the images.
VkDescriptorSetLayoutBinding binding(std::uint32_t index, VkDescriptorType type, VkShaderStageFlags stages) {
  return {index, type, 1, stages, nullptr};
}

zem::Result<VkDescriptorSetLayout> create_layout(const Gfx& gfx, std::span<const VkDescriptorSetLayoutBinding> b) {
  return create_set_layout(gfx.device(), b);
}

// Group 0: frame block, scene shadow map and, with ray queries, the scene's
// acceleration structure (partially bound: it exists only once built).
zem::Result<VkDescriptorSetLayout> frame_layout(const Gfx& gfx, bool ray_query) {
  // Bindings 0 and 1 exist with or without ray queries, so the code that writes them need not know
  // which variant was built.
  std::vector<VkDescriptorSetLayoutBinding> b = {
      binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT),
      binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT)};
  if (!ray_query) return create_layout(gfx, b);
  b.push_back(binding(2, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, VK_SHADER_STAGE_FRAGMENT_BIT));
  // The flags run parallel to the bindings in b, one entry for each; adding a binding means adding
  // a flag at the same position. Partially bound lets a set be used while binding 2 is still
  // unwritten, as long as no shader invocation actually reads it.
  const std::array<VkDescriptorBindingFlags, 3> flags = {0, 0, VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT};
  return create_set_layout(gfx.device(), b, flags);
}

zem::Result<VkDescriptorSetLayout> ray_layout(const Gfx& gfx) {
  // The stage masks limit which ray shaders may read a binding: only the acceleration structure is
  // shared, by ray generation and closest hit. A shader stage that starts using another binding
  // needs its bit added here.
  std::array b = {binding(0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
                          VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR),
                  binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_RAYGEN_BIT_KHR),
                  binding(2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_RAYGEN_BIT_KHR),
                  binding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR),
                  binding(4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_MISS_BIT_KHR),
                  binding(5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR)};
  return create_layout(gfx, b);
}

// Uploads vertices first and indices second. The caller gets a mesh only when both buffers exist
// and then owns them; the counts come from the CPU arrays, so index_count is a number of indices,
// not of triangles.
zem::Result<GpuMesh> upload_mesh(const Gfx& gfx, const MeshData& data, std::string_view name) {
  const VkBufferUsageFlags extra = mesh_buffer_usage(gfx);
  GpuMesh mesh;
  auto vertices = upload_buffer(gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | extra, std::span(data.vertices), name);
  if (!vertices) return zem::fail(std::move(vertices));
  mesh.vertices = *vertices;
  auto indices = upload_buffer(gfx, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | extra, std::span(data.indices), name);
  if (!indices) {
    // The mesh has not reached the renderer yet, so renderer_destroy could not find this buffer;
    // it must be released here.
    destroy_buffer(mesh.vertices, gfx);
    return zem::fail(std::move(indices));
  }
  mesh.indices = *indices;
  mesh.index_count = static_cast<std::uint32_t>(data.indices.size());
  mesh.vertex_count = static_cast<std::uint32_t>(data.vertices.size());
  return mesh;
}

// Binds a window of one Frame at offset 0. Because the type is dynamic, the offset given when the
// set is bound moves that window along the buffer, so one set serves every view slot without being
// rewritten. Both group 0 sets use this helper and so accept the same offsets.
void write_frame_binding(const Gfx& gfx, VkDescriptorSet set, const GpuBuffer& frame_uniforms) {
  DescriptorWriter()
      .buffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, frame_uniforms.buffer, 0, sizeof(Frame))
      .update(gfx.device());
}

// Evaluates the expression once and returns its error from the enclosing function. A successful
// value is dropped, so it suits only calls that return nothing, such as step(). The do/while
// wrapper makes it behave as a single statement.
#define ZEM_TRY(expr)                        \
  do {                                       \
    if (auto zem_try_ = (expr); !zem_try_) { \
      return zem::fail(std::move(zem_try_)); \
    }                                        \
  } while (0)

// Each handle is stored in r as soon as it is made, before the next call that can fail. That is
// what lets renderer_destroy clean up after an early return; a handle kept only in a local
// variable across a failing call would leak.
zem::Result<void> build(VulkanRenderer& r, const Gfx& gfx, int stop_before, std::uint32_t samples) {
  // Fails on purpose when n equals stop_before, which exercises the cleanup of a partly built
  // renderer. Only the numbers passed to step() below can stop construction: 0, 1, 3, 4, 5, 6, 8
  // and 9. With -1 none matches and the build runs through.
  auto step = [&](int n) -> zem::Result<void> {
    if (n == stop_before) return zem::fail("construction stopped before step {}", n);
    return {};
  };

  ZEM_TRY(step(0));
  auto targets = choose_targets(gfx, samples);
  if (!targets) return zem::fail(std::move(targets));
  r.samples = targets->samples;
  r.depth_format = targets->depth_format;
  r.ray_query = gfx.features().ray_query;

  // 1-2: the module for this device.
  ZEM_TRY(step(1));
  // The shader text depends on the sample count and on ray-query support, so both must be settled
  // in r before this point. Changing either one later would leave the module out of step with the
  // targets.
  auto module = pipeline::create_shader_module(
      gfx, builtin_shader_text({static_cast<std::uint32_t>(r.samples), r.ray_query}), kBuiltinModuleName);
  if (!module) return zem::fail(std::move(module));
  r.shader_module = *module;

  // 3: set layouts, groups 0, 1, 3, 2, then the ray-tracing one.
  ZEM_TRY(step(3));
  // The layouts are created in the order 0, 1, 3, 2 but stored under their group number, and it is
  // the array index that the pipeline layout and allocate_set go by.
  auto l0 = frame_layout(gfx, r.ray_query);
  if (!l0) return zem::fail(std::move(l0));
  r.set_layouts[0] = *l0;
  std::array b1 = {binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT),
                   binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT)};
  auto l1 = create_layout(gfx, b1);
  if (!l1) return zem::fail(std::move(l1));
  r.set_layouts[1] = *l1;
  std::array b3 = {binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT)};
  auto l3 = create_layout(gfx, b3);
  if (!l3) return zem::fail(std::move(l3));
  r.set_layouts[3] = *l3;
  std::array b2 = {binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT),
                   binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT),
                   binding(2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT)};
  auto l2 = create_layout(gfx, b2);
  if (!l2) return zem::fail(std::move(l2));
  r.set_layouts[2] = *l2;
  // Without ray-tracing pipelines this layout stays null, and renderer_destroy tests for that
  // before destroying it.
  if (gfx.features().ray_tracing_pipeline) {
    auto lr = ray_layout(gfx);
    if (!lr) return zem::fail(std::move(lr));
    r.ray_set_layout = *lr;
  }

  // 4: pipeline layout, pool, sampler.
  ZEM_TRY(step(4));
  // One range covers both stages, so Vulkan requires every push into it to name the vertex and
  // fragment stages together, even when only one of them reads the data.
  const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(Push)};
  auto pipeline_layout = create_pipeline_layout(gfx.device(), std::span(r.set_layouts).first(4), std::span(&push, 1));
  if (!pipeline_layout) return zem::fail(std::move(pipeline_layout));
  r.pipeline_layout = *pipeline_layout;
  const std::array<VkDescriptorPoolSize, 7> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 608},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLER, 512},
                                                      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 514},
                                                      {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2},
                                                      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4},
                                                      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}}};
  auto pool_sizes = descriptor_pool_sizes(gfx.features(), sizes);
  // The free flag is required because retired sets are returned one by one through
  // vkFreeDescriptorSets; without it a set could be given back only by resetting or destroying the
  // whole pool.
  auto pool = create_descriptor_pool(gfx.device(), 1056, pool_sizes, VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
  if (!pool) return zem::fail(std::move(pool));
  r.pool = *pool;
  auto sampler = create_sampler(
      gfx.device(), {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, 1000.0f});
  if (!sampler) return zem::fail(std::move(sampler));
  r.sampler = *sampler;

  // 5: frame uniforms and their set.
  ZEM_TRY(step(5));
  auto frames = create_buffer(gfx, kFrameUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                              "frame uniforms", false);
  if (!frames) return zem::fail(std::move(frames));
  r.frame_uniforms = *frames;
  // Only binding 0 is written in this step. Binding 1, the shadow map, stays unwritten until
  // ensure_scene_shadow_map runs, so that call has to come before a draw that reads the map
  // through this set.
  auto frame_set = allocate_set(r, gfx, 0);
  if (!frame_set) return zem::fail(std::move(frame_set));
  r.frame_set = *frame_set;
  write_frame_binding(gfx, r.frame_set, r.frame_uniforms);

  // 6: the seven primitive meshes.
  ZEM_TRY(step(6));
  for (MeshKind kind : kMeshKinds) {
    // The enum value indexes kMeshNames, so the names must stay in the order of MeshKind, and a
    // new kind needs a name at its own position.
    auto mesh = upload_mesh(gfx, build_primitive_mesh(kind), kMeshNames[static_cast<std::size_t>(kind)]);
    if (!mesh) return zem::fail(std::move(mesh));
    r.primitives.emplace(kind, *mesh);
  }

  // 7: the caches start empty.
  r.ray_tracing_unavailable = !gfx.features().ray_tracing_pipeline;

  // 8: the white texture.
  ZEM_TRY(step(8));
  const std::array<std::byte, 4> white_pixel = {std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
  auto white = create_texture(gfx, 1, 1, white_pixel, true, "white");
  if (!white) return zem::fail(std::move(white));
  r.white = *white;
  // texture_set needs the group 1 layout, the pool and the sampler, which is why the white texture
  // comes after steps 3 and 4.
  auto white_set = texture_set(r, gfx, r.white.view);
  if (!white_set) return zem::fail(std::move(white_set));
  r.white_set = *white_set;
  // The shadow map's own pass binds white where the map would be; none of
  // its shaders sample the map.
  auto shadow_pass_set = allocate_set(r, gfx, 0);
  if (!shadow_pass_set) return zem::fail(std::move(shadow_pass_set));
  r.shadow_pass_frame_set = *shadow_pass_set;
  write_frame_binding(gfx, r.shadow_pass_frame_set, r.frame_uniforms);
  DescriptorWriter()
      .image(r.shadow_pass_frame_set, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, r.white.view,
             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .update(gfx.device());

  // 9: ray tracing, which only switches the reflections off when it fails.
  ZEM_TRY(step(9));
  ray_state_new(r, gfx);
  return {};
}

#undef ZEM_TRY

}  // namespace

// Starts at the wanted count, clamped to 1..64, and halves until a count is supported by color,
// depth and sampled depth alike. With 8 wanted and a common mask of 1|4, 8 & 5 is zero, then 4 & 5
// matches and 4 is returned. The single-bit test is needed because a wanted value such as 6 would
// overlap the bits for 2 and 4 without being a count itself. One sample is the fallback and is not
// checked against the masks.
VkSampleCountFlagBits usable_samples(std::uint32_t wanted, VkSampleCountFlags color_counts,
                                     VkSampleCountFlags depth_counts, VkSampleCountFlags sampled_depth_counts) {
  const VkSampleCountFlags usable = color_counts & depth_counts & sampled_depth_counts;
  for (std::uint32_t n = std::min<std::uint32_t>(std::max<std::uint32_t>(wanted, 1), 64); n > 1; n /= 2) {
    if ((usable & n) != 0 && std::has_single_bit(n)) return static_cast<VkSampleCountFlagBits>(n);
  }
  return VK_SAMPLE_COUNT_1_BIT;
}

zem::Result<TargetChoice> choose_targets(const Gfx& gfx, std::uint32_t wanted_samples) {
  auto log = zem::log::target("zem_render::vulkan");
  TargetChoice out;
  // The main pass samples its depth (water shores, post passes), so the depth
  // format must be sampled as well as an attachment.
  constexpr VkFormatFeatureFlags need =
      VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  bool found = false;
  // Listed in order of preference; the first format that supports both uses with optimal tiling
  // wins. Comparing with the whole mask matters, as a format that can only be an attachment would
  // pass a plain non-zero test.
  for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D16_UNORM}) {
    VkFormatProperties props{};
    gfx.instance().fns.vkGetPhysicalDeviceFormatProperties(gfx.physical_device(), f, &props);
    if ((props.optimalTilingFeatures & need) == need) {
      out.depth_format = f;
      found = true;
      break;
    }
  }
  if (!found) return zem::fail("no sampled depth format on this GPU");
  if (out.depth_format != kSceneDepthFormat) {
    log->warn("depth format {} is not usable here; using {}", format_name(kSceneDepthFormat),
              format_name(out.depth_format));
  }
  VkPhysicalDeviceProperties props{};
  gfx.instance().fns.vkGetPhysicalDeviceProperties(gfx.physical_device(), &props);
  out.samples = usable_samples(wanted_samples, props.limits.framebufferColorSampleCounts,
                               props.limits.framebufferDepthSampleCounts, props.limits.sampledImageDepthSampleCounts);
  // A wanted count of 0 is treated as 1, as in usable_samples, so it does not trigger the warning.
  // A value above 64 does, because it was clamped.
  if (static_cast<std::uint32_t>(out.samples) != std::max<std::uint32_t>(wanted_samples, 1)) {
    log->warn("{}x MSAA is not available for sampled depth; using {}x", wanted_samples,
              static_cast<std::uint32_t>(out.samples));
  }
  return out;
}

// The group indexes set_layouts directly and must be 0 to 3. The new set comes back unwritten and
// belongs to the renderer's pool, so it lives until it is freed there or the pool is destroyed.
zem::Result<VkDescriptorSet> allocate_set(VulkanRenderer& renderer, const Gfx& gfx, std::uint32_t group) {
  return zem_graphics::allocate_set(gfx.device(), renderer.pool, renderer.set_layouts[group]);
}

// Makes a group 1 set that pairs the view with the shared sampler. The set refers to the view
// without owning it, so the view has to outlive every use of the set, and the image must be in the
// shader-read layout whenever it is sampled.
zem::Result<VkDescriptorSet> texture_set(VulkanRenderer& renderer, const Gfx& gfx, VkImageView view) {
  auto set = allocate_set(renderer, gfx, 1);
  if (!set) return set;
  DescriptorWriter()
      .image(*set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .sampler(*set, 1, renderer.sampler)
      .update(gfx.device());
  return set;
}

zem::Result<std::unique_ptr<VulkanRenderer>> detail::renderer_new_until(const Gfx& gfx, int stop_before,
                                                                        std::uint32_t samples) {
  auto renderer = std::make_unique<VulkanRenderer>();
  // A failed build is torn down here, since the unique_ptr alone would free the struct but is not
  // relied on to release the GPU objects. The original error is passed on after the cleanup.
  if (auto built = build(*renderer, gfx, stop_before, samples); !built) {
    renderer_destroy(*renderer, gfx);
    return zem::fail(std::move(built));
  }
  return renderer;
}

zem::Result<std::unique_ptr<VulkanRenderer>> renderer_new(const Gfx& gfx) {
  return renderer_new(gfx, gfx.msaa_samples());
}

zem::Result<std::unique_ptr<VulkanRenderer>> renderer_new(const Gfx& gfx, std::uint32_t samples) {
  // No step has the number -1, so this always attempts the full build.
  return detail::renderer_new_until(gfx, -1, samples);
}

namespace {

void destroy_mesh(GpuMesh& mesh, const Gfx& gfx) {
  destroy_buffer(mesh.vertices, gfx);
  destroy_buffer(mesh.indices, gfx);
}

// Skips null handles, so a caller may pass sets that were never allocated. The early return also
// avoids a call with a count of zero, which Vulkan does not allow.
void free_sets(VulkanRenderer& r, const Gfx& gfx, std::span<const VkDescriptorSet> sets) {
  std::vector<VkDescriptorSet> live;
  for (VkDescriptorSet s : sets) {
    if (s) live.push_back(s);
  }
  if (live.empty() || !r.pool) return;
  // Freeing back into the pool cannot fail in a way that could be repaired.
  (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, r.pool, static_cast<std::uint32_t>(live.size()),
                                              live.data());
}

void free_retired(VulkanRenderer& r, const Gfx& gfx, Retired& item) {
  for (auto& b : item.buffers) destroy_buffer(b, gfx);
  for (auto& i : item.images) destroy_image(i, gfx);
  free_sets(r, gfx, item.sets);
  // Emptying the item marks it as done: release_retired erases entries that hold nothing, and a
  // second pass finds no handles to destroy again.
  item = {};
}

}  // namespace

// Releases the images but leaves the entry and its optionals as they are, so the caller must drop
// or replace the entry afterwards, as renderer_destroy does by clearing the list.
void destroy_view_target(ViewTargetEntry& entry, const Gfx& gfx) {
  if (entry.msaa_color) destroy_image(*entry.msaa_color, gfx);
  destroy_image(entry.depth, gfx);
  if (entry.water_radiance) destroy_image(*entry.water_radiance, gfx);
}

// Runs both for a finished renderer and for one whose construction stopped early, hence the null
// tests on raw handles. The order goes from users to what they use: pipelines and images first,
// then the layouts, the pool and the shader module. Containers are cleared and handles nulled
// along the way.
void renderer_destroy(VulkanRenderer& r, const Gfx& gfx) {
  const DeviceFns& d = gfx.device().fns;
  VkDevice dev = gfx.device().handle;
  // 1: nothing submitted may still use what follows.
  (void)d.vkDeviceWaitIdle(dev);
  // 2-3: shadow volumes and their prepass pipelines.
  destroy_volume_shadows(r, gfx);
  r.volume_shadow_frame.reset();
  destroy_interface_state(r, gfx);
  // 4-6: acceleration structures, ray tracing and the water ray buffers.
  destroy_ray_state(r, gfx);
  // 7: the post state with its targets and pipelines.
  if (r.post) destroy_post_targets(*r.post, gfx);
  r.post.reset();
  // 8: the scene shadow map.
  if (r.scene_shadow_map) {
    destroy_image(r.scene_shadow_map->depth, gfx);
    destroy_image(r.scene_shadow_map->compatibility, gfx);
    r.scene_shadow_map.reset();
  }
  // 10: material shaders.
  for (auto& [path, entry] : r.material_shaders) pipeline::release_material_shader(entry, gfx);
  r.material_shaders.clear();
  // 11: the pipeline table.
  for (auto& [format, set] : r.pipelines) {
    // Builds still running end first; what they made goes with the rest.
    for (std::size_t i = 0; i < kScenePipelineCount; ++i) {
      // Taking the result moves a finished pipeline into built, where the loop below destroys it
      // along with the others. When a build failed, its entry in built is left as it was.
      if (!set.pending[i].pending()) continue;
      if (auto made = set.pending[i].take()) set.built[i] = *made;
    }
    for (VkPipeline& p : set.built) {
      if (p) d.vkDestroyPipeline(dev, p, nullptr);
      p = VK_NULL_HANDLE;
    }
  }
  r.pipelines.clear();
  // 12: meshes, textures, the white texture.
  for (auto& [e, mesh] : r.terrain_meshes) destroy_mesh(mesh, gfx);
  r.terrain_meshes.clear();
  r.terrain_hashes.clear();
  for (auto& [e, grass] : r.grass_heights) destroy_buffer(grass.buffer, gfx);
  r.grass_heights.clear();
  for (auto& [e, mesh] : r.deformed_meshes) destroy_mesh(mesh, gfx);
  r.deformed_meshes.clear();
  r.deformed_builds.clear();
  for (auto& retired : r.retired_meshes) destroy_mesh(retired.mesh, gfx);
  r.retired_meshes.clear();
  for (auto& [path, model] : r.model_meshes) {
    if (model.mesh) destroy_mesh(*model.mesh, gfx);
  }
  r.model_meshes.clear();
  for (auto& [kind, mesh] : r.primitives) destroy_mesh(mesh, gfx);
  r.primitives.clear();
  for (auto& [path, texture] : r.textures) destroy_image(texture.image, gfx);
  r.textures.clear();
  r.texture_load_records.clear();
  r.material_stamps.clear();
  r.model_cache.clear();
  destroy_image(r.white, gfx);
  // 13: view targets, frame uniforms, instance buffers, and what frames retired.
  for (auto& entry : r.view_targets) destroy_view_target(entry, gfx);
  r.view_targets.clear();
  for (auto& [id, target] : r.offscreen_targets) destroy_image(target.image, gfx);
  r.offscreen_targets.clear();
  if (r.shared_radiance) destroy_image(r.shared_radiance->image, gfx);
  r.shared_radiance.reset();
  destroy_buffer(r.frame_uniforms, gfx);
  for (auto& buffer : r.draw_instances) {
    if (buffer) destroy_buffer(*buffer, gfx);
    buffer.reset();
  }
  // The descriptor sets of these items are not freed one by one, because destroying the pool
  // further down frees them all. The age test of release_retired is not needed either after the
  // wait for the device.
  for (auto& item : r.retired) {
    for (auto& b : item.buffers) destroy_buffer(b, gfx);
    for (auto& i : item.images) destroy_image(i, gfx);
  }
  r.retired.clear();
  // 14: sampler, layouts, pool (which frees every set), module.
  if (r.sampler) d.vkDestroySampler(dev, r.sampler, nullptr);
  if (r.ray_set_layout) d.vkDestroyDescriptorSetLayout(dev, r.ray_set_layout, nullptr);
  if (r.pool) d.vkDestroyDescriptorPool(dev, r.pool, nullptr);
  if (r.pipeline_layout) d.vkDestroyPipelineLayout(dev, r.pipeline_layout, nullptr);
  for (VkDescriptorSetLayout& layout : r.set_layouts) {
    if (layout) d.vkDestroyDescriptorSetLayout(dev, layout, nullptr);
    layout = VK_NULL_HANDLE;
  }
  if (r.shader_module) d.vkDestroyShaderModule(dev, r.shader_module, nullptr);
  r.sampler = VK_NULL_HANDLE;
  r.ray_set_layout = VK_NULL_HANDLE;
  r.pool = VK_NULL_HANDLE;
  r.pipeline_layout = VK_NULL_HANDLE;
  r.shader_module = VK_NULL_HANDLE;
  // These sets ceased to exist with the pool, so the handles are only cleared, never freed.
  r.frame_set = r.shadow_pass_frame_set = r.white_set = r.ray_set = VK_NULL_HANDLE;
}

// Takes over the objects without destroying anything. The frame_id inside must be that of the last
// frame using them, since release_retired measures the delay from it.
void retire(VulkanRenderer& renderer, Retired objects) { renderer.retired.push_back(std::move(objects)); }

void release_retired(VulkanRenderer& renderer, const Gfx& gfx, std::uint64_t frame_id) {
  // An item is freed two frames after its own: at frame 7 those from frame 5 or earlier go, while
  // one from frame 6 waits until frame 8. The test for frame_id >= 2 comes first because the
  // subtraction is unsigned; at frame 1 it would wrap to a huge number and free everything.
  auto done = [&](const Retired& item) { return frame_id >= 2 && item.frame_id <= frame_id - 2; };
  for (auto& item : renderer.retired) {
    if (done(item)) free_retired(renderer, gfx, item);
  }
  // Freed items were emptied above, so emptiness identifies them here. An item retired with
  // nothing in it is dropped too, whatever its age.
  std::erase_if(renderer.retired,
                [&](const Retired& item) { return item.buffers.empty() && item.images.empty() && item.sets.empty(); });
}

// Gives even frames slots 0 to 3 and odd frames 4 to 7, so two successive frames never write the
// same slot. The third view of frame 5 gets 4 * 1 + 2 = 6. The counter restarts when the frame id
// changes, so all views of a frame must pass the same id.
std::uint32_t next_view_slot(VulkanRenderer& r, std::uint64_t frame_id) {
  if (frame_id != r.last_frame_id) {
    r.last_frame_id = frame_id;
    r.views_in_frame = 0;
  }
  // The clamp keeps the slot inside its half of the range, so it cannot spill into the slots of
  // the other frame.
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.views_in_frame, 3));
  ++r.views_in_frame;
  return 4 * static_cast<std::uint32_t>(frame_id & 1) + n;
}

// Creates the map on the first call and returns at once on later ones, so the descriptor is
// written a single time. After a failure nothing is stored, and the next call tries again.
zem::Result<void> ensure_scene_shadow_map(VulkanRenderer& r, const Gfx& gfx) {
  if (r.scene_shadow_map) return {};
  auto made = create_scene_shadow_map(gfx, r.depth_format);
  if (!made) return zem::fail(std::move(made));
  const SceneShadowMap map = *made;
  r.scene_shadow_map = map;
  // Only frame_set is pointed at the map; shadow_pass_frame_set keeps the white texture.
  DescriptorWriter()
      .image(r.frame_set, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, map.depth.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .update(gfx.device());
  return {};
}

}  // namespace zem_render::vulkan
