// Installing one kind of emitter into an application: its play flags and
// its pair of systems.
#pragma once

#include <string>
#include <utility>

#include "zem_core/app.hpp"
#include "zem_emitter/emitter.hpp"

namespace zem_emitter {

// Inserts the play flags and adds the play system (play only) and then the
// preview system (always) to stage PostUpdate.
template <typename Flags>
  requires kIsPlayFlags<Flags>
void install_systems(zem_core::App& app, std::string play, void (*play_system)(World&), std::string preview,
                     void (*preview_system)(World&)) {
  app.world.insert_resource(Flags{});
  app.add_system(zem_core::Stage::PostUpdate, std::move(play), true,
                 [play_system](zem_core::App& a) { play_system(a.world); });
  app.add_system(zem_core::Stage::PostUpdate, std::move(preview), false,
                 [preview_system](zem_core::App& a) { preview_system(a.world); });
}

}  // namespace zem_emitter
