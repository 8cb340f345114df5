// The renderer's water-ray path on the GPU: the ray pipeline and its sets,
// the acceleration-structure scene of each frame, the water ray buffers and
// the dispatch inside the main pass.
#include "vulkan_ray.hpp"

#include <algorithm>
#include <cstring>

#include "vulkan.hpp"
#include "vulkan_internal.hpp"
#include "zem_base/log.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_graphics/acceleration.hpp"
#include "zem_radiance/layout.hpp"
#include "zem_render/terrain_mesh.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using zem_radiance::RayMesh;
using zem_radiance::RayPlacement;

// All state lives in r.ray, and the order of calls matters: ray_state_new at setup,
// prepare_ray_frame per frame, then write_water_ray_inputs before record_water_rays for a view,
// and destroy_ray_state last. Preparation turns the collected instances into mesh spans, builds
// the acceleration structures from them and replaces buffers whose contents changed. Replaced
// objects go through a retired list stamped with the frame counter. Failures in setup and
// preparation are logged as warnings and not passed on. The assertion is needed because the ray
// sets and uniform blocks are indexed by view slot.
static_assert(kRaySlots == kViewSlots);

namespace {

// Released objects wait this many frame preparations, as retired meshes do.
constexpr std::uint64_t kRayRetireFrames = 4;

// Takes over what it is given and stamps it with the current frame counter. A call with neither
// scene nor buffers adds no entry, so callers can pass on an empty collection.
void retire_ray(VulkanRenderer& r, std::optional<zem_radiance::RayScene> scene, std::vector<GpuBuffer> buffers) {
  if (!scene && buffers.empty()) return;
  r.ray.retired.push_back({r.frame_counter, std::move(scene), std::move(buffers)});
}

void free_retired(const Gfx& gfx, RetiredRay& item) {
  if (item.scene) zem_radiance::destroy_acceleration_structures(*item.scene, gfx);
  for (GpuBuffer& b : item.buffers) destroy_buffer(b, gfx);
}

void release_old_rays(VulkanRenderer& r, const Gfx& gfx) {
  std::vector<RetiredRay> keep;
  for (RetiredRay& item : r.ray.retired) {
    // An item retired at frame 10 is kept through frame 13 and freed once the counter reaches 14.
    // Adding to the stamp, instead of subtracting from the counter, keeps early frames from
    // wrapping the unsigned value.
    if (item.frame + kRayRetireFrames <= r.frame_counter) {
      free_retired(gfx, item);
    } else {
      keep.push_back(std::move(item));
    }
  }
  r.ray.retired = std::move(keep);
}

// The part of a GPU mesh an instance traces against.
struct MeshSpan {
  const GpuMesh* mesh = nullptr;
  // Has to match the vertex layout the mesh was uploaded with, or the build reads positions from
  // the wrong places.
  std::uint64_t stride = 32;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

std::optional<MeshSpan> whole(const GpuMesh* mesh, std::uint64_t stride) {
  if (!mesh) return std::nullopt;
  return MeshSpan{mesh, stride, 0, mesh->index_count};
}

// An imported model traces its first animation frame, whose parts follow one
// another in the index list.
std::optional<MeshSpan> asset_span(const VulkanRenderer& r, const zem_resource::Resources& resources,
                                   const std::string& path) {
  auto resolved = resources.resolve(path);
  if (!resolved) return std::nullopt;
  auto found = r.model_meshes.find(resolved->string());
  if (found == r.model_meshes.end() || !found->second.mesh) return std::nullopt;
  const GpuMesh* mesh = &*found->second.mesh;
  const CachedModel* cached = r.model_cache.find(*resolved);
  // Only a model with several frames holds several poses in its index list; taken whole, they
  // would be traced on top of one another.
  if (!cached || !cached->geometry || cached->geometry->frames.size() <= 1) return whole(mesh, 32);
  const auto& parts = cached->geometry->frames.front();
  if (parts.empty()) return std::nullopt;
  // Parts may come in any order, so the range runs from the smallest start to the largest end. The
  // end is 64 bits wide so that first plus count cannot overflow.
  std::uint32_t first = parts.front().first;
  std::uint64_t end = 0;
  std::uint64_t total = 0;
  for (const MeshPart& p : parts) {
    first = std::min(first, p.first);
    end = std::max<std::uint64_t>(end, std::uint64_t{p.first} + p.count);
    total += p.count;
  }
  // A span is one unbroken range, so the part sizes must add up to its length. Parts 300+60 and
  // 360+40 give first 300, end 400 and total 100, which passes; with the second part at 380+20 the
  // total is 80 against a length of 100, and the model is not traced.
  if (end - first != total || end > mesh->index_count) return std::nullopt;
  return MeshSpan{mesh, 32, first, static_cast<std::uint32_t>(total)};
}

std::optional<MeshSpan> instance_span(const VulkanRenderer& r, const zem_ecs::World& world,
                                      const zem_resource::Resources* resources,
                                      const zem_radiance::RayInstance& instance) {
  const zem_ecs::Entity e = instance.entity;
  if (instance.source == zem_radiance::kSourceTerrain) {
    auto found = r.terrain_meshes.find(e);
    return whole(found == r.terrain_meshes.end() ? nullptr : &found->second, sizeof(TerrainVertex));
  }
  // The deformed mesh goes before the model's own, so that rays meet the entity in its deformed
  // shape.
  if (auto found = r.deformed_meshes.find(e); found != r.deformed_meshes.end()) {
    auto build = r.deformed_builds.find(e);
    // Deformed meshes with vertex colors use the terrain vertex layout and so its stride; without
    // a build record the plain layout is assumed.
    const bool colored = build != r.deformed_builds.end() && build->second.vertex_colors;
    return whole(&found->second, colored ? sizeof(TerrainVertex) : sizeof(MeshVertex));
  }
  auto model = world.get<zem_gamesys::Model>(e);
  if (!model) return std::nullopt;
  if (model->mesh_asset.empty()) {
    auto found = r.primitives.find(model->mesh);
    return whole(found == r.primitives.end() ? nullptr : &found->second, sizeof(MeshVertex));
  }
  if (!resources) return std::nullopt;
  return asset_span(r, *resources, model->mesh_asset);
}

// The BLAS inputs and placements of the frame's instances.
void scene_geometry(const VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world, std::vector<RayMesh>& meshes,
                    std::vector<RayPlacement>& placements) {
  // Needs r.ray.instances to be set. Each pass adds one mesh and one placement, so the two lists
  // match index by index.
  for (const RayGeometry& g : ray_scene_geometry(r, world, r.ray.instances->instances)) {
    RayMesh mesh;
    mesh.vertex_address = buffer_address(gfx.device(), g.mesh->vertices.buffer);
    mesh.vertex_stride = g.stride;
    // Indices are 32 bits wide, hence the factor of 4: a span starting at index 300 begins 1200
    // bytes into the buffer.
    mesh.index_address = buffer_address(gfx.device(), g.mesh->indices.buffer) + std::uint64_t{g.first_index} * 4;
    mesh.max_vertex = g.mesh->vertex_count - 1;
    mesh.triangle_count = g.index_count / 3;
    meshes.push_back(mesh);
    placements.push_back(g.placement);
  }
}

void write_frame_tlas(VulkanRenderer& r, const Gfx& gfx) {
  DescriptorWriter().acceleration(r.frame_set, 2, r.ray.scene->tlas->handle).update(gfx.device());
}

void build_scene(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world) {
  std::vector<RayMesh> meshes;
  std::vector<RayPlacement> placements;
  scene_geometry(r, gfx, world, meshes, placements);
  // The earlier scene stays in place here, but ray_scene_ready, cleared by prepare_ray_frame,
  // stays false.
  if (meshes.empty()) return;
  // Built beside the current scene, so a failure frees only what was begun here and leaves the
  // current one untouched.
  zem_radiance::RayScene fresh;
  auto built = zem_radiance::build_blas(fresh, gfx, meshes);
  if (built) built = zem_radiance::build_tlas(fresh, gfx, placements);
  if (!built) {
    zem_radiance::destroy_acceleration_structures(fresh, gfx);
    render_log()->warn("ray scene disabled: acceleration structures could not be built: {}", built.error());
    return;
  }
  // The frame set is bound by frames in flight, so rewriting its binding
  // waits for them; the ray pipeline's own sets are per view slot.
  if (fresh.tlas && gfx.features().ray_query) wait_device_idle(gfx);
  // Retired and not destroyed, because frames in flight may still trace it through the sets of
  // their view slots.
  if (r.ray.scene) retire_ray(r, std::move(r.ray.scene), {});
  r.ray.scene = std::move(fresh);
  r.ray_scene_ready = r.ray.scene->tlas.has_value();
  if (r.ray_scene_ready && gfx.features().ray_query && r.frame_set) write_frame_tlas(r, gfx);
}

zem::Result<GpuBuffer> upload_records(const Gfx& gfx, std::span<const std::byte> bytes, std::string_view name) {
  return upload_bytes(gfx, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT, bytes, name);
}

// Creates what is missing and replaces the materials or lights whose
// contents changed; old buffers are retired, never rewritten.
zem::Result<void> ensure_water_ray_buffers(VulkanRenderer& r, const Gfx& gfx) {
  RayRenderState& s = r.ray;
  WaterRayBuffers& b = s.buffers;
  // One block per view slot, 256 x 8 = 2048 bytes in all. It is made once and kept, as each view
  // overwrites only its own slot's block.
  if (!b.parameters) {
    auto made = create_buffer(gfx, kRayBlockStride * kRaySlots, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                              "water ray parameters", false);
    if (!made) return zem::fail(std::move(made));
    b.parameters = *made;
  }
  std::vector<std::byte> materials = material_records(s.instances->instances);
  // The records are compared byte for byte with those last uploaded, so an unchanged scene costs
  // no upload. The replacement is made before the old buffer is retired, and the remembered bytes
  // change only after success, so they keep describing the buffer in use.
  if (!b.materials || materials != s.material_bytes) {
    auto made = upload_records(gfx, materials, "water ray materials");
    if (!made) return zem::fail(std::move(made));
    if (b.materials) retire_ray(r, std::nullopt, {*b.materials});
    b.materials = *made;
    s.material_bytes = std::move(materials);
  }
  if (!b.environment) {
    auto made = create_buffer(gfx, kRayBlockStride * kRaySlots, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUse::Upload,
                              "water ray environment", false);
    if (!made) return zem::fail(std::move(made));
    b.environment = *made;
  }
  std::vector<std::byte> lights = light_records(s.instances->lights);
  if (!b.lights || lights != s.light_bytes) {
    auto made = upload_records(gfx, lights, "water ray lights");
    if (!made) return zem::fail(std::move(made));
    if (b.lights) retire_ray(r, std::nullopt, {*b.lights});
    b.lights = *made;
    s.light_bytes = std::move(lights);
  }
  return {};
}

}  // namespace

std::vector<RayGeometry> ray_scene_geometry(const VulkanRenderer& r, const zem_ecs::World& world,
                                            std::span<const zem_radiance::RayInstance> instances) {
  auto resources = world.try_resource<zem_resource::Resources>();
  std::vector<RayGeometry> out;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    auto span = instance_span(r, world, resources ? resources.get() : nullptr, instances[i]);
    // Fewer than three indices make no triangle, and a vertex count of zero would wrap when
    // scene_geometry subtracts one for the highest vertex.
    if (!span || span->index_count < 3 || span->mesh->vertex_count < 1) continue;
    // The placement carries the instance's own index, not its position in the result, because
    // material records are laid out per instance. If the second of three instances has no mesh,
    // the two entries carry 0 and 2.
    out.push_back({span->mesh,
                   span->stride,
                   span->first_index,
                   span->index_count,
                   {zem_radiance::ray_transform_of(instances[i].model), static_cast<std::uint32_t>(i)}});
  }
  return out;
}

