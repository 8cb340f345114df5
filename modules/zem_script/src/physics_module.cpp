// Physics (the object's body, world queries, gravity), Terrain (ground
// height) and Collider (surface and filtering settings).
#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/matrix.hpp>

#include "modules.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/physics/world.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_scene/components.hpp"
#include "zem_script/transform_math.hpp"

namespace zem_script::host::detail {

namespace value = zem_x::value;
using value::ValueKind;
using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::PhysicsWorld;
using zem_gamesys::physics::RigidBody;

namespace {

constexpr float kDefaultReach = 1000.0f;
constexpr std::string_view kNotLoaded = "the physics module is not loaded";
constexpr std::string_view kRaycastUsage = "Raycast(VECTOR origin, VECTOR direction[, FLOAT max])";
constexpr std::string_view kKindUsage = "Kind is \"Dynamic\", \"Kinematic\" or \"Static\"";

XValue hit_object(Entity e, float distance, glm::vec3 point, glm::vec3 normal) {
  return value::value_object({{"Entity", XValue::integer(entity_id(e))},
                              {"Distance", XValue::number(static_cast<double>(distance))},
                              {"Point", vector_value(point)},
                              {"Normal", vector_value(normal)}});
}

template <typename Hit>
XValue hit_or_null(const std::optional<Hit>& hit) {
  return hit ? hit_object(hit->entity, hit->distance, hit->point, hit->normal) : XValue::null();
}

// A cast's direction as a unit vector; a zero or non-finite one is refused
// rather than cast along nothing.
TextResult<glm::vec3> cast_direction(glm::vec3 d) {
  auto unit = zem_gamesys::physics::normalized_direction(d);
  if (!unit) return fail_text(unit.error().message());
  return *unit;
}

std::string_view kind_name(BodyKind kind) {
  switch (kind) {
    case BodyKind::Dynamic:
      return "Dynamic";
    case BodyKind::Kinematic:
      return "Kinematic";
    default:
      return "Static";
  }
}

bool is_body_setting(std::string_view method) {
  return method == "Kind" || method == "SetKind" || method == "Mass" || method == "SetMass" ||
         method == "GravityScale" || method == "SetGravityScale";
}

Served body_setting(World& world, Entity target, std::string_view method, Args args) {
  auto body = world.get_mut<RigidBody>(target);
  if (!body) return fail_text("this object has no Physics body");
  if (method == "Kind") return XValue::string(std::string(kind_name(body->kind)));
  if (method == "Mass") return XValue::number(static_cast<double>(body->mass));
  if (method == "GravityScale") return XValue::number(static_cast<double>(body->gravity_scale));
  if (method == "SetKind") {
    if (args.empty() || !args[0].is(ValueKind::String)) return fail_text(std::string(kKindUsage));
    std::string_view text = args[0].as_string().view();
    for (BodyKind kind : {BodyKind::Dynamic, BodyKind::Kinematic, BodyKind::Static})
      if (zem_gamesys::equals_ignore_ascii_case(text, kind_name(kind))) {
        body->kind = kind;
        return XValue::null();
      }
    return fail_text(std::string(kKindUsage));
  }
  if (method == "SetMass") {
    auto m = to_described_number(arg_at(args, 0), "the mass");
    if (!m) return zem::fail(std::move(m));
    const auto mass = static_cast<float>(*m);
    body->mass = mass >= 0.001f ? mass : 0.001f;  // NaN too
    return XValue::null();
  }
  auto s = to_described_number(arg_at(args, 0), "the gravity scale");
  if (!s) return zem::fail(std::move(s));
  body->gravity_scale = static_cast<float>(*s);
  return XValue::null();
}

}  // namespace

// ---------------------------------------------------------------- Physics

Served physics_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  const bool query = (method == "Raycast" && args.size() == 4) || method == "SweepSphere" || method == "FindNear";
  if (!query && !is_body_setting(method)) return std::nullopt;
  World& world = host.world;
  auto physics = world.try_resource<PhysicsWorld>();
  if (!physics) return fail_text(std::string(kNotLoaded));
  if (!query) {
    physics = {};
    return body_setting(world, target, method, args);
  }

