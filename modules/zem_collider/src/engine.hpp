// The engine state behind ColliderWorld. Bullet stays inside this module's
// implementation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/ext/quaternion_float.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "zem_collider/collider_world.hpp"
#include "zem_gamesys/physics.hpp"

namespace zem_collider {

// Every component of v is a finite number.
inline bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

using zem_gamesys::physics::Collider;
using zem_gamesys::physics::RigidBody;

// What is remembered of one entity's objects: the inputs they were built
// from (for change detection), the last synchronised pose and the engine
// objects themselves.
struct BodyEntry {
  Entity entity;
  bool terrain = false;
  std::uint64_t terrain_hash = 0;
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  Collider collider;
  std::optional<RigidBody> rigid_body;
  glm::vec3 scale{1.0f};
  bool dynamic = false;
  bool kinematic = false;  // follows its entity
  std::uint64_t build_id = 0;

  // Offset of the body's frame from the entity's, in the entity's rotated
  // frame (a height field is centred on its height range).
  glm::vec3 body_shift{0.0f};
  // Gravity scale in force now (0 while suspended).
  float gravity_scale = 1.0f;
  // The gravity last given to the body, so it is set only when it changes.
  std::optional<glm::vec3> applied_gravity;

  // The entity's world matrix when the entry last matched the components;
  // while it is bit for bit the same (and the write-back has not moved the
  // entity since), the pose needs no decomposing or comparing.
  glm::mat4 seen_matrix{0.0f};
  bool seen_valid = false;
  // The number of the last sync pass that wanted this entity.
  std::uint64_t sync_pass = 0;
  // The last engine step at whose end the body was awake.
  std::uint64_t active_step = 0;

  std::vector<float> heights;  // the height field's samples, owned here
  std::unique_ptr<btCollisionShape> child_shape;
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btRigidBody> body;
};

// Pair key: the smaller entity first (by index, then generation).
struct PairKey {
  Entity first;
  Entity second;
  friend bool operator==(PairKey, PairKey) = default;
  friend auto operator<=>(PairKey, PairKey) = default;
};

inline PairKey pair_key(Entity a, Entity b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }

// A touching pair as it began: which entity was first, whether it is a
// trigger overlap, and the two engine objects (the pair ends before either
// is destroyed).
struct TouchingPair {
  PairKey key;
  Entity a;
  Entity b;
  bool trigger = false;
  const btCollisionObject* objects[2] = {nullptr, nullptr};
};

// One manifold with contact points after a step, with its pair.
struct ManifoldOfPair {
  PairKey key;
  Entity a;  // the manifold's first body's entity
  Entity b;
  int manifold = 0;
};

// The entity an engine object was built for, kept in the object itself so
// the per-step contact walk needs no map lookup.
inline void set_entity_of(btCollisionObject& object, Entity e) {
  object.setUserIndex(static_cast<int>(e.index));
  object.setUserIndex2(static_cast<int>(e.generation));
  object.setUserIndex3(1);
}
inline const BodyEntry* entry_of(const btCollisionObject* object) {
  return static_cast<const BodyEntry*>(object->getUserPointer());
}
inline std::optional<Entity> entity_of(const btCollisionObject* object) {
  if (object->getUserIndex3() != 1) return std::nullopt;
  return Entity{static_cast<std::uint32_t>(object->getUserIndex()),
                static_cast<std::uint32_t>(object->getUserIndex2())};
}

// The dynamics world, noting at the end of every step which bodies are
// awake: only those can have moved, and a pair of bodies asleep since before
// the previous step has had its contacts neither refreshed nor dropped. The
// engine walks its bodies there anyway (to feed motion states, which this
// module does not use), so the note costs no walk of its own.
class EngineWorld final : public btDiscreteDynamicsWorld {
public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

  void synchronizeMotionStates() override;

  // Asleep now, and not awake at the end of the step before.
  bool quiet(const btCollisionObject* object) const {
    return !object->isActive() && (slept_.empty() || !std::binary_search(slept_.begin(), slept_.end(), object));
  }
  // Entries awake at the end of a step since the last call; the list is
  // handed over and starts again.
  std::vector<BodyEntry*> take_moved();
  // Drops a body about to be destroyed from the notes.
  void forget(const btRigidBody* body, const BodyEntry* entry);

private:
  std::uint64_t step_ = 0;
  std::uint64_t listed_step_ = 0;  // steps up to here are in moved_
  std::vector<const btCollisionObject*> awake_, awake_before_, slept_;
  std::vector<BodyEntry*> moved_;
};

struct ColliderEngine {
  ColliderEngine();
  ~ColliderEngine();

  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  EngineWorld world{&dispatcher, &broadphase, &solver, &configuration};

  std::unordered_map<Entity, BodyEntry> bodies;
  std::unordered_map<const btCollisionObject*, Entity> collider_entities;
  // In pair-key order.
  std::vector<TouchingPair> touching_pairs;
  std::vector<TouchingPair> touching_scratch;
  // Scratch list of the step's manifolds, kept to reuse its memory.
  std::vector<ManifoldOfPair> step_manifolds;
  // Entities that received add_force since the last step, with the sum.
  std::unordered_map<Entity, glm::vec3> forced_entities;
  std::vector<std::pair<Entity, BodyCommand>> pending_commands;
  // Pairs ended by removals since the last step, reported first by it.
  std::vector<CollisionEvent> removed_pair_events;
  glm::vec3 gravity{0.0f, -9.81f, 0.0f};
  float accumulator = 0.0f;
  std::uint64_t next_build_id = 1;
  std::uint64_t sync_pass = 0;
  // Gravity needs setting on bodies only after it, a body's scale or the
  // set of bodies changed.
  bool gravity_dirty = true;
  std::optional<glm::vec3> applied_world_gravity;

  BodyEntry* entry(Entity e);
  const BodyEntry* entry(Entity e) const;
  std::optional<Entity> owner(const btCollisionObject* object) const;
  // Removes the entity's objects; its pairs end, reported as ended events
  // when `report` is set.
  void remove_objects(Entity e, bool report);
  // Adds a built entry to the world's records.
  void add_entry(Entity e, BodyEntry&& fresh);
  // The entries of dynamic bodies, in a list rebuilt only when bodies come
  // or go.
  const std::vector<BodyEntry*>& dynamic_entries();

private:
  // Entries by entity index, for lookups without hashing.
  std::vector<BodyEntry*> by_index_;
  std::vector<BodyEntry*> dynamic_entries_;
  bool dynamic_dirty_ = true;
};

// ---- conversions ----
inline btVector3 to_bt(glm::vec3 v) { return {v.x, v.y, v.z}; }
inline glm::vec3 to_glm(const btVector3& v) {
  return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}
inline btQuaternion to_bt(glm::quat q) { return {q.x, q.y, q.z, q.w}; }
inline glm::quat to_glm(const btQuaternion& q) {
  return glm::quat(static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                   static_cast<float>(q.z()));
}

// Sensor objects report overlaps but take no contact response.
inline bool is_sensor(const btCollisionObject* o) {
  return (o->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
}

}  // namespace zem_collider
