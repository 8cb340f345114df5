/*
 * Moves entities along their paths once per Update. For each active entity with a PathFollow,
 * follow_paths samples the path into a polyline, loads the entity's PathState or starts a new one
 * when the polyline's hash differs, and picks one of three ways to move. It then advances the
 * target point, watches for a stall, and either sets a body velocity or writes the transform
 * through place_on_path. The state is edited as a local copy, so an exit that changes it must
 * insert it back into the world. Global transforms have to be propagated before any position is
 * read.
 */
#include "zem_path/follow.hpp"
#include "zem_path/module.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "zem_core/time.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_path/geometry.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_path {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::Collider;
using zem_gamesys::physics::PathFollow;
using zem_gamesys::physics::PathLoop;
using zem_gamesys::physics::PhysicsWorld;
using zem_gamesys::physics::RigidBody;

namespace {

// Marks a target whose distance has not been recorded yet. Subtracting kProgress from it still
// leaves a huge value, so the first finite distance counts as progress.
constexpr float kUnmeasured = std::numeric_limits<float>::max();
constexpr float kStallSeconds = 1.2f;
constexpr float kProgress = 0.02f;
constexpr float kClearance = 0.01f;
// With this much free travel or less, the entity counts as touching the obstacle and slides
// instead of advancing.
constexpr float kFreeMin = 0.001f;
constexpr float kMotionMin = 0.000001f;

// Velocity leaves the movement to the simulated body, Slide writes the transform after a ray cast,
// and Direct writes it without one.
enum class Drive { Velocity, Slide, Direct };

struct Placement {
  glm::vec3 translation;
  glm::quat rotation;
  glm::vec3 scale;  // x negative for a mirrored matrix
};

Placement split(const glm::mat4& m) {
  zem_scene::Transform t = zem_scene::transform_from_matrix(m);
  return {t.translation, t.rotation, t.scale};
}

// Half the reach of the collider from the entity's origin, as the ray casts
// measure it.
float skin_radius(const Collider& c, glm::vec3 s) {
  // A mirrored matrix gives a negative x scale, which would otherwise drop that axis out of the
  // max below.
  s = glm::abs(s);
  struct Visitor {
    glm::vec3 s;
    float operator()(const zem_gamesys::physics::BoxShape& b) const {
      return std::max({b.size.x * s.x, b.size.y * s.y, b.size.z * s.z}) * 0.5f;
    }
    float operator()(const zem_gamesys::physics::SphereShape& b) const { return b.radius * std::max({s.x, s.y, s.z}); }
    float operator()(const zem_gamesys::physics::CapsuleShape& b) const { return b.radius * std::max(s.x, s.z); }
    float operator()(const zem_gamesys::physics::CylinderShape& b) const { return b.radius * std::max(s.x, s.z); }
  };
  return std::visit(Visitor{s}, static_cast<const zem_gamesys::physics::ColliderShape::variant&>(c.shape));
}

// Shortens a blocked motion to keep kClearance from the obstacle, or slides
// it along the obstacle (twice at most). The ray reaches kClearance beyond
// the motion: an obstacle just past its end would otherwise be touched.
glm::vec3 cast_and_slide(const PhysicsWorld& physics, Entity self, glm::vec3 p, glm::vec3 m, float r) {
  for (int pass = 0; pass < 2; ++pass) {
    const float len = glm::length(m);
    // Needs a motion that is not zero: the caller checks it against kMotionMin before the first
    // pass, and the end of the loop does so before the second.
    const glm::vec3 dir = m / len;
    auto hit = physics->cast_ray_all_layers(p, dir, self, r + len + kClearance);
    if (!hit) return m;
    // With r 1.5 and a hit 1.55 away, 0.04 is free, so a motion of 0.1 is cut to 0.04. Sliding
    // starts only in a later frame, when almost nothing is free.
    const float free = std::max(hit->distance - r - kClearance, 0.0f);
    if (free > kFreeMin) return dir * std::min(free, len);
    // Removes only the part of the motion that points into the surface. With normal (-1, 0, 0), a
    // motion (0.1, 0, 0.02) becomes (0, 0, 0.02), while a motion away from the surface is kept
    // whole.
    m -= hit->normal * std::min(glm::dot(m, hit->normal), 0.0f);
    if (pass == 1 || glm::length(m) < kMotionMin) return m;
  }
  return m;
}

// Turns q towards the heading of u about the Y axis, with local -Z as forward. This is a spherical
// interpolation by 10 * dt, so a frame of 0.1 s or longer reaches the heading at once and one of
// 1/60 s covers a sixth of the angle.
glm::quat turn_towards(glm::quat q, glm::vec3 u, float dt) {
  const float yaw = std::atan2(-u.x, -u.z);
  glm::quat w = glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f));
  const float t = std::min(10.0f * dt, 1.0f);
  float cos = glm::dot(q, w);
  // q and -q are the same rotation; flipping the sign takes the shorter way round.
  if (cos < 0.0f) {
    w = -w;
    cos = -cos;
  }
  // Here sin(angle) is close to zero and the division below would lose its meaning, so a
  // normalized linear blend is used.
  if (cos > 0.9999999f) return glm::normalize(q * (1.0f - t) + w * t);
  const float angle = std::acos(std::min(cos, 1.0f));
  const float sin = std::sin(angle);
  return q * (std::sin((1.0f - t) * angle) / sin) + w * (std::sin(t * angle) / sin);
}

