#include "zem_engine/module.hpp"

#include "zem_engine/grass.hpp"
#include "zem_engine/water.hpp"

namespace zem_engine {

namespace {
void stop_grass(zem_ecs::World& world) { grass::grass_teardown(world); }
}  // namespace

zem_core::Module grass_module() { return {"shader_grass", kShaderFeatureRequires, grass::install_grass, stop_grass}; }
zem_core::Module water_module() { return {"shader_water", kShaderFeatureRequires, water::install_water, water::water_stop}; }

zem_core::Module script_placeholder() { return {"script", kScriptRequires, nullptr}; }
zem_core::Module xui_placeholder() { return {"xui", kXuiRequires, nullptr}; }
zem_core::Module diagram_placeholder() { return {"diagram", kDiagramRequires, nullptr}; }
zem_core::Module rigg_placeholder() { return {"rigg", kRiggRequires, nullptr}; }
zem_core::Module audio_placeholder(bool /*sound_output*/) { return {"audio", kAudioRequires, nullptr}; }
zem_core::Module voxel_placeholder() { return {"voxel", kVoxelRequires, nullptr}; }
zem_core::Module multiplayer_placeholder() { return {"multiplayer", kMultiplayerRequires, nullptr}; }
zem_core::Module sky_placeholder() { return {"sky", kSkyRequires, nullptr}; }

}  // namespace zem_engine
