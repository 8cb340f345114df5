// Frame preparation: the mesh caches (terrain, grass heights, deformed
// meshes, imported models), the retired-mesh queue and the order of the
// steps. Material shaders and textures live in vulkan_material.cpp, the
// interface atlas in vulkan_ui.cpp.
#include "vulkan_frame.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "vulkan_internal.hpp"
#include "vulkan_shadow.hpp"
#include "zem_base/log.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/terrain_mesh.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using zem_ecs::Entity;

namespace {

// A deformed mesh's old buffers are read by at most the two frames in
// flight; four frames leaves a margin for the views of one frame.
constexpr std::uint64_t kRetireFrames = 4;

// Both buffers of a mesh; on an index failure the vertex buffer is freed.
zem::Result<GpuMesh> upload_mesh_bytes(const Gfx& gfx, std::span<const std::byte> vertices,
                                       std::span<const std::uint32_t> indices, std::uint32_t vertex_count,
                                       std::string_view name) {
  // Vertex and index buffers take the same extra usage bits, so a mesh uploaded here can also be
  // read by shaders and, where the device supports it, feed acceleration structure builds.
  const VkBufferUsageFlags extra = mesh_buffer_usage(gfx);
  GpuMesh mesh;
  auto v = upload_bytes(gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | extra, vertices, name);
  if (!v) return zem::fail(std::move(v));
  mesh.vertices = *v;
  auto i = upload_buffer(gfx, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | extra, indices, name);
  if (!i) {
    destroy_buffer(mesh.vertices, gfx);
    return zem::fail(std::move(i));
  }
  mesh.indices = *i;
  mesh.index_count = static_cast<std::uint32_t>(indices.size());
  mesh.vertex_count = vertex_count;
  return mesh;
}

// Frees at once, with no regard for frames in flight: callers either wait for the device first or
// come through the retired-mesh queue after its delay.
void destroy_mesh(GpuMesh& mesh, const Gfx& gfx) {
  destroy_buffer(mesh.vertices, gfx);
  destroy_buffer(mesh.indices, gfx);
}

// A null set or a missing pool makes this a no-op, so callers need not check whether an entry ever
// got its set.
void free_set(VulkanRenderer& r, const Gfx& gfx, VkDescriptorSet set) {
  if (set && r.pool) (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, r.pool, 1, &set);
}

// Brings `terrain_meshes` in line with the world in two passes: meshes whose terrain is gone or
// whose content hash changed are freed, then every terrain without a mesh is built. An edited
// terrain goes through both passes in the same call, so it is not absent for a frame unless its
// rebuild is skipped or fails.
void prepare_terrains(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world) {
  using zem_gamesys::terrain::Terrain;
  std::unordered_map<Entity, std::uint64_t> wanted;
  for (const auto& [entity, terrain] : world.iter<Terrain>()) {
    wanted.emplace(entity, zem_gamesys::terrain::terrain_content_hash(terrain));
  }
  // Collected first and erased afterwards, because erasing inside the loop would invalidate the
  // iterator it walks with.
  std::vector<Entity> stale;
  for (const auto& [entity, mesh] : r.terrain_meshes) {
    auto built = r.terrain_hashes.find(entity);
    auto want = wanted.find(entity);
    if (want == wanted.end() || built == r.terrain_hashes.end() || built->second != want->second) {
      stale.push_back(entity);
    }
  }
  if (!stale.empty()) {
    // These meshes are destroyed on the spot instead of being retired, so the GPU must have
    // finished with them. The wait stalls the whole device, which is why it happens only when
    // something is stale.
    wait_device_idle(gfx);
    for (Entity e : stale) {
      destroy_mesh(r.terrain_meshes.at(e), gfx);
      r.terrain_meshes.erase(e);
      r.terrain_hashes.erase(e);
    }
  }
  for (const auto& [entity, terrain] : world.iter<Terrain>()) {
    // Whatever survived the stale pass matches its hash, so presence in the map is enough to skip
    // it.
    if (r.terrain_meshes.contains(entity)) continue;
    TerrainMesh mesh = terrain_mesh(terrain);
    // A grid that makes no triangles (resolution 1, too few heights) is
    // not drawn; a zero-size upload would be an invalid copy.
    if (mesh.indices.empty() || mesh.vertices.empty()) continue;
    auto gpu = upload_mesh_bytes(gfx, std::as_bytes(std::span(mesh.vertices)), mesh.indices,
                                 static_cast<std::uint32_t>(mesh.vertices.size()), "terrain");
    // Nothing is stored on failure, so the terrain is tried again, and the error logged again, on
    // the next frame.
    if (!gpu) {
      render_log()->error("terrain mesh: {}", gpu.error());
      continue;
    }
    r.terrain_meshes.emplace(entity, *gpu);
    r.terrain_hashes[entity] = wanted.at(entity);
  }
}

// Copies the heights through a staging buffer into device-local memory and binds them to a set of
// their own. Each failure path frees what was made before it, so the caller gets either a complete
// entry or nothing to clean up.
zem::Result<GrassHeights> upload_grass_heights(VulkanRenderer& r, const Gfx& gfx,
                                               const zem_gamesys::terrain::Terrain& terrain) {
  const std::uint64_t size = terrain.heights.size() * sizeof(float);
  auto staging = create_buffer(gfx, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::Upload, "staging", false);
  if (!staging) return zem::fail(std::move(staging));
  write_buffer(*staging, 0, std::as_bytes(std::span(terrain.heights)));
  auto heights = create_buffer(gfx, size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               MemoryUse::DeviceLocal, "grass heights", false);
  if (!heights) {
    destroy_buffer(*staging, gfx);
    return zem::fail(std::move(heights));
  }
  auto copied = submit_once(gfx, [&](VkCommandBuffer cmd) {
    VkBufferCopy region{0, 0, size};
    gfx.device().fns.vkCmdCopyBuffer(cmd, staging->buffer, heights->buffer, 1, &region);
  });
  // Freed whether or not the copy succeeded. This relies on `submit_once` returning only after the
  // copy has finished on the GPU.
  destroy_buffer(*staging, gfx);
  if (!copied) {
    destroy_buffer(*heights, gfx);
    return zem::fail(std::move(copied));
  }
  auto set = allocate_set(r, gfx, 3);
  if (!set) {
    destroy_buffer(*heights, gfx);
    return zem::fail(std::move(set));
  }
  DescriptorWriter()
      .buffer(*set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, heights->buffer, 0, heights->size)
      .update(gfx.device());
  // The hash is left at 0 here; `prepare_grass` fills it in before storing the entry, since its
  // comparison next frame depends on it.
  return GrassHeights{*heights, *set, 0};
}

void prepare_grass(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world) {
  using zem_gamesys::terrain::Terrain;
  // Keyed by the terrain and not by the grass entity: several grass fields on one terrain share a
  // single heights buffer.
  std::map<Entity, std::uint64_t> wanted;
  for (const auto& [entity, grass] : world.iter<TerrainGrass>()) {
    // The grass component only names its terrain, which may have been despawned since; such a
    // field wants no heights, and any existing buffer then counts as stale.
    if (!world.is_alive(grass.terrain)) continue;
    if (auto terrain = world.get<Terrain>(grass.terrain)) {
      wanted.emplace(grass.terrain, zem_gamesys::terrain::terrain_content_hash(*terrain));
    }
  }
  std::vector<Entity> stale;
  for (const auto& [entity, entry] : r.grass_heights) {
    auto want = wanted.find(entity);
    if (want == wanted.end() || want->second != entry.hash) stale.push_back(entity);
  }
  if (!stale.empty()) {
    wait_device_idle(gfx);
    for (Entity e : stale) {
      GrassHeights& entry = r.grass_heights.at(e);
      // The set goes before the buffer it points to, and both only after the device wait above.
      free_set(r, gfx, entry.set);
      destroy_buffer(entry.buffer, gfx);
      r.grass_heights.erase(e);
    }
  }
  for (const auto& [entity, hash] : wanted) {
    if (r.grass_heights.contains(entity)) continue;
    auto terrain = world.get<Terrain>(entity);
    // Widened to 64 bits so that the square below cannot wrap: a resolution of 65536 gives
    // 4294967296, which would be 0 in 32 bits.
    const std::uint64_t n = terrain->resolution;
    // Grass needs at least one cell and a height for every grid point: resolution 3 takes 9
    // heights, and 8 are too few. More than that is accepted, and the whole array is uploaded.
    if (terrain->resolution < 2 || terrain->heights.size() < n * n) continue;
    auto made = upload_grass_heights(r, gfx, *terrain);
    if (!made) {
      render_log()->error("terrain grass heights: {}", made.error());
      continue;
    }
    made->hash = hash;
    r.grass_heights.emplace(entity, *made);
  }
}

// Stamps the mesh with the current frame count, from which `release_retired_meshes` measures its
// age. The caller must drop or overwrite its own copy of the handles, since the queue now owns the
// buffers.
void retire_mesh(VulkanRenderer& r, GpuMesh mesh) { r.retired_meshes.push_back({mesh, r.frame_counter}); }

// Deformed meshes can change every frame, so this path never waits for the device: replaced and
// vanished meshes go to the retired queue while recorded frames may still be reading them.
void prepare_deformed(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world) {
  auto deformed = world.try_resource<draw::Deformed>();
  std::vector<Entity> gone;
  for (const auto& [entity, mesh] : r.deformed_meshes) {
    if (!deformed || !deformed->meshes.contains(entity)) gone.push_back(entity);
  }
  for (Entity e : gone) {
    retire_mesh(r, r.deformed_meshes.at(e));
    r.deformed_meshes.erase(e);
    r.deformed_builds.erase(e);
  }
  if (!deformed) return;
  for (const auto& [entity, mesh] : deformed->meshes) {
    auto built = r.deformed_builds.find(entity);
    // The revision alone decides whether the data changed; vertices edited without a new revision
    // are not uploaded.
    if (built != r.deformed_builds.end() && built->second.revision == mesh.revision &&
        r.deformed_meshes.contains(entity)) {
      continue;
    }
    if (mesh.vertices.empty()) continue;
    const bool colored = mesh.colors.has_value();
    std::vector<TerrainVertex> colored_vertices;
    std::uint32_t n = static_cast<std::uint32_t>(mesh.vertices.size());
    if (colored) {
      // Only as many coloured vertices as there are colours: the index list
      // must not reach past them.
      n = static_cast<std::uint32_t>(std::min(mesh.vertices.size(), mesh.colors->size()));
      if (n == 0) continue;
      colored_vertices.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        const MeshVertex& v = mesh.vertices[i];
        colored_vertices.push_back({v.position, v.normal, v.uv, (*mesh.colors)[i]});
      }
    }
    // Deformed vertices come as a plain triangle list, so the index list just counts up (6
    // vertices give 0 to 5). It lets them share the indexed mesh type with everything else.
    std::vector<std::uint32_t> indices(n);
    for (std::uint32_t i = 0; i < n; ++i) indices[i] = i;
    // Only a view into one of the two vertex arrays, both of which outlive the upload below. The
    // plain case needs no copy.
    auto bytes =
        colored ? std::as_bytes(std::span(colored_vertices)) : std::as_bytes(std::span(mesh.vertices.data(), n));
    auto gpu = upload_mesh_bytes(gfx, bytes, indices, n, "deformed");
    if (!gpu) {
      render_log()->error("deformed mesh: {}", gpu.error());
      continue;
    }
    // The old mesh is retired only once its replacement exists. A failed upload leaves the old one
    // in place, and since the recorded revision is unchanged too, the next frame tries again.
    if (auto old = r.deformed_meshes.find(entity); old != r.deformed_meshes.end()) {
      retire_mesh(r, old->second);
      old->second = *gpu;
    } else {
      r.deformed_meshes.emplace(entity, *gpu);
    }
    r.deformed_builds[entity] = {mesh.revision, colored};
  }
}

