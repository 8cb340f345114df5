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

// The contact of one pair over its manifolds (found[from, to), in the
// engine's order): the deepest point and the summed impulse.
static StepContact pair_contact(ColliderEngine& eng, const std::vector<ManifoldOfPair>& found, std::size_t from,
                                std::size_t to) {
  StepContact c;
  for (std::size_t k = from; k < to; ++k) {
    const btPersistentManifold* m = eng.dispatcher.getManifoldByIndexInternal(found[k].manifold);
    if (k == from) {
      c.a = found[k].a;
      c.b = found[k].b;
      c.trigger = is_sensor(m->getBody0()) || is_sensor(m->getBody1());
    }
    const bool same_order = found[k].a == c.a;
    const int points = m->getNumContacts();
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
  return c;
}

void EngineWorld::synchronizeMotionStates() {
  ++step_;
  std::swap(awake_, awake_before_);
  awake_.clear();
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* body = m_nonStaticRigidBodies[i];
    if (!body->isActive() || body->isStaticOrKinematicObject()) continue;
    if (body->getMotionState()) synchronizeSingleMotionState(body);
    awake_.push_back(body);
    auto* entry = static_cast<BodyEntry*>(body->getUserPointer());
    if (!entry) continue;
    if (entry->active_step <= listed_step_) moved_.push_back(entry);
    entry->active_step = step_;
  }
  slept_.clear();
  for (const btCollisionObject* body : awake_before_)
    if (const BodyEntry* entry = entry_of(body); entry && entry->active_step != step_) slept_.push_back(body);
  std::sort(slept_.begin(), slept_.end());
}

std::vector<BodyEntry*> EngineWorld::take_moved() {
  listed_step_ = step_;
  return std::exchange(moved_, {});
}

void EngineWorld::forget(const btRigidBody* body, const BodyEntry* entry) {
  std::erase(awake_, body);
  std::erase(awake_before_, body);
  std::erase(slept_, body);
  std::erase(moved_, entry);
}

// The pairs in contact after one engine step, turned into events against the
// pairs that touched before it. A pair of two quiet objects is as it was, so
// its manifolds are not read and it keeps touching or not; the other pairs'
// manifolds are sorted by pair and merged with the touching list (also in
// pair order) in one walk that finds what began and what ended. A pair that
// already touched keeps touching without its points being read.
static void collect_contact_events(ColliderEngine& eng, std::vector<CollisionEvent>& out) {
  auto quiet = [&](const btCollisionObject* object) { return eng.world.quiet(object); };
  std::vector<ManifoldOfPair>& found = eng.step_manifolds;
  found.clear();
  const int manifolds = eng.dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    const btPersistentManifold* m = eng.dispatcher.getManifoldByIndexInternal(i);
    if (quiet(m->getBody0()) && quiet(m->getBody1())) continue;
    if (m->getNumContacts() == 0) continue;
    auto ea = entity_of(m->getBody0());
    auto eb = entity_of(m->getBody1());
    if (!ea || !eb) continue;
    found.push_back({pair_key(*ea, *eb), *ea, *eb, i});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ManifoldOfPair& x, const ManifoldOfPair& y) { return x.key < y.key; });

  // The new touching list is only built once something changes: until
  // then every pair walked over is kept as it is.
  const std::vector<TouchingPair>& touching = eng.touching_pairs;
  std::vector<TouchingPair>& next = eng.touching_scratch;
  next.clear();
  bool changed = false;
  std::size_t p = 0;
  auto change = [&] {
    if (!changed) next.assign(touching.begin(), touching.begin() + static_cast<std::ptrdiff_t>(p));
    changed = true;
  };
  auto keep = [&] {
    if (changed) next.push_back(touching[p]);
    ++p;
  };
  auto pass_over = [&] {
    const TouchingPair& pair = touching[p];
    if (quiet(pair.objects[0]) && quiet(pair.objects[1])) return keep();
    out.push_back({pair.a, pair.b, {}, {}, 0.0f, false, pair.trigger});
    change();
    ++p;
  };
  std::vector<CollisionEvent> started;
  for (std::size_t from = 0; from < found.size();) {
    const PairKey key = found[from].key;
    std::size_t to = from + 1;
    while (to < found.size() && found[to].key == key) ++to;
    while (p < touching.size() && touching[p].key < key) pass_over();
    if (p < touching.size() && touching[p].key == key) {
      keep();
    } else {
      const StepContact c = pair_contact(eng, found, from, to);
      if (c.deepest <= kBeginDistance) {
        const btPersistentManifold* m = eng.dispatcher.getManifoldByIndexInternal(found[from].manifold);
        change();
        next.push_back({key, c.a, c.b, c.trigger, {m->getBody0(), m->getBody1()}});
        if (c.trigger)
          started.push_back({c.a, c.b, {}, {}, 0.0f, true, true});
        else
          started.push_back({c.a, c.b, c.point, c.normal, c.impulse, true, false});
      }
    }
    from = to;
  }
  while (p < touching.size()) pass_over();
  if (changed) std::swap(eng.touching_pairs, next);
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

  if (eng.gravity_dirty || eng.applied_world_gravity != step_gravity) {
    for (BodyEntry* entry : eng.dynamic_entries()) {
      const glm::vec3 g = step_gravity * entry->gravity_scale;
      if (entry->applied_gravity == g) continue;
      entry->body->setGravity(to_bt(g));
      entry->applied_gravity = g;
    }
    eng.applied_world_gravity = step_gravity;
    eng.gravity_dirty = false;
  }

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
  ColliderEngine& eng = *engine_;
  bool moved = false;
  // Only bodies awake at the end of a step since the last write-back can
  // have moved: the engine puts a body to sleep before it would move it.
  for (BodyEntry* awake : eng.world.take_moved()) {
    BodyEntry& entry = *awake;
    const Entity e = entry.entity;
    if (!world.is_alive(e)) continue;
    const btTransform& pose = entry.body->getWorldTransform();
    const glm::vec3 t = to_glm(pose.getOrigin());
    const glm::quat q = glm::normalize(to_glm(pose.getRotation()));
    glm::vec3 d = glm::abs(t - entry.translation);
    const bool changed =
        d.x > 0.0001f || d.y > 0.0001f || d.z > 0.0001f || !(std::abs(glm::dot(q, entry.rotation)) > 0.999999f);
    if (!changed) continue;
    glm::mat4 m = glm::mat4_cast(q);
    m[0] *= entry.scale.x;
    m[1] *= entry.scale.y;
    m[2] *= entry.scale.z;
    m[3] = glm::vec4(t, 1.0f);
    zem_scene::set_world_transform(world, e, m);
    entry.seen_valid = false;
    entry.translation = t;
    entry.rotation = q;
    moved = true;
  }
  if (moved) zem_scene::propagate_transforms(world);
}

}  // namespace zem_collider
