// The engine modules "shader_grass" and "shader_water" (the built-in shader
// Circuit's features), and the named placeholders of the modules whose
// subsystems are not part of the engine yet: they take their place in the
// table, order and requirement checks and register nothing.
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_engine {

inline constexpr std::string_view kShaderFeatureRequires[] = {"gamesys", "scene"};
// Stops by removing all grass (grass_teardown).
zem_core::Module grass_module();
// Stops by removing all water (water_stop).
zem_core::Module water_module();

inline constexpr std::string_view kScriptRequires[] = {"scene", "input", "gamesys"};
inline constexpr std::string_view kXuiRequires[] = {"resource", "scene", "gamesys", "script"};
inline constexpr std::string_view kDiagramRequires[] = {"gamesys", "gamedata"};
inline constexpr std::string_view kRiggRequires[] = {"scene", "gamesys"};
inline constexpr std::string_view kAudioRequires[] = {"gamesys"};
inline constexpr std::string_view kVoxelRequires[] = {"scene", "input", "gamesys"};
inline constexpr std::string_view kMultiplayerRequires[] = {"gamesys"};
inline constexpr std::string_view kSkyRequires[] = {"gamesys"};

// Placeholders: name and requirements of the real module, no install.
zem_core::Module script_placeholder();
zem_core::Module xui_placeholder();
zem_core::Module diagram_placeholder();
zem_core::Module rigg_placeholder();
zem_core::Module audio_placeholder(bool sound_output);
zem_core::Module voxel_placeholder();
zem_core::Module multiplayer_placeholder();
zem_core::Module sky_placeholder();

}  // namespace zem_engine
