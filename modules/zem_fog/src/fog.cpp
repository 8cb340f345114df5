/*
 * Supplies the fog-specific half of an emitter simulation. make_sim gathers what one frame needs,
 * namely the active terrains with their matrices and the physics world, into a FogSim, and the
 * zem_emitter templates drive its hooks: launch creates a cloud from random draws, move advances
 * it. Moving a cloud first collects contact with ground and colliders, then turns that into fading
 * and a push. The play and preview systems and update_fog share this path, so they differ in when
 * they run and which frame time they use.
 */
#include "zem_fog/fog.hpp"
#include "zem_fog/module.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "zem_core/app.hpp"
#include "zem_emitter/emitter.hpp"
#include "zem_emitter/install.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_fog {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_emitter::unit_or_zero;
using zem_gamesys::terrain::Terrain;

constexpr float kTwoPi = 6.2831855f;

// A terrain that lifts clouds this frame, with its frame.
struct GroundTerrain {
  // Not owned. FogSim keeps its walk over the terrains beside this list for the whole frame.
  const Terrain* terrain = nullptr;
  glm::mat4 to_local{1.0f};  // inverse of its world matrix
  glm::mat3 linear{1.0f};    // the world matrix's first three columns
};

// Turns a grid coordinate into a sample index without an out-of-range cast, which would be
// undefined. 2.5 gives 3; negative values and NaN give 0; huge values saturate, and the caller
// then limits them to the last sample.
std::uint32_t grid_index(float x) {
  const float n = std::round(x);  // halves away from zero
  if (!(n > 0.0f)) return 0;
  if (n >= 4294967296.0f) return 0xffffffffu;
  return static_cast<std::uint32_t>(n);
}

// The aliases, constants and functions here are what the zem_emitter templates expect of a
// simulation, so renaming one breaks their use.
struct FogSim {
  using Emitter = FogEmitter;
  using State = FogState;
  using Flags = FogPlayFlags;
  static constexpr std::uint32_t kBudget = kCloudBudget;
  static constexpr std::uint32_t kPerEmitter = kCloudsPerEmitter;
  // Enters the random seed with the entity: entity 0 starts from state 17, which the tests rely
  // on.
  static constexpr std::uint32_t kSeedOffset = 17;
  static constexpr std::string_view kFeature = "Fog";

  float dt = 0.0f;
  // Shared access to the terrains for the frame; the fog changes none.
  zem_ecs::Walk<Terrain> terrains;
  std::vector<GroundTerrain> ground;
  // The physics world answers the collider queries; clouds ignore colliders
  // without one. Shared access for the frame: the fog only asks.
  zem_ecs::Ref<zem_gamesys::physics::PhysicsWorld> physics;
  const World* world = nullptr;

  static constexpr auto kItems = &FogState::clouds;
  static float rate(const FogEmitter& e) { return std::clamp(e.rate, 0.0f, 1024.0f); }