// Stops at the first failure. Without a pipeline r.ray.tracing stays empty; without sets it is
// present, but write_water_ray_inputs refuses a null set, so nothing is dispatched.
void ray_state_new(VulkanRenderer& r, const Gfx& gfx) {
  std::vector<VkDescriptorSetLayout> layouts;
  if (r.ray_set_layout) layouts.push_back(r.ray_set_layout);
  auto made = zem_radiance::ray_tracing_new(gfx, layouts);
  if (!made) {
    render_log()->warn("water ray tracing disabled: {}", made.error());
    return;
  }
  r.ray.tracing = *made;
  // Each set has the six bindings that write_water_ray_inputs fills, two of them uniform buffers
  // and two storage buffers, so eight slots need 16 of each.
  const std::array<VkDescriptorPoolSize, 4> sizes = {{{VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, kRaySlots},
                                                      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2 * kRaySlots},
                                                      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kRaySlots},
                                                      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * kRaySlots}}};
  auto pool = create_descriptor_pool(gfx.device(), kRaySlots, sizes);
  if (!pool) {
    render_log()->warn("water ray descriptor sets unavailable: {}", pool.error());
    return;
  }
  // Stored before the sets are allocated, so destroy_ray_state frees the pool even if an
  // allocation below fails.
  r.ray.pool = *pool;
  std::array<VkDescriptorSet, kRaySlots> sets{};
  for (VkDescriptorSet& set : sets) {
    auto made = allocate_set(gfx.device(), r.ray.pool, r.ray_set_layout);
    if (!made) {
      render_log()->warn("water ray descriptor sets unavailable: {}", made.error());
      return;
    }
    set = *made;
  }
  r.ray.sets = sets;
}

