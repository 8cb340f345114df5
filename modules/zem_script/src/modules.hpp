// The host modules served here, each in two halves: the entries of the host
// function table (which decline, returning none, what they do not serve) and
// the module dispatch proper.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zem_gamesys/components.hpp"
#include "zem_script/host.hpp"

namespace zem_script::host::detail {

using Args = std::span<const XValue>;
using Served = std::optional<TextResult<XValue>>;

inline std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }
inline std::unexpected<std::string> unknown_member(std::string_view method) {
  return std::unexpected(fmt::format("unknown member `{}`", method));
}

// ---- member tables ----
//
// Each module lists its members as entries (name, function); the host
// merges every table once into one map keyed by module and member, and a
// call site keeps the entry it found. The unknown-member and unknown-module
// texts come from that one place. Arguments are checked by each member:
// their usage texts name the member's own arguments.

using MemberFn = TextResult<XValue> (*)(ScriptHost& host, Entity target, Args args);
struct MemberEntry {
  std::string_view name;
  MemberFn run;
};
// Serves, by name, members a table does not list.
using RestFn = TextResult<XValue> (*)(ScriptHost& host, Entity target, std::string_view method, Args args);
struct ModuleTable {
  std::string_view name;
  std::span<const MemberEntry> members;
  RestFn rest = nullptr;  // none: a name the table lacks is an unknown member
  // For a name the table lacks, asked first: what the object lacks of
  // the module (empty when nothing), which is then the error instead.
  std::string_view (*lacking)(const World& world, Entity target) = nullptr;
};

// `lacking` of a module whose members need the object's C.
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
std::span<const ModuleTable> component_tables();  // Audio, Path, Sprite, Model, Light, Camera
std::span<const ModuleTable> time_tables();       // Time, Diagram
std::span<const ModuleTable> object_tables();     // Entity, Scene, Log

// The argument at i, or none past the end.
inline const XValue* arg_at(Args args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }
// An INDEX of the objects' INTEGER ids.
XValue id_list(const std::vector<Entity>& entities);

Served transform_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> transform_module(ScriptHost& host, Entity target, std::string_view method, Args args);

// Transform.Move: an entry of its own, which the module's dispatch serves
// through the same function.
TextResult<XValue> transform_move(ScriptHost& host, Entity target, Args args);

Served physics_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> physics_module(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> terrain_module(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> collider_table(ScriptHost& host, Entity target, std::string_view method, Args args);

TextResult<XValue> input_module(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> interface_table(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> cinematic_table(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> debug_table(ScriptHost& host, std::string_view method, Args args);

// The six feature functions (BeActive, IsActive, GetFeature, AddFeature,
// HasFeature, RemoveFeature).
TextResult<XValue> feature_function(ScriptHost& host, std::string_view function, Args args);
TextResult<XValue> save_table(ScriptHost& host, std::string_view method, Args args);

// INSTANTIATE (root) and INVOKE (child of the caller).
TextResult<XValue> instantiate(ScriptHost& host, Args args, bool invoke);
// A shape name, ignoring ASCII case.
std::optional<zem_gamesys::MeshKind> shape_named(std::string_view name);

}  // namespace zem_script::host::detail
