/*
 * Checks the CPU planning of shadow volumes: which lights and casters survive culling, how they
 * are ranked and limited, and how each light sample splits its casters into a cached and a dynamic
 * set. The geometric helpers are tested first on their own, then whole plans are built from small
 * scenes around one fixed camera. Planning takes the caster history as a const input, so a test
 * sets frame numbers by hand and calls the planner again to see the effect. A golden text dump
 * fixes the complete result for a larger scene.
 */
#include "zem_shadow/plan.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

namespace zem_shadow {
namespace {

using zem_ecs::Entity;
using zem_gamesys::ShadowQuality;

// Depth runs from 0 to 1, and y is flipped because Vulkan's clip space points down where glm's
// points up.
glm::mat4 projection(float near = 0.1f, float far = 100.0f) {
  glm::mat4 p = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, near, far);
  p[1][1] = -p[1][1];
  return p;
}

// A camera at (0, 5, 20) looking at the origin.
ShadowView camera_view() {
  ShadowView v;
  v.camera_pos = {0.0f, 5.0f, 20.0f};
  v.view_proj = projection() * glm::lookAtRH(v.camera_pos, glm::vec3(0.0f), glm::vec3(0, 1, 0));
  v.width = 256;
  v.height = 256;
  return v;
}

// The strength of 0.5 is below that of the point lights it is ranked against in
// LightLimitRankAndCulling, so its first place there cannot come from brightness.
ShadowLight sun() {
  ShadowLight l;
  l.entity = {1, 0};
  l.strength = 0.5f;
  l.position = {0.0f, 50.0f, 0.0f};
  l.direction = glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f));
  l.kind = zem_gamesys::LightKind::Directional;
  l.is_sun = true;
  return l;
}

ShadowLight point(std::uint32_t id, glm::vec3 position, float strength, float range = 10.0f) {
  ShadowLight l;
  l.entity = {id, 0};
  l.strength = strength;
  l.position = position;
  l.range = range;
  l.kind = zem_gamesys::LightKind::Point;
  return l;
}

// The bounding sphere of a unit cube has radius sqrt(3) / 2, about 0.87, times the scale. The
// culling tests below depend on that value. All cubes share one mesh key, so the entity and the
// matrix tell them apart.
CasterInstance cube_at(std::uint32_t id, glm::vec3 position, float scale = 1.0f) {
  CasterInstance c;
  c.model = glm::scale(glm::translate(glm::mat4(1.0f), position), glm::vec3(scale));
  c.entity = {id, 1};
  c.mesh_key = 0xC0BE;
  c.geometry_key = 7;
  c.bounds_min = glm::vec3(-0.5f);
  c.bounds_max = glm::vec3(0.5f);
  c.triangles = 12;
  c.edges = 18;
  return c;
}

TEST(GeometricTests, FrustumPlanesTouchingAndInside) {
  const ShadowView v = camera_view();
  const auto planes = frustum_planes(v.view_proj);
  // Unit normals make the dot product with a point a true distance, which can then be compared
  // with a sphere's radius.
  for (const Plane& p : planes) EXPECT_NEAR(glm::length(glm::vec3(p)), 1.0f, 1e-5f);
  // The origin is in view; a point far behind the camera is not.
  EXPECT_TRUE(caster_visible(planes, glm::vec3(0.0f), 0.0f, glm::vec3(0.0f), 0.0f));
  // This point is 20 units behind the camera. The second sphere stands for the far end of the
  // caster's shadow, so a caster out of view must be kept when its shadow can still fall into
  // view.
  const glm::vec3 behind(0.0f, 5.0f, 40.0f);
  EXPECT_FALSE(caster_visible(planes, behind, 1.0f, behind, 1.0f));
  // ... unless its far sphere reaches into the view.
  EXPECT_TRUE(caster_visible(planes, behind, 1.0f, glm::vec3(0.0f), 1.0f));
  // A sphere whose signed distance is exactly -r is not behind.
  std::array<Plane, 6> facing_z;
  // With the plane z = 0 facing +z, the sphere at z = -2 with radius 2 just touches it and is
  // kept, while -2.01 is below -2 and is culled.
  facing_z.fill(Plane(0.0f, 0.0f, 1.0f, 0.0f));
  EXPECT_TRUE(caster_visible(facing_z, glm::vec3(0, 0, -2), 2.0f, glm::vec3(0, 0, -2), 2.0f));
  EXPECT_FALSE(caster_visible(facing_z, glm::vec3(0, 0, -2.01f), 2.0f, glm::vec3(0, 0, -2.01f), 2.0f));
}

