// The gamesys rules (active camera, shadow settings and casters, shadow
// technique words) and its bookkeeping systems.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zem_core/app.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using namespace zem_gamesys;
using zem_ecs::Entity;
using zem_ecs::World;

// A root's place in the hierarchy comes from RootOrder and not from when it was spawned, so tests
// can spawn roots in any order.
Entity root(World& w, std::uint32_t order) {
  Entity e = zem_scene::spawn_named(w, "", {});
  w.insert(e, zem_scene::RootOrder{order});
  return e;
}

Entity child(World& w, Entity parent) {
  Entity e = zem_scene::spawn_named(w, "", {});
  zem_scene::set_parent(w, e, parent, std::numeric_limits<std::uint32_t>::max());
  return e;
}

TEST(Gamesys, InstallInsertsEmptyResourcesAndRegistersPlayOnlySystems) {
  zem_core::App app;
  install_gamesys(app);
  World& w = app.world;
  EXPECT_TRUE(w.resource<audio::SoundCommands>()->commands.empty());
  EXPECT_TRUE(w.resource<audio::ObjectVoices>()->entities.empty());
  EXPECT_TRUE(w.resource<bridge::EmittedEvents>()->events.empty());
  EXPECT_TRUE(w.resource<bridge::ScriptBridge>()->calls.empty());
  EXPECT_TRUE(w.resource<scenes::SceneRequests>()->queue.empty());
  EXPECT_TRUE(w.resource<scenes::SceneEvents>()->events.empty());
  EXPECT_TRUE(w.resource<DebugDraw>()->lines.empty());
  EXPECT_TRUE(w.resource<InterfaceOverrides>()->attributes.empty());
  auto control = w.resource<CinematicControl>();
  EXPECT_FALSE(control->current);
  EXPECT_FALSE(control->enabled);
  EXPECT_EQ(w.resource<CinematicOverlay>()->caption, "");
  EXPECT_FALSE(w.try_resource<scenes::LoadedScenes>());  // made by the first request

  // Flattens the schedule into (stage, name) pairs, so one comparison covers the set of systems,
  // their stages and their order within a stage.
  std::vector<std::pair<zem_core::Stage, std::string>> systems;
  for (const auto& stage : app.schedule())
    for (const auto& s : stage.systems) {
      // Each system must be marked play-only.
      EXPECT_TRUE(s.play_only) << s.name;
      systems.emplace_back(stage.stage, s.name);
    }
  using zem_core::Stage;
  EXPECT_EQ(systems, (std::vector<std::pair<Stage, std::string>>{{Stage::First, "clear_scene_events"},
                                                                 {Stage::First, "debug_draw_expire"},
                                                                 {Stage::Update, "animation_clocks"},
                                                                 {Stage::Last, "scene_requests"}}));
}

TEST(Gamesys, ActiveCameraIsTheFirstQualifyingOneInHierarchyOrder) {
  World w;
  EXPECT_EQ(active_camera(w), std::nullopt);
  // Spawned against their hierarchy order on purpose: the root with order 1 and its child come
  // before the root with order 0 and its child. Picking the camera that was spawned first would
  // therefore give the wrong answer.
  Entity second_root = root(w, 1);
  Entity first_root = root(w, 0);
  Entity later = child(w, second_root);
  Entity first = child(w, first_root);
  Entity off = child(w, first_root);
  w.insert(later, Camera{});
  w.insert(first, Camera{});
  Camera inactive_flag;
  inactive_flag.active = false;
  w.insert(off, inactive_flag);
  w.insert(first_root, inactive_flag);  // a root camera that is switched off never counts
  EXPECT_EQ(active_camera(w), first);

  // Inactive on the root also rules out the cameras below it, so the choice moves to the other
  // root's child although the camera on "first" is still active.
  w.insert(first_root, zem_scene::Inactive{});
  EXPECT_EQ(active_camera(w), later);
  w.remove<zem_scene::Inactive>(first_root);
  // Switching the feature off on the entity itself has the same effect as an inactive camera, and
  // the name matches in any letter case.
  set_feature_disabled(w, first, "camera", true);
  EXPECT_EQ(active_camera(w), later);
  // No candidate is left now: "first" has its feature off, and the other cameras have their active
  // flag cleared.
  w.get_mut<Camera>(later)->active = false;
  EXPECT_EQ(active_camera(w), std::nullopt);
}

