// The CPU half of stencil shadow volumes for one view: the plan and the
// placement of its caster sets, 2,000 casters under 4 lights (the sun and
// three point lights), the cached region warm as it is after a few frames.
#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "zem_shadow/placement.hpp"
#include "zem_shadow/plan.hpp"

namespace {

using namespace zem_shadow;

struct Scene {
  ShadowView view;
  std::vector<ShadowLight> lights;
  std::vector<CasterInstance> casters;
};

Scene scene() {
  Scene s;
  s.view.camera_pos = {0.0f, 20.0f, 60.0f};
  glm::mat4 p = glm::perspectiveRH_ZO(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 500.0f);
  p[1][1] = -p[1][1];
  s.view.view_proj = p * glm::lookAtRH(s.view.camera_pos, glm::vec3(0.0f), glm::vec3(0, 1, 0));
  s.view.width = 1920;
  s.view.height = 1080;
  ShadowLight sun;
  sun.entity = {1, 0};
  sun.strength = 1.0f;
  sun.direction = glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f));
  sun.is_sun = true;
  s.lights.push_back(sun);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ShadowLight l;
    l.entity = {2 + i, 0};
    l.kind = zem_gamesys::LightKind::Point;
    l.strength = 1.0f;
    l.range = 25.0f;
    l.position = {float(i) * 20.0f - 20.0f, 6.0f, 0.0f};
    s.lights.push_back(l);
  }
  for (std::uint32_t i = 0; i < 2000; ++i) {
    CasterInstance c;
    const float x = float(i % 50) * 2.5f - 62.0f, z = float(i / 50) * 2.5f - 50.0f;
    c.model = glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.5f, z));
    c.entity = {100 + i, 0};
    c.mesh_key = 1;
    c.bounds_min = glm::vec3(-0.5f);
    c.bounds_max = glm::vec3(0.5f);
    c.triangles = 12;
    c.edges = 18;
    c.mobility = i % 10 == 0 ? 1 : 0;
    s.casters.push_back(c);
  }
  return s;
}

void BM_PlanAndPlacement(benchmark::State& st) {
  const Scene s = scene();
  CasterCache cache;
  PlacementState placement = placement_state_new(1u << 21);
  std::uint64_t frame = 0;
  for (auto _ : st) {
    ++frame;
    cache.frame = frame;
    placement.frame = frame;
    ShadowPlanStats stats;
    const ShadowPlan plan = plan_shadow_volumes(s.view, s.lights, s.casters, {}, cache, stats);
    ViewPlacement v = place_view(placement, plan, s.casters, 0);
    // What the GPU would read back two frames later.
    for (const PendingSize& p : v.pending_sizes) placement.set_sizes[p.key] = {6000, 0, frame};
    release_arena_commands(placement, v);
    benchmark::DoNotOptimize(v.arena_jobs.data());
    st.counters["casters"] = stats.casters;
  }
}
BENCHMARK(BM_PlanAndPlacement)->Unit(benchmark::kMicrosecond);

}  // namespace
