// The host object x code reaches the engine through, one per call into a
// script, with the argument conversions every host module shares and the
// conversions of values that cross to and from visual-logic diagrams.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_gamesys/resources.hpp"
#include "zem_script/runtime.hpp"
#include "zem_x/host.hpp"

namespace zem_script::host {

using zem_gamesys::bridge::BridgeValue;
using zem_x::value::FeatureHandle;
using zem_x::value::TextResult;

// The 20 module names scripts can name, in the order of the name test.
inline constexpr std::array<std::string_view, 20> kModuleNames = {
    "Transform", "Time",     "Path",  "Input",   "Entity", "Scene",  "Sprite", "Model", "Log",       "Physics",
    "Terrain",   "Collider", "Audio", "Diagram", "Light",  "Camera", "Save",   "Debug", "Interface", "Cinematic"};

// Feature kinds that name a component, in the order messages list them;
// any other kind names a script.
inline constexpr std::array<std::string_view, 13> kComponentKinds = {
    "Transform", "Entity", "Model",  "Sprite",  "Physics", "Collider", "Audio",
    "Path",      "Light",  "Camera", "Terrain", "Diagram", "Particles"};

bool is_component_kind(std::string_view kind);

// Mesh shapes by number (Cube 0 ... Pyramid 6), as messages list them.
inline constexpr std::array<std::string_view, 7> kShapeNames = {"Cube",     "Sphere", "Plane",  "Quad",
                                                                "Cylinder", "Torus",  "Pyramid"};

// Debug lines: opaque yellow unless a colour is given; the list keeps at
// most this many lines (the oldest make room).
inline constexpr glm::vec4 kDebugLineColour{1.0f, 0.9f, 0.2f, 1.0f};
inline constexpr std::size_t kMaxDebugLines = 65536;

// "#rrggbbaa" of a colour whose channels run 0..1 (NaN counts as 0).
std::string colour_text(glm::vec4 colour);

class ScriptHost final : public zem_x::interp::ScriptHost {
public:
  ScriptHost(World& world, Entity entity, const Resources* resources, ScriptInstances* scripts)
      : resources(resources), world(world), entity(entity), scripts(scripts) {}

  const Resources* resources;  // none where no project is available
  World& world;
  std::vector<ScriptEffect> commands;
  Entity entity;             // the object whose script runs
  ScriptInstances* scripts;  // none where other scripts can't be reached

  bool is_module(std::string_view name) override;
  TextResult<XValue> call_module(std::string_view module, std::string_view method,
                                 std::span<const XValue> args) override;
  void display(std::string_view text) override;
  std::optional<std::string> read_module_source(std::string_view path) override;
  TextResult<XValue> instantiate(std::span<const XValue> args, bool invoke) override;
  TextResult<XValue> call_object(std::string_view function, std::span<const XValue> args) override;
  TextResult<XValue> invoke(const FeatureHandle& handle, std::string_view method,
                            std::span<const XValue> args) override;
  TextResult<XValue> get_script_field(const FeatureHandle& handle, std::string_view name) override;
  TextResult<void> set_script_field(const FeatureHandle& handle, std::string_view name, XValue value) override;
  // Call sites keep the module's server found by name once.
  const void* resolver() const override;
  const void* resolve_module(std::string_view module, std::string_view method) override;
  TextResult<XValue> call_resolved(const void* entry, std::string_view module, std::string_view method,
                                   std::span<const XValue> args) override;

  // Module.Method(args) on behalf of `target` (the caller, or the object of
  // a feature handle), served through the modules' member tables.
  TextResult<XValue> dispatch(Entity target, std::string_view module, std::string_view method,
                              std::span<const XValue> args);

private:
  // The running script of another object that a script-kind handle names
  // (fields only: methods check for the caller first).
  TextResult<ScriptInstance*> other_script(Entity target, std::string_view kind) const;
};

// ---- entity ids and names ----

// (generation << 32) | index, as scripts see an object.
std::int64_t entity_id(Entity entity);
Entity entity_from_id(std::int64_t id);
// The Name text, else "{index}v{generation}".
std::string display_name(const World& world, Entity entity);

// ---- argument conversions ----

TextResult<float> to_number(const XValue& value, std::string_view name);
// One VECTOR, or two ("x", "y") or three ("x", "y", "z") numbers.
TextResult<glm::vec3> to_vector(std::span<const XValue> args);
// A VECTOR (alpha 1), a VECTOR and "alpha", "r", "g", "b", or four numbers.
TextResult<glm::vec4> to_colour(std::span<const XValue> args);
// An INTEGER or integral FLOAT naming a living object.
TextResult<Entity> to_entity(const World& world, const XValue& value);
TextResult<double> to_described_number(const XValue* value, std::string_view description);
TextResult<glm::vec3> to_described_vector(const XValue* value, std::string_view description);
// Absent or NULL: every layer; n: bit n (clamped to 0..31); an INDEX: the
// bits combined.
TextResult<std::uint32_t> to_layer_mask(const XValue* value);

XValue vector_value(glm::vec3 v);

// ---- diagram values ----

XValue from_bridge(const BridgeValue& value);
std::optional<BridgeValue> to_bridge(const XValue& value);

// ---- ids of timers and coroutines ----

// The next id of the process-wide counter (1, 2, 3, ...; never reset).
std::int64_t next_script_id();

}  // namespace zem_script::host
