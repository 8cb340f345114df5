/*
 * Places the caster sets of a ShadowPlan into vertex memory and hands each one a pair of indirect
 * commands, one for z-pass and one for z-fail. place_view reuses a set whose key is already
 * cached, gives a set of known size an exact range in the cached region, and sends the others to
 * an arena that the GPU sizes. PlacementState lives across frames and owns the free ranges, the
 * free commands and the cached sets. Arena commands belong to one ViewPlacement and must come back
 * through release_arena_commands, while cached sets keep theirs until place_view needs the room or
 * evict_cached_sets finds them too old.
 */
#include "zem_shadow/placement.hpp"

#include <algorithm>

#include <glm/geometric.hpp>

#include "zem_base/error.hpp"

namespace zem_shadow {

PlacementState placement_state_new(std::uint64_t cached_region) {
  PlacementState s;
  // With a size of zero the list stays empty, so take_vertex_range finds nothing to hand out.
  if (cached_region > 0) s.free_ranges.push_back({0, cached_region});
  s.free_commands.reserve(kIndirectCommands);
  // Commands 0 and 1 stay out of the pool. Pushing downwards leaves 2 at the back, so pop_command
  // hands out 2, then 3, and so on.
  for (std::uint32_t c = kIndirectCommands - 1; c >= 2; --c) s.free_commands.push_back(c);
  return s;
}

// Keeps the list sorted by start with touching neighbours merged, so a large request can find one
// whole range. Freeing {10, 20} between {0, 10} and {30, 10} first grows to {10, 30}, then joins
// the left one as {0, 40}. The range must not overlap a free one, which is not checked.
void free_vertex_range(std::vector<VertexRange>& ranges, std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  auto it = std::lower_bound(ranges.begin(), ranges.end(), first,
                             [](const VertexRange& r, std::uint64_t f) { return r.first < f; });
  it = ranges.insert(it, {first, count});
  // The following neighbour is merged first because erasing it leaves `it` valid for the check
  // against the previous one.
  auto next = it + 1;
  if (next != ranges.end() && it->first + it->count == next->first) {
    it->count += next->count;
    ranges.erase(next);
  }
  if (it != ranges.begin()) {
    auto prev = it - 1;
    if (prev->first + prev->count == it->first) {
      prev->count += it->count;
      ranges.erase(it);
    }
  }
}

// First fit: the lowest range that is large enough is cut from its front, so {0, 100} asked for 30
// returns 0 and leaves {30, 70}. A range used up is removed, so the list holds no empty entries.
std::optional<std::uint64_t> take_vertex_range(std::vector<VertexRange>& ranges, std::uint64_t count) {
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    if (it->count < count) continue;
    const std::uint64_t first = it->first;
    it->first += count;
    it->count -= count;
    if (it->count == 0) ranges.erase(it);
    return first;
  }
  return std::nullopt;
}

// Zero means no debug output, and place_view also reads it as permission to use the cache.
std::uint32_t debug_flags(zem_gamesys::ShadowDebug mode) {
  switch (mode) {
    case zem_gamesys::ShadowDebug::Silhouettes:
      return FLAG_DEBUG_SILHOUETTE;
    case zem_gamesys::ShadowDebug::FrontFaces:
      return FLAG_DEBUG_FRONT;
    case zem_gamesys::ShadowDebug::BackFaces:
      return FLAG_DEBUG_BACK;
    case zem_gamesys::ShadowDebug::Extrusion:
      return FLAG_DEBUG_EXTRUSION;
    default:
      return 0;
  }
}

