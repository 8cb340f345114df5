// The main scene pass on whatever Vulkan device the machine offers (the
// software driver in CI): frames per second of the demo scene at 256 x 256,
// and the CPU cost of recording one frame of a scene with 1,000 cubes.
#include <benchmark/benchmark.h>

#include "vulkan_scene.hpp"
#include "zem_graphics/resources.hpp"

namespace {

using namespace zem_render;
using namespace zem_render::vulkan;
using namespace zem_graphics;
using namespace zem_graphics::resources;

constexpr std::uint32_t kSize = 256;

struct Bench {
  std::unique_ptr<Gfx> gfx;
  std::unique_ptr<VulkanRenderer> renderer;
  GpuImage target;
  std::uint64_t frame_id = 0;

  explicit Bench(benchmark::State& state) {
    auto made = gfx_new(std::nullopt, "zem render bench");
    if (!made) {
      state.SkipWithError(made.error().to_string().c_str());
      return;
    }
    gfx = std::move(*made);
    auto r = renderer_new(*gfx);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    renderer = std::move(*r);
    auto image = create_image(*gfx, kSize, kSize, VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                              VK_SAMPLE_COUNT_1_BIT, "view target");
    if (!image) {
      state.SkipWithError(image.error().to_string().c_str());
      return;
    }
    target = *image;
  }
  ~Bench() {
    if (!gfx) return;
    if (renderer) renderer_destroy(*renderer, *gfx);
    destroy_image(target, *gfx);
  }
  bool ok() const { return gfx && renderer && target.image; }

  void record(VkCommandBuffer cmd, const draw::RenderView& view, const zem_ecs::World& world,
              benchmark::State& state) {
    image_barrier(*gfx, cmd, target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    std::uint32_t slot = next_view_slot(*renderer, frame_id);
    ViewTarget t{target.image, target.view, kSize, kSize, target.format};
    if (auto r = record_main_pass(*renderer, *gfx, cmd, slot, t, view, world, false, {}); !r) {
      state.SkipWithError(r.error().to_string().c_str());
    }
  }
};

// One whole frame: record, submit, wait for the GPU.
void BM_DemoSceneFrame(benchmark::State& state) {
  Bench b(state);
  if (!b.ok()) return;
  testing::DemoScene scene;
  if (!scene.upload_terrains(*b.renderer, *b.gfx)) return state.SkipWithError("terrain upload failed");
  draw::RenderView view = scene.view();
  // The first frame builds the pipelines and targets; time the steady state.
  (void)submit_once(*b.gfx, [&](VkCommandBuffer c) { b.record(c, view, scene.world, state); });
  for (auto _ : state) {
    auto done = submit_once(*b.gfx, [&](VkCommandBuffer cmd) { b.record(cmd, view, scene.world, state); });
    if (!done) return state.SkipWithError(done.error().to_string().c_str());
    ++b.frame_id;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoSceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recording alone (draw lists, batching, uploads, commands) of a frame with
// 1,000 cubes; the GPU never runs it.
void BM_RecordThousandCubes(benchmark::State& state) {
  Bench b(state);
  if (!b.ok()) return;
  testing::DemoScene scene(998);
  if (!scene.upload_terrains(*b.renderer, *b.gfx)) return state.SkipWithError("terrain upload failed");
  draw::RenderView view = scene.view();
  const DeviceFns& d = b.gfx->device.fns;
  auto alloc = vk_info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = b.gfx->command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (d.vkAllocateCommandBuffers(b.gfx->device.handle, &alloc, &cmd) != VK_SUCCESS) {
    return state.SkipWithError("no command buffer");
  }
  auto begin = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  // The first frame builds the pipelines and targets; time the steady state.
  (void)submit_once(*b.gfx, [&](VkCommandBuffer c) { b.record(c, view, scene.world, state); });
  for (auto _ : state) {
    ++b.frame_id;
    d.vkBeginCommandBuffer(cmd, &begin);
    b.record(cmd, view, scene.world, state);
    d.vkEndCommandBuffer(cmd);
    d.vkResetCommandBuffer(cmd, 0);
  }
  d.vkFreeCommandBuffers(b.gfx->device.handle, b.gfx->command_pool, 1, &cmd);
}
BENCHMARK(BM_RecordThousandCubes)->Unit(benchmark::kMicrosecond);

}  // namespace
