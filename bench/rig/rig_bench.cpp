// Binding weights for a 20,000-vertex mesh against the 27 humanoid volumes,
// and one deform frame of that rig after a volume moved.
#include <benchmark/benchmark.h>

#include <cmath>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_rigg/preset.hpp"
#include "zem_rigg/skin.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

// Generates a synthetic point cloud and fits the preset volumes to the same box, then times two
// stages of skinning. The first benchmark calls the weight binding directly on plain arrays. The
// second builds a world with a rig entity, binds it and runs one untimed deform, so its loop
// measures only the repeated cost of moving a volume, propagating transforms and deforming.
constexpr glm::vec3 kMin{-0.5f, 0.0f, -0.25f};
constexpr glm::vec3 kMax{0.5f, 2.0f, 0.25f};

// 20,000 distinct points spread through a figure-sized box.
std::vector<zem_rigg::MeshVertex> figure_vertices() {
  std::vector<zem_rigg::MeshVertex> out(20000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float a = static_cast<float>(i);
    // The fractional parts scatter x and z, while y rises steadily, which keeps the points
    // distinct. Point 1 lands at about x 0.118, y 0.0001, z 0.127; the last one has y 1.9999, just
    // under the top.
    out[i].position = {kMin.x + (kMax.x - kMin.x) * std::fmod(a * 0.61803f, 1.0f), kMax.y * a / 20000.0f,
                       kMin.z + (kMax.z - kMin.z) * std::fmod(a * 0.7548f, 1.0f)};
    out[i].normal = {0, 0, 1};
  }
  return out;
}

std::vector<zem_rigg::BoundVolume> preset_volumes() {
  std::vector<zem_rigg::BoundVolume> out;
  for (const auto& p : zem_rigg::humanoid_preset(kMin, kMax)) {
    zem_rigg::BoundVolume b;
    b.volume.shape = p.shape;
    b.volume.falloff = p.falloff;
    // The preset placement serves as the bind pose.
    b.bind = p.placement;
    out.push_back(b);
  }
  return out;
}

void bind_weights(benchmark::State& state) {
  const auto vertices = figure_vertices();
  const auto volumes = preset_volumes();
  for (auto _ : state) benchmark::DoNotOptimize(zem_rigg::bind_weights(vertices, volumes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(vertices.size()));
}
BENCHMARK(bind_weights)->Unit(benchmark::kMillisecond);

// The figure points stand in for an imported model: they go into the rig's
// mesh cache directly. Each frame turns one elbow, propagates and deforms.
void deform_frame(benchmark::State& state) {
  zem_ecs::World world;
  // The rig's mesh cache lives in this resource, so it must exist before the mesh is added below.
  world.insert_resource(zem_rigg::RigRuntime{});
  world.insert_resource(zem_render::draw::Deformed{});
  world.insert_resource(zem_rigg::RigPreview{});
  const zem_ecs::Entity rig = zem_scene::spawn_named(world, "Figure", {});
  zem_gamesys::Model model;
  model.mesh_asset = "figure";
  world.insert(rig, model);
  world.insert(rig, zem_gamesys::rig::Rig{});
  zem_rigg::RigMesh mesh;
  mesh.vertices = figure_vertices();
  // One part spans the whole mesh. Its count is read here, before the vertices are moved into the
  // shared mesh.
  mesh.parts.push_back({0, 0, static_cast<std::uint32_t>(mesh.vertices.size())});
  mesh.bounds_min = kMin;
  mesh.bounds_max = kMax;
  zem_rigg::CachedRigMesh cached;
  cached.mesh = std::make_shared<const zem_rigg::RigMesh>(std::move(mesh));
  cached.generation = 1;
  // The key must equal the model's mesh_asset, as that name ties the entity to this cached mesh.
  world.resource_mut<zem_rigg::RigRuntime>()->meshes.emplace("figure", std::move(cached));
  zem_rigg::build_rig_volumes(world, rig, kMin, kMax);
  zem_rigg::bind_rig_volumes(world, rig);
  zem_scene::propagate_transforms(world);
  zem_rigg::deform_rigs(world);  // binds the weights once
  const auto volumes = zem_rigg::rig_volumes(world, rig);
  // Index 9 needs at least ten volumes in the rig.
  const zem_ecs::Entity elbow = volumes[9];
  float angle = 0.0f;
  for (auto _ : state) {
    // The angle grows every iteration, so no frame repeats the previous pose and the deform has a
    // real change to handle.
    angle += 0.01f;
    world.get_mut<zem_scene::Transform>(elbow)->rotation = glm::angleAxis(angle, glm::vec3(0, 0, 1));
    // Must run before the deform, so that the new local rotation has reached the world transforms.
    zem_scene::propagate_transforms(world);
    zem_rigg::deform_rigs(world);
  }
  // Must match the number of points figure_vertices makes, or the items-per-second figure is off.
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(deform_frame)->Unit(benchmark::kMillisecond);

}  // namespace
