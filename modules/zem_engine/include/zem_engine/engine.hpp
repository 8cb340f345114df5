// The engine assembly: every engine module installed into one App in a
// fixed order, for the editor's play mode and the player alike.
#pragma once

#include <filesystem>
#include <vector>

#include "zem_core/module.hpp"
#include "zem_resource/project.hpp"
#include "zem_resource/resources.hpp"

namespace zem_core {
class App;
}

namespace zem_engine {

// Whether the project's `circuits.lock`, read through its Resources, has a
// switched-on "zem_sky" entry. A missing or unreadable lock closes it.
bool sky_gate_open(const zem_resource::Resources& resources);

// The engine's modules in installation order: resource, localization
// ("en-US"), scene, input, gamesys, shader_grass, shader_water, script, xui,
// path, gamedata, diagram, rigg, collider, physics, audio (sound output
// asked for), particles, fog, voxel, multiplayer, cinematics, and sky last
// when `with_sky`.
std::vector<zem_core::Module> engine_modules(const zem_resource::Resources& resources,
                                             const zem_resource::PhysicsSection& physics, bool with_sky);

// Tests the sky gate through `resources`, then adds the modules of
// engine_modules in order; the game data and the sky gate are read through
// these Resources, so a player passes the one that reads its game pack.
// Modules already installed are skipped.
void install_engine(zem_core::App& app, zem_resource::Resources resources, const zem_resource::ProjectConfig& config);
// The same for a project folder on disk, with no game pack.
void install_engine(zem_core::App& app, std::filesystem::path project_folder,
                    const zem_resource::ProjectConfig& config);

// Runs the stop of every installed engine module that has one, in table
// order: physics emptied, path states, grass and water removed. The editor
// calls it when it resets its world.
void reset_engine_world(zem_core::App& app);

}  // namespace zem_engine
