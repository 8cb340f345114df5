// Draw lists: a snapshot of one view of the scene as records the passes
// draw without consulting the entity store again. Opaque mesh draws,
// terrain draws, and blended draws sorted far to near with the view's
// overlays last; plus the instanced batching of the main pass and the
// frame uniforms of a pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec4.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_render/frame.hpp"
#include "zem_render/mesh.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_render/view.hpp"

namespace zem_resource {
class Resources;
}

namespace zem_render {
class ModelCache;
}

namespace zem_render::draw {

// Which mesh a draw uses.
namespace source {
struct Asset {  // a model path as written in Model.mesh_asset
  std::string path;
  friend bool operator==(const Asset&, const Asset&) = default;
};
struct Primitive {
  MeshKind kind = MeshKind::Cube;
  friend bool operator==(const Primitive&, const Primitive&) = default;
};
struct WaterGrid {  // made in the vertex shader
  friend bool operator==(const WaterGrid&, const WaterGrid&) = default;
};
struct Deformed {  // the entity's entry in the Deformed resource
  zem_ecs::Entity entity;
  friend bool operator==(const Deformed&, const Deformed&) = default;
};
}  // namespace source
using MeshSource = std::variant<source::Asset, source::Primitive, source::WaterGrid, source::Deformed>;

// Selects the pipeline of the main pass.
enum class DrawKind : std::uint8_t {
  Opaque = 0,       // model mesh of the opaque list
  Blended = 1,      // blended model mesh, water, overlay
  Billboard = 2,    // sprite, particle, fog puff (sprite shader)
  VertexColor = 3,  // deformed mesh with its own colours (44-byte vertices)
};

struct MeshDraw {
  std::string texture;          // project path; empty: white
  std::string fragment_shader;  // project path; empty: built-in
  MeshSource mesh;
  std::optional<std::uint32_t> index_count;  // none: the whole mesh
  std::uint32_t first_index = 0;
  InstanceData instance;
  DrawKind kind = DrawKind::Opaque;
  friend bool operator==(const MeshDraw&, const MeshDraw&) = default;
};

// A blended draw before sorting, with its view-space depth.
struct SortedDraw {
  float depth = 0.0f;
  MeshDraw draw;
};

struct TerrainDraw {
  InstanceData instance;
  zem_ecs::Entity entity;
  friend bool operator==(const TerrainDraw&, const TerrainDraw&) = default;
};

struct DrawLists {
  std::vector<MeshDraw> opaque;
  std::vector<TerrainDraw> terrains;
  std::vector<MeshDraw> blended;  // back to front, overlays last
};

// One instanced draw: the first draw of its group and its instance range.
struct Batch {
  MeshDraw head;
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
};

struct BatchList {
  std::vector<Batch> batches;           // in order of first appearance
  std::vector<InstanceData> instances;  // each batch's instances contiguous
};

// sRGB colour to linear; alpha copied.
glm::vec4 srgb_to_linear(const glm::vec4& c);

// View-space depth of a world matrix's translation (more negative is
// farther).
float view_depth(const glm::mat4& view, const glm::mat4& world);

// The snapshot of the scene for one view. Imported models are taken from
// `models` only (frame preparation fills it); a model not there yet is left
// out this frame. Never fails.
DrawLists build_draw_lists(const zem_ecs::World& world, const RenderView& view,
                           const zem_resource::Resources* resources, const ModelCache& models);

// What one model part needs to become a draw.
struct ModelDrawContext {
  const zem_gamesys::Model& model;
  bool ghosted = false;
  const RenderView& view;
  glm::mat4 world{1.0f};
  float selected = 0.0f;
  float receiver_layers = 0.0f;
  std::vector<MeshDraw>& opaque;
  std::vector<SortedDraw>& blended;
};

// One mesh part of a Model as an opaque draw, or an unsorted blended one.
void push_model_draw(ModelDrawContext& context, MeshSource source, std::uint32_t first_index, bool has_range,
                     std::uint32_t index_count, const model_asset::Material* material);

// Camera-facing quads of live particles and fog puffs, appended unsorted.
void particle_draws(const zem_ecs::World& world, const RenderView& view, std::vector<SortedDraw>& blended);
void fog_draws(const zem_ecs::World& world, const RenderView& view, std::vector<SortedDraw>& blended);

// Groups draws with equal texture, shader, mesh, index range and kind.
// merge_all joins equal draws anywhere in the list; otherwise only runs of
// consecutive equal draws.
BatchList batch_draws(std::span<const MeshDraw> draws, bool merge_all);

// The entity's receiver layers for draws: the low 16 bits of its shadow
// caster layers when it receives shadows, else 0.
std::uint32_t receiver_layers(const zem_ecs::World& world, zem_ecs::Entity entity);

// ---------------------------------------------------------------- frame

// A light's shadow-volume mask channel.
struct VolumeChannel {
  zem_ecs::Entity entity;
  std::uint32_t channel = 0;
};

// The frame uniforms of a pass: matrices and camera, primary light, up to
// eight further lights, sky, shadow flags; no shadow map, no volume mask.
Frame build_frame(const zem_ecs::World& world, const RenderView& view);

// Marks the volume mask valid and gives each light with a channel its
// channel and receiver layers.
void apply_volume_channels(Frame& frame, const zem_ecs::World& world, std::span<const VolumeChannel> channels);

// A receiver layer mask as the shaders compare it: only the low 16 bits
// can meet a receiver's layers, and those convert to a float exactly.
float layer_mask_value(std::uint32_t layers);

}  // namespace zem_render::draw
