// Transform: local placement, directions, world conversions and turning.
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "modules.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/transform.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script {

using zem_scene::GlobalTransform;
using zem_scene::Transform;

// The scene's converter takes a whole Transform, so the quaternion is wrapped in an otherwise
// default one. Rotation and WorldRotation both come through here and so report angles by the same
// convention.
glm::vec3 quat_to_euler_degrees(const glm::quat& q) {
  Transform t;
  t.rotation = q;
  return zem_scene::rotation_to_euler_degrees(t);
}

// Gives the rotation that carries local -Z onto the line from `from` to `target`, with local +Y as
// close to `up` as that allows. The result is empty when the points coincide or their distance is
// not finite, and the callers here then keep the old rotation.
std::optional<glm::quat> look_at_rotation(glm::vec3 from, glm::vec3 target, glm::vec3 up) {
  const glm::vec3 d = target - from;
  const float length = glm::length(d);
  // The negated comparison also rejects NaN, which fails every ordering test; isfinite catches a
  // difference that overflowed to infinity.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  const glm::vec3 dir = d / length;
  // An up hint along the direction leaves the turn about it undefined. The
  // first substitute can itself lie along a level direction; then the
  // world's up serves, which such a direction never is near.
  auto along = [&](glm::vec3 u) { return glm::dot(glm::cross(dir, u), glm::cross(dir, u)) < 1e-8f; };
  // With a unit direction the squared cross product is the squared sine of the angle times the
  // hint's squared length, so a zero or tiny hint counts as lying along it too.
  if (along(up)) {
    // Looking straight up with up (0, 1, 0) has dir.y = 1 and takes Z. Looking along (1, 0, 0)
    // with a hint of (2, 0, 0) takes X, which is parallel again, so the next line settles on Y.
    up = std::abs(dir.y) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
    if (along(up)) up = glm::vec3(0, 1, 0);
  }
  // The order of both cross products keeps the basis right-handed: dir (0, 0, -1) and up (0, 1, 0)
  // give right (1, 0, 0) and true_up (0, 1, 0), the identity rotation.
  const glm::vec3 right = glm::normalize(glm::cross(dir, up));
  const glm::vec3 true_up = glm::cross(right, dir);
  // The matrix columns are where the local axes end up. The third is -dir because forward is local
  // -Z, as in forward_of.
  return glm::normalize(glm::quat_cast(glm::mat3(right, true_up, -dir)));
}

// Turns from current to goal along the shorter way by at most max_degrees, landing on the goal
// once it is within reach. Both inputs must be unit quaternions. For rotations 90 degrees apart
// and a limit of 30, d is about 0.707, angle is 90 and s is 1/3.
glm::quat turn_toward(const glm::quat& current, const glm::quat& goal, float max_degrees) {
  glm::quat t = goal;
  float d = glm::dot(current, t);
  // A quaternion and its negative are the same rotation. Taking the one with a positive dot
  // product keeps the blend from going the long way round.
  if (d < 0.0f) {
    t = -t;
    d = -d;
  }
  // The dot product is the cosine of half the angle, hence the factor 2. Rounding can push it just
  // above 1, where acos would give NaN, so it is capped first.
  const float angle = 2.0f * std::acos(std::min(d, 1.0f)) * 57.29578f;
  const float limit = std::max(max_degrees, 0.0f);
  // An angle of zero always satisfies the comparison, because limit is never negative, so the
  // division never sees a zero divisor.
  const float s = limit >= angle ? 1.0f : limit / angle;
  glm::quat r;
  // For nearly equal rotations a straight blend of the components, renormalized, replaces slerp,
  // whose formula divides by the sine of the vanishing angle.
  if (d > 0.9999999f)
    r = glm::normalize(glm::quat(current.w + (t.w - current.w) * s, current.x + (t.x - current.x) * s,
                                 current.y + (t.y - current.y) * s, current.z + (t.z - current.z) * s));
  else
    r = glm::slerp(current, t, s);
  return glm::normalize(r);
}

// Builds the world matrix from the local Transforms up the parent chain rather than from a stored
// GlobalTransform, so a local change counts before it has been propagated. A level without a
// Transform adds nothing, but the climb goes on. The loop ends at the first entity without a
// Parent, so the chain must not form a circle.
glm::mat4 world_matrix_of(const World& world, Entity e) {
  glm::mat4 m(1.0f);
  // Walk up from the object, composing each level on the left.
  for (std::optional<Entity> at = e; at;) {
    if (auto t = world.get<Transform>(*at)) m = zem_scene::transform_to_matrix(*t) * m;
    auto parent = world.get<zem_scene::Parent>(*at);
    at = parent ? std::optional<Entity>(parent->entity) : std::nullopt;
  }
  return m;
}

