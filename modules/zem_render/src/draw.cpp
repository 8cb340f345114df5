// Draw lists of one view: models, terrains, sprites, water, fog puffs and
// particles, and overlays; and the instanced batching of the main pass.
#include "zem_render/draw.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <unordered_map>

#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "transform_parts.hpp"
#include "zem_base/text.hpp"
#include "zem_core/time.hpp"
#include "zem_fog/fog.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_particles/particles.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_render/terrain_mesh.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_render::draw {
namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::Model;
using zem_scene::GlobalTransform;
namespace feature = zem_gamesys::feature;

// Turns the world, as one view sees it, into draw lists and groups draws into instanced batches.
// build_draw_lists runs one pass per kind of content: opaque models and terrains go straight to
// their lists, while everything see-through gathers in one list that is sorted by depth before the
// overlays are added. Passes read model geometry from the cache and don't load it, so a model
// without an entry is skipped for that view. The instance's `extra`, `surface` and `emission`
// slots change meaning with the kind of draw, so the passes and whatever reads them must agree.
bool listed(const std::vector<Entity>& list, Entity e) { return std::find(list.begin(), list.end(), e) != list.end(); }

float flag(bool b) { return b ? 1.0f : 0.0f; }

// Orders floats by the IEEE 754 total order: -NaN < -inf < ... < -0 < +0 <
// ... < +inf < +NaN.
std::int32_t total_order_key(float f) {
  auto i = std::bit_cast<std::int32_t>(f);
  // For a negative float the shift yields 0x7FFFFFFF, which flips every bit but the sign; a
  // positive one is unchanged. So -1 (0xBF800000) becomes 0xC07FFFFF and -2 (0xC0000000) becomes
  // 0xBFFFFFFF, which as signed integers puts -2 first. Unlike a plain float comparison, this
  // stays a valid sort order when a depth is NaN.
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

bool visible_here(const World& world, Entity e, std::string_view feature_name) {
  return zem_scene::is_active_in_hierarchy(world, e) && !zem_gamesys::is_feature_disabled(world, e, feature_name);
}

// The columns of the inverse view's rotation: right, up and back.
glm::mat3 camera_axes(const RenderView& view) { return glm::mat3_cast(decompose(glm::inverse(view.view)).rotation); }

SortedDraw billboard(const RenderView& view, const glm::mat3& axes, const glm::vec3& position, float s,
                     const std::string& texture, const glm::vec4& color) {
  SortedDraw d;
  auto& inst = d.draw.instance;
  inst.model[0] = glm::vec4(axes[0] * s, 0.0f);
  inst.model[1] = glm::vec4(axes[1] * s, 0.0f);
  inst.model[2] = glm::vec4(axes[2] * s, 0.0f);
  inst.model[3] = glm::vec4(position, 1.0f);
  inst.color = color;
  inst.extra = {0.0f, 0.0f, 0.0f, 1.0f};
  d.draw.texture = texture;
  d.draw.mesh = source::Primitive{MeshKind::Quad};
  d.draw.kind = DrawKind::Billboard;
  d.depth = view_depth(view.view, inst.model);
  return d;
}

// Picks one geometry source per entity, in this order: a deformed mesh with its own colours, a
// deformed mesh, a primitive when no asset is named, then the cached asset. All but the first go
// through push_model_draw, which decides between the opaque and blended lists.
void model_draws(const World& world, const RenderView& view, const zem_resource::Resources* resources,
                 const ModelCache& models, double elapsed, std::vector<MeshDraw>& opaque,
                 std::vector<SortedDraw>& blended) {
  const auto deformed = world.try_resource<Deformed>();
  const auto globals = world.iter<GlobalTransform>();
  for (const auto& [e, model] : world.iter<Model>()) {
    if (!model.visible) continue;
    const auto* g = globals.find(e);
    if (!g || !visible_here(world, e, feature::kModel)) continue;
    const float selected = flag(listed(view.selected, e));
    const float receiver = layer_mask_value(receiver_layers(world, e));
    ModelDrawContext ctx{model, listed(view.ghosted, e), view, g->matrix, selected, receiver, opaque, blended};
    const DeformedMesh* mesh = nullptr;
    if (deformed) {
      auto it = deformed->meshes.find(e);
      if (it != deformed->meshes.end()) mesh = &it->second;
    }
    // A mesh with its own colours bypasses push_model_draw: the model's colour, texture, shader
    // and ghosting don't apply, and it is drawn opaque as a whole, without an index range.
    if (mesh && mesh->colors) {
      MeshDraw d;
      d.mesh = source::Deformed{e};
      d.instance.model = g->matrix;
      d.instance.color = glm::vec4(1.0f);
      d.instance.extra = {0.0f, 0.0f, selected, 0.0f};
      d.instance.surface = {0.0f, 0.0f, 0.0f, receiver};
      d.kind = DrawKind::VertexColor;
      opaque.push_back(std::move(d));
      continue;
    }
    const model_asset::ModelGeometry* geometry = nullptr;
    // Without Resources the geometry stays null, so asset models are skipped while primitives and
    // deformed meshes still draw.
    if (resources && !model.mesh_asset.empty()) geometry = cached_model(models, *resources, model.mesh_asset);
    const model_asset::ModelAsset* asset = geometry && geometry->asset ? &*geometry->asset : nullptr;
    auto material_of = [&](std::uint64_t slot) -> const model_asset::Material* {
      // A part whose slot lies past the material list gets null, and push_model_draw then uses its
      // defaults.
      return asset && slot < asset->materials.size() ? &asset->materials[slot] : nullptr;
    };
    // The deformed vertices replace the asset's, but the parts still take their materials from the
    // asset if it is cached.
    if (mesh) {
      for (const MeshPart& part : mesh->parts) {
        push_model_draw(ctx, source::Deformed{e}, part.first, true, part.count, material_of(part.slot));
      }
      continue;
    }
    if (model.mesh_asset.empty()) {
      push_model_draw(ctx, source::Primitive{model.mesh}, 0, false, 0, nullptr);
      continue;
    }
    if (!geometry) continue;  // not loaded yet
    std::uint64_t frame = 0;
    if (asset && model.animation_enabled) {
      if (const auto* clip = model_asset::find_clip(*asset, model.animation)) {
        // An explicit clock replaces the shared time and ignores the speed. Otherwise speed 0.5
        // after 10 seconds plays second 5, and a negative speed counts as 0, which keeps the clip
        // at its start.
        const double seconds =
            model.clock ? *model.clock : std::max(static_cast<double>(model.animation_speed), 0.0) * elapsed;
        frame = model_asset::clip_frame(*clip, seconds, model.animation_loop);
      }
    }
    // Also covers geometry without frames, where even frame 0 is out of range.
    if (frame >= geometry->frames.size()) continue;
    for (const MeshPart& part : geometry->frames[frame]) {
      push_model_draw(ctx, source::Asset{model.mesh_asset}, part.first, true, part.count, material_of(part.slot));
    }
  }
}

void terrain_draws(const World& world, const RenderView& view, std::vector<TerrainDraw>& out) {
  const auto globals = world.iter<GlobalTransform>();
  for (const auto& [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
    const auto* g = globals.find(e);
    if (!g || !visible_here(world, e, feature::kTerrain)) continue;
    // A grid that can't be meshed would only reach the GPU as an empty mesh.
    if (!zem_gamesys::terrain::terrain_grid(terrain)) continue;
    TerrainDraw d;
    d.entity = e;
    d.instance.model = g->matrix;
    d.instance.color = glm::vec4(1.0f);
    d.instance.extra = {0.0f, 0.0f, flag(listed(view.selected, e)), 0.0f};
    // The same slot in which push_model_draw passes the receiver layers; 0 when the terrain
    // receives no shadows.
    d.instance.surface = {0.0f, 0.0f, 0.0f, layer_mask_value(receiver_layers(world, e))};
    out.push_back(d);
  }
}

// Unlike the quads made by `billboard`, a sprite keeps its entity's own rotation, although both
// use the Billboard kind.
void sprite_draws(const World& world, const RenderView& view, std::vector<SortedDraw>& out) {
  const auto globals = world.iter<GlobalTransform>();
  for (const auto& [e, sprite] : world.iter<zem_gamesys::Sprite>()) {
    if (!sprite.visible) continue;
    const auto* g = globals.find(e);
    if (!g || !visible_here(world, e, feature::kSprite)) continue;
    SortedDraw d;
    d.depth = view_depth(view.view, g->matrix);
    d.draw.texture = sprite.texture;
    d.draw.mesh = source::Primitive{MeshKind::Quad};
    // The size is applied in local space, before the entity's transform, and leaves the
    // translation alone; that is why the depth can be taken from the unscaled matrix.
    d.draw.instance.model = g->matrix * glm::scale(glm::mat4(1.0f), glm::vec3(sprite.size, 1.0f));
    d.draw.instance.color = srgb_to_linear(sprite.color);
    // The first two slots hold the flips here, where models pass double-sidedness and cutoff.
    d.draw.instance.extra = {flag(sprite.flip_x), flag(sprite.flip_y), flag(listed(view.selected, e)), 1.0f};
    d.draw.kind = DrawKind::Billboard;
    out.push_back(std::move(d));
  }
}

void water_draws(const World& world, const RenderView& view, std::vector<SortedDraw>& out) {
  const auto globals = world.iter<GlobalTransform>();
  for (const auto& [e, water] : world.iter<Water>()) {
    const auto* g = globals.find(e);
    if (!g || !zem_scene::is_active_in_hierarchy(world, e)) continue;
    const glm::mat4 model = g->matrix * glm::scale(glm::mat4(1.0f), glm::vec3(water.width, 1.0f, water.depth));
    bool finite = true;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) finite = finite && std::isfinite(model[c][r]);
    // The finite check has to come first, as a NaN determinant would pass the comparison. A width
    // or depth of 0 gives determinant 0 and is dropped, and the negated test also rejects a NaN
    // opacity.
    if (!finite || std::abs(glm::determinant(model)) <= 1e-10f || !(water.opacity > 0.0f)) continue;
    SortedDraw d;
    d.depth = view_depth(view.view, model);
    d.draw.mesh = source::WaterGrid{};
    d.draw.instance.model = model;
    // Only the alpha of `color` is used to carry data; the shore colour travels in `emission` and
    // the wave and shore settings in `surface`, which leaves no slot for receiver layers.
    d.draw.instance.color = {0.0f, 0.0f, 0.0f, water.opacity};
    d.draw.instance.extra = glm::vec4(0.0f);
    d.draw.instance.surface = {water.wave_height, water.wave_speed, water.shore_width, water.shore_strength};
    d.draw.instance.emission = glm::vec4(glm::vec3(srgb_to_linear(glm::vec4(water.shore_color, 1.0f))), 0.0f);
    d.draw.kind = DrawKind::Blended;
    out.push_back(std::move(d));
  }
}

// Whether the batch key parts of two draws agree.
bool same_batch(const MeshDraw& a, const MeshDraw& b) {
  // The instance data is left out on purpose, since it is what may differ within a batch.
  // batch_hash covers the same fields; a field added here should be added there too.
  return a.kind == b.kind && a.first_index == b.first_index && a.index_count == b.index_count && a.mesh == b.mesh &&
         a.texture == b.texture && a.fragment_shader == b.fragment_shader;
}

// Must mix in only fields that same_batch compares. Hashing anything else would send equal draws
// to different buckets, and they would never merge.
std::size_t batch_hash(const MeshDraw& d) {
  std::size_t h = std::hash<std::string>()(d.texture);
  auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(d.fragment_shader));
  mix(d.mesh.index());
  // The alternative's index is already mixed in, so a source without a branch here, such as the
  // water grid, needs nothing more.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, source::Asset>)
          mix(std::hash<std::string>()(s.path));
        else if constexpr (std::is_same_v<S, source::Primitive>)
          mix(static_cast<std::size_t>(s.kind));
        else if constexpr (std::is_same_v<S, source::Deformed>)
          mix(std::hash<Entity>()(s.entity));
      },
      d.mesh);
  // The offset keeps a draw without a range (0) apart from a range of zero indices (1).
  mix(d.index_count ? *d.index_count + 1ull : 0ull);
  mix(d.first_index);
  mix(static_cast<std::size_t>(d.kind));
  return h;
}

}  // namespace

