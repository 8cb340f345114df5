// Placement of a view's caster sets in the shadow-volume vertex pool: reuse
// of an unchanged cached set, exact first-fit placement of a cached set
// whose size was read back, or the per-view arena sized on the GPU. Also
// the extrusion jobs of a set. Pure bookkeeping: the GPU side records what
// this decides.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "zem_shadow/plan.hpp"

namespace zem_shadow {

inline constexpr std::uint32_t kIndirectCommands = 2048;
inline constexpr std::uint32_t kDebugLinesCommand = 0;
inline constexpr std::uint32_t kDebugTrianglesCommand = 1;
inline constexpr std::uint32_t kDebugListCapacity = 262144;  // vertices per debug list
inline constexpr std::uint64_t kCachedSetLifetime = 120;     // frames a cached set survives unused

// Job flags (counts.w) and extrusion modes.
inline constexpr std::uint32_t FLAG_TWO_SIDED = 1;
inline constexpr std::uint32_t FLAG_CAPS = 2;
inline constexpr std::uint32_t FLAG_DEBUG_SILHOUETTE = 4;
inline constexpr std::uint32_t FLAG_DEBUG_FRONT = 8;
inline constexpr std::uint32_t FLAG_DEBUG_BACK = 16;
inline constexpr std::uint32_t FLAG_DEBUG_EXTRUSION = 32;
inline constexpr std::uint32_t MODE_COUNT = 0;
inline constexpr std::uint32_t MODE_WRITE = 1;

// One extrusion dispatch's record, as the extrude shader reads it.
struct Job {
  glm::mat4 model{0.0f};
  glm::vec4 light{0.0f};   // xyz position or direction of travel; w 1 positional, 0 directional
  glm::vec4 params{0.0f};  // extrusion (<= 0 infinite), bias, debug ray length, 0
  glm::uvec4 counts{0u};   // stride in floats, triangles, edges, flags
  glm::uvec4 output{0u};   // z: indirect command of the job's set; w: caster index
};
static_assert(sizeof(Job) == 128);

struct VertexRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend bool operator==(const VertexRange&, const VertexRange&) = default;
};

struct CachedVolumeSet {
  VertexRange zpass;
  VertexRange zfail;
  std::uint64_t last_used = 0;
  std::uint32_t zpass_command = 0;
  std::uint32_t zfail_command = 0;
  bool has_zpass = false;
  bool has_zfail = false;
};
// A set drawn in a view; arena sets have zero ranges.
using VolumeSetDraw = CachedVolumeSet;

struct VolumeSetSize {
  std::uint32_t zpass = 0;
  std::uint32_t zfail = 0;
  std::uint64_t frame = 0;
};

// The part of the GPU state that placement reads and changes.
struct PlacementState {
  std::vector<VertexRange> free_ranges;      // by first vertex, neighbours merged
  std::vector<std::uint32_t> free_commands;  // a stack: the back is taken first
  std::unordered_map<std::uint64_t, CachedVolumeSet> cached_sets;
  std::unordered_map<std::uint64_t, VolumeSetSize> set_sizes;
  std::uint64_t frame = 0;  // the frame counter
};

// A fresh state for a cached region of `cached_region` vertices: one free
// range over it, commands 2047 down to 2 free.
PlacementState placement_state_new(std::uint64_t cached_region);

struct DirectWrite {
  std::uint32_t command = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend bool operator==(const DirectWrite&, const DirectWrite&) = default;
};

struct PendingSize {
  std::uint64_t view = 0;
  std::uint64_t key = 0;
  std::uint32_t zpass_command = 0;
  std::uint32_t zfail_command = 0;
};

struct ViewPlacement {
  // draws[light][sample]: the sets drawn for that sample, in plan order.
  std::vector<std::vector<std::vector<VolumeSetDraw>>> draws;
  std::vector<Job> arena_jobs;
  std::vector<Job> direct_jobs;
  std::vector<DirectWrite> direct_writes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> allocations;  // (depth-pass, depth-fail) commands
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arena_sets;
  std::vector<PendingSize> pending_sizes;
  bool gpu_debug = false;
  std::uint32_t cache_hits = 0;
  std::uint32_t sets_built = 0;
  std::uint32_t dropped_casters = 0;
};

// Puts a range back, merging it with the touching neighbours.
void free_vertex_range(std::vector<VertexRange>& ranges, std::uint64_t first, std::uint64_t count);
// Cuts `count` vertices from the front of the first free range that holds
// them; none when no range does.
std::optional<std::uint64_t> take_vertex_range(std::vector<VertexRange>& ranges, std::uint64_t count);

// Debug flags of a light's shadow debug mode (for its first sample).
std::uint32_t debug_flags(zem_gamesys::ShadowDebug mode);

// One job per entry, in entry order. An entry naming a caster out of range
// is a programming fault.
std::vector<Job> build_jobs(std::span<const CasterSetEntry> entries, std::span<const CasterInstance> casters,
                            const SampleLight& light, float extrusion, float bias, std::uint32_t flags,
                            std::uint32_t zpass_command, std::uint32_t zfail_command);

// Places every non-empty set of the plan for one view (view index within
// the frame).
ViewPlacement place_view(PlacementState& state, const ShadowPlan& plan, std::span<const CasterInstance> casters,
                         std::uint64_t view);

// Returns the commands of the view's arena sets (depth-pass, then depth-fail).
void release_arena_commands(PlacementState& state, const ViewPlacement& placement);

// Removes the cached sets last used more than 120 frames ago, returning
// their ranges and commands.
void evict_cached_sets(PlacementState& state);

}  // namespace zem_shadow
