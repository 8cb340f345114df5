// The script runtime: one running x script per object that carries a
// Script component, the effects host functions queue during a call, and the
// operations everything else rests on (loading, calling, applying effects,
// converting saved field values).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_resource/resources.hpp"
#include "zem_x/error.hpp"
#include "zem_x/interp.hpp"
#include "zem_x/value.hpp"

namespace zem_script {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::FieldValue;
using zem_resource::Resources;
using zem_resource::TimeStamp;
using zem_x::XError;
using zem_x::value::XValue;

// A delayed or repeating call of one of the script's own methods.
struct ScriptTimer {
  std::optional<double> interval;  // seconds; present for a repeating timer
  std::string method;
  std::vector<XValue> args;
  std::int64_t id = 0;
  double due = 0.0;  // game time (Time.elapsed) at which it fires
};

struct RunningCoroutine {
  zem_x::interp::Coroutine state;
  std::int64_t id = 0;
  double wake = 0.0;  // resumed at or after this game time
};

struct CoroutineStart {
  std::string method;
  std::int64_t id = 0;
  std::vector<XValue> args;
};

// What a host function asks of the runtime; applied after the call returns.
namespace effect {
struct AddTimer {
  ScriptTimer timer;
};
struct Despawn {
  Entity entity;
};
struct SceneRequest {
  zem_gamesys::scenes::SceneRequest request;
};
struct CancelTimer {
  std::int64_t id = 0;
};
struct StartCoroutine {
  CoroutineStart start;
};
struct StopCoroutine {
  std::int64_t id = 0;
};
}  // namespace effect

using ScriptEffect = std::variant<effect::AddTimer, effect::Despawn, effect::SceneRequest, effect::CancelTimer,
                                  effect::StartCoroutine, effect::StopCoroutine>;

// The lifecycle methods the systems call, each found once when the object
// is made.
enum class Hook : std::uint8_t {
  Init,
  Update,
  FixedUpdate,
  LateUpdate,
  Final,
  OnCollision,
  OnCollisionEnd,
  OnTrigger,
  OnTriggerEnd,
  OnClick,
};
inline constexpr std::array<std::string_view, 10> kHookNames = {
    "Init",        "Update",         "FixedUpdate", "LateUpdate",   "Final",
    "OnCollision", "OnCollisionEnd", "OnTrigger",   "OnTriggerEnd", "OnClick"};

// The running script of one object.
struct ScriptInstance {
  std::string path;  // Script.path as written in the component
  // Declared before everything holding x values, so it is released last.
  std::unique_ptr<zem_x::interp::Interpreter> interpreter;
  std::vector<ScriptTimer> timers;
  std::vector<RunningCoroutine> coroutines;
  std::vector<CoroutineStart> coroutine_starts;
  std::optional<TimeStamp> modified;  // file time when loaded
  std::optional<XValue> object;       // none when the program declares no class
  bool started = false;               // Init has been called
  bool failed = true;                 // no further calls while set
  // Set while one of its calls runs: the record stays where it is, and other
  // scripts' host functions treat it as absent, as though taken out.
  bool busy = false;
  // The class's lifecycle methods (null where it has none); all null for a
  // script without a class, whose functions are found by name.
  std::array<const zem_x::FunctionDecl*, kHookNames.size()> hooks{};
  // A script added for the object while this one was busy: it takes this
  // record's place when the call returns.
  std::unique_ptr<ScriptInstance> replacement;

