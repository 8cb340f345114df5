// The rig runtime: a rig is an entity with Rig and Model whose descendants
// with RigVolume deform its mesh. deform_rigs turns the volumes' motion into
// entries of the renderer's Deformed resource each frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_render/mesh.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_rigg/skin.hpp"

namespace zem_rigg {

// A rig's mesh as a plain triangle list in model space (no index list).
struct RigMesh {
  std::vector<MeshVertex> vertices;
  std::vector<zem_render::MeshPart> parts;  // slot = the model part index
  glm::vec3 bounds_min{0.0f};
  glm::vec3 bounds_max{0.0f};
};

// One mesh cache entry. A failed entry has no mesh; an imported model's
// entry is checked again when its file changes (a model still being written
// when first seen, a re-import), and a new mesh gets a new generation.
struct CachedRigMesh {
  std::shared_ptr<const RigMesh> mesh;
  std::uint64_t generation = 0;
  // The imported geometry the mesh was built from, and the file stamp seen.
  std::shared_ptr<const zem_render::model_asset::ModelGeometry> source;
  std::optional<zem_resource::TimeStamp> stamp;
  bool failed() const { return mesh == nullptr; }
};

struct RigSkin {
  std::string mesh_key;
  std::vector<Entity> volumes;
  std::vector<VertexWeights> weights;
  std::uint64_t bind_signature = 0;
  std::uint64_t pose_signature = 0;
};

struct PlayingClip {
  std::string clip;
  double started = 0.0;  // Time's elapsed seconds when the clip started
};

struct RigRuntime {
  static constexpr std::string_view kTypeName = "zem_rigg::RigRuntime";
  std::unordered_map<std::string, CachedRigMesh> meshes;  // by mesh key
  std::unordered_map<Entity, RigSkin> skins;
  std::unordered_map<Entity, PlayingClip> playing;
  std::uint64_t version = 0;  // raised for every DeformedMesh produced
  bool autoplay_started = false;
  // Loaded model files behind the imported meshes, by file stamp.
  zem_render::ModelCache models;
  std::uint64_t next_generation = 1;
};

// The editor's Rig mode state; all zero in the player.
struct RigPreview {
  static constexpr std::string_view kTypeName = "zem_rigg::RigPreview";
  bool active = false;
  Entity rig;
  std::optional<Entity> selected;
  bool show_weights = false;
  bool fitting = false;  // link lengths are not kept on `rig` while set
  bool on(Entity r) const { return active && rig == r; }
};

// `mesh_asset`, or "builtin:" and the shape name.
std::string rig_mesh_key(const zem_gamesys::Model& model);

// The rig's descendants with RigVolume, depth first, parents first.
std::vector<Entity> rig_volumes(const World& world, Entity rig);

// The mesh of a model, loaded or taken from the cache; null when it failed
// or cannot be loaded yet (no Resources for an imported model).
const CachedRigMesh* rig_mesh(RigRuntime& runtime, const zem_gamesys::Model& model,
                              const zem_resource::Resources* resources);

// Recomputes GlobalTransform below the rig only (the rig's own stays).
void propagate_rig_subtree(World& world, Entity rig);

// The per-frame system (stage PostUpdate, always).
void deform_rigs(World& world);

// Makes the current placement of every volume of the rig its rest pose.
void bind_rig_volumes(World& world, Entity rig);

}  // namespace zem_rigg