// Rewrites GlobalTransform for root and its descendants with an explicit stack, each parent before
// its children since they need its matrix. An entity without a Transform is skipped together with
// what hangs below it.
void propagate_subtree(World& world, Entity root) {
  glm::mat4 parent_matrix(1.0f);
  if (auto parent = world.get_cloned<zem_scene::Parent>(root)) parent_matrix = world_matrix_of(world, parent->entity);
  struct Pending {
    Entity entity;
    glm::mat4 parent;
  };
  std::vector<Pending> stack{{root, parent_matrix}};
  while (!stack.empty()) {
    // Taken by value, because the entry is popped at once and the pushes below may move the
    // stack's storage.
    Pending top = stack.back();
    stack.pop_back();
    auto local = world.get_cloned<Transform>(top.entity);
    if (!local) continue;
    const glm::mat4 m = top.parent * zem_scene::transform_to_matrix(*local);
    if (auto g = world.get_mut<GlobalTransform>(top.entity))
      g->matrix = m;
    else
      world.insert(top.entity, GlobalTransform{m});
    // Pushed in reverse so that the children come off the stack in their listed order.
    if (auto children = world.get<zem_scene::Children>(top.entity))
      for (auto it = children->entities.rbegin(); it != children->entities.rend(); ++it) stack.push_back({*it, m});
  }
}

