/*
 * Carries out what a running script asks of the world: module calls, feature functions, calls and
 * field access on other objects' scripts, and the conversions between script values and engine
 * types. A module call is looked up in one map merged from the modules' tables, then passes a
 * liveness test and the entry's checks before its function runs. Failures travel back as text in
 * the result. A call into another object's script runs under a nested host, whose queued commands
 * are then appended to the caller's. The map is built on first use and not changed afterwards, so
 * entries found in it can be kept.
 */
#include "zem_script/host.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "modules.hpp"
#include "zem_base/error.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_scene/components.hpp"
#include "zem_script/runtime.hpp"

namespace zem_script::host {

namespace value = zem_x::value;
using detail::fail_text;
using value::ValueKind;
using zem_gamesys::equals_ignore_ascii_case;

namespace {

// Relaxed order is enough: the counter only hands out distinct numbers and publishes no other
// data.
std::atomic<std::int64_t> g_next_id{1};

constexpr std::string_view kGone = "that object no longer exists";

// Infinity has to be ruled out first, since trunc leaves it equal to itself. 3.0 passes, 3.5 does
// not.
bool integral_float(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// A script answers to the general kind "Script" as well as to its own file stem, both without
// regard to ASCII case.
bool script_kind_matches(std::string_view kind, std::string_view path) {
  return equals_ignore_ascii_case(kind, "Script") || equals_ignore_ascii_case(kind, file_stem(path));
}

// Kinds whose Enabled is a flag of their own component; the other kinds
// are switched through DisabledFeatures.
struct EnabledFlag {
  std::string_view kind;
  bool (*read)(const World& world, Entity e);      // false without the component
  bool (*write)(World& world, Entity e, bool on);  // false without the component
};

// The member pointer is a template argument, so each instantiation is an ordinary function whose
// address fits EnabledFlag.
template <class C, bool C::*Flag>
bool read_flag(const World& world, Entity e) {
  auto c = world.get<C>(e);
  return c && (*c).*Flag;
}

template <class C, bool C::*Flag>
bool write_flag(World& world, Entity e, bool on) {
  auto c = world.get_mut<C>(e);
  // A missing component is reported and not added, which lets set_script_field answer with "no
  // Model" or the like.
  if (!c) return false;
  (*c).*Flag = on;
  return true;
}

template <class C, bool C::*Flag>
constexpr EnabledFlag flag_of(std::string_view kind) {
  return {kind, read_flag<C, Flag>, write_flag<C, Flag>};
}

constexpr EnabledFlag kEnabledFlags[] = {
    flag_of<zem_gamesys::Model, &zem_gamesys::Model::visible>("Model"),
    flag_of<zem_gamesys::Sprite, &zem_gamesys::Sprite::visible>("Sprite"),
    flag_of<zem_gamesys::Camera, &zem_gamesys::Camera::active>("Camera"),
};

// Kinds are compared with exact case here. Null sends the caller on to DisabledFeatures.
const EnabledFlag* enabled_flag(std::string_view kind) {
  for (const EnabledFlag& flag : kEnabledFlags)
    if (flag.kind == kind) return &flag;
  return nullptr;
}

// Why a script-kind handle found no script to reach.
std::string no_script_text(const World& world, Entity target, std::string_view kind) {
  // other_script has already turned the record down, so a Script component that matches is taken
  // to mean a busy or not yet started instance.
  auto script = world.get<zem_gamesys::Script>(target);
  if (script && script_kind_matches(kind, script->path))
    return fmt::format("{}'s {} script is busy (it's the one calling you) or hasn't started yet",
                       display_name(world, target), kind);
  return fmt::format("{} has no {} script", display_name(world, target), kind);
}

}  // namespace

std::int64_t next_script_id() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

bool is_component_kind(std::string_view kind) {
  return std::find(kComponentKinds.begin(), kComponentKinds.end(), kind) != kComponentKinds.end();
}

// ---------------------------------------------------------------- ids and names

std::int64_t entity_id(Entity e) {
  // The generation fills the high 32 bits and the index the low ones: index 5 of generation 2
  // gives 2 * 4294967296 + 5 = 8589934597. With the generation inside the id, is_alive can tell an
  // old object from a later one at the same index.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(e.generation) << 32) | e.index);
}

// Any 64-bit number decodes to some index and generation, even a negative or made-up one, so the
// result says nothing about whether the object exists; that takes is_alive.
Entity entity_from_id(std::int64_t id) {
  auto u = static_cast<std::uint64_t>(id);
  return Entity{static_cast<std::uint32_t>(u & 0xffffffffu), static_cast<std::uint32_t>(u >> 32)};
}

std::string display_name(const World& world, Entity e) {
  if (auto name = world.get<zem_scene::Name>(e)) return name->text;
  return fmt::format("{}", e);
}

// ---------------------------------------------------------------- conversions

TextResult<float> to_number(const XValue& v, std::string_view name) {
  // Narrowing to float keeps 24 significant bits, so the integer 16777217 arrives as 16777216.
  if (v.is(ValueKind::Integer)) return static_cast<float>(v.as_integer());
  if (v.is(ValueKind::Float)) return static_cast<float>(v.as_float());
  return fail_text(fmt::format("{} must be a number, got {}", name, value::xvalue_type_name(v)));
}

TextResult<glm::vec3> to_vector(std::span<const XValue> args) {
  if (args.size() == 1) {
    if (!args[0].is(ValueKind::Vector)) return fail_text("expected a VECTOR or (x, y, z)");
    auto p = args[0].as_vector();
    return glm::vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  if (args.size() != 2 && args.size() != 3) return fail_text("expected a VECTOR or (x, y, z)");
  static constexpr std::string_view kNames[] = {"x", "y", "z"};
  // With two numbers z keeps this 0, so (3, 4) becomes (3, 4, 0).
  glm::vec3 out(0.0f);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The component's name goes into the error, so a bad second argument is reported as y.
    auto n = to_number(args[i], kNames[i]);
    if (!n) return zem::fail(std::move(n));
    out[static_cast<glm::length_t>(i)] = *n;
  }
  return out;
}

TextResult<glm::vec4> to_colour(std::span<const XValue> args) {
  constexpr std::string_view kUsage = "expected (r, g, b), (r, g, b, a) or a VECTOR";
  // The argument count alone picks the form: one or two can only be a VECTOR with an optional
  // alpha, three or four are separate numbers.
  if (args.size() == 1 || args.size() == 2) {
    if (!args[0].is(ValueKind::Vector)) return fail_text(std::string(kUsage));
    auto p = args[0].as_vector();
    float alpha = 1.0f;
    if (args.size() == 2) {
      auto a = to_number(args[1], "alpha");
      if (!a) return zem::fail(std::move(a));
      alpha = *a;
    }
    return glm::vec4(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), alpha);
  }
  if (args.size() != 3 && args.size() != 4) return fail_text(std::string(kUsage));
  static constexpr std::string_view kNames[] = {"r", "g", "b", "a"};
  // Alpha starts at 1, so (0.2, 0.4, 0.6) comes out opaque. Components are not clamped to 0-1.
  glm::vec4 out(1.0f);
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto n = to_number(args[i], kNames[i]);
    if (!n) return zem::fail(std::move(n));
    out[static_cast<glm::length_t>(i)] = *n;
  }
  return out;
}

