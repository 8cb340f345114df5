// The main scene pass: view targets, frame uniforms, instance upload, the
// material and grass pipelines, and the fixed draw order with the water
// split.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "vulkan_internal.hpp"
#include "vulkan_shadow.hpp"
#include "zem_base/log.hpp"
#include "zem_render/draw.hpp"
#include "zem_render/view.hpp"
#include "zem_resource/resources.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::pipeline;
using namespace zem_graphics::resources;

namespace {

// Decodes one sRGB channel, as 0.5 to about 0.214. The pass applies it to the red, green and blue
// of its clear colour; alpha isn't encoded and is passed through.
float srgb_channel_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Opaque then blended pipelines of a material for one format; a failure is
// remembered as a pair of null handles so it is not retried.
void build_material_pair(VulkanRenderer& r, const Gfx& gfx, const std::string& path, MaterialShaderEntry& entry,
                         VkFormat format, bool instanced) {
  auto& map = instanced ? entry.instanced_pipelines : entry.mesh_pipelines;
  if (map.contains(format)) return;
  PipelineDesc desc = scene_pipeline_desc(r, format);
  desc.vertex_entry = instanced ? "vs_instanced" : "vs_mesh";
  desc.fragment_entry = "fs_main";
  desc.vertex_layout = mesh_vertex_layout();
  desc.depth_test = true;
  desc.depth_write = true;
  desc.blend = BlendMode::Opaque;
  // Only the instanced variant gets the second layout, which reads one record per instance from a
  // buffer. The mesh variant leaves it null.
  const VertexLayout* instances = instanced ? &instance_vertex_layout() : nullptr;
  const char* what = instanced ? "instanced material shader" : "material shader";
  auto opaque = create_graphics_pipeline(gfx.device(), desc, *entry.module, instances);
  if (!opaque) {
    render_log()->error("{} {}: {}", what, path, opaque.error());
    map[format] = {};
    return;
  }
  // The blended pipeline differs from the opaque one in just these two settings. It still tests
  // depth, so opaque surfaces hide it, but it writes none, so one blended surface can't cut away
  // another drawn after it.
  desc.depth_write = false;
  desc.blend = BlendMode::Alpha;
  auto blended = create_graphics_pipeline(gfx.device(), desc, *entry.module, instances);
  if (!blended) {
    // The pair is stored whole or not at all. The opaque pipeline has no owner yet and would leak
    // here; no command buffer has used it, so it can be destroyed at once.
    gfx.device().fns.vkDestroyPipeline(gfx.device().handle, *opaque, nullptr);
    render_log()->error("{} {}: {}", what, path, blended.error());
    map[format] = {};
    return;
  }
  map[format] = {*opaque, *blended};
}

// Makes what the material draws of this format need. Each loaded shader gets its mesh and
// instanced pairs, but a grass pipeline is made only for shaders that a grass draw names. Formats
// already present are skipped, which makes the call cheap to repeat for each view.
void build_material_pipelines(VulkanRenderer& r, const Gfx& gfx, VkFormat format, std::span<const GrassDraw> grass) {
  for (auto& [path, entry] : r.material_shaders) {
    if (!entry.module || !*entry.module) continue;
    build_material_pair(r, gfx, path, entry, format, false);
    build_material_pair(r, gfx, path, entry, format, true);
  }
  for (const GrassDraw& g : grass) {
    auto found = r.material_shaders.find(g.shader);
    if (found == r.material_shaders.end() || !found->second.module || !*found->second.module) continue;
    MaterialShaderEntry& entry = found->second;
    if (entry.grass_pipelines.contains(format)) continue;
    // No vertex layout is set, because draw_grass binds no vertex buffer: the vertex shader has
    // only its indices, the pushed block and the bound descriptor sets to work from.
    PipelineDesc desc = scene_pipeline_desc(r, format);
    desc.vertex_entry = "vs_terrain_grass";
    desc.fragment_entry = "fs_main";
    desc.depth_test = true;
    desc.depth_write = true;
    desc.blend = BlendMode::Opaque;
    auto made = create_graphics_pipeline(gfx.device(), desc, *entry.module);
    if (!made) {
      render_log()->error("terrain grass shader {}: {}", g.shader, made.error());
      // The null handle marks this format as tried, so the error isn't logged again for every
      // view; draw_grass skips a null pipeline.
      entry.grass_pipelines[format] = VK_NULL_HANDLE;
    } else {
      entry.grass_pipelines[format] = *made;
    }
  }
}

// The entry matching the target, or a new one; an evicted entry is retired
// with the frame being recorded rather than freed under a command buffer
// that may still use it.
zem::Result<std::size_t> view_target_entry(VulkanRenderer& r, const Gfx& gfx, const ViewTarget& target,
                                           bool has_water) {
  // The shared radiance image serves a target only when both width and height match exactly.
  const bool shared_serves =
      r.shared_radiance && r.shared_radiance->width == target.width && r.shared_radiance->height == target.height;
  for (std::size_t i = 0; i < r.view_targets.size(); ++i) {
    const ViewTargetEntry& e = r.view_targets[i];
    // Water is part of the key because it changes the images themselves: the usage of the
    // multisampled colour and whether a radiance image is made.
    if (e.format != target.format || e.width != target.width || e.height != target.height || e.has_water != has_water) {
      continue;
    }
    // The entry's descriptor sets were made with its radiance view. If the shared image has been
    // replaced since then, the entry would still refer to the former view, so it is passed over.
    if (shared_serves && e.radiance_view != r.shared_radiance->image.view) continue;
    return i;
  }
  // New entries go to the back, so the front one is the oldest made, not the least recently used.
  // Erasing it shifts the rest down by one, which makes any index returned earlier stale.
  if (r.view_targets.size() >= kMaxViewTargets) {
    ViewTargetEntry& old = r.view_targets.front();
    Retired retired{r.last_frame_id, {}, {}, {}};
    if (old.msaa_color) retired.images.push_back(*old.msaa_color);
    retired.images.push_back(old.depth);
    if (old.water_radiance) retired.images.push_back(*old.water_radiance);
    retired.sets.insert(retired.sets.end(), {old.scene_images.opaque, old.scene_images.water});
    // Each volume mask has a pair of sets of its own in the entry; they go back along with the
    // images they refer to.
    for (auto& [id, sets] : old.volume_mask_sets) retired.sets.insert(retired.sets.end(), {sets.opaque, sets.water});
    retire(r, std::move(retired));
    r.view_targets.erase(r.view_targets.begin());
  }

  ViewTargetEntry entry;
  entry.format = target.format;
  entry.width = target.width;
  entry.height = target.height;
  entry.has_water = has_water;
  // Destroys the images made so far. The entry joins the cache only at the very end, so a failure
  // never leaves a half-built one there to be matched later.
  auto fail = [&](zem::Error error) -> zem::Result<std::size_t> {
    destroy_view_target(entry, gfx);
    return std::unexpected(std::move(error));
  };
  if (r.samples != VK_SAMPLE_COUNT_1_BIT) {
    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Without water the samples live inside a single rendering and are resolved at its end, so
    // they need no lasting memory. With water they are stored at the split and loaded again, which
    // a transient image isn't meant for.
    if (!has_water) usage |= VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
    auto msaa = create_image(gfx, target.width, target.height, target.format, usage, r.samples, "msaa color");
    if (!msaa) return fail(std::move(msaa.error()));
    entry.msaa_color = *msaa;
  }
  auto depth =
      create_image(gfx, target.width, target.height, r.depth_format,
                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, r.samples, "depth");
  if (!depth) return fail(std::move(depth.error()));
  entry.depth = *depth;
  // Reflection rays write an image of the entry's own, when the device
  // traces them; otherwise the white texture stands in for it.
  if (has_water && r.ray.tracing && !shared_serves) {
    auto radiance = create_water_radiance(gfx, target.width, target.height);
    if (radiance) {
      // Having an image of its own is also what lets record_main_pass trace reflections for this
      // entry. A failure here costs only the reflections, so it is a warning and the pass goes on.
      entry.water_radiance = *radiance;
    } else {
      render_log()->warn("water ray target unavailable: {}", radiance.error());
    }
  }
  entry.radiance_view = entry.water_radiance ? entry.water_radiance->view
                        : shared_serves      ? r.shared_radiance->image.view
                                             : r.white.view;
  // The radiance view must be chosen before this call, since the sets are made from the entry.
  // They start with the white texture as mask; record_main_pass asks volume_scene_images for the
  // sets it really binds.
  auto sets = make_scene_image_sets(r, gfx, entry, r.white.view);
  if (!sets) return fail(std::move(sets.error()));
  entry.scene_images = *sets;
  r.view_targets.push_back(std::move(entry));
  return r.view_targets.size() - 1;
}

// Depth may be tested and written before or after the fragment shader runs, so a barrier on depth
// has to name both stages.
constexpr VkPipelineStageFlags kFragmentTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// The colour and depth attachments of the scene: the multisampled colour
// image resolves into the target when there is one.
struct SceneAttachments {
  VkImageView color = VK_NULL_HANDLE;
  VkImageView resolve = VK_NULL_HANDLE;  // with MSAA
  VkImageView depth = VK_NULL_HANDLE;
  VkClearColorValue clear{};
};

// The first part clears; the part after the water split loads. Colour is
// resolved only by the part that ends the pass.
RenderingDesc scene_rendering(const ViewTarget& target, const SceneAttachments& a, bool load, bool resolve_now,
                              VkImageLayout depth_layout, bool store_depth) {
  const VkAttachmentLoadOp load_op = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  RenderingDesc desc;
  desc.extent = {target.width, target.height};
  desc.color = Attachment{a.color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, load_op, VK_ATTACHMENT_STORE_OP_STORE};
  desc.color->clear.color = a.clear;
  // Once resolved into the target, the samples are of no further use and are dropped. In the first
  // part of a water pass resolve_now is false, so they are stored for the second part to load.
  // Without multisampling the target itself is the colour attachment and is stored in both parts.
  if (a.resolve && resolve_now) {
    desc.color->store = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    desc.color->resolve = a.resolve;
    desc.color->resolve_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  }
  desc.depth = Attachment{a.depth, depth_layout, load_op,
                          store_depth ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE};
  // Depth 1.0 is the far end of the range. The value matters only when the load operation is a
  // clear.
  desc.depth->clear.depthStencil = {1.0f, 0};
  return desc;
}

// The pushed block has the same layout as an instance record, so single and instanced draws can
// share their data. Its 128 bytes are exactly the push-constant space that Vulkan guarantees on
// every device; a larger record would not fit everywhere.
void push_block(const Gfx& gfx, VkCommandBuffer cmd, const VulkanRenderer& r, const InstanceData& block) {
  gfx.device().fns.vkCmdPushConstants(cmd, r.pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                      0, sizeof(InstanceData), &block);
}

// Emission alpha 1 makes the water shader read the reflection image: the
// water's records change in the CPU copy that single draws push and in the
// slot's buffer that instanced draws read.
std::vector<InstanceData> reflecting_water(VulkanRenderer& r, std::uint32_t view_slot, const ViewItems& items) {
  // Works on a copy because the items may belong to the caller, who handed them in as const for
  // several passes.
  std::vector<InstanceData> records = items.records;
  for (const auto& b : items.blended) {
    if (!std::holds_alternative<draw::source::WaterGrid>(b.head.mesh)) continue;
    // first_instance already counts the opaque records before it, so k indexes the copy and the
    // buffer alike. With 10 opaque records, a water batch that was third among the blended records
    // is record 12, at byte 12 * 128 = 1536.
    for (std::uint32_t k = b.first_instance; k < b.first_instance + b.instance_count; ++k) {
      records[k].emission.w = 1.0f;
      // Without a buffer the items were never uploaded, and the slot may hold another view's
      // records, so only the copy changes.
      if (items.buffer) {
        write_buffer(*r.draw_instances[view_slot], std::uint64_t{k} * sizeof(InstanceData),
                     std::as_bytes(std::span(&records[k], 1)));
      }
    }
  }
  return records;
}

void write_frame_uniforms(VulkanRenderer& r, std::uint32_t view_slot, const MainPassInputs& in,
                          const SceneShadow& shadow) {
  Frame frame = in.frame;
  // Set only when the device supports ray queries and the ray scene is ready; otherwise 0,
  // whatever the caller's frame held.
  frame.ray_flags.y = r.ray_query && r.ray_scene_ready ? 1.0f : 0.0f;
  // With no valid shadow, the matrix and light_dir.w stay as the caller filled them in.
  if (shadow.valid) {
    frame.shadow_view_proj = shadow.light_view_proj;
    frame.light_dir.w = static_cast<float>(shadow.light_code);
  }
  // Each view slot has its own range of the buffer, which the pass selects later by dynamic
  // offset. The GPU reads it when the commands run, not when they are recorded, so views sharing a
  // slot would see the last write.
  write_buffer(r.frame_uniforms, std::uint64_t{view_slot} * kFrameSlotSize, std::as_bytes(std::span(&frame, 1)));
}

// The attachments become writable; their old contents are not kept.
void prepare_attachments(const Gfx& gfx, VkCommandBuffer cmd, const ViewTargetEntry& entry) {
  if (entry.msaa_color) {
    // The images are reused from pass to pass, so the barrier waits for earlier colour writes
    // before the layout change and the new clear.
    image_barrier(gfx, cmd, entry.msaa_color->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  }
  image_barrier(gfx, cmd, entry.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, kFragmentTests,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

void draw_grass(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, std::span<const GrassDraw> grass,
                VkFormat format) {
  const DeviceFns& d = gfx.device().fns;
  for (const GrassDraw& g : grass) {
    auto heights = r.grass_heights.find(g.terrain);
    auto shader = r.material_shaders.find(g.shader);
    // Grass whose heights or shader aren't loaded is left out of this frame without an error; the
    // draw needs both the height set and a pipeline.
    if (heights == r.grass_heights.end() || shader == r.material_shaders.end()) continue;
    auto pipeline = shader->second.grass_pipelines.find(format);
    if (pipeline == shader->second.grass_pipelines.end() || !pipeline->second) continue;
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->second);
    // Set 3 holds the heights of this one terrain, so it is bound anew for each draw. Sets 0 to 2
    // remain as the pass bound them.
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline_layout, 3, 1, &heights->second.set, 0,
                              nullptr);
    InstanceData block;
    block.model = g.model;
    block.color = glm::vec4(1.0f);
    block.extra = glm::vec4(float(g.columns), float(g.rows), g.size, float(g.resolution));
    block.surface = glm::vec4(g.length, 0, 0, 0);
    block.emission = glm::vec4(0.0f);
    push_block(gfx, cmd, r, block);
    // One instance of 72 vertices is drawn per grid cell. A grid of 128 x 128 cells, the 16384
    // that grass_grid_counts allows, comes to 1,179,648 vertices.
    d.vkCmdDraw(cmd, 72, g.columns * g.rows, 0, 0);
  }
}

}  // namespace

// An enabled sky is enough to need the backdrop draw, even when no backdrop is set.
bool main_pass_draws_backdrop(const MainPassInputs& in) { return in.backdrop || in.sky_enabled; }

// A true result promises only that some mesh and some terrain exist, not that they belong
// together; draw_terrains still looks up each terrain by its entity.
bool main_pass_draws_terrains(const VulkanRenderer& r, const MainPassInputs& in) {
  return !r.terrain_meshes.empty() && !in.lists.terrains.empty();
}

// Any other plane value means no grid, so grid_model, which treats everything but XY as XZ, is
// called only with a plane it knows.
bool main_pass_draws_grid(const MainPassInputs& in) {
  return in.grid_plane == draw::kGridXZ || in.grid_plane == draw::kGridXY;
}

namespace {

void draw_terrains(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, PipelineSet& pipelines,
                   const MainPassInputs& in) {
  if (!main_pass_draws_terrains(r, in)) return;
  const DeviceFns& d = gfx.device().fns;
  VkPipeline terrain =
      in.wireframe ? scene_pipeline(r, gfx, pipelines, ScenePipeline::TerrainWireframe) : VkPipeline{VK_NULL_HANDLE};
  // Solid terrain is used both when wireframe is off and when the wireframe pipeline isn't
  // available.
  if (!terrain) terrain = scene_pipeline(r, gfx, pipelines, ScenePipeline::Terrain);
  if (!terrain) return;
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, terrain);
  // The opaque items before this may have left a texture of their own in set 1, so the white one
  // is bound again.
  d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline_layout, 1, 1, &r.white_set, 0, nullptr);
  const VkDeviceSize zero = 0;
  for (const auto& t : in.lists.terrains) {
    auto mesh = r.terrain_meshes.find(t.entity);
    if (mesh == r.terrain_meshes.end()) continue;
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &mesh->second.vertices.buffer, &zero);
    d.vkCmdBindIndexBuffer(cmd, mesh->second.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
    push_block(gfx, cmd, r, t.instance);
    d.vkCmdDrawIndexed(cmd, mesh->second.index_count, 1, 0, 0, 0);
  }
}

