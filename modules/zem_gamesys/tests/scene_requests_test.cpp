// Scene requests carried out by the play-only system in stage Last: the
// events, the loaded-scene list, the log, and the running scene kept when
// a new one can't be spawned.
#include <gtest/gtest.h>

#include <algorithm>

#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/module.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using namespace zem_gamesys;
using namespace zem_gamesys::scenes;
using zem_ecs::Entity;

// Runs scene requests through whole app ticks. Each test builds a Game, queues requests with
// push_scene_request and lets app_tick carry them out, then compares the events, the loaded-scene
// list and the live entities. The requests of one tick run in the order they were queued, so a
// later one acts on what the earlier ones left behind. Events have to be read before the next tick
// clears them, while the loaded list carries over from tick to tick.
const std::string kSampleProject = std::string(ZEM_TEST_DATA) + "/project";

// Starts with a root and a child that came from no scene file, so the tests can follow what
// happens to entities that were there before the first request.
struct Game {
  zem_core::App app;
  Entity before_root, before_child;

  Game() {
    install_gamesys(app);
    // Request paths such as scenes/a are relative to this project folder.
    app.world.insert_resource(zem_resource::Resources(kSampleProject));
    before_root = zem_scene::spawn_named(app.world, "before", {});
    app.world.insert(before_root, zem_scene::RootOrder{0});
    before_child = zem_scene::spawn_named(app.world, "before child", {});
    zem_scene::set_parent(app.world, before_child, before_root, 0);
  }
  // Only queues the request; the world stays as it is until the next unpaused app_tick.
  void request(SceneRequestKind kind, std::string path) { push_scene_request(app.world, {kind, std::move(path)}); }
  // Returns a copy, so a result taken after one tick can still be compared once the next tick has
  // cleared the events.
  std::vector<SceneEvent> events() const { return app.world.resource<SceneEvents>()->events; }
  // The list is absent until an unpaused tick has run, as the paused test below checks, so call
  // this only after one.
  std::vector<LoadedScene> loaded() const { return app.world.resource<LoadedScenes>()->scenes; }
  std::vector<std::string> names(const std::vector<Entity>& list) const {
    std::vector<std::string> out;
    // Reads the name without a check: each entity passed in must be alive and carry a Name.
    for (Entity e : list) out.push_back(app.world.get<zem_scene::Name>(e)->text);
    return out;
  }
  std::vector<std::string> root_names() const { return names(zem_scene::root_entities(app.world)); }
};

TEST(SceneRequests, OneTickLoadsAddsUnloadsAndReportsAMissingFile) {
  Game g;
  zem::testing::LogCapture log("zem_gamesys::scenes");
  g.request(SceneRequestKind::Load, "scenes/a");
  // The backslash, the leading ./ and the left-out extension all come down to scenes/b.zscene.
  // Without that, the Unload below would not find the scene added here.
  g.request(SceneRequestKind::LoadAdditive, "scenes\\b");
  g.request(SceneRequestKind::Unload, "./scenes/b.zscene");
  g.request(SceneRequestKind::Load, "scenes/missing");
  zem_core::app_tick(g.app, 0.016f);

  auto events = g.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], SceneEvent(SceneLoaded{"scenes/a.zscene", false}));
  EXPECT_EQ(events[1], SceneEvent(SceneLoaded{"scenes/b.zscene", true}));
  EXPECT_EQ(events[2], SceneEvent(SceneUnloaded{"scenes/b.zscene"}));
  // The event carries the normalized path with its extension, not the text of the request.
  const auto* failed = std::get_if<SceneFailed>(&events[3]);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->path, "scenes/missing.zscene");
  EXPECT_EQ(failed->message,
            "loading scene `scenes/missing.zscene`: reading scenes/missing.zscene: No such file or directory");

  // The scene found before the first request went with the Load, without
  // an event of its own; the failed Load kept A.
  auto loaded = g.loaded();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].path, "scenes/a.zscene");
  EXPECT_EQ(g.names(loaded[0].entities), (std::vector<std::string>{"A root", "A child"}));
  EXPECT_FALSE(g.app.world.is_alive(g.before_root));
  EXPECT_FALSE(g.app.world.is_alive(g.before_child));
  EXPECT_EQ(g.root_names(), std::vector<std::string>{"A root"});
  // A root and A child. The two entities from before and B root are gone, and the missing file
  // added nothing.
  EXPECT_EQ(g.app.world.live_count(), 2u);

  // Comparing the whole list also shows that the three requests that worked left no line in this
  // capture.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error|scene scenes/missing.zscene: " + failed->message});

  // The events live until stage First of the next frame.
  zem_core::app_tick(g.app, 0.016f);
  EXPECT_TRUE(g.events().empty());
  EXPECT_EQ(g.loaded(), loaded);
}