std::vector<Job> build_jobs(std::span<const CasterSetEntry> entries, std::span<const CasterInstance> casters,
                            const SampleLight& light, float extrusion, float bias, std::uint32_t flags,
                            std::uint32_t zpass_command, std::uint32_t zfail_command) {
  std::vector<Job> jobs;
  jobs.reserve(entries.size());
  for (const CasterSetEntry& e : entries) {
    // Entries index the caster span that the plan was made from; passing another span would read
    // the wrong casters or end here.
    if (e.caster >= casters.size()) {
      throw zem::Panic(fmt::format("shadow job names caster {} of {}", e.caster, casters.size()));
    }
    const CasterInstance& c = casters[e.caster];
    const float radius = caster_sphere(c.model, c.bounds_min, c.bounds_max).radius;
    Job j;
    j.model = c.model;
    j.light = {light.x, light.y, light.z, light.positional != 0 ? 1.0f : 0.0f};
    // The third value is the sphere's diameter but at least 1: a radius of 3 gives 6, a radius of
    // 0.2 gives 1.
    j.params = {extrusion, bias, std::max(2.0f * radius, 1.0f), 0.0f};
    const std::uint32_t job_flags = (e.two_sided ? FLAG_TWO_SIDED : 0) | (e.caps ? FLAG_CAPS : 0) | flags;
    j.counts = {c.vertex_stride, c.triangles, c.edges, job_flags};
    // Casters with caps write to the z-fail command and the others to z-pass, so one set can feed
    // both.
    j.output = {0u, 0u, e.caps ? zfail_command : zpass_command, e.caster};
    jobs.push_back(j);
  }
  return jobs;
}

namespace {

struct Placed {
  VertexRange zpass, zfail;
};

// Both halves are placed or neither is. If z-fail finds no room, the z-pass range goes back, so a
// failed attempt leaves the free list as it was.
std::optional<Placed> try_place(std::vector<VertexRange>& ranges, const VolumeSetSize& size) {
  Placed p;
  if (size.zpass != 0) {
    auto first = take_vertex_range(ranges, size.zpass);
    if (!first) return std::nullopt;
    p.zpass = {*first, size.zpass};
  }
  if (size.zfail != 0) {
    auto first = take_vertex_range(ranges, size.zfail);
    if (!first) {
      free_vertex_range(ranges, p.zpass.first, p.zpass.count);
      return std::nullopt;
    }
    p.zfail = {*first, size.zfail};
  }
  return p;
}

// Returns both ranges and both commands before the erase, since `it` is dead afterwards.
void evict(PlacementState& state, std::unordered_map<std::uint64_t, CachedVolumeSet>::iterator it) {
  free_vertex_range(state.free_ranges, it->second.zpass.first, it->second.zpass.count);
  free_vertex_range(state.free_ranges, it->second.zfail.first, it->second.zfail.count);
  state.free_commands.push_back(it->second.zpass_command);
  state.free_commands.push_back(it->second.zfail_command);
  state.cached_sets.erase(it);
}

std::uint32_t pop_command(PlacementState& state) {
  const std::uint32_t c = state.free_commands.back();
  state.free_commands.pop_back();
  return c;
}

}  // namespace

