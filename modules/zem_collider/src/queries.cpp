// Ray casts, ball overlaps, ball sweeps and touching lists, answered with
// entities.
#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "engine.hpp"

namespace zem_collider {

namespace {

// Longest cast the engine is asked for; longer (or infinite) distances are
// cut to it so the ray's end point stays finite.
constexpr float kMaxCastDistance = 1.0e6f;

// Skips the excluded body, the layers outside the mask and, unless kept,
// triggers.
struct QueryFilter {
  const btCollisionObject* excluded = nullptr;
  std::uint32_t mask = 0;
  bool keep_triggers = false;

  // Stands in for the engine's own two-way group and mask test, so only the query's mask decides.
  // One shared bit is enough: group 4 passes mask 6 but not mask 3, and mask 0 passes nothing.
  bool pass(const btBroadphaseProxy* proxy) const {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object == excluded) return false;
    if (!keep_triggers && is_sensor(object)) return false;
    return (static_cast<std::uint32_t>(proxy->m_collisionFilterGroup) & mask) != 0;
  }
};

QueryFilter make_filter(const ColliderEngine& eng, std::optional<Entity> excluded, std::uint32_t mask,
                        bool keep_triggers) {
  // An excluded entity without a body leaves the pointer null, which excludes nothing. The pointer
  // is raw, so a filter must not outlive the query it was made for.
  QueryFilter f{nullptr, mask, keep_triggers};
  if (excluded)
    if (const BodyEntry* entry = eng.entry(*excluded)) f.excluded = entry->body.get();
  return f;
}

// Unit direction, or none when the direction has no usable length.
std::optional<glm::vec3> cast_direction(glm::vec3 direction) {
  // A zero vector gives an infinite inverse and an infinite one gives 0; both are refused, as is
  // NaN. A direction of (0, 0, 4) has the inverse 0.25 and becomes (0, 0, 1).
  const float inverse = 1.0f / glm::length(direction);
  if (!std::isfinite(inverse) || !(inverse > 0.0f)) return std::nullopt;
  glm::vec3 d = direction * inverse;
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) return std::nullopt;
  return d;
}

// One touching or penetrating contact of a query ball with a collider.
struct BallContact {
  const btCollisionObject* object;
  // Zero when just touching, negative by the depth when overlapping.
  float distance;
  glm::vec3 point;   // on the collider
  glm::vec3 normal;  // from the collider towards the ball
};

// The colliders a ball of the radius at the centre touches or overlaps
// (contact distance not above 0).
std::vector<BallContact> ball_contacts(ColliderEngine& eng, glm::vec3 centre, float radius, const QueryFilter& filter) {
  btSphereShape ball(radius);
  // The probe is never added to the world, so it cannot show up in its own results or in other
  // queries.
  btCollisionObject probe;
  probe.setCollisionShape(&ball);
  probe.getWorldTransform().setOrigin(to_bt(centre));

  struct Callback : btCollisionWorld::ContactResultCallback {
    const QueryFilter* filter;
    const btCollisionObject* probe;
    // One collider can appear several times, once for each contact point, so callers must reduce
    // the list themselves.
    std::vector<BallContact> found;
    bool needsCollision(btBroadphaseProxy* proxy) const override { return filter->pass(proxy); }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
      const float distance = static_cast<float>(cp.getDistance());
      // The engine can also report points that still have a gap between the shapes. The negated
      // test drops those and NaN alike.
      if (!(distance <= 0.0f)) return 0;
      // m_normalWorldOnB points from the second object towards the first.
      if (w0->getCollisionObject() == probe)
        found.push_back(
            {w1->getCollisionObject(), distance, to_glm(cp.getPositionWorldOnB()), to_glm(cp.m_normalWorldOnB)});
      else
        found.push_back(
            {w0->getCollisionObject(), distance, to_glm(cp.getPositionWorldOnA()), -to_glm(cp.m_normalWorldOnB)});
      return 0;
    }
  } callback;
  callback.filter = &filter;
  callback.probe = &probe;
  eng.world.contactTest(&probe, callback);
  // A member of a local object is not moved implicitly on return; without std::move the vector
  // would be copied.
  return std::move(callback.found);
}

}  // namespace

std::optional<RayHit> ColliderWorld::cast_ray(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                              std::uint32_t mask, float max_distance) const {
  // The engine's query calls are not const, so this const method works through the mutable engine
  // behind the pointer.
  ColliderEngine& eng = *engine_;
  auto d = cast_direction(direction);
  // Written as a negated test so that NaN is refused along with negative distances; infinity
  // passes and is cut to the longest cast below.
  if (!d || !finite(origin) || !(max_distance >= 0.0f)) return std::nullopt;
  const float reach = std::min(max_distance, kMaxCastDistance);
  QueryFilter filter = make_filter(eng, excluded, mask, false);

  // Solid colliders: a ray that starts inside one hits it at once.
  std::optional<Entity> inside;
  // A tiny ball stands in for the starting point. When several colliders contain it, the lowest
  // entity wins, so the answer does not depend on the order in which the engine reports them.
  for (const BallContact& c : ball_contacts(eng, origin, 0.0001f, filter))
    if (auto e = eng.owner(c.object); e && (!inside || *e < *inside)) inside = e;
  // The ray has crossed no surface, so the normal stays zero; callers must not assume a unit
  // normal.
  if (inside) return RayHit{*inside, 0.0f, origin, glm::vec3(0.0f)};
  // A cast of length 0 is answered by the start test alone, as the engine would get a ray with
  // equal ends.
  if (reach <= 0.0f) return std::nullopt;

  const btVector3 from = to_bt(origin), to = to_bt(origin + *d * reach);
  struct Callback : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    const QueryFilter* filter = nullptr;
    bool needsCollision(btBroadphaseProxy* proxy) const override { return filter->pass(proxy); }
  } callback(from, to);
  callback.filter = &filter;
  eng.world.rayTest(from, to, callback);
  if (!callback.hasHit()) return std::nullopt;
  auto owner = eng.owner(callback.m_collisionObject);
  if (!owner) return std::nullopt;
  // The fraction runs from 0 at the origin to 1 at the end point, and d has unit length, so a
  // fraction of 0.25 with a reach of 8 gives a distance of 2.
  const float t = static_cast<float>(callback.m_closestHitFraction) * reach;
  glm::vec3 normal = to_glm(callback.m_hitNormalWorld);
  // Normalising a zero vector would divide by zero and hand NaN to the caller.
  if (glm::length(normal) > 0.0f) normal = glm::normalize(normal);
  return RayHit{*owner, t, origin + *d * t, normal};
}

