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

// The argument at i, or none past the end.
inline const XValue* arg_at(Args args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }
// An INDEX of the objects' INTEGER ids.
XValue id_list(const std::vector<Entity>& entities);

Served transform_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> transform_module(ScriptHost& host, Entity target, std::string_view method, Args args);

Served entity_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> entity_module(ScriptHost& host, Entity target, std::string_view method, Args args);
Served scene_table(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> scene_module(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> log_module(ScriptHost& host, std::string_view method, Args args);

// Members served by a function of their own, which a resolved call site
// reaches without the module's name tests; the module dispatch serves the
// same names through the same functions.
TextResult<XValue> transform_move(ScriptHost& host, Entity target, Args args);
TextResult<XValue> time_delta(ScriptHost& host, Entity target, Args args);
TextResult<XValue> time_elapsed(ScriptHost& host, Entity target, Args args);

Served time_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> time_module(ScriptHost& host, std::string_view method, Args args);
Served diagram_table(ScriptHost& host, Entity target, std::string_view method, Args args);

Served physics_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> physics_module(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> terrain_module(ScriptHost& host, std::string_view method, Args args);
TextResult<XValue> collider_table(ScriptHost& host, Entity target, std::string_view method, Args args);

TextResult<XValue> audio_module(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> path_module(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> sprite_module(ScriptHost& host, Entity target, std::string_view method, Args args);
Served model_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> model_module(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> light_table(ScriptHost& host, Entity target, std::string_view method, Args args);
TextResult<XValue> camera_table(ScriptHost& host, Entity target, std::string_view method, Args args);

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
