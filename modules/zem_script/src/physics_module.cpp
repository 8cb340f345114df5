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

// Used by the Raycast form without a maximum, and by SweepSphere when its fourth argument is
// absent or not a number.
constexpr float kDefaultReach = 1000.0f;
constexpr std::string_view kNotLoaded = "the physics module is not loaded";
constexpr std::string_view kRaycastUsage = "Raycast(VECTOR origin, VECTOR direction[, FLOAT max])";
constexpr std::string_view kKindUsage = "Kind is \"Dynamic\", \"Kinematic\" or \"Static\"";

// Raycast and SweepSphere both build their results here, so a script reads the same four fields
// whichever cast it made.
XValue hit_object(Entity e, float distance, glm::vec3 point, glm::vec3 normal) {
  return value::value_object({{"Entity", XValue::integer(entity_id(e))},
                              {"Distance", XValue::number(static_cast<double>(distance))},
                              {"Point", vector_value(point)},
                              {"Normal", vector_value(normal)}});
}

// Works for any hit type with entity, distance, point and normal members. A miss is null, not an
// error, so scripts can test the result directly.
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

// Both Kind and SetKind go through these names, so the text a script reads back is also text it
// can set. A value that is neither Dynamic nor Kinematic reads as "Static".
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

// ---- the entries served ahead of the module's own members

// Kind, SetKind, Mass, SetMass, GravityScale and SetGravityScale: body(body)
// on the object's RigidBody.
template <class F>
TextResult<XValue> on_body(ScriptHost& host, Entity target, F&& body) {
  return on_component<RigidBody>(host, target, "this object has no Physics body", std::forward<F>(body));
}

// The arguments are checked inside the callback, which needs a RigidBody to run, so a missing body
// is reported ahead of a bad argument. Missing, non-text and unknown kinds all give the same usage
// text, and the body is changed only on a match. Case is ignored, so "kinematic" sets Kinematic.
TextResult<XValue> set_kind(ScriptHost& host, Entity target, Args args) {
  return on_body(host, target, [&](RigidBody& body) -> TextResult<XValue> {
    if (args.empty() || !args[0].is(ValueKind::String)) return fail_text(std::string(kKindUsage));
    std::string_view text = args[0].as_string().view();
    for (BodyKind kind : {BodyKind::Dynamic, BodyKind::Kinematic, BodyKind::Static})
      if (zem_gamesys::equals_ignore_ascii_case(text, kind_name(kind))) {
        body.kind = kind;
        return XValue::null();
      }
    return fail_text(std::string(kKindUsage));
  });
}

// SetMass and SetGravityScale: a number, then Store(body, number).
template <const std::string_view* Description, void (*Store)(RigidBody&, float)>
TextResult<XValue> set_body_number(ScriptHost& host, Entity target, Args args) {
  // The number is converted before Store runs, so a bad argument leaves the body unchanged.
  // Description is a pointer to a named constant because a string literal can't be a template
  // argument.
  return on_body(host, target, [&](RigidBody& body) -> TextResult<XValue> {
    auto n = to_described_number(arg_at(args, 0), *Description);
    if (!n) return zem::fail(std::move(n));
    Store(body, static_cast<float>(*n));
    return XValue::null();
  });
}

constexpr std::string_view kMass = "the mass";
constexpr std::string_view kGravityScale = "the gravity scale";
// Zero, negative and tiny masses are raised to 0.001: SetMass(0) and SetMass(-5) both store 0.001.
// The comparison is written so that a failed test picks the floor; std::max(mass, 0.001f) would
// let NaN through.
void store_mass(RigidBody& body, float mass) { body.mass = mass >= 0.001f ? mass : 0.001f; }  // NaN too
// Stored without a range check, so zero and negative scales are kept as given.
void store_gravity_scale(RigidBody& body, float scale) { body.gravity_scale = scale; }

// The queries read the physics world shared; the guard found it.
zem_ecs::Ref<PhysicsWorld> physics_of(ScriptHost& host) { return host.world.resource<PhysicsWorld>(); }