  // Push P away from the ground and ground factor g, for a cloud at p with
  // contact radius r.
  void terrain_contact(const glm::vec3& p, float r, glm::vec3& push, float& g) const {
    for (const GroundTerrain& t : ground) {
      // The height lookup works in the terrain's own frame, so tilted or moved terrains need no
      // special case.
      const glm::vec4 q4 = t.to_local * glm::vec4(p, 1.0f);
      const glm::vec3 q(q4);
      const std::optional<float> h = zem_gamesys::terrain::terrain_height_at(*t.terrain, q.x, q.z);
      if (!h) continue;
      // Height above the surface, negative below it.
      const float k = q.y - *h;
      if (k < r) {
        const auto grid = zem_gamesys::terrain::terrain_grid(*t.terrain);
        if (grid) {
          const float s = grid->size;
          const float cell = grid->spacing;
          // 64-bit indices keep ix + 1 from wrapping when grid_index has saturated.
          const std::uint64_t last = grid->resolution - 1;
          // Local coordinates are centred on the terrain, so half the size is added first. With
          // size 8 and spacing 1, q.x = 0.5 gives 4.5 and rounds to sample 5.
          const std::uint64_t ix = grid_index((q.x + s / 2.0f) / cell);
          const std::uint64_t iz = grid_index((q.z + s / 2.0f) / cell);
          auto at = [&](std::uint64_t row, std::uint64_t column) {
            return grid->at(static_cast<std::uint32_t>(std::min(row, last)),
                            static_cast<std::uint32_t>(std::min(column, last)));
          };
          // Index 0 is handled apart because 0 - 1 would wrap and be limited to the last sample,
          // on the opposite edge.
          const float hl = at(iz, ix == 0 ? 0 : ix - 1);
          const float hr = at(iz, ix + 1);
          const float hd = at(iz == 0 ? 0 : iz - 1, ix);
          const float hu = at(iz + 1, ix);
          // Ground that falls towards +x has hl above hr, which tilts the normal to +x, downhill.
          const glm::vec3 local = unit_or_zero(glm::vec3((hl - hr) / (2.0f * cell), 1.0f, (hd - hu) / (2.0f * cell)));
          glm::vec3 normal = unit_or_zero(t.linear * local);
          if (normal == glm::vec3(0.0f)) normal = glm::vec3(0.0f, 1.0f, 0.0f);
          // The deeper the contact, the stronger the push, up to r. With r = 0.5, k = 0.2 adds 0.3
          // and k = -3 adds 0.5. Several terrains add up.
          push += normal * std::min(r - k, r);
        }
      }
      // Fading starts at 1.5 r, before the push at r. With r = 0.5, k = 0.3 gives 0.3 / 0.75 =
      // 0.4. The lowest factor of the terrains wins.
      const float free = std::clamp(k / std::max(1.5f * r, 0.05f), 0.0f, 1.0f);
      if (!std::isnan(free)) g = std::min(g, free);
    }
  }

  // Push C away from colliders and contact factor c, for a cloud at p with
  // contact radius r moving with velocity v.
  void collider_contact(const glm::vec3& p, float r, const glm::vec3& v, glm::vec3& away, float& c) const {
    if (!physics) return;
    const auto& queries = physics->object();
    constexpr std::uint32_t kEveryLayer = 0xffffffffu;
    for (Entity e : queries.overlap_query(p, std::nullopt, kEveryLayer, r)) {
      if (world->has<Terrain>(e)) continue;  // the terrain contact handles ground
      auto global = world->get<zem_scene::GlobalTransform>(e);
      if (!global) continue;
      // Points away from the collider's origin, not from its nearest surface.
      away += unit_or_zero(p - glm::vec3(global->matrix[3]));
      c = 0.0f;
    }
    const glm::vec3 d = unit_or_zero(v);
    if (d == glm::vec3(0.0f)) return;
    const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Looks further ahead the faster the cloud moves, up to 4 r. With r = 0.5, speed 1 gives 1.25
    // and speed 2 reaches the limit of 2.
    const float reach = std::clamp(r + 0.75f * speed, r, 4.0f * r);
    if (auto hit = queries.cast_shape(p, d, std::nullopt, kEveryLayer, 0.7f * r, reach)) {
      away += hit->normal;
      const float free = std::clamp(hit->distance / reach, 0.0f, 1.0f);
      if (!std::isnan(free)) c = std::min(c, free);
    }
  }

  void move(FogCloud& cloud, const FogEmitter& e) const {
    const float t = dt;
    const float u = std::clamp(e.turbulence, 0.0f, 20.0f);
    // Depends on age and phase alone and draws no random numbers, so moving clouds does not
    // disturb the launch sequence.
    const glm::vec3 wander(std::sin(cloud.age * 0.71f + cloud.phase), std::cos(cloud.age * 0.43f + cloud.phase * 1.7f),
                           std::sin(cloud.age * 0.89f + cloud.phase * 0.37f));
    cloud.velocity += wander * u * t;
    const float r = std::max(cloud.size, 0.01f) * 0.5f;

    glm::vec3 push(0.0f);
    float g = 1.0f;
    terrain_contact(cloud.position, r, push, g);
    glm::vec3 away(0.0f);
    float c = 1.0f;
    collider_contact(cloud.position, r, cloud.velocity, away, c);

    // Eases towards the tighter of the two factors instead of jumping: a frame of 0.1 s covers 0.4
    // of the gap, and from 0.25 s on the whole gap.
    cloud.clearance += (std::min(g, c) - cloud.clearance) * std::min(4.0f * t, 1.0f);
    cloud.size_scale = cloud.clearance * 0.45f + 0.55f;
    // The lengths only weigh ground against colliders, since the sum is made a unit vector below.
    // The push therefore has a fixed strength, and opposite contacts can cancel out.
    const glm::vec3 total = push + unit_or_zero(away);
    if (total != glm::vec3(0.0f)) {
      const glm::vec3 n = unit_or_zero(total);
      cloud.velocity += n * 1.25f * t;
      cloud.position += n * 0.04f * r * t;
    }
    // Uses the velocity already changed above; the tests compute the position in this order.
    cloud.position += cloud.velocity * t;
    cloud.age += t;
  }

