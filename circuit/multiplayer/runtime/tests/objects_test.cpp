// Synchronised objects on the runtime's tables: what the send pass queues,
// how other players' objects appear, and how scene objects pass between
// players. Messages are read back from the client's send buffer as the
// service would read them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.hpp"

#include "zem_base/testing/log_capture.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_multiplayer/multiplayer.hpp"
#include "zem_realtime/testing/wire.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_multiplayer {
namespace {

namespace rt = zem_realtime;
using ::testing::ElementsAre;
using zem_gamesys::Script;
using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::RigidBody;
using zem_gamesys::scene_file::ExtraData;
using zem_scene::Name;
using zem_scene::Transform;

using testing_support::json;

class Objects : public ::testing::Test {
protected:
  Objects() {
    world.insert_resource(zem_core::Console{});
    runtime.state = Running{rt::RealtimeClient{}};
    runtime.own_player = 1;
    runtime.ready = true;
  }

  Entity object(std::string_view name, std::string_view realtime = "{}", glm::vec3 at = glm::vec3(0.0f)) {
    Transform t;
    t.translation = at;
    Entity e = zem_scene::spawn_named(world, name, t);
    ExtraData extra;
    extra.entries["realtime"] = json(realtime);
    world.insert(e, std::move(extra));
    return e;
  }

  std::vector<rt::ClientMessage> send(double now) {
    send_local_objects(world, runtime, now);
    auto& buffer = runtime.client()->sector_buffer;
    std::vector<rt::ClientMessage> out;
    EXPECT_TRUE(rt::testing::decode_client_messages(buffer, out));
    buffer.clear();
    return out;
  }

  void deliver(rt::ServerMessage m, double now = 0.0) {
    handle_event(world, runtime, rt::ScopedEvent{rt::EventOrigin::Sector, rt::ConnectionEvent(std::move(m))}, now);
  }

  std::vector<std::string> console() {
    std::vector<std::string> out;
    for (const auto& l : world.resource<zem_core::Console>()->lines)
      out.push_back(fmt::format("{}|{}|{}", l.source, int(l.level), l.text));
    return out;
  }

  // The SpawnObject of the last send, acknowledged with `object_id`.
  void accept(const rt::ClientMessage& m, std::uint32_t object_id) {
    deliver(rt::SpawnAccepted{std::get<rt::SpawnObject>(m).request_id, object_id});
  }

