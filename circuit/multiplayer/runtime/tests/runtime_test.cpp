// The runtime in an application object: start-up checks, the console lines
// of a play run, pause and resume, and two games meeting on a relay over
// wss with tokens from an HTTP endpoint on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "relay.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_http/testing/loopback_server.hpp"
#include "zem_multiplayer/module.hpp"
#include "zem_multiplayer/multiplayer.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_multiplayer {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using zem_core::App;
using zem_core::Stage;
using zem_gamesys::Script;
using zem_gamesys::physics::BodyKind;
using zem_gamesys::physics::RigidBody;
using zem_gamesys::scene_file::ExtraData;
using zem_scene::Name;
using zem_scene::Transform;

// Drives the runtime frame by frame through an application object and judges it by its console
// lines, its state and the entities in the world. The files in the project folder steer each test:
// without circuits.lock the runtime stays off, backend tokens without a URL start a client that
// can't get a token, and full settings lead to a relay. Those files, and a LoadedScenes resource
// where a test needs one, must be in place before the first tick, because that is when a play run
// is checked and started.
constexpr std::string_view kLock = "version = 1\n\n[[circuit]]\nid = \"zem.multiplayer\"\nversion = \"1.0.0\"\n";

// The stream closes on return, so the text is on disk before a Game reads it.
void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

using testing_support::json;

// Gives each line as level|text and leaves out other sources, so tests compare level and wording
// at once. In the lines expected here, 0 goes with progress messages and 1 with the warning.
std::vector<std::string> multiplayer_lines(const App& app) {
  std::vector<std::string> out;
  for (const auto& l : app.world.resource<zem_core::Console>()->lines)
    if (l.source == "multiplayer") out.push_back(fmt::format("{}|{}", int(l.level), l.text));
  return out;
}

// A game: an application object over a project folder.
struct Game {
  explicit Game(const std::filesystem::path& root) {
    app.world.insert_resource(zem_resource::Resources(root));
    install_multiplayer(app);
  }
  void tick() { zem_core::app_tick(app, 1.0f / 60.0f); }
  // Spawns what a scene file entry with a realtime block would give: a named entity whose
  // ExtraData holds the parsed JSON. Malformed JSON throws and fails the test.
  Entity object(std::string_view name, std::string_view realtime) {
    Entity e = zem_scene::spawn_named(app.world, name, Transform{});
    ExtraData extra;
    extra.entries["realtime"] = json(realtime);
    app.world.insert(e, std::move(extra));
    return e;
  }
  MultiplayerRuntime& runtime() { return *app.world.resource_cell<MultiplayerRuntime>()->borrow_mut(); }
  App app;
};

// The last field is play_only. The stop system has it false because it has to run in a paused
// tick, which is when the connections are closed; the other three rest while paused.
TEST(MultiplayerModule, RegistersFourSystemsWithTheirFlags) {
  App app;
  install_multiplayer(app);
  std::vector<std::string> found;
  for (const auto& stage : app.schedule())
    for (const auto& s : stage.systems)
      found.push_back(fmt::format("{}:{}:{}", zem_core::stage_name(stage.stage), s.name, s.play_only));
  // ElementsAre also fixes the order, so a system moved to another stage or added to the list
  // fails here.
  EXPECT_THAT(found, ElementsAre("PreUpdate:multiplayer_receive:true", "PostUpdate:multiplayer_send:true",
                                 "Last:multiplayer_scenes:true", "Last:multiplayer_stop:false"));
  EXPECT_TRUE(app.world.resource_cell<MultiplayerRuntime>());
}

TEST(MultiplayerStartUp, ChecksDecideSilentlyOrWarnOncePerPlayRun) {
  zem::testing::TempDir dir("zem-mp-startup");
  {
    // No circuits.lock: off, nothing said.
    Game game(dir.path());
    game.tick();
    EXPECT_TRUE(std::holds_alternative<Off>(game.runtime().state));
    EXPECT_TRUE(multiplayer_lines(game.app).empty());
  }
  write_file(dir.path() / "circuits.lock", kLock);
  // The value is nothing but spaces, which are trimmed, so the environment counts as not set.
  write_file(dir.path() / "circuits.settings.toml", "[\"zem.multiplayer\"]\nenvironment = \"   \"\n");
  Game game(dir.path());
  game.tick();
  // A second tick in the same play run must not repeat the warning.
  game.tick();
  const std::string warning =
      "1|Multiplayer is installed but has no environment. Set it in Project \u2192 Multiplayer (from your Zem "
      "account \u2192 Circuits \u2192 Multiplayer).";
  EXPECT_THAT(multiplayer_lines(game.app), ElementsAre(warning));
  // Stopping while off says nothing; the next run checks again.
  game.app.paused = true;
  // In this paused tick the stop system puts the state back to Unchecked, which is what lets the
  // next play run check again.
  game.tick();
  EXPECT_TRUE(std::holds_alternative<Unchecked>(game.runtime().state));
  game.app.paused = false;
  game.tick();
  // Two warnings in total: one for each play run, not one for each of the three ticks that ran
  // unpaused.
  EXPECT_THAT(multiplayer_lines(game.app), ElementsAre(warning, warning));
}