  void begin_launch(const FogEmitter&, const glm::mat4&) {}

  FogCloud launch(const FogEmitter& e, const glm::mat4& m, zem_emitter::Lcg& rng, std::uint32_t i,
                  std::uint32_t burst) const {
    // Separate statements fix the order of the draws, which constructor arguments would not.
    // Adding or reordering a draw changes the clouds that follow from the same seed.
    const float d1 = rng.next();
    const float d2 = rng.next();
    const float d3 = rng.next();
    const glm::vec3 jitter(d1 - 0.5f, d2 - 0.5f, d3 - 0.5f);
    const float u = std::clamp(e.turbulence, 0.0f, 20.0f);
    FogCloud cloud;
    cloud.lifetime = (0.75f + 0.5f * rng.next()) * std::clamp(e.lifetime, 0.05f, 120.0f);
    // A variation of 0.5 gives 0.75 to 1.25 times the emitter's size.
    cloud.size = ((rng.next() - 0.5f) * std::clamp(e.size_variation, 0.0f, 1.0f) + 1.0f) * std::max(e.size, 0.01f);
    cloud.phase = rng.next() * kTwoPi;
    cloud.position = glm::vec3(m[3]) + jitter * cloud.size * 0.25f;
    cloud.velocity = glm::mat3(m) * e.drift + jitter * u * 0.15f;
    cloud.age = 0.0f;
    cloud.clearance = 1.0f;
    cloud.size_scale = 1.0f;
    const float r = rate(e);
    // Indices below burst are burst clouds, born at age 0. Later ones come from the rate and are
    // spread over the frame: at 10 per second, the third with a draw of 0.5 has age 0.25, cut to
    // dt. They are moved along by that age.
    if (r > 0.0f && i >= burst) {
      cloud.age = std::min((rng.next() + static_cast<float>(i - burst)) / r, dt);
      cloud.position += cloud.velocity * cloud.age;
    }
    return cloud;
  }
};

FogSim make_sim(World& world, float dt) {
  FogSim sim{.dt = dt,
             .terrains = world.iter<Terrain>(),
             .ground = {},
             .physics = world.try_resource<zem_gamesys::physics::PhysicsWorld>(),
             .world = &world};
  // Filters once per frame, so move does not repeat the checks and the matrix inverse for each
  // cloud.
  for (const auto& [entity, terrain] : sim.terrains) {
    if (!terrain.collide || !zem_scene::is_active_in_hierarchy(world, entity) ||
        zem_gamesys::is_feature_disabled(world, entity, zem_gamesys::feature::kTerrain))
      continue;
    auto global = world.get_cloned<zem_scene::GlobalTransform>(entity);
    if (!global) continue;
    sim.ground.push_back({&terrain, glm::inverse(global->matrix), glm::mat3(global->matrix)});
  }
  return sim;
}

}  // namespace

void update_fog(World& world, float dt) {
  // Written as a negation so that NaN is turned away too.
  if (!(dt > 0.0f) || !std::isfinite(dt)) return;
  FogSim sim = make_sim(world, dt);
  zem_emitter::update(world, dt, sim);
}

void clear_fog_states(World& world) { zem_emitter::clear_states<FogSim>(world); }

// make_sim is handed over as a function, so the template can build the simulation with the frame
// time it chooses.
void fog_system(World& world) { zem_emitter::play_system<FogSim>(world, make_sim); }

void fog_preview_system(World& world) { zem_emitter::preview_system<FogSim>(world, make_sim); }

void install_fog(zem_core::App& app) {
  zem_emitter::install_systems<FogPlayFlags>(app, "fog", fog_system, "fog_preview", fog_preview_system);
}

zem_core::Module fog_module() { return {"fog", kFogRequires, install_fog}; }

}  // namespace zem_fog
