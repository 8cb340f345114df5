// The water-ray path's decisions and the bytes it hands the ray shaders.
#include <gtest/gtest.h>

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "vulkan_ray.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_render::vulkan {
namespace {

TEST(RayGates, SceneActionFromInstancesAndDeviceSupport) {
  struct Case {
    bool have;
    std::size_t count;
    bool ray_query;
    bool tracing;
    RaySceneAction want;
  };
  const Case cases[] = {
      {false, 0, true, true, RaySceneAction::Keep},  // no instances: nothing changes
      {false, 5, false, false, RaySceneAction::Keep},
      {true, 0, true, true, RaySceneAction::ReleaseBuffers},  // an empty list keeps the scene
      {true, 0, false, false, RaySceneAction::ReleaseBuffers},
      {true, 3, false, false, RaySceneAction::Skip},  // neither path could trace
      {true, 3, true, false, RaySceneAction::Build},  // ray-query shadows alone need the scene
      {true, 3, false, true, RaySceneAction::Build},  // the ray pipeline alone needs it
      {true, 3, true, true, RaySceneAction::Build},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ray_scene_action(c.have, c.count, c.ray_query, c.tracing), c.want)
        << c.have << " " << c.count << " " << c.ray_query << " " << c.tracing;
  }
}

TEST(RayGates, WaterRayBuffersNeedEveryInputAndALitRay) {
  const WaterRayGate all{true, true, true, true, 2, 1};
  EXPECT_TRUE(water_ray_buffers_needed(all));
  struct Case {
    const char* missing;
    WaterRayGate gate;
  };
  auto without = [&](auto change) {
    WaterRayGate g = all;
    change(g);
    return g;
  };
  const Case cases[] = {
      {"instances", without([](WaterRayGate& g) { g.have_instances = false; })},
      {"ready scene", without([](WaterRayGate& g) { g.scene_ready = false; })},
      {"ray pipeline", without([](WaterRayGate& g) { g.tracing_present = false; })},
      {"top-level structure", without([](WaterRayGate& g) { g.tlas_present = false; })},
      {"lights", without([](WaterRayGate& g) { g.lights = 0; })},
      {"a light that casts rays with some colour", without([](WaterRayGate& g) { g.reflecting_lights = 0; })},
  };
  for (const auto& c : cases) EXPECT_FALSE(water_ray_buffers_needed(c.gate)) << c.missing;
}

TEST(RayGates, ReflectionsNeedWaterBuffersTheirImageAndTheirOwnSlot) {
  EXPECT_TRUE(water_reflections_wanted({true, true, true, true}));
  EXPECT_FALSE(water_reflections_wanted({false, true, true, true}));
  EXPECT_FALSE(water_reflections_wanted({true, false, true, true}));
  EXPECT_FALSE(water_reflections_wanted({true, true, false, true}));
  EXPECT_FALSE(water_reflections_wanted({true, true, true, false}));  // a fifth view shares a slot
}

TEST(RayInputs, CameraBlockLayout) {
  glm::mat4 inv(1.0f);
  inv[3] = glm::vec4(5, 6, 7, 1);
  const auto b = camera_block({1, 2, 3}, {4, 0.5f, -2}, 1280, 720, inv);
  static_assert(sizeof(b) == zem_radiance::kCameraBlockBytes);
  const float head[16] = {1, 2, 3, 1, 4, 0.5f, -2, 1, 0, 1, 0, 0, 1280, 720, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], head[i]) << i;
  EXPECT_EQ(std::memcmp(b.data() + 16, &inv[0][0], 64), 0);
  EXPECT_EQ(b[28], 5.0f);  // column 3, row 0 at byte 112
}

TEST(RayInputs, WaterOriginIsTheFirstActiveWaterSurface) {
  zem_ecs::World world;
  EXPECT_EQ(water_surface_origin(world), glm::vec3(0.0f));
  auto water_at = [&](glm::vec3 at) {
    zem_scene::Transform t;
    t.translation = at;
    const auto e = zem_scene::spawn_named(world, "water", t);
    world.get_mut<zem_scene::GlobalTransform>(e)->matrix = glm::translate(glm::mat4(1.0f), at);
    world.insert(e, Water{});
    return e;
  };
  const auto parent = zem_scene::spawn_named(world, "off", zem_scene::Transform{});
  world.insert(parent, zem_scene::Inactive{});
  const auto hidden = water_at({9, 9, 9});
  ASSERT_TRUE(zem_scene::set_parent(world, hidden, parent, 0));
  EXPECT_EQ(water_surface_origin(world), glm::vec3(0.0f)) << "only water under an inactive parent";
  water_at({1, 2, 3});
  water_at({4, 5, 6});
  EXPECT_EQ(water_surface_origin(world), glm::vec3(1, 2, 3));
}

std::array<float, 4> material_at(const std::vector<std::byte>& bytes, std::size_t i) {
  std::array<float, 4> out{};
  std::memcpy(out.data(), bytes.data() + i * 16, 16);
  return out;
}

TEST(RayInputs, MaterialsAreAlways4096Records) {
  auto instances = [](std::size_t n) {
    std::vector<zem_radiance::RayInstance> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].colour = glm::vec4(float(i), 0.5f, 0.25f, 1.0f);
    return out;
  };
  const auto none = material_records({});
  ASSERT_EQ(none.size(), 4096u * 16u);
  EXPECT_EQ(material_at(none, 4095), (std::array<float, 4>{1, 1, 1, 1}));

  const auto three = material_records(instances(3));
  ASSERT_EQ(three.size(), 4096u * 16u);
  EXPECT_EQ(material_at(three, 2), (std::array<float, 4>{2, 0.5f, 0.25f, 1}));
  EXPECT_EQ(material_at(three, 3), material_at(three, 0));
  EXPECT_EQ(material_at(three, 4095), material_at(three, 0));

  const auto many = material_records(instances(5000));
  ASSERT_EQ(many.size(), 4096u * 16u);
  EXPECT_EQ(material_at(many, 4095)[0], 4095.0f);
}

TEST(RayInputs, OnlyLightsThatCastRaysWithSomeColourAreUploaded) {
  zem_radiance::RayLight lit;
  lit.position = {1, 2, 3};
  lit.range = 7;
  lit.direction = {0, -1, 0};
  lit.kind = zem_gamesys::LightKind::Spot;
  lit.radiance = {0.5f, 0.25f, 0.125f};
  lit.cast_rays = true;
  zem_radiance::RayLight black = lit;
  black.radiance = glm::vec3(0.0f);
  zem_radiance::RayLight no_rays = lit;
  no_rays.cast_rays = false;
  const zem_radiance::RayLight lights[] = {black, lit, no_rays};
  const auto bytes = light_records(lights);
  ASSERT_EQ(bytes.size(), zem_radiance::kLightBytes);
  float v[12];
  std::memcpy(v, bytes.data(), sizeof(v));
  const float want[12] = {1, 2, 3, 7, 0, -1, 0, 2, 0.5f, 0.25f, 0.125f, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], want[i]) << i;
  const zem_radiance::RayLight dark[] = {black, no_rays};
  EXPECT_TRUE(light_records(dark).empty());
}

}  // namespace
}  // namespace zem_render::vulkan
