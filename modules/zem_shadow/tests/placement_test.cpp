/*
 * Exercises, with no GPU, the bookkeeping that decides where a set of shadow casters writes its
 * vertices and which draw commands it uses. Hand-made plans go through place_view, which sends a
 * set to the per-frame arena, gives it an exact range in the cached region once its size is known,
 * or reuses an earlier placement. PlacementState carries the free ranges, free commands, known
 * sizes and cached sets from one call to the next, so the steps within a test depend on their
 * order.
 */
#include "zem_shadow/placement.hpp"

#include <gtest/gtest.h>

namespace zem_shadow {
namespace {

// Ranges are {first, count}, kept sorted and merged because a request must fit inside one range:
// 35 vertices are free after the merge, yet 31 cannot be had since the largest range holds 30.
// First fit also means that the request for 5 returns 0, not the exact match at 40.
TEST(FreeRanges, FreeMergesAndTakeIsFirstFit) {
  std::vector<VertexRange> r;
  free_vertex_range(r, 0, 10);
  free_vertex_range(r, 20, 10);
  free_vertex_range(r, 40, 5);
  free_vertex_range(r, 50, 0);  // nothing
  EXPECT_EQ(r, (std::vector<VertexRange>{{0, 10}, {20, 10}, {40, 5}}));
  free_vertex_range(r, 10, 10);  // between two free neighbours: all three merge
  EXPECT_EQ(r, (std::vector<VertexRange>{{0, 30}, {40, 5}}));
  EXPECT_EQ(take_vertex_range(r, 31), std::nullopt);
  EXPECT_EQ(take_vertex_range(r, 5), 0u);
  EXPECT_EQ(take_vertex_range(r, 25), 5u);  // uses the first range up
  EXPECT_EQ(r, (std::vector<VertexRange>{{40, 5}}));
}

CasterInstance caster(std::uint32_t triangles = 12, std::uint32_t edges = 18) {
  CasterInstance c;
  c.model[3] = glm::vec4(1, 2, 3, 1);
  c.bounds_min = glm::vec3(-1.0f);
  c.bounds_max = glm::vec3(1.0f);
  c.triangles = triangles;
  c.edges = edges;
  c.vertex_stride = 11;
  return c;
}

// Jobs keep the order of the entries, not of the casters. The first entry names caster 1, so that
// caster's 4 triangles and 6 edges show up in its counts. With caps a job outputs to index 9,
// without them to index 7. The third parameter is the diagonal of the 2 x 2 x 2 bounds, 2 *
// sqrt(3).
TEST(BuildJobs, FieldsFollowEntryAndSample) {
  const std::vector<CasterInstance> casters = {caster(), caster(4, 6)};
  const std::vector<CasterSetEntry> entries = {{1, true, false}, {0, false, true}};
  const auto jobs = build_jobs(entries, casters, SampleLight{1, 4, 5, 6}, 0.0f, 0.02f, FLAG_DEBUG_SILHOUETTE, 7, 9);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].light, glm::vec4(4, 5, 6, 1));
  EXPECT_EQ(jobs[0].params, glm::vec4(0.0f, 0.02f, 2.0f * std::sqrt(3.0f), 0.0f));
  EXPECT_EQ(jobs[0].counts, glm::uvec4(11, 4, 6, FLAG_CAPS | FLAG_DEBUG_SILHOUETTE));
  EXPECT_EQ(jobs[0].output, glm::uvec4(0, 0, 9, 1));
  EXPECT_EQ(jobs[1].counts.w, FLAG_TWO_SIDED | FLAG_DEBUG_SILHOUETTE);
  EXPECT_EQ(jobs[1].output.z, 7u);
  EXPECT_EQ(jobs[1].model[3], glm::vec4(1, 2, 3, 1));
  // Index 2 is one past the two casters, and a bad index panics instead of reading beyond the
  // span.
  EXPECT_THROW(build_jobs(std::vector<CasterSetEntry>{{2, false, false}}, casters, {}, 0, 0, 0, 2, 3), zem::Panic);
}

// A plan of one light with one sample holding the given sets.
ShadowPlan one_sample(CasterSet cached, CasterSet dynamic, zem_gamesys::ShadowDebug debug = {}) {
  ShadowPlan p;
  LightPlan l;
  l.shadow.debug = debug;
  LightSample s;
  s.cached = std::move(cached);
  s.dynamic = std::move(dynamic);
  l.samples.push_back(std::move(s));
  p.lights.push_back(std::move(l));
  return p;
}

CasterSet set_of(std::uint64_t key, bool cached, std::vector<CasterSetEntry> entries) {
  CasterSet s;
  s.key = key;
  s.cached = cached;
  s.entries = std::move(entries);
  return s;
}

