/*
 * Turns the placements of a rig's volumes into a skinned copy of its model's mesh. A pass of
 * deform_rigs takes the runtime and the output out of the world, lists the rigs that have a Model,
 * drops the results of rigs that are not enabled, then hands the listed rigs to deform_one. There
 * the path runs from rest placements and link lengths through the mesh cache to weights and
 * output, and two hashes decide how much is redone. Placements are read as global matrices, so
 * whoever changes a Transform has to propagate it before its effect shows here.
 */
#include "zem_rigg/deform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "signature.hpp"
#include "util.hpp"
#include "zem_base/log.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_rigg {

using zem_gamesys::Model;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigShape;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;
using zem_render::draw::Deformed;
using zem_render::draw::DeformedMesh;
using zem_scene::GlobalTransform;
using zem_scene::Parent;
using zem_scene::Transform;

namespace {

// Indexes the names by the enum's numeric value, so the variants must be listed in the same order
// as the enumerators.
std::string_view mesh_kind_name(zem_gamesys::MeshKind kind) {
  return json_enum(kind).variants[static_cast<std::size_t>(kind)];
}

// Goes into the bind signature. The shape's name comes first, so a sphere and a box can't give the
// same text. Floats print in their shortest exact form, so even a change too small for
// Signature::f32 makes the weights bind again.
std::string shape_text(const RigShape& shape) {
  if (const auto* s = std::get_if<RigSphere>(&shape)) return fmt::format("Sphere {}", s->radius);
  if (const auto* c = std::get_if<RigCapsule>(&shape)) return fmt::format("Capsule {} {}", c->radius, c->length);
  const auto& b = std::get<RigBox>(shape);
  return fmt::format("Box {} {} {}", b.size.x, b.size.y, b.size.z);
}

// The generation fills the high half, so an index that is used again under a new generation hashes
// differently: generation 2, index 5 gives 0x200000005.
std::uint64_t entity_bits(Entity e) { return (static_cast<std::uint64_t>(e.generation) << 32) | e.index; }

// Bounds start from the first vertex, which is why an empty mesh has to leave first. It becomes
// null, so a mesh that exists has at least one vertex and real bounds, and the humanoid preset is
// sized from those.
std::shared_ptr<const RigMesh> finish_mesh(RigMesh mesh) {
  if (mesh.vertices.empty()) return nullptr;
  mesh.bounds_min = mesh.bounds_max = mesh.vertices.front().position;
  for (const MeshVertex& v : mesh.vertices) {
    mesh.bounds_min = glm::min(mesh.bounds_min, v.position);
    mesh.bounds_max = glm::max(mesh.bounds_max, v.position);
  }
  return std::make_shared<const RigMesh>(std::move(mesh));
}

// Flattens the rest frame to one vertex per index. Vertices shared by triangles are repeated, and
// bind_weights later gives the copies equal weights.
std::shared_ptr<const RigMesh> mesh_from_geometry(const zem_render::model_asset::ModelGeometry& geometry) {
  if (geometry.frames.empty()) return nullptr;
  const auto& frame = geometry.frames[zem_render::model_asset::rest_frame(geometry)];
  if (frame.empty()) return nullptr;
  RigMesh mesh;
  for (const zem_render::MeshPart& part : frame) {
    const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
    // The sum is taken in 64 bits so that it can't wrap, then cut to the index list. With 100
    // indices, a part at 90 with count 30 ends at 100 and reads 10.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{part.first} + part.count, geometry.indices.size());
    for (std::uint64_t i = part.first; i < end; ++i) {
      const std::uint32_t index = geometry.indices[i];
      if (index < geometry.vertices.size()) mesh.vertices.push_back(geometry.vertices[index]);
    }
    // Counts what was really added, not part.count, so the parts stay back to back even when
    // indices were cut or skipped.
    mesh.parts.push_back({part.slot, first, static_cast<std::uint32_t>(mesh.vertices.size()) - first});
  }
  return finish_mesh(std::move(mesh));
}

std::shared_ptr<const RigMesh> builtin_mesh(zem_gamesys::MeshKind kind) {
  const zem_render::MeshData data = zem_render::build_primitive_mesh(kind);
  RigMesh mesh;
  mesh.vertices.reserve(data.indices.size());
  for (std::uint32_t index : data.indices)
    if (index < data.vertices.size()) mesh.vertices.push_back(data.vertices[index]);
  mesh.parts.push_back({0, 0, static_cast<std::uint32_t>(mesh.vertices.size())});
  return finish_mesh(std::move(mesh));
}

// Keeps each bound volume at its rest distance from its bound parent volume.
// True when some Transform changed.
bool keep_link_lengths(World& world, Entity rig, const std::vector<Entity>& volumes) {
  const glm::mat4 to_rig = glm::inverse(detail::global_matrix(world, rig));
  // Every decision reads the placements as they were before this pass.
  std::vector<std::pair<Entity, glm::vec3>> writes;
  for (Entity v : volumes) {
    auto transform = world.get<Transform>(v);
    auto parent = world.get<Parent>(v);
    if (!transform || !parent) continue;
    auto own = world.get<RigVolume>(v);
    auto up = world.get<RigVolume>(parent->entity);
    // Both ends need a rest placement. A volume whose parent is not a volume, such as the topmost
    // one, has no length to keep and moves freely.
    if (!own || !up || !own->rest || !up->rest) continue;
    const glm::vec3 bone = detail::translation_of(*own->rest) - detail::translation_of(*up->rest);
    if (!detail::finite3(bone)) continue;
    // Turns a translation local to the parent into an offset in rig space, with the parent's
    // rotation and scale. It holds no position, so it stays right even when the parent is itself
    // moved in this pass.
    const glm::mat3 r3(to_rig * detail::global_matrix(world, parent->entity));
    const glm::vec3 t = transform->translation;
    const glm::vec3 offset = r3 * t;
    const float bone_len = glm::length(bone);
    const float offset_len = glm::length(offset);
    if (std::abs(offset_len - bone_len) <= bone_len * kLengthTolerance) continue;
    const float inv = 1.0f / offset_len;
    // Keeps the direction and corrects the length: a bone of 2 with an offset of 4 gives inv 0.25
    // and a factor of 0.5. An offset of zero has no direction and makes inv infinite, so the rest
    // bone is used instead.
    const glm::vec3 wanted = (std::isfinite(inv) && inv > 0.0f) ? offset * (bone_len * inv) : bone;
    glm::vec3 local = glm::inverse(r3) * wanted;
    // A parent matrix that can't be inverted gives values that are not finite; the old translation
    // then stays.
    if (!detail::finite3(local)) local = t;
    if (!(local == t)) writes.emplace_back(v, local);
  }
  for (auto& [v, local] : writes)
    if (auto t = world.get_mut<Transform>(v)) t->translation = local;
  return !writes.empty();
}

// Holds copies of Rig and Model, so deform_one can write to the world without an open access to
// either component.
struct WorkRig {
  Entity entity;
  Rig rig;
  Model model;
  bool enabled = false;
};

// Runs in two halves. Rest placements and link lengths are kept up for a disabled rig too; mesh,
// weights and output are worked out only for an enabled one. The order matters, since the skins
// are read from global matrices that the first half may have changed.
void deform_one(World& world, RigRuntime& runtime, Deformed& deformed, const RigPreview& preview,
                const zem_resource::Resources* resources, const WorkRig& work) {
  const Entity rig = work.entity;
  const std::vector<Entity> volumes = rig_volumes(world, rig);

  const glm::mat4 to_rig = glm::inverse(detail::global_matrix(world, rig));
  // A volume with no rest placement yet, such as one just spawned, is bound where it stands now.
  // Existing rest placements are left alone.
  for (Entity v : volumes) {
    bool missing = false;
    if (auto vol = world.get<RigVolume>(v)) missing = !vol->rest;
    if (!missing) continue;
    const glm::mat4 rest = to_rig * detail::global_matrix(world, v);
    if (auto vol = world.get_mut<RigVolume>(v)) vol->rest = rest;
  }

  // While the preview is fitting this rig, volumes may be moved to new distances, so lengths are
  // not enforced. Otherwise a corrected Transform needs the subtree's global matrices renewed
  // before they are read below.
  if (!(preview.on(rig) && preview.fitting) && keep_link_lengths(world, rig, volumes))
    propagate_rig_subtree(world, rig);

  if (!work.enabled) return;
  const CachedRigMesh* cached = rig_mesh(runtime, work.model, resources);
  if (!cached || cached->failed()) return;
  const RigMesh& mesh = *cached->mesh;
  const std::string key = rig_mesh_key(work.model);

  const std::vector<BoundVolume> bound = bound_volumes(world, volumes);
  // Covers what the weights depend on: the mesh, and the order, identity, shape, influence,
  // falloff and rest placement of the volumes. Current placements stay out, so posing a rig
  // doesn't bind it again.
  detail::Signature bind;
  bind.text(key);
  bind.u64(cached->generation);  // a re-imported mesh binds again
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    bind.u64(entity_bits(volumes[i]));
    bind.text(shape_text(bound[i].volume.shape));
    bind.f32(bound[i].volume.influence);
    bind.f32(bound[i].volume.falloff);
    bind.matrix(bound[i].bind);
  }
  const std::uint64_t bind_signature = bind.value();