// Raycast(origin, direction, max, layers) and SweepSphere(start,
// direction, radius[, max[, layers]]): every argument described.
template <bool Sweep>
TextResult<XValue> cast_query(ScriptHost& host, Entity target, Args args) {
  // Arguments are converted from left to right and the first bad one ends the call, so the error
  // names the earliest mistake. They are fetched with arg_at because the SweepSphere entry states
  // no argument count, and indexing a span past its end is undefined.
  auto origin = to_described_vector(arg_at(args, 0), Sweep ? "the start" : "the origin");
  if (!origin) return zem::fail(std::move(origin));
  auto direction = to_described_vector(arg_at(args, 1), "the direction");
  if (!direction) return zem::fail(std::move(direction));
  // The third argument has two meanings: the maximum distance for Raycast, the radius for
  // SweepSphere. SweepSphere(s, d, 0.5, 20) therefore has amount 0.5 and reach 20, while
  // Raycast(o, d, 20, layers) has amount and reach 20.
  auto amount = to_described_number(arg_at(args, 2), Sweep ? "the radius" : "the max distance");
  if (!amount) return zem::fail(std::move(amount));
  float reach = Sweep ? kDefaultReach : static_cast<float>(*amount);
  // An optional fourth argument that isn't a number is passed over without an error, and the
  // default reach stays.
  if (Sweep && args.size() > 3 && args[3].is_number()) reach = static_cast<float>(args[3].to_float());
  // The layers come one place later for SweepSphere, since its radius sits in front of the
  // distance.
  auto mask = to_layer_mask(arg_at(args, Sweep ? 4 : 3));
  if (!mask) return zem::fail(std::move(mask));
  // Done after every argument has been converted, so a zero direction is reported only when the
  // rest of the call is well formed. From here on the direction has unit length, which makes reach
  // a distance in world units.
  auto unit = cast_direction(*direction);
  if (!unit) return zem::fail(std::move(unit));
  const auto& physics = physics_of(host)->object();
  if (Sweep) return hit_or_null(physics.cast_shape(*origin, *unit, target, *mask, static_cast<float>(*amount), reach));
  return hit_or_null(physics.cast_ray(*origin, *unit, target, *mask, reach));
}

// The calling object is handed to the overlap query along with the centre, as the casts do, and
// the ids come back in the query's order. No overlap gives an empty list.
TextResult<XValue> find_near(ScriptHost& host, Entity target, Args args) {
  auto centre = to_described_vector(arg_at(args, 0), "the center");
  if (!centre) return zem::fail(std::move(centre));
  auto radius = to_described_number(arg_at(args, 1), "the radius");
  if (!radius) return zem::fail(std::move(radius));
  auto mask = to_layer_mask(arg_at(args, 2));
  if (!mask) return zem::fail(std::move(mask));
  return id_list(physics_of(host)->object().overlap_query(*centre, target, *mask, static_cast<float>(*radius)));
}

// Raycast is split over two tables: the form with exactly four arguments, which has layers, is
// here, and the form with two or three is in kPhysicsMembers. Changing the Takes of one means
// checking the other, or a count could match both or neither.
constexpr MemberEntry kPhysicsAhead[] = {
    {"Raycast", cast_query<false>, Takes{4, 4}},
    {"SweepSphere", cast_query<true>},
    {"FindNear", find_near},
    {"Kind",
     [](ScriptHost& h, Entity t, Args) {
       return on_body(
           h, t, [](RigidBody& b) -> TextResult<XValue> { return XValue::string(std::string(kind_name(b.kind))); });
     }},
    {"SetKind", set_kind},
    {"Mass",
     [](ScriptHost& h, Entity t, Args) {
       return on_body(h, t,
                      [](RigidBody& b) -> TextResult<XValue> { return XValue::number(static_cast<double>(b.mass)); });
     }},
    {"SetMass", set_body_number<&kMass, store_mass>},
    {"GravityScale",
     [](ScriptHost& h, Entity t, Args) {
       return on_body(h, t, [](RigidBody& b) -> TextResult<XValue> {
         return XValue::number(static_cast<double>(b.gravity_scale));
       });
     }},
    {"SetGravityScale", set_body_number<&kGravityScale, store_gravity_scale>},
};

// ---- the module's own members

// The body and world work, on the physics world the guard found.
zem_ecs::Mut<PhysicsWorld> physics_mut(ScriptHost& host) { return host.world.resource_mut<PhysicsWorld>(); }

// Turns an absent reading into null, so Velocity and AngularVelocity on an object the physics
// world has no value for don't fail.
XValue optional_vector(std::optional<glm::vec3> v) { return v ? vector_value(*v) : XValue::null(); }

