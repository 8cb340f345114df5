// Mirroring the components into engine bodies: what is wanted, what changed,
// and how a body and its collider are built.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine.hpp"
#include "terrain_input.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_collider {

using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::BoxShape;
using zem_gamesys::physics::CapsuleShape;
using zem_gamesys::physics::ColliderShape;
using zem_gamesys::physics::CylinderShape;
using zem_gamesys::physics::SphereShape;
using zem_gamesys::terrain::Terrain;

namespace {

constexpr float kPoseTolerance = 0.0001f;
constexpr float kRotationDot = 0.999999f;
constexpr float kScaleTolerance = 0.0001f;

// Fields are compared by their bits, so a NaN equals itself and an unchanged
// NaN never counts as a change.
bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same(glm::vec3 a, glm::vec3 b) { return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z); }

// The numbers a shape kind uses: Box the three sizes, Sphere the radius,
// Capsule and Cylinder height and radius.
std::array<float, 3> shape_numbers(const ColliderShape& shape) {
  struct Visitor {
    std::array<float, 3> operator()(const BoxShape& s) const { return {s.size.x, s.size.y, s.size.z}; }
    std::array<float, 3> operator()(const SphereShape& s) const { return {s.radius, 0.0f, 0.0f}; }
    std::array<float, 3> operator()(const CapsuleShape& s) const { return {s.height, s.radius, 0.0f}; }
    std::array<float, 3> operator()(const CylinderShape& s) const { return {s.height, s.radius, 0.0f}; }
  };
  return std::visit(Visitor{}, static_cast<const ColliderShape::variant&>(shape));
}

bool same_collider(const Collider& a, const Collider& b) {
  if (a.trigger != b.trigger || a.layer != b.layer || a.shape.index() != b.shape.index()) return false;
  auto na = shape_numbers(a.shape), nb = shape_numbers(b.shape);
  for (std::size_t i = 0; i < 3; ++i)
    if (!same(na[i], nb[i])) return false;
  return same(a.offset, b.offset) && same(a.friction, b.friction) && same(a.restitution, b.restitution);
}

bool same_body(const std::optional<RigidBody>& a, const RigidBody* b) {
  if (a.has_value() != (b != nullptr)) return false;
  if (!a) return true;
  return a->kind == b->kind && same(a->mass, b->mass) && same(a->gravity_scale, b->gravity_scale) &&
         same(a->linear_damping, b->linear_damping) && same(a->angular_damping, b->angular_damping) &&
         a->lock_rotation == b->lock_rotation && a->lock_2d == b->lock_2d && a->ccd == b->ccd;
}
bool same_body(const std::optional<RigidBody>& a, const std::optional<RigidBody>& b) {
  return same_body(a, b ? &*b : nullptr);
}

bool same_matrix(const glm::mat4& a, const glm::mat4& b) { return std::memcmp(&a, &b, sizeof(glm::mat4)) == 0; }

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The damping rate c (velocity shrinking as e^(-c t)) as the engine's
// per-second fraction.
float engine_damping(float c) { return 1.0f - std::exp(-std::fmax(finite_or(c, 0.0f), 0.0f)); }

bool pose_moved(const BodyEntry& entry, glm::vec3 t, glm::quat q) {
  glm::vec3 d = glm::abs(t - entry.translation);
  if (d.x > kPoseTolerance || d.y > kPoseTolerance || d.z > kPoseTolerance) return true;
  return !(std::abs(glm::dot(q, entry.rotation)) > kRotationDot);
}

btTransform body_pose(glm::vec3 translation, glm::quat rotation, glm::vec3 shift) {
  return btTransform(to_bt(rotation), to_bt(translation + rotation * shift));
}

// Entity pose taken apart; none when it is not finite (such an entity keeps
// whatever objects it has).
struct Pose {
  glm::vec3 translation;
  glm::quat rotation;
  glm::vec3 scale;
};

