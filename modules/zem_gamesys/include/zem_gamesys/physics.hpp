// Colliders, rigid bodies and path following.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::physics {

// One of the four alternatives of ColliderShape. Its kRecordName is spelled like its label in
// ColliderShape::kTagged, so renaming a shape means changing both.
struct BoxShape {
  static constexpr std::string_view kRecordName = "Box";
  glm::vec3 size{1.0f, 1.0f, 1.0f};  // full edge lengths
  friend bool operator==(const BoxShape&, const BoxShape&) = default;
  static constexpr auto kFields = std::tuple{field("size", &BoxShape::size, kRequired)};
};
struct SphereShape {
  static constexpr std::string_view kRecordName = "Sphere";
  float radius = 0.5f;
  friend bool operator==(const SphereShape&, const SphereShape&) = default;
  static constexpr auto kFields = std::tuple{field("radius", &SphereShape::radius, kRequired)};
};
// Because the height includes both round ends, the straight middle is height - 2 * radius: the
// defaults leave 2.0 - 2 * 0.5 = 1.0. At height = 2 * radius the shape is a sphere; the struct
// does not enforce that lower limit.
struct CapsuleShape {
  static constexpr std::string_view kRecordName = "Capsule";
  float height = 2.0f;  // full height, both ends included
  float radius = 0.5f;
  friend bool operator==(const CapsuleShape&, const CapsuleShape&) = default;
  static constexpr auto kFields =
      std::tuple{field("height", &CapsuleShape::height, kRequired), field("radius", &CapsuleShape::radius, kRequired)};
};
// Same fields and defaults as CapsuleShape, yet a separate type, so the variant can tell the two
// apart and they never compare equal inside a ColliderShape.
struct CylinderShape {
  static constexpr std::string_view kRecordName = "Cylinder";
  float height = 2.0f;
  float radius = 0.5f;
  friend bool operator==(const CylinderShape&, const CylinderShape&) = default;
  static constexpr auto kFields = std::tuple{field("height", &CylinderShape::height, kRequired),
                                             field("radius", &CylinderShape::radius, kRequired)};
};

// Derives from the variant instead of aliasing it, which gives a distinct type that can carry
// kTagged. The inherited constructors let a shape convert directly; a default one holds the first
// alternative, a BoxShape with edges of 1.
struct ColliderShape : std::variant<BoxShape, SphereShape, CapsuleShape, CylinderShape> {
  using variant::variant;
  // Labels follow the order of the variant's alternatives: index 2 is CapsuleShape and "Capsule".
  // Adding or moving a shape means changing both lists, and the count, together.
  static constexpr zem_json::TaggedInfo<4> kTagged{"ColliderShape", "kind", {"Box", "Sphere", "Capsule", "Cylinder"}};
  friend bool operator==(const ColliderShape&, const ColliderShape&) = default;
};

struct Collider {
  static constexpr std::string_view kTypeName = "zem_gamesys::physics::Collider";
  ColliderShape shape;
  glm::vec3 offset{0.0f};
  // PhysicsWorld's ray and ball casts skip triggers, while its overlap_query reports them too.
  bool trigger = false;
  float friction = 0.6f;
  float restitution = 0.1f;
  // Selects the bit of a query mask: layer 3 answers to 1 << 3 = 8. The type allows 0 to 255, but
  // layers from 31 up share bit 31, so queries cannot tell layer 31 from layer 40.
  std::uint8_t layer = 0;
  friend bool operator==(const Collider&, const Collider&) = default;
  static constexpr auto kFields = std::tuple{field("shape", &Collider::shape),
                                             field("offset", &Collider::offset),
                                             field("trigger", &Collider::trigger),
                                             field("friction", &Collider::friction),
                                             field("restitution", &Collider::restitution),
                                             field("layer", &Collider::layer)};
};

// Only Dynamic bodies take impulses through PhysicsWorld or count as simulated there.
enum class BodyKind : std::uint8_t { Dynamic, Kinematic, Static };
// The unnamed parameter only picks the overload by enum type. Labels stand in enumerator order, so
// Kinematic, value 1, is "Kinematic"; reordering one list alone would mislabel values.
constexpr auto json_enum(BodyKind) { return zem_json::EnumInfo<3>{"BodyKind", {"Dynamic", "Kinematic", "Static"}}; }

struct RigidBody {
  static constexpr std::string_view kTypeName = "zem_gamesys::physics::RigidBody";
  BodyKind kind = BodyKind::Dynamic;
  float mass = 1.0f;
  // PhysicsWorld::suspend_gravity puts 0 in force while suspended and then goes back to the body's
  // own scale.
  float gravity_scale = 1.0f;
  float linear_damping = 0.0f;
  float angular_damping = 0.05f;
  bool lock_rotation = false;
  bool lock_2d = false;
  bool ccd = false;
  friend bool operator==(const RigidBody&, const RigidBody&) = default;
  static constexpr auto kFields = std::tuple{field("kind", &RigidBody::kind),
                                             field("mass", &RigidBody::mass),
                                             field("gravity_scale", &RigidBody::gravity_scale),
                                             field("linear_damping", &RigidBody::linear_damping),
                                             field("angular_damping", &RigidBody::angular_damping),
                                             field("lock_rotation", &RigidBody::lock_rotation),
                                             field("lock_2d", &RigidBody::lock_2d),
                                             field("ccd", &RigidBody::ccd)};
};

enum class PathLoop : std::uint8_t { Once, Loop, PingPong };
constexpr auto json_enum(PathLoop) { return zem_json::EnumInfo<3>{"PathLoop", {"Once", "Loop", "PingPong"}}; }

// A default one is playing but has no points, so code that walks the path must cope with an empty
// list.
struct PathFollow {
  static constexpr std::string_view kTypeName = "zem_gamesys::physics::PathFollow";
  std::vector<glm::vec3> points;
  float speed = 3.0f;
  PathLoop mode = PathLoop::Once;
  bool playing = true;
  bool face_direction = true;
  bool smooth = true;
  friend bool operator==(const PathFollow&, const PathFollow&) = default;
  static constexpr auto kFields = std::tuple{field("points", &PathFollow::points),
                                             field("speed", &PathFollow::speed),
                                             field("mode", &PathFollow::mode),
                                             field("playing", &PathFollow::playing),
                                             field("face_direction", &PathFollow::face_direction),
                                             field("smooth", &PathFollow::smooth)};
};

}  // namespace zem_gamesys::physics
