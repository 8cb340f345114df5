// The shadow volumes on the software Vulkan driver with validation on: a
// cube over a floor under the sun darkens the floor's mask exactly inside
// the cube's projected silhouette, frame after frame, and the unchanged set
// comes from the cache after its size has been read back.
#include "zem_shadow/vulkan.hpp"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "zem_graphics/commands.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/testing/gpu_fixture.hpp"
#include "zem_shadow/testing/shadow_geometry.hpp"

namespace zem_shadow {
namespace {

using namespace zem_graphics;
using namespace zem_graphics::resources;

TEST(ShadowVolumesPool, BudgetIsClamped) {
  struct Case {
    std::uint64_t budget, capacity;
  };
  // The limits are 65536 and 67108864 vertices. A budget between them is taken as it is, without
  // rounding, as 65537 shows.
  for (const Case& c : {Case{0, 65536}, Case{1000, 65536}, Case{65537, 65537}, Case{100000000, 67108864}}) {
    EXPECT_EQ(clamp_vertex_budget(c.budget), c.capacity) << c.budget;
  }
}

TEST(RetiredBuffers, DestroyedAfterMoreThanThreeFrames) {
  // The number is the frame in which a buffer was retired, and the current frame is 10. An age of
  // 3 is kept and an age of 4 is released, so frames still in flight can finish reading. Empty
  // buffers will do because the function only sorts by tag.
  std::vector<std::pair<std::uint64_t, GpuBuffer>> retired = {{7, GpuBuffer{}}, {6, GpuBuffer{}}, {10, GpuBuffer{}}};
  auto [destroy, keep] = partition_retired(std::move(retired), 10);
  ASSERT_EQ(destroy.size(), 1u);  // tagged 4 frames ago
  EXPECT_EQ(destroy[0].first, 6u);
  ASSERT_EQ(keep.size(), 2u);  // 3 frames ago and now, order kept
  EXPECT_EQ(keep[0].first, 7u);
  EXPECT_EQ(keep[1].first, 10u);
}

// Width and height of the view in pixels; the mask is read back at 4 bytes per pixel.
constexpr std::uint32_t kSize = 128;

using testing::hull;
using testing::inside_margin;
using testing::kPrepassWgsl;
using testing::split_cube;

// Owns the Vulkan objects that the tests create on the headless device. Tests store each handle
// here as soon as it exists, so that TearDown can release whatever was made even when an assertion
// ends a test early.
class ShadowVolumesGpu : public zem_graphics::testing::HeadlessGpu {
protected:
  // Objects go before the base class tears the device down, and each is checked because a test may
  // not have created it. The log is examined last, so warnings raised while the shadow state is
  // being destroyed fail the test too.
  void TearDown() override {
    const DeviceFns& d = gfx->device().fns;
    if (prepass_pipeline) d.vkDestroyPipeline(gfx->device().handle, prepass_pipeline, nullptr);
    if (prepass_layout) d.vkDestroyPipelineLayout(gfx->device().handle, prepass_layout, nullptr);
    if (prepass_module) d.vkDestroyShaderModule(gfx->device().handle, prepass_module, nullptr);
    for (GpuBuffer* b : {&cube_vertices, &scene_vertices, &readback}) {
      if (b->buffer) destroy_buffer(*b, *gfx);
    }
    if (state) shadow_volumes_destroy(*state, *gfx);
    HeadlessGpu::TearDown();
    EXPECT_EQ(shadow_log.lines(spdlog::level::warn), std::vector<std::string>{});
  }

  // Builds the pipeline that fills depth before the volumes are drawn. The depth format has to be
  // the one the shadow state chose, since both draw into the same attachment.
  void make_prepass(VkFormat depth_format) {
    auto module = pipeline::create_shader_module(*gfx, kPrepassWgsl, "prepass test");
    ASSERT_TRUE(module) << module.error().to_string();
    prepass_module = *module;
    // 80 bytes are one 4 x 4 matrix of 64 bytes plus one vec4 of 16.
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 80};
    auto layout = zem_graphics::create_pipeline_layout(gfx->device(), {}, std::span(&range, 1));
    ASSERT_TRUE(layout) << layout.error().to_string();
    prepass_layout = *layout;
    pipeline::PipelineDesc desc;
    desc.vertex_layout = pipeline::VertexLayout{{{0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}, 16};
    desc.depth_format = depth_format;
    desc.vertex_module = prepass_module;
    desc.layout = prepass_layout;
    desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
    desc.depth_test = true;
    desc.depth_write = true;
    auto p = pipeline::create_graphics_pipeline(gfx->device(), desc, prepass_module);
    ASSERT_TRUE(p) << p.error().to_string();
    prepass_pipeline = *p;
  }