glm::vec4 srgb_to_linear(const glm::vec4& c) {
  // Alpha is coverage, not a colour, and stays as it is.
  return {zem_render::srgb_to_linear(c.r), zem_render::srgb_to_linear(c.g), zem_render::srgb_to_linear(c.b), c.a};
}

// The z of the object's origin in view space. The camera looks down -Z, so farther means smaller:
// an origin 10 units ahead gives -10 and one 2 units ahead gives -2. Ascending order is therefore
// back to front.
float view_depth(const glm::mat4& view, const glm::mat4& world) {
  const glm::vec4& t = world[3];
  return view[0][2] * t.x + view[1][2] * t.y + view[2][2] * t.z + view[3][2] * t.w;
}

// Sixteen bits fit a float exactly, so the mask reaches the instance data without rounding.
float layer_mask_value(std::uint32_t layers) { return static_cast<float>(layers & 0xFFFFu); }

// Not receiving shadows and having no layer set both come out as 0.
std::uint32_t receiver_layers(const World& world, Entity entity) {
  const auto caster = zem_gamesys::shadow_caster_of(world, entity);
  return caster.receive ? caster.layers & 0xFFFFu : 0u;
}

// Combines the model's settings with an optional material into one draw and files it as opaque or
// blended. `has_range` tells a part of a larger index buffer from a whole primitive.
void push_model_draw(ModelDrawContext& ctx, MeshSource source, std::uint32_t first_index, bool has_range,
                     std::uint32_t index_count, const model_asset::Material* material) {
  const Model& model = ctx.model;
  MeshDraw d;
  glm::vec4 color = srgb_to_linear(model.color);
  // Has to precede the blend test: an opaque model drops to alpha 0.32 and so moves to the blended
  // list.
  if (ctx.ghosted) color.a *= 0.32f;
  // The model's own texture wins over the material's, whose path is resolved against the model
  // file.
  if (!model.texture.empty())
    d.texture = model.texture;
  else if (material && material->texture)
    d.texture = model_asset::model_file_path(model.mesh_asset, *material->texture);
  const bool unlit = model.unlit || (material && material->unlit);
  const bool double_sided = ctx.view.wireframe || (material && material->double_sided);
  const float cutoff = material ? material->cutoff : 0.0f;
  // Tested before the material colour is multiplied in, so a material's alpha doesn't make a draw
  // blended; its `blended` flag does.
  const bool blended = color.a < 0.999f || (material && material->blended);
  if (material) {
    color *= material->color;
    // surface.z is 1 with a material and 0 without, which tells real roughness and metallic values
    // from the zeros of the other branch.
    d.instance.surface = {material->roughness, material->metallic, 1.0f, ctx.receiver_layers};
    d.instance.emission = glm::vec4(material->emission, 0.0f);
  } else {
    d.instance.surface = {0.0f, 0.0f, 0.0f, ctx.receiver_layers};
    d.instance.emission = glm::vec4(0.0f);
  }
  d.instance.model = ctx.world;
  d.instance.color = color;
  // Sprites put flip flags of 0 or 1 in the first two slots. Here double-sidedness is -1 or -0 and
  // the cutoff is negated, so 0.5 is passed as -0.5.
  d.instance.extra = {double_sided ? -1.0f : -0.0f, -cutoff, ctx.selected, flag(unlit)};
  d.fragment_shader = model.fragment_shader;
  d.mesh = std::move(source);
  if (has_range) d.index_count = index_count;
  // Primitives use index 0 whatever the caller passed, so a stray value can't split their batches.
  d.first_index = has_range ? first_index : 0;
  // In a wireframe view even translucent parts join the opaque list.
  if (blended && !ctx.view.wireframe) {
    // Blended draws give up their receiver layers.
    d.instance.surface.w = 0.0f;
    d.kind = DrawKind::Blended;
    const float depth = view_depth(ctx.view.view, ctx.world);
    ctx.blended.push_back(SortedDraw{depth, std::move(d)});
  } else {
    d.kind = DrawKind::Opaque;
    ctx.opaque.push_back(std::move(d));
  }
}

