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

glm::vec3 quat_to_euler_degrees(const glm::quat& q) {
  Transform t;
  t.rotation = q;
  return zem_scene::rotation_to_euler_degrees(t);
}

std::optional<glm::quat> look_at_rotation(glm::vec3 from, glm::vec3 target, glm::vec3 up) {
  const glm::vec3 d = target - from;
  const float length = glm::length(d);
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  const glm::vec3 dir = d / length;
  // An up hint along the direction leaves the turn about it undefined. The
  // first substitute can itself lie along a level direction; then the
  // world's up serves, which such a direction never is near.
  auto along = [&](glm::vec3 u) { return glm::dot(glm::cross(dir, u), glm::cross(dir, u)) < 1e-8f; };
  if (along(up)) {
    up = std::abs(dir.y) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
    if (along(up)) up = glm::vec3(0, 1, 0);
  }
  const glm::vec3 right = glm::normalize(glm::cross(dir, up));
  const glm::vec3 true_up = glm::cross(right, dir);
  return glm::normalize(glm::quat_cast(glm::mat3(right, true_up, -dir)));
}

glm::quat turn_toward(const glm::quat& current, const glm::quat& goal, float max_degrees) {
  glm::quat t = goal;
  float d = glm::dot(current, t);
  if (d < 0.0f) {
    t = -t;
    d = -d;
  }
  const float angle = 2.0f * std::acos(std::min(d, 1.0f)) * 57.29578f;
  const float limit = std::max(max_degrees, 0.0f);
  const float s = limit >= angle ? 1.0f : limit / angle;
  glm::quat r;
  if (d > 0.9999999f)
    r = glm::normalize(glm::quat(current.w + (t.w - current.w) * s, current.x + (t.x - current.x) * s,
                                 current.y + (t.y - current.y) * s, current.z + (t.z - current.z) * s));
  else
    r = glm::slerp(current, t, s);
  return glm::normalize(r);
}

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

void propagate_subtree(World& world, Entity root) {
  glm::mat4 parent_matrix(1.0f);
  if (auto parent = world.get_cloned<zem_scene::Parent>(root)) parent_matrix = world_matrix_of(world, parent->entity);
  struct Pending {
    Entity entity;
    glm::mat4 parent;
  };
  std::vector<Pending> stack{{root, parent_matrix}};
  while (!stack.empty()) {
    Pending top = stack.back();
    stack.pop_back();
    auto local = world.get_cloned<Transform>(top.entity);
    if (!local) continue;
    const glm::mat4 m = top.parent * zem_scene::transform_to_matrix(*local);
    if (auto g = world.get_mut<GlobalTransform>(top.entity))
      g->matrix = m;
    else
      world.insert(top.entity, GlobalTransform{m});
    if (auto children = world.get<zem_scene::Children>(top.entity))
      for (auto it = children->entities.rbegin(); it != children->entities.rend(); ++it) stack.push_back({*it, m});
  }
}

namespace host::detail {

namespace {

XValue vec(glm::vec3 v) { return vector_value(v); }

bool takes_none(std::string_view method) {
  return method == "Position" || method == "Rotation" || method == "Scale" || method == "WorldPosition";
}

}  // namespace

TextResult<XValue> transform_move(ScriptHost& host, Entity target, Args args) {
  auto t = host.world.get_mut<Transform>(target);
  if (!t) return fail_text("entity has no transform");
  auto v = to_vector(args);
  if (!v) return zem::fail(std::move(v));
  t->translation += *v;
  return XValue::null();
}

TextResult<XValue> transform_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  if (method == "Move") return transform_move(host, target, args);
  auto t = host.world.get_mut<Transform>(target);
  if (!t) return fail_text("entity has no transform");
  if (takes_none(method) && !args.empty()) return fail_text(fmt::format("{} takes no arguments", method));
  if (method == "Position") return vec(t->translation);
  if (method == "Rotation") return vec(quat_to_euler_degrees(t->rotation));
  if (method == "Scale") return vec(t->scale);
  if (method == "WorldPosition") {
    auto g = host.world.get<GlobalTransform>(target);
    return vec(g ? glm::vec3(g->matrix[3]) : glm::vec3(0.0f));
  }
  if (method == "Forward") return vec(t->rotation * glm::vec3(0, 0, -1));
  if (method == "Right") return vec(t->rotation * glm::vec3(1, 0, 0));
  if (method == "Up") return vec(t->rotation * glm::vec3(0, 1, 0));
  if (method == "SetScale" && args.size() == 1 && args[0].is_number()) {
    auto s = to_number(args[0], "scale");
    t->scale = glm::vec3(*s);
    return XValue::null();
  }
  if (method == "SetPosition" || method == "SetRotation" || method == "Rotate" || method == "SetScale" ||
      method == "LookAt") {
    auto v = to_vector(args);
    if (!v) return zem::fail(std::move(v));
    if (method == "SetPosition")
      t->translation = *v;
    else if (method == "SetRotation")
      t->rotation = euler_degrees_to_quat(*v);
    else if (method == "Rotate")
      t->rotation = glm::normalize(t->rotation * euler_degrees_to_quat(*v));
    else if (method == "SetScale")
      t->scale = *v;
    else if (auto q = look_at_rotation(t->translation, *v, glm::vec3(0, 1, 0)))
      t->rotation = *q;
    return XValue::null();
  }
  return unknown_member(method);
}

