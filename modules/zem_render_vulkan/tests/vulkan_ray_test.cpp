// Ray-traced water on a device without ray tracing (the software driver):
// the renderer says so once, draws every frame, and holds no ray resources. Also
// the shader variants a ray-tracing device would compile, validated for
// Vulkan 1.2 with SPIR-V 1.4.
#include <gtest/gtest.h>

#include "vulkan_frame.hpp"
#include "vulkan_scene.hpp"
#include "vulkan_shaders.hpp"
#include "vulkan_support.hpp"
#include "zem_core/console.hpp"
#include "zem_graphics/testing/spirv.hpp"
#include "zem_radiance/pipeline.hpp"
#include "zem_render/testing/temp_project.hpp"
#include "zem_wgsl/wgsl.hpp"

namespace zem_render::vulkan {
namespace {

using testing::RendererGpu;

TEST_F(RendererGpu, WithoutRayTracingWaterDrawsAndNoRayResourceExists) {
  if (gfx->features().ray_tracing_pipeline || gfx->features().ray_query) {
    GTEST_SKIP() << "the device " << gfx->device_name() << " has ray tracing";
  }
  auto made = renderer_new(*gfx);
  ASSERT_TRUE(made) << made.error().to_string();
  renderer = std::move(*made);
  EXPECT_EQ(render_log.lines(spdlog::level::warn, "water ray tracing disabled"),
            std::vector<std::string>{kNoRayTracingNotice});

  // A scene that would reflect: water, a light casting rays, models, a
  // terrain, project files.
  testing::DemoScene demo;
  zem_render::testing::TempProject project;
  demo.world.insert_resource(project.resources());
  demo.world.insert_resource(zem_core::Console{});
  const auto sun = zem_scene::spawn_named(demo.world, "sun", zem_scene::Transform{});
  zem_gamesys::Light light;
  light.cast_rays = true;
  light.intensity = 2.0f;
  demo.world.insert(sun, light);
  zem_scene::propagate_transforms(demo.world);

  const draw::RenderView view = demo.view();
  const glm::mat4 view_proj = draw::camera_view_proj(view);
  auto pixel_of = [&](glm::vec3 p) {
    const glm::vec4 clip = view_proj * glm::vec4(p, 1.0f);
    return glm::uvec2((glm::vec2(clip) / clip.w + 1.0f) * 0.5f * 64.0f);
  };
  auto target = testing::Offscreen::make(*gfx, 64, 64);
  for (std::uint64_t frame = 0; frame < 3; ++frame) {
    prepare_frame(*renderer, *gfx, demo.world);
    const std::uint32_t slot = next_view_slot(*renderer, frame);
    target.frame(*gfx, [&](VkCommandBuffer cmd) {
      auto recorded = record_main_pass(*renderer, *gfx, cmd, slot, target.target(), view, demo.world, false, {});
      ASSERT_TRUE(recorded) << recorded.error().to_string();
    });
    const glm::uvec2 cube = pixel_of({-1.5f, 0.5f, 0.0f});
    ASSERT_LT(std::max(cube.x, cube.y), 64u);
    const auto got = target.pixel(cube.x, cube.y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], demo.unlit_color[c] * 255.0f, 1.0f) << "frame " << frame;
    // The water is drawn (it differs from the backdrop behind it) without a reflection.
    const glm::uvec2 wet = pixel_of({0.0f, 0.05f, 2.2f});
    ASSERT_LT(std::max(wet.x, wet.y), 64u);
    EXPECT_GT(target.pixel(wet.x, wet.y)[2], 0) << "frame " << frame;
  }
  const VulkanRenderer& r = *renderer;
  EXPECT_FALSE(r.ray.tracing);
  EXPECT_EQ(r.ray.pool, VK_NULL_HANDLE);
  for (VkDescriptorSet s : r.ray.sets) EXPECT_EQ(s, VK_NULL_HANDLE);
  EXPECT_FALSE(r.ray.instances);
  EXPECT_FALSE(r.ray.scene);
  EXPECT_FALSE(r.ray.buffers.parameters || r.ray.buffers.materials || r.ray.buffers.environment ||
               r.ray.buffers.lights);
  EXPECT_TRUE(r.ray.dispatch.empty());
  EXPECT_TRUE(r.ray.retired.empty());
  EXPECT_FALSE(r.ray_scene_ready);
  EXPECT_FALSE(r.water_radiance_written);
  ASSERT_FALSE(r.view_targets.empty());
  for (const auto& entry : r.view_targets) {
    EXPECT_TRUE(entry.has_water);
    EXPECT_FALSE(entry.water_radiance);
    EXPECT_EQ(entry.radiance_view, r.white.view);
  }
  for (const auto& allocation : live()) {
    EXPECT_EQ(allocation.name.find("ray "), std::string::npos) << allocation.name;
  }
  // Still one notice after three frames.
  EXPECT_EQ(render_log.lines(spdlog::level::warn, "water ray").size(), 1u);
  target.destroy(*gfx);
}

// Each instance traces against its own mesh where it stands and reads its
// own material entry, so reflections show the scene as placed.
TEST_F(RendererGpu, SceneGeometryPlacesEachInstanceWithItsOwnMeshAndMaterial) {
  auto made = renderer_new(*gfx);
  ASSERT_TRUE(made) << made.error().to_string();
  renderer = std::move(*made);
  VulkanRenderer& r = *renderer;
  testing::DemoScene demo;  // unlit cube, lit cube, terrain
  ASSERT_TRUE(demo.upload_terrains(r, *gfx));
  auto spawn_model = [&](glm::vec3 at, zem_gamesys::Model model) {
    zem_scene::Transform t;
    t.translation = at;
    const auto e = zem_scene::spawn_named(demo.world, "model", t);
    demo.world.insert(e, model);
    return e;
  };
  zem_gamesys::Model boat;
  boat.mesh_asset = "models/boat.zmodel";  // never loaded: nothing to trace
  spawn_model({0, 0, -3}, boat);
  zem_gamesys::Model torus;
  torus.mesh = MeshKind::Torus;
  spawn_model({2, 1, -3}, torus);
  const auto rig = spawn_model({-2, 0, -3}, zem_gamesys::Model{});
  zem_scene::propagate_transforms(demo.world);
  // The rig's deformed mesh, with vertex colours (44-byte vertices).
  const std::vector<TerrainVertex> vertices(3);
  const std::vector<std::uint32_t> indices = {0, 1, 2};
  using namespace zem_graphics::resources;
  GpuMesh deformed{*upload_buffer(*gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, std::span(vertices), "deformed"),
                   *upload_buffer(*gfx, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, std::span(indices), "deformed"), 3, 3};
  r.deformed_meshes.emplace(rig, deformed);
  r.deformed_builds[rig] = {1, true};

  const auto inputs = zem_radiance::collect_ray_instances(demo.world, glm::vec4(0.0f));
  ASSERT_EQ(inputs.instances.size(), 6u);  // two cubes, boat, torus, rig, terrain
  const auto geometry = ray_scene_geometry(r, demo.world, inputs.instances);
  ASSERT_EQ(geometry.size(), 5u) << "all but the boat";
  struct Want {
    const GpuMesh* mesh;
    std::uint64_t stride;
    std::uint32_t indices;
    std::uint32_t material;
  };
  const Want want[] = {
      {&r.primitives.at(MeshKind::Cube), 32, 36, 0},     // unlit cube
      {&r.primitives.at(MeshKind::Cube), 32, 36, 1},     // lit cube
      {&r.primitives.at(MeshKind::Torus), 32, 5760, 3},  // after the boat: its own entry, not shifted
      {&r.deformed_meshes.at(rig), 44, 3, 4},           {&r.terrain_meshes.at(demo.terrain), 44, 384, 5},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(geometry[i].mesh, want[i].mesh);
    EXPECT_EQ(geometry[i].stride, want[i].stride);
    EXPECT_EQ(geometry[i].first_index, 0u);
    EXPECT_EQ(geometry[i].index_count, want[i].indices);
    EXPECT_EQ(geometry[i].placement.material, want[i].material);
    EXPECT_EQ(geometry[i].placement.transform,
              zem_radiance::ray_transform_of(inputs.instances[want[i].material].model));
  }
  // Placed where they stand, not at the origin.
  EXPECT_EQ(geometry[0].placement.transform[3], -1.5f);
  EXPECT_EQ(geometry[2].placement.transform[3], 2.0f);
  EXPECT_EQ(geometry[2].placement.transform[7], 1.0f);
  EXPECT_EQ(geometry[4].placement.transform[7], -0.02f);
}

using zem_graphics::testing::validate;

// Vulkan 1.2 and 1.3, and Vulkan 1.1 with SPIR-V 1.4 (the floor the ray-
// tracing extensions set).
constexpr spv_target_env kRayEnvironments[] = {SPV_ENV_VULKAN_1_1_SPIRV_1_4, SPV_ENV_VULKAN_1_2, SPV_ENV_VULKAN_1_3};

TEST(RayShaderVariants, RayQueryBuiltinModulesAndRayShadersValidate) {
  for (std::uint32_t samples : {1u, 4u}) {
    auto words = zem_wgsl::compile_wgsl(builtin_shader_text({samples, true}), kBuiltinModuleName);
    ASSERT_TRUE(words) << words.error().to_string();
    ASSERT_GT(words->size(), 1u);
    EXPECT_LE((*words)[1], 0x00010400u) << "a SPIR-V version Vulkan 1.2 takes";
    for (spv_target_env env : kRayEnvironments) EXPECT_EQ(validate(*words, env), "") << samples << " samples";
  }
  auto ray = zem_radiance::ray_shader_sources();
  ASSERT_TRUE(ray) << ray.error().to_string();
  for (const auto& words : ray->stages) {
    EXPECT_EQ(words[1], 0x00010400u);
    for (spv_target_env env : kRayEnvironments) EXPECT_EQ(validate(words, env), "");
  }
}

}  // namespace
}  // namespace zem_render::vulkan