std::int64_t clamp_index(std::int64_t i, std::int64_t last) { return std::clamp<std::int64_t>(i, 0, last); }

}  // namespace

std::uint64_t path_hash(std::span<const glm::vec3> points) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const glm::vec3& p : points)
    for (float f : {p.x, p.y, p.z}) h = (h ^ std::bit_cast<std::uint32_t>(f)) * 0x100000001b3ULL;
  return h;
}

// Takes a world position and keeps the entity's world scale, along with its rotation unless
// set_rotation is true. Without a GlobalTransform it does nothing.
void place_on_path(World& world, Entity entity, glm::vec3 position, bool set_rotation, glm::quat rotation) {
  auto global = world.get_cloned<zem_scene::GlobalTransform>(entity);
  if (!global) return;
  Placement now = split(global->matrix);
  const glm::quat q = set_rotation ? rotation : now.rotation;
  const glm::mat4 m =
      glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), now.scale);
  zem_scene::set_world_transform(world, entity, m);
  if (auto g = world.get_mut<zem_scene::GlobalTransform>(entity)) g->matrix = m;
}

void follow_paths(World& world) {
  const float dt = world.resource<zem_core::Time>()->delta;
  // Written as a negation so that a delta that is not a number also returns. A paused frame leaves
  // states and transforms untouched, and dt can be divided by below.
  if (!(dt > 0.0f)) return;
  zem_scene::propagate_transforms(world);

  for (Entity e : world.query<PathFollow>()) {
    if (!zem_scene::is_active_in_hierarchy(world, e) ||
        zem_gamesys::is_feature_disabled(world, e, zem_gamesys::feature::kPath))
      continue;
    const PathFollow path = *world.get_cloned<PathFollow>(e);
    // An empty path would make last -1 and leave no point to index.
    if (path.points.empty()) continue;
    const std::vector<glm::vec3> poly = sample_path_points(path);
    const auto n = static_cast<std::int64_t>(poly.size());
    const std::int64_t last = n - 1;
    auto global = world.get_cloned<zem_scene::GlobalTransform>(e);
    if (!global) continue;
    const Placement at = split(global->matrix);
    const glm::vec3 p = at.translation;

    // Hashes the sampled points, not the control points: a change of smooth or mode restarts
    // progress only if it alters the polyline, and a change of speed does not.
    const std::uint64_t h = path_hash(poly);
    PathState state;
    if (auto old = world.get_cloned<PathState>(e); old && old->path_hash == h) {
      state = *old;
    } else {
      // An entity 0.1 from the first point heads straight for the second; one 5 away goes to the
      // first point before anything else.
      state.target_index = (n >= 2 && glm::distance(p, poly[0]) < 0.25f) ? 1 : 0;
      state.path_hash = h;
    }

    // How to move. A Dynamic RigidBody counts only when the physics world
    // really simulates its body (not while physics is off for the world or
    // the entity); otherwise it would wait for a velocity nobody applies.
    auto physics = world.try_resource_mut<PhysicsWorld>();
    auto rigid = world.get_cloned<RigidBody>(e);
    auto collider = world.get_cloned<Collider>(e);
    Drive drive = Drive::Direct;
    float r = 0.0f;
    if (physics && rigid && rigid->kind == BodyKind::Dynamic && (*physics)->simulates(e)) drive = Drive::Velocity;
    if (drive == Drive::Direct && physics && collider && !collider->trigger) {
      drive = Drive::Slide;
      r = skin_radius(*collider, at.scale);
    }

    // Idle: stop travelling once, but keep falling.
    if (!path.playing || state.finished) {
      // The stopped flag limits this to one frame, so that gravity and contacts own the body's
      // velocity afterwards. Upward speed is dropped as well: (3, 2, 0) becomes zero and (3, -4,
      // 0) becomes (0, -4, 0).
      if (physics && drive == Drive::Velocity && !state.stopped) {
        (*physics)->suspend_gravity(e, false);
        glm::vec3 v = (*physics)->linear_velocity(e).value_or(glm::vec3(0.0f));
        (*physics)->set_linear_velocity(e, glm::vec3(0.0f, std::min(v.y, 0.0f), 0.0f));
      }
      state.stopped = true;
      // The physics handle is let go before the world is written; the other exits below keep the
      // same order.
      physics = {};
      world.insert(e, state);
      continue;
    }
    if (drive == Drive::Velocity) (*physics)->suspend_gravity(e, true);

    auto i = std::min(static_cast<std::int64_t>(std::min<std::uint64_t>(state.target_index, INT64_MAX)), last);
    // A body driven by velocity rarely lands exactly on a point, so its tolerance covers one and a
    // half frames of travel: 0.15 at speed 6 and 1/60 s. The other drives clamp their step to the
    // distance and can use a tight one.
    const float tol = drive == Drive::Velocity ? std::max(path.speed * dt * 1.5f, 0.08f) : 0.001f;
    float d = glm::distance(p, poly[i]);
    float stall_candidate = state.stall_time + dt;
    bool finished_now = false;
    if (d <= tol) {
      // Skips points already within tolerance. The bound on k ends the search when all points of a
      // looping path coincide.
      for (std::int64_t k = 0; k <= n; ++k) {
        std::int64_t next = i + state.travel_direction;
        if (next < 0 || next > last) {
          if (path.mode == PathLoop::Loop) {
            next = 0;
          } else if (path.mode == PathLoop::PingPong) {
            state.travel_direction = -state.travel_direction;
            next = clamp_index(i + state.travel_direction, last);
            // A single point has no other target; i stays 0 and the entity is held there.
            if (n == 1) break;
          } else {
            finished_now = true;
            break;
          }
        }
        i = next;
        d = glm::distance(p, poly[i]);
        if (d > tol) break;
      }
      if (finished_now) {
        state.target_index = static_cast<std::uint64_t>(i);
        state.best_distance = kUnmeasured;
        state.stall_time = 0.0f;
        // Stays set while the state lives, because the idle branch catches later frames. Clearing
        // stopped lets that branch halt the body once.
        state.finished = true;
        state.stopped = false;
        physics = {};
        world.insert(e, state);
        continue;
      }
      state.best_distance = kUnmeasured;
      stall_candidate = dt;
    }

    const float inv = 1.0f / d;
    // On top of the target, or with a distance that is not a number, there is no direction and the
    // entity stays where it is for this frame.
    const glm::vec3 u = (std::isfinite(inv) && inv > 0.0f) ? (poly[i] - p) * inv : glm::vec3(0.0f);

    // Progress: a target not approached for kStallSeconds is given up.
    if (state.best_distance - kProgress > d) {
      // The record moves only after a gain of more than 0.02, so slow approaches add up over
      // frames. Below about 0.017 units per second, that gain does not come within 1.2 s and the
      // target is given up.
      state.best_distance = d;
      state.stall_time = 0.0f;
      state.finished = false;
    } else if (stall_candidate > kStallSeconds) {
      std::int64_t next = i + state.travel_direction;
      state.finished = false;
      if (next >= 0 && next <= last) {
        i = next;
      } else if (path.mode == PathLoop::Once) {
        state.finished = true;
      } else if (path.mode == PathLoop::Loop) {
        i = 0;
      } else {
        state.travel_direction = -state.travel_direction;
        i = clamp_index(i + state.travel_direction, last);
      }
      // The new target is measured from the next frame on; this frame still moves by the u and d
      // of the old one.
      state.best_distance = kUnmeasured;
      state.stall_time = 0.0f;
    } else {
      state.stall_time = stall_candidate;
      state.finished = false;
    }

    std::optional<glm::quat> facing;
    // Nearly vertical travel has no usable heading, so the rotation is left alone.
    if (path.face_direction && std::sqrt(u.x * u.x + u.z * u.z) > 0.3f) facing = turn_towards(at.rotation, u, dt);

    const float reach = std::fmin(path.speed * dt, d);  // fmin: a NaN distance gives speed * dt
    switch (drive) {
      case Drive::Velocity: {
        // Slows the body near the target so that one step does not carry it past.
        const float v = std::fmin(path.speed, d / dt);
        (*physics)->set_linear_velocity(e, u * v);
        physics = {};
        break;
      }
      case Drive::Slide: {
        glm::vec3 m = u * reach;
        if (glm::length(m) >= kMotionMin) m = cast_and_slide(*physics, e, p, m, r);
        physics = {};
        place_on_path(world, e, p + m, facing.has_value(), facing.value_or(at.rotation));
        break;
      }
      case Drive::Direct:
        physics = {};
        place_on_path(world, e, p + u * reach, facing.has_value(), facing.value_or(at.rotation));
        break;
    }

    state.target_index = static_cast<std::uint64_t>(i);
    state.stopped = false;
    world.insert(e, state);
  }
}

// Followers then choose their first target by distance again, as newly added ones do.
void reset_path_states(World& world) {
  for (Entity e : world.query<PathState>()) world.remove<PathState>(e);
}

void install_path(zem_core::App& app) {
  app.add_system(zem_core::Stage::Update, "follow_paths", true, [](zem_core::App& a) { follow_paths(a.world); });
}

zem_core::Module path_module() { return {"path", kPathRequires, install_path, reset_path_states}; }

}  // namespace zem_path