// Settings that start the client without any service: backend tokens with
// no token URL.
constexpr std::string_view kNoTokenSettings =
    "[\"zem.multiplayer\"]\nenvironment = \"env\"\nworld = \"arena\"\ntokens = \"backend\"\n";

TEST(MultiplayerStartUp, SceneToJoinAndTokenFailuresInTheLogOnly) {
  struct Case {
    const char* project;  // zem.project text, or null
    const char* loaded;   // main scene in LoadedScenes, or null
    const char* line;
  };
  // The cases fix the order of choice: a scene in LoadedScenes wins over main_scene in
  // zem.project, and main.zscene is used when neither gives a name. A main_scene that isn't a
  // string, such as 3, counts as absent.
  const Case cases[] = {
      {nullptr, nullptr, "0|connecting to world/arena (main.zscene)"},
      {"[project]\nname = \"g\"\nmain_scene = \"levels/one.zscene\"\n", nullptr,
       "0|connecting to world/arena (levels/one.zscene)"},
      {"[project]\nmain_scene = 3\n", nullptr, "0|connecting to world/arena (main.zscene)"},
      {"[project]\nmain_scene = \"levels/one.zscene\"\n", "levels/two.zscene",
       "0|connecting to world/arena (levels/two.zscene)"},
  };
  for (const auto& c : cases) {
    zem::testing::TempDir dir("zem-mp-scene");
    write_file(dir.path() / "circuits.lock", kLock);
    write_file(dir.path() / "circuits.settings.toml", kNoTokenSettings);
    if (c.project) write_file(dir.path() / "zem.project", c.project);
    Game game(dir.path());
    if (c.loaded) {
      // Has to be in the world before the first tick, since the connecting line with the scene's
      // name is written there.
      zem_gamesys::scenes::LoadedScenes loaded;
      loaded.scenes.push_back({c.loaded, {}});
      game.app.world.insert_resource(std::move(loaded));
    }
    // Starts capturing before the client does, so the first failed token request can't slip past.
    zem::testing::LogCapture log("zem_multiplayer");
    game.tick();
    EXPECT_THAT(multiplayer_lines(game.app), ElementsAre(c.line)) << c.line;
    // Only the first case has no project text, so the wait for the log below runs once; the other
    // cases are done after the console line.
    if (c.project) continue;
    // The threads keep failing to get a token; that shows in the log only.
    const std::string expected =
        "info|multiplayer: reconnecting in 500 ms (couldn't get a token: set the backend token URL in Project "
        "\u2192 Multiplayer)";
    // The log line comes from the client's threads at a time of their own, so the loop polls for
    // up to 5 seconds and stops at the first match.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      game.tick();
      for (const auto& l : log.lines()) seen = seen || l == expected;
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(seen);
    // Even after the failure was logged, the console still holds just the connecting line.
    EXPECT_THAT(multiplayer_lines(game.app), ElementsAre(c.line));
  }
}

