/*
 * Loads a script file into a ScriptInstance, runs its functions and hooks, and carries out what
 * they asked for. Loading checks the path, reuses or parses the program, runs it, makes an object
 * from one of its classes and lays the saved field values over the defaults. A load or call gets
 * its own ScriptHost, which collects requests as effects while the interpreter runs; they are
 * applied after it returns, those of the instance before those of the world. An error goes to the
 * console, and one raised during a call marks the instance failed, which stops later calls.
 */
#include "zem_script/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zem_core/console.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_script/host.hpp"
#include "zem_x/parser.hpp"

namespace zem_script {

namespace value = zem_x::value;
using value::ValueKind;

namespace {

// Without a Console resource the message is dropped, so loading and calling scripts also work in a
// world that has none.
void console_line(World& world, std::uint8_t level, std::string text) {
  if (auto console = world.try_resource_mut<zem_core::Console>())
    zem_core::console_push(*console, level, "x", std::move(text));
}

// Folds ASCII letters only; other bytes must match exactly. Used to match a class name to the
// script's file name.
bool lower_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Searches the class first and then its parents, and the nearest declaration decides. A field
// redeclared without Edit access therefore hides an Edit field of the same name in a parent.
bool is_edit_field(const value::XClass& cls, std::string_view name) {
  for (const value::XClass* c = &cls; c; c = c->parent.get())
    for (const auto& f : c->decl->fields)
      if (f.name.view() == name) return f.access == zem_x::FieldAccess::Edit;
  return false;
}

// Strips a single leading space, so the text can follow a "path: " prefix without a double gap.
std::string error_text(const XError& error) {
  std::string text = zem_x::xerror_display(error);
  if (text.starts_with(' ')) text.erase(0, 1);
  return text;
}

// Only the last dot is cut: "scripts/Player.x" gives "Player" and "a.b.x" gives "a.b". A name
// starting with its only dot is kept whole, as in ".hidden". A path ending in a slash, "." or ".."
// gives an empty string.
std::string file_stem(std::string_view path) {
  std::string_view name = path;
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

zem::Result<void> check_project_path(const Resources* resources, std::string_view path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  // Absolute, home and drive paths are refused before any lookup. Leading blanks are skipped for
  // this test, so " /data" is refused just like "/data".
  if (trimmed.starts_with('/') || trimmed.starts_with('\\') || trimmed.starts_with('~') ||
      (trimmed.size() >= 2 && trimmed[1] == ':'))
    return zem::fail("`{}` is not a project path: name files relative to the project folder", path);
  // With an ordinary project folder, resolve has the final say. A pack, or no resources at all,
  // leaves only the segment test below.
  if (resources && !resources->pack()) {
    if (auto resolved = resources->resolve(path); !resolved) return zem::fail(std::move(resolved.error()));
  } else {
    // Without the folder at hand only the text can be checked.
    std::size_t start = 0;
    // Compares whole segments between slashes of either kind: "a/../b" is refused at its second
    // segment, while "a..b" passes. Segments aren't collapsed, so "a/b/../c" is refused even
    // though it would end up inside.
    while (start <= trimmed.size()) {
      std::size_t end = trimmed.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = trimmed.size();
      if (trimmed.substr(start, end - start) == "..")
        return zem::fail("resource path `{}` must stay inside the project", trimmed);
      start = end + 1;
    }
  }
  return {};
}

void report_script_error(World& world, std::string_view path, const XError& error) {
  std::string text = error_text(error);
  // The path is put in front only when the error has no source of its own, so the file isn't named
  // twice.
  if (error.source.empty()) text = fmt::format("{}: {}", path, text);
  console_line(world, 2, std::move(text));
}

// Nothing means the saved value no longer fits the field's type, and the caller then keeps the
// default. Numbers may cross between Integer and Float, but text, booleans and vectors must match
// exactly.
std::optional<XValue> convert_saved_value(const zem_x::DeclaredType& type, const FieldValue& saved) {
  using zem_x::TypeKind;
  switch (type.kind) {
    case TypeKind::String:
      if (auto* s = std::get_if<std::string>(&saved)) return XValue::string(*s);
      return std::nullopt;
    case TypeKind::Integer:
      if (auto* i = std::get_if<std::int64_t>(&saved)) return XValue::integer(*i);
      if (auto* d = std::get_if<double>(&saved)) {
        // Only whole numbers convert: 3.0 becomes 3 and 3.5 is turned down. The finite test is
        // needed as well, because an infinity equals its own truncation.
        if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
        return XValue::integer(value::saturate_to_integer(*d));
      }
      return std::nullopt;
    case TypeKind::Float:
      if (auto* d = std::get_if<double>(&saved)) return XValue::number(*d);
      if (auto* i = std::get_if<std::int64_t>(&saved)) return XValue::number(static_cast<double>(*i));
      return std::nullopt;
    case TypeKind::Bool:
      if (auto* b = std::get_if<bool>(&saved)) return XValue::boolean(*b);
      return std::nullopt;
    case TypeKind::Vector:
      if (auto* v = std::get_if<std::array<double, 3>>(&saved)) return XValue::vector((*v)[0], (*v)[1], (*v)[2]);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The opposite direction to convert_saved_value. Kinds without a saved form, null among them, give
// nothing.
std::optional<FieldValue> saved_value_of(const XValue& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return FieldValue(v.as_bool());
    case ValueKind::Integer:
      return FieldValue(v.as_integer());
    case ValueKind::Float:
      return FieldValue(v.as_float());
    case ValueKind::String:
      return FieldValue(std::string(v.as_string().view()));
    case ValueKind::Vector: {
      auto p = v.as_vector();
      return FieldValue(std::array<double, 3>{p.x, p.y, p.z});
    }
    default:
      return std::nullopt;
  }
}

// An instance reports its class; a script that has no object, for example after a failed load,
// falls back to the file name without extension.
std::string script_class_name(const ScriptInstance& instance) {
  if (instance.object && instance.object->is(ValueKind::Instance))
    return std::string(instance.object->as_instance()->cls->name().view());
  return file_stem(instance.path);
}

// Without an object, the script's top-level functions are what can be called, so those are
// searched. A record without an interpreter has no methods.
bool script_has_method(const ScriptInstance& instance, std::string_view method) {
  if (!instance.object) return instance.interpreter && zem_x::interp::has_function(*instance.interpreter, method);
  return zem_x::interp::instance_has_method(*instance.object, method);
}

ScriptInstance load_script(World& world, Entity entity, std::string_view path, const Resources* resources,
                           ParsedScripts* parsed) {
  ScriptInstance record;
  record.path = std::string(path);
  record.interpreter = std::make_unique<zem_x::interp::Interpreter>(std::string(path));
  // Read before the text. If the file changes in between, the newer program is cached under the
  // older time, so the next load sees a mismatch and parses again.
  if (resources) record.modified = resources->modified_secs(path);

  if (!resources) {
    console_line(world, 2, fmt::format("{}: no project resources available", path));
    return record;
  }
  if (auto allowed = check_project_path(resources, path); !allowed) {
    console_line(world, 2, fmt::format("{}: {}", path, allowed.error()));
    return record;
  }
  std::shared_ptr<const zem_x::XProgram> program;
  // A parsed program is reused only when the times are equal, so a file put back to an older time
  // is parsed again as well. Without a known time the cache is neither read nor filled, and a
  // program that failed to parse is never stored.
  if (parsed && record.modified)
    if (auto it = parsed->find(std::string(path)); it != parsed->end() && it->second.modified == record.modified)
      program = it->second.program;
  if (!program) {
    auto text = resources->read_text(path);
    if (!text) {
      console_line(world, 2, fmt::format("{}: {}", path, text.error().to_string()));
      return record;
    }
    auto fresh = zem_x::parser::parse_program(*text);
    if (!fresh) {
      report_script_error(world, path, fresh.error());
      return record;
    }
    program = std::make_shared<const zem_x::XProgram>(std::move(*fresh));
    if (parsed && record.modified) parsed->insert_or_assign(std::string(path), ParsedScript{record.modified, program});
  }

  host::ScriptHost host(world, entity, resources, nullptr);
  // Held back until the effects have been applied, so despawns and scene requests made before the
  // error still take place.
  std::optional<XError> failure;
  if (auto ran = zem_x::interp::run_program(*record.interpreter, *program, host); !ran) {
    failure = zem_x::interp::with_source_name(*record.interpreter, ran.error());
  } else {
    auto classes = zem_x::interp::classes_sorted(*record.interpreter);
    // A script without classes is valid: object stays empty and calls go to its top-level
    // functions.
    if (!classes.empty()) {
      std::string stem = file_stem(path);
      // The first class in sorted order is the fallback, and a class named like the file wins over
      // it. For Player.x with Enemy and Player that is Player; for Main.x with the same two it is
      // Enemy.
      std::string chosen = classes.front();
      for (const auto& c : classes)
        if (lower_equal(c, stem)) {
          chosen = c;
          break;
        }
      auto made = zem_x::interp::new_instance(*record.interpreter, chosen, {}, host);
      if (made)
        record.object = std::move(*made);
      else
        failure = zem_x::interp::with_source_name(*record.interpreter, made.error());
    }
  }
  // Timers and coroutines asked for while loading have no record to go to.
  std::erase_if(host.commands, [](const ScriptEffect& e) {
    return !std::holds_alternative<effect::Despawn>(e) && !std::holds_alternative<effect::SceneRequest>(e);
  });
  apply_world_effects(world, host.commands);
  if (failure) {
    record.object.reset();
    report_script_error(world, path, *failure);
    return record;
  }

  if (record.object && record.object->is(ValueKind::Instance)) {
    // A copy, so no reference into the component is held while console_line changes the world.
    std::optional<zem_gamesys::Script> script = world.get_cloned<zem_gamesys::Script>(entity);
    if (script) {
      value::XInstance& inst = *record.object->as_instance();
      for (const auto& [name, saved] : script->values) {
        if (!is_edit_field(*inst.cls, name)) {
          console_line(
              world, 1,
              fmt::format("{}: `{}` has a saved value but isn't an EDIT field (any more); ignoring it", path, name));
          continue;
        }
        // A field whose type can't be found is treated like a value that doesn't fit: a warning,
        // and the script's default stays.
        auto type = value::instance_field_type(inst, name);
        std::optional<XValue> converted = type ? convert_saved_value(*type, saved) : std::nullopt;
        if (!converted) {
          console_line(world, 1,
                       fmt::format("{}: the saved value for `{}` doesn't fit its type any more; using the script's "
                                   "default",
                                   path, name));
          continue;
        }
        value::set_instance_field(inst, name, std::move(*converted));
      }
    }
  }
  if (record.object && record.object->is(ValueKind::Instance)) {
    const value::XClass& cls = *record.object->as_instance()->cls;
    // Hooks are looked up once here so that call_script_hook needs no search by name. Slots follow
    // kHookNames, which call_script_hook indexes with the Hook value, so the two orders must
    // agree. The pointers are borrowed from the class.
    for (std::size_t h = 0; h < kHookNames.size(); ++h)
      if (const value::FunctionRef* fn = value::find_method(cls, kHookNames[h])) record.hooks[h] = fn->get();
  }
  // Reached only when everything above succeeded; the earlier returns leave the flag at its
  // initial value.
  record.failed = false;
  return record;
}

// Puts a waiting replacement in place once the record is no longer in use. It is first moved into
// a local, because the assignment overwrites record_, including the member that owned the
// replacement.
BusyRecord::~BusyRecord() {
  record_.busy = false;
  if (record_.replacement) {
    std::unique_ptr<ScriptInstance> next = std::move(record_.replacement);
    record_ = std::move(*next);
  }
}

namespace {

// What follows every call of a running script: its effects, and a failure
// reported and remembered.
void finish_call(World& world, ScriptInstance& instance, host::ScriptHost& host,
                 const std::expected<XValue, XError>& result) {
  // The order matters: this call takes out timers and coroutines and leaves the others, whereas
  // apply_world_effects empties the list and would discard them. Both run even when the script
  // failed.
  apply_instance_effects(instance, host.commands);
  apply_world_effects(world, host.commands);
  if (!result) {
    instance.failed = true;
    report_script_error(world, instance.path, zem_x::interp::with_source_name(*instance.interpreter, result.error()));
  }
}

}  // namespace

void call_script_method(World& world, Entity entity, ScriptInstance& instance, std::string_view method,
                        std::vector<XValue> args, const Resources* resources, ScriptInstances* scripts) {
  // A failed script stays silent, so its error isn't reported again on later calls. A method the
  // script doesn't define is no error either; the call simply returns.
  if (instance.failed || !instance.interpreter) return;
  bool top_level = !instance.object;
  if (top_level) {
    if (!zem_x::interp::has_function(*instance.interpreter, method)) return;
  } else if (!instance.object->is(ValueKind::Instance) ||
             !value::find_method(*instance.object->as_instance()->cls, method)) {
    return;
  }
  host::ScriptHost host(world, entity, resources, scripts);
  auto result =
      top_level ? zem_x::interp::call_function(*instance.interpreter, method, std::move(args), host)
                : zem_x::interp::call_method(*instance.interpreter, *instance.object, method, std::move(args), host);
  finish_call(world, instance, host, result);
}

void call_script_hook(World& world, Entity entity, ScriptInstance& instance, Hook hook, std::span<const XValue> args,
                      const Resources* resources, ScriptInstances* scripts) {
  // A script without an object has no resolved hooks, so the hook is called by name as a top-level
  // function.
  if (!instance.object) {
    call_script_method(world, entity, instance, kHookNames[static_cast<std::size_t>(hook)],
                       std::vector<XValue>(args.begin(), args.end()), resources, scripts);
    return;
  }
  const zem_x::FunctionDecl* fn = instance.hook(hook);
  if (instance.failed || !fn) return;
  host::ScriptHost host(world, entity, resources, scripts);
  auto result = zem_x::interp::call_method(*instance.interpreter, *instance.object, *fn, args, host);
  finish_call(world, instance, host, result);
}

// Effects are handled in the order the script made them, so a timer added and cancelled within one
// call is gone again at the end. World effects stay in commands in their original order.
void apply_instance_effects(ScriptInstance& instance, std::vector<ScriptEffect>& commands) {
  if (commands.empty()) return;
  std::vector<ScriptEffect> rest;
  for (auto& e : commands) {
    if (auto* add = std::get_if<effect::AddTimer>(&e)) {
      instance.timers.push_back(std::move(add->timer));
    } else if (auto* cancel = std::get_if<effect::CancelTimer>(&e)) {
      std::erase_if(instance.timers, [&](const ScriptTimer& t) { return t.id == cancel->id; });
    } else if (auto* start = std::get_if<effect::StartCoroutine>(&e)) {
      instance.coroutine_starts.push_back(std::move(start->start));
    } else if (auto* stop = std::get_if<effect::StopCoroutine>(&e)) {
      std::erase_if(instance.coroutines, [&](const RunningCoroutine& c) { return c.id == stop->id; });
      // A coroutine started in this same call is still waiting here and not yet running, so both
      // lists have to be searched.
      std::erase_if(instance.coroutine_starts, [&](const CoroutineStart& c) { return c.id == stop->id; });
    } else {
      rest.push_back(std::move(e));
    }
  }
  commands = std::move(rest);
}

void apply_world_effects(World& world, std::vector<ScriptEffect>& commands) {
  if (commands.empty()) return;
  // The list is taken over and cleared first, so the same effects can't be applied twice through
  // the caller's vector. Kinds other than Despawn and SceneRequest are dropped.
  std::vector<ScriptEffect> list = std::move(commands);
  commands.clear();
  for (auto& e : list) {
    if (auto* d = std::get_if<effect::Despawn>(&e))
      zem_scene::despawn_recursive(world, d->entity);
    else if (auto* r = std::get_if<effect::SceneRequest>(&e))
      zem_gamesys::scenes::push_scene_request(world, std::move(r->request));
  }
}

}  // namespace zem_script
