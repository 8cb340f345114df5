// The shadow-volume passes of one 256 x 256 view on whatever Vulkan device
// the machine offers (the software driver in CI): 100 cubes over a floor
// under the sun and three point lights, each frame recorded, submitted and
// waited for. "static" reuses the cached sets after the first frames;
// "dynamic" extrudes every caster in the arena each frame. The gpu_ms
// counter is the device's own timestamp measure of the passes.
#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "zem_graphics/commands.hpp"
#include "zem_graphics/pipeline.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_shadow/testing/shadow_geometry.hpp"
#include "zem_shadow/vulkan.hpp"

namespace {

using namespace zem_graphics;
using namespace zem_graphics::resources;
using namespace zem_shadow;

constexpr std::uint32_t kSize = 256;
using zem_shadow::testing::kPrepassWgsl;

struct Bench {
  std::unique_ptr<Gfx> gfx;
  std::optional<ShadowVolumes> state;
  VkShaderModule module = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline prepass = VK_NULL_HANDLE;
  GpuBuffer cube, floor;
  std::vector<std::uint32_t> indices;
  std::vector<glm::vec4> vertices;

  explicit Bench(benchmark::State& st) {
    auto made = gfx_new(std::nullopt, "zem shadow bench");
    if (!made) {
      st.SkipWithError(made.error().to_string().c_str());
      return;
    }
    gfx = std::move(*made);
    auto s = shadow_volumes_new(*gfx, {});
    if (!s) {
      st.SkipWithError(s.error().to_string().c_str());
      return;
    }
    state = std::move(*s);
    auto m = pipeline::create_shader_module(*gfx, kPrepassWgsl, "prepass bench");
    if (!m) {
      st.SkipWithError(m.error().to_string().c_str());
      return;
    }
    module = *m;
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 80};
    if (auto made = zem_graphics::create_pipeline_layout(gfx->device(), {}, std::span(&range, 1))) layout = *made;
    pipeline::PipelineDesc desc;
    desc.vertex_layout = pipeline::VertexLayout{{{0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}, 16};
    desc.depth_format = state->depth_stencil_format;
    desc.vertex_module = module;
    desc.layout = layout;
    desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
    desc.depth_test = true;
    desc.depth_write = true;
    auto p = pipeline::create_graphics_pipeline(gfx->device(), desc, module);
    if (!p) {
      st.SkipWithError(p.error().to_string().c_str());
      return;
    }
    prepass = *p;
    zem_shadow::testing::split_cube(vertices, indices);
    auto c = upload_bytes(*gfx, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, std::as_bytes(std::span(vertices)), "cube");
    if (!c) {
      st.SkipWithError(c.error().to_string().c_str());
      return;
    }
    cube = *c;
    const std::vector<glm::vec4> quad = {{-50, 0, -50, 1}, {-50, 0, 50, 1}, {50, 0, 50, 1},
                                         {-50, 0, -50, 1}, {50, 0, 50, 1},  {50, 0, -50, 1}};
    auto fl = upload_bytes(*gfx, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, std::as_bytes(std::span(quad)), "floor");
    if (!fl) {
      st.SkipWithError(fl.error().to_string().c_str());
      return;
    }
    floor = *fl;
  }
  ~Bench() {
    if (!gfx) return;
    const DeviceFns& d = gfx->device().fns;
    (void)d.vkDeviceWaitIdle(gfx->device().handle);
    if (prepass) d.vkDestroyPipeline(gfx->device().handle, prepass, nullptr);
    if (layout) d.vkDestroyPipelineLayout(gfx->device().handle, layout, nullptr);
    if (module) d.vkDestroyShaderModule(gfx->device().handle, module, nullptr);
    for (GpuBuffer* b : {&cube, &floor}) {
      if (b->buffer) destroy_buffer(*b, *gfx);
    }
    if (state) shadow_volumes_destroy(*state, *gfx);
  }
  bool ok() const { return gfx && state && prepass && cube.buffer && floor.buffer; }
};

void run(benchmark::State& st, bool dynamic) {
  Bench b(st);
  if (!b.ok()) return;
  ShadowCameraInput camera;
  const glm::vec3 eye(0.0f, 12.0f, 18.0f);
  camera.projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 200.0f);
  camera.projection[1][1] = -camera.projection[1][1];
  camera.view = glm::lookAtRH(eye, glm::vec3(0.0f), glm::vec3(0, 1, 0));
  camera.shadow_view.view_proj = camera.projection * camera.view;
  camera.shadow_view.camera_pos = eye;
  camera.shadow_view.width = kSize;
  camera.shadow_view.height = kSize;
  std::vector<ShadowLight> lights(4);
  lights[0].entity = {1, 0};
  lights[0].strength = 1.0f;
  lights[0].direction = glm::normalize(glm::vec3(0.4f, -1.0f, 0.3f));
  lights[0].is_sun = true;
  for (std::uint32_t i = 1; i < 4; ++i) {
    lights[i].entity = {1 + i, 0};
    lights[i].kind = zem_gamesys::LightKind::Point;
    lights[i].strength = 1.0f;
    lights[i].range = 12.0f;
    lights[i].position = {float(i) * 6.0f - 12.0f, 4.0f, 0.0f};
  }
  auto info = shadow_mesh(*b.state, *b.gfx, 1, b.vertices.size(), b.indices.size(), [&] {
    ShadowMeshGeometry g;
    for (const glm::vec4& v : b.vertices) g.positions.insert(g.positions.end(), {v.x, v.y, v.z});
    g.indices = b.indices;
    return std::optional(g);
  });
  if (!info) return st.SkipWithError("no shadow mesh");
  std::vector<CasterInstance> casters;
  for (std::uint32_t i = 0; i < 100; ++i) {
    CasterInstance c;
    c.model =
        glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 10) * 2.0f - 9.0f, 0.8f, float(i / 10) * 2.0f - 9.0f));
    c.entity = {100 + i, 0};
    c.mesh_key = 1;
    c.bounds_min = glm::vec3(-0.5f);
    c.bounds_max = glm::vec3(0.5f);
    c.triangles = info->triangles;
    c.edges = info->edges;
    c.mobility = dynamic ? 1 : 0;
    c.vertex_buffer = reinterpret_cast<std::uint64_t>(b.cube.buffer);
    c.vertex_stride = 4;
    casters.push_back(c);
  }
  const DeviceFns& d = b.gfx->device().fns;
  const VolumePrepass prepass = [&](VkCommandBuffer cmd, const glm::mat4& vp) -> std::uint64_t {
    const VkDeviceSize zero = 0;
    d.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, b.prepass);
    d.vkCmdBindVertexBuffers(cmd, 0, 1, &b.floor.buffer, &zero);
    const std::array<glm::mat4, 2> push = {vp, glm::mat4(1.0f)};
    d.vkCmdPushConstants(cmd, b.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 80, push.data());
    d.vkCmdDraw(cmd, 6, 1, 0, 0);
    return 1;
  };
  zem_gamesys::shadow::ShadowSettings settings;
  std::uint64_t frame = 0;
  for (auto _ : st) {
    ++frame;
    for (auto& c : casters) {
      if (dynamic) c.model[3][1] = 0.8f + 0.01f * float(frame % 7);
    }
    (void)shadow_mesh(*b.state, *b.gfx, 1, b.vertices.size(), b.indices.size(), [] { return std::nullopt; });
    evict_unused_shadow_cache(*b.state, *b.gfx);
    auto done = submit_once(*b.gfx, [&](VkCommandBuffer cmd) {
      auto r = record_shadow_volumes(*b.state, *b.gfx, cmd, frame, camera, settings, lights, casters, prepass);
      if (!r) st.SkipWithError(r.error().to_string().c_str());
    });
    if (!done) return st.SkipWithError(done.error().to_string().c_str());
  }
  st.counters["gpu_ms"] = b.state->stats.gpu_ms;
  st.counters["cache_hits"] = b.state->stats.cache_hits;
  st.counters["triangles"] = static_cast<double>(b.state->stats.triangles);
}

void BM_VolumePassesStatic(benchmark::State& st) { run(st, false); }
void BM_VolumePassesDynamic(benchmark::State& st) { run(st, true); }
BENCHMARK(BM_VolumePassesStatic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumePassesDynamic)->Unit(benchmark::kMillisecond);

}  // namespace