Served transform_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  auto arg = [&](std::size_t i) -> const XValue* { return i < args.size() ? &args[i] : nullptr; };
  World& world = host.world;
  if ((method == "LookAt" && args.size() == 2) || method == "TurnToward") {
    auto t = world.get_mut<Transform>(target);
    if (!t) return fail_text("no transform");
    auto goal = to_described_vector(arg(0), "the target");
    if (!goal) return zem::fail(std::move(goal));
    if (method == "LookAt") {
      auto up = to_described_vector(arg(1), "up");
      if (!up) return zem::fail(std::move(up));
      if (auto q = look_at_rotation(t->translation, *goal, *up)) t->rotation = *q;
      return XValue::null();
    }
    auto most = to_described_number(arg(1), "the most degrees to turn");
    if (!most) return zem::fail(std::move(most));
    if (auto q = look_at_rotation(t->translation, *goal, glm::vec3(0, 1, 0)))
      t->rotation = turn_toward(t->rotation, *q, static_cast<float>(*most));
    return XValue::null();
  }
  if (method == "ToWorld" || method == "ToLocal" || method == "ToWorldDirection" || method == "ToLocalDirection") {
    bool point = method == "ToWorld" || method == "ToLocal";
    auto v = to_described_vector(arg(0), point ? "the point" : "the direction");
    if (!v) return zem::fail(std::move(v));
    glm::mat4 m = world_matrix_of(world, target);
    if (method == "ToWorld") return vec(glm::vec3(m * glm::vec4(*v, 1.0f)));
    if (method == "ToLocal") return vec(glm::vec3(glm::inverse(m) * glm::vec4(*v, 1.0f)));
    if (method == "ToWorldDirection") return vec(glm::mat3(m) * *v);
    return vec(glm::vec3(glm::inverse(m) * glm::vec4(*v, 0.0f)));
  }
  if (method == "WorldRotation") {
    Transform w = zem_scene::transform_from_matrix(world_matrix_of(world, target));
    return vec(quat_to_euler_degrees(w.rotation));
  }
  if (method == "SetWorldPosition" || method == "SetWorldRotation") {
    auto v = to_vector(args);
    if (!v) return zem::fail(std::move(v));
    if (!world.has<Transform>(target)) return XValue::null();
    glm::mat4 parent(1.0f);
    if (auto p = world.get_cloned<zem_scene::Parent>(target)) parent = world_matrix_of(world, p->entity);
    {
      auto t = world.get_mut<Transform>(target);
      if (method == "SetWorldPosition") {
        t->translation = glm::vec3(glm::inverse(parent) * glm::vec4(*v, 1.0f));
      } else {
        glm::mat3 r(parent);
        for (int i = 0; i < 3; ++i) r[i] = glm::normalize(r[i]);
        glm::quat p = glm::normalize(glm::quat_cast(r));
        t->rotation = glm::normalize(glm::conjugate(p) * euler_degrees_to_quat(*v));
      }
    }
    // Only the moved object and what hangs below it change.
    propagate_subtree(world, target);
    return XValue::null();
  }
  return std::nullopt;
}

}  // namespace host::detail
}  // namespace zem_script