  zem_graphics::testing::LogCapture shadow_log{{"zem_shadow::vulkan"}};
  std::optional<ShadowVolumes> state;
  VkShaderModule prepass_module = VK_NULL_HANDLE;
  VkPipelineLayout prepass_layout = VK_NULL_HANDLE;
  VkPipeline prepass_pipeline = VK_NULL_HANDLE;
  GpuBuffer cube_vertices, scene_vertices, readback;
};

TEST_F(ShadowVolumesGpu, CreatedAndDestroyedWithoutAFrame) {
  zem_gamesys::shadow::ShadowSettings settings;
  settings.vertex_budget = 1000;
  auto made = shadow_volumes_new(*gfx, settings);
  ASSERT_TRUE(made) << made.error().to_string();
  state = std::move(*made);
  // The budget of 1000 is raised to the minimum, and half of the pool becomes the cached region.
  EXPECT_EQ(state->capacity, 65536u);
  EXPECT_EQ(state->cached_region, 32768u);
  EXPECT_EQ(state->placement.free_commands.size(), 2046u);
  // Commands are taken from the back of the list, so the lowest free number, 2, is handed out
  // first.
  EXPECT_EQ(state->placement.free_commands.back(), 2u);
  EXPECT_GT(shadow_gpu_bytes(*state), 65536u * 16);
}

// The key alone does not identify a mesh: a hit also requires the vertex and index counts to
// match. Otherwise a second mesh with the same key would be extruded with the first one's
// adjacency and read outside its own data.
TEST_F(ShadowVolumesGpu, MeshKeyCollisionNeverSharesAdjacency) {
  auto made = shadow_volumes_new(*gfx, {});
  ASSERT_TRUE(made) << made.error().to_string();
  state = std::move(*made);
  std::vector<glm::vec4> cube;
  std::vector<std::uint32_t> indices;
  split_cube(cube, indices);
  // Geometry is passed as a callback, so positions and indices are only collected when the
  // adjacency has to be built.
  auto gather_cube = [&] {
    ShadowMeshGeometry g;
    for (const glm::vec4& v : cube) g.positions.insert(g.positions.end(), {v.x, v.y, v.z});
    g.indices = indices;
    return std::optional(g);
  };
  auto first = shadow_mesh(*state, *gfx, 77, 24, 36, gather_cube);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->triangles, 12u);
  // The same key for a single triangle of another mesh: rebuilt, not shared.
  auto second = shadow_mesh(*state, *gfx, 77, 3, 3, [] {
    return std::optional(ShadowMeshGeometry{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}});
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->triangles, 1u);
  // The edges of a lone triangle have no neighbour, so the mesh is open.
  EXPECT_FALSE(second->closed);
  EXPECT_EQ(state->retired.size(), 2u) << "the cube's buffers wait for the frames that may read them";
  // A hit with matching counts does not gather again.
  auto third = shadow_mesh(*state, *gfx, 77, 3, 3, [] { return std::optional<ShadowMeshGeometry>(); });
  ASSERT_TRUE(third);
  EXPECT_EQ(third->triangles, 1u);
}

// Renders the same scene for ten frames and compares each mask with a silhouette computed on the
// CPU. The early frames go through the arena and later ones through the cache, so the same pixel
// checks cover both paths and the change between them.
TEST_F(ShadowVolumesGpu, CubeShadowsTheFloorInsideItsSilhouetteAndIsCached) {
  zem_gamesys::shadow::ShadowSettings settings;
  settings.vertex_budget = 65536;
  auto made = shadow_volumes_new(*gfx, settings);
  ASSERT_TRUE(made) << made.error().to_string();
  state = std::move(*made);
  make_prepass(state->depth_stencil_format);
  const DeviceFns& d = gfx->device().fns;

  std::vector<glm::vec4> cube;
  std::vector<std::uint32_t> cube_indices;
  split_cube(cube, cube_indices);
  auto cv = upload_bytes(*gfx, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, std::as_bytes(std::span(cube)), "cube vertices");
  ASSERT_TRUE(cv);
  cube_vertices = *cv;
  // The cube spans y 0.5 to 1.5 and hovers above the floor at y 0.
  const glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  std::vector<glm::vec4> scene;
  // The model matrix is applied here because the prepass draws everything in world space, whereas
  // the extrusion gets the untransformed cube together with its matrix.
  for (std::uint32_t i : cube_indices) scene.push_back(model * cube[i]);
  const float f = 100.0f;
  for (glm::vec4 v : {glm::vec4(-f, 0, -f, 1), glm::vec4(-f, 0, f, 1), glm::vec4(f, 0, f, 1), glm::vec4(-f, 0, -f, 1),
                      glm::vec4(f, 0, f, 1), glm::vec4(f, 0, -f, 1)}) {
    scene.push_back(v);
  }
  auto sv = upload_bytes(*gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, std::as_bytes(std::span(scene)), "scene vertices");
  ASSERT_TRUE(sv);
  scene_vertices = *sv;
  auto rb = create_buffer(*gfx, kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUse::Readback,
                          "mask readback", false);
  ASSERT_TRUE(rb);
  readback = *rb;

  ShadowCameraInput camera;
  const glm::vec3 eye(0.0f, 6.0f, 8.0f);
  camera.projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
  // The flip for Vulkan is already part of the projection, so to_screen below maps y like x
  // without a second one.
  camera.projection[1][1] = -camera.projection[1][1];
  camera.view = glm::lookAtRH(eye, glm::vec3(0.0f), glm::vec3(0, 1, 0));
  camera.shadow_view.view_proj = camera.projection * camera.view;
  camera.shadow_view.camera_pos = eye;
  camera.shadow_view.width = kSize;
  camera.shadow_view.height = kSize;
  ShadowLight sun;
  sun.entity = {1, 0};
  sun.strength = 1.0f;
  sun.direction = glm::normalize(glm::vec3(0.4f, -1.0f, 0.3f));
  sun.is_sun = true;

  // The expected shadow: the cube's corners pushed along the light onto the
  // floor, and the cube itself, both on screen.
  const glm::mat4 vp = camera.shadow_view.view_proj;
  auto to_screen = [&](glm::vec3 p) {
    const glm::vec4 c = vp * glm::vec4(p, 1.0f);
    return glm::vec2((c.x / c.w * 0.5f + 0.5f) * kSize, (c.y / c.w * 0.5f + 0.5f) * kSize);
  };
  std::vector<glm::vec2> shadow_points, cube_points;
  for (int k = 0; k < 8; ++k) {
    const glm::vec3 p(k & 1 ? 0.5f : -0.5f, (k & 2 ? 0.5f : -0.5f) + 1.0f, k & 4 ? 0.5f : -0.5f);
    cube_points.push_back(to_screen(p));
    // Moves the corner along the light until y is 0. With the direction (0.4, -1, 0.3) before
    // scaling, the corner (0.5, 1.5, 0.5) lands at (1.1, 0, 0.95).
    shadow_points.push_back(to_screen(p - sun.direction * (p.y / sun.direction.y)));
  }
  // The cube is convex and so are its projections, which lets the hull of eight projected corners
  // stand for the whole outline.
  const std::vector<glm::vec2> shadow = hull(shadow_points), body = hull(cube_points);

  const VolumePrepass prepass = [&](VkCommandBuffer cmd, const glm::mat4& view_proj) -> std::uint64_t {
    const VkDeviceSize zero = 0;
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, prepass_pipeline);
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &scene_vertices.buffer, &zero);
    // Only the first 80 bytes are pushed: the view projection and the first column of the identity
    // matrix.
    const std::array<glm::mat4, 2> push = {view_proj, glm::mat4(1.0f)};
    d.vkCmdPushConstants(cmd, prepass_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 80,
                         push.data());
    d.vkCmdDraw(cmd, static_cast<std::uint32_t>(scene.size()), 1, 0, 0);
    return 1;
  };

  std::vector<std::uint32_t> hits;
  // Each frame passes identical mesh, caster and light data, so the key of the set stays the same
  // and a hit becomes possible once the size from an earlier frame has been read back.
  for (std::uint64_t frame = 1; frame <= 10; ++frame) {
    SCOPED_TRACE(::testing::Message() << "frame " << frame);
    // What the renderer's frame preparation does: the mesh, then the caches.
    auto info = shadow_mesh(*state, *gfx, 0xCAFE, cube.size(), cube_indices.size(), [&] {
      ShadowMeshGeometry g;
      for (const glm::vec4& v : cube) g.positions.insert(g.positions.end(), {v.x, v.y, v.z});
      g.indices = cube_indices;
      return std::optional(g);
    });
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->closed);
    // Runs before recording, so space given up by old sets is available to this frame's placement.
    evict_unused_shadow_cache(*state, *gfx);
    CasterInstance caster;
    caster.model = model;
    caster.entity = {5, 0};
    caster.mesh_key = 0xCAFE;
    caster.bounds_min = {info->bounds[0], info->bounds[1], info->bounds[2]};
    caster.bounds_max = {info->bounds[3], info->bounds[4], info->bounds[5]};
    caster.triangles = info->triangles;
    caster.edges = info->edges;
    caster.closed = info->closed;
    caster.vertex_buffer = reinterpret_cast<std::uint64_t>(cube_vertices.buffer);
    // Counted in floats, not bytes: the cube's positions are vec4.
    caster.vertex_stride = 4;

    std::optional<ShadowViewResult> result;
    auto submitted = submit_once(*gfx, [&](VkCommandBuffer cmd) {
      auto r = record_shadow_volumes(*state, *gfx, cmd, frame, camera, settings, std::span(&sun, 1),
                                     std::span(&caster, 1), prepass);
      ASSERT_TRUE(r) << r.error().to_string();
      result = *r;
      ASSERT_TRUE(result);
      const VkImage mask = state->view_targets.front().mask.image;
      // The mask is in the shader-read layout after recording, and a copy needs the
      // transfer-source layout. The second barrier restores the first layout, so the shadow state
      // meets its image unchanged in the next frame.
      image_barrier(*gfx, cmd, mask, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      VkBufferImageCopy copy{};
      // The row length stays 0, which Vulkan takes as tightly packed rows; the index into the
      // bytes below relies on that.
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {kSize, kSize, 1};
      d.vkCmdCopyImageToBuffer(cmd, mask, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &copy);
      image_barrier(*gfx, cmd, mask, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
    ASSERT_TRUE(submitted) << submitted.error().to_string();
    ASSERT_EQ(result->lights.size(), 1u);
    EXPECT_EQ(result->lights[0].second, 0u);
    hits.push_back(state->stats.cache_hits);

    const auto bytes = mapped_bytes(readback);
    std::uint32_t inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        // Pixels are sampled at their centres, hence the half.
        const glm::vec2 q(float(x) + 0.5f, float(y) + 0.5f);
        // The margin is positive inside the outline and negative outside, in pixels. The cube's
        // own faces have a different shading than the floor, so they are skipped along with a
        // border of 1.5 pixels.
        if (inside_margin(body, q) > -1.5f) continue;  // the cube itself
        const float m = inside_margin(shadow, q);
        const auto red = std::to_integer<int>(bytes[(std::size_t{y} * kSize + x) * 4]);
        // Pixels within one pixel of the shadow's edge are not checked, because rasterisation may
        // decide them either way.
        if (m > 1.0f) {
          ++inside;
          EXPECT_EQ(red, 0) << "pixel " << x << ", " << y << " should be shadowed";
        } else if (m < -1.0f) {
          ++outside;
          EXPECT_EQ(red, 255) << "pixel " << x << ", " << y << " should be lit";
        }
        // Stops at the first wrong pixel, which avoids thousands of messages for one bad mask.
        if (HasFailure()) return;
      }
    }
    // Without these counts the loop would also pass if the outlines were empty or off screen and
    // no pixel had been compared.
    EXPECT_GT(inside, 50u);
    EXPECT_GT(outside, 1000u);
  }
  EXPECT_GT(hits[4], 0u) << "the unchanged set comes from the cache by frame 5";
  // In frame 1 the size is still unknown, so a hit there would mean that the cache had answered
  // for a set it never placed.
  EXPECT_EQ(hits[0], 0u);
}

}  // namespace
}  // namespace zem_shadow