  const zem_x::FunctionDecl* hook(Hook h) const { return hooks[static_cast<std::size_t>(h)]; }
};

// Marks a record busy for one call of it; when the call ends (or unwinds)
// the record is free again, or gives way to its replacement.
class BusyRecord {
public:
  explicit BusyRecord(ScriptInstance& record) : record_(record) { record_.busy = true; }
  ~BusyRecord();
  BusyRecord(const BusyRecord&) = delete;
  BusyRecord& operator=(const BusyRecord&) = delete;

private:
  ScriptInstance& record_;
};

using ScriptInstances = std::unordered_map<Entity, ScriptInstance>;

// One entry of a field listing, for the inspector and diagrams.
struct EditFieldInfo {
  std::string name;
  std::string type;   // as the x language writes it: "FLOAT", a class name, ...
  std::string value;  // as DISPLAY shows it
  std::optional<FieldValue> saved;
  zem_x::FieldAccess kind = zem_x::FieldAccess::Edit;
  friend bool operator==(const EditFieldInfo&, const EditFieldInfo&) = default;
};

struct EditFieldListing {
  std::vector<EditFieldInfo> fields;
  std::optional<std::string> error;
  friend bool operator==(const EditFieldListing&, const EditFieldListing&) = default;
};

struct CachedListing {
  EditFieldListing listing;
  std::optional<TimeStamp> modified;
};

// A script file parsed once for every object that runs it (parsed trees are
// shared between interpreters), kept while its file time stays the same.
struct ParsedScript {
  std::optional<TimeStamp> modified;
  std::shared_ptr<const zem_x::XProgram> program;
};
using ParsedScripts = std::unordered_map<std::string, ParsedScript>;

// The objects a frame ran and what that list was made from: the script
// system keeps it while none of that has changed, so a steady frame neither
// finds the records again nor walks the hierarchy.
struct RunPlan {
  struct Object {
    Entity entity;
    ScriptInstance* record;
  };
  std::vector<Object> objects;
  // Changes of Script, Inactive, Parent and DisabledFeatures when made.
  using Reading = std::array<std::uint64_t, 4>;
  Reading reading{};
  std::size_t records = 0;  // the number of records after it was made
  bool valid = false;
};
struct ScriptRuntime {
  static constexpr std::string_view kTypeName = "zem_script::ScriptRuntime";
  ScriptInstances instances;
  RunPlan plan;
  ParsedScripts parsed;
  std::unordered_map<std::string, CachedListing> field_cache;
  double last_reload_check = 0.0;  // game time of the last hot-reload check
  float fixed_accumulator = 0.0f;  // scaled time not yet used by fixed steps
};

// Loads and instantiates the script for one object. Always returns a record;
// one whose loading failed has `failed` set and has been reported. With
// `parsed`, a file whose time is unchanged is not read and parsed again.
ScriptInstance load_script(World& world, Entity entity, std::string_view path, const Resources* resources,
                           ParsedScripts* parsed = nullptr);

// Calls a method (or, without a class, a top-level function) of a running
// script; quietly nothing when the record failed or the method is absent.
// A failing call marks the record failed and reports the error.
void call_script_method(World& world, Entity entity, ScriptInstance& instance, std::string_view method,
                        std::vector<XValue> args, const Resources* resources, ScriptInstances* scripts);
// The same for a lifecycle method, through the method found at load.
void call_script_hook(World& world, Entity entity, ScriptInstance& instance, Hook hook, std::span<const XValue> args,
                      const Resources* resources, ScriptInstances* scripts);

// One error line (source "x", level 2): the error's display text, with the
// path in front when the error names no source.
void report_script_error(World& world, std::string_view path, const XError& error);

// Moves timers and coroutine effects into the instance; the rest stays.
void apply_instance_effects(ScriptInstance& instance, std::vector<ScriptEffect>& commands);
// Applies and drops what remains: despawns and scene requests.
void apply_world_effects(World& world, std::vector<ScriptEffect>& commands);

std::optional<XValue> convert_saved_value(const zem_x::DeclaredType& type, const FieldValue& value);
std::optional<FieldValue> saved_value_of(const XValue& value);

// The class name of the instance's object, else the file stem of its path.
std::string script_class_name(const ScriptInstance& instance);

// The final path component without its last extension; "" for a path that
// ends in ".." or a root.
std::string file_stem(std::string_view path);

// True when the script has the method along its class chain, or, without a
// class, a top-level function of that name.
bool script_has_method(const ScriptInstance& instance, std::string_view method);

// The display text of an x error without the blank it starts with when it
// names neither source nor line.
std::string error_text(const XError& error);

// Whether the field is declared EDIT by the class or, failing that, by the
// nearest ancestor that declares it.
bool is_edit_field(const zem_x::value::XClass& cls, std::string_view name);

// Refuses a project path a script names that is absolute or leaves the
// project (through ".." or a link); the error's message says why.
zem::Result<void> check_project_path(const Resources* resources, std::string_view path);

}  // namespace zem_script