  if (method == "FindNear") {
    auto centre = to_described_vector(arg_at(args, 0), "the center");
    if (!centre) return zem::fail(std::move(centre));
    auto radius = to_described_number(arg_at(args, 1), "the radius");
    if (!radius) return zem::fail(std::move(radius));
    auto mask = to_layer_mask(arg_at(args, 2));
    if (!mask) return zem::fail(std::move(mask));
    return id_list(physics->object().overlap_query(*centre, target, *mask, static_cast<float>(*radius)));
  }
  const bool sweep = method == "SweepSphere";
  auto origin = to_described_vector(arg_at(args, 0), sweep ? "the start" : "the origin");
  if (!origin) return zem::fail(std::move(origin));
  auto direction = to_described_vector(arg_at(args, 1), "the direction");
  if (!direction) return zem::fail(std::move(direction));
  if (!sweep) {
    auto reach = to_described_number(arg_at(args, 2), "the max distance");
    if (!reach) return zem::fail(std::move(reach));
    auto mask = to_layer_mask(&args[3]);
    if (!mask) return zem::fail(std::move(mask));
    auto unit = cast_direction(*direction);
    if (!unit) return zem::fail(std::move(unit));
    return hit_or_null(physics->object().cast_ray(*origin, *unit, target, *mask, static_cast<float>(*reach)));
  }
  auto radius = to_described_number(arg_at(args, 2), "the radius");
  if (!radius) return zem::fail(std::move(radius));
  float reach = kDefaultReach;
  if (args.size() > 3 && args[3].is_number()) reach = static_cast<float>(args[3].to_float());
  auto mask = to_layer_mask(arg_at(args, 4));
  if (!mask) return zem::fail(std::move(mask));
  auto unit = cast_direction(*direction);
  if (!unit) return zem::fail(std::move(unit));
  return hit_or_null(physics->object().cast_shape(*origin, *unit, target, *mask, static_cast<float>(*radius), reach));
}

TextResult<XValue> physics_module(ScriptHost& host, Entity target, std::string_view method, Args args) {
  World& world = host.world;
  auto physics = world.try_resource_mut<PhysicsWorld>();
  if (!physics) return fail_text(std::string(kNotLoaded));
  auto optional_vector = [](std::optional<glm::vec3> v) { return v ? vector_value(*v) : XValue::null(); };
  if (method == "Velocity") return optional_vector(physics->object().linear_velocity(target));
  if (method == "AngularVelocity") return optional_vector(physics->object().angular_velocity(target));
  if (method == "Gravity") return vector_value(physics->object().gravity());
  if (method == "SetVelocity" || method == "SetAngularVelocity" || method == "ApplyImpulse" || method == "Impulse" ||
      method == "AddForce" || method == "SetGravity") {
    auto v = to_vector(args);
    if (!v) return zem::fail(std::move(v));
    if (method == "SetVelocity")
      physics->object().set_linear_velocity(target, *v);
    else if (method == "SetAngularVelocity")
      physics->object().set_angular_velocity(target, *v);
    else if (method == "AddForce")
      physics->object().add_force(target, *v);
    else if (method == "SetGravity")
      physics->object().set_gravity(*v);
    else
      physics->object().apply_impulse(target, *v);
    return XValue::null();
  }
  if (method == "Raycast") {
    if (args.size() < 2 || args.size() > 3 || !args[0].is(ValueKind::Vector) || !args[1].is(ValueKind::Vector))
      return fail_text(std::string(kRaycastUsage));
    float reach = kDefaultReach;
    if (args.size() == 3) {
      auto n = to_number(args[2], "maxDistance");
      if (!n) return zem::fail(std::move(n));
      reach = *n;
    }
    auto origin = to_vector(args.first(1));
    auto unit = cast_direction(*to_vector(args.subspan(1, 1)));
    if (!unit) return zem::fail(std::move(unit));
    return hit_or_null(physics->object().cast_ray_all_layers(*origin, *unit, target, reach));
  }
  if (method == "Contacts") return id_list(physics->object().touching_entities(target));
  if (method == "Touching") {
    if (args.empty()) return fail_text("Touching(id)");
    auto other = to_entity(world, args[0]);
    if (!other) return zem::fail(std::move(other));
    auto touching = physics->object().touching_entities(target);
    return XValue::boolean(std::find(touching.begin(), touching.end(), *other) != touching.end());
  }
  return unknown_member(method);
}

// ---------------------------------------------------------------- Terrain