TEST(MultiplayerScenes, FollowsTheLastMainSceneOfTheFrame) {
  zem::testing::TempDir dir("zem-mp-switch");
  write_file(dir.path() / "circuits.lock", kLock);
  write_file(dir.path() / "circuits.settings.toml", kNoTokenSettings);
  Game game(dir.path());
  game.tick();
  auto& runtime = game.runtime();
  auto* client = runtime.client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->pending_scene);
  // The first tick chose main.zscene; the sector key takes the scene's name without its extension.
  EXPECT_EQ(client->pending_scene->key, "world/arena/sector/main");
  // There is no service to connect to, so the test sets these by hand to look like a joined sector
  // and can then see the scene change clear them.
  runtime.ready = true;
  runtime.pending_spawns[3] = Entity{};

  // Two main scenes load in one frame, so b.zscene, the later one, must win. The load flagged true
  // and the unload come after it and must not change the choice.
  zem_gamesys::scenes::SceneEvents events;
  events.events.push_back(zem_gamesys::scenes::SceneLoaded{"a.zscene", false});
  events.events.push_back(zem_gamesys::scenes::SceneLoaded{"b.zscene", false});
  events.events.push_back(zem_gamesys::scenes::SceneLoaded{"extra.zscene", true});
  events.events.push_back(zem_gamesys::scenes::SceneUnloaded{"c.zscene"});
  game.app.world.insert_resource(std::move(events));
  // Calls the system directly instead of ticking, so the checks see what this one step leaves
  // behind.
  multiplayer_scenes(game.app.world);
  EXPECT_EQ(game.runtime().client()->pending_scene->key, "world/arena/sector/b");
  // Readiness and pending spawns belonged to the old sector, so neither may carry over to the new
  // one.
  EXPECT_FALSE(game.runtime().ready);
  EXPECT_TRUE(game.runtime().pending_spawns.empty());
  EXPECT_EQ(multiplayer_lines(game.app).back(), "0|moving to b.zscene");
}

class TwoGames : public ::testing::Test {
protected:
  static void SetUpTestSuite() { pki_ = &zem_realtime::testing::trusted_test_pki(); }

  // A project whose settings point at the relay and the token endpoint.
  std::filesystem::path project(const std::string& name, const std::string& connect_url, const std::string& token_url) {
    auto root = projects_.path() / name;
    std::filesystem::create_directories(root);
    write_file(root / "circuits.lock", kLock);
    write_file(root / "circuits.settings.toml",
               fmt::format("[\"zem.multiplayer\"]\nenvironment = \"env-1\"\nworld = \"w\"\ntokens = \"backend\"\n"
                           "token_url = \"{}\"\nconnect_url = \"{}\"\n",
                           token_url, connect_url));
    return root;
  }