// Keeps one entry per resolved model path in use, however many entities show it. Entries no longer
// used are freed first, then new paths are loaded.
void prepare_models(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world,
                    const zem_resource::Resources& resources) {
  std::set<std::string> texts;
  for (const auto& [entity, model] : world.iter<zem_gamesys::Model>()) {
    if (!model.mesh_asset.empty()) texts.insert(model.mesh_asset);
  }
  std::map<std::string, std::string> in_use;  // resolved path -> project path
  for (const std::string& text : texts) {
    // Texts that do not resolve are left out silently. If two texts resolve to the same path,
    // `emplace` keeps the first in sorted order, and that one appears in error messages.
    if (auto resolved = resources.resolve(text)) in_use.emplace(resolved->string(), text);
  }
  bool waited = false;
  for (auto it = r.model_meshes.begin(); it != r.model_meshes.end();) {
    const bool used = std::ranges::any_of(
        in_use, [&](const auto& pair) { return same_project_path(std::filesystem::path(pair.first), it->first); });
    if (used) {
      ++it;
      continue;
    }
    // One wait covers all the meshes freed in this loop, and none happens when every model is
    // still in use.
    if (!waited) {
      wait_device_idle(gfx);
      waited = true;
    }
    if (it->second.mesh) destroy_mesh(*it->second.mesh, gfx);
    // The CPU-side geometry leaves together with the GPU mesh, so both caches follow the same set
    // of models.
    r.model_cache.erase(std::filesystem::path(it->first));
    it = r.model_meshes.erase(it);
    ++r.content_revision;
  }
  for (const auto& [resolved, text] : in_use) {
    if (r.model_meshes.contains(resolved)) continue;
    const CachedModel* cached = r.model_cache.refresh(resources, text);
    // Stays without a mesh when any step below fails, and is stored all the same. That stops a
    // broken model from being read and reported again every frame; it gets another try only after
    // its entry has been dropped.
    ModelMeshes entry;
    if (!cached || !cached->geometry) {
      const zem::Error error = cached && cached->error ? *cached->error : zem::Error("the model could not be read");
      console_error(world, fmt::format("{}: {}", text, error));
    } else if (cached->geometry->vertices.empty() || cached->geometry->indices.empty()) {
      console_error(world, fmt::format("{}: the model has no triangles", text));
    } else {
      const auto& g = *cached->geometry;
      auto gpu = upload_mesh_bytes(gfx, std::as_bytes(std::span(g.vertices)), g.indices,
                                   static_cast<std::uint32_t>(g.vertices.size()), "imported mesh");
      if (gpu) {
        entry.mesh = *gpu;
      } else {
        console_error(world, fmt::format("{}: {}", text, gpu.error()));
      }
    }
    r.model_meshes.emplace(resolved, std::move(entry));
    ++r.content_revision;
  }
}