TEST(GeometricTests, LightScissor) {
  const ShadowView v = camera_view();
  struct Case {
    const char* name;
    glm::vec3 position;
    float range;
    std::optional<ScissorRect> rect;
  };
  // An empty result means that no rectangle limits the light, not that the light is invisible. The
  // second box spans z 19 to 25 and so encloses the camera at z 20; corners behind the camera have
  // no usable projection.
  const Case cases[] = {
      {"covers the view", {0, 0, 0}, 12.0f, ScissorRect{0, 0, 256, 256}},
      {"box behind the camera", {0, 5, 22}, 3.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(light_scissor(v.view_proj, c.position, c.range, v.width, v.height), c.rect);
  }
  // A small light at the centre covers a small centred rectangle.
  const auto small = light_scissor(v.view_proj, glm::vec3(0.0f), 0.5f, 256, 256);
  // At about 20.6 units the view is some 11.9 units wide on each side of the centre, so 0.5 units
  // cover about 5 of the 128 pixels there, well inside 100 to 156.
  ASSERT_TRUE(small);
  EXPECT_GT(small->x, 100);
  EXPECT_LT(small->x + std::int32_t(small->width), 156);
  EXPECT_GT(small->width, 0u);
}

TEST(GeometricTests, NeedsCaps) {
  const ShadowView v = camera_view();
  const auto corners = near_rectangle(v.view_proj, false);
  const glm::vec3 mean = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
  // The corners average to the centre of the near rectangle, which lies the near distance of 0.1
  // in front of the camera.
  EXPECT_NEAR(glm::length(mean - v.camera_pos), 0.1f, 1e-3f);
  // A point light above the camera: a caster between them needs caps, one
  // far to the side does not.
  const SampleLight above{1, 0.0f, 15.0f, 20.0f};
  EXPECT_TRUE(needs_caps(corners, above, glm::vec3(0.0f, 10.0f, 20.0f), 1.0f, 0.0f));
  // Caps cost extra triangles and matter when a caster's volume can touch the near rectangle,
  // where counting by z-pass breaks down.
  EXPECT_FALSE(needs_caps(corners, above, glm::vec3(30.0f, 0.0f, 0.0f), 1.0f, 0.0f));
  // The sun shining down: a caster straight above the camera casts onto it.
  const SampleLight down{0, 0.0f, -1.0f, 0.0f};
  EXPECT_TRUE(needs_caps(corners, down, glm::vec3(0.0f, 12.0f, 20.0f), 1.0f, 0.0f));
  EXPECT_FALSE(needs_caps(corners, down, glm::vec3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f));
  // A light on the near rectangle itself makes the side planes degenerate.
  const SampleLight degenerate{1, corners[0].x, corners[0].y, corners[0].z};
  // When the planes cannot be built the answer must be the cautious one, so even a caster far away
  // at (50, 50, 50) gets caps.
  EXPECT_TRUE(needs_caps(corners, degenerate, glm::vec3(50.0f), 1.0f, 0.0f));
  // A direction parallel to the near plane keeps only the edge planes.
  const glm::vec3 side = glm::normalize(corners[1] - corners[0]);
  // The light travels sideways and the caster is 25 units above the camera, so its volume passes
  // over the near rectangle and the edge planes alone suffice to reject it.
  EXPECT_FALSE(needs_caps(corners, SampleLight{0, side.x, side.y, side.z}, glm::vec3(0.0f, 30.0f, 20.0f), 1.0f, 0.0f));
}

// Runs the planner with fresh counters on each call. The default empty cache leaves unmoving
// casters in the cached set, since nothing records a recent change for them.
ShadowPlan plan(std::span<const ShadowLight> lights, std::span<const CasterInstance> casters,
                zem_gamesys::shadow::ShadowSettings settings = {}, const CasterCache& cache = {},
                ShadowPlanStats* stats_out = nullptr, ShadowView view = camera_view()) {
  ShadowPlanStats stats;
  ShadowPlan p = plan_shadow_volumes(view, lights, casters, settings, cache, stats);
  if (stats_out) *stats_out = stats;
  return p;
}

TEST(Plan, LightLimitRankAndCulling) {
  std::vector<ShadowLight> lights = {
      point(2, {0, 2, 0}, 5.0f),  point(3, {2, 2, 0}, 4.0f), sun(),
      point(4, {-2, 2, 0}, 3.0f), point(5, {0, 2, 2}, 2.0f), point(6, {0, 2, 200}, 100.0f)};  // behind the camera
  const std::vector<CasterInstance> casters = {cube_at(10, {0, 0.5f, 0})};
  struct Case {
    std::uint32_t max_lights;
    std::size_t planned;
    std::size_t dropped;
  };
  // The light at z 200 is culled before ranking and is not counted as dropped, despite its
  // strength of 100. Of the remaining five, a limit of 0 is raised to 1 and a limit of 9 is cut to
  // 4, which leaves 4 and 1 dropped.
  for (const Case& c : {Case{0, 1, 4}, Case{2, 2, 3}, Case{9, 4, 1}}) {
    zem_gamesys::shadow::ShadowSettings s;
    s.max_volume_lights = c.max_lights;
    const ShadowPlan p = plan(lights, casters, s);
    ASSERT_EQ(p.lights.size(), c.planned);
    EXPECT_EQ(p.dropped_lights.size(), c.dropped);
    EXPECT_EQ(p.lights[0].entity, (Entity{1, 0})) << "the sun ranks first";
    for (std::uint32_t i = 0; i < p.lights.size(); ++i) EXPECT_EQ(p.lights[i].slot, i);
  }
  // A point light 10 units beyond its range scores half its strength.
  std::vector<ShadowLight> two = {point(2, {0, 0, -5}, 1.9f, 15.0f), point(3, {0, 0, -30}, 4.0f, 15.0f)};
  // distance of the second from the camera (0,5,20) is ~50.2: beyond range by 35 -> 4/4.5 < 1.9
  EXPECT_EQ(plan(two, casters).lights[0].entity, (Entity{2, 0}));
  // The first light is about 25.5 units away, 10.5 beyond its range, so by the same falloff it
  // scores 1.9 / 2.05, about 0.93. That beats roughly 0.88 for the second light above and loses to
  // 2.0 here.
  two[1].position = {0.0f, 5.0f, -5.0f};  // 25 from the camera: 10 beyond its range, scores 2.0
  EXPECT_EQ(plan(two, casters).lights[0].entity, (Entity{3, 0}));
}

TEST(Plan, SamplesExtrusionAndBudget) {
  ShadowLight l = point(2, {0, 3, 0}, 1.0f);
  struct SampleCase {
    bool enabled;
    float size;
    std::uint32_t samples;
    std::size_t expected;
  };
  const std::vector<CasterInstance> casters = {cube_at(10, {0, 0.5f, 0}), cube_at(11, {1, 0.5f, 1}),
                                               cube_at(12, {-1, 0.5f, 3})};
  // A soft light gets between 2 and 8 samples, so requests for 1 and 20 are clamped. A zero size
  // or a disabled setting falls back to one sample. The weights are equal and add up to 1.
  for (const SampleCase& c : {SampleCase{true, 0.5f, 1, 2}, SampleCase{true, 0.5f, 20, 8}, SampleCase{true, 0.0f, 5, 1},
                              SampleCase{false, 0.5f, 5, 1}}) {
    l.shadow.soft = {c.enabled, c.size, c.samples};
    const ShadowPlan p = plan(std::span(&l, 1), casters);
    ASSERT_EQ(p.lights.size(), 1u);
    EXPECT_EQ(p.lights[0].samples.size(), c.expected);
    EXPECT_FLOAT_EQ(p.lights[0].samples[0].weight, 1.0f / float(c.expected));
  }
  l.shadow.soft = {};
  // A perspective view reports an extrusion of 0, whereas an orthographic one uses its depth,
  // raised to at least 1: 0.5 becomes 1 and 40 stays 40.
  EXPECT_EQ(plan(std::span(&l, 1), casters).lights[0].extrusion, 0.0f);
  ShadowView ortho = camera_view();
  ortho.perspective = false;
  ortho.ortho_depth = 0.5f;
  EXPECT_EQ(plan(std::span(&l, 1), casters, {}, {}, nullptr, ortho).lights[0].extrusion, 1.0f);
  ortho.ortho_depth = 40.0f;
  EXPECT_EQ(plan(std::span(&l, 1), casters, {}, {}, nullptr, ortho).lights[0].extrusion, 40.0f);

  zem_gamesys::shadow::ShadowSettings s;
  s.caster_budget = 0;
  ShadowPlanStats stats;
  const ShadowPlan p = plan(std::span(&l, 1), casters, s, {}, &stats);
  // A budget of 0 still keeps one caster. Nearest means nearest to the camera: cube 2 is about
  // 17.6 units from it, while cube 0 is the one closest to the light. The list holds indices into
  // the caster span, not entity ids.
  EXPECT_EQ(p.lights[0].casters, (std::vector<std::uint32_t>{2}));  // the nearest one
  EXPECT_EQ(stats.over_budget, 2u);
  EXPECT_EQ(stats.casters, 1u);
}

// Seven casters each end in exactly one counter, so the expected numbers add up to 7. Only the
// first passes every check; the others differ from it in the one property that gets them rejected.
TEST(Plan, CullingCounters) {
  ShadowLight l = point(2, {0, 3, 0}, 1.0f, 5.0f);
  l.shadow.quality = ShadowQuality::Low;
  l.shadow.max_distance = 60.0f;
  l.shadow.dynamic_updates = false;
  std::vector<CasterInstance> c = {cube_at(10, {0, 0.5f, 0}), cube_at(11, {0, 0.5f, 0}), cube_at(12, {0, 0.5f, 0}),
                                   cube_at(13, {4, 0.5f, 4}), cube_at(14, {9, 0.5f, 0}), cube_at(15, {0, 0.5f, 0}),
                                   cube_at(16, {0, 0.5f, 0})};
  // Layer masks 2 and 1 share no bit.
  c[1].layers = 2;
  l.shadow.caster_layers = 1;
  c[2].mobility = 1;
  // This overwrites the x translation, so the world bounds are no longer finite and cannot be
  // tested against anything.
  c[3].model[3][0] = std::numeric_limits<float>::infinity();
  // A caster without triangles is counted together with the layer mismatches, which is why
  // rejected_layers is 2.
  c[5].triangles = 0;
  c[6].model = glm::scale(c[6].model, glm::vec3(0.01f));  // radius ~0.009 at distance ~20: 0.009 < 0.24
  ShadowPlanStats stats;
  const ShadowPlan p = plan(std::span(&l, 1), c, {}, {}, &stats);
  EXPECT_EQ(p.lights[0].casters, (std::vector<std::uint32_t>{0}));
  ShadowPlanStats want;
  want.lights = 1;
  want.casters = 1;
  want.rejected_layers = 2;
  want.rejected_dynamic = 1;
  want.invalid_bounds = 1;
  // The cube at x = 9 is about 9.3 units from the light, and its radius of 0.87 does not bring it
  // within the range of 5.
  want.rejected_reach = 1;
  want.rejected_small = 1;
  EXPECT_EQ(stats, want);

  // Quality high never skips small casters; a low-quality light skips a
  // radius-1 caster 100 units from the camera, and max_distance drops it.
  ShadowLight far_sun = sun();
  far_sun.shadow.quality = ShadowQuality::Low;
  // The half diagonal is sqrt(3) / 2 times the scale, so a scale of 2 / sqrt(3) gives a radius of
  // exactly 1.
  CasterInstance far_cube = cube_at(20, {0, 0, -80}, 2.0f / std::sqrt(3.0f));  // radius 1, ~100 away
  ShadowPlanStats s2;
  plan(std::span(&far_sun, 1), std::span(&far_cube, 1), {}, {}, &s2);
  EXPECT_EQ(s2.rejected_small, 1u);
  far_sun.shadow.quality = ShadowQuality::High;
  far_sun.shadow.max_distance = 50.0f;
  ShadowPlanStats s3;
  plan(std::span(&far_sun, 1), std::span(&far_cube, 1), {}, {}, &s3);
  EXPECT_EQ(s3.rejected_distance, 1u);
}

// A caster moves from the dynamic to the cached set once its matrix has been unchanged for 30
// frames. At frame 100 a change in frame 71 is 29 frames old and still dynamic, one in frame 70 is
// old enough.
TEST(Plan, StaticCasterSettlesAfterThirtyFrames) {
  ShadowLight l = sun();
  const CasterInstance c = cube_at(10, {0, 0.5f, 0});
  CasterCache cache;
  cache.frame = 100;
  cache.entries[c.entity] = {c.model, 71, 100};  // moved 29 frames ago
  const ShadowPlan moving = plan(std::span(&l, 1), std::span(&c, 1), {}, cache);
  EXPECT_TRUE(moving.lights[0].samples[0].cached.entries.empty());
  EXPECT_EQ(moving.lights[0].samples[0].dynamic.entries.size(), 1u);
  cache.entries[c.entity].changed_frame = 70;  // 30 frames ago
  const ShadowPlan settled = plan(std::span(&l, 1), std::span(&c, 1), {}, cache);
  EXPECT_EQ(settled.lights[0].samples[0].cached.entries.size(), 1u);
  EXPECT_TRUE(settled.lights[0].samples[0].dynamic.entries.empty());
}

// A text form of a plan, stable across runs: the golden file fixes it.
std::string dump(const ShadowPlan& p, const ShadowPlanStats& s) {
  std::ostringstream out;
  for (const LightPlan& l : p.lights) {
    out << fmt::format("light {} slot {} kind {} extrusion {} bias {}", l.entity, l.slot, static_cast<int>(l.kind),
                       l.extrusion, l.bias);
    if (l.scissor) {
      out << fmt::format(" scissor {} {} {} {}", l.scissor->x, l.scissor->y, l.scissor->width, l.scissor->height);
    }
    out << "\n  casters";
    for (auto c : l.casters) out << ' ' << c;
    out << '\n';
    for (const LightSample& sm : l.samples) {
      out << fmt::format("  sample {} ({:.4f}, {:.4f}, {:.4f}) weight {}\n", sm.light.positional, sm.light.x,
                         sm.light.y, sm.light.z, sm.weight);
      for (const CasterSet* set : {&sm.cached, &sm.dynamic}) {
        out << fmt::format("    {} key {:016x} zpass {} zfail {}:", set->cached ? "cached" : "dynamic", set->key,
                           set->zpass_vertices, set->zfail_vertices);
        for (const auto& e : set->entries)
          out << fmt::format(" {}{}{}", e.caster, e.caps ? "c" : "", e.two_sided ? "t" : "");
        out << '\n';
      }
    }
  }
  out << "dropped";
  for (auto e : p.dropped_lights) out << ' ' << fmt::format("{}", e);
  out << fmt::format(
      "\nstats lights {} casters {} layers {} reach {} distance {} hidden {} small {} dynamic {} "
      "budget {} invalid {}\n",
      s.lights, s.casters, s.rejected_layers, s.rejected_reach, s.rejected_distance, s.rejected_hidden,
      s.rejected_small, s.rejected_dynamic, s.over_budget, s.invalid_bounds);
  return out.str();
}

struct Fixture {
  std::vector<ShadowLight> lights;
  std::vector<CasterInstance> casters;
};

// The sun, five point lights and a 6 x 6 grid of cubes, one of them
// dynamic, one open.
Fixture fixture_frame() {
  Fixture f;
  f.lights.push_back(sun());
  const glm::vec3 spots[5] = {{-6, 3, -6}, {6, 3, -6}, {0, 3, 0}, {-6, 3, 6}, {30, 3, 30}};
  for (std::uint32_t i = 0; i < 5; ++i) {
    f.lights.push_back(point(2 + i, spots[i], 1.0f + 0.5f * float(i), 8.0f));
  }
  // This is the light above the origin, the third point light, because the sun holds index 0.
  f.lights[3].shadow.soft = {true, 0.4f, 3};
  std::uint32_t id = 100;
  for (int z = 0; z < 6; ++z) {
    for (int x = 0; x < 6; ++x) {
      f.casters.push_back(cube_at(id++, {float(x) * 3.0f - 7.5f, 0.5f, float(z) * 3.0f - 7.5f}));
    }
  }
  f.casters[7].mobility = 1;
  f.casters[8].closed = false;
  // Above the camera, between it and the sun: its volume needs caps.
  f.casters.push_back(cube_at(id, {-2.5f, 12.0f, 18.5f}));
  return f;
}

TEST(Plan, FixtureFrameMatchesGoldenDump) {
  const Fixture f = fixture_frame();
  ShadowPlanStats stats;
  const ShadowPlan p = plan(f.lights, f.casters, {}, {}, &stats);
  const std::string text = dump(p, stats);
  const std::string golden_path = std::string(ZEM_TEST_DATA) + "/plan_golden.txt";
  // With the variable set to anything, the file is rewritten first and the comparison then reads
  // back the same text. The temporary stream is closed at the end of this statement, so the data
  // is on file before it is opened for reading.
  if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(golden_path) << text;
  std::ifstream in(golden_path);
  ASSERT_TRUE(in) << "missing " << golden_path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str());
}