namespace host::detail {

namespace {

XValue vec(glm::vec3 v) { return vector_value(v); }

// The message is handed to lacks_component by address as a template argument, which needs an
// object with static storage, not a literal.
constexpr std::string_view kNoTransform = "entity has no transform";
constexpr LackFn kNeedsTransform = lacks_component<Transform, &kNoTransform>;

// A member of the first table: body(transform) on the target's Transform.
template <class F>
TextResult<XValue> on_transform(ScriptHost& host, Entity target, F&& body) {
  return on_component<Transform>(host, target, kNoTransform, std::forward<F>(body));
}

// A member that reads one direction or placement of the Transform.
template <glm::vec3 (*Read)(const Transform&)>
TextResult<XValue> read_transform(ScriptHost& host, Entity target, Args) {
  return on_transform(host, target, [](Transform& t) -> TextResult<XValue> { return vec(Read(t)); });
}

// Position, Rotation and Scale read the local placement, relative to the parent; WorldPosition and
// WorldRotation give the world's view.
glm::vec3 position_of(const Transform& t) { return t.translation; }
glm::vec3 rotation_of(const Transform& t) { return quat_to_euler_degrees(t.rotation); }
glm::vec3 scale_of(const Transform& t) { return t.scale; }
// The direction accounts for the object's own rotation only. Under a turned parent it is still
// expressed in the parent's axes.
glm::vec3 forward_of(const Transform& t) { return t.rotation * glm::vec3(0, 0, -1); }
glm::vec3 right_of(const Transform& t) { return t.rotation * glm::vec3(1, 0, 0); }
glm::vec3 up_of(const Transform& t) { return t.rotation * glm::vec3(0, 1, 0); }

// SetPosition, SetRotation, Rotate, SetScale and LookAt: one vector
// conversion, then Apply(transform, vector).
template <void (*Apply)(Transform&, glm::vec3)>
TextResult<XValue> set_transform(ScriptHost& host, Entity target, Args args) {
  return on_transform(host, target, [&](Transform& t) -> TextResult<XValue> {
    auto v = to_vector(args);
    // A failed conversion returns before Apply runs, so the Transform keeps its values.
    if (!v) return zem::fail(std::move(v));
    Apply(t, *v);
    return XValue::null();
  });
}

void set_position(Transform& t, glm::vec3 v) { t.translation = v; }
void set_rotation(Transform& t, glm::vec3 v) { t.rotation = euler_degrees_to_quat(v); }
// Multiplying on the right turns about the object's own axes; on the left it would turn about the
// parent's. Normalizing keeps rounding from building up over repeated calls.
void rotate_by(Transform& t, glm::vec3 v) { t.rotation = glm::normalize(t.rotation * euler_degrees_to_quat(v)); }
void set_scale(Transform& t, glm::vec3 v) { t.scale = v; }
// The point is compared with the local translation, so it is taken in the parent's space. A point
// at the object's own position leaves the rotation unchanged.
void look_at(Transform& t, glm::vec3 v) {
  if (auto q = look_at_rotation(t.translation, v, glm::vec3(0, 1, 0))) t.rotation = *q;
}

// One number scales all axes alike, so SetScale(2) sets (2, 2, 2). Other arguments go through the
// vector conversion.
TextResult<XValue> transform_set_scale(ScriptHost& host, Entity target, Args args) {
  if (args.size() == 1 && args[0].is_number())
    return on_transform(host, target, [&](Transform& t) -> TextResult<XValue> {
      t.scale = glm::vec3(*to_number(args[0], "scale"));
      return XValue::null();
    });
  return set_transform<set_scale>(host, target, args);
}

// The offset is added along the parent's axes and is not turned by the object's rotation. A
// missing Transform is reported before a bad argument.
TextResult<XValue> transform_move(ScriptHost& host, Entity target, Args args) {
  auto t = host.world.get_mut<Transform>(target);
  if (!t) return fail_text(std::string(kNoTransform));
  auto v = to_vector(args);
  if (!v) return zem::fail(std::move(v));
  t->translation += *v;
  return XValue::null();
}

// The first table: reached through the module, feature handles and Scene.
constexpr MemberEntry kTransformMembers[] = {
    {"Move", transform_move},
    {"Position", read_transform<position_of>, kNoArguments, "Position takes no arguments", kNeedsTransform},
    {"Rotation", read_transform<rotation_of>, kNoArguments, "Rotation takes no arguments", kNeedsTransform},
    {"Scale", read_transform<scale_of>, kNoArguments, "Scale takes no arguments", kNeedsTransform},
    {"WorldPosition",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       // Reads the matrix as last propagated, unlike ToWorld, which climbs the live chain. Column
       // 3 holds the translation; an object without a GlobalTransform gives the zero vector.
       auto g = host.world.get<GlobalTransform>(target);
       return vec(g ? glm::vec3(g->matrix[3]) : glm::vec3(0.0f));
     },
     kNoArguments, "WorldPosition takes no arguments", kNeedsTransform},
    {"Forward", read_transform<forward_of>},
    {"Right", read_transform<right_of>},
    {"Up", read_transform<up_of>},
    {"SetScale", transform_set_scale},
    {"SetPosition", set_transform<set_position>},
    {"SetRotation", set_transform<set_rotation>},
    {"Rotate", set_transform<rotate_by>},
    {"LookAt", set_transform<look_at>},
};

// ---- the entries served ahead of the first table ----

constexpr std::string_view kNoTransformToTurn = "no transform";

// LookAt(target, up) and TurnToward(target, most): the object's Transform,
// the point to turn toward, the second argument as Read gives it, then
// Turn(transform, point, second).
template <auto Read, auto Turn>
TextResult<XValue> turn_to_point(ScriptHost& host, Entity target, Args args) {
  auto t = host.world.get_mut<Transform>(target);
  if (!t) return fail_text(std::string(kNoTransformToTurn));
  auto goal = to_described_vector(arg_at(args, 0), "the target");
  if (!goal) return zem::fail(std::move(goal));
  auto second = Read(arg_at(args, 1));
  if (!second) return zem::fail(std::move(second));
  // Reached only once both arguments have converted, so a failed call changes nothing.
  Turn(*t, *goal, *second);
  return XValue::null();
}

TextResult<glm::vec3> up_hint(const XValue* v) { return to_described_vector(v, "up"); }
void look_with_up(Transform& t, glm::vec3 goal, glm::vec3 up) {
  if (auto q = look_at_rotation(t.translation, goal, up)) t.rotation = *q;
}

TextResult<double> most_degrees(const XValue* v) { return to_described_number(v, "the most degrees to turn"); }
// The cap holds for one call: a goal 90 degrees away with a most of 30 takes three calls to reach.
void turn_at_most(Transform& t, glm::vec3 goal, double most) {
  if (auto q = look_at_rotation(t.translation, goal, glm::vec3(0, 1, 0)))
    t.rotation = turn_toward(t.rotation, *q, static_cast<float>(most));
}

// ToWorld, ToLocal, ToWorldDirection and ToLocalDirection: the vector
// through the object's world matrix m.
template <glm::vec3 (*Convert)(const glm::mat4& m, glm::vec3 v), const std::string_view* Description>
TextResult<XValue> convert_space(ScriptHost& host, Entity target, Args args) {
  auto v = to_described_vector(arg_at(args, 0), *Description);
  if (!v) return zem::fail(std::move(v));
  return vec(Convert(world_matrix_of(host.world, target), *v));
}

constexpr std::string_view kPoint = "the point";
constexpr std::string_view kDirection = "the direction";
// The fourth component 1 lets the matrix's translation act on a point; directions leave it out.
glm::vec3 point_to_world(const glm::mat4& m, glm::vec3 v) { return glm::vec3(m * glm::vec4(v, 1.0f)); }
glm::vec3 point_to_local(const glm::mat4& m, glm::vec3 v) { return glm::vec3(glm::inverse(m) * glm::vec4(v, 1.0f)); }
// The 3 x 3 part still carries scale, so a direction under a scale of 2 comes back twice as long.
glm::vec3 direction_to_world(const glm::mat4& m, glm::vec3 v) { return glm::mat3(m) * v; }
glm::vec3 direction_to_local(const glm::mat4& m, glm::vec3 v) {
  // The 0 drops the translation while the inverse undoes both turn and scale, making this the
  // reverse of direction_to_world for an invertible matrix.
  return glm::vec3(glm::inverse(m) * glm::vec4(v, 0.0f));
}

// SetWorldPosition and SetWorldRotation: the local placement that puts the
// object there under its parent, then the subtree propagated at once.
template <void (*Place)(Transform& t, const glm::mat4& parent, glm::vec3 v)>
TextResult<XValue> set_in_world(ScriptHost& host, Entity target, Args args) {
  World& world = host.world;
  auto v = to_vector(args);
  if (!v) return zem::fail(std::move(v));
  // An object without a Transform gives null rather than an error, but only after the vector has
  // been checked.
  if (!world.has<Transform>(target)) return XValue::null();
  glm::mat4 parent(1.0f);
  if (auto p = world.get_cloned<zem_scene::Parent>(target)) parent = world_matrix_of(world, p->entity);
  // Place writes only the local Transform. The propagation that follows refreshes the stored
  // matrices, so WorldPosition sees the move within the same script call.
  Place(*world.get_mut<Transform>(target), parent, *v);
  // Only the moved object and what hangs below it change.
  propagate_subtree(world, target);
  return XValue::null();
}

void place_in_world(Transform& t, const glm::mat4& parent, glm::vec3 v) {
  // Solves parent * local = v. Under a parent at (10, 0, 0) with scale 2, a world position of (14,
  // 0, 0) becomes the local (2, 0, 0).
  t.translation = glm::vec3(glm::inverse(parent) * glm::vec4(v, 1.0f));
}
void turn_in_world(Transform& t, const glm::mat4& parent, glm::vec3 v) {
  glm::mat3 r(parent);
  // The columns carry the parent's scale, and quat_cast needs unit columns to read a rotation from
  // them.
  for (int i = 0; i < 3; ++i) r[i] = glm::normalize(r[i]);
  glm::quat p = glm::normalize(glm::quat_cast(r));
  // The world rotation is p times the local one, so the local one is the inverse of p times the
  // wanted rotation; for a unit quaternion the conjugate is that inverse. A parent turned 90
  // degrees about Y and a wanted 120 leave 30.
  t.rotation = glm::normalize(glm::conjugate(p) * euler_degrees_to_quat(v));
}

// LookAt stands in both tables. Takes{2, 2} limits this row to the form with an up hint, leaving
// LookAt(target) to the row in kTransformMembers.
constexpr MemberEntry kTransformAhead[] = {
    {"LookAt", turn_to_point<up_hint, look_with_up>, Takes{2, 2}},
    {"TurnToward", turn_to_point<most_degrees, turn_at_most>},
    {"ToWorld", convert_space<point_to_world, &kPoint>},
    {"ToLocal", convert_space<point_to_local, &kPoint>},
    {"ToWorldDirection", convert_space<direction_to_world, &kDirection>},
    {"ToLocalDirection", convert_space<direction_to_local, &kDirection>},
    {"WorldRotation",
     [](ScriptHost& host, Entity target, Args) -> TextResult<XValue> {
       // The live chain's matrix is decomposed so that its scale is separated out before the
       // angles are read.
       Transform w = zem_scene::transform_from_matrix(world_matrix_of(host.world, target));
       return vec(quat_to_euler_degrees(w.rotation));
     }},
    {"SetWorldPosition", set_in_world<place_in_world>},
    {"SetWorldRotation", set_in_world<turn_in_world>},
};

constexpr ModuleTable kTransformTables[] = {
    {.name = "Transform", .ahead = kTransformAhead, .members = kTransformMembers, .lacking = kNeedsTransform},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const ModuleTable> transform_tables() { return kTransformTables; }

}  // namespace host::detail
}  // namespace zem_script