// Whole floats are taken as ids too, so 5.0 names the same object as 5, while 5.5 fails as a wrong
// type. Success means the object was alive at the time of the call.
TextResult<Entity> to_entity(const World& world, const XValue& v) {
  std::int64_t id = 0;
  if (v.is(ValueKind::Integer))
    id = v.as_integer();
  else if (v.is(ValueKind::Float) && integral_float(v.as_float()))
    id = value::saturate_to_integer(v.as_float());
  else
    return fail_text("expected an entity id (INTEGER)");
  Entity e = entity_from_id(id);
  if (!world.is_alive(e)) return fail_text(fmt::format("entity {} does not exist", id));
  return e;
}

// v may be null, as arg_at returns past the last argument; a missing value then gives the same
// error as one of the wrong type.
TextResult<double> to_described_number(const XValue* v, std::string_view description) {
  if (v && v->is_number()) return v->to_float();
  return fail_text(fmt::format("{} must be a number", description));
}

TextResult<glm::vec3> to_described_vector(const XValue* v, std::string_view description) {
  if (v && v->is(ValueKind::Vector)) {
    auto p = v->as_vector();
    return glm::vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  return fail_text(fmt::format("{} must be a VECTOR", description));
}

// Turns one layer number or an INDEX of them into a bit mask: layers 0 and 3 give 1 | 8 = 9. A
// repeated layer changes nothing.
TextResult<std::uint32_t> to_layer_mask(const XValue* v) {
  auto bit = [](const XValue& n) -> std::optional<std::uint32_t> {
    std::int64_t layer = 0;
    if (n.is(ValueKind::Integer))
      layer = n.as_integer();
    else if (n.is(ValueKind::Float) && integral_float(n.as_float()))
      layer = value::saturate_to_integer(n.as_float());
    else
      return std::nullopt;
    // A shift by 32 or more would be undefined, so the layer is clamped first: 40 selects layer 31
    // and -2 selects layer 0.
    return 1u << std::clamp<std::int64_t>(layer, 0, 31);
  };
  // Leaving the layers out, or passing null, selects all 32 of them.
  if (!v || v->is(ValueKind::Null)) return 0xffffffffu;
  if (v->is(ValueKind::Index)) {
    // An empty INDEX keeps this 0 and so selects no layer, unlike a missing argument.
    std::uint32_t mask = 0;
    for (const XValue& item : v->as_list()->items) {
      auto b = bit(item);
      if (!b) return fail_text("layers are numbers 0-31");
      mask |= *b;
    }
    return mask;
  }
  if (auto b = bit(*v)) return *b;
  return fail_text("layers are numbers 0-31");
}

XValue vector_value(glm::vec3 v) {
  return XValue::vector(static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
}

// ---------------------------------------------------------------- diagram values

XValue from_bridge(const BridgeValue& v) {
  return std::visit(
      [](const auto& x) -> XValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return XValue::boolean(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return XValue::integer(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return XValue::number(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return XValue::string(x);
        } else if constexpr (std::is_same_v<T, glm::vec3>) {
          return vector_value(x);
        } else if constexpr (std::is_same_v<T, glm::vec4>) {
          // A vec4 travels as an INDEX of four numbers, the same shape to_bridge turns back into a
          // vec4.
          return value::value_list(
              {XValue::number(x.r), XValue::number(x.g), XValue::number(x.b), XValue::number(x.a)});
        } else {
          // Whatever the branches above don't name lands here and must behave like an optional
          // Entity; a new variant alternative needs its own branch. An empty one becomes null.
          return x ? XValue::integer(entity_id(*x)) : XValue::null();
        }
      },
      static_cast<const BridgeValue::variant&>(v));
}

// The way back from from_bridge is not exact: an entity leaves as an INTEGER id and would return
// as a plain integer. Only a feature handle yields an entity here, and null has no counterpart at
// all.
std::optional<BridgeValue> to_bridge(const XValue& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return BridgeValue(v.as_bool());
    case ValueKind::Integer:
      return BridgeValue(v.as_integer());
    case ValueKind::Float:
      return BridgeValue(v.as_float());
    case ValueKind::String:
      return BridgeValue(std::string(v.as_string().view()));
    case ValueKind::Vector: {
      auto p = v.as_vector();
      return BridgeValue(glm::vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
    }
    case ValueKind::Index: {
      const auto& items = v.as_list()->items;
      // Lists of any other length have no diagram form, nor do four items when one isn't a number.
      if (items.size() != 4) return std::nullopt;
      glm::vec4 c;
      for (std::size_t i = 0; i < 4; ++i) {
        if (!items[i].is_number()) return std::nullopt;
        c[static_cast<glm::length_t>(i)] = static_cast<float>(items[i].to_float());
      }
      return BridgeValue(c);
    }
    case ValueKind::Feature:
      // The handle's feature name is dropped, and whether the object is still alive is not tested.
      return BridgeValue(std::optional<Entity>(entity_from_id(v.as_feature()->entity)));
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------- the host operations

namespace {

using detail::Args;
using detail::MemberEntry;
using detail::ModuleTable;

// What a call of Module.member reaches: the member's entries, or only the
// module (a name its table lacks).
struct Target {
  // Set in each target that Members builds, so the serving functions read it without a null test.
  const ModuleTable* module = nullptr;
  const MemberEntry* ahead = nullptr;
  const MemberEntry* member = nullptr;
  // The member's function when no check stands before it (no guard, no
  // `ahead` entry, no need, any arguments): most calls go straight there.
  detail::MemberFn plain = nullptr;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
    const std::size_t a = std::hash<std::string_view>{}(k.first), b = std::hash<std::string_view>{}(k.second);
    // Mixing the first hash into the second unevenly makes the order count, so (a, b) and (b, a)
    // normally hash differently.
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// Every table merged once into one map keyed by module and member, and
// each module's own target for the names its table lacks.
struct Members {
  // Keys are views of the tables' names and targets point at the tables' entries, so the tables
  // must stay in place as long as this map does.
  std::unordered_map<std::pair<std::string_view, std::string_view>, Target, PairHash> members;
  std::unordered_map<std::string_view, Target> modules;
  std::unordered_map<std::string_view, const MemberEntry*> functions;  // the feature functions

  Members() {
    // A name listed twice would leave one entry unreachable.
    auto add = [&](const ModuleTable& table) {
      // This bare target, with neither `ahead` nor `member`, is what find returns for a name the
      // module doesn't list.
      if (!modules.emplace(table.name, Target{&table}).second) zem::panic("module `{}` is listed twice", table.name);
      // The slot says which pointer of Target a list fills, so a name may stand once in `ahead`
      // and once in `members`.
      auto list = [&](std::span<const MemberEntry> entries, const MemberEntry* Target::*slot) {
        for (const MemberEntry& m : entries) {
          // A name already added from `ahead` keeps its target, and the second list just fills the
          // other slot.
          Target& t = members.try_emplace(std::pair(table.name, m.name), Target{&table}).first->second;
          if (t.*slot) zem::panic("member `{}.{}` is listed twice", table.name, m.name);
          t.*slot = &m;
        }
      };
      list(table.ahead, &Target::ahead);
      list(table.members, &Target::member);
    };
    // True exactly when run_member would have nothing to test: there is no need, and `takes`
    // admits any arguments.
    auto unchecked = [](const MemberEntry& m) {
      return !m.needs && m.takes.min == 0 && m.takes.max == detail::Takes::kAny && m.takes.texts == 0;
    };
    // A new table function has to be added to this list, or calls to its modules end as "unknown
    // module".
    for (auto tables : {detail::transform_tables(), detail::physics_tables(), detail::component_tables(),
                        detail::time_tables(), detail::object_tables(), detail::game_tables(), detail::save_tables()})
      for (const ModuleTable& table : tables) add(table);
    // Has to wait until every table is merged, because only then is it settled whether a name has
    // both an `ahead` entry and a member.
    for (auto& [key, target] : members)
      if (!target.module->guard && !target.ahead && target.member && unchecked(*target.member))
        target.plain = target.member->run;
    for (const MemberEntry& f : detail::feature_functions())
      if (!functions.emplace(f.name, &f).second) zem::panic("feature function `{}` is listed twice", f.name);
  }

  const MemberEntry* function(std::string_view name) const {
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : it->second;
  }

  // Gives the member's target, else the module's bare target when only the module is known, else
  // null for an unknown module.
  const Target* find(std::string_view module, std::string_view member) const {
    if (auto it = members.find(std::pair(module, member)); it != members.end()) return &it->second;
    auto it = modules.find(module);
    return it == modules.end() ? nullptr : &it->second;
  }
};

const Members& members() {
  // Built on the first call; the language guarantees that concurrent first calls see one finished
  // map.
  static const Members all;
  return all;
}

// The failures, out of the way of the calls that succeed.
[[gnu::cold, gnu::noinline]] TextResult<XValue> failed(std::string_view text) { return fail_text(std::string(text)); }

[[gnu::cold, gnu::noinline]] TextResult<XValue> serve_unlisted(ScriptHost& host, const Target& target, Entity entity,
                                                               std::string_view method, Args args) {
  const ModuleTable& table = *target.module;
  if (table.lacking)
    if (std::string_view lacking = table.lacking(host.world, entity); !lacking.empty()) return failed(lacking);
  if (table.rest) return table.rest(host, entity, method, args);
  return detail::unknown_member(method);
}

// A listed member: what it needs, what it takes, then the member itself.
[[gnu::always_inline]] inline TextResult<XValue> run_member(ScriptHost& host, const MemberEntry& member, Entity entity,
                                                            Args args) {
  // A need comes before the arguments, so a badly formed call on an object lacking the component
  // hears about the component.
  if (member.needs) [[unlikely]]
    if (std::string_view lack = member.needs(host.world, entity); !lack.empty()) return failed(lack);
  if (!member.takes.admits(args)) [[unlikely]]
    return failed(member.usage);
  return member.run(host, entity, args);
}

// Every host call ends here: the object must still exist, and the checks
// every member shares are made in this one place.
[[gnu::noinline]] TextResult<XValue> serve_checked(ScriptHost& host, const Target* target, Entity entity,
                                                   std::string_view module, std::string_view method, Args args) {
  // Comes before all else, since guards, needs and members go on to use the entity. A dead object
  // gives this error even when the module is unknown.
  if (!host.world.is_alive(entity)) return failed(kGone);
  if (!target) return fail_text(fmt::format("unknown module `{}`", module));
  if (detail::MemberFn plain = target->plain) return plain(host, entity, args);
  if (detail::GuardFn guard = target->module->guard)
    if (auto ready = guard(host, entity, method, args); !ready) return zem::fail(std::move(ready));
  // Only `takes` of an `ahead` entry is consulted; its `needs` and `usage` play no part, because a
  // call it doesn't admit moves on to the member.
  if (const MemberEntry* ahead = target->ahead; ahead && ahead->takes.admits(args))
    return ahead->run(host, entity, args);
  if (const MemberEntry* member = target->member) return run_member(host, *member, entity, args);
  // Also reached by a name that has only an `ahead` entry when that entry didn't admit the call.
  return serve_unlisted(host, *target, entity, method, args);
}

// The calls of members with nothing to check go straight to the member.
[[gnu::always_inline]] inline TextResult<XValue> serve(ScriptHost& host, const Target* target, Entity entity,
                                                       std::string_view module, std::string_view method, Args args) {
  // Skipping the checks changes no outcome: `plain` is set only where no guard, `ahead` entry,
  // need or argument rule exists. Liveness still has to be tested.
  if (target && target->plain && host.world.is_alive(entity)) [[likely]]
    return target->plain(host, entity, args);
  return serve_checked(host, target, entity, module, method, args);
}

}  // namespace

TextResult<XValue> detail::call_members(ScriptHost& host, Entity target, std::string_view module,
                                        std::string_view method, Args args) {
  // A name listed only in `ahead` leaves a null member below, so the call ends in the module's
  // lack, its `rest` or the unknown-member error.
  const Target* found = members().find(module, method);
  if (!found) return serve(host, nullptr, target, module, method, args);
  // Without its `ahead` entry the member's checks are the same: `plain`
  // stays as it is.
  const Target members_only{found->module, nullptr, found->member, found->plain};
  return serve(host, &members_only, target, module, method, args);
}

// Looks at the fixed list of names, not at the merged tables, so a new module has to be entered in
// both.
bool ScriptHost::is_module(std::string_view name) {
  return std::find(kModuleNames.begin(), kModuleNames.end(), name) != kModuleNames.end();
}

TextResult<XValue> ScriptHost::call_module(std::string_view module, std::string_view method,
                                           std::span<const XValue> args) {
  return dispatch(entity, module, method, args);
}

TextResult<XValue> ScriptHost::dispatch(Entity target, std::string_view module, std::string_view method,
                                        std::span<const XValue> args) {
  return serve(*this, members().find(module, method), target, module, method, args);
}

const void* ScriptHost::resolver() const { return &members(); }

// Null is a valid result and may be passed to call_resolved, which then answers with the
// unknown-module error.
const void* ScriptHost::resolve_module(std::string_view module, std::string_view method) {
  return members().find(module, method);
}

// The entry must come from resolve_module, because the cast back to Target is unchecked. Liveness,
// guard and needs are tested anew on each call; the names are still passed for guards, `rest` and
// error texts.
TextResult<XValue> ScriptHost::call_resolved(const void* entry, std::string_view module, std::string_view method,
                                             std::span<const XValue> args) {
  return serve(*this, static_cast<const Target*>(entry), entity, module, method, args);
}

// The line is pushed under the name of this host's entity. Without a Console resource the text is
// dropped silently.
void ScriptHost::display(std::string_view text) {
  if (auto console = world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, 0, display_name(world, entity), std::string(text));
}

// Missing resources, a refused path and a failed read all return nullopt, so the caller can't tell
// them apart.
std::optional<std::string> ScriptHost::read_module_source(std::string_view path) {
  if (!resources || !check_project_path(resources, path)) return std::nullopt;
  auto text = resources->read_text(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

TextResult<XValue> ScriptHost::instantiate(std::span<const XValue> args, bool invoke) {
  return detail::instantiate(*this, args, invoke);
}

// Feature functions belong to no module, so there is no guard or `ahead` entry to ask; run_member
// makes the checks, with the calling object as target.
TextResult<XValue> ScriptHost::call_object(std::string_view function, std::span<const XValue> args) {
  const MemberEntry* entry = members().function(function);
  if (!entry) return fail_text(fmt::format("unknown feature function {}", function));
  return run_member(*this, *entry, entity, args);
}

TextResult<XValue> ScriptHost::invoke(const FeatureHandle& handle, std::string_view method,
                                      std::span<const XValue> args) {
  Entity target = entity_from_id(handle.entity);
  if (!world.is_alive(target)) return fail_text(std::string(kGone));
  std::string_view kind = handle.name.view();
  // Component kinds are served by the module tables; any other kind is taken as the name of a
  // script on the target.
  if (is_component_kind(kind)) return dispatch(target, kind, method, args);

  // other_script would hand back the caller's own record if it weren't marked busy, so that case
  // is caught before the lookup.
  if (target == entity)
    return fail_text(
        "this is the script that's running; use its fields and methods directly instead of through GetFeature");
  auto found = other_script(target, kind);
  if (!found) return zem::fail(std::move(found));
  // Only calls are refused after an error; reading and writing fields does not look at `failed`.
  if ((*found)->failed)
    return fail_text(fmt::format("{}'s script stopped after an error", display_name(world, target)));

  ScriptInstance& instance = **found;
  std::expected<XValue, zem_x::XError> result;
  {
    // Marks the record for the length of this block, and other_script passes over busy ones. If A
    // calls B, B calls C and C calls B again, that last call is refused instead of entering B
    // twice.
    BusyRecord busy(instance);
    // The callee runs as the target: its module calls act on that object and its output carries
    // that object's name.
    ScriptHost nested(world, target, resources, scripts);
    std::vector<XValue> call_args(args.begin(), args.end());
    result =
        instance.object
            ? zem_x::interp::call_method(*instance.interpreter, *instance.object, method, std::move(call_args), nested)
            : zem_x::interp::call_function(*instance.interpreter, method, std::move(call_args), nested);
    // Has to come before the loop below, which moves the commands away. Both steps run before the
    // result is tested, so what the callee queued ahead of an error still counts.
    apply_instance_effects(instance, nested.commands);
    for (auto& e : nested.commands) commands.push_back(std::move(e));
    if (!result) return fail_text(error_text(zem_x::interp::with_source_name(*instance.interpreter, result.error())));
  }
  return std::move(*result);
}

TextResult<ScriptInstance*> ScriptHost::other_script(Entity target, std::string_view kind) const {
  if (!scripts) return fail_text("scripts aren't reachable here");
  // A busy record (its call is running further up) counts as absent.
  auto it = scripts->find(target);
  // The pointer leads into `scripts`, so it must not be kept across changes to that map.
  if (it != scripts->end() && !it->second.busy && script_kind_matches(kind, it->second.path)) return &it->second;
  // Field access on the caller's own handle gets this advice when its record is busy or doesn't
  // match; invoke has already tested for it.
  if (target == entity)
    return fail_text(
        "this is the script that's running; use its fields and methods directly instead of through GetFeature");
  return fail_text(no_script_text(world, target, kind));
}

TextResult<XValue> ScriptHost::get_script_field(const FeatureHandle& handle, std::string_view name) {
  Entity target = entity_from_id(handle.entity);
  if (!world.is_alive(target)) return fail_text(std::string(kGone));
  std::string_view kind = handle.name.view();
  bool component = is_component_kind(kind);
  // Answered before any dispatch, so each kind of handle has this field. A missing Model, Sprite
  // or Camera reads as FALSE and is not an error.
  if (name == "Enabled") {
    if (const EnabledFlag* flag = enabled_flag(kind)) return XValue::boolean(flag->read(world, target));
    // Script kinds share the one key "Script", so a handle named after the file reads the same
    // switch as a general one.
    return XValue::boolean(!zem_gamesys::is_feature_disabled(world, target, component ? kind : "Script"));
  }
  // Reading a component's field is a call of the member with that name and no arguments.
  if (component) return dispatch(target, kind, name, {});

  auto found = other_script(target, kind);
  if (!found) return zem::fail(std::move(found));
  const ScriptInstance& instance = **found;
  if (!instance.object || !instance.object->is(ValueKind::Instance))
    return fail_text("this script has no class to read fields from");
  value::XInstance& inst = *instance.object->as_instance();
  if (auto field = value::get_instance_field(inst, name)) return std::move(*field);
  // Tried only after the field lookup, so a field hides a method of the same name.
  if (value::find_method(*inst.cls, name))
    return fail_text(fmt::format("`{0}` is a method; call it with {0}(...)", name));
  return fail_text(fmt::format("`{}` has no field `{}`", inst.cls->name().view(), name));
}

TextResult<void> ScriptHost::set_script_field(const FeatureHandle& handle, std::string_view name, XValue v) {
  Entity target = entity_from_id(handle.entity);
  if (!world.is_alive(target)) return fail_text(std::string(kGone));
  std::string_view kind = handle.name.view();
  bool component = is_component_kind(kind);
  if (name == "Enabled") {
    bool on = value::truthy(v);
    if (kind == "Transform" || kind == "Entity")
      return fail_text(fmt::format("{} can't be switched off; use BeActive(FALSE) for the whole object", kind));
    if (const EnabledFlag* flag = enabled_flag(kind)) {
      if (!flag->write(world, target, on)) return fail_text(fmt::format("no {}", kind));
      return {};
    }
    // The stored flag says what is off, hence the negation.
    zem_gamesys::set_feature_disabled(world, target, component ? kind : "Script", !on);
    // Switching Audio off also queues a stop for the object's source. Without a SoundCommands
    // resource nothing is queued and the assignment still succeeds.
    if (kind == "Audio" && !on)
      if (auto sounds = world.try_resource_mut<zem_gamesys::audio::SoundCommands>())
        sounds->commands.emplace_back(std::in_place_type<zem_gamesys::audio::StopSource>, target);
    return {};
  }
  if (component) {
    XValue arg[1] = {std::move(v)};
    // Writing the field Range calls the member SetRange with one argument, so a component field
    // can be set only if its module serves a member of that name.
    auto r = dispatch(target, kind, fmt::format("Set{}", name), arg);
    if (!r) return zem::fail(std::move(r));
    return {};
  }

  auto found = other_script(target, kind);
  if (!found) return zem::fail(std::move(found));
  const ScriptInstance& instance = **found;
  if (!instance.object || !instance.object->is(ValueKind::Instance))
    return fail_text("this script has no class to set fields on");
  return value::set_instance_field_checked(*instance.object, name, std::move(v));
}

}  // namespace zem_script::host