std::optional<Pose> decompose(const glm::mat4& m) {
  zem_scene::Transform t = zem_scene::transform_from_matrix(m);
  glm::quat q = t.rotation;
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
    q = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);  // a flattened axis has no rotation of its own
  else
    q = glm::normalize(q);
  const glm::vec3 s = t.scale;
  if (!std::isfinite(t.translation.x) || !std::isfinite(t.translation.y) || !std::isfinite(t.translation.z) ||
      !std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z))
    return std::nullopt;
  return Pose{t.translation, q, s};
}

// Collision margin that never exceeds a fraction of the smallest half
// extent, so thin shapes keep their size.
float margin_for(float smallest_half) { return std::fmin(0.04f, smallest_half * 0.5f); }

std::unique_ptr<btCollisionShape> convex_shape(const ColliderShape& shape, glm::vec3 s) {
  struct Visitor {
    glm::vec3 s;
    std::unique_ptr<btCollisionShape> operator()(const BoxShape& b) const {
      glm::vec3 half{std::fmax(b.size.x * s.x * 0.5f, 0.001f), std::fmax(b.size.y * s.y * 0.5f, 0.001f),
                     std::fmax(b.size.z * s.z * 0.5f, 0.001f)};
      auto box = std::make_unique<btBoxShape>(to_bt(half));
      box->setMargin(margin_for(std::fmin(half.x, std::fmin(half.y, half.z))));
      return box;
    }
    std::unique_ptr<btCollisionShape> operator()(const SphereShape& b) const {
      return std::make_unique<btSphereShape>(std::fmax(b.radius * std::fmax(s.x, std::fmax(s.y, s.z)), 0.001f));
    }
    std::unique_ptr<btCollisionShape> operator()(const CapsuleShape& b) const {
      float r = std::fmax(b.radius * std::fmax(s.x, s.z), 0.001f);
      float h = std::fmax(b.height * s.y * 0.5f - r, 0.0f);
      return std::make_unique<btCapsuleShape>(r, 2.0f * h);
    }
    std::unique_ptr<btCollisionShape> operator()(const CylinderShape& b) const {
      float hh = std::fmax(b.height * s.y * 0.5f, 0.001f);
      float r = std::fmax(b.radius * std::fmax(s.x, s.z), 0.001f);
      auto cylinder = std::make_unique<btCylinderShape>(btVector3(r, hh, r));
      cylinder->setMargin(margin_for(std::fmin(r, hh)));
      return cylinder;
    }
  };
  return std::visit(Visitor{s}, static_cast<const ColliderShape::variant&>(shape));
}

}  // namespace

ColliderEngine::ColliderEngine() { world.setGravity(btVector3(0, 0, 0)); }

ColliderEngine::~ColliderEngine() {
  for (auto& [e, entry] : bodies) world.removeRigidBody(entry.body.get());
}

BodyEntry* ColliderEngine::entry(Entity e) {
  if (e.index >= by_index_.size()) return nullptr;
  BodyEntry* found = by_index_[e.index];
  return found && found->entity == e ? found : nullptr;
}
const BodyEntry* ColliderEngine::entry(Entity e) const { return const_cast<ColliderEngine*>(this)->entry(e); }

std::optional<Entity> ColliderEngine::owner(const btCollisionObject* object) const {
  auto it = collider_entities.find(object);
  if (it == collider_entities.end()) return std::nullopt;
  return it->second;
}

void ColliderEngine::remove_objects(Entity e, bool report) {
  auto it = bodies.find(e);
  if (it == bodies.end()) return;
  collider_entities.erase(it->second.body.get());
  world.removeRigidBody(it->second.body.get());
  world.forget(it->second.body.get(), &it->second);
  if (e.index < by_index_.size() && by_index_[e.index] == &it->second) by_index_[e.index] = nullptr;
  bodies.erase(it);
  dynamic_dirty_ = true;
  std::erase_if(touching_pairs, [&](const TouchingPair& p) {
    if (p.key.first != e && p.key.second != e) return false;
    // The partner's script still hears that the contact ended.
    if (report) removed_pair_events.push_back(CollisionEvent{p.a, p.b, {}, {}, 0.0f, false, p.trigger});
    return true;
  });
}

