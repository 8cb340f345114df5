// One frame of the Inspector for an object that carries every component
// the inspector's cards show (all but the rig, terrain and Circuit cards),
// each card open: at most 1.7 ms, a tenth of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "zem_editor_features/features.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_inspector/inspector.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

// Tall enough that no card is clipped away.
const ImVec2 kPanel{420.0f, 6000.0f};

zem_editor::EditorState object_with_every_card() {
  using namespace zem_editor;
  EditorState state = new_editor_state();
  zem_ecs::World& world = state.app->world;
  const zem_ecs::Entity e = zem_scene::spawn_named(world, "Everything", zem_scene::Transform{});
  world.insert(e, default_model());
  world.insert(e, default_sprite());
  world.insert(e, default_particle_emitter());
  world.insert(e, default_fog_emitter());
  world.insert(e, default_camera());
  world.insert(e, zem_gamesys::InterfaceAttachment{"interfaces/hud.xui"});
  world.insert(e, default_light());
  world.insert(e, zem_gamesys::shadow::ShadowCaster{});
  world.insert(e, default_shadow_settings());
  world.insert(e, default_collider(std::nullopt));
  world.insert(e, default_rigid_body());
  world.insert(e, default_path_follow());
  world.insert(e, default_audio_source(false));
  // Every effect group shows its rows.
  zem_gamesys::post::PostVolume volume = default_post_volume();
  auto& fx = volume.effects;
  for (auto* mode : {&fx.color.mode, &fx.exposure.mode, &fx.glow.mode, &fx.focus.mode, &fx.ambient.mode, &fx.image.mode,
                     &fx.fog.mode})
    *mode = zem_gamesys::post::Override::On;
  world.insert(e, volume);
  world.insert(e, zem_gamesys::bridge::Diagram{"diagrams/logic.zdiagram"});
  world.insert(e, zem_gamesys::Script{});
  world.insert(e, zem_gamesys::Tags{{"Enemy", "Pickup"}});
  state.selection = e;
  state.files = {"diagrams/logic.zdiagram", "interfaces/hud.xui", "models/rock.obj", "scripts/enemy.x",
                 "sounds/step.wav",         "sprites/a.png",      "sprites/b.jpg"};
  return state;
}

void BM_InspectorFrame(benchmark::State& bench) {
  zem_editor::EditorState state = object_with_every_card();
  // The program's cards, as the editor draws them.
  const zem_editor::FeatureRegistry& registry = zem_editor::editor_registry();
  zem_editor::FeatureStates states(registry);
  zem_editor::EditorContext ctx(registry, state);
  ctx.lend_states(states);
  zem_gui::Context gui;
  zem_editor::install_fonts(gui);
  ctx.set_gui(&gui);
  const auto frame = [&] { zem_gui::run_frame(gui, kPanel, [&] { zem_editor::inspector_panel(ctx); }); };
  frame();
  for (auto _ : bench) frame();
}
BENCHMARK(BM_InspectorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
