// The frame driver's undo checkpoint on a scene of 2,000 objects that did
// not change: the whole scene is collected and compared with the recorded
// copy every frame at rest, so this is a per-frame cost of the editor.
#include <benchmark/benchmark.h>

#include <array>

#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"

namespace {

using zem_editor::ObjectKind;

// Mostly shapes, with sprites, lights, sounds, cameras and empty groups;
// every tenth object a group whose next nine objects are its children; one
// terrain.
zem_editor::EditorState scene_of(int count) {
  zem_editor::EditorState state = zem_editor::new_editor_state();
  constexpr std::array kinds{ObjectKind::Cube,   ObjectKind::Sphere, ObjectKind::Cylinder,
                             ObjectKind::Sprite, ObjectKind::Light,  ObjectKind::Sound,
                             ObjectKind::Quad,   ObjectKind::Camera, ObjectKind::Torus};
  std::optional<zem_ecs::Entity> group;
  for (int i = 0; i < count - 1; ++i) {
    zem_editor::ViewPlace place;
    place.target = {static_cast<float>(i % 40), 0.0f, static_cast<float>(i / 40)};
    if (i % 10 == 0) {
      group = zem_editor::add_object(state, ObjectKind::Entity, std::nullopt, place);
    } else {
      zem_editor::add_object(state, kinds[static_cast<std::size_t>(i) % kinds.size()], group, place);
    }
  }
  zem_editor::add_object(state, ObjectKind::Terrain);
  zem_editor::record_undo_step(state, true);
  return state;
}

void BM_RecordUndoStepUnchanged(benchmark::State& bench) {
  zem_editor::EditorState state = scene_of(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    zem_editor::record_undo_step(state, true);
    benchmark::DoNotOptimize(state.undo_stack.size());
  }
  if (state.undo_stack.size() != 1) bench.SkipWithError("an unchanged scene was recorded again");
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_RecordUndoStepUnchanged)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