TEST(SceneRequests, ALoadThatCannotBeSpawnedKeepsTheRunningScenes) {
  Game g;
  g.request(SceneRequestKind::Load, "scenes/a");
  g.request(SceneRequestKind::LoadAdditive, "scenes/b");
  zem_core::app_tick(g.app, 0.016f);
  // Holds entity handles as well as paths, so the comparison after the failures covers the
  // entities too.
  const auto running = g.loaded();
  ASSERT_EQ(running.size(), 2u);

  // The first three files can be read but have bad links between entities; the last one already
  // fails as a scene file.
  g.request(SceneRequestKind::Load, "scenes/duplicate_id");
  g.request(SceneRequestKind::Load, "scenes/unknown_parent");
  g.request(SceneRequestKind::LoadAdditive, "scenes/duplicate_id");
  g.request(SceneRequestKind::Load, "scenes/broken");
  zem_core::app_tick(g.app, 0.016f);
  auto events = g.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], SceneEvent(SceneFailed{"scenes/duplicate_id.zscene", "duplicate entity id 7 in scene"}));
  EXPECT_EQ(events[1], SceneEvent(SceneFailed{"scenes/unknown_parent.zscene", "entity 3 has unknown parent 9"}));
  EXPECT_EQ(events[2], SceneEvent(SceneFailed{"scenes/duplicate_id.zscene", "duplicate entity id 7 in scene"}));
  const auto* broken = std::get_if<SceneFailed>(&events[3]);
  ASSERT_TRUE(broken);
  // Checks just the beginning, as the detail after it comes from the parser; a failure prints the
  // whole message.
  EXPECT_TRUE(broken->message.starts_with("in scenes/broken.zscene: invalid scene file: ")) << broken->message;

  EXPECT_EQ(g.loaded(), running);
  for (const LoadedScene& s : running)
    for (Entity e : s.entities) EXPECT_TRUE(g.app.world.is_alive(e));
  // A root, A child and B root. spawn_scene by itself leaves the entities of a refused document in
  // the world (see the spawn tests), so a higher count here would mean that such leftovers got
  // through the request path.
  EXPECT_EQ(g.app.world.live_count(), 3u);  // nothing half spawned either
}

TEST(SceneRequests, AdditiveScenesAreKeptApartFromTheMainScene) {
  Game g;
  g.request(SceneRequestKind::LoadAdditive, "scenes/b");
  zem_core::app_tick(g.app, 0.016f);
  EXPECT_EQ(g.events(), (std::vector<SceneEvent>{SceneLoaded{"scenes/b.zscene", true}}));
  auto loaded = g.loaded();
  // The entities found in the world are listed first, as the main scene, and the added scene
  // follows with its own entities.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].path, "");
  EXPECT_EQ(loaded[0].entities, (std::vector<Entity>{g.before_root, g.before_child}));
  EXPECT_EQ(g.names(loaded[1].entities), std::vector<std::string>{"B root"});

  // Already loaded (the main scene included), or the main scene: nothing.
  g.request(SceneRequestKind::LoadAdditive, "scenes/b.zscene");
  g.request(SceneRequestKind::Unload, "");
  g.request(SceneRequestKind::Unload, ".zscene");
  zem_core::app_tick(g.app, 0.016f);
  EXPECT_TRUE(g.events().empty());
  EXPECT_EQ(g.loaded(), loaded);

  // A Load replaces main and added scenes: main first, then the added.
  g.request(SceneRequestKind::LoadAdditive, "scenes/newer");  // fails, adds nothing
  g.request(SceneRequestKind::Load, "scenes/a");
  g.request(SceneRequestKind::LoadAdditive, "scenes/b");
  g.request(SceneRequestKind::Unload, "scenes/b");
  g.request(SceneRequestKind::Unload, "scenes/b");  // already gone
  zem_core::app_tick(g.app, 0.016f);
  auto events = g.events();
  // Five events for five requests, but not one each: the Load gives two, the unload of the added b
  // and the load of a, and the second Unload of b gives none.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<SceneFailed>(events[0]));
  EXPECT_EQ(events[1], SceneEvent(SceneUnloaded{"scenes/b.zscene"}));
  EXPECT_EQ(events[2], SceneEvent(SceneLoaded{"scenes/a.zscene", false}));
  EXPECT_EQ(events[3], SceneEvent(SceneLoaded{"scenes/b.zscene", true}));
  EXPECT_EQ(events[4], SceneEvent(SceneUnloaded{"scenes/b.zscene"}));
  EXPECT_EQ(g.root_names(), std::vector<std::string>{"A root"});
}

TEST(SceneRequests, RequestsWaitWhilePausedAndEntitiesSpawnedDuringPlaySurvive) {
  Game g;
  g.app.paused = true;
  g.request(SceneRequestKind::Load, "scenes/a");
  zem_core::app_tick(g.app, 0.016f);
  EXPECT_FALSE(g.app.world.try_resource<LoadedScenes>());
  // Pausing holds the request back instead of dropping it, so the first tick after the pause
  // carries it out without a new push.
  EXPECT_EQ(g.app.world.resource<SceneRequests>()->queue.size(), 1u);

  g.app.paused = false;
  zem_core::app_tick(g.app, 0.016f);
  // Spawned between ticks, so no loaded scene lists it. Replacing scene a removes just the
  // entities listed for a.
  Entity spawned_in_play = zem_scene::spawn_named(g.app.world, "bullet", {});
  g.request(SceneRequestKind::Load, "scenes/b");
  zem_core::app_tick(g.app, 0.016f);
  EXPECT_TRUE(g.app.world.is_alive(spawned_in_play));
  EXPECT_EQ(g.root_names(), (std::vector<std::string>{"B root", "bullet"}));

  // Without the queue a request is dropped silently.
  g.app.world.remove_resource<SceneRequests>();
  push_scene_request(g.app.world, {SceneRequestKind::Load, "scenes/a"});
  zem_core::app_tick(g.app, 0.016f);
  // Still scene b: the push had nowhere to go, and the tick ran without the queue.
  EXPECT_EQ(g.loaded().at(0).path, "scenes/b.zscene");
}

}  // namespace