  const std::vector<VolumeSkin> skins = current_volume_skins(world, rig, volumes, bound);
  const bool previewed = preview.on(rig);
  // Starts from the bind signature and adds what changes the output but not the weights: the blend
  // mode, the skin matrices and the weight preview.
  detail::Signature pose;
  pose.u64(bind_signature);
  pose.byte(work.rig.preserve_volume ? 1 : 0);
  for (const VolumeSkin& s : skins) pose.matrix(s.matrix);
  pose.byte(previewed && preview.show_weights ? 1 : 0);
  const bool with_selected = previewed && preview.selected.has_value();
  // The flag goes in before the entity, so no selection can't hash like a selected entity whose
  // bits are zero.
  pose.u64(with_selected ? 1 : 0);
  if (with_selected) pose.u64(entity_bits(*preview.selected));
  const std::uint64_t pose_signature = pose.value();

  auto it = runtime.skins.find(rig);
  // The costly weights are worked out only here. A moved volume changes the pose signature alone
  // and reuses them.
  if (it == runtime.skins.end() || it->second.bind_signature != bind_signature || it->second.mesh_key != key) {
    RigSkin skin{key, volumes, bind_weights(mesh.vertices, bound), bind_signature, 0};
    it = runtime.skins.insert_or_assign(rig, std::move(skin)).first;
  }
  RigSkin& skin = it->second;
  // An equal pose is not enough: if the rig's entry has been removed from Deformed, the output
  // must be made again.
  if (skin.pose_signature == pose_signature && deformed.meshes.contains(rig)) return;
  skin.pose_signature = pose_signature;