std::vector<Entity> ColliderWorld::overlap_query(glm::vec3 centre, std::optional<Entity> excluded, std::uint32_t mask,
                                                 float radius) const {
  ColliderEngine& eng = *engine_;
  if (!finite(centre)) return {};
  // A negative, NaN or infinite radius falls back to 0.0001, which makes the query practically a
  // point test.
  const float r = std::fmax(std::isfinite(radius) ? radius : 0.0f, 0.0001f);
  std::vector<Entity> out;
  // Unlike the casts, this query keeps triggers.
  for (const BallContact& c : ball_contacts(eng, centre, r, make_filter(eng, excluded, mask, true)))
    if (auto e = eng.owner(c.object)) out.push_back(*e);
  // unique removes only neighbouring duplicates, so the sort must come first: 7, 3, 7 becomes 3,
  // 7, 7 and then 3, 7. Callers also get ascending entities.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<ShapeHit> ColliderWorld::cast_shape(glm::vec3 origin, glm::vec3 direction, std::optional<Entity> excluded,
                                                  std::uint32_t mask, float radius, float max_distance) const {
  ColliderEngine& eng = *engine_;
  auto d = cast_direction(direction);
  if (!d || !finite(origin) || !(max_distance >= 0.0f)) return std::nullopt;
  const float r = std::fmax(std::isfinite(radius) ? radius : 0.0f, 0.0001f);
  const float reach = std::min(max_distance, kMaxCastDistance);
  QueryFilter filter = make_filter(eng, excluded, mask, false);

  // A ball that already touches something at the origin stops there.
  std::optional<BallContact> first;
  std::optional<Entity> first_owner;
  for (const BallContact& c : ball_contacts(eng, origin, r, filter)) {
    auto e = eng.owner(c.object);
    if (!e) continue;
    // The deepest overlap wins, so -0.2 beats -0.05; at equal depth the lower entity is taken to
    // keep the result repeatable.
    if (!first || c.distance < first->distance || (c.distance == first->distance && *e < *first_owner)) {
      first = c;
      first_owner = e;
    }
  }
  if (first) {
    glm::vec3 n = glm::length(first->normal) > 0.0f ? glm::normalize(first->normal) : glm::vec3(0.0f);
    // The distance is 0 because the ball has not moved, however deep it overlaps.
    return ShapeHit{*first_owner, 0.0f, first->point, n};
  }
  if (reach <= 0.0f) return std::nullopt;

  btSphereShape ball(r);
  btTransform from, to;
  // A default btTransform is uninitialised, so the rotation has to be set before the origin is
  // filled in.
  from.setIdentity();
  to.setIdentity();
  from.setOrigin(to_bt(origin));
  to.setOrigin(to_bt(origin + *d * reach));
  struct Callback : btCollisionWorld::ClosestConvexResultCallback {
    using ClosestConvexResultCallback::ClosestConvexResultCallback;
    const QueryFilter* filter = nullptr;
    bool needsCollision(btBroadphaseProxy* proxy) const override { return filter->pass(proxy); }
  } callback(from.getOrigin(), to.getOrigin());
  callback.filter = &filter;
  eng.world.convexSweepTest(&ball, from, to, callback);
  if (!callback.hasHit()) return std::nullopt;
  auto owner = eng.owner(callback.m_hitCollisionObject);
  if (!owner) return std::nullopt;
  // This is how far the ball's centre travels, not the distance to the hit point. A ball of radius
  // 0.5 sent at a wall 5 away with a reach of 10 stops at about fraction 0.45, which gives 4.5.
  const float t = static_cast<float>(callback.m_closestHitFraction) * reach;
  glm::vec3 normal = to_glm(callback.m_hitNormalWorld);
  if (glm::length(normal) > 0.0f) normal = glm::normalize(normal);
  // The normal faces the ball, which came along d.
  if (glm::dot(normal, *d) > 0.0f) normal = -normal;
  return ShapeHit{*owner, t, to_glm(callback.m_hitPointWorld), normal};
}

// Reads the pairs recorded by the last step, minus those ended by removals, and asks the engine
// nothing; a body moved since then does not change the answer. Trigger overlaps are included, and
// each partner appears once because the list holds one record per pair.
std::vector<Entity> ColliderWorld::touching_entities(Entity entity) const {
  std::vector<Entity> out;
  for (const TouchingPair& pair : engine_->touching_pairs) {
    if (pair.key.first == entity)
      out.push_back(pair.key.second);
    else if (pair.key.second == entity)
      out.push_back(pair.key.first);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zem_collider