ViewPlacement place_view(PlacementState& state, const ShadowPlan& plan, std::span<const CasterInstance> casters,
                         std::uint64_t view) {
  ViewPlacement out;
  out.draws.resize(plan.lights.size());
  for (std::size_t li = 0; li < plan.lights.size(); ++li) {
    const LightPlan& light = plan.lights[li];
    out.draws[li].resize(light.samples.size());
    for (std::size_t si = 0; si < light.samples.size(); ++si) {
      const LightSample& sample = light.samples[si];
      // Only the first sample of a light carries debug flags, so a soft light emits its debug
      // primitives once.
      const std::uint32_t flags = si == 0 ? debug_flags(light.shadow.debug) : 0;
      if (flags != 0) out.gpu_debug = true;
      for (const CasterSet* set : {&sample.cached, &sample.dynamic}) {
        if (set->entries.empty()) continue;
        if (set->cached && flags == 0) {
          if (auto hit = state.cached_sets.find(set->key); hit != state.cached_sets.end()) {
            // Marking the set as used in this frame protects it from the eviction loop below,
            // which would otherwise give away vertices that this frame draws.
            hit->second.last_used = state.frame;
            ++out.cache_hits;
            out.draws[li][si].push_back(hit->second);
            continue;
          }
        }
        ++out.sets_built;
        VolumeSetDraw draw;
        draw.last_used = state.frame;
        draw.has_zpass = std::any_of(set->entries.begin(), set->entries.end(), [](auto& e) { return !e.caps; });
        draw.has_zfail = std::any_of(set->entries.begin(), set->entries.end(), [](auto& e) { return e.caps; });

        // Exact placement in the cached region. A set extruded with debug
        // primitives is never kept: it would be placed again under the
        // same key on every frame and leak its first placement.
        auto size = state.set_sizes.find(set->key);
        if (set->cached && flags == 0 && size != state.set_sizes.end() && state.free_commands.size() >= 2) {
          auto placed = try_place(state.free_ranges, size->second);
          // Frees one older set at a time and tries again, since merged neighbours may now be
          // large enough. Sets used in this frame are not victims, so the loop ends when no older
          // ones remain and the set falls through to the arena.
          while (!placed) {
            auto victim = std::find_if(state.cached_sets.begin(), state.cached_sets.end(),
                                       [&](const auto& kv) { return kv.second.last_used < state.frame; });
            if (victim == state.cached_sets.end()) break;
            evict(state, victim);
            placed = try_place(state.free_ranges, size->second);
          }
          if (placed) {
            draw.zpass_command = pop_command(state);
            draw.zfail_command = pop_command(state);
            draw.zpass = placed->zpass;
            draw.zfail = placed->zfail;
            out.direct_writes.push_back({draw.zpass_command, draw.zpass.first, draw.zpass.count});
            out.direct_writes.push_back({draw.zfail_command, draw.zfail.first, draw.zfail.count});
            auto jobs = build_jobs(set->entries, casters, sample.light, light.extrusion, light.bias, flags,
                                   draw.zpass_command, draw.zfail_command);
            out.direct_jobs.insert(out.direct_jobs.end(), jobs.begin(), jobs.end());
            state.cached_sets[set->key] = draw;
            out.draws[li][si].push_back(draw);
            continue;
          }
        }

        // The per-view arena, sized on the GPU.
        if (state.free_commands.size() < 2) {
          out.dropped_casters += static_cast<std::uint32_t>(set->entries.size());
          continue;
        }
        draw.zpass_command = pop_command(state);
        draw.zfail_command = pop_command(state);
        out.allocations.emplace_back(draw.zpass_command, draw.zfail_command);
        auto jobs = build_jobs(set->entries, casters, sample.light, light.extrusion, light.bias, flags,
                               draw.zpass_command, draw.zfail_command);
        out.arena_jobs.insert(out.arena_jobs.end(), jobs.begin(), jobs.end());
        if (set->cached && flags == 0) {
          // Links the key to the commands of this build, so that the size the GPU finds can be
          // matched to the set. A size in set_sizes is what opens the exact path above.
          out.pending_sizes.push_back({view, set->key, draw.zpass_command, draw.zfail_command});
        }
        out.arena_sets.emplace_back(draw.zpass_command, draw.zfail_command);
        out.draws[li][si].push_back(draw);
      }
    }
  }
  return out;
}

// Call this once per placement: a second call would put the same commands in the pool twice, and
// two sets could then share one.
void release_arena_commands(PlacementState& state, const ViewPlacement& placement) {
  for (const auto& [zpass, zfail] : placement.arena_sets) {
    state.free_commands.push_back(zpass);
    state.free_commands.push_back(zfail);
  }
}

void evict_cached_sets(PlacementState& state) {
  for (auto it = state.cached_sets.begin(); it != state.cached_sets.end();) {
    // The successor is taken first because evict erases `it`; erasing from an unordered_map leaves
    // other iterators valid.
    auto next = std::next(it);
    if (it->second.last_used + kCachedSetLifetime < state.frame) evict(state, it);
    it = next;
  }
}

}  // namespace zem_shadow