// Everything that depends on the project's files goes when the world has
// no Resources; the mesh caches stay.
void drop_project_state(VulkanRenderer& r, const Gfx& gfx) {
  // The wait and the revision bump are tied to there being shaders to release, so a world that
  // stays without Resources does not stall the device each frame.
  if (!r.material_shaders.empty()) {
    wait_device_idle(gfx);
    for (auto& [path, entry] : r.material_shaders) pipeline::release_material_shader(entry, gfx);
    r.material_shaders.clear();
    r.material_stamps.clear();
    ++r.content_revision;
  }
  r.last_resources.reset();
}

}  // namespace

// Does nothing when the world has no Console. The world is const, but the cell hands out a mutable
// borrow, held only for the push.
void console_error(const zem_ecs::World& world, std::string text) {
  if (auto* cell = world.resource_cell<zem_core::Console>()) {
    auto console = cell->borrow_mut();
    zem_core::console_push(*console, 2, "render", std::move(text));
  }
}

void wait_device_idle(const Gfx& gfx) { (void)gfx.device().fns.vkDeviceWaitIdle(gfx.device().handle); }

// Identical strings take the quick way out. Otherwise the paths are compared component by
// component without their root, so a repeated separator or a different root spelling does not make
// them differ.
bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return std::ranges::equal(a.relative_path(), b.relative_path());
}

