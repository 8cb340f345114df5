/*
 * Sets up the rig resources and registers animate_rigs in Update and deform_rigs in PostUpdate, so
 * that meshes are skinned from the pose the animation leaves.
 */
#include "zem_rigg/module.hpp"

#include "zem_core/app.hpp"
#include "zem_render/render_inputs.hpp"
#include "zem_rigg/clip.hpp"
#include "zem_rigg/deform.hpp"

namespace zem_rigg {

void install_rigg(zem_core::App& app) {
  // deform_rigs returns at once while this resource is absent.
  app.world.insert_resource(RigRuntime{});
  // Other modules keep their own entries in Deformed: never wipe theirs.
  if (!app.world.try_resource<zem_render::draw::Deformed>()) app.world.insert_resource(zem_render::draw::Deformed{});
  app.world.insert_resource(RigPreview{});
  app.add_system(zem_core::Stage::Update, "animate_rigs", true, [](zem_core::App& a) { animate_rigs(a.world); });
  app.add_system(zem_core::Stage::PostUpdate, "deform_rigs", false, [](zem_core::App& a) { deform_rigs(a.world); });
}

zem_core::Module rigg_module() { return {"rigg", kRiggRequires, install_rigg, stop_rig_playback}; }

}  // namespace zem_rigg