// SetVelocity, SetAngularVelocity, ApplyImpulse, Impulse, AddForce and
// SetGravity: one vector conversion, then Apply.
template <void (*Apply)(PhysicsWorld& physics, Entity target, glm::vec3 v)>
TextResult<XValue> push_vector(ScriptHost& host, Entity target, Args args) {
  // Converted before the physics world is fetched, so a bad vector changes nothing.
  auto v = to_vector(args);
  if (!v) return zem::fail(std::move(v));
  Apply(*physics_mut(host), target, *v);
  return XValue::null();
}

void set_velocity(PhysicsWorld& p, Entity e, glm::vec3 v) { p.object().set_linear_velocity(e, v); }
void set_angular_velocity(PhysicsWorld& p, Entity e, glm::vec3 v) { p.object().set_angular_velocity(e, v); }
// The table lists this under two names, ApplyImpulse and Impulse, so a change here affects both.
void apply_impulse(PhysicsWorld& p, Entity e, glm::vec3 v) { p.object().apply_impulse(e, v); }
void add_force(PhysicsWorld& p, Entity e, glm::vec3 v) { p.object().add_force(e, v); }
// Gravity belongs to the whole physics world: the calling object is ignored and the new value
// applies to every body in it.
void set_gravity(PhysicsWorld& p, Entity, glm::vec3 v) { p.object().set_gravity(v); }

TextResult<XValue> raycast(ScriptHost& host, Entity target, Args args) {
  // Both kinds are tested up front, which is what lets the two to_vector results below be
  // dereferenced without a check. Unlike the four-argument form, a wrong kind gives the whole
  // usage line instead of naming one argument.
  if (!args[0].is(ValueKind::Vector) || !args[1].is(ValueKind::Vector)) return fail_text(std::string(kRaycastUsage));
  float reach = kDefaultReach;
  // The table admits two or three arguments, so a third is the only optional one.
  if (args.size() == 3) {
    auto n = to_number(args[2], "maxDistance");
    if (!n) return zem::fail(std::move(n));
    reach = *n;
  }
  auto origin = to_vector(args.first(1));
  auto unit = cast_direction(*to_vector(args.subspan(1, 1)));
  if (!unit) return zem::fail(std::move(unit));
  return hit_or_null(physics_mut(host)->object().cast_ray_all_layers(*origin, *unit, target, reach));
}

// Reads the same list that Contacts returns, so the two agree. An id that doesn't resolve is an
// error, while an existing object that isn't in contact gives false.
TextResult<XValue> touching(ScriptHost& host, Entity target, Args args) {
  auto other = to_entity(host.world, args[0]);
  if (!other) return zem::fail(std::move(other));
  auto touching = physics_mut(host)->object().touching_entities(target);
  return XValue::boolean(std::find(touching.begin(), touching.end(), *other) != touching.end());
}

constexpr MemberEntry kPhysicsMembers[] = {
    {"Velocity",
     [](ScriptHost& h, Entity t, Args) -> TextResult<XValue> {
       return optional_vector(physics_mut(h)->object().linear_velocity(t));
     }},
    {"AngularVelocity",
     [](ScriptHost& h, Entity t, Args) -> TextResult<XValue> {
       return optional_vector(physics_mut(h)->object().angular_velocity(t));
     }},
    {"Gravity",
     [](ScriptHost& h, Entity, Args) -> TextResult<XValue> {
       return vector_value(physics_mut(h)->object().gravity());
     }},
    {"SetVelocity", push_vector<set_velocity>},
    {"SetAngularVelocity", push_vector<set_angular_velocity>},
    {"ApplyImpulse", push_vector<apply_impulse>},
    {"Impulse", push_vector<apply_impulse>},
    {"AddForce", push_vector<add_force>},
    {"SetGravity", push_vector<set_gravity>},
    {"Raycast", raycast, Takes{2, 3}, kRaycastUsage},
    {"Contacts",
     [](ScriptHost& h, Entity t, Args) -> TextResult<XValue> {
       return id_list(physics_mut(h)->object().touching_entities(t));
     }},
    {"Touching", touching, kOneOrMore, "Touching(id)"},
};