  // Ticks the given games in turn, then tests the condition, until it holds or the time runs out.
  // A game left out of the list stands still, which the tests use to let A act alone. The
  // condition is first tested after one tick, and a timeout returns false instead of failing by
  // itself, so callers wrap it in ASSERT_TRUE.
  template <typename Pred>
  bool run_until(std::initializer_list<Game*> games, Pred pred, milliseconds timeout = milliseconds(15000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (Game* g : games) g->tick();
      if (pred()) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  static inline const zem_realtime::testing::TestPki* pki_ = nullptr;
  // A fixture member, so the folders outlast the games, which are locals of the test body.
  zem::testing::TempDir projects_{"zem-mp-projects"};
};

TEST_F(TwoGames, HeroIsCopiedDoorChangesHandsAndPauseDisconnects) {
  // Declared before the server, whose sessions call into it by reference, so it is destroyed after
  // the server.
  testing_support::Relay relay;
  zem_realtime::testing::RealtimeServer server(
      *pki_, [](const zem_realtime::testing::Handshake&) { return zem_realtime::testing::Answer{}; },
      [&](zem_realtime::testing::Session& s) { relay.serve(s); });
  zem_http::testing::LoopbackServer tokens;
  tokens.on("/token", zem_http::testing::ScriptedResponse{.status = 200, .body = R"({"token":"tok"})"});

  // The folders differ but the world and the default scene are the same, so both games land in the
  // same sector of the relay.
  Game a(project("a", server.url(), tokens.url("/token")));
  Game b(project("b", server.url(), tokens.url("/token")));
  for (Game* g : {&a, &b}) {
    // A per_player object exists once for each player, so B keeps its own Hero and shows A's as an
    // extra entity. The Door isn't per_player: both games' Doors stand for one object on the
    // relay.
    Entity hero = g->object("Hero", R"({"per_player": true})");
    g->app.world.insert(hero, Script{"hero.x", {}});
    g->app.world.insert(hero, RigidBody{});
    Entity door = g->object("Door", R"({"transferable": true})");
    g->app.world.insert(door, Script{"door.x", {}});
    g->app.world.insert(door, RigidBody{});
  }
  const Entity a_hero = *zem_scene::find_by_name(a.app.world, "Hero");
  const Entity a_door = *zem_scene::find_by_name(a.app.world, "Door");
  const Entity b_door = *zem_scene::find_by_name(b.app.world, "Door");

  // A first: its Door is the one both games show.
  ASSERT_TRUE(run_until({&a}, [&] { return relay.find("scene:Door").has_value(); }));
  // B's spawn of the Door finds A's already there, so B's own entity is kept but marked
  // handed_over: it follows A instead of running here.
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return b.runtime().local_objects.contains(b_door) && b.runtime().local_objects.at(b_door).handed_over;
  }));
  // Both games have joined the sector by now, so own_player holds a value in each.
  const std::uint32_t a_player = *a.runtime().own_player;
  const std::uint32_t b_player = *b.runtime().own_player;
  ASSERT_NE(a_player, b_player);

  // A's Hero shows in B as a copy, stripped and moved by A.
  const std::string copy_name = fmt::format("Hero (player {})", a_player);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return zem_scene::find_by_name(b.app.world, copy_name).has_value(); }));
  const Entity copy = *zem_scene::find_by_name(b.app.world, copy_name);
  // A kinematic body isn't pushed by B's physics, so the positions sent by A decide where the copy
  // is.
  EXPECT_EQ(b.app.world.get<RigidBody>(copy)->kind, BodyKind::Kinematic);
  EXPECT_FALSE(b.app.world.has<Script>(copy));
  EXPECT_FALSE(b.app.world.get<ExtraData>(copy)->entries.contains("realtime"));
  a.app.world.get_mut<Transform>(a_hero)->translation = glm::vec3(3, 0, 1);
  // The move takes several frames to cross the relay, so the test waits until the copy is within
  // 1e-4 of the target.
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return glm::distance(b.app.world.get<Transform>(copy)->translation, glm::vec3(3, 0, 1)) < 1e-4f;
  }));

  // The Door: controlled by A, shown in B (no Script, Kinematic there).
  EXPECT_FALSE(b.app.world.has<Script>(b_door));
  EXPECT_EQ(b.app.world.get<RigidBody>(b_door)->kind, BodyKind::Kinematic);
  a.app.world.get_mut<Transform>(a_door)->translation = glm::vec3(0, 2, 0);
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return glm::distance(b.app.world.get<Transform>(b_door)->translation, glm::vec3(0, 2, 0)) < 1e-4f;
  }));

  // Handed to B: B runs it and A follows.
  const std::uint32_t door_id = relay.find("scene:Door")->id;
  relay.transfer(door_id, b_player);
  // Each game learns of the new owner in its own time. Waiting for B alone could let the checks on
  // A below run before A has given up its Script.
  ASSERT_TRUE(run_until(
      {&a, &b}, [&] { return b.app.world.has<Script>(b_door) && a.runtime().local_objects.at(a_door).handed_over; }));
  // B gets back the Script and the Dynamic body that its Door lacked while A controlled it.
  EXPECT_EQ(b.app.world.get<RigidBody>(b_door)->kind, BodyKind::Dynamic);
  EXPECT_FALSE(a.app.world.has<Script>(a_door));
  b.app.world.get_mut<Transform>(b_door)->translation = glm::vec3(0, 4, 0);
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return glm::distance(a.app.world.get<Transform>(a_door)->translation, glm::vec3(0, 4, 0)) < 1e-4f;
  }));

  // And back to A.
  relay.transfer(door_id, a_player);
  // The same exchange with the roles swapped: A regains its Script and B's Door is marked as
  // handed over again.
  ASSERT_TRUE(run_until(
      {&a, &b}, [&] { return a.app.world.has<Script>(a_door) && b.runtime().local_objects.at(b_door).handed_over; }));
  EXPECT_EQ(a.app.world.get<RigidBody>(a_door)->kind, BodyKind::Dynamic);

  // Pausing B ends its connections with one line; A sees B's objects go.
  b.app.paused = true;
  b.tick();
  // The second paused tick shows that the disconnect line is written once per stop, not once per
  // paused frame.
  b.tick();
  const auto lines = multiplayer_lines(b.app);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "0|disconnected (play stopped)"), 1);
  EXPECT_EQ(lines.front(), "0|connecting to world/w (main.zscene)");
  // Each game holds two connections, so the count falls from 4 to 2. The relay drops a peer when
  // its serve loop notices the closed session, hence the wait.
  ASSERT_TRUE(run_until({&a}, [&] { return relay.peers() == 2; }));  // A's world and sector connections

  // Resuming connects again.
  b.app.paused = false;
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.runtime().ready; }));
  const auto again = multiplayer_lines(b.app);
  // The console keeps the lines of the earlier run, so the total is 2: one connecting line from
  // the start and one from the resume.
  EXPECT_EQ(std::count(again.begin(), again.end(), "0|connecting to world/w (main.zscene)"), 2);
  EXPECT_FALSE(tokens.requests().empty());
}

}  // namespace
}  // namespace zem_multiplayer
