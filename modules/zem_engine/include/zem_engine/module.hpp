// The engine modules "shader_grass" and "shader_water" (the built-in shader
// Circuit's features).
#pragma once

#include <string_view>

#include "zem_core/module.hpp"

namespace zem_engine {

inline constexpr std::string_view kShaderFeatureRequires[] = {"gamesys", "scene"};
// Stops by removing all grass (grass_teardown).
zem_core::Module grass_module();
// Stops by removing all water (water_stop).
zem_core::Module water_module();

}  // namespace zem_engine