  zem_ecs::World world;
  MultiplayerRuntime runtime;
};

TEST_F(Objects, AnnouncesOnceThenSendsOnlyChanges) {
  Entity door = object("Door");
  object("Hero", R"({"per_player": true})");
  Entity hidden = object("Hidden");
  world.insert(hidden, zem_gamesys::DisabledFeatures{{"REALTIME"}});
  Entity parked = object("Parked");
  world.insert(parked, zem_scene::Inactive{});
  object("Twin");
  object("Twin");
  world.spawn_entity();  // no ExtraData at all

  auto first = send(1.0);
  ASSERT_EQ(first.size(), 5u);  // Door, Hero, Twin, Twin, then PlayerPosition for Hero
  const auto& spawn = std::get<rt::SpawnObject>(first[0]);
  EXPECT_EQ(spawn.key, "scene:Door");
  EXPECT_EQ(spawn.flags, 0x04);
  EXPECT_EQ(spawn.fields.flags(), 0x03);
  EXPECT_EQ(spawn.request_id, 1);
  EXPECT_EQ(std::get<rt::SpawnObject>(first[1]).key, "player:Hero");
  EXPECT_EQ(std::get<rt::SpawnObject>(first[1]).flags, 0x00);
  EXPECT_EQ(std::get<rt::SpawnObject>(first[2]).key, "scene:Twin");
  EXPECT_EQ(std::get<rt::SpawnObject>(first[3]).key, "scene:Twin");
  EXPECT_TRUE(std::holds_alternative<rt::PlayerPosition>(first[4]));
  EXPECT_FALSE(runtime.local_objects.contains(hidden));
  EXPECT_FALSE(runtime.local_objects.contains(parked));

  // Pending announcements send nothing more.
  EXPECT_TRUE(send(1.1).empty());
  accept(first[0], 40);
  EXPECT_EQ(runtime.local_objects.at(door).object_id, 40u);
  // Primed at announcement: nothing changed since, nothing goes out.
  EXPECT_TRUE(send(1.2).empty());
  world.get_mut<Transform>(door)->translation.y = 2.0f;
  auto moved = send(1.3);
  ASSERT_EQ(moved.size(), 1u);
  const auto& update = std::get<rt::UpdateTransform>(moved[0]);
  EXPECT_EQ(update.object_id, 40u);
  EXPECT_EQ(update.fields.flags(), 0x01);
  EXPECT_EQ(update.fields.position->y, 2.0f);

  // A gone object leaves the table silently.
  zem_scene::despawn_recursive(world, door);
  EXPECT_TRUE(send(1.4).empty());
  EXPECT_FALSE(runtime.local_objects.contains(door));
}

TEST_F(Objects, PlayerPositionAtMostEveryQuarterSecond) {
  object("A", R"({"per_player": true})", glm::vec3(1, 0, 0));
  object("B", R"({"per_player": true})", glm::vec3(2, 0, 0));
  // Objects waiting for their SpawnAccepted are skipped, so they report
  // nothing either.
  auto announced = send(0.0);
  ASSERT_EQ(announced.size(), 2u);
  accept(announced[0], 1);
  accept(announced[1], 2);
  auto count_positions = [&](double now) {
    int n = 0;
    for (const auto& m : send(now)) n += std::holds_alternative<rt::PlayerPosition>(m);
    return n;
  };
  EXPECT_EQ(count_positions(0.25), 0);  // not at exactly 0.25
  EXPECT_EQ(count_positions(0.26), 1);
  EXPECT_EQ(count_positions(0.40), 0);
  EXPECT_EQ(count_positions(0.52), 1);
}

TEST_F(Objects, CopiesForOtherPlayersAreStrippedAndNamed) {
  Entity hero = object("Hero", R"({"per_player": true})");
  world.insert(hero, Script{"hero.x", {}});
  world.insert(hero, zem_gamesys::Camera{});
  world.insert(hero, zem_gamesys::bridge::Diagram{"hero.zdiagram"});
  world.insert(hero, RigidBody{});
  Entity child = zem_scene::spawn_named(world, "Hat", Transform{});
  ASSERT_TRUE(zem_scene::set_parent(world, child, hero, 0));
  world.insert(child, Script{"hat.x", {}});
  (void)send(0.0);

  rt::TransformFields at;
  at.position = glm::vec3(5, 0, 0);
  deliver(rt::ObjectSpawned{77, 4, 0, "player:Hero", at}, 1.0);
  ASSERT_TRUE(runtime.remote_objects.contains(77));
  const RemoteObject& remote = runtime.remote_objects.at(77);
  EXPECT_TRUE(remote.spawned);
  const Entity copy = remote.entity;
  EXPECT_EQ(world.get<Name>(copy)->text, "Hero (player 4)");
  EXPECT_FALSE(world.has<Script>(copy));
  EXPECT_FALSE(world.has<zem_gamesys::Camera>(copy));
  EXPECT_FALSE(world.has<zem_gamesys::bridge::Diagram>(copy));
  EXPECT_EQ(world.get<RigidBody>(copy)->kind, BodyKind::Kinematic);
  EXPECT_FALSE(world.get<ExtraData>(copy)->entries.contains("realtime"));
  const auto children = zem_scene::children_of(world, copy);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_FALSE(world.has<Script>(children[0]));
  EXPECT_TRUE(world.has<Script>(hero));  // the template keeps its own

  // The copy is never taken for one of this game's objects.
  for (const auto& m : send(1.0)) EXPECT_FALSE(std::holds_alternative<rt::SpawnObject>(m));

  // Moved 100 ms behind the samples.
  apply_remote_transforms(world, runtime, 1.05);
  EXPECT_EQ(world.get<Transform>(copy)->translation, glm::vec3(5, 0, 0));

  const auto before = world.live_count();
  deliver(rt::ObjectSpawned{77, 4, 0, "player:Hero", at}, 1.1);
  EXPECT_EQ(world.live_count(), before);

  deliver(rt::ObjectRemoved{77});
  EXPECT_FALSE(world.is_alive(copy));
  EXPECT_FALSE(runtime.remote_objects.contains(77));
}

TEST_F(Objects, PlayerKeysWithoutAPerPlayerTemplateWarn) {
  object("Door");  // a scene object is no template for another player
  zem_scene::spawn_named(world, "Camera", Transform{});
  deliver(rt::ObjectSpawned{1, 4, 0, "player:Ghost", {}});
  deliver(rt::ObjectSpawned{2, 4, 0, "player:Door", {}});
  deliver(rt::ObjectSpawned{3, 4, 0, "player:Camera", {}});
  deliver(rt::ObjectSpawned{4, 1, 0, "player:Door", {}});  // mine: ignored
  deliver(rt::ObjectSpawned{5, 4, 0, "other:Door", {}});
  EXPECT_THAT(console(),
              ElementsAre("multiplayer|1|another player has `Ghost`, but this scene has no object with that name",
                          "multiplayer|1|another player has `Door`, but this scene has no object with that name",
                          "multiplayer|1|another player has `Camera`, but this scene has no object with that name"));
  EXPECT_TRUE(runtime.remote_objects.empty());
}

TEST_F(Objects, SceneObjectIsHandedOverAndBack) {
  Entity door = object("Door");
  world.insert(door, Script{"door.x", {}});
  world.insert(door, RigidBody{});

  rt::TransformFields at;
  at.position = glm::vec3(0, 3, 0);
  // A scene object no local object matches yet is ignored.
  deliver(rt::ObjectSpawned{9, 7, 0x04, "scene:Door", at}, 0.4);
  EXPECT_TRUE(runtime.remote_objects.empty());
  (void)send(0.5);
  auto spawned_key = runtime.local_objects.at(door).key;
  EXPECT_EQ(spawned_key, "scene:Door");
  deliver(rt::ObjectSpawned{9, 7, 0x04, "scene:Door", at}, 1.0);
  ASSERT_TRUE(runtime.local_objects.at(door).handed_over);
  EXPECT_FALSE(world.has<Script>(door));
  EXPECT_EQ(world.get<RigidBody>(door)->kind, BodyKind::Kinematic);
  EXPECT_FALSE(runtime.remote_objects.at(9).spawned);

  // The other player's moves show here; the send pass leaves it alone.
  at.position = glm::vec3(0, 5, 0);
  deliver(rt::ObjectTransform{9, at}, 1.2);
  apply_remote_transforms(world, runtime, 1.3);
  EXPECT_EQ(world.get<Transform>(door)->translation, glm::vec3(0, 5, 0));
  EXPECT_TRUE(send(1.3).empty());

  // Removed by its controller: back to this game, announced again.
  deliver(rt::ObjectRemoved{9});
  EXPECT_FALSE(runtime.local_objects.at(door).handed_over);
  EXPECT_EQ(world.get<Script>(door)->path, "door.x");
  EXPECT_EQ(world.get<RigidBody>(door)->kind, BodyKind::Dynamic);
  auto again = send(1.4);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::get<rt::SpawnObject>(again[0]).key, "scene:Door");
}