VkBufferUsageFlags mesh_buffer_usage(const Gfx& gfx) {
  VkBufferUsageFlags extra = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  // These bits are valid only on a device with the matching features enabled, so they are added
  // conditionally.
  if (gfx.features().acceleration_structures()) {
    extra |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
             VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
  }
  return extra;
}

void set_renderer_clock(VulkanRenderer& renderer, RendererClock clock) {
  renderer.clock = std::move(clock);
  // Both timers restart from the new clock. A reading left from the old one could lie ahead of it
  // and keep the reloads from firing.
  renderer.shader_timer = renderer.texture_timer = renderer.clock();
}

// Fires when more than 700 ms have passed, so exactly 700 does not count and 701 does. The timer
// then moves to `now` instead of advancing by one period, so a long pause causes one reload and
// not a burst.
bool reload_timer_fires(std::chrono::steady_clock::time_point& timer, std::chrono::steady_clock::time_point now) {
  // A clock that stands still or has gone back never fires and leaves the timer as it was.
  if (now <= timer) return false;
  if (now - timer <= std::chrono::milliseconds(700)) return false;
  timer = now;
  return true;
}

void release_retired_meshes(VulkanRenderer& r, const Gfx& gfx) {
  std::vector<RetiredMesh> keep;
  for (auto& retired : r.retired_meshes) {
    // A mesh retired at frame 10 is freed once the counter reaches 14. Adding on the left avoids
    // `frame_counter - kRetireFrames`, which would wrap around during the first frames.
    if (retired.frame + kRetireFrames <= r.frame_counter) {
      destroy_mesh(retired.mesh, gfx);
    } else {
      keep.push_back(retired);
    }
  }
  r.retired_meshes = std::move(keep);
}