void ColliderEngine::add_entry(Entity e, BodyEntry&& fresh) {
  collider_entities[fresh.body.get()] = e;
  set_entity_of(*fresh.body, e);
  fresh.entity = e;
  auto [it, added] = bodies.insert_or_assign(e, std::move(fresh));
  // Map nodes stay put, so the body and the index can point at the entry.
  it->second.body->setUserPointer(&it->second);
  if (e.index >= by_index_.size()) by_index_.resize(std::size_t{e.index} + 1, nullptr);
  by_index_[e.index] = &it->second;
  dynamic_dirty_ = true;
  gravity_dirty = true;
}

const std::vector<BodyEntry*>& ColliderEngine::dynamic_entries() {
  if (dynamic_dirty_) {
    dynamic_entries_.clear();
    for (auto& [e, entry] : bodies)
      if (entry.dynamic) dynamic_entries_.push_back(&entry);
    dynamic_dirty_ = false;
  }
  return dynamic_entries_;
}

namespace {

struct Inputs {
  Pose pose;
  bool terrain = false;
  std::uint64_t terrain_hash = 0;
  const Terrain* terrain_data = nullptr;
  Collider collider;
  std::optional<RigidBody> rigid_body;
};

// The kind every terrain body takes, whatever the entity's RigidBody says.
RigidBody terrain_body() {
  RigidBody b;
  b.kind = BodyKind::Static;
  b.mass = 1.0f;
  b.gravity_scale = 1.0f;
  b.linear_damping = 0.0f;
  b.angular_damping = 0.05f;
  return b;
}

// Change detection: any recorded input that differs means a rebuild.
bool needs_rebuild(const BodyEntry& entry, const Inputs& in) {
  if (!same_collider(entry.collider, in.collider) || !same_body(entry.rigid_body, in.rigid_body)) return true;
  if (entry.terrain != in.terrain || (in.terrain && entry.terrain_hash != in.terrain_hash)) return true;
  glm::vec3 d = glm::abs(in.pose.scale - entry.scale);
  return d.x > kScaleTolerance || d.y > kScaleTolerance || d.z > kScaleTolerance;
}

}  // namespace