TEST_F(Objects, OwnerChangedMovesControlBothWays) {
  Entity door = object("Door");
  world.insert(door, Script{"door.x", {}});
  world.insert(door, RigidBody{});
  auto first = send(0.0);
  accept(first.at(0), 9);

  // Another player takes the object this game controls.
  deliver(rt::OwnerChanged{9, 7}, 0.1);
  EXPECT_TRUE(runtime.local_objects.at(door).handed_over);
  EXPECT_FALSE(world.has<Script>(door));
  EXPECT_TRUE(send(0.2).empty());

  // And gives it back: same id, every enabled part in the next update.
  deliver(rt::OwnerChanged{9, 1}, 0.3);
  EXPECT_FALSE(runtime.local_objects.at(door).handed_over);
  EXPECT_EQ(runtime.local_objects.at(door).object_id, 9u);
  EXPECT_TRUE(world.has<Script>(door));
  auto next = send(0.4);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(std::get<rt::UpdateTransform>(next[0]).object_id, 9u);
  EXPECT_EQ(std::get<rt::UpdateTransform>(next[0]).fields.flags(), 0x03);
}

TEST_F(Objects, WelcomeStartsAfreshAndReleasesHandedOverObjects) {
  Entity door = object("Door");
  world.insert(door, Script{"door.x", {}});
  Entity hero = object("Hero", R"({"per_player": true})");
  (void)hero;
  (void)send(0.0);
  deliver(rt::ObjectSpawned{9, 7, 0x04, "scene:Door", {}});
  deliver(rt::ObjectSpawned{10, 7, 0x00, "player:Hero", {}});
  const Entity copy = runtime.remote_objects.at(10).entity;

  deliver(rt::Welcome{1, "world/w/sector/main\n", 3, 0, 0, 0, 0, {}, 0});
  EXPECT_FALSE(world.is_alive(copy));
  EXPECT_TRUE(runtime.remote_objects.empty());
  EXPECT_TRUE(runtime.pending_spawns.empty());
  EXPECT_EQ(runtime.own_player, 3u);
  EXPECT_FALSE(runtime.ready);
  EXPECT_FALSE(runtime.local_objects.at(door).handed_over);
  EXPECT_TRUE(world.has<Script>(door));
  EXPECT_EQ(console().back(), "multiplayer|0|joined world/w/sector/main");

  deliver(rt::Ready{});
  EXPECT_TRUE(runtime.ready);
  int spawns = 0;
  for (const auto& m : send(1.0)) spawns += std::holds_alternative<rt::SpawnObject>(m);
  EXPECT_EQ(spawns, 2);
}

