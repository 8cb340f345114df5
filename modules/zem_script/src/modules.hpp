// The host modules served here: each lists its members in a table of
// entries, and the host serves every call through those tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zem_gamesys/components.hpp"
#include "zem_script/host.hpp"

namespace zem_script::host::detail {

using Args = std::span<const XValue>;

inline std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }
inline std::unexpected<std::string> unknown_member(std::string_view method) {
  return std::unexpected(fmt::format("unknown member `{}`", method));
}

// ---- member tables ----
//
// Each module lists its members as entries (name, what they take,
// function); the host merges every table once into one map keyed by module
// and member, and a call site keeps the entry it found. The checks a call
// goes through come from that one place, in this order: the module's guard;
// then an `ahead` entry that takes the call, or else the member's need, its
// argument count and the member itself; a name no table lists gets the
// module's lack, else its `rest`, else "unknown member".

using MemberFn = TextResult<XValue> (*)(ScriptHost& host, Entity target, Args args);

// What a member takes: from `min` to `max` arguments, the first `texts` of
// them STRINGs. A call outside that fails with the entry's usage text.
struct Takes {
  static constexpr std::uint8_t kAny = 255;
  std::uint8_t min = 0;
  std::uint8_t max = kAny;
  std::uint8_t texts = 0;

  bool admits(Args args) const {
    if (args.size() < min || (max != kAny && args.size() > max)) return false;
    for (std::size_t i = 0; i < texts; ++i)
      if (!args[i].is(zem_x::value::ValueKind::String)) return false;
    return true;
  }
};
inline constexpr Takes kAnyArguments{};
inline constexpr Takes kNoArguments{0, 0};
inline constexpr Takes kOneOrMore{1};
inline constexpr Takes kTextFirst{1, Takes::kAny, 1};

// What a call lacks of the object or the world (empty when nothing).
using LackFn = std::string_view (*)(const World& world, Entity target);

struct MemberEntry {
  std::string_view name;
  MemberFn run;
  Takes takes = kAnyArguments;
  std::string_view usage = {};  // the error when `takes` does not admit the call
  LackFn needs = nullptr;       // asked before the arguments are counted
};

// Asked before any member of its module, listed or not.
using GuardFn = TextResult<void> (*)(ScriptHost& host, Entity target, std::string_view method, Args args);
// Serves, by name, members a table does not list.
using RestFn = TextResult<XValue> (*)(ScriptHost& host, Entity target, std::string_view method, Args args);

struct ModuleTable {
  std::string_view name;
  // Entries served before `members`, each only for the calls its `takes`
  // admits; another call of that name goes on to `members`. What they serve
  // is reached through the module and feature handles, not by the routes
  // that reach `members` alone (Scene's for Transform).
  std::span<const MemberEntry> ahead = {};
  std::span<const MemberEntry> members = {};
  GuardFn guard = nullptr;
  // For a name the table lacks, asked first: what the object lacks of the
  // module, which is then the error instead of "unknown member".
  LackFn lacking = nullptr;
  RestFn rest = nullptr;  // none: a name the table lacks is an unknown member
};

// A member's need (or a module's lack) of the object's C: `Text` when the
// object has none.
template <class C, const std::string_view* Text>
std::string_view lacks_component(const World& world, Entity target) {
  return world.has<C>(target) ? std::string_view() : *Text;
}

// Runs body(component) on the target's C, or fails with `missing`.
template <class C, class F>
TextResult<XValue> on_component(ScriptHost& host, Entity target, std::string_view missing, F&& body) {
  auto c = host.world.get_mut<C>(target);
  if (!c) return fail_text(std::string(missing));
  return body(*c);
}

// The tables of the modules, one function per file that serves them.
std::span<const ModuleTable> transform_tables();  // Transform
std::span<const ModuleTable> physics_tables();    // Physics, Terrain, Collider
std::span<const ModuleTable> component_tables();  // Audio, Path, Sprite, Model, Light, Camera
std::span<const ModuleTable> time_tables();       // Time, Diagram
std::span<const ModuleTable> object_tables();     // Entity, Scene, Log
std::span<const ModuleTable> game_tables();       // Input, Interface, Cinematic, Debug
std::span<const ModuleTable> save_tables();       // Save

// Module.method on `target` through the module's `members` alone (its
// `ahead` entries left out), with every check a call makes.
TextResult<XValue> call_members(ScriptHost& host, Entity target, std::string_view module, std::string_view method,
                                Args args);

// The argument at i, or none past the end.
inline const XValue* arg_at(Args args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }
// An INDEX of the objects' INTEGER ids.
XValue id_list(const std::vector<Entity>& entities);

// The six feature functions (BeActive, IsActive, GetFeature, AddFeature,
// HasFeature, RemoveFeature), served like module members for the caller.
std::span<const MemberEntry> feature_functions();

// INSTANTIATE (root) and INVOKE (child of the caller).
TextResult<XValue> instantiate(ScriptHost& host, Args args, bool invoke);
// A shape name, ignoring ASCII case.
std::optional<zem_gamesys::MeshKind> shape_named(std::string_view name);

}  // namespace zem_script::host::detail