// Builds the body and collider of one entity into a fresh entry; false when
// the inputs give no collider (a terrain without a usable grid).
static bool build_entry(btDiscreteDynamicsWorld& world, BodyEntry& entry, const Inputs& in) {
  const glm::vec3 s{std::fmax(std::abs(in.pose.scale.x), 0.0001f), std::fmax(std::abs(in.pose.scale.y), 0.0001f),
                    std::fmax(std::abs(in.pose.scale.z), 0.0001f)};
  entry.terrain = in.terrain;
  entry.terrain_hash = in.terrain_hash;
  entry.translation = in.pose.translation;
  entry.rotation = in.pose.rotation;
  entry.collider = in.collider;
  entry.rigid_body = in.rigid_body;
  entry.scale = in.pose.scale;
  entry.dynamic = in.rigid_body && in.rigid_body->kind == BodyKind::Dynamic && !in.terrain;

  std::uint32_t membership = 0xffffffffu;
  float friction = 0.8f, restitution = 0.0f;
  bool sensor = false;
  if (in.terrain) {
    auto field = terrain_samples(*in.terrain_data);
    if (!field) return false;
    entry.heights = std::move(field->heights);
    const int n = static_cast<int>(in.terrain_data->resolution);
    auto shape = std::make_unique<btHeightfieldTerrainShape>(n, n, entry.heights.data(), field->min_height,
                                                             field->max_height, 1, false);
    const float size = in.terrain_data->size;
    const float spacing_x = size * s.x / static_cast<float>(n - 1);
    const float spacing_z = size * s.z / static_cast<float>(n - 1);
    shape->setLocalScaling(btVector3(spacing_x, s.y, spacing_z));
    // The engine centres the field on its height range too; heights are
    // local y, so the body sits half the range up.
    entry.body_shift = glm::vec3(0.0f, 0.5f * (field->min_height + field->max_height) * s.y, 0.0f);
    entry.shape = std::move(shape);
  } else {
    const Collider& c = in.collider;
    auto convex = convex_shape(c.shape, s);
    glm::vec3 offset{finite_or(c.offset.x, 0.0f) * s.x, finite_or(c.offset.y, 0.0f) * s.y,
                     finite_or(c.offset.z, 0.0f) * s.z};
    if (offset != glm::vec3(0.0f)) {
      auto compound = std::make_unique<btCompoundShape>(false, 1);
      btTransform local;
      local.setIdentity();
      local.setOrigin(to_bt(offset));
      compound->addChildShape(local, convex.get());
      entry.child_shape = std::move(convex);
      entry.shape = std::move(compound);
    } else {
      entry.shape = std::move(convex);
    }
    membership = 1u << std::min<unsigned>(c.layer, 31u);
    friction = std::fmax(finite_or(c.friction, 0.0f), 0.0f);
    restitution = std::clamp(finite_or(c.restitution, 0.0f), 0.0f, 1.0f);
    sensor = c.trigger;
  }

  const RigidBody* rb = in.rigid_body && !in.terrain ? &*in.rigid_body : nullptr;
  const bool dynamic = entry.dynamic;
  const bool kinematic = !in.terrain && (!rb || rb->kind == BodyKind::Kinematic);
  entry.kinematic = kinematic;
  const float mass = dynamic ? std::fmax(finite_or(rb->mass, 0.001f), 0.001f) : 0.0f;
  btVector3 inertia(0, 0, 0);
  if (dynamic) entry.shape->calculateLocalInertia(mass, inertia);
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, entry.shape.get(), inertia);
  info.m_startWorldTransform = body_pose(in.pose.translation, in.pose.rotation, entry.body_shift);
  info.m_friction = friction;
  info.m_restitution = restitution;
  entry.body = std::make_unique<btRigidBody>(info);
  btRigidBody& body = *entry.body;

  int flags = body.getCollisionFlags();
  if (kinematic) flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
  if (sensor) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  body.setCollisionFlags(flags);
  body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
  // Bodies that follow their entity must keep reporting contacts.
  if (kinematic) body.setActivationState(DISABLE_DEACTIVATION);

  entry.gravity_scale = 1.0f;
  if (rb) {
    entry.gravity_scale = finite_or(rb->gravity_scale, 1.0f);
    body.setDamping(engine_damping(rb->linear_damping), engine_damping(rb->angular_damping));
    btVector3 linear(1, 1, 1), angular(1, 1, 1);
    if (rb->lock_2d) {
      linear.setZ(0);
      angular = btVector3(0, 0, 1);
    }
    if (rb->lock_rotation) angular = btVector3(0, 0, 0);
    body.setLinearFactor(linear);
    body.setAngularFactor(angular);
    if (rb->ccd) {
      btVector3 centre;
      btScalar radius;
      entry.shape->getBoundingSphere(centre, radius);
      body.setCcdMotionThreshold(radius * 0.5f);
      body.setCcdSweptSphereRadius(radius * 0.4f);
    }
  }
  world.addRigidBody(&body, static_cast<int>(membership), -1);
  return true;
}