void release_water_ray_buffers(VulkanRenderer& r, const Gfx&) {
  std::vector<GpuBuffer> gone;
  WaterRayBuffers& b = r.ray.buffers;
  for (auto* slot : {&b.parameters, &b.materials, &b.environment, &b.lights}) {
    if (*slot) gone.push_back(**slot);
    slot->reset();
  }
  retire_ray(r, std::nullopt, std::move(gone));
  // The remembered bytes go with the buffers they described, and the dispatch list is emptied
  // because its set still points at them.
  r.ray.material_bytes.clear();
  r.ray.light_bytes.clear();
  r.ray.dispatch.clear();
}

void drop_ray_frame_inputs(VulkanRenderer& r, const Gfx& gfx) {
  r.ray.instances.reset();
  release_water_ray_buffers(r, gfx);
}

void prepare_ray_frame(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world) {
  RayRenderState& s = r.ray;
  release_old_rays(r, gfx);
  // Instances only where something could trace against them.
  if (gfx.features().acceleration_structures() && (gfx.features().ray_query || s.tracing)) {
    s.instances = zem_radiance::collect_ray_instances(world, glm::vec4(0.0f));
  } else {
    s.instances.reset();
  }
  // Stays false unless build_scene succeeds in this frame, which covers the early returns and a
  // failed build.
  r.ray_scene_ready = false;
  switch (ray_scene_action(s.instances.has_value(), s.instances ? s.instances->instances.size() : 0,
                           gfx.features().ray_query, s.tracing.has_value())) {
    case RaySceneAction::Keep:
      return;
    case RaySceneAction::ReleaseBuffers:
      release_water_ray_buffers(r, gfx);
      return;
    case RaySceneAction::Skip:
      break;
    case RaySceneAction::Build:
      build_scene(r, gfx, world);
      break;
  }

  // scene_ready speaks of this frame's build, tlas_present of whatever scene is still held; they
  // differ when a build fails and the previous scene is kept.
  WaterRayGate gate;
  gate.have_instances = s.instances.has_value();
  gate.scene_ready = r.ray_scene_ready;
  gate.tracing_present = s.tracing.has_value();
  gate.tlas_present = s.scene && s.scene->tlas;
  gate.lights = s.instances ? s.instances->lights.size() : 0;
  if (s.instances) {
    gate.reflecting_lights =
        static_cast<std::size_t>(std::ranges::count_if(s.instances->lights, zem_radiance::lights_reflections));
  }
  if (!water_ray_buffers_needed(gate)) {
    release_water_ray_buffers(r, gfx);
    return;
  }
  // A failure may come after some buffers were made, so all are released and the views find either
  // a full set or none.
  if (auto made = ensure_water_ray_buffers(r, gfx); !made) {
    render_log()->warn("water ray resources disabled: {}", made.error());
    release_water_ray_buffers(r, gfx);
  }
}

