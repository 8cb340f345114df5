// The engine module "gamesys": the game-object resources other modules
// share and the per-frame bookkeeping systems.
#pragma once

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_gamesys {

// Inserts, each empty and in this order, SoundCommands, ObjectVoices,
// EmittedEvents, ScriptBridge, SceneRequests, SceneEvents, DebugDraw,
// InterfaceOverrides, CinematicControl and CinematicOverlay, then registers
// the play-only systems clear_scene_events and debug_draw_expire (First),
// animation_clocks (Update) and scene_requests (Last).
void install_gamesys(zem_core::App& app);

inline constexpr std::string_view kGamesysRequires[] = {"scene"};
zem_core::Module gamesys_module();

}  // namespace zem_gamesys
