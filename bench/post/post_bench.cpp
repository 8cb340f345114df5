// Post-processing: the CPU cost of evaluating a view's post volumes (gather,
// sort, camera settings, plan and uniform block) with eight object volumes,
// and the GPU frame time of the demo scene at 256 x 256 with every post
// effect on (18 passes) against the same frame without post-processing.
#include <benchmark/benchmark.h>

#include "vulkan_post.hpp"
#include "vulkan_scene.hpp"
#include "zem_graphics/resources.hpp"
#include "zem_post/post.hpp"

namespace {

using namespace zem_render;
using namespace zem_render::vulkan;
using namespace zem_graphics;
using namespace zem_graphics::resources;
using zem_gamesys::post::Override;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::VolumeAffect;
using zem_gamesys::post::VolumeShape;

constexpr std::uint32_t kSize = 256;

// Every group switched on, as one volume.
PostVolume everything(VolumeShape shape, VolumeAffect affect) {
  PostVolume v;
  v.shape = shape;
  v.affect = affect;
  auto& e = v.effects;
  e.color.mode = e.exposure.mode = e.glow.mode = e.focus.mode = e.ambient.mode = e.image.mode = e.fog.mode =
      Override::On;
  e.color.saturation = 0.8f;
  e.fog.density = 0.05f;
  return v;
}

// A scene of 200 entities, one Global camera volume and eight object boxes.
void BM_EvaluateEightObjectVolumes(benchmark::State& state) {
  testing::DemoScene scene(190);
  (void)scene.world.insert(zem_scene::spawn_named(scene.world, "global", {}),
                           everything(VolumeShape::Global, VolumeAffect::Camera));
  for (int i = 0; i < 8; ++i) {
    zem_scene::Transform t;
    t.translation = {float(i) * 2.0f, 0.0f, 0.0f};
    PostVolume box = everything(VolumeShape::Box, VolumeAffect::Objects);
    box.priority = i % 3;
    (void)scene.world.insert(zem_scene::spawn_named(scene.world, "box", t), box);
  }
  zem_scene::propagate_transforms(scene.world);
  const zem_post::PostView view = post_view_of(scene.view());
  for (auto _ : state) {
    auto frame = zem_post::evaluate_post_settings(scene.world, view, kSize, kSize);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_EvaluateEightObjectVolumes);

void BM_PlanOnly(benchmark::State& state) {
  zem_post::Settings s;
  s.ambient.strength = s.focus.strength = s.fog.density = s.glow.intensity = s.image.fxaa = 1.0f;
  for (auto _ : state) {
    auto passes = zem_post::plan(s, 0, kSize, kSize);
    benchmark::DoNotOptimize(passes);
  }
}
BENCHMARK(BM_PlanOnly);

struct Gpu {
  std::unique_ptr<Gfx> gfx;
  std::unique_ptr<VulkanRenderer> renderer;
  GpuImage target;
  std::uint64_t frame_id = 0;

  explicit Gpu(benchmark::State& state) {
    auto made = gfx_new(std::nullopt, "zem post bench");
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
  ~Gpu() {
    if (!gfx) return;
    if (renderer) renderer_destroy(*renderer, *gfx);
    destroy_image(target, *gfx);
  }
  bool ok() const { return gfx && renderer && target.image; }

  // Records, submits and waits for one frame.
  bool frame(const draw::RenderView& view, const zem_ecs::World& world, benchmark::State& state) {
    auto done = submit_once(*gfx, [&](VkCommandBuffer cmd) {
      image_barrier(*gfx, cmd, target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      const std::uint32_t slot = next_view_slot(*renderer, frame_id);
      const ViewTarget t{target.image, target.view, kSize, kSize, target.format};
      if (auto r = record_view_with_post(*renderer, *gfx, cmd, slot, t, view, world, {}); !r) {
        state.SkipWithError(r.error().to_string().c_str());
      }
    });
    ++frame_id;
    if (!done) state.SkipWithError(done.error().to_string().c_str());
    return done.has_value();
  }
};

// The demo scene without post-processing (argument 0), with a colour change
// only (1: fs_final), ambient occlusion (2), depth of field (3), fog (4),
// glow (5) and every effect at once (6: 18 passes).
void BM_DemoFrameWithPostChain(benchmark::State& state) {
  Gpu g(state);
  if (!g.ok()) return;
  testing::DemoScene scene;
  if (!scene.upload_terrains(*g.renderer, *g.gfx)) return state.SkipWithError("terrain upload failed");
  if (const auto which = state.range(0); which > 0) {
    PostVolume v = everything(VolumeShape::Global, VolumeAffect::Camera);
    auto& e = v.effects;
    if (which != 6) {
      e.exposure.mode = e.glow.mode = e.focus.mode = e.ambient.mode = e.image.mode = e.fog.mode = Override::Inherit;
      if (which == 2) e.ambient.mode = Override::On;
      if (which == 3) e.focus.mode = Override::On;
      if (which == 4) e.fog.mode = Override::On;
      if (which == 5) e.glow.mode = Override::On;
    }
    (void)scene.world.insert(zem_scene::spawn_named(scene.world, "post", {}), v);
  }
  const draw::RenderView view = scene.view();
  if (!g.frame(view, scene.world, state)) return;  // pipelines and targets are made once
  for (auto _ : state) {
    if (!g.frame(view, scene.world, state)) return;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoFrameWithPostChain)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