TEST(Gamesys, SceneShadowSettingsAndCasterDefaults) {
  World w;
  const shadow::ShadowSettings defaults{SceneShadowTechnique::PerLight, 4, 4194304, 2048};
  EXPECT_EQ(scene_shadow_settings(w), defaults);
  Entity hidden = root(w, 0);
  Entity shown = root(w, 1);
  // This root comes first in order, so its settings would win if inactive entities were not
  // skipped.
  w.insert(hidden, shadow::ShadowSettings{SceneShadowTechnique::Volume, 1, 2, 3});
  w.insert(hidden, zem_scene::Inactive{});
  EXPECT_EQ(scene_shadow_settings(w), defaults);
  w.insert(shown, shadow::ShadowSettings{SceneShadowTechnique::RayTraced, 5, 6, 7});
  EXPECT_EQ(scene_shadow_settings(w).technique, SceneShadowTechnique::RayTraced);
  // The hidden root is still inactive, so with this one switched off the lookup finds no settings
  // and returns the defaults.
  set_feature_disabled(w, shown, "shadowsettings", true);
  EXPECT_EQ(scene_shadow_settings(w), defaults);

  const shadow::ShadowCaster default_caster{true, true, 1};
  // The entity has no ShadowCaster at this point, and the answer is the default rather than an
  // empty value.
  EXPECT_EQ(shadow_caster_of(w, shown), default_caster);
  w.insert(shown, shadow::ShadowCaster{false, true, 6});
  EXPECT_EQ(shadow_caster_of(w, shown), (shadow::ShadowCaster{false, true, 6}));
  // Switching the feature off does not stop the entity casting. Its own values {false, true, 6}
  // are ignored and it reads as the default {true, true, 1}.
  set_feature_disabled(w, shown, "SHADOWS", true);
  EXPECT_EQ(shadow_caster_of(w, shown), default_caster);
}

TEST(Gamesys, ParseShadowTechnique) {
  // Letter case, outer spaces and the separator between words do not matter: "Ray-Traced", "ray
  // traced" and "RAYTRACED" give the same technique. Some words are synonyms, such as "stencil"
  // for Volume. Beginnings of words, such as "mapp", are refused with nullopt, which is distinct
  // from Inherit and Disabled.
  const std::pair<const char*, std::optional<ShadowTechnique>> cases[] = {
      {"  Shadow-Volume ", ShadowTechnique::Volume},
      {"Ray-Traced", ShadowTechnique::RayTraced},
      {"ray traced", ShadowTechnique::RayTraced},
      {"RAYTRACED", ShadowTechnique::RayTraced},
      {"Scene Default", ShadowTechnique::Inherit},
      {"OFF", ShadowTechnique::Disabled},
      {"shadow_mapping", ShadowTechnique::ShadowMap},
      {"stencil", ShadowTechnique::Volume},
      {"RT", std::nullopt},
      {"", std::nullopt},
      {"1234", std::nullopt},
      {"mapp", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_shadow_technique(text), expected) << text;
}

TEST(Gamesys, DebugLinesExpireAfterTheirTime) {
  World w;
  w.insert_resource(zem_core::Time{});
  w.resource_mut<zem_core::Time>()->elapsed = 10.0;
  DebugDraw draw;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A line stays while its expiry is at or after the elapsed time of 10. The one at 10.0 is kept
  // and the one a billionth of a second earlier goes. NaN goes too, since comparisons with it are
  // false. The kept lines stay in their order.
  for (double expiry : {10.0, 10.0 - 1e-9, nan, 12.0}) draw.lines.push_back(DebugLine{{}, {}, {}, expiry});
  w.insert_resource(std::move(draw));
  debug_draw_expire(w);
  auto lines = w.resource<DebugDraw>()->lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].expiry, 10.0);
  EXPECT_EQ(lines[1].expiry, 12.0);
}

TEST(Gamesys, AnimationClocksAdvanceOnlyPresentEnabledClocksAtNonNegativeSpeed) {
  World w;
  // EXPECT_THROW checks only the type, so the inner catch compares the text and throws again for
  // the outer check to see.
  EXPECT_THROW(
      {
        try {
          animation_clocks(w);
        } catch (const zem::Panic& p) {
          EXPECT_STREQ(p.what(), "missing resource zem_core::Time");
          throw;
        }
      },
      zem::Panic);
  w.insert_resource(zem_core::Time{});
  w.resource_mut<zem_core::Time>()->delta = 0.02f;
  // Builds one entity per case, so a single call of animation_clocks below covers them together.
  auto model = [&](float speed, std::optional<double> clock, bool enabled) {
    Model m;
    m.animation_speed = speed;
    m.clock = clock;
    m.animation_enabled = enabled;
    Entity e = w.spawn_entity();
    w.insert(e, m);
    return e;
  };
  Entity running = model(1.5f, 1.0, true);
  Entity backwards = model(-2.0f, 1.0, true);
  Entity not_a_number = model(std::numeric_limits<float>::quiet_NaN(), 1.0, true);
  Entity no_clock = model(1.0f, std::nullopt, true);
  Entity disabled = model(1.0f, 1.0, false);
  animation_clocks(w);
  // 1.0 + 1.5 * 0.02 is about 1.03. The step is widened from the same float the system reads,
  // because the double 0.02 differs from 0.02f by more than EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(*w.get<Model>(running)->clock, 1.0 + 1.5 * static_cast<double>(0.02f));
  // A speed of -2 would move the clock to 0.96. Negative speeds count as zero, so it stays at 1.0,
  // and a NaN speed leaves it there as well.
  EXPECT_EQ(*w.get<Model>(backwards)->clock, 1.0);
  EXPECT_EQ(*w.get<Model>(not_a_number)->clock, 1.0);
  // A model without a clock is not given one.
  EXPECT_EQ(w.get<Model>(no_clock)->clock, std::nullopt);
  EXPECT_EQ(*w.get<Model>(disabled)->clock, 1.0);
}

}  // namespace