bool write_water_ray_inputs(VulkanRenderer& r, const Gfx& gfx, const WaterRayView& view) {
  RayRenderState& s = r.ray;
  // Cleared before any check, so a false return leaves nothing to dispatch.
  s.dispatch.clear();
  if (view.view_slot >= kRaySlots) return false;
  const VkDescriptorSet set = s.sets[view.view_slot];
  if (!s.buffers.complete() || !set || !s.scene || !s.scene->tlas || !s.instances || !view.radiance) return false;
  // Slot 3 writes at byte 768. The 256-byte stride suits any device, as Vulkan lets the required
  // uniform buffer offset alignment be no larger than that.
  const std::uint64_t offset = std::uint64_t{view.view_slot} * kRayBlockStride;
  const auto camera =
      camera_block(view.camera_position, view.water_origin, view.width, view.height, view.inv_view_proj);
  write_buffer(*s.buffers.parameters, offset, std::as_bytes(std::span(camera)));
  const glm::vec4 env = s.instances->environment;
  const float environment[4] = {env.r, env.g, env.b, env.a};
  write_buffer(*s.buffers.environment, offset, std::as_bytes(std::span(environment)));

  // Rewritten for each view, because the scene, the buffers and the radiance image may have been
  // replaced since the slot was last used. Vulkan forbids this while pending commands use the set,
  // hence one set per slot.
  DescriptorWriter()
      .acceleration(set, 0, s.scene->tlas->handle)
      .buffer(set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, s.buffers.parameters->buffer, offset,
              zem_radiance::kCameraBlockBytes)
      .image(set, 2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view.radiance, VK_IMAGE_LAYOUT_GENERAL)
      .buffer(set, 3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, s.buffers.materials->buffer, 0, s.buffers.materials->size)
      .buffer(set, 4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, s.buffers.environment->buffer, offset,
              zem_radiance::kEnvironmentBlockBytes)
      .buffer(set, 5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, s.buffers.lights->buffer, 0, s.buffers.lights->size)
      .update(gfx.device());
  s.dispatch = {set};
  return true;
}

