// The main scene pass on whatever Vulkan device the machine offers (the
// software driver in CI): frames per second of the demo scene at 256 x 256,
// the CPU cost of recording one frame of a scene with 1,000 cubes, and the
// player's frame: preparation, the view with its shadow map, the overlay.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vulkan_frame.hpp"
#include "vulkan_record.hpp"
#include "vulkan_scene.hpp"
#include "vulkan_ui.hpp"
#include "zem_graphics/commands.hpp"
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

  void record(VkCommandBuffer cmd, const draw::RenderView& view, const zem_ecs::World& world, benchmark::State& state) {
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
  const DeviceFns& d = b.gfx->device().fns;
  auto allocated = allocate_command_buffer(*b.gfx);
  if (!allocated) return state.SkipWithError("no command buffer");
  VkCommandBuffer cmd = *allocated;
  // The first frame builds the pipelines and targets; time the steady state.
  (void)submit_once(*b.gfx, [&](VkCommandBuffer c) { b.record(c, view, scene.world, state); });
  for (auto _ : state) {
    ++b.frame_id;
    (void)begin_one_time(*b.gfx, cmd);
    b.record(cmd, view, scene.world, state);
    d.vkEndCommandBuffer(cmd);
    d.vkResetCommandBuffer(cmd, 0);
  }
  d.vkFreeCommandBuffers(b.gfx->device().handle, b.gfx->command_pool(), 1, &cmd);
}
BENCHMARK(BM_RecordThousandCubes)->Unit(benchmark::kMicrosecond);

// A shadow-casting sun and the project folder, as a player's world has.
void add_player_inputs(testing::DemoScene& scene) {
  zem_scene::Transform t;
  t.rotation = glm::quat_cast(
      glm::inverse(glm::lookAt(glm::vec3(0.0f), glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f)), glm::vec3(0, 1, 0))));
  auto sun = zem_scene::spawn_named(scene.world, "sun", t);
  zem_gamesys::Light light;
  light.cast_shadows = true;
  scene.world.insert(sun, light);
  scene.world.insert_resource(zem_resource::Resources(std::filesystem::temp_directory_path()));
  zem_scene::propagate_transforms(scene.world);
}

struct CommandBuffer {
  const Gfx& gfx;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  explicit CommandBuffer(const Gfx& g) : gfx(g) { cmd = allocate_command_buffer(gfx).value_or(VK_NULL_HANDLE); }
  ~CommandBuffer() { gfx.device().fns.vkFreeCommandBuffers(gfx.device().handle, gfx.command_pool(), 1, &cmd); }
  template <typename F>
  void record(F&& f) {
    (void)begin_one_time(gfx, cmd);
    f(cmd);
    gfx.device().fns.vkEndCommandBuffer(cmd);
    gfx.device().fns.vkResetCommandBuffer(cmd, 0);
  }
};

// CPU time of the player's per-view work for 1,000 objects: prepare_frame
// and record_scene (shadow map pass and main pass); the GPU never runs it.
// Arg 0 times both, 1 prepare_frame only, 2 record_scene only.
void BM_PrepareAndRecordThousandObjects(benchmark::State& state) {
  Bench b(state);
  if (!b.ok()) return;
  testing::DemoScene scene(998);
  add_player_inputs(scene);
  draw::RenderView view = scene.view();
  CommandBuffer cb(*b.gfx);
  ViewTarget t{b.target.image, b.target.view, kSize, kSize, b.target.format};
  auto one = [&](bool prepare, bool record) {
    if (prepare) prepare_frame(*b.renderer, *b.gfx, scene.world);
    if (!record) return;
    cb.record([&](VkCommandBuffer cmd) {
      image_barrier(*b.gfx, cmd, b.target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      if (auto r = record_scene(*b.renderer, *b.gfx, cmd, ++b.frame_id, t, view, scene.world); !r) {
        state.SkipWithError(r.error().to_string().c_str());
      }
    });
  };
  one(true, true);  // pipelines, targets and meshes are made once
  const bool prepare = state.range(0) != 2, record = state.range(0) != 1;
  for (auto _ : state) one(prepare, record);
}
BENCHMARK(BM_PrepareAndRecordThousandObjects)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Whole player frames of the demo scene: prepare_frame, record_scene with
// the directional shadow map, an overlay of 100 quads, submit and wait.
void BM_PlayerFrame(benchmark::State& state) {
  Bench b(state);
  if (!b.ok()) return;
  testing::DemoScene scene;
  add_player_inputs(scene);
  draw::RenderView view = scene.view();
  OverlayDrawData overlay;
  overlay.screen = {256.0f, 256.0f};
  overlay.atlas = {std::vector<std::uint8_t>(16, 255), 2, 2, 1};
  for (int i = 0; i < 100; ++i) {
    const float x = float(i % 10) * 25.0f, y = float(i / 10) * 25.0f;
    OverlayItem item;
    const std::array<std::uint8_t, 4> c{200, 120, 40, 160};
    item.vertices = {
        {{x, y}, {0, 0}, c}, {{x + 20, y}, {1, 0}, c}, {{x + 20, y + 20}, {1, 1}, c}, {{x, y + 20}, {0, 1}, c}};
    item.indices = {0, 1, 2, 0, 2, 3};
    item.clip = {0.0f, 0.0f, 256.0f, 256.0f};
    overlay.items.push_back(std::move(item));
  }
  ViewTarget t{b.target.image, b.target.view, kSize, kSize, b.target.format};
  auto frame = [&] {
    prepare_frame(*b.renderer, *b.gfx, scene.world, &overlay);
    auto done = submit_once(*b.gfx, [&](VkCommandBuffer cmd) {
      image_barrier(*b.gfx, cmd, b.target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      if (auto r = record_scene(*b.renderer, *b.gfx, cmd, b.frame_id, t, view, scene.world); !r) {
        state.SkipWithError(r.error().to_string().c_str());
      }
      if (auto r = record_interface_pass(*b.renderer, *b.gfx, cmd, std::uint32_t(b.frame_id), t, overlay); !r) {
        state.SkipWithError(r.error().to_string().c_str());
      }
    });
    ++b.frame_id;
    return done.has_value();
  };
  if (!frame()) return state.SkipWithError("first frame failed");
  for (auto _ : state) {
    if (!frame()) return state.SkipWithError("frame failed");
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