// Needs both the emitter's settings and its simulated state on the same entity. Returning early
// when either kind is absent saves working out the camera axes.
void particle_draws(const World& world, const RenderView& view, std::vector<SortedDraw>& blended) {
  const auto states = world.iter<zem_particles::ParticleState>();
  const auto emitters = world.iter<zem_gamesys::particles::ParticleEmitter>();
  if (states.empty() || emitters.empty()) return;
  const glm::mat3 axes = camera_axes(view);
  for (const auto& [e, state] : states) {
    const auto* emitter = emitters.find(e);
    if (!emitter || state.live_particles.empty() || !visible_here(world, e, feature::kParticles)) continue;
    const glm::vec4 linear = srgb_to_linear(emitter->color);
    // 1 when no texture is named, counting a name of only white space as none.
    const float dot = flag(zem::text::trim_white_space(emitter->texture).empty());
    const float s = std::max(emitter->size, 0.0f);
    for (const auto& p : state.live_particles) {
      // Fades linearly with age: at age 1 of 4 with emitter alpha 0.8 the particle gets 0.75 * 0.8
      // = 0.6. The floor on the lifetime prevents a division by zero.
      const float alpha = std::clamp(1.0f - p.age / std::max(p.lifetime, 0.0001f), 0.0f, 1.0f) * emitter->color.a;
      if (alpha <= 0.004f) continue;
      SortedDraw d = billboard(view, axes, p.position, s, emitter->texture, glm::vec4(glm::vec3(linear), alpha));
      d.draw.instance.surface = {dot, 0.0f, 0.0f, 0.0f};
      blended.push_back(std::move(d));
    }
  }
}

