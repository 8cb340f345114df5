/*
 * Runs play mode from start to stop on a small project on disk and checks that the edited scene
 * comes back unchanged. The fixture writes a script and a scene and opens them, so a test begins
 * in editing; it then calls start_play, advances the app by fixed steps and calls stop_play.
 * Stopping rebuilds the World from the snapshot taken at the start, which gives objects new
 * entities, so the helpers look objects up by name at each call. Further tests cover repeated
 * starts, opening something during play, a rebuild that fails, and the current scene as a script
 * reads it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace sf = zem_gamesys::scene_file;

// Puts the object where no edit would: play moved it.
constexpr std::string_view kMover = R"(TAKE Transform

CREATE Mover[
    VOID CREATE Update(FLOAT dt)[
        Transform.Position: VECTOR(40, 50, 60)
    ]
]
)";

// Names its object after the scene the game says it is in.
constexpr std::string_view kSceneNamer = R"(TAKE Scene, Entity

CREATE SceneNamer[
    VOID CREATE Init()[
        Entity.SetName("in " + Scene.Current())
    ]
]
)";

class PlayModeTest : public testing::ProjectFixture {
protected:
  // A scene of a floor, a moved object with a child, and a last root.
  void SetUp() override {
    put("scripts/mover.x", kMover);
    sf::SceneFile scene;
    // The returned pointer goes into the vector and holds only until a later push_back moves the
    // elements, so it must be used in the same statement, as the script assignment below does.
    auto record = [&](std::uint32_t id, const char* name, glm::vec3 at, std::optional<std::uint32_t> parent) {
      sf::EntityData e;
      e.id = id;
      e.name = name;
      e.parent = parent;
      e.transform.translation = at;
      scene.entities.push_back(e);
      return &scene.entities.back();
    };
    record(1, "Floor", {0.0f, -1.0f, 0.0f}, std::nullopt);
    record(2, "Moved", {1.0f, 2.0f, 3.0f}, std::nullopt)->script = zem_gamesys::Script{"scripts/mover.x", {}};
    record(3, "Handle", {0.0f, 1.0f, 0.0f}, 2);
    record(4, "Last", {5.0f, 0.0f, 0.0f}, std::nullopt);
    // Must be written before open() reads it. The records keep the order they were pushed in, so
    // Floor, Moved, Handle and Last have positions 0 to 3, which the selection check relies on.
    put("main.zscene", sf::write_scene_file(scene));
    open();
  }

  std::optional<zem_ecs::Entity> named(std::string_view name) const {
    return zem_scene::find_by_name(state_.app->world, name);
  }

  glm::vec3 position(std::string_view name) const {
    const auto e = named(name);
    // No object here is placed at (-1, -1, -1), so a lost object fails the comparison instead of
    // dereferencing an empty optional.
    if (!e) return glm::vec3(-1.0f);
    return state_.app->world.get<zem_scene::Transform>(*e)->translation;
  }

  void tick(int frames) {
    // The step is the same on each frame, so results don't depend on how fast the test runs;
    // tick(4) advances the app by 0.2 in all.
    for (int i = 0; i < frames; ++i) zem_core::app_tick(*state_.app, 0.05f);
  }

  std::vector<std::string> editor_lines() const {
    std::vector<std::string> out;
    for (const auto& line : state_.app->world.resource<zem_core::Console>()->lines)
      if (line.source == "editor") out.push_back(line.text);
    return out;
  }
};

TEST_F(PlayModeTest, StopPutsBackWhatAScriptMovedAndSelectsByPosition) {
  const sf::SceneFile edited = current_scene();
  const auto old_handle = named("Handle");
  state_.selection = old_handle;
  // A non-empty undo stack, so that a start or stop which cleared it or pushed to it would show in
  // the comparison after the stop.
  state_.undo_stack.push_back(sf::SceneFile{});
  const auto undo_before = state_.undo_stack;
  // Counted before play because the console may already hold editor lines from opening the
  // project; only those after this count are compared.
  const auto lines_before = editor_lines().size();

  start_play(state_);
  EXPECT_TRUE(state_.playing);
  EXPECT_TRUE(state_.game_camera);
  EXPECT_FALSE(state_.app->paused);
  ASSERT_TRUE(state_.play_snapshot);
  EXPECT_EQ(state_.play_snapshot->selection_index, 2u) << "Floor, Moved, Handle";
  tick(4);
  ASSERT_EQ(position("Moved"), glm::vec3(40.0f, 50.0f, 60.0f)) << "the script ran";
  auto input = state_.app->world.resource_mut<zem_input::Input>();
  // Leaves a held key, an analog value, a debug line and an interface override behind, the kind of
  // state a game leaves when it is stopped midway. The stop has to clear each of them.
  zem_input::key_pressed_event(*input, "a");
  input->analog["stick"] = 0.5f;
  // Gives up the handle before stop_play runs, since stopping has to change the same resource.
  input.reset();
  state_.app->world.resource_mut<zem_gamesys::DebugDraw>()->lines.push_back({});
  state_.app->world.resource_mut<zem_gamesys::InterfaceOverrides>()->visibility["hud"] = false;

  stop_play(state_);
  EXPECT_FALSE(state_.playing);
  EXPECT_FALSE(state_.game_camera);
  EXPECT_TRUE(state_.app->paused);
  EXPECT_FALSE(state_.play_snapshot);
  EXPECT_EQ(state_.app->world.resource<zem_core::Time>()->elapsed, 0.0);
  EXPECT_EQ(current_scene(), edited);
  EXPECT_EQ(position("Moved"), glm::vec3(1.0f, 2.0f, 3.0f));
  ASSERT_TRUE(state_.selection);
  EXPECT_EQ(state_.selection, named("Handle")) << "the object at the same position";
  EXPECT_NE(state_.selection, old_handle) << "a new entity";
  EXPECT_EQ(state_.undo_stack, undo_before);
  {
    const auto in = state_.app->world.resource<zem_input::Input>();
    EXPECT_TRUE(in->held.empty() && in->just_pressed.empty() && in->just_released.empty() && in->analog.empty());
  }
  EXPECT_TRUE(state_.app->world.resource<zem_gamesys::DebugDraw>()->lines.empty());
  EXPECT_TRUE(state_.app->world.resource<zem_gamesys::InterfaceOverrides>()->visibility.empty());
  const auto lines = editor_lines();
  // Skips the lines that were there before play, so the comparison also fails on an extra line, a
  // missing one or a wrong order.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end()),
            (std::vector<std::string>{"\u25b6 play", "\u25a0 stop"}));

  // Once stopped, only the systems that always run tick: nothing moves.
  tick(2);
  EXPECT_EQ(position("Moved"), glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(state_.app->world.resource<zem_core::Time>()->elapsed, 0.0);
}

TEST_F(PlayModeTest, StartTwiceAndStopWhileEditingChangeNothingMore) {
  const auto lines_before = editor_lines().size();
  // Nothing is playing yet, so this stop must return without logging a line or unpausing the app.
  stop_play(state_);
  EXPECT_EQ(editor_lines().size(), lines_before);
  EXPECT_TRUE(state_.app->paused);

  start_play(state_);
  tick(2);
  // By now the script has moved the object to (40, 50, 60). If this second start took a new
  // snapshot, the stop below would put the object back there instead of at (1, 2, 3).
  start_play(state_);
  EXPECT_EQ(state_.play_snapshot->scene.entities.size(), 4u);
  EXPECT_EQ(position("Moved"), glm::vec3(40.0f, 50.0f, 60.0f));
  stop_play(state_);
  EXPECT_EQ(position("Moved"), glm::vec3(1.0f, 2.0f, 3.0f)) << "the snapshot of the first start";
  EXPECT_FALSE(state_.selection) << "nothing was selected";
  const auto lines = editor_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\u25b6 play"), 1);
}

TEST_F(PlayModeTest, OpeningWhilePlayingStopsPlayFirst) {
  const sf::SceneFile edited = current_scene();
  start_play(state_);
  tick(2);
  // Refused by the Project Check: the World stays, holding the edited scene
  // again, since play stopped before the project was checked.
  auto refused = open_project(state_, dir_.path() / "nowhere");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(state_.playing);
  EXPECT_EQ(current_scene(), edited);

  start_play(state_);
  tick(2);
  ASSERT_TRUE(open_project(state_, project_));
  EXPECT_FALSE(state_.playing);
  EXPECT_FALSE(state_.play_snapshot);
  EXPECT_TRUE(state_.app->paused);
  EXPECT_EQ(current_scene(), edited);

  start_play(state_);
  tick(2);
  ASSERT_TRUE(open_scene(state_, "main.zscene"));
  EXPECT_FALSE(state_.playing);
  EXPECT_EQ(current_scene(), edited);
}

TEST_F(PlayModeTest, AFailedRebuildIsReportedAndPlayEndsAllTheSame) {
  start_play(state_);
  const auto selected = named("Last");
  state_.selection = selected;
  sf::EntityData twin;
  twin.id = 1;
  // Id 1 already belongs to Floor, so the snapshot can't be rebuilt. Play must still end, with the
  // error put in the status and kept as the scene load error.
  state_.play_snapshot->scene.entities.push_back(twin);  // a duplicate id
  stop_play(state_);
  EXPECT_FALSE(state_.playing);
  EXPECT_TRUE(state_.app->paused);
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "duplicate entity id 1 in scene");
  EXPECT_EQ(state_.selection, selected) << "left as it was";
  EXPECT_EQ(state_.scene_load_error, "duplicate entity id 1 in scene");
  EXPECT_FALSE(save_scene(state_)) << "whatever the failed rebuild left is never saved over the file";
}

// The player records the main scene it starts in; Play in the editor
// records the open scene the same way, so a game reads its current scene
// alike in both, in the first scene as after a switch.
TEST_F(PlayModeTest, TheGameStartsInTheOpenSceneAsThePlayerRecordsIt) {
  put("scripts/scene_namer.x", kSceneNamer);
  struct Case {
    const char* path;
    const char* named;  // the object's name after the first frame
  };
  const Case cases[] = {
      {"main.zscene", "in main"},
      {"levels/two.zscene", "in levels/two"},
  };
  // The first case overwrites the fixture's own main.zscene, so both cases run the same two
  // objects and differ only in the path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sf::SceneFile scene;
    sf::EntityData namer;
    namer.id = 1;
    namer.name = "Namer";
    namer.script = zem_gamesys::Script{"scripts/scene_namer.x", {}};
    sf::EntityData child;
    child.id = 2;
    child.name = "Child";
    child.parent = 1;
    scene.entities = {namer, child};
    put(c.path, sf::write_scene_file(scene));
    ASSERT_TRUE(open_scene(state_, c.path));

    start_play(state_);
    {
      // Checked before the first tick, because the script's Init renames Namer and the lookup by
      // that name would then find nothing. The braces also let go of the resource before the World
      // ticks.
      const auto loaded = state_.app->world.try_resource<zem_gamesys::scenes::LoadedScenes>();
      ASSERT_TRUE(loaded);
      ASSERT_EQ(loaded->scenes.size(), 1u);
      EXPECT_EQ(loaded->scenes[0].path, c.path);
      EXPECT_EQ(loaded->scenes[0].entities, (std::vector<zem_ecs::Entity>{*named("Namer"), *named("Child")}))
          << "a scene switch replaces all of it";
    }
    tick(2);
    // The recorded path keeps its extension while the script sees the name without it:
    // levels/two.zscene gives "in levels/two".
    EXPECT_TRUE(named(c.named)) << "Scene.Current() in the first scene";
    stop_play(state_);
  }
}

}  // namespace
}  // namespace zem_editor
