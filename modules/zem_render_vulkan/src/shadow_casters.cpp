// Which entities cast volume shadows, and the keys of their shadow meshes.
#include <algorithm>
#include <cmath>

#include <glm/matrix.hpp>

#include "vulkan_internal.hpp"
#include "vulkan_shadow.hpp"
#include "zem_base/siphash.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_shadow/adjacency.hpp"

namespace zem_render::vulkan {

namespace {

namespace feature = zem_gamesys::feature;

void write_count(zem::SipHasher13& h, std::optional<std::uint32_t> count) {
  h.write_u8(count ? 1 : 0);
  if (count) h.write_u32(*count);
}

struct PushContext {
  const zem_gamesys::Model& model;
  const glm::mat4& matrix;
  zem_ecs::Entity entity;
  std::uint32_t layers;
  std::vector<ModelShadowCaster>& out;
};

// Blended, alpha-cut and see-through parts cast no volume shadow.
void push_shadow_caster(PushContext& ctx, draw::MeshSource source, std::uint32_t first, bool has_range,
                        std::uint32_t count, const model_asset::Material* material, bool dynamic, std::uint64_t stamp,
                        bool explicit_vertices) {
  float alpha = ctx.model.color.a;
  if (material) alpha *= material->color.a;
  if (alpha < 0.999f) return;
  if (material && (material->blended || material->cutoff > 0.0f)) return;
  ModelShadowCaster c;
  c.model = ctx.matrix;
  c.entity = ctx.entity;
  c.source_stamp = stamp;
  c.has_range = has_range ? 1 : 0;
  c.index_count = has_range ? count : 0;
  c.source = std::move(source);
  c.first_index = first;
  c.layers = ctx.layers;
  c.double_sided = material && material->double_sided ? 1 : 0;
  c.dynamic = dynamic ? 1 : 0;
  c.explicit_vertices = explicit_vertices ? 1 : 0;
  ctx.out.push_back(std::move(c));
}

}  // namespace

std::uint64_t primitive_mesh_key(MeshKind kind, std::uint32_t first, std::optional<std::uint32_t> count) {
  zem::SipHasher13 h;
  h.write_text("builtin");
  h.write_u8(static_cast<std::uint8_t>(kind));
  h.write_u32(first);
  write_count(h, count);
  return h.finish();
}

std::uint64_t imported_mesh_key(std::string_view resolved_path, std::uint32_t first, std::optional<std::uint32_t> count,
                                std::uint64_t vertex_buffer) {
  zem::SipHasher13 h;
  h.write_text("imported");
  h.write_text(resolved_path);
  h.write_u32(first);
  write_count(h, count);
  h.write_u64(vertex_buffer);
  return h.finish();
}

std::uint64_t deformed_mesh_key(zem_ecs::Entity entity, std::uint32_t vertex_count, std::uint32_t first,
                                std::optional<std::uint32_t> count) {
  zem::SipHasher13 h;
  h.write_text("deformed");
  h.write_u64((std::uint64_t{entity.generation} << 32) | entity.index);
  h.write_u32(vertex_count);
  h.write_u32(first);
  write_count(h, count);
  return h.finish();
}

std::uint64_t terrain_mesh_key(zem_ecs::Entity entity, std::uint64_t content_hash, std::uint32_t step) {
  zem::SipHasher13 h;
  h.write_text("terrain");
  h.write_u64((std::uint64_t{entity.generation} << 32) | entity.index);
  h.write_u64(content_hash);
  h.write_u32(step);
  return h.finish();
}

std::vector<std::uint32_t> decimated_grid_indices(std::uint32_t n, std::uint32_t step) {
  return zem_shadow::coarse_grid_indices(n, step);
}

bool is_volume_light(const zem_gamesys::LightRecord& l) {
  return l.shadow_technique == zem_gamesys::EffectiveShadowTechnique::Volume &&
         std::max({l.radiance.r, l.radiance.g, l.radiance.b}) > 0.0f;
}

std::uint32_t terrain_shadow_step(std::span<const zem_gamesys::LightRecord> volume_lights) {
  std::uint32_t step = 4;
  for (const auto& l : volume_lights) {
    switch (l.shadow.quality) {
      case zem_gamesys::ShadowQuality::Low:
        step = std::min(step, 4u);
        break;
      case zem_gamesys::ShadowQuality::Medium:
        step = std::min(step, 2u);
        break;
      case zem_gamesys::ShadowQuality::High:
        step = 1;
        break;
    }
  }
  return step;
}

ShadowCasters collect_shadow_casters(const zem_ecs::World& world, const zem_resource::Resources* resources,
                                     const VulkanRenderer& renderer) {
  ShadowCasters out;
  double elapsed = 0.0;
  if (auto time = world.try_resource<zem_core::Time>()) elapsed = time->elapsed;
  const auto deformed = world.try_resource<draw::Deformed>();
  const auto globals = world.iter<zem_scene::GlobalTransform>();
  if (world.storage<zem_gamesys::Model>()) {
    for (const auto& [e, model] : world.iter<zem_gamesys::Model>()) {
      if (!model.visible || !zem_scene::is_active_in_hierarchy(world, e)) continue;
      if (zem_gamesys::is_feature_disabled(world, e, feature::kModel)) continue;
      const auto caster = zem_gamesys::shadow_caster_of(world, e);
      if (!caster.cast || caster.layers == 0) continue;
      const auto* g = globals.find(e);
      if (!g || !finite_matrix(g->matrix) || !(std::abs(glm::determinant(g->matrix)) > 1e-12f)) continue;
      PushContext ctx{model, g->matrix, e, caster.layers, out.models};

      const model_asset::ModelGeometry* geometry = nullptr;
      if (resources && !model.mesh_asset.empty())
        geometry = cached_model(renderer.model_cache, *resources, model.mesh_asset);
      const model_asset::ModelAsset* asset = geometry && geometry->asset ? &*geometry->asset : nullptr;
      auto material_of = [&](std::uint64_t slot) -> const model_asset::Material* {
        return asset && slot < asset->materials.size() ? &asset->materials[slot] : nullptr;
      };
      if (deformed) {
        if (auto it = deformed->meshes.find(e); it != deformed->meshes.end()) {
          const draw::DeformedMesh& mesh = it->second;
          if (mesh.colors) {
            push_shadow_caster(ctx, draw::source::Deformed{e}, 0, false, 0, nullptr, true, mesh.revision, true);
          } else {
            for (const MeshPart& part : mesh.parts) {
              push_shadow_caster(ctx, draw::source::Deformed{e}, part.first, true, part.count, material_of(part.slot),
                                 true, mesh.revision, false);
            }
          }
          continue;
        }
      }
      if (model.mesh_asset.empty()) {
        push_shadow_caster(ctx, draw::source::Primitive{model.mesh}, 0, false, 0, nullptr, false, 0, false);
        continue;
      }
      if (!geometry || !resources) continue;
      std::uint64_t frame = 0;
      bool dynamic = false;
      if (asset && model.animation_enabled) {
        dynamic = geometry->frames.size() >= 2;
        if (const auto* clip = model_asset::find_clip(*asset, model.animation)) {
          const double seconds =
              model.clock ? *model.clock : std::max(static_cast<double>(model.animation_speed), 0.0) * elapsed;
          frame = model_asset::clip_frame(*clip, seconds, model.animation_loop);
        }
      }
      // A geometry that breaks its own frame list casts nothing rather than
      // stopping the frame.
      if (frame >= geometry->frames.size()) continue;
      for (const MeshPart& part : geometry->frames[frame]) {
        push_shadow_caster(ctx, draw::source::Asset{model.mesh_asset}, part.first, true, part.count,
                           material_of(part.slot), dynamic, frame, false);
      }
    }
  }
  if (world.storage<zem_gamesys::terrain::Terrain>()) {
    for (const auto& [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
      if (!zem_scene::is_active_in_hierarchy(world, e)) continue;
      if (zem_gamesys::is_feature_disabled(world, e, feature::kTerrain)) continue;
      const auto caster = zem_gamesys::shadow_caster_of(world, e);
      if (caster.layers == 0) continue;
      const auto* g = globals.find(e);
      if (!g || !finite_matrix(g->matrix)) continue;
      out.terrains.push_back({g->matrix, e, caster.layers});
    }
  }
  return out;
}

}  // namespace zem_render::vulkan
