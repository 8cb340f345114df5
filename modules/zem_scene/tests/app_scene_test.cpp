// The application core and the scene hierarchy working together: modules
// with requirements, propagation in PostUpdate, a play-only system failing
// mid-game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

using testing::ElementsAre;
using testing::ThrowsMessage;
using zem_core::App;
using zem_core::Stage;
using zem_ecs::Entity;
using namespace zem_scene;

struct Spinner {
  static constexpr std::string_view kTypeName = "zem_test::Spinner";
  int ticks = 0;
};

Transform placed(glm::vec3 p, float yaw_degrees, float scale) {
  Transform t;
  t.translation = p;
  t.rotation = glm::angleAxis(glm::radians(yaw_degrees), glm::vec3(0, 1, 0));
  t.scale = glm::vec3(scale);
  return t;
}

void expect_near(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-5f) << "column " << c << " row " << r;
}

TEST(AppWithScene, EndToEnd) {
  App app;
  std::vector<std::string> ran;

  auto install_scene = [&](App& a) {
    a.add_system(Stage::PostUpdate, "propagate_transforms", false, [&](App& a2) {
      ran.push_back("propagate_transforms");
      propagate_transforms(a2.world);
    });
  };
  auto install_game = [&](App& a) {
    a.world.insert_resource(Spinner{});
    a.add_system(Stage::Update, "boom", true, [&](App& a2) {
      ran.push_back("boom");
      auto spinner = a2.world.resource_mut<Spinner>();
      if (++spinner->ticks == 2) zem::panic("spinner broke on tick {}", spinner->ticks);
    });
    a.add_system(Stage::Last, "always_last", false, [&](App&) { ran.push_back("always_last"); });
  };

  EXPECT_THAT([&] { app.add_module("game", {"scene"}, install_game); },
              ThrowsMessage<zem::Panic>("module `game` requires module `scene` to be added first"));
  app.add_module("scene", {}, install_scene);
  app.add_module("game", {"scene"}, install_game);

  Entity root = spawn_named(app.world, "root", placed({1, 2, 3}, 30, 2));
  Entity mid = spawn_named(app.world, "mid", placed({0, 1, 0}, -45, 0.5f));
  Entity leaf = spawn_named(app.world, "leaf", placed({4, 0, -1}, 90, 1));
  ASSERT_TRUE(set_parent(app.world, mid, root, 0));
  ASSERT_TRUE(set_parent(app.world, leaf, mid, 0));

  // Tick 1: everything runs; world matrices are parent * local.
  zem_core::app_tick(app, 1.0f / 60);
  EXPECT_THAT(ran, ElementsAre("boom", "propagate_transforms", "always_last"));
  auto global = [&](Entity e) { return app.world.get<GlobalTransform>(e)->matrix; };
  auto local = [&](Entity e) { return transform_to_matrix(*app.world.get<Transform>(e)); };
  expect_near(global(root), local(root));
  expect_near(global(mid), global(root) * local(mid));
  expect_near(global(leaf), global(mid) * local(leaf));
  expect_near(global(leaf), global(root) * local(mid) * local(leaf));

  // Tick 2: the play-only system panics; the rest of the frame is skipped.
  ran.clear();
  zem_core::app_tick(app, 1.0f / 60);
  EXPECT_THAT(ran, ElementsAre("boom"));
  EXPECT_TRUE(app.paused);
  {
    auto console = app.world.resource<zem_core::Console>();
    ASSERT_EQ(console->lines.size(), 1u);
    EXPECT_EQ(console->lines[0].text, "system `boom` panicked in Update: spinner broke on tick 2\ndisabled backtrace");
    EXPECT_EQ(console->lines[0].source, "debug");
    EXPECT_EQ(console->lines[0].level, 2);
  }

  // Tick 3: paused, so only the always-on systems run, and time stands still.
  ran.clear();
  app.world.get_mut<Transform>(root)->translation = {7, 7, 7};
  const double elapsed = app.world.resource<zem_core::Time>()->elapsed;
  zem_core::app_tick(app, 1.0f / 60);
  EXPECT_THAT(ran, ElementsAre("propagate_transforms", "always_last"));
  EXPECT_EQ(app.world.resource<zem_core::Time>()->elapsed, elapsed);
  EXPECT_EQ(app.world.resource<Spinner>()->ticks, 2);
  expect_near(global(leaf), local(root) * local(mid) * local(leaf));
}

// A resource taken out for a system's work comes back when that system
// panics, and the app carries on with it.
TEST(AppWithScene, TakenOutResourceSurvivesPanickingSystem) {
  App app;
  app.world.insert_resource(Spinner{5});
  app.add_system(Stage::Update, "physics_step", false, [](App& a) {
    zem_ecs::ResourceScope<Spinner> spinner(a.world);
    if (!spinner) return;
    spinner->ticks += 1;
    Entity orphan = spawn_named(a.world, "orphan", Transform{});
    a.world.despawn_entity(orphan);
    spawn_named(a.world, "x", Transform{});
    a.world.insert(orphan, Name{"late"});  // dead entity: panics
  });
  zem_core::app_tick(app, 0.01f);
  EXPECT_TRUE(app.paused);
  auto spinner = app.world.try_resource<Spinner>();
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->ticks, 6);
  EXPECT_THAT(app.world.resource<zem_core::Console>()->lines[0].text,
              testing::HasSubstr("insert zem_scene::Name on dead entity"));
}

}  // namespace
