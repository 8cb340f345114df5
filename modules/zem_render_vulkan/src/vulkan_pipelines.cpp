// The scene pipeline table per colour format, the drawing of one draw-list
// item, and the scene-image set of bind group 2.
#include <chrono>
#include <filesystem>

#include "vulkan_internal.hpp"
#include "zem_base/log.hpp"
#include "zem_render/draw.hpp"
#include "zem_resource/resources.hpp"

namespace zem_render::vulkan {

using namespace zem_graphics;
using namespace zem_graphics::pipeline;
using namespace zem_graphics::resources;

// Two three-float attributes and one two-float attribute, packed: 12 + 12 + 8 = 32 bytes. The
// offsets and the stride have to agree with the vertex data uploaded for meshes.
const VertexLayout& mesh_vertex_layout() {
  static const VertexLayout layout{
      {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, VK_FORMAT_R32G32B32_SFLOAT, 12}, {2, VK_FORMAT_R32G32_SFLOAT, 24}}, 32};
  return layout;
}

// Eight four-float attributes at locations 3 to 10 and offsets 0 to 112, read from InstanceData.
// They start at 3 because the mesh layout, used in the same pipelines, takes locations 0 to 2.
const VertexLayout& instance_vertex_layout() {
  static const VertexLayout layout = [] {
    VertexLayout l;
    for (std::uint32_t i = 0; i < 8; ++i) l.attributes.push_back({3 + i, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
    l.stride = sizeof(InstanceData);
    return l;
  }();
  return layout;
}

// The mesh layout plus a three-float attribute at offset 32, giving a stride of 44. That attribute
// sits at location 3, which the instance layout uses as well, so the two can't be combined in one
// pipeline.
const VertexLayout& terrain_vertex_layout() {
  static const VertexLayout layout{{{0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                    {1, VK_FORMAT_R32G32B32_SFLOAT, 12},
                                    {2, VK_FORMAT_R32G32_SFLOAT, 24},
                                    {3, VK_FORMAT_R32G32B32_SFLOAT, 32}},
                                   44};
  return layout;
}

namespace {

// Which vertex buffers a pipeline reads. InstanceOnly reads just the per-instance buffer, and None
// reads no buffer, so its vertex shader has to work from the vertex index.
enum class Input { Mesh, MeshInstanced, InstanceOnly, Terrain, None };

// The fixed state of one scene pipeline. What all pipelines share, such as the layout, the formats
// and the usual sample count, comes from scene_pipeline_desc.
struct Row {
  ScenePipeline which;
  const char* vertex;
  const char* fragment;
  Input input;
  bool depth_test, depth_write;
  BlendMode blend;
  VkPolygonMode polygon;
  VkCullModeFlags cull;
  // Replaces the renderer's sample count with one sample; the shadow rows set it.
  bool single_sample;
  bool wireframe;  // only with non-solid fill
};

constexpr VkPolygonMode kFill = VK_POLYGON_MODE_FILL;
constexpr VkPolygonMode kLine = VK_POLYGON_MODE_LINE;
constexpr VkCullModeFlags kNoCull = VK_CULL_MODE_NONE;

// The table, in the order of ScenePipeline.
constexpr Row kRows[] = {
    {ScenePipeline::Mesh, "vs_mesh", "fs_mesh", Input::Mesh, true, true, BlendMode::Opaque, kFill, kNoCull, false,
     false},
    {ScenePipeline::ShadowMesh, "vs_mesh", "fs_shadow_mesh", Input::Mesh, true, true, BlendMode::Opaque, kFill, kNoCull,
     true, false},
    {ScenePipeline::ShadowInstanced, "vs_instanced", "fs_shadow_mesh", Input::MeshInstanced, true, true,
     BlendMode::Opaque, kFill, kNoCull, true, false},
    {ScenePipeline::Instanced, "vs_instanced", "fs_mesh", Input::MeshInstanced, true, true, BlendMode::Opaque, kFill,
     kNoCull, false, false},
    {ScenePipeline::MeshWireframe, "vs_mesh", "fs_mesh", Input::Mesh, true, true, BlendMode::Opaque, kLine, kNoCull,
     false, true},
    {ScenePipeline::InstancedWireframe, "vs_instanced", "fs_mesh", Input::MeshInstanced, true, true, BlendMode::Opaque,
     kLine, kNoCull, false, true},
    {ScenePipeline::MeshBlended, "vs_mesh", "fs_mesh", Input::Mesh, true, false, BlendMode::Alpha, kFill, kNoCull,
     false, false},
    {ScenePipeline::InstancedBlended, "vs_instanced", "fs_mesh", Input::MeshInstanced, true, false, BlendMode::Alpha,
     kFill, kNoCull, false, false},
    {ScenePipeline::Water, "vs_water", "fs_water", Input::None, true, false, BlendMode::Alpha, kFill, kNoCull, false,
     false},
    {ScenePipeline::WaterInstanced, "vs_water_instanced", "fs_water", Input::InstanceOnly, true, false,
     BlendMode::Alpha, kFill, kNoCull, false, false},
    {ScenePipeline::Sprite, "vs_mesh", "fs_sprite", Input::Mesh, true, false, BlendMode::Alpha, kFill, kNoCull, false,
     false},
    {ScenePipeline::SpriteInstanced, "vs_instanced", "fs_sprite", Input::MeshInstanced, true, false, BlendMode::Alpha,
     kFill, kNoCull, false, false},
    {ScenePipeline::Grid, "vs_mesh", "fs_grid", Input::Mesh, true, false, BlendMode::Alpha, kFill, kNoCull, false,
     false},
    {ScenePipeline::Backdrop, "vs_full", "fs_backdrop", Input::None, false, false, BlendMode::Opaque, kFill, kNoCull,
     false, false},
    {ScenePipeline::Terrain, "vs_terrain", "fs_terrain", Input::Terrain, true, true, BlendMode::Opaque, kFill,
     VK_CULL_MODE_BACK_BIT, false, false},
    {ScenePipeline::ShadowTerrain, "vs_terrain", "fs_shadow_terrain", Input::Terrain, true, true, BlendMode::Opaque,
     kFill, kNoCull, true, false},
    {ScenePipeline::TerrainWireframe, "vs_terrain", "fs_terrain", Input::Terrain, true, true, BlendMode::Opaque, kLine,
     kNoCull, false, true},
};
// A pipeline added to the enum without a row here fails to compile.
static_assert(std::size(kRows) == kScenePipelineCount);

// Rows are picked by the enum's value as an index, so a row out of place would silently build the
// wrong pipeline. Checking it at compile time rules that out.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].which) != i) return false;
  }
  return true;
}
static_assert(rows_in_order());

}  // namespace

// Fills in only what the scene pipelines have in common. The caller still has to set the entry
// points, the depth and blend state and the vertex layout.
PipelineDesc scene_pipeline_desc(const VulkanRenderer& renderer, VkFormat color_format) {
  PipelineDesc desc;
  desc.depth_format = renderer.depth_format;
  desc.vertex_module = renderer.shader_module;
  desc.layout = renderer.pipeline_layout;
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  desc.color_format = color_format;
  desc.samples = renderer.samples;
  return desc;
}

// The first request for a format creates its set; later ones get the same set back, with what has
// been built, tried or started in it.
PipelineSet& pipeline_set(VulkanRenderer& renderer, VkFormat color_format) {
  auto [at, added] = renderer.pipelines.try_emplace(color_format);
  if (added) at->second.color_format = color_format;
  return at->second;
}

namespace {

// The description of one of the set's pipelines, with the instance layout
// it reads; none for a wireframe one on a device without line fill.
struct SceneDesc {
  PipelineDesc desc;
  // Points at a layout with static lifetime, so it stays valid after this struct is gone. Null
  // means the pipeline reads no per-instance buffer.
  const VertexLayout* instances = nullptr;
};

std::optional<SceneDesc> scene_desc(const VulkanRenderer& renderer, const Gfx& gfx, const PipelineSet& set,
                                    const Row& row) {
  if (row.wireframe && !gfx.features().fill_mode_non_solid) return std::nullopt;
  SceneDesc out{scene_pipeline_desc(renderer, set.color_format)};
  PipelineDesc& desc = out.desc;
  desc.vertex_entry = row.vertex;
  desc.fragment_entry = row.fragment;
  desc.depth_test = row.depth_test;
  desc.depth_write = row.depth_write;
  desc.blend = row.blend;
  desc.polygon_mode = row.polygon;
  desc.cull_mode = row.cull;
  if (row.single_sample) desc.samples = VK_SAMPLE_COUNT_1_BIT;
  // InstanceOnly and None leave the description's own vertex layout as it was made, since their
  // pipelines have no per-vertex data.
  switch (row.input) {
    case Input::Mesh:
      desc.vertex_layout = mesh_vertex_layout();
      break;
    case Input::MeshInstanced:
      desc.vertex_layout = mesh_vertex_layout();
      out.instances = &instance_vertex_layout();
      break;
    case Input::InstanceOnly:
      out.instances = &instance_vertex_layout();
      break;
    case Input::Terrain:
      desc.vertex_layout = terrain_vertex_layout();
      break;
    case Input::None:
      break;
  }
  return out;
}

// Keeps what a build gave: the pipeline, or the set's first failure.
VkPipeline settle(PipelineSet& set, std::size_t index, zem::Result<VkPipeline> made, const char* how,
                  std::chrono::steady_clock::time_point began) {
  const Row& row = kRows[index];
  if (!made) {
    // Only the first failure is kept, so later ones don't replace it. The fragment entry point is
    // added to tell which pipeline it was.
    if (!set.failure) set.failure = zem::fail(std::move(made), fmt::format("scene pipeline {}", row.fragment)).error();
    return VK_NULL_HANDLE;
  }
  zem::log::target("zem_render::vulkan")
      ->debug("scene pipeline {} {} for {} {} in {:.1f} ms", row.vertex, row.fragment, format_name(set.color_format),
              how, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  set.built[index] = *made;
  return *made;
}

}  // namespace

// A build that was started earlier is waited for, one already tried gives its stored result, and
// anything else is built on the spot. The pending test has to come first: starting a build also
// marks it as tried, so the other order would return the stored handle before the build had been
// collected.
VkPipeline scene_pipeline(const VulkanRenderer& renderer, const Gfx& gfx, PipelineSet& set, ScenePipeline which) {
  const auto index = static_cast<std::size_t>(which);
  // For a build started earlier this measures only the time spent waiting here, not the whole
  // build.
  const auto began = std::chrono::steady_clock::now();
  if (set.pending[index].pending()) return settle(set, index, set.pending[index].take(), "waited for", began);
  if (set.tried[index]) return set.built[index];
  // Marked before the build, so a pipeline that fails is not built again for every draw that asks
  // for it.
  set.tried[index] = true;
  const auto desc = scene_desc(renderer, gfx, set, kRows[index]);
  if (!desc) return VK_NULL_HANDLE;
  return settle(set, index, create_graphics_pipeline(gfx.device(), desc->desc, renderer.shader_module, desc->instances),
                "built", began);
}

// Starts a build and leaves it in the set's pending slot, where scene_pipeline collects it on
// first use. Repeated calls for the same pipeline do nothing.
void start_scene_pipeline(const VulkanRenderer& renderer, const Gfx& gfx, PipelineSet& set, ScenePipeline which) {
  // A device without line fill draws the solid pipeline in wireframe mode.
  if (kRows[static_cast<std::size_t>(which)].wireframe && !gfx.features().fill_mode_non_solid) {
    // Marking the wireframe pipeline as tried makes scene_pipeline return its empty slot without a
    // build, and item_pipeline then goes on to the fill pipeline started here.
    set.tried[static_cast<std::size_t>(which)] = true;
    // The last branch takes any other wireframe pipeline to be the terrain's. A new wireframe row
    // needs its own case here, or the terrain pipeline would be started in its place.
    which = which == ScenePipeline::MeshWireframe        ? ScenePipeline::Mesh
            : which == ScenePipeline::InstancedWireframe ? ScenePipeline::Instanced
                                                         : ScenePipeline::Terrain;
  }
  const auto index = static_cast<std::size_t>(which);
  if (set.tried[index]) return;
  set.tried[index] = true;
  const auto desc = scene_desc(renderer, gfx, set, kRows[index]);
  if (!desc) return;
  set.pending[index] = PendingPipeline::start(gfx.device(), desc->desc, renderer.shader_module, desc->instances);
}

namespace {

// Gives null when the mesh is not loaded, and also for a water grid, which has no mesh. The
// pointer leads into the renderer's maps, so it must not be kept past a change to them.
const GpuMesh* find_mesh(const DrawContext& ctx, const draw::MeshDraw& item) {
  const VulkanRenderer& r = *ctx.renderer;
  if (const auto* p = std::get_if<draw::source::Primitive>(&item.mesh)) {
    auto found = r.primitives.find(p->kind);
    return found == r.primitives.end() ? nullptr : &found->second;
  }
  if (const auto* a = std::get_if<draw::source::Asset>(&item.mesh)) {
    if (!ctx.resources) return nullptr;
    auto resolved = ctx.resources->resolve(a->path);
    if (!resolved) return nullptr;
    // Loaded models are keyed by resolved path, so the item's project path can't be used for the
    // lookup directly.
    auto found = r.model_meshes.find(resolved->string());
    // An entry may exist without a mesh, so finding the key is not enough.
    if (found == r.model_meshes.end() || !found->second.mesh) return nullptr;
    return &*found->second.mesh;
  }
  if (const auto* d = std::get_if<draw::source::Deformed>(&item.mesh)) {
    auto found = r.deformed_meshes.find(d->entity);
    return found == r.deformed_meshes.end() ? nullptr : &found->second;
  }
  return nullptr;
}

// The material's pipelines for this format, when both were built.
const MaterialShaderEntry::Pair* material_pair(const DrawContext& ctx, const draw::MeshDraw& item, bool instanced) {
  // Wireframe mode ignores material shaders, so that the line pipelines are used.
  if (ctx.wireframe || item.fragment_shader.empty()) return nullptr;
  auto entry = ctx.renderer->material_shaders.find(item.fragment_shader);
  if (entry == ctx.renderer->material_shaders.end()) return nullptr;
  const auto& map = instanced ? entry->second.instanced_pipelines : entry->second.mesh_pipelines;
  auto pair = map.find(ctx.color_format);
  // Both pipelines are required because item_pipeline picks one by the item's kind without testing
  // it for null.
  if (pair == map.end() || !pair->second.opaque || !pair->second.blended) return nullptr;
  return &pair->second;
}

// The pipelines a draw of the item binds: its material's own, or a scene
// pipeline, the wireframe one first in wireframe mode. The item's mesh is
// looked up apart.
struct ItemPipelines {
  const MaterialShaderEntry::Pair* material = nullptr;
  // Set only in wireframe mode, and only for kinds that have a line pipeline; fill remains the
  // fallback.
  std::optional<ScenePipeline> wire;
  ScenePipeline fill = ScenePipeline::Mesh;
  bool instanced = false;
  bool water = false;
  bool material_kind = false;  // drawn with its material's pipelines when it has a shader
};

// The item names a material shader whose module is loaded: the main pass
// builds that material's pipelines for its format before it draws.
bool has_material_module(const DrawContext& ctx, const draw::MeshDraw& item) {
  if (ctx.wireframe || item.fragment_shader.empty()) return false;
  auto entry = ctx.renderer->material_shaders.find(item.fragment_shader);
  return entry != ctx.renderer->material_shaders.end() && entry->second.module && *entry->second.module;
}

// Decides how a batch is drawn, for the draws and for the early pipeline starts alike. Five opaque
// records with an instance buffer take the Instanced pipeline and one draw; without the buffer
// they take Mesh and five draws. A single record always takes the plain pipeline.
ItemPipelines item_pipelines(const DrawContext& ctx, const draw::MeshDraw& item, std::uint32_t count) {
  ItemPipelines out;
  if (std::holds_alternative<draw::source::WaterGrid>(item.mesh)) {
    out.water = true;
    out.instanced = count > 1 && ctx.instance_buffer;
    out.fill = out.instanced ? ScenePipeline::WaterInstanced : ScenePipeline::Water;
    return out;
  }
  const draw::DrawKind kind = item.kind;
  auto wire_of = [&](ScenePipeline wire) { return ctx.wireframe ? std::optional(wire) : std::nullopt; };
  // VertexColor items are kept out because there is no instanced terrain pipeline, so they are
  // drawn record by record.
  if (count >= 2 && kind != draw::DrawKind::VertexColor && ctx.instance_buffer) {
    out.instanced = true;
    out.material_kind = kind != draw::DrawKind::Billboard;
    out.material = out.material_kind ? material_pair(ctx, item, true) : nullptr;
    if (kind == draw::DrawKind::Opaque) {
      out.fill = ScenePipeline::Instanced;
      out.wire = wire_of(ScenePipeline::InstancedWireframe);
    } else if (kind == draw::DrawKind::Blended) {
      // Blended items have no line pipeline and stay filled in wireframe mode.
      out.fill = ScenePipeline::InstancedBlended;
    } else {
      // Only billboards get here, as VertexColor was ruled out by the condition above.
      out.fill = ScenePipeline::SpriteInstanced;
    }
    return out;
  }
  out.material_kind = kind == draw::DrawKind::Opaque || kind == draw::DrawKind::Blended;
  out.material = out.material_kind ? material_pair(ctx, item, false) : nullptr;
  switch (kind) {
    case draw::DrawKind::Opaque:
      out.fill = ScenePipeline::Mesh;
      out.wire = wire_of(ScenePipeline::MeshWireframe);
      break;
    case draw::DrawKind::Blended:
      out.fill = ScenePipeline::MeshBlended;
      break;
    case draw::DrawKind::Billboard:
      out.fill = ScenePipeline::Sprite;
      break;
    case draw::DrawKind::VertexColor:
      out.fill = ScenePipeline::Terrain;
      out.wire = wire_of(ScenePipeline::TerrainWireframe);
      break;
  }
  return out;
}

// The pipeline a draw binds, null when it failed to build.
VkPipeline item_pipeline(const Gfx& gfx, DrawContext& ctx, const draw::MeshDraw& item, const ItemPipelines& chosen) {
  // The material can come before the wireframe choice because material_pair gives none in
  // wireframe mode.
  if (chosen.material) {
    return item.kind == draw::DrawKind::Opaque ? chosen.material->opaque : chosen.material->blended;
  }
  if (chosen.wire) {
    // If the line pipeline is missing or failed, the item is drawn filled and not lost.
    if (VkPipeline p = scene_pipeline(*ctx.renderer, gfx, *ctx.pipelines, *chosen.wire)) return p;
  }
  return scene_pipeline(*ctx.renderer, gfx, *ctx.pipelines, chosen.fill);
}

// Skips a bind that would change nothing. The context has to mirror the command buffer: code that
// binds a pipeline directly must update the context too, or a needed bind is skipped.
void bind_pipeline(const DeviceFns& d, DrawContext& ctx, VkPipeline pipeline) {
  if (pipeline == ctx.bound) return;
  d.vkCmdBindPipeline(ctx.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  ctx.bound = pipeline;
}

// The mesh's buffers and the texture set; pipelines of one layout keep both
// bound across pipeline changes.
void bind_mesh(const DeviceFns& d, DrawContext& ctx, const GpuMesh& mesh, VkDescriptorSet texture) {
  // Meshes are told apart by address, so a mesh must not be replaced in place while a context is
  // recording.
  if (&mesh != ctx.bound_mesh) {
    const VkDeviceSize zero = 0;
    d.vkCmdBindVertexBuffers(ctx.cmd, 0, 1, &mesh.vertices.buffer, &zero);
    d.vkCmdBindIndexBuffer(ctx.cmd, mesh.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
    ctx.bound_mesh = &mesh;
  }
  // Bound at set index 1; the other sets the shaders read are not touched here.
  if (texture != ctx.bound_texture) {
    d.vkCmdBindDescriptorSets(ctx.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, ctx.renderer->pipeline_layout, 1, 1, &texture,
                              0, nullptr);
    ctx.bound_texture = texture;
  }
}

// The whole buffer is bound once per context to binding 1, at offset zero. A batch then selects
// its records through the first-instance argument of the draw, so no rebinding is needed between
// batches.
void bind_instances(const DeviceFns& d, DrawContext& ctx) {
  if (ctx.instances_bound) return;
  const VkDeviceSize zero = 0;
  d.vkCmdBindVertexBuffers(ctx.cmd, 1, 1, &ctx.instance_buffer, &zero);
  ctx.instances_bound = true;
}

// The counterpart of the instance buffer for single draws: the same record goes to the shader as
// push constants. The eight instance attributes span 128 bytes, which is also the smallest
// push-constant limit Vulkan guarantees, so a larger InstanceData might not fit on some devices.
void push_instance(const DeviceFns& d, const DrawContext& ctx, std::uint32_t index) {
  d.vkCmdPushConstants(ctx.cmd, ctx.renderer->pipeline_layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(InstanceData),
                       &ctx.instances[index]);
}

}  // namespace

// A context with just the renderer and the resources is enough, since find_mesh reads nothing else
// from it.
const GpuMesh* draw_mesh(const VulkanRenderer& renderer, const zem_resource::Resources* resources,
                         const draw::MeshDraw& item) {
  DrawContext ctx;
  ctx.renderer = &renderer;
  ctx.resources = resources;
  return find_mesh(ctx, item);
}

// An item without a texture, or with one that isn't loaded, gets the white set, so it is still
// drawn and there is always a set to bind.
VkDescriptorSet draw_texture_set(const VulkanRenderer& renderer, const draw::MeshDraw& item) {
  if (item.texture.empty()) return renderer.white_set;
  auto found = renderer.textures.find(item.texture);
  return found == renderer.textures.end() ? renderer.white_set : found->second.set;
}

// Records the draws for the instance records from first to first + count - 1. With first 10 and
// count 3, an instanced batch is one draw starting at instance 10, and otherwise records 10, 11
// and 12 are pushed and drawn one at a time.
void draw_item(const Gfx& gfx, DrawContext& ctx, const draw::MeshDraw& item, std::uint32_t first, std::uint32_t count) {
  const DeviceFns& d = gfx.device().fns;
  const VkCommandBuffer cmd = ctx.cmd;
  const ItemPipelines chosen = item_pipelines(ctx, item, count);

  // A pipeline that failed to build leaves its draws out; the pass reports
  // the failure.
  if (chosen.water) {
    const VkPipeline pipeline = item_pipeline(gfx, ctx, item, chosen);
    if (!pipeline) return;
    bind_pipeline(d, ctx, pipeline);
    if (chosen.instanced) {
      bind_instances(d, ctx);
      // No vertex or index buffer is involved: the vertex count is fixed and the shader gets only
      // the instance data.
      d.vkCmdDraw(cmd, kWaterGridVertices, count, 0, first);
    } else {
      for (std::uint32_t i = first; i < first + count; ++i) {
        push_instance(d, ctx, i);
        d.vkCmdDraw(cmd, kWaterGridVertices, 1, 0, 0);
      }
    }
    return;
  }

  const GpuMesh* mesh = find_mesh(ctx, item);
  // Leaving before the pipeline is asked for means that no pipeline is built for an item that
  // can't be drawn.
  if (!mesh) return;
  // An item may give its own index count, which together with its first index draws part of a
  // mesh; otherwise the mesh's full count is used.
  const std::uint32_t index_count = item.index_count.value_or(mesh->index_count);
  const VkDescriptorSet texture = draw_texture_set(*ctx.renderer, item);
  const VkPipeline pipeline = item_pipeline(gfx, ctx, item, chosen);
  if (!pipeline) return;
  bind_pipeline(d, ctx, pipeline);
  bind_mesh(d, ctx, *mesh, texture);
  if (chosen.instanced) {
    bind_instances(d, ctx);
    d.vkCmdDrawIndexed(cmd, index_count, count, item.first_index, 0, first);
    return;
  }
  for (std::uint32_t i = first; i < first + count; ++i) {
    push_instance(d, ctx, i);
    d.vkCmdDrawIndexed(cmd, index_count, 1, item.first_index, 0, 0);
  }
}

// Goes through the choices the passes will make and starts those builds ahead of the draws. A
// pipeline missed here is still built by scene_pipeline on first use, so a gap costs time and not
// correctness. The choices come from the same functions the draws use and should stay shared with
// them.
void start_view_pipelines(VulkanRenderer& r, const Gfx& gfx, const MainPassInputs& in, bool shadow_map,
                          VkFormat color_format) {
  if (!in.items) return;
  const ViewItems& items = *in.items;
  if (shadow_map) {
    // If the view's colour format is this one too, both passes share one set. That works because
    // the shadow pipelines have slots of their own.
    PipelineSet& shadow = pipeline_set(r, VK_FORMAT_R16G16B16A16_SFLOAT);
    start_scene_pipeline(r, gfx, shadow, ScenePipeline::ShadowMesh);
    if (shadow_map_draws_instanced(in)) start_scene_pipeline(r, gfx, shadow, ScenePipeline::ShadowInstanced);
    if (!in.lists.terrains.empty()) start_scene_pipeline(r, gfx, shadow, ScenePipeline::ShadowTerrain);
  }
  PipelineSet& set = pipeline_set(r, color_format);
  // Only the first choice is started. The fill pipeline behind a wireframe one is needed just when
  // that one is unavailable, and for devices without line fill start_scene_pipeline already makes
  // the switch.
  auto start_first = [&](std::optional<ScenePipeline> wire, ScenePipeline fill) {
    start_scene_pipeline(r, gfx, set, wire.value_or(fill));
  };
  if (main_pass_draws_backdrop(in)) start_scene_pipeline(r, gfx, set, ScenePipeline::Backdrop);
  if (main_pass_draws_terrains(r, in)) {
    start_first(in.wireframe ? std::optional(ScenePipeline::TerrainWireframe) : std::nullopt, ScenePipeline::Terrain);
  }
  if (main_pass_draws_grid(in)) start_scene_pipeline(r, gfx, set, ScenePipeline::Grid);
  // The context serves only to make the choices, so it gets no command buffer and no instance
  // records; nothing may be recorded with it.
  DrawContext ctx;
  ctx.pipelines = &set;
  ctx.wireframe = in.wireframe;
  ctx.color_format = color_format;
  ctx.renderer = &r;
  ctx.resources = in.resources ? &*in.resources : nullptr;
  ctx.instance_buffer = items.buffer;
  for (const auto* list : {&items.opaque, &items.blended}) {
    for (const draw::Batch& b : *list) {
      const ItemPipelines chosen = item_pipelines(ctx, b.head, b.instance_count);
      // Items whose material pipelines exist, or are to be built from a loaded module, don't need
      // a scene pipeline started. A material that failed to load has no module and goes on to the
      // built-in one.
      if (chosen.material || (chosen.material_kind && has_material_module(ctx, b.head))) continue;
      const ScenePipeline first = chosen.wire.value_or(chosen.fill);
      // Tested before the mesh lookup, which has to resolve a path for model assets; batches that
      // share a pipeline skip that work.
      if (set.tried[static_cast<std::size_t>(first)]) continue;
      // An item without its mesh draws nothing.
      if (!chosen.water && !find_mesh(ctx, b.head)) continue;
      start_first(chosen.wire, chosen.fill);
    }
  }
}

// Draws the opaque batches with the two pipelines the pass supplies and returns the number of draw
// commands recorded. A batch of five adds 1 when instanced and 5 when not. Push constants and
// textures go through the renderer's pipeline layout, so the pass's pipelines have to be
// compatible with it.
std::uint64_t draw_depth_items(const VulkanRenderer& renderer, const Gfx& gfx, const DepthPass& pass,
                               const ViewItems& items) {
  const DeviceFns& d = gfx.device().fns;
  DrawContext ctx;
  ctx.cmd = pass.cmd;
  ctx.renderer = &renderer;
  ctx.resources = pass.resources;
  ctx.instances = items.records;
  ctx.instance_buffer = items.buffer;
  std::uint64_t draws = 0;
  for (const draw::Batch& b : items.opaque) {
    const draw::MeshDraw& item = b.head;
    // Vertex-coloured items are drawn only if the pass asks for them.
    if (item.kind == draw::DrawKind::VertexColor && !pass.vertex_colors) continue;
    if (std::holds_alternative<draw::source::WaterGrid>(item.mesh)) continue;
    const GpuMesh* mesh = find_mesh(ctx, item);
    if (!mesh) continue;
    const std::uint32_t index_count = item.index_count.value_or(mesh->index_count);
    // The same condition as in item_pipelines, so that a batch is split into draws the same way
    // here as in draw_item.
    const bool instanced = b.instance_count >= 2 && item.kind != draw::DrawKind::VertexColor && items.buffer;
    bind_pipeline(d, ctx, instanced ? pass.instanced : pass.single);
    bind_mesh(d, ctx, *mesh, draw_texture_set(renderer, item));
    if (instanced) {
      bind_instances(d, ctx);
      d.vkCmdDrawIndexed(ctx.cmd, index_count, b.instance_count, item.first_index, 0, b.first_instance);
      ++draws;
      continue;
    }
    for (std::uint32_t i = b.first_instance; i < b.first_instance + b.instance_count; ++i) {
      push_instance(d, ctx, i);
      d.vkCmdDrawIndexed(ctx.cmd, index_count, 1, item.first_index, 0, 0);
      ++draws;
    }
  }
  return draws;
}

// The layouts written here are promises: when the set is used, the depth image has to be in the
// depth read-only layout and the other two in the shader read-only layout.
void write_scene_images(const Device& device, VkDescriptorSet set, VkImageView depth, VkImageView radiance,
                        VkImageView volume_mask) {
  DescriptorWriter()
      .image(set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL)
      .image(set, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, radiance, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .image(set, 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, volume_mask, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
      .update(device);
}

// Makes two sets of one layout. The opaque one has white in place of depth and radiance, the water
// one has the view's own images, and both get the volume mask. The real depth is bound in a
// read-only layout, which a pass that writes depth can't use.
zem::Result<SceneImageSets> make_scene_image_sets(VulkanRenderer& r, const Gfx& gfx, const ViewTargetEntry& entry,
                                                  VkImageView volume_mask) {
  auto opaque = allocate_set(r, gfx, 2);
  if (!opaque) return zem::fail(std::move(opaque));
  auto water = allocate_set(r, gfx, 2);
  // The first set has to be given back here, since on failure the caller gets no handle to free it
  // with.
  if (!water) {
    (void)gfx.device().fns.vkFreeDescriptorSets(gfx.device().handle, r.pool, 1, &*opaque);
    return zem::fail(std::move(water));
  }
  // White stands in for the depth in the layout white is in.
  constexpr VkImageLayout kRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  DescriptorWriter()
      .image(*opaque, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, r.white.view, kRead)
      .image(*opaque, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, r.white.view, kRead)
      .image(*opaque, 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, volume_mask, kRead)
      .update(gfx.device());
  write_scene_images(gfx.device(), *water, entry.depth.view, entry.radiance_view, volume_mask);
  // Both sets come from the renderer's pool, and from here on it is up to the caller to free them.
  return SceneImageSets{*opaque, *water};
}

}  // namespace zem_render::vulkan