void draw_grid(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd, PipelineSet& pipelines,
               const MainPassInputs& in) {
  if (!main_pass_draws_grid(in)) return;
  const DeviceFns& d = gfx.device().fns;
  // The lookup throws when the key is absent, so the plane primitive has to be loaded before a
  // pass that shows the grid.
  const GpuMesh& plane = r.primitives.at(MeshKind::Plane);
  const VkPipeline grid = scene_pipeline(r, gfx, pipelines, ScenePipeline::Grid);
  if (!grid) return;
  d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, grid);
  const VkDeviceSize zero = 0;
  d.vkCmdBindVertexBuffers(cmd, 0, 1, &plane.vertices.buffer, &zero);
  d.vkCmdBindIndexBuffer(cmd, plane.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
  d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline_layout, 1, 1, &r.white_set, 0, nullptr);
  InstanceData block;
  // The camera position moves the plane along with the view, so a mesh of limited size serves as a
  // grid without visible end.
  block.model = grid_model(in.grid_plane, in.grid_fade, in.camera_position);
  block.color = glm::vec4(1.0f);
  push_block(gfx, cmd, r, block);
  d.vkCmdDrawIndexed(cmd, plane.index_count, 1, 0, 0, 0);
}

// Between the two parts of a pass with water: what was drawn becomes
// readable to the water shader (colour is kept, depth turns read-only).
void water_split_barriers(const Gfx& gfx, VkCommandBuffer cmd, VkImage color_image, VkImage depth_image) {
  // The layout stays the same, yet the barrier is needed: the second part loads this image, and
  // the writes of the first must be finished and visible by then.
  image_barrier(gfx, cmd, color_image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  // The read-only layout lets the depth image be sampled by the water shader while it is still
  // attached for depth testing. Nothing may write depth in the second part.
  image_barrier(gfx, cmd, depth_image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, kFragmentTests,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT);
}

}  // namespace