// The members fetch PhysicsWorld with resource and resource_mut and make no test of their own;
// this guard turns a missing world into a script error before they do.
TextResult<void> physics_loaded(ScriptHost& host, Entity, std::string_view, Args) {
  if (!host.world.try_resource<PhysicsWorld>()) return fail_text(std::string(kNotLoaded));
  return {};
}

}  // namespace

// ---------------------------------------------------------------- Terrain

namespace {

// The highest world height of the terrain's bounding box; none when no
// height is a number.
constexpr std::string_view kHeightAtUsage = "HeightAt(x, z)";
constexpr std::string_view kSetLayerUsage = "SetLayer(0-31)";

// Transforms the eight corners of the local box and takes the largest world y, which also holds
// when the terrain is rotated. For size 10 and heights from 0 to 2 the corners are x and z at -5
// or 5 and y at 0 or 2.
std::optional<float> terrain_top(const zem_gamesys::terrain::Terrain& terrain, const glm::mat4& m) {
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (float h : terrain.heights) {
    // NaN and infinite samples are left out, since one infinite height would make the top infinite
    // too.
    if (!std::isfinite(h)) continue;
    lo = std::min(lo, h);
    hi = std::max(hi, h);
  }
  // The range starts reversed, lo at plus infinity and hi at minus infinity, so it is still
  // reversed only when no finite height was seen. One finite sample gives lo == hi and passes.
  if (lo > hi) return std::nullopt;
  const float half = terrain.size / 2.0f;
  float top = -std::numeric_limits<float>::infinity();
  for (float cx : {-half, half})
    for (float cy : {lo, hi})
      for (float cz : {-half, half}) top = std::max(top, (m * glm::vec4(cx, cy, cz, 1.0f)).y);
  return top;
}

TextResult<XValue> height_at(ScriptHost& host, Entity, Args args) {
  float x = 0.0f, z = 0.0f;
  // A single vector supplies x and z and its y is ignored. A single number matches neither form
  // and gets the usage text, although the table allows one argument.
  if (args.size() == 1 && args[0].is(ValueKind::Vector)) {
    x = static_cast<float>(args[0].as_vector().x);
    z = static_cast<float>(args[0].as_vector().z);
  } else if (args.size() == 2 && args[0].is_number() && args[1].is_number()) {
    x = static_cast<float>(args[0].to_float());
    z = static_cast<float>(args[1].to_float());
  } else {
    return fail_text(std::string(kHeightAtUsage));
  }
  World& world = host.world;
  // The first terrain in iteration order that yields a height decides the answer; overlapping
  // terrains are not compared. Each failed lookup moves on to the next one, and null means that
  // none covered the point.
  for (auto [e, terrain] : world.iter<zem_gamesys::terrain::Terrain>()) {
    auto global = world.get<zem_scene::GlobalTransform>(e);
    // The stored world matrix is preferred, and an entity without a GlobalTransform has its matrix
    // worked out instead.
    const glm::mat4 m = global ? global->matrix : world_matrix_of(world, e);
    const glm::mat4 inverse = glm::inverse(m);
    // World down in the terrain's local space. The w of 0 leaves out translation, so only rotation
    // and scale count, and the result need not have unit length.
    const glm::vec3 down(inverse * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
    // True for a terrain that is moved, scaled or turned about the vertical, but not tilted or
    // upside down. Take scale 2 and a shift of 10 upwards: world x 6 is local x 3, and a local
    // height of 1.5 comes back as 1.5 * 2 + 10 = 13.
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
    // One unit is added in world space and the point then moved to local space, so the ray starts
    // above the surface whatever the terrain's scale.
    const glm::vec3 origin(inverse * glm::vec4(x, *top + 1.0f, z, 1.0f));
    auto distance = zem_gamesys::terrain::raycast_terrain(terrain, origin, down, 1e30f);
    if (!distance) continue;
    // The distance is measured along the unit direction, so down has to be normalized here; using
    // its raw length would misplace the hit on a scaled terrain. The local hit is then taken back
    // to world space for its y.
    const glm::vec3 local = origin + *distance * glm::normalize(down);
    return XValue::number(static_cast<double>((m * glm::vec4(local, 1.0f)).y));
  }
  return XValue::null();
}

constexpr MemberEntry kTerrainMembers[] = {{"HeightAt", height_at, Takes{1, 2}, kHeightAtUsage}};

// ---------------------------------------------------------------- Collider

using zem_gamesys::physics::Collider;

// Every Collider member works on the object's Collider, which the guard
// found.
zem_ecs::Mut<Collider> collider_of(ScriptHost& host, Entity target) { return host.world.get_mut<Collider>(target); }

// Read is a captureless lambda passed as a template argument, so each getter in the table becomes
// its own plain function. The pointer is used untested because has_collider has already refused
// objects without a Collider.
template <auto Read>
TextResult<XValue> read_collider(ScriptHost& host, Entity target, Args) {
  return Read(*collider_of(host, target));
}

// Whole floats count as integers: 3.0 sets layer 3, 2.5 gets the usage text and NaN sets 0.
// Numbers out of range are clamped, not refused, so -4 becomes 0 and 40 becomes 31.
TextResult<XValue> set_layer(ScriptHost& host, Entity target, Args args) {
  std::int64_t layer = 0;
  if (args[0].is(ValueKind::Integer)) {
    layer = args[0].as_integer();
  } else if (args[0].is(ValueKind::Float) &&
             (std::isnan(args[0].as_float()) || std::trunc(args[0].as_float()) == args[0].as_float())) {
    layer = std::isnan(args[0].as_float()) ? 0 : value::saturate_to_integer(args[0].as_float());
  } else {
    return fail_text(std::string(kSetLayerUsage));
  }
  // Clamped while still 64 bits wide. Narrowing to eight bits first would wrap, turning 256 into 0
  // instead of 31.
  collider_of(host, target)->layer = static_cast<std::uint8_t>(std::clamp<std::int64_t>(layer, 0, 31));
  return XValue::null();
}

// SetFriction and SetBounciness: a number, then Store(collider, number).
template <const std::string_view* Description, void (*Store)(Collider&, float)>
TextResult<XValue> set_surface(ScriptHost& host, Entity target, Args args) {
  auto n = to_described_number(arg_at(args, 0), *Description);
  if (!n) return zem::fail(std::move(n));
  // Reached only with a valid number, so a failed conversion leaves the collider as it was. Store
  // applies the range.
  Store(*collider_of(host, target), static_cast<float>(*n));
  return XValue::null();
}

constexpr std::string_view kFriction = "friction";
constexpr std::string_view kBounciness = "bounciness";
void store_friction(Collider& c, float v) { c.friction = v > 0.0f ? v : 0.0f; }  // NaN counts as 0
// Kept within 0 to 1: 1.5 is stored as 1 and -0.2 as 0. NaN fails the comparison and also becomes
// 0.
void store_bounciness(Collider& c, float v) { c.restitution = v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

constexpr MemberEntry kColliderMembers[] = {
    {"Layer", read_collider<[](const Collider& c) { return XValue::integer(c.layer); }>},
    {"Trigger", read_collider<[](const Collider& c) { return XValue::boolean(c.trigger); }>},
    {"Friction", read_collider<[](const Collider& c) { return XValue::number(static_cast<double>(c.friction)); }>},
    {"Bounciness", read_collider<[](const Collider& c) { return XValue::number(static_cast<double>(c.restitution)); }>},
    {"SetLayer", set_layer, kOneOrMore, kSetLayerUsage},
    {"SetTrigger",
     [](ScriptHost& h, Entity t, Args args) -> TextResult<XValue> {
       // Follows the script's own truth rules, so any kind of value is accepted. Without an
       // argument the trigger is switched off.
       collider_of(h, t)->trigger = !args.empty() && value::truthy(args[0]);
       return XValue::null();
     }},
    {"SetFriction", set_surface<&kFriction, store_friction>},
    {"SetBounciness", set_surface<&kBounciness, store_bounciness>},
};

TextResult<void> has_collider(ScriptHost& host, Entity target, std::string_view, Args) {
  if (!host.world.has<Collider>(target)) return fail_text("this object has no Collider");
  return {};
}

// Terrain needs no guard, since HeightAt already answers null when there is no terrain.
constexpr ModuleTable kPhysicsTables[] = {
    {.name = "Physics", .ahead = kPhysicsAhead, .members = kPhysicsMembers, .guard = physics_loaded},
    {.name = "Terrain", .members = kTerrainMembers},
    {.name = "Collider", .members = kColliderMembers, .guard = has_collider},
};

}  // namespace

std::span<const ModuleTable> physics_tables() { return kPhysicsTables; }

}  // namespace zem_script::host::detail
