/*
 * Drives the opening, saving and closing of projects and scenes against real files in a temporary
 * project. The fixture supplies the project folder, an EditorState and helpers to put and read
 * files; the tests then call the document functions and compare the files, the live World and the
 * state. Two snapshots in the state decide whether a scene counts as changed: recorded_scene,
 * which record_undo_step brings up to date after an edit, and saved_scene, which follows the file.
 * Much of the checking concerns failures, where neither the file on disk nor the user's added
 * objects may be lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_resource/project.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;
using testing::ProjectFixture;

// A scene text of one object (and a child when `child_parent` is given).
std::string scene_text(std::uint32_t version, std::optional<std::uint32_t> child_parent = std::nullopt) {
  // The version is written as given, so a number above the supported one makes a file that is
  // refused as too new.
  sf::SceneFile scene;
  scene.version = version;
  sf::EntityData box;
  box.id = 1;
  box.name = "Box";
  box.transform.translation = {1.0f, 2.0f, 3.0f};
  scene.entities.push_back(box);
  if (child_parent) {
    sf::EntityData child;
    child.id = 2;
    child.name = "Child";
    // The only other object has id 1, so any other value here, such as 99, makes a link to an
    // unknown parent. The writer does not reject it; the fault shows up on loading.
    child.parent = child_parent;
    scene.entities.push_back(child);
  }
  return sf::write_scene_file(scene);
}

// Copies the texts of the console lines, oldest first, so back() is the latest message. The World
// must already hold a Console, since the resource is dereferenced unchecked.
std::vector<std::string> console_texts(const EditorState& state) {
  std::vector<std::string> out;
  for (const auto& line : state.app->world.resource<zem_core::Console>()->lines) out.push_back(line.text);
  return out;
}

using DocumentsTest = ProjectFixture;

TEST_F(DocumentsTest, SavingRightAfterOpeningWritesTheRenderedSceneAndLeavesItUnchanged) {
  open();
  ASSERT_EQ(state_.scene_path, "main.zscene");
  EXPECT_FALSE(state_.scene_load_error);
  EXPECT_NE(zem_scene::find_by_name(state_.app->world, "Cube"), std::nullopt);
  // Equal snapshots mean there is nothing to save. Opening has to set both to the same scene, or a
  // project just opened would count as changed.
  EXPECT_EQ(state_.recorded_scene, state_.saved_scene);
  EXPECT_TRUE(state_.app->paused);
  EXPECT_EQ(console_texts(state_).back(), "opened project Fixture");

  ASSERT_TRUE(save_scene(state_));
  // The file must hold exactly what the writer produces from the live World, so saving needs no
  // edit beforehand to bring the text up to date.
  EXPECT_EQ(read("main.zscene"), sf::write_scene_file(current_scene()));
  EXPECT_EQ(state_.saved_scene, current_scene());
  EXPECT_EQ(state_.recorded_scene, state_.saved_scene) << "the scene does not count as changed";
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "Saved main.zscene");
}

TEST_F(DocumentsTest, AMissingMainSceneOpensAsANewChangedStarterScene) {
  fs::remove(project_ / "main.zscene");
  open();
  EXPECT_EQ(state_.scene_path, "main.zscene");
  EXPECT_NE(zem_scene::find_by_name(state_.app->world, "Sun"), std::nullopt);
  // The snapshots differ on purpose here: that is what makes save_scene_if_changed write the
  // starter scene below, although nobody has edited it.
  EXPECT_NE(state_.recorded_scene, state_.saved_scene);
  EXPECT_FALSE(fs::exists(project_ / "main.zscene")) << "no file is written until saved";

  ASSERT_TRUE(save_scene_if_changed(state_));
  EXPECT_EQ(read("main.zscene"), sf::write_scene_file(current_scene()));
  EXPECT_EQ(state_.recorded_scene, state_.saved_scene);
}

// A main scene that does not load is never replaced by the empty World the
// new project was left with, and what is added to that World is not dropped
// unasked: it is kept in a new scene file.
TEST_F(DocumentsTest, AMainSceneThatDoesNotLoadIsLeftUntouched) {
  // Sends the recovery folder into the test's own directory, so copies are neither written to nor
  // counted from the real user settings.
  zem::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir_.path() / "config").string());
  const fs::path recovery = dir_.path() / "config" / "zem" / "recovery";
  // The error is only the beginning of the expected message, as it is compared with starts_with.
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"newer version", scene_text(7), "in main.zscene: scene file version 7 is newer than this Zem"},
      {"broken link", scene_text(1, 99), "entity 2 has unknown parent 99"},
      {"not a scene", "{\"version\": ", "in main.zscene: invalid scene file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("main.zscene", c.text);
    EditorState state = new_editor_state();
    auto opened = open_project(state, project_);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().to_string().starts_with(c.error)) << opened.error().to_string();
    ASSERT_TRUE(state.project) << "the new project stays open";
    EXPECT_EQ(state.scene_path, "main.zscene");
    ASSERT_TRUE(state.scene_load_error);
    EXPECT_EQ(*state.scene_load_error, opened.error().to_string()) << "the cause is kept to be shown";
    // The empty World does not match the file, yet it must count as unchanged; otherwise closing
    // without an edit would try to save it.
    EXPECT_EQ(state.recorded_scene, state.saved_scene);
    EXPECT_FALSE(scene_has_unsaved_objects(state));
    EXPECT_TRUE(save_scene_if_changed(state)) << "nothing added, nothing to keep";

    auto saved = save_scene(state);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "main.zscene could not be loaded and was left untouched");
    // An edit: the file stays as it is, and closing keeps a copy of the
    // added object instead of dropping it.
    zem_scene::spawn_named(state.app->world, "Added", zem_scene::Transform{});
    // With a failed load, recording adds no undo step, so the added object has to be noticed by
    // scene_has_unsaved_objects instead.
    record_undo_step(state, true);
    EXPECT_TRUE(state.undo_stack.empty()) << "no undo steps";
    EXPECT_TRUE(scene_has_unsaved_objects(state));
    auto unsaved = save_scene_if_changed(state);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().to_string(),
              "main.zscene could not be loaded, so the objects added to it are not saved: save them as a new scene");
    // Clears the copies left by the previous case, so the single copy counted below comes from
    // this close.
    fs::remove_all(recovery);
    save_on_close(state);
    EXPECT_EQ(read("main.zscene"), c.text) << "byte-identical";
    std::vector<fs::path> copies;
    if (fs::exists(recovery))
      for (const auto& entry : fs::directory_iterator(recovery)) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream in(copies[0], std::ios::binary);
    const std::string copy{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(copy.find("Added"), std::string::npos);

    // Saved as a new scene, which is the open scene from then on.
    auto taken = save_scene_as_new(state, "main.zscene");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), "main.zscene already exists");
    // The new path lies in a subfolder that the test does not create itself. Success clears the
    // load error and makes this the open scene, so the ordinary save works again.
    ASSERT_TRUE(save_scene_as_new(state, "scenes/kept.zscene"));
    EXPECT_EQ(read("main.zscene"), c.text) << "byte-identical";
    EXPECT_NE(read("scenes/kept.zscene").find("Added"), std::string::npos);
    EXPECT_EQ(state.scene_path, "scenes/kept.zscene");
    EXPECT_FALSE(state.scene_load_error);
    EXPECT_FALSE(scene_has_unsaved_objects(state));
    EXPECT_EQ(state.recorded_scene, state.saved_scene);
    // Checks that recording and saving are back to normal: the edit has to be recorded as a change
    // and then reach the new file, not main.zscene.
    zem_scene::spawn_named(state.app->world, "Later", zem_scene::Transform{});
    record_undo_step(state, true);
    ASSERT_TRUE(save_scene_if_changed(state));
    EXPECT_NE(read("scenes/kept.zscene").find("Later"), std::string::npos);
    // Saving as new refuses a name that exists, so the file has to go before the next case uses
    // the same one.
    fs::remove(project_ / "scenes/kept.zscene");

    // Another scene opened ends the refusal too.
    EditorState again = new_editor_state();
    // Opening fails as before and leaves the load error set, which is the state that the
    // successful open_scene below has to clear.
    ASSERT_FALSE(open_project(again, project_));
    put("other.zscene", scene_text(1));
    ASSERT_TRUE(open_scene(again, "other.zscene"));
    EXPECT_FALSE(again.scene_load_error);
    EXPECT_TRUE(save_scene(again));
  }
}

// Closing keeps the edits made before Play; when they cannot be saved the
// editor closes all the same, leaving a copy in the recovery folder.
TEST_F(DocumentsTest, ClosingSavesTheEditsMadeBeforePlayOrLeavesACopy) {
  zem::testing::ScopedEnv config("XDG_CONFIG_HOME", (dir_.path() / "config").string());
  const fs::path recovery = dir_.path() / "config" / "zem" / "recovery";
  open();
  zem_scene::spawn_named(state_.app->world, "Before play", zem_scene::Transform{});
  // Records the edit before Play starts, so it belongs to the scene that returns when Play stops.
  record_undo_step(state_, true);
  start_play(state_);
  zem_scene::spawn_named(state_.app->world, "During play", zem_scene::Transform{});
  // Called while the game is running: it has to end Play first, which drops the object spawned
  // during play, and then save what was there before.
  save_on_close(state_);
  EXPECT_FALSE(state_.playing);
  const std::string saved = read("main.zscene");
  EXPECT_NE(saved.find("Before play"), std::string::npos);
  EXPECT_EQ(saved.find("During play"), std::string::npos);
  EXPECT_EQ(state_.recorded_scene, state_.saved_scene);
  EXPECT_FALSE(fs::exists(recovery));

  // An edit the history has not taken yet, and a folder in the file's way.
  zem_scene::spawn_named(state_.app->world, "Unsaved", zem_scene::Transform{});
  fs::remove(project_ / "main.zscene");
  // A folder with content cannot be replaced by a file, so the save fails and the close has to
  // fall back to the recovery copy.
  fs::create_directories(project_ / "main.zscene" / "inside");
  save_on_close(state_);
  EXPECT_TRUE(fs::is_directory(project_ / "main.zscene"));
  std::vector<fs::path> copies;
  if (fs::exists(recovery))
    for (const auto& entry : fs::directory_iterator(recovery)) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  std::ifstream in(copies[0], std::ios::binary);
  const std::string copy{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(copy.find("Unsaved"), std::string::npos);
  ASSERT_TRUE(state_.status);
  // The status has to name the scene that could not be saved, so the user can tell what the copy
  // belongs to.
  EXPECT_NE(state_.status->text.find("main.zscene"), std::string::npos) << state_.status->text;
}

// The three paths fail for different reasons: an unknown parent, a version above 1, and no file at
// all. In contrast to a failing main scene on project open, the previous scene stays loaded and
// scene_load_error stays empty, so saving is still allowed at the end.
TEST_F(DocumentsTest, ASceneThatDoesNotLoadLeavesTheOpenSceneAlone) {
  open();
  put("broken.zscene", scene_text(1, 5));
  put("newer.zscene", scene_text(2));
  const sf::SceneFile before = current_scene();
  for (const char* path : {"broken.zscene", "newer.zscene", "missing.zscene"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(open_scene(state_, path));
    EXPECT_EQ(current_scene(), before);
    EXPECT_EQ(state_.scene_path, "main.zscene");
    EXPECT_FALSE(state_.scene_load_error);
  }
  EXPECT_TRUE(save_scene(state_));
}

TEST_F(DocumentsTest, SaveRefusals) {
  // A state without a project refuses both calls, each with its own message.
  EditorState fresh = new_editor_state();
  auto without_project = save_scene(fresh);
  ASSERT_FALSE(without_project);
  EXPECT_EQ(without_project.error().to_string(), "open or create a project first");
  auto no_scene = open_scene(fresh, "main.zscene");
  ASSERT_FALSE(no_scene);
  EXPECT_EQ(no_scene.error().to_string(), "no project open");

  open();
  start_play(state_);
  auto playing = save_scene(state_);
  ASSERT_FALSE(playing);
  EXPECT_EQ(playing.error().to_string(), "stop the game before saving");
  // Play has to end here, or the save below would be refused for that reason and never reach the
  // blocked path.
  stop_play(state_);

  // A folder in the way of the file: the write fails and nothing changes.
  const std::string original = read("main.zscene");
  zem_scene::spawn_named(state_.app->world, "Added", zem_scene::Transform{});
  // Sets the path directly, so the next save aims at the blocked name while the World stays as it
  // is.
  state_.scene_path = "blocked.zscene";
  fs::create_directories(project_ / "blocked.zscene" / "inside");
  const sf::SceneFile saved_before = state_.saved_scene;
  // Cleared so that a status left by an earlier step cannot hide whether the failed save sets one.
  state_.status.reset();
  EXPECT_FALSE(save_scene(state_));
  EXPECT_EQ(state_.saved_scene, saved_before);
  EXPECT_EQ(state_.scene_path, "blocked.zscene");
  EXPECT_FALSE(state_.status);
  EXPECT_EQ(read("main.zscene"), original);
}

TEST_F(DocumentsTest, TheFileListIsSortedByBytesAndFollowsTheDiskEveryTwoSeconds) {
  put("scripts/a.x", "");
  put("scripts/B.x", "");
  put("notes.unknownkind", "");
  open();
  // A reference to the member, so the checks after each refresh see the current list. The
  // iterators taken below are used before the first refresh, which may invalidate them.
  const auto& files = state_.files;
  EXPECT_EQ(std::count(files.begin(), files.end(), "zem.project"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "notes.unknownkind"), 0);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  const auto upper = std::find(files.begin(), files.end(), "scripts/B.x");
  const auto lower = std::find(files.begin(), files.end(), "scripts/a.x");
  ASSERT_NE(upper, files.end());
  ASSERT_NE(lower, files.end());
  // In byte order B (66) sorts before a (97), which a case-insensitive sort would reverse.
  EXPECT_LT(upper, lower) << "capitals come first";
  EXPECT_NE(std::find(files.begin(), files.end(), "main.zscene"), files.end());

  put("scripts/c.x", "");
  const auto listed = [&] { return std::count(files.begin(), files.end(), "scripts/c.x") == 1; };
  const auto now = std::chrono::steady_clock::now();
  // Moves the time of the last refresh back instead of sleeping. 1.5 seconds is below the limit of
  // two, so the folder is not read again.
  state_.files_refreshed_at = now - std::chrono::milliseconds(1500);
  EXPECT_FALSE(refresh_file_list(state_, false));
  EXPECT_FALSE(listed()) << "within two seconds";
  // The last refresh now lies an hour ahead, so the elapsed time is negative. It has to count as
  // not yet due.
  state_.files_refreshed_at = now + std::chrono::hours(1);
  EXPECT_FALSE(refresh_file_list(state_, false));
  EXPECT_FALSE(listed()) << "a clock that reads earlier";
  // Whether the list changed tells an idle editor to draw it again.
  EXPECT_TRUE(refresh_file_list(state_, true));
  EXPECT_TRUE(listed()) << "forced";
  // The result says whether the list changed, not whether the disk was read, so a forced refresh
  // with the same files gives false.
  EXPECT_FALSE(refresh_file_list(state_, true)) << "read again, the same";

  fs::remove(project_ / "scripts" / "c.x");
  // The limit is inclusive: the steady clock does not run backwards, so at least two seconds have
  // passed when the call reads it.
  state_.files_refreshed_at = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  EXPECT_TRUE(refresh_file_list(state_, false));
  EXPECT_FALSE(listed()) << "two whole seconds later";
}

TEST_F(DocumentsTest, AProjectTheCheckRefusesChangesNothing) {
  open();
  // Only the address is kept, to tell whether the App object was replaced; it is not dereferenced.
  const auto* app_before = state_.app.get();
  auto config = zem_resource::load_project_config(project_ / "zem.project");
  ASSERT_TRUE(config);
  config->project.title = "Later";
  // Asks for an engine version that this one does not meet, so the file still parses but the check
  // refuses the project.
  config->requirements.engine.version = "^999.0";
  ASSERT_TRUE(zem_resource::save_project_config(*config, project_ / "zem.project"));
  auto refused = open_project(state_, project_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Project Check blocked opening this project: "))
      << refused.error().to_string();
  EXPECT_EQ(state_.app.get(), app_before);
  // The title on disk is now "Later", so finding "Fixture" shows that the refused configuration
  // did not reach the open project.
  EXPECT_EQ(state_.project->config.project.title, "Fixture");
  // Here the folder does not exist, so there is no project to check; the open project has to
  // survive this failure too.
  auto unreadable = open_project(state_, dir_.path() / "nowhere");
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(state_.app.get(), app_before);
}

}  // namespace
}  // namespace zem_editor