// Batches the opaque and blended draws separately, joins their records in one array and uploads it
// to the view slot's buffer. The result can serve several passes of the same view. When its buffer
// is null, the records exist only on the CPU side.
zem::Result<ViewItems> upload_view_items(VulkanRenderer& r, const Gfx& gfx, std::uint32_t view_slot,
                                         const draw::DrawLists& lists) {
  draw::BatchList opaque = draw::batch_draws(lists.opaque, true);
  draw::BatchList blended = draw::batch_draws(lists.blended, false);
  ViewItems items;
  items.records = std::move(opaque.instances);
  const auto opaque_records = static_cast<std::uint32_t>(items.records.size());
  items.records.insert(items.records.end(), blended.instances.begin(), blended.instances.end());
  // Blended batches were numbered from 0 and must now skip the opaque records in front of them:
  // with 10 of those, a batch starting at 2 starts at 12. The count has to be taken before the
  // blended records are appended.
  for (auto& b : blended.batches) b.first_instance += opaque_records;
  items.opaque = std::move(opaque.batches);
  items.blended = std::move(blended.batches);
  // A view past the fourth of a frame shares its slot with the fourth,
  // whose records are still to be drawn.
  if (r.views_in_frame > 4 || items.records.empty()) return items;
  const std::uint64_t bytes = sizeof(InstanceData) * items.records.size();
  auto& slot = r.draw_instances[view_slot];
  if (!slot || slot->size < bytes) {
    // Commands already recorded or submitted may still read the old buffer, so it is retired, not
    // destroyed. The slot is emptied before the new buffer is made; if that fails, no retired
    // handle stays behind in it.
    if (slot) retire(r, {r.last_frame_id, {*slot}, {}, {}});
    slot.reset();
    // Rounding up to a power of two saves making a new buffer for each small growth: 3 records of
    // 128 bytes are 384, which gives 512 and room for a fourth. The buffer is kept when fewer
    // records are needed.
    auto made = create_buffer(gfx, std::bit_ceil(bytes), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryUse::Upload,
                              "draw instances", false);
    if (!made) return zem::fail(std::move(made));
    slot = *made;
  }
  write_buffer(*slot, 0, std::as_bytes(std::span(items.records)));
  items.buffer = slot->buffer;
  return items;
}