void fog_draws(const World& world, const RenderView& view, std::vector<SortedDraw>& blended) {
  using zem_gamesys::fog::FogKind;
  const auto states = world.iter<zem_fog::FogState>();
  const auto emitters = world.iter<zem_gamesys::fog::FogEmitter>();
  if (states.empty() || emitters.empty()) return;
  const glm::mat3 axes = camera_axes(view);
  for (const auto& [e, state] : states) {
    const auto* emitter = emitters.find(e);
    if (!emitter || state.clouds.empty() || !visible_here(world, e, feature::kFog)) continue;
    const glm::vec3 linear = glm::vec3(srgb_to_linear(emitter->color));
    const float density = std::min(std::max(emitter->density, 0.0f), 4.0f);
    const float base_alpha = emitter->color.a * density;
    // Smog and ghost fog are thinned by a fixed factor; only radiance adds a glow, which grows
    // with the density.
    const float kind_factor = emitter->kind == FogKind::Smog ? 0.8f : emitter->kind == FogKind::Ghost ? 0.65f : 1.0f;
    const glm::vec3 glow = emitter->kind == FogKind::Radiance ? linear * density * 1.5f : glm::vec3(0.0f);
    const auto samples = static_cast<float>(std::clamp<std::uint32_t>(emitter->shadow_samples, 1, 16));
    const float softness = std::min(std::max(emitter->shadow_softness, 0.0f), 3.0f);
    const float dot = flag(zem::text::trim_white_space(emitter->texture).empty());
    for (const auto& puff : state.clouds) {
      const float t = std::clamp(puff.age / std::max(puff.lifetime, 0.0001f), 0.0f, 1.0f);
      // Rises over the first eighth of the life and falls over the last quarter: t = 0.05 gives
      // 0.4 on the way in, t = 0.9 gives 0.4 on the way out, and both factors are 1 from 0.125 to
      // 0.75.
      const float fade_in = std::min(t * 8.0f, 1.0f);
      const float fade_out = std::min((1.0f - t) * 4.0f, 1.0f);
      const float alpha = fade_out * fade_in * puff.clearance * base_alpha * kind_factor;
      if (alpha <= 0.002f) continue;
      SortedDraw d =
          billboard(view, axes, puff.position, puff.size * puff.size_scale, emitter->texture, glm::vec4(linear, alpha));
      // The 1 in surface.y marks fog where particles pass 0; the last two slots then hold the
      // clamped shadow settings.
      d.draw.instance.surface = {dot, 1.0f, samples, softness};
      d.draw.instance.emission = glm::vec4(glow, 1.0f);
      blended.push_back(std::move(d));
    }
  }
}