TEST_F(Objects, NoticesAndStatusesReachConsoleAndLog) {
  zem::testing::LogCapture log("zem_multiplayer");
  deliver(rt::PlayerPresence{0, 7, "ignored"});
  deliver(rt::PlayerPresence{1, 8, ""});
  deliver(rt::PlayerPresence{2, 8, ""});
  deliver(rt::ServerError{5, "slow\x1b down"});
  auto status = [&](rt::EventOrigin origin, rt::ConnectionStatus s) {
    handle_event(world, runtime, rt::ScopedEvent{origin, rt::ConnectionEvent(std::move(s))}, 0.0);
  };
  status(rt::EventOrigin::Sector, rt::Reconnecting{"couldn't get a token: x", 500, 1});
  status(rt::EventOrigin::World, rt::Reconnecting{"ignored", 500, 1});
  status(rt::EventOrigin::World, rt::Closed{"refused (403 Forbidden): no"});
  status(rt::EventOrigin::Sector, rt::Closed{"closed"});
  handle_event(world, runtime,
               rt::ScopedEvent{rt::EventOrigin::World, rt::ConnectionEvent(rt::ServerMessage(rt::Ready{}))}, 0.0);
  runtime.ready = false;
  handle_event(world, runtime,
               rt::ScopedEvent{rt::EventOrigin::World, rt::ConnectionEvent(rt::ServerMessage(rt::Ready{}))}, 0.0);
  EXPECT_FALSE(runtime.ready);  // world messages are not applied
  EXPECT_THAT(console(), ElementsAre("multiplayer|0|player 7 reconnected", "multiplayer|0|player 8 joined",
                                     "multiplayer|0|player 8 left", "multiplayer|1|slow down",
                                     "multiplayer|1|world connection closed: refused (403 Forbidden): no",
                                     "multiplayer|1|sector connection closed: closed"));
  EXPECT_THAT(log.lines(), ::testing::Contains("info|multiplayer: reconnecting in 500 ms (couldn't get a token: x)"));
  EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("ignored"))));
}

}  // namespace
}  // namespace zem_multiplayer