TEST(Placement, CachedSetGoesArenaThenExactThenReuse) {
  PlacementState state = placement_state_new(1000);
  const std::vector<CasterInstance> casters = {caster()};
  const ShadowPlan plan = one_sample(set_of(42, true, {{0, false, false}}), set_of(43, false, {{0, true, false}}));

  // First sight: both sets through the arena, the cached one queued for its size.
  state.frame = 1;
  ViewPlacement first = place_view(state, plan, casters, 0);
  EXPECT_EQ(first.sets_built, 2u);
  EXPECT_EQ(first.allocations.size(), 2u);
  EXPECT_EQ(first.arena_jobs.size(), 2u);
  ASSERT_EQ(first.pending_sizes.size(), 1u);
  EXPECT_EQ(first.pending_sizes[0].key, 42u);
  // Each set takes a pair of commands, one for z-pass and one for z-fail, even when it draws with
  // just one of them.
  EXPECT_EQ(first.allocations[0], std::make_pair(2u, 3u));
  // Indexed by light, sample and draw, with the cached set before the dynamic one. The entry
  // without caps draws z-pass, the one with caps z-fail.
  EXPECT_TRUE(first.draws[0][0][0].has_zpass);
  EXPECT_FALSE(first.draws[0][0][0].has_zfail);
  EXPECT_FALSE(first.draws[0][0][1].has_zpass);
  EXPECT_TRUE(first.draws[0][0][1].has_zfail);
  release_arena_commands(state, first);
  EXPECT_EQ(state.free_commands.size(), 2046u);

  // Its size is known: exact placement in the cached region.
  state.set_sizes[42] = {108, 0, 2};
  state.frame = 3;
  ViewPlacement exact = place_view(state, plan, casters, 0);
  ASSERT_EQ(exact.direct_writes.size(), 2u);
  EXPECT_EQ(exact.direct_writes[0].first, 0u);
  EXPECT_EQ(exact.direct_writes[0].count, 108u);
  EXPECT_EQ(exact.direct_writes[1].count, 0u);
  EXPECT_EQ(exact.direct_jobs.size(), 1u);
  EXPECT_EQ(state.free_ranges, (std::vector<VertexRange>{{108, 892}}));
  ASSERT_TRUE(state.cached_sets.contains(42));
  release_arena_commands(state, exact);

  // Next frame: reused, nothing built for it.
  state.frame = 4;
  ViewPlacement reuse = place_view(state, plan, casters, 0);
  EXPECT_EQ(reuse.cache_hits, 1u);
  EXPECT_EQ(reuse.sets_built, 1u);  // the dynamic one
  EXPECT_TRUE(reuse.direct_jobs.empty());
  EXPECT_EQ(state.cached_sets[42].last_used, 4u);
  release_arena_commands(state, reuse);

  // Aged out after 120 unused frames, not before.
  state.frame = 124;
  evict_cached_sets(state);
  EXPECT_TRUE(state.cached_sets.contains(42));
  // Last used in frame 4: at frame 124 the age is 120 and the set stays, at 125 it is 121 and the
  // set goes.
  state.frame = 125;
  evict_cached_sets(state);
  EXPECT_FALSE(state.cached_sets.contains(42));
  EXPECT_EQ(state.free_ranges, (std::vector<VertexRange>{{0, 1000}}));
  // The cached set kept its two commands through every release above, so only eviction brings the
  // count back to 2046.
  EXPECT_EQ(state.free_commands.size(), 2046u);
}

// The state holds both a known size and a cached entry for key 42, so without the debug flag this
// set could be reused or placed exactly. Debug output must not mix with normal cached geometry,
// hence the arena job and the empty queue.
TEST(Placement, DebugFlagsNeitherReuseNorQueue) {
  PlacementState state = placement_state_new(1000);
  const std::vector<CasterInstance> casters = {caster()};
  const ShadowPlan plan = one_sample(set_of(42, true, {{0, false, false}}), {}, zem_gamesys::ShadowDebug::Silhouettes);
  state.set_sizes[42] = {108, 0, 0};
  state.cached_sets[42] = {};
  ViewPlacement v = place_view(state, plan, casters, 0);
  EXPECT_TRUE(v.gpu_debug);
  EXPECT_EQ(v.cache_hits, 0u);
  EXPECT_TRUE(v.pending_sizes.empty());
  EXPECT_TRUE(v.direct_writes.empty());
  ASSERT_EQ(v.arena_jobs.size(), 1u);
  EXPECT_EQ(v.arena_jobs[0].counts.w, FLAG_DEBUG_SILHOUETTE);
}

TEST(Placement, EvictionForSpaceAndRunningOutOfCommands) {
  PlacementState state = placement_state_new(100);
  const std::vector<CasterInstance> casters = {caster()};
  // An old cached set holds 80 of the 100 vertices.
  state.cached_sets[7] = {{0, 80}, {}, 1, 2000, 2001, true, false};
  state.free_ranges = {{80, 20}};
  // A command held by a cached set must not also be in the free list, or two sets could write the
  // same one.
  std::erase(state.free_commands, 2000u);
  std::erase(state.free_commands, 2001u);
  state.set_sizes[42] = {30, 30, 0};
  state.frame = 5;
  // The set needs 30 + 30 vertices and 20 are free. Evicting set 7 merges its 80 back into one
  // range of 100, from which the two parts take 0 to 30 and 30 to 60.
  ViewPlacement v =
      place_view(state, one_sample(set_of(42, true, {{0, false, false}, {0, true, false}}), {}), casters, 0);
  EXPECT_FALSE(state.cached_sets.contains(7));
  ASSERT_TRUE(state.cached_sets.contains(42));
  EXPECT_EQ(state.cached_sets[42].zpass, (VertexRange{0, 30}));
  EXPECT_EQ(state.cached_sets[42].zfail, (VertexRange{30, 30}));
  EXPECT_EQ(v.direct_jobs.size(), 2u);

  // With both sizes 0 a set takes no range but still two commands.
  state.set_sizes[43] = {0, 0, 0};
  place_view(state, one_sample(set_of(43, true, {{0, false, false}}), {}), casters, 0);
  EXPECT_TRUE(state.cached_sets.contains(43));
  EXPECT_EQ(state.free_ranges, (std::vector<VertexRange>{{60, 40}}));

  // Only one command left: the set's casters are dropped.
  state.free_commands.resize(1);
  ViewPlacement dropped =
      place_view(state, one_sample({}, set_of(9, false, {{0, false, false}, {0, false, false}})), casters, 0);
  EXPECT_EQ(dropped.dropped_casters, 2u);
  EXPECT_TRUE(dropped.draws[0][0].empty());
}

}  // namespace
}  // namespace zem_shadow