DrawLists build_draw_lists(const World& world, const RenderView& view, const zem_resource::Resources* resources,
                           const ModelCache& models) {
  DrawLists lists;
  // Without a Time resource, clips stay at second 0 unless the model brings its own clock.
  double elapsed = 0.0;
  if (auto time = world.try_resource<zem_core::Time>()) elapsed = time->elapsed;
  std::vector<SortedDraw> blended;
  model_draws(world, view, resources, models, elapsed, lists.opaque, blended);
  terrain_draws(world, view, lists.terrains);
  sprite_draws(world, view, blended);
  water_draws(world, view, blended);
  fog_draws(world, view, blended);
  particle_draws(world, view, blended);
  // Farthest first, as blending needs. Stability keeps draws of equal depth in pass order: models,
  // sprites, water, fog, particles.
  std::stable_sort(blended.begin(), blended.end(), [](const SortedDraw& a, const SortedDraw& b) {
    return total_order_key(a.depth) < total_order_key(b.depth);
  });
  lists.blended.reserve(blended.size() + view.overlays.size());
  for (auto& d : blended) lists.blended.push_back(std::move(d.draw));
  // Added after the sort, so overlays follow all other blended draws whatever their depth.
  for (const OverlayMesh& overlay : view.overlays) {
    MeshDraw d;
    d.mesh = source::Primitive{overlay.kind};
    d.instance.model = overlay.model;
    d.instance.color = srgb_to_linear(overlay.color);
    // The same slots as in push_model_draw: double-sided and unlit.
    d.instance.extra = {-1.0f, 0.0f, 0.0f, 1.0f};
    d.kind = DrawKind::Blended;
    lists.blended.push_back(std::move(d));
  }
  return lists;
}