bool record_water_rays(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, VkImage radiance, std::uint32_t width,
                       std::uint32_t height) {
  if (!r.ray.tracing) return false;
  // The image has to arrive in the shader-read layout, as create_water_radiance and the barrier
  // below leave it. Waiting on the fragment stage keeps the rays from overwriting what an earlier
  // draw still samples. No rendering scope may be open, since Vulkan allows no layout change
  // inside one.
  image_barrier(gfx, cmd, radiance, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_ACCESS_SHADER_WRITE_BIT);
  auto traced = zem_radiance::dispatch_water_rays(*r.ray.tracing, gfx, cmd, r.ray.dispatch, width, height);
  // Recorded even when the dispatch failed, so the image is back in the layout that the next call
  // expects.
  image_barrier(gfx, cmd, radiance, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR,
                VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  if (traced) r.water_radiance_written = true;
  return traced.has_value();
}

zem::Result<GpuImage> create_water_radiance(const Gfx& gfx, std::uint32_t width, std::uint32_t height) {
  auto image = create_image(gfx, width, height, VK_FORMAT_R16G16B16A16_SFLOAT,
                            VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_SAMPLE_COUNT_1_BIT,
                            "water ray radiance");
  if (!image) return image;
  // A change from the undefined layout keeps no contents, so the texels mean nothing until rays
  // write them; only the layout becomes valid for binding.
  auto moved = submit_once(gfx, [&](VkCommandBuffer cmd) {
    image_barrier(gfx, cmd, image->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
  });
  if (!moved) {
    destroy_image(*image, gfx);
    return zem::fail(std::move(moved));
  }
  return image;
}

void destroy_ray_state(VulkanRenderer& r, const Gfx& gfx) {
  RayRenderState& s = r.ray;
  if (s.tracing) zem_radiance::destroy_ray_tracing(*s.tracing, gfx);
  s.tracing.reset();
  if (s.scene) zem_radiance::destroy_acceleration_structures(*s.scene, gfx);
  s.scene.reset();
  WaterRayBuffers& b = s.buffers;
  for (auto* slot : {&b.parameters, &b.materials, &b.environment, &b.lights}) {
    if (*slot) destroy_buffer(**slot, gfx);
    slot->reset();
  }
  // Age does not matter here: the device is idle, so even items retired in this frame are freed.
  for (RetiredRay& item : s.retired) free_retired(gfx, item);
  s.retired.clear();
  // Destroying the pool frees its sets with it, so their handles only need clearing.
  if (s.pool) gfx.device().fns.vkDestroyDescriptorPool(gfx.device().handle, s.pool, nullptr);
  s.pool = VK_NULL_HANDLE;
  s.sets.fill(VK_NULL_HANDLE);
  s.instances.reset();
  s.material_bytes.clear();
  s.light_bytes.clear();
  s.dispatch.clear();
  r.ray_scene_ready = false;
}

}  // namespace zem_render::vulkan
