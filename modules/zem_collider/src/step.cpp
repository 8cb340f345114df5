// Fixed steps, begin and end events from the contact pairs, write-back.
//
// The engine keeps contact manifolds but tells nothing of beginnings and
// endings, so after every step the pairs with contact points are compared
// with the pairs that touched before it. A pair begins touching when its
// deepest point is within kBeginDistance (penetrating or resting), and keeps
// touching while the engine keeps any contact point for it; the gap between
// the two keeps a resting contact from flickering.
#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine.hpp"
#include "zem_scene/transform.hpp"

namespace zem_collider {

namespace {

constexpr float kBeginDistance = 0.001f;
constexpr int kMaxStepsPerFrame = 5;

struct StepContact {
  Entity a;
  Entity b;
  bool trigger = false;
  float deepest = std::numeric_limits<float>::infinity();
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f};
  float impulse = 0.0f;
};

}  // namespace

// The pairs in contact after one engine step, turned into events against the
// pairs that touched before it.
static void collect_contact_events(ColliderEngine& eng, std::vector<CollisionEvent>& out) {
  std::map<PairKey, StepContact> contacts;
  const int manifolds = eng.dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    const btPersistentManifold* m = eng.dispatcher.getManifoldByIndexInternal(i);
    const int points = m->getNumContacts();
    if (points == 0) continue;
    auto ea = eng.owner(m->getBody0());
    auto eb = eng.owner(m->getBody1());
    if (!ea || !eb) continue;
    PairKey key = pair_key(*ea, *eb);
    auto [it, fresh] = contacts.try_emplace(key);
    StepContact& c = it->second;
    if (fresh) {
      c.a = *ea;
      c.b = *eb;
      c.trigger = is_sensor(m->getBody0()) || is_sensor(m->getBody1());
    }
    const bool same_order = *ea == c.a;
    for (int p = 0; p < points; ++p) {
      const btManifoldPoint& pt = m->getContactPoint(p);
      c.impulse += static_cast<float>(pt.getAppliedImpulse());
      const float distance = static_cast<float>(pt.getDistance());
      if (distance < c.deepest) {
        c.deepest = distance;
        // The engine's normal points from the manifold's second body to its
        // first; events want it from a towards b.
        glm::vec3 n = to_glm(pt.m_normalWorldOnB);
        c.normal = same_order ? -n : n;
        c.point = to_glm(same_order ? pt.getPositionWorldOnA() : pt.getPositionWorldOnB());
      }
    }
  }

  std::vector<CollisionEvent> started;
  for (auto& [key, c] : contacts) {
    const bool was = eng.touching_pairs.contains(key);
    if (was || c.deepest <= kBeginDistance) {
      if (!was) {
        eng.touching_pairs.emplace(key, TouchingPair{c.a, c.b, c.trigger});
        if (c.trigger)
          started.push_back({c.a, c.b, {}, {}, 0.0f, true, true});
        else
          started.push_back({c.a, c.b, c.point, c.normal, c.impulse, true, false});
      }
    }
  }
  for (auto p = eng.touching_pairs.begin(); p != eng.touching_pairs.end();) {
    if (contacts.contains(p->first)) {
      ++p;
      continue;
    }
    out.push_back({p->second.a, p->second.b, {}, {}, 0.0f, false, p->second.trigger});
    p = eng.touching_pairs.erase(p);
  }
  out.insert(out.end(), started.begin(), started.end());
}

std::vector<CollisionEvent> ColliderWorld::step_world(float dt) {
  ColliderEngine& eng = *engine_;
  std::vector<CollisionEvent> events = std::exchange(eng.removed_pair_events, {});
  const glm::vec3 step_gravity = enabled ? eng.gravity : glm::vec3(0.0f);
  const bool can_step = time_step > 0.0f && std::isfinite(time_step);
  if (can_step) {
    const float add = std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
    eng.accumulator = std::min(eng.accumulator + add, kMaxStepsPerFrame * time_step);
  }

  for (auto& [e, entry] : eng.bodies)
    if (entry.dynamic) entry.body->setGravity(to_bt(step_gravity * entry.gravity_scale));

  while (can_step && eng.accumulator >= time_step) {
    eng.accumulator -= time_step;
    // The engine clears forces after each step; the frame's forces act on
    // every step of the frame.
    for (const auto& [e, force] : eng.forced_entities)
      if (BodyEntry* entry = eng.entry(e); entry && entry->dynamic) entry->body->applyCentralForce(to_bt(force));
    eng.world.stepSimulation(time_step, 0, time_step);
    collect_contact_events(eng, events);
  }

  for (const auto& [e, force] : eng.forced_entities)
    if (BodyEntry* entry = eng.entry(e)) entry->body->clearForces();
  eng.forced_entities.clear();
  return events;
}

void ColliderWorld::write_back_transforms(zem_ecs::World& world) {
  bool moved = false;
  for (auto& [e, entry] : engine_->bodies) {
    if (!entry.dynamic || !world.is_alive(e)) continue;
    const btTransform& pose = entry.body->getWorldTransform();
    const glm::vec3 t = to_glm(pose.getOrigin());
    const glm::quat q = glm::normalize(to_glm(pose.getRotation()));
    glm::vec3 d = glm::abs(t - entry.translation);
    const bool changed = d.x > 0.0001f || d.y > 0.0001f || d.z > 0.0001f || !(std::abs(glm::dot(q, entry.rotation)) > 0.999999f);
    if (!changed) continue;
    glm::mat4 m = glm::mat4_cast(q);
    m[0] *= entry.scale.x;
    m[1] *= entry.scale.y;
    m[2] *= entry.scale.z;
    m[3] = glm::vec4(t, 1.0f);
    zem_scene::set_world_transform(world, e, m);
    entry.translation = t;
    entry.rotation = q;
    moved = true;
  }
  if (moved) zem_scene::propagate_transforms(world);
}

}  // namespace zem_collider