// With `merge_all`, equal draws join one batch wherever they stand, which changes the drawing
// order; otherwise only neighbours merge and the order is kept, as sorted blended draws need. For
// draws A A B A the first gives two batches, A with 3 instances and B with 1; the second gives
// three, with 2, 1 and 1.
BatchList batch_draws(std::span<const MeshDraw> draws, bool merge_all) {
  BatchList out;
  std::vector<std::vector<std::uint32_t>> members;  // draw indices per batch
  std::unordered_multimap<std::size_t, std::uint32_t> by_key;
  for (std::uint32_t i = 0; i < draws.size(); ++i) {
    const MeshDraw& d = draws[i];
    std::optional<std::uint32_t> batch;
    std::size_t h = 0;
    if (merge_all) {
      h = batch_hash(d);
      auto [lo, hi] = by_key.equal_range(h);
      for (auto it = lo; it != hi; ++it) {
        // Different draws can share a hash, so each candidate is compared in full.
        if (same_batch(out.batches[it->second].head, d)) {
          batch = it->second;
          break;
        }
      }
    } else if (!out.batches.empty() && same_batch(out.batches.back().head, d)) {
      batch = static_cast<std::uint32_t>(out.batches.size() - 1);
    }
    if (!batch) {
      batch = static_cast<std::uint32_t>(out.batches.size());
      // The range is filled in below, once every batch's members are known.
      out.batches.push_back(Batch{d, 0, 0});
      members.emplace_back();
      if (merge_all) by_key.emplace(h, *batch);
    }
    members[*batch].push_back(i);
  }
  out.instances.reserve(draws.size());
  for (std::size_t b = 0; b < out.batches.size(); ++b) {
    // Each batch's instances lie side by side, in draw order: batches of 3 and 1 start at 0 and 3.
    out.batches[b].first_instance = static_cast<std::uint32_t>(out.instances.size());
    out.batches[b].instance_count = static_cast<std::uint32_t>(members[b].size());
    for (std::uint32_t i : members[b]) out.instances.push_back(draws[i].instance);
  }
  return out;
}

}  // namespace zem_render::draw