  DeformedMesh out;
  out.vertices =
      volumes.empty() ? mesh.vertices : skin_vertices(mesh.vertices, skin.weights, skins, work.rig.preserve_volume);
  out.parts = mesh.parts;
  if (previewed && preview.show_weights) {
    // An index into volumes, which is also how the weight slots name a volume. A selected entity
    // that is not a volume of this rig leaves it empty, and the palette colours are used.
    std::optional<std::size_t> highlight;
    if (preview.selected) {
      auto found = std::find(volumes.begin(), volumes.end(), *preview.selected);
      if (found != volumes.end()) highlight = static_cast<std::size_t>(found - volumes.begin());
    }
    out.colors = weight_colors(skin.weights, highlight);
  }
  // One counter serves all rigs, so a new result gets a number that no earlier result of this
  // runtime had.
  out.revision = ++runtime.version;
  deformed.meshes.insert_or_assign(rig, std::move(out));
}

}  // namespace

std::string rig_mesh_key(const Model& model) {
  if (!model.mesh_asset.empty()) return model.mesh_asset;
  return fmt::format("builtin:{}", mesh_kind_name(model.mesh));
}

// Entry 0 of the descendants is the rig itself, so the search starts at 1. The order of the result
// matters: weight slots store positions in this list, and a changed order changes the bind
// signature.
std::vector<Entity> rig_volumes(const World& world, Entity rig) {
  std::vector<Entity> out;
  const std::vector<Entity> all = zem_scene::collect_descendants(world, rig);
  for (std::size_t i = 1; i < all.size(); ++i)
    if (world.has<RigVolume>(all[i])) out.push_back(all[i]);
  return out;
}

// The result points into runtime.meshes. A built-in mesh is made once and kept; an imported one is
// compared with its file on each call. Failed loads are stored as well, so the warning is not
// repeated until the stamp or the geometry changes. Without Resources, whatever is already cached
// is returned.
const CachedRigMesh* rig_mesh(RigRuntime& runtime, const Model& model, const zem_resource::Resources* resources) {
  const std::string key = rig_mesh_key(model);
  auto it = runtime.meshes.find(key);
  if (model.mesh_asset.empty()) {
    if (it != runtime.meshes.end()) return &it->second;
    CachedRigMesh entry;
    entry.mesh = builtin_mesh(model.mesh);
    entry.generation = runtime.next_generation++;
    return &runtime.meshes.emplace(key, std::move(entry)).first->second;
  }
  // An imported model: follow the file, so a model that is still being
  // written, or is imported again, is picked up when its file changes.
  if (!resources) return it == runtime.meshes.end() ? nullptr : &it->second;
  const zem_render::CachedModel* file = runtime.models.refresh(*resources, model.mesh_asset);
  const std::optional<zem_resource::TimeStamp> stamp = file ? file->stamp : std::nullopt;
  if (it != runtime.meshes.end() && it->second.stamp == stamp && it->second.source == (file ? file->geometry : nullptr))
    return &it->second;
  CachedRigMesh entry;
  entry.stamp = stamp;
  if (file && file->geometry) {
    entry.source = file->geometry;
    entry.mesh = mesh_from_geometry(*file->geometry);
    if (!entry.mesh)
      zem::log::target("zem_rigg")
          ->warn("rig: {}", zem::Error(fmt::format("loading {}: the model has no vertices", model.mesh_asset)));
  } else {
    const zem::Error error = file && file->error
                                 ? *file->error
                                 : zem_render::model_asset::load_model_geometry(*resources, model.mesh_asset).error();
    zem::log::target("zem_rigg")->warn("rig: {}", error);
  }
  // The key stays the same after a new import, so this fresh number is what makes deform_one bind
  // again.
  entry.generation = runtime.next_generation++;
  return &runtime.meshes.insert_or_assign(key, std::move(entry)).first->second;
}