// Brings the GPU caches up to date with the world before any view is recorded. Geometry that needs
// no project files comes first and is prepared even without Resources; the file-based steps follow
// only when they are present.
void prepare_frame(VulkanRenderer& r, const Gfx& gfx, const zem_ecs::World& world, const OverlayDrawData* overlay) {
  // A new frame: its views count from the first slot again, whatever became
  // of the previous frame's submission.
  r.last_frame_id = ~std::uint64_t{0};
  r.views_in_frame = 0;

  prepare_terrains(r, gfx, world);
  prepare_grass(r, gfx, world);
  // Advanced before the release and before `prepare_deformed`, so meshes retired in this call
  // carry the new number and wait the full four frames.
  ++r.frame_counter;
  release_retired_meshes(r, gfx);
  prepare_deformed(r, gfx, world);
  prepare_ray_frame(r, gfx, world);

  std::optional<zem_resource::Resources> current;
  // Copied out so that the world's resource is held only for this statement and not through the
  // steps below.
  if (auto found = world.try_resource<zem_resource::Resources>()) current = *found;
  if (!current) {
    drop_ray_frame_inputs(r, gfx);
    drop_project_state(r, gfx);
    // Still called without Resources, with null in their place, so the volume shadows are updated
    // on this path too.
    prepare_volume_shadows(r, gfx, world, nullptr);
    return;
  }
  const zem_resource::Resources& resources = *current;
  prepare_material_shaders(r, gfx, world, resources);
  prepare_models(r, gfx, world, resources);
  prepare_volume_shadows(r, gfx, world, &resources);
  prepare_textures(r, gfx, world, resources, overlay);
}

}  // namespace zem_render::vulkan
