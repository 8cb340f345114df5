/*
 * Installs the resources and per-frame systems of the game layer and answers questions about the
 * scene as a whole. The camera and shadow settings queries share one search in hierarchy order, in
 * which the first suitable entity wins. The debug line and animation clock systems read the Time
 * resource without testing for it, so it must exist before they run.
 */
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/module.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "zem_core/app.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_gamesys {

using zem_ecs::Entity;
using zem_ecs::World;

// Events are cleared in Stage::First and written by scene_requests in Stage::Last, so what one
// frame reports can be read until the First stage of the next. LoadedScenes is not inserted here:
// scene_requests creates it when the first request arrives.
void install_gamesys(zem_core::App& app) {
  World& world = app.world;
  world.insert_resource(audio::SoundCommands{});
  world.insert_resource(audio::ObjectVoices{});
  world.insert_resource(bridge::EmittedEvents{});
  world.insert_resource(bridge::ScriptBridge{});
  world.insert_resource(scenes::SceneRequests{});
  world.insert_resource(scenes::SceneEvents{});
  world.insert_resource(DebugDraw{});
  world.insert_resource(InterfaceOverrides{});
  world.insert_resource(CinematicControl{});
  world.insert_resource(CinematicOverlay{});

  using zem_core::Stage;
  app.add_system(Stage::First, "clear_scene_events", true, [](zem_core::App& a) { clear_scene_events(a.world); });
  app.add_system(Stage::First, "debug_draw_expire", true, [](zem_core::App& a) { debug_draw_expire(a.world); });
  app.add_system(Stage::Update, "animation_clocks", true, [](zem_core::App& a) { animation_clocks(a.world); });
  app.add_system(Stage::Last, "scene_requests", true, [](zem_core::App& a) { scenes::scene_requests(a.world); });
}

// Joins the subtrees of the roots in root order, each root ahead of its descendants. Roots A, with
// a child B, and C give A, B, C.
std::vector<Entity> hierarchy_order(const World& world) {
  std::vector<Entity> order;
  for (Entity root : zem_scene::root_entities(world)) {
    std::vector<Entity> subtree = zem_scene::collect_descendants(world, root);
    order.insert(order.end(), subtree.begin(), subtree.end());
  }
  return order;
}

namespace {

// The first entity in hierarchy order holding T that is active in the
// hierarchy, whose feature is on and that `accept` takes.
template <typename T, typename Accept>
std::optional<Entity> first_in_hierarchy(const World& world, std::string_view feature_name, Accept&& accept) {
  // Without storage for T no entity can hold one, so the walk over the whole hierarchy is spared.
  if (!world.storage<T>()) return std::nullopt;
  for (Entity e : hierarchy_order(world)) {
    auto value = world.get<T>(e);
    if (!value || !accept(*value)) continue;
    // Lets go of the component before the calls below read the world again; value must not be used
    // after this.
    value.reset();
    if (!zem_scene::is_active_in_hierarchy(world, e) || is_feature_disabled(world, e, feature_name)) continue;
    return e;
  }
  return std::nullopt;
}

}  // namespace

// Several cameras with the active flag set are no error: the earliest in hierarchy order is used.
// The result is empty when no camera qualifies.
std::optional<Entity> active_camera(const World& world) {
  return first_in_hierarchy<Camera>(world, feature::kCamera, [](const Camera& c) { return c.active; });
}

shadow::ShadowSettings scene_shadow_settings(const World& world) {
  auto found = first_in_hierarchy<shadow::ShadowSettings>(world, feature::kShadowSettings,
                                                          [](const shadow::ShadowSettings&) { return true; });
  // A scene without usable settings gets the default ones, so collect_lights has a technique to
  // work with in either case.
  if (!found) return shadow::ShadowSettings{};
  return *world.get<shadow::ShadowSettings>(*found);
}

// A switched-off shadows feature and a missing component both give the default ShadowCaster; the
// caller cannot tell them apart.
shadow::ShadowCaster shadow_caster_of(const World& world, Entity entity) {
  if (is_feature_disabled(world, entity, feature::kShadows)) return shadow::ShadowCaster{};
  return world.get_cloned<shadow::ShadowCaster>(entity).value_or(shadow::ShadowCaster{});
}

// Reduces the text to lower-case ASCII letters and digits before the lookup, so "Shadow-Map" and
// "shadow map" both become "shadowmap" and give ShadowMap. An unknown word, or text without
// letters or digits, gives no value.
std::optional<ShadowTechnique> parse_shadow_technique(std::string_view text) {
  std::string key;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      key += c;
  }
  struct Word {
    std::string_view text;
    ShadowTechnique technique;
  };
  // Words are stored in the reduced form, since the key is compared exactly. Keep the count equal
  // to the number of rows: a larger one would add rows with empty text, which an empty key would
  // match.
  static constexpr std::array<Word, 18> kWords = {{
      {"inherit", ShadowTechnique::Inherit},
      {"default", ShadowTechnique::Inherit},
      {"scenedefault", ShadowTechnique::Inherit},
      {"off", ShadowTechnique::Disabled},
      {"none", ShadowTechnique::Disabled},
      {"disabled", ShadowTechnique::Disabled},
      {"map", ShadowTechnique::ShadowMap},
      {"shadowmap", ShadowTechnique::ShadowMap},
      {"shadowmapping", ShadowTechnique::ShadowMap},
      {"volume", ShadowTechnique::Volume},
      {"volumes", ShadowTechnique::Volume},
      {"stencil", ShadowTechnique::Volume},
      {"volumetric", ShadowTechnique::Volume},
      {"shadowvolume", ShadowTechnique::Volume},
      {"ray", ShadowTechnique::RayTraced},
      {"rays", ShadowTechnique::RayTraced},
      {"raytraced", ShadowTechnique::RayTraced},
      {"radiant", ShadowTechnique::RayTraced},
  }};
  for (const Word& w : kWords) {
    if (w.text == key) return w.technique;
  }
  return std::nullopt;
}

void clear_scene_events(World& world) {
  if (auto events = world.try_resource_mut<scenes::SceneEvents>()) events->events.clear();
}

void debug_draw_expire(World& world) {
  const double elapsed = world.resource<zem_core::Time>()->elapsed;
  // A line lives through the moment of its expiry: at an elapsed time of 2.0, an expiry of 2.0
  // stays and 1.9 goes.
  if (auto draw = world.try_resource_mut<DebugDraw>()) {
    // A NaN expiry fails the comparison and goes.
    std::erase_if(draw->lines, [&](const DebugLine& line) { return !(line.expiry >= elapsed); });
  }
}

// Adds speed times the frame's delta to the running clocks, in double precision. Speed 2 with a
// delta of 0.016 advances a clock by 0.032.
void animation_clocks(World& world) {
  const double delta = world.resource<zem_core::Time>()->delta;
  if (!world.storage<Model>()) return;
  for (auto [entity, model] : world.iter_mut<Model>()) {
    (void)entity;
    // A model without a clock is passed over and does not get one here.
    if (!model.clock || !model.animation_enabled) continue;
    // A negative or NaN speed holds the clock.
    const double speed = model.animation_speed > 0.0f ? static_cast<double>(model.animation_speed) : 0.0;
    *model.clock += speed * delta;
  }
}

zem_core::Module gamesys_module() { return {"gamesys", kGamesysRequires, install_gamesys}; }

}  // namespace zem_gamesys
