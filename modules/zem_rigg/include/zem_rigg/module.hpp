// The engine module "rigg": rig resources and the systems that play clips
// and deform rigged meshes.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_core {
class App;
}

namespace zem_rigg {

// Inserts a fresh RigRuntime, an empty Deformed (unless one is there) and an
// all-zero RigPreview, then registers animate_rigs (Update, play only) and
// deform_rigs (PostUpdate, always).
void install_rigg(zem_core::App& app);

inline constexpr std::string_view kRiggRequires[] = {"scene", "gamesys"};
// Stops by emptying the playing clips (stop_rig_playback).
zem_core::Module rigg_module();

}  // namespace zem_rigg