// Equal input must give equal keys, or a cached set would never be found again in a later frame.
TEST(Plan, SetKeysAreStableAndFollowMatrices) {
  Fixture f = fixture_frame();
  CasterCache cache;
  const ShadowPlan a = plan(f.lights, f.casters, {}, cache);
  const ShadowPlan b = plan(f.lights, f.casters, {}, cache);
  ASSERT_EQ(a.lights.size(), b.lights.size());
  for (std::size_t i = 0; i < a.lights.size(); ++i) {
    for (std::size_t s = 0; s < a.lights[i].samples.size(); ++s) {
      EXPECT_EQ(a.lights[i].samples[s].cached.key, b.lights[i].samples[s].cached.key);
      EXPECT_EQ(a.lights[i].samples[s].dynamic.key, b.lights[i].samples[s].dynamic.key);
    }
  }
  // Moving one static caster changes the cached key of the sun's set.
  f.casters[0].model[3][0] += 0.001f;
  // A shift of 0.001 is enough, since a set drawn from an outdated matrix would show a wrong
  // shadow. Caster 0 is not in the dynamic set, so that key has to stay the same.
  const ShadowPlan moved = plan(f.lights, f.casters, {}, cache);
  EXPECT_NE(moved.lights[0].samples[0].cached.key, a.lights[0].samples[0].cached.key);
  EXPECT_EQ(moved.lights[0].samples[0].dynamic.key, a.lights[0].samples[0].dynamic.key);
}

}  // namespace
}  // namespace zem_shadow
