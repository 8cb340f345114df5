// The Scene View's tool drawings over a scene of 2,000 objects, each with a
// path and a collider and every fourth also a camera, light, volume or
// sound, drawn into a headless context as one frame; and the Canvas tool's
// thinning of a 100,000-point stroke. Both against a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_scene_view/canvas.hpp"
#include "zem_editor_scene_view/gizmos.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

constexpr int kObjects = 2000;
const ImVec2 kView{1280.0f, 720.0f};

zem_editor::EditorState scene_of_tools() {
  zem_editor::EditorState state = zem_editor::new_editor_state();
  zem_ecs::World& world = state.app->world;
  using namespace zem_gamesys;
  for (int i = 0; i < kObjects; ++i) {
    // A grid of 50 × 40 over the ground in front of the camera.
    const glm::vec3 at(static_cast<float>(i % 50) * 0.4f - 10.0f, 0.5f, static_cast<float>(i / 50) * -0.4f + 3.0f);
    const zem_ecs::Entity e = zem_scene::spawn_named(world, fmt::format("Object {}", i), zem_scene::Transform{at});
    physics::PathFollow path;
    for (int k = 0; k < 6; ++k)
      path.points.push_back(at + glm::vec3(0.3f * std::cos(k * 1.1f), 0.2f * k, 0.3f * std::sin(k * 1.1f)));
    (void)world.insert(e, path);
    physics::Collider collider;
    switch (i % 3) {
      case 0:
        collider.shape = physics::BoxShape{};
        break;
      case 1:
        collider.shape = physics::SphereShape{};
        break;
      default:
        collider.shape = physics::CapsuleShape{};
        break;
    }
    (void)world.insert(e, collider);
    switch (i % 4) {
      case 0:
        (void)world.insert(e, Camera{});
        break;
      case 1:
        (void)world.insert(e, Light{});
        break;
      case 2: {
        post::PostVolume volume;
        volume.shape = i % 8 == 2 ? post::VolumeShape::Sphere : post::VolumeShape::Box;
        (void)world.insert(e, volume);
        break;
      }
      default: {
        audio::AudioSource sound;
        sound.spatial = true;
        (void)world.insert(e, sound);
        break;
      }
    }
  }
  zem_scene::propagate_transforms(world);
  state.selection = zem_scene::find_by_name(world, "Object 1003");
  state.canvas_mode = true;
  return state;
}

// Arg: 0 both drawings, 1 paths and colliders alone, 2 the markers alone,
// 3 an empty frame (the headless context's own cost).
void BM_OverlaysOf2000Objects(benchmark::State& bench) {
  zem_editor::EditorState state = scene_of_tools();
  const zem_editor::CanvasSketch sketch;
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  const ImRect rect(0.0f, 0.0f, kView.x, kView.y);
  const zem_editor::EditorCamera camera;
  const auto view = zem_editor::editor_view_projection(camera, kView.x / kView.y);
  const auto part = bench.range(0);
  for (auto _ : bench) {
    zem_gui::run_frame(gui, kView, [&] {
      const zem_editor::Painter painter{ImGui::GetWindowDrawList(), &gui};
      if (part == 0 || part == 1) zem_editor::draw_canvas_paths(painter, state, camera, sketch, rect, view, false);
      if (part == 0 || part == 2) zem_editor::draw_gizmos(painter, state, rect, view, false);
    });
  }
}
BENCHMARK(BM_OverlaysOf2000Objects)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("part")->Unit(benchmark::kMillisecond);

void BM_SimplifyStroke100000(benchmark::State& bench) {
  std::vector<glm::vec3> stroke;
  for (int i = 0; i < 100000; ++i) {
    const float f = static_cast<float>(i) / 99999.0f;
    const float a = 2.0f * 3.14159265f * 20.0f * f;
    stroke.emplace_back(50.0f * f * std::cos(a), 0.5f, 50.0f * f * std::sin(a));
  }
  for (auto _ : bench) benchmark::DoNotOptimize(zem_editor::simplify_stroke(stroke, 0.01f));
}
BENCHMARK(BM_SimplifyStroke100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