// Records the view's scene into cmd and returns the index of its view-target entry. Everything up
// to step 9 prepares resources without touching cmd, so a failure there has recorded nothing.
// Later failures return with commands already in the buffer. The index holds only until
// view_target_entry evicts an entry.
zem::Result<std::uint64_t> record_main_pass(VulkanRenderer& r, const Gfx& gfx, VkCommandBuffer cmd,
                                            std::uint32_t view_slot, const ViewTarget& target, const MainPassInputs& in,
                                            bool keep_depth, const SceneShadow& shadow) {
  const DeviceFns& d = gfx.device().fns;
  if (view_slot >= kViewSlots) zem::panic("view slot {} is out of range", view_slot);
  // An id of all ones is treated as no frame at all, and nothing is released for it.
  if (r.last_frame_id != ~std::uint64_t{0}) release_retired(r, gfx, r.last_frame_id);
  if (auto made = ensure_scene_shadow_map(r, gfx); !made) return zem::fail(std::move(made));

  // 1-2: pipelines of this format, each built as the pass first draws
  // with it.
  PipelineSet& pipelines = pipeline_set(r, target.format);
  build_material_pipelines(r, gfx, target.format, in.grass);

  // 3-4: water and the view's targets.
  const bool has_water = std::ranges::any_of(in.lists.blended, [](const draw::MeshDraw& m) {
    return std::holds_alternative<draw::source::WaterGrid>(m.mesh);
  });
  auto index = view_target_entry(r, gfx, target, has_water);
  if (!index) return zem::fail(std::move(index));
  // The reference points into a vector that view_target_entry grows and erases from, so that
  // function must not be called again while the pass is using the entry.
  ViewTargetEntry& entry = r.view_targets[*index];

  // 5: water reflections, traced into the entry's radiance image. A view
  // past the fourth of a frame shares its slot, so it draws without them.
  const ReflectionGate gate{has_water, r.ray_scene_ready && r.ray.buffers.complete(), entry.water_radiance.has_value(),
                            r.views_in_frame <= 4};
  // The order of the two conditions matters: the radiance image is dereferenced only after the
  // gate, which is told whether there is one, has agreed. If the ray inputs can't be written, the
  // water is drawn without reflections.
  const bool reflect = water_reflections_wanted(gate) &&
                       write_water_ray_inputs(r, gfx,
                                              {view_slot, target.width, target.height, entry.water_radiance->view,
                                               in.camera_position, in.water_origin, in.frame.inv_view_proj});

  // 6: instancing and upload, unless the view's earlier passes did it.
  std::optional<ViewItems> own_items;
  if (!in.items) {
    auto made = upload_view_items(r, gfx, view_slot, in.lists);
    if (!made) return zem::fail(std::move(made));
    own_items = std::move(*made);
  }
  // Refers either to the caller's items or to own_items, which therefore lives to the end of the
  // function.
  const ViewItems& items = in.items ? *in.items : *own_items;
  std::vector<InstanceData> reflected;
  // Must come after the upload, since it patches records already in the slot's buffer. The copy is
  // kept outside this branch because the draw context holds a span of it until the last blended
  // item.
  if (reflect) reflected = reflecting_water(r, view_slot, items);

  // 7: frame uniforms.
  write_frame_uniforms(r, view_slot, in, shadow);

  // 8-9: the scene-image sets with the view's volume mask, and the shadow
  // debug pipelines.
  auto volume_images = volume_scene_images(r, gfx, entry);
  if (!volume_images) return zem::fail(std::move(volume_images));
  const SceneImageSets scene_images = *volume_images;
  if (auto debug = prepare_volume_shadow_debug(r, gfx, target.format); !debug) {
    return zem::fail(std::move(debug));
  }

  // 10: barriers and rendering.
  prepare_attachments(gfx, cmd, entry);
  // With multisampling the scene is drawn into the entry's image and the target only receives the
  // resolve; otherwise the target is drawn into directly.
  SceneAttachments attachments{entry.msaa_color ? entry.msaa_color->view : target.view,
                               entry.msaa_color ? target.view : VK_NULL_HANDLE,
                               entry.depth.view,
                               {}};
  attachments.clear.float32[0] = srgb_channel_to_linear(in.clear_color.r);
  attachments.clear.float32[1] = srgb_channel_to_linear(in.clear_color.g);
  attachments.clear.float32[2] = srgb_channel_to_linear(in.clear_color.b);
  attachments.clear.float32[3] = in.clear_color.a;
  // Held in an optional so that the water split can end the rendering and begin another. Without
  // water this one rendering is the whole pass and resolves at its end. With water, depth is
  // stored even if the caller doesn't want it, because the water reads it.
  std::optional<RenderingScope> rendering(
      std::in_place, gfx, cmd,
      scene_rendering(target, attachments, false, !has_water, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                      keep_depth || has_water));
  const std::uint32_t frame_offset = view_slot * static_cast<std::uint32_t>(kFrameSlotSize);
  const std::array<VkDescriptorSet, 2> shared_sets = {r.frame_set, r.white_set};
  // Binds sets 0 to 2 at once, with the dynamic offset picking this view's uniforms. Only set 2
  // differs between the two parts of the pass.
  auto bind_shared = [&](VkDescriptorSet images) {
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline_layout, 0, 2, shared_sets.data(), 1,
                              &frame_offset);
    d.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline_layout, 2, 1, &images, 0, nullptr);
  };
  bind_shared(scene_images.opaque);

  // 11: backdrop.
  if (main_pass_draws_backdrop(in)) {
    if (VkPipeline backdrop = scene_pipeline(r, gfx, pipelines, ScenePipeline::Backdrop)) {
      // Three vertices without a vertex buffer are enough, as the shader can place them by index.
      // Being first, the backdrop lies behind all that follows.
      d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, backdrop);
      d.vkCmdDraw(cmd, 3, 1, 0, 0);
    }
  }

  // 12: opaque items.
  DrawContext ctx;
  ctx.cmd = cmd;
  ctx.pipelines = &pipelines;
  ctx.wireframe = in.wireframe;
  ctx.color_format = target.format;
  ctx.renderer = &r;
  ctx.resources = in.resources ? &*in.resources : nullptr;
  // Both arrays number their records alike, so the batches fit either one. Only the copy carries
  // the changed water emission.
  ctx.instances = reflect ? std::span<const InstanceData>(reflected) : std::span<const InstanceData>(items.records);
  ctx.instance_buffer = items.buffer;
  for (const auto& b : items.opaque) draw_item(gfx, ctx, b.head, b.first_instance, b.instance_count);

  // 13-15: terrain grass, terrains, grid.
  if (!in.wireframe) draw_grass(r, gfx, cmd, in.grass, target.format);
  // Unlike grass, which a wireframe view leaves out, terrains and the grid are drawn in either
  // mode.
  draw_terrains(r, gfx, cmd, pipelines, in);
  draw_grid(r, gfx, cmd, pipelines, in);

  // 16: the water split: the water reads the depth written so far.
  if (has_water) {
    // Neither ray tracing nor these image barriers may be recorded inside a rendering, so the
    // first part has to end here.
    rendering.reset();
    if (reflect) record_water_rays(r, gfx, cmd, entry.water_radiance->image, target.width, target.height);
    water_split_barriers(gfx, cmd, entry.msaa_color ? entry.msaa_color->image : target.image, entry.depth.image);
    // The second part loads colour and depth where the first left off and does the resolve that
    // was held back. Depth is kept from here on only if the caller asked for it.
    rendering.emplace(
        gfx, cmd,
        scene_rendering(target, attachments, true, true, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, keep_depth));
    // Group 2 changes to the water's sets, made for sampling the scene images during this part.
    bind_shared(scene_images.water);
  }

  // 17: blended items, back to front; grass, terrains and grid have bound
  // buffers and a texture set of their own since the opaque items.
  ctx.forget_bindings();
  // Water is among these items. In a view without it they simply continue the first rendering,
  // with depth still in its writable layout.
  for (const auto& b : items.blended) draw_item(gfx, ctx, b.head, b.first_instance, b.instance_count);

  // 18: shadow debug views.
  if (auto debug = draw_volume_shadow_debug(r, gfx, cmd, target.format, in.frame.view_proj); !debug) {
    // Returning here still ends the rendering, since the optional destroys its scope.
    return zem::fail(std::move(debug));
  }

  // 19: end.
  rendering.reset();
  if (has_water) {
    // Puts depth back in the layout a pass without water leaves it in, so later users needn't know
    // whether there was a split. It waits for the water shader's reads before the layout changes.
    image_barrier(gfx, cmd, entry.depth.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT, kFragmentTests,
                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT);
  }
  // A pipeline that failed left its draws out of the picture.
  if (pipelines.failure) return zem::fail(*pipelines.failure);
  return static_cast<std::uint64_t>(*index);
}

}  // namespace zem_render::vulkan
