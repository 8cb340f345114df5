// WGSL to SPIR-V translation: the engine's own shader compiler.
//
// compile_wgsl() is what the rest of the engine calls. translate() is the
// lower-level entry that keeps the diagnostic's position for callers (and
// tests) that want it.
//
// Beyond standard WGSL the translator accepts:
// - `var<push_constant> name: T;` (one push-constant block per entry point);
// - `enable wgpu_ray_query;`: `acceleration_structure` bindings, `ray_query`
//   variables, `RayDesc(flags, cull_mask, t_min, t_max, origin, dir)`,
//   rayQueryInitialize / rayQueryProceed / rayQueryGetCommittedIntersection /
//   rayQueryGetCandidateIntersection / rayQueryConfirmIntersection /
//   rayQueryTerminate, `RayIntersection` and the RAY_FLAG_* and
//   RAY_QUERY_INTERSECTION_* constants;
// - `enable wgpu_ray_tracing_pipeline;`: stages `@ray_generation`, `@miss`
//   and `@closest_hit` (with `@incoming_payload(name)`), module variables
//   `var<ray_payload>` and `var<incoming_ray_payload>`,
//   `traceRay(acceleration_structure, RayDesc(...), &payload)` and the
//   built-ins ray_invocation_id, num_ray_invocations, instance_custom_data,
//   geometry_index, world_ray_origin, world_ray_direction and hit_t;
// - `enable primitive_index;`: `@builtin(primitive_index)` (fragment and
//   ray-tracing stages).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_wgsl {

// Optional language features the translator may allow.
struct Capabilities {
  bool push_constants = true;         // var<push_constant>
  bool ray_queries = false;           // ray_query, acceleration_structure, rayQuery*
  bool ray_tracing_pipeline = false;  // ray-generation, miss and closest-hit stages
};

// One error, pointing at the WGSL text (1-based line and column).
struct Diagnostic {
  std::string message;
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t length = 1;        // characters the caret underlines
  bool writer_error = false;  // raised while writing SPIR-V, not while checking

  // The readable form: message, "wgsl:line:column", the offending source
  // line and a caret under the position.
  std::string render(std::string_view source) const;
};

// The capabilities compile_wgsl() chooses for a text: push constants always,
// ray queries and ray-tracing stages when their enable directive appears
// anywhere in the text (a plain substring search).
Capabilities capabilities_for(std::string_view source);

// Translates one WGSL module (every entry point) to SPIR-V words.
zem::Expected<std::vector<uint32_t>, Diagnostic> translate(std::string_view source, const Capabilities& caps);

// Translates WGSL text to SPIR-V words. `name` labels the module in errors:
// "shader {name}: {diagnostic}", or "shader {name}: SPIR-V generation
// failed: {message}" for a writer failure.
zem::Result<std::vector<uint32_t>> compile_wgsl(std::string_view source, std::string_view name);

}  // namespace zem_wgsl