void ColliderWorld::sync_bodies(zem_ecs::World& world) {
  ColliderEngine& eng = *engine_;
  // One shared access per type for the whole pass: no type lookup per entity.
  auto colliders = world.iter<Collider>();
  auto rigid_bodies = world.iter<RigidBody>();
  auto terrains = world.iter<Terrain>();
  auto globals = world.iter<zem_scene::GlobalTransform>();
  auto features = world.iter<zem_gamesys::DisabledFeatures>();
  auto disabled = [&](Entity e, std::string_view feature) {
    const auto* list = features.find(e);
    return list && list->contains(feature);
  };

  // Without any Inactive entity every entity is active: no hierarchy walks.
  const bool none_inactive = world.iter<zem_scene::Inactive>().empty();
  auto active = [&](Entity e) { return none_inactive || zem_scene::is_active_in_hierarchy(world, e); };

  // 1. Wanted: active colliders and colliding terrains whose feature is on.
  std::vector<Entity> wanted;
  for (Entity e : colliders.entities())
    if (active(e) && !disabled(e, zem_gamesys::feature::kCollider)) wanted.push_back(e);
  for (const auto& [e, t] : terrains)
    if (t.collide && active(e) && !disabled(e, zem_gamesys::feature::kTerrain)) wanted.push_back(e);
  if (!std::is_sorted(wanted.begin(), wanted.end())) std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  // 2. Whatever is no longer wanted loses its objects. The wanted entries
  // are marked with this pass's number; entries stay where they are in the
  // map while others are erased, so the found ones serve step 3 too.
  const std::uint64_t pass = ++eng.sync_pass;
  std::vector<BodyEntry*> entries(wanted.size());
  std::size_t marked = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if ((entries[i] = eng.entry(wanted[i]))) {
      entries[i]->sync_pass = pass;
      ++marked;
    }
  if (marked != eng.bodies.size()) {
    std::vector<Entity> gone;
    for (const auto& [e, entry] : eng.bodies)
      if (entry.sync_pass != pass) gone.push_back(e);
    std::sort(gone.begin(), gone.end());
    for (Entity e : gone) eng.remove_objects(e, true);
  }

  // 3. Build, update or rebuild each wanted entity.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Entity e = wanted[i];
    const auto* global = globals.find(e);
    if (!global) continue;
    const Terrain* terrain = terrains.find(e);
    const auto* off = features.find(e);
    auto is_off = [&](std::string_view feature) { return off && off->contains(feature); };
    const bool is_terrain = terrain && terrain->collide && !is_off(zem_gamesys::feature::kTerrain);
    const Collider* collider = colliders.find(e);
    const RigidBody* rigid_body =
        !is_terrain && enabled && !is_off(zem_gamesys::feature::kPhysics) ? rigid_bodies.find(e) : nullptr;

    BodyEntry* entry = entries[i];
    // Unchanged since the last pass: nothing to do but keep a kinematic
    // body on its entity.
    if (entry && entry->seen_valid && !is_terrain && !entry->terrain && collider &&
        same_matrix(entry->seen_matrix, global->matrix) && same_collider(entry->collider, *collider) &&
        same_body(entry->rigid_body, rigid_body)) {
      if (entry->kinematic)
        entry->body->setWorldTransform(body_pose(entry->translation, entry->rotation, entry->body_shift));
      continue;
    }

    auto pose = decompose(global->matrix);
    if (!pose) continue;

    Inputs in{*pose, false, 0, nullptr, {}, std::nullopt};
    if (is_terrain) {
      in.terrain = true;
      in.terrain_hash = zem_gamesys::terrain::terrain_content_hash(*terrain);
      in.terrain_data = terrain;
    }
    if (collider) {
      in.collider = *collider;
    } else {
      in.collider = Collider{BoxShape{glm::vec3(1.0f)}, glm::vec3(0.0f), false, 0.6f, 0.1f, 0};
    }
    if (in.terrain) {
      in.rigid_body = terrain_body();
    } else if (rigid_body) {
      in.rigid_body = *rigid_body;
    }

    if (entry && !needs_rebuild(*entry, in)) {
      btRigidBody& body = *entry->body;
      btTransform target = body_pose(pose->translation, pose->rotation, entry->body_shift);
      if (body.isKinematicObject()) {
        body.setWorldTransform(target);
      } else if (pose_moved(*entry, pose->translation, pose->rotation)) {
        // Moved by hand or by a script: teleport, keeping the velocity. Its
        // bounds move too, so queries before the next step find it there.
        body.setWorldTransform(target);
        body.setInterpolationWorldTransform(target);
        body.activate(true);
        eng.world.updateSingleAabb(&body);
      }
      entry->translation = pose->translation;
      entry->rotation = pose->rotation;
      entry->seen_matrix = global->matrix;
      entry->seen_valid = true;
      continue;
    }

    eng.remove_objects(e, true);
    BodyEntry fresh;
    fresh.build_id = eng.next_build_id++;
    if (!build_entry(eng.world, fresh, in)) continue;
    fresh.seen_matrix = global->matrix;
    fresh.seen_valid = true;
    eng.add_entry(e, std::move(fresh));
  }

  // 4. Commands that waited for their body.
  auto commands = std::exchange(eng.pending_commands, {});
  for (const auto& [e, command] : commands)
    if (eng.entry(e)) apply_body_command(e, command);
}

}  // namespace zem_collider