void propagate_rig_subtree(World& world, Entity rig) {
  const std::vector<Entity> all = zem_scene::collect_descendants(world, rig);
  // Pre-order: a parent is always placed before its children. Only entities
  // reachable through Transforms are placed, as the full propagation does.
  std::unordered_set<Entity> reached;
  reached.insert(rig);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const Entity e = all[i];
    auto parent = world.get<Parent>(e);
    // A child of a skipped entity is skipped too, so a missing Transform cuts off the whole branch
    // below it.
    if (!parent || !reached.contains(parent->entity)) continue;
    auto transform = world.get<Transform>(e);
    if (!transform) continue;
    const glm::mat4 matrix = detail::global_matrix(world, parent->entity) * zem_scene::transform_to_matrix(*transform);
    // Lets go of both read accesses before the entity's GlobalTransform is written; the matrix is
    // already worked out.
    transform = {};
    parent = {};
    if (auto g = world.get_mut<GlobalTransform>(e))
      g->matrix = matrix;
    else
      world.insert(e, GlobalTransform{matrix});
    reached.insert(e);
  }
}

void deform_rigs(World& world) {
  {
    // The block ends this access before the scope below takes RigRuntime out of the world.
    const auto seen = world.try_resource<RigRuntime>();
    // No rig and nothing deformed before: a world without rigs is left
    // untouched.
    if (!seen || (world.iter<Rig>().empty() && seen->skins.empty())) return;
  }
  zem_ecs::ResourceScope<RigRuntime> runtime(world);
  if (!runtime) return;
  if (!world.try_resource<Deformed>()) world.insert_resource(Deformed{});
  zem_ecs::ResourceScope<Deformed> deformed(world);

  RigPreview preview;
  if (auto p = world.try_resource<RigPreview>()) preview = *p;
  std::optional<zem_resource::Resources> resources;
  if (auto r = world.try_resource<zem_resource::Resources>()) resources = *r;

  std::vector<WorkRig> rigs;
  for (auto [e, rig] : world.iter<Rig>()) rigs.push_back({e, rig, {}, false});
  // A rig without a Model leaves the list, so it is not counted as enabled and its old result is
  // dropped below.
  std::erase_if(rigs, [&](WorkRig& w) {
    auto model = world.get<Model>(w.entity);
    if (!model) return true;
    w.model = *model;
    w.enabled = w.rig.enabled && zem_scene::is_active_in_hierarchy(world, w.entity) &&
                !zem_gamesys::is_feature_disabled(world, w.entity, "Rig");
    return false;
  });

  std::unordered_set<Entity> enabled;
  for (const WorkRig& w : rigs)
    if (w.enabled) enabled.insert(w.entity);
  // Must run before the skins are erased: a skin entry is the sign that a mesh in Deformed was
  // made here. Entries without one belong to other modules and stay.
  std::erase_if(deformed->meshes, [&](const auto& entry) {
    return runtime->skins.contains(entry.first) && !enabled.contains(entry.first);
  });
  std::erase_if(runtime->skins, [&](const auto& entry) { return !enabled.contains(entry.first); });

  for (const WorkRig& w : rigs) deform_one(world, *runtime, *deformed, preview, resources ? &*resources : nullptr, w);
  // The scopes put Deformed back first, then RigRuntime (also on a panic).
}

// Makes the current pose the rest pose, overwriting rest placements that deform_one would keep.
// Transforms are propagated first so that recent edits count. The new placements change the bind
// signature, so an enabled rig gets new weights on the next pass.
void bind_rig_volumes(World& world, Entity rig) {
  zem_scene::propagate_transforms(world);
  const glm::mat4 to_rig = glm::inverse(detail::global_matrix(world, rig));
  for (Entity v : rig_volumes(world, rig)) {
    const glm::mat4 rest = to_rig * detail::global_matrix(world, v);
    if (auto vol = world.get_mut<RigVolume>(v)) vol->rest = rest;
  }
}

}  // namespace zem_rigg