namespace {

// The highest world height of the terrain's bounding box; none when no
// height is a number.
std::optional<float> terrain_top(const zem_gamesys::terrain::Terrain& terrain, const glm::mat4& m) {
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (float h : terrain.heights) {
    if (!std::isfinite(h)) continue;
    lo = std::min(lo, h);
    hi = std::max(hi, h);
  }
  if (lo > hi) return std::nullopt;
  const float half = terrain.size / 2.0f;
  float top = -std::numeric_limits<float>::infinity();
  for (float cx : {-half, half})
    for (float cy : {lo, hi})
      for (float cz : {-half, half}) top = std::max(top, (m * glm::vec4(cx, cy, cz, 1.0f)).y);
  return top;
}

}  // namespace

TextResult<XValue> terrain_module(ScriptHost& host, std::string_view method, Args args) {
  if (method != "HeightAt") return unknown_member(method);
  float x = 0.0f, z = 0.0f;
  if (args.size() == 1 && args[0].is(ValueKind::Vector)) {
    x = static_cast<float>(args[0].as_vector().x);
    z = static_cast<float>(args[0].as_vector().z);
  } else if (args.size() == 2 && args[0].is_number() && args[1].is_number()) {
    x = static_cast<float>(args[0].to_float());
    z = static_cast<float>(args[1].to_float());
  } else {
    return fail_text("HeightAt(x, z)");
  }
  World& world = host.world;
  for (auto [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
    auto global = world.get<zem_scene::GlobalTransform>(e);
    const glm::mat4 m = global ? global->matrix : world_matrix_of(world, e);
    const glm::mat4 inverse = glm::inverse(m);
    const glm::vec3 down(inverse * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
    if (down.x == 0.0f && down.z == 0.0f && down.y < 0.0f) {
      // The world's vertical is the terrain's own: read the height field
      // at that column, interpolated as everywhere else.
      const glm::vec3 column(inverse * glm::vec4(x, 0.0f, z, 1.0f));
      auto height = zem_gamesys::terrain::terrain_height_at(terrain, column.x, column.z);
      if (!height || !std::isfinite(*height)) continue;
      return XValue::number(static_cast<double>((m * glm::vec4(column.x, *height, column.z, 1.0f)).y));
    }
    // A tilted terrain: cast down from just above its highest corner, where
    // floats keep the fraction a start far above would round away.
    auto top = terrain_top(terrain, m);
    if (!top) continue;
    const glm::vec3 origin(inverse * glm::vec4(x, *top + 1.0f, z, 1.0f));
    auto distance = zem_gamesys::terrain::raycast_terrain(terrain, origin, down, 1e30f);
    if (!distance) continue;
    const glm::vec3 local = origin + *distance * glm::normalize(down);
    return XValue::number(static_cast<double>((m * glm::vec4(local, 1.0f)).y));
  }
  return XValue::null();
}

// ---------------------------------------------------------------- Collider

TextResult<XValue> collider_table(ScriptHost& host, Entity target, std::string_view method, Args args) {
  auto collider = host.world.get_mut<zem_gamesys::physics::Collider>(target);
  if (!collider) return fail_text("this object has no Collider");
  if (method == "Layer") return XValue::integer(collider->layer);
  if (method == "Trigger") return XValue::boolean(collider->trigger);
  if (method == "Friction") return XValue::number(static_cast<double>(collider->friction));
  if (method == "Bounciness") return XValue::number(static_cast<double>(collider->restitution));
  if (method == "SetLayer") {
    std::int64_t layer = 0;
    if (!args.empty() && args[0].is(ValueKind::Integer)) {
      layer = args[0].as_integer();
    } else if (!args.empty() && args[0].is(ValueKind::Float) &&
               (std::isnan(args[0].as_float()) || std::trunc(args[0].as_float()) == args[0].as_float())) {
      layer = std::isnan(args[0].as_float()) ? 0 : value::saturate_to_integer(args[0].as_float());
    } else {
      return fail_text("SetLayer(0-31)");
    }
    collider->layer = static_cast<std::uint8_t>(std::clamp<std::int64_t>(layer, 0, 31));
    return XValue::null();
  }
  if (method == "SetTrigger") {
    collider->trigger = !args.empty() && to_truth(args[0]);
    return XValue::null();
  }
  if (method == "SetFriction" || method == "SetBounciness") {
    const bool friction = method == "SetFriction";
    auto n = to_described_number(arg_at(args, 0), friction ? "friction" : "bounciness");
    if (!n) return zem::fail(std::move(n));
    const auto v = static_cast<float>(*n);
    if (friction)
      collider->friction = v > 0.0f ? v : 0.0f;  // NaN counts as 0
    else
      collider->restitution = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    return XValue::null();
  }
  return unknown_member(method);
}

}  // namespace zem_script::host::detail
