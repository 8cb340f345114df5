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

inline constexpr std::string_view kVoxelRequires[] = {"scene", "input", "gamesys"};

// Placeholders: name and requirements of the real module, no install.
zem_core::Module voxel_placeholder();

}  // namespace zem_engine
