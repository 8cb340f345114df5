/*
 * Exercises the editor's file operations against a real project folder on disk: creating scripts
 * and interface documents, opening and saving code tabs, deleting, and renaming with the
 * references rewritten. The tests call free functions on the shared state_ and then compare three
 * views of the outcome: the returned value or status line, the editor's memory (tabs, file list,
 * scene, history), and the bytes read back from disk. Two fixtures prepare the project, a plain
 * one and one whose files refer to the same model. Files a test needs in the editor's view from
 * the start must be on disk before open() runs.
 */
#include "zem_editor_model/project_files.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zem_base/testing/run_program.hpp"
#include "zem_core/app.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;

class ProjectFilesTest : public testing::ProjectFixture {
protected:
  void SetUp() override { open(); }

  // Gives an empty string when no status is set, so a comparison fails with a readable message
  // instead of reading an empty optional.
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
};

// ---- new scripts ----

TEST_F(ProjectFilesTest, NewScriptCleansTheNameIntoAPathAndATypeName) {
  // In a refused case path is none and type_name is not looked at, because the loop moves on
  // before the script text is compared.
  struct Case {
    std::string typed;
    std::optional<std::string> path;  // none: refused
    std::string type_name;
  };
  // The rows trace the cleaning rules. "  Enemy AI.x.x " loses its outer blanks and both ".x"
  // endings, then becomes enemy_ai for the path and EnemyAi for the type. "../x" and "/3d/" lose
  // their separators and dots, while "enemies/Boss Fight" keeps its folder and takes its type name
  // from the last part only. A type name that would begin with a digit gets "Script" in front, as
  // in Script3d. A name with nothing usable left, such as "___" or ".x", is refused.
  const std::vector<Case> cases = {
      {"Enemy AI", "scripts/enemy_ai.x", "EnemyAi"},
      {"  Enemy AI.x.x ", "scripts/enemy_ai.x", "EnemyAi"},
      {" x.x.x ", "scripts/x.x", "X"},
      {"../x", "scripts/x.x", "X"},
      {"/3d/", "scripts/3d.x", "Script3d"},
      {"enemies/Boss Fight", "scripts/enemies/boss_fight.x", "BossFight"},
      {"\u00a0Caf\u00e9\u2003", "scripts/caf\u00e9.x", "Caf\u00e9"},
      {"!!!", std::nullopt, ""},
      {"___", std::nullopt, ""},
      {".x", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each row starts without tabs, so the new script is expected at index 0; a tab left from an
    // earlier row would shift the index or be switched to instead.
    state_.code_tabs.clear();
    state_.active_tab.reset();
    const std::optional<std::string> made = new_script(state_, c.typed);
    // Compares optionals, so a refusal has to be an empty result and not an empty path. A mismatch
    // ends the whole test, not just this row.
    ASSERT_EQ(made, c.path);
    if (!c.path) {
      EXPECT_EQ(status(), "Type a script name first");
      EXPECT_TRUE(state_.code_tabs.empty());
      continue;
    }
    EXPECT_EQ(status(), "Created " + *c.path);
    EXPECT_EQ(read(*c.path), new_script_text(c.type_name));
    ASSERT_EQ(state_.code_tabs.size(), 1u);
    EXPECT_EQ(state_.code_tabs[0].path, *c.path);
    EXPECT_EQ(state_.active_tab, 0u);
    EXPECT_NE(std::find(state_.files.begin(), state_.files.end(), *c.path), state_.files.end());
    // Several rows lead to the same path: the first two both give scripts/enemy_ai.x. Without this
    // removal the second would find the file there and report "Opened" instead of "Created".
    fs::remove(project_ / *c.path);
  }
}

TEST_F(ProjectFilesTest, NewScriptWritesTheStarterTextAndParses) {
  ASSERT_EQ(new_script(state_, "Enemy AI"), "scripts/enemy_ai.x");
  // Spells out the starter text in full. The table test above compares the file only with
  // new_script_text, so it would follow a changed template without complaint; a deliberate change
  // has to be made here as well.
  EXPECT_EQ(read("scripts/enemy_ai.x"),
            "# EnemyAi: attach this script to an entity in the inspector.\n"
            "TAKE Transform, Input, Time\n"
            "\n"
            "CREATE EnemyAi[\n"
            "    EDIT FLOAT Speed: 2.0\n"
            "\n"
            "    VOID CREATE Init()[\n"
            "        DISPLAY[\"EnemyAi ready\"]\n"
            "    ]\n"
            "\n"
            "    VOID CREATE Update(FLOAT dt)[\n"
            "        # Move with the arrow keys.\n"
            "        FLOAT X: Input.Axis(\"Left\", \"Right\")\n"
            "        FLOAT Y: Input.Axis(\"Down\", \"Up\")\n"
            "        Transform.Move(X * Speed * dt, Y * Speed * dt, 0)\n"
            "    ]\n"
            "]\n");
  ASSERT_EQ(state_.code_tabs.size(), 1u);
  // No error means the starter text parsed, and equal text and saved_text mean the new tab starts
  // with nothing unsaved.
  EXPECT_EQ(state_.code_tabs[0].error, std::nullopt);
  EXPECT_EQ(state_.code_tabs[0].text, state_.code_tabs[0].saved_text);
}

TEST_F(ProjectFilesTest, NewScriptOverAnExistingFileOpensItUntouched) {
  ASSERT_EQ(new_script(state_, "Enemy AI"), "scripts/enemy_ai.x");
  // Changes the file behind the open tab, so a second write of the starter text would show up in
  // the read below.
  put("scripts/enemy_ai.x", "# edited by hand\n");
  new_script(state_, "enemy_ai");  // the same path: switches to the open tab
  EXPECT_EQ(read("scripts/enemy_ai.x"), "# edited by hand\n");
  EXPECT_EQ(status(), "Opened scripts/enemy_ai.x");
  EXPECT_EQ(state_.code_tabs.size(), 1u);

  // The other way to meet an existing file: it is on disk but has no tab. It is then loaded into a
  // second tab, and its content, not the starter text, is what the tab holds.
  put("scripts/hand.x", "# mine\n");
  ASSERT_EQ(new_script(state_, "Hand"), "scripts/hand.x");
  EXPECT_EQ(read("scripts/hand.x"), "# mine\n");
  EXPECT_EQ(status(), "Opened scripts/hand.x");
  ASSERT_EQ(state_.code_tabs.size(), 2u);
  EXPECT_EQ(state_.code_tabs[1].text, "# mine\n");
  EXPECT_EQ(state_.active_tab, 1u);
}

TEST_F(ProjectFilesTest, NewScriptWithoutAProjectAsksForOne) {
  EditorState empty = new_editor_state();
  EXPECT_EQ(new_script(empty, "Enemy"), std::nullopt);
  ASSERT_TRUE(empty.status);
  EXPECT_EQ(empty.status->text, "Open or create a project first (Project menu)");
}

TEST_F(ProjectFilesTest, NewScriptReportsAFailedWrite) {
  // A folder carries the exact name the script file needs, so the write fails whatever the user's
  // permissions are.
  fs::create_directories(project_ / "scripts" / "blocked.x" / "inside");  // a folder in the way
  EXPECT_EQ(new_script(state_, "blocked"), std::nullopt);
  EXPECT_TRUE(state_.code_tabs.empty());
  // Only the path is looked for in the message; the rest of its wording may vary.
  EXPECT_NE(status().find("scripts/blocked.x"), std::string::npos) << status();
}

// ---- interface documents ----

TEST_F(ProjectFilesTest, NewInterfaceFileWritesTheTemplateOnce) {
  auto made = new_interface_file(state_, "Main Menu.xui");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, "interfaces/main_menu.xui");
  const std::string text = read("interfaces/main_menu.xui");
  // The fixed size pins the template itself. The next comparison alone would still pass after a
  // change to the template, because both sides would change together.
  EXPECT_EQ(text.size(), 392u);
  EXPECT_EQ(text, new_interface_text());
  EXPECT_TRUE(text.starts_with("<interface width=\"1280\" height=\"720\">\n  <panel id=\"menu\" "));
  EXPECT_TRUE(text.ends_with("  </panel>\n</interface>\n"));
  // Unlike new_script, creating an interface document opens no code tab.
  EXPECT_TRUE(state_.code_tabs.empty());

  // Replaces the content first, so that overwriting the file would be noticed. "main menu" without
  // an ending leads to the same path as "Main Menu.xui".
  put("interfaces/main_menu.xui", "kept");
  auto again = new_interface_file(state_, "main menu");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "interfaces/main_menu.xui already exists");
  EXPECT_EQ(read("interfaces/main_menu.xui"), "kept");

  // The ".xui" ending is removed repeatedly, so ".xui.xui" leaves an empty name just as "" does.
  for (std::string_view typed : {"", ".xui", ".xui.xui"}) {
    auto refused = new_interface_file(state_, typed);
    ASSERT_FALSE(refused) << typed;
    EXPECT_EQ(refused.error().to_string(), "Give the interface a name");
  }
  // No trimming: the blanks become "_".
  auto spaced = new_interface_file(state_, " hud ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, "interfaces/_hud_.xui");

  EditorState empty = new_editor_state();
  auto none = new_interface_file(empty, "hud");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "open or create a project first");
}

// ---- code tabs ----

TEST_F(ProjectFilesTest, ATabShowsTheParseErrorUntilTheScriptIsFixed) {
  put("scripts/bad.x", "CREATE Bad[\n    VOID CREATE Init()[\n");
  open_script(state_, "scripts/bad.x");
  ASSERT_EQ(state_.code_tabs.size(), 1u);
  // This reference stays valid only while code_tabs does not grow, so no further script may be
  // opened in this test.
  CodeTab& tab = state_.code_tabs[0];
  ASSERT_TRUE(tab.error);
  // The error names the script's project path, then where and what.
  EXPECT_TRUE(tab.error->starts_with("scripts/bad.x:3:")) << *tab.error;
  // Copied because saving parses the text again and may replace tab.error.
  const std::string first_error = *tab.error;

  // A script that does not parse is still written: the status carries the error, yet saved_text
  // catches up with text, so no work is held back by a syntax error.
  save_script(state_, 0);
  EXPECT_EQ(status(), "Saved with errors: " + first_error);
  EXPECT_EQ(tab.saved_text, tab.text);

  tab.text = "CREATE Good[\n    VOID CREATE Init()[\n    ]\n]\n";
  save_script(state_, 0);
  EXPECT_EQ(tab.error, std::nullopt);
  EXPECT_EQ(status(), "Saved scripts/bad.x");
  EXPECT_EQ(read("scripts/bad.x"), tab.text);
  EXPECT_EQ(tab.saved_text, tab.text);
}

TEST_F(ProjectFilesTest, OpeningAnOpenScriptOnlySwitchesTabs) {
  put("scripts/a.x", "# a\n");
  put("scripts/b.x", "# b\n");
  open_script(state_, "scripts/a.x");
  open_script(state_, "scripts/b.x");
  EXPECT_EQ(state_.active_tab, 1u);
  // The open tab is not read again from disk, so its text stays "# a\n" even though the file now
  // differs.
  put("scripts/a.x", "# changed on disk\n");
  open_script(state_, "scripts/a.x");
  EXPECT_EQ(state_.active_tab, 0u);
  ASSERT_EQ(state_.code_tabs.size(), 2u);
  EXPECT_EQ(state_.code_tabs[0].text, "# a\n");

  // A script that cannot be read adds no tab; the failure shows only in the status.
  open_script(state_, "scripts/missing.x");
  EXPECT_EQ(state_.code_tabs.size(), 2u);
  EXPECT_NE(status().find("scripts/missing.x"), std::string::npos) << status();
}

TEST_F(ProjectFilesTest, AFailedSaveLeavesTheTabUnsaved) {
  put("scripts/a.x", "# a\n");
  open_script(state_, "scripts/a.x");
  state_.code_tabs[0].text = "# new\n";
  // The file has to go first, because a folder cannot be created under a name that a file holds.
  fs::remove(project_ / "scripts/a.x");
  fs::create_directories(project_ / "scripts/a.x/inside");  // a folder in the way
  save_script(state_, 0);
  // saved_text may move only after a successful write. Were it updated here, the tab would look
  // saved while its edit existed only in memory.
  EXPECT_EQ(state_.code_tabs[0].saved_text, "# a\n");
  EXPECT_NE(status().find("scripts/a.x"), std::string::npos) << status();
  // Only one tab is open, so index 5 breaks the precondition of save_script, which panics instead
  // of reporting a status.
  EXPECT_THROW(save_script(state_, 5), zem::Panic);
}

// A close while the game runs keeps the scene file as it was before Play
// and saves the edited script tab.
TEST_F(ProjectFilesTest, ClosingWhilePlayingSavesTheScriptTabsButNotThePlayedScene) {
  const std::string scene_before = read("main.zscene");
  open_script(state_, "scripts/spinner.x");
  ASSERT_EQ(state_.code_tabs.size(), 1u);
  // The added line is a comment, so the script still runs when play starts.
  const std::string edited = state_.code_tabs[0].text + "# turned faster\n";
  state_.code_tabs[0].text = edited;
  put("scripts/untouched.x", "# as it was\n");
  open_script(state_, "scripts/untouched.x");
  start_play(state_);
  ASSERT_TRUE(state_.playing);
  for (int i = 0; i < 4; ++i) zem_core::app_tick(*state_.app, 0.05f);
  // Guards the final check: if the game had not changed the scene, main.zscene would match
  // scene_before even when the played scene was saved over it.
  ASSERT_NE(sf::write_scene_file(current_scene()), scene_before) << "the spinner turned the cube";

  save_on_close(state_);
  EXPECT_EQ(read("scripts/spinner.x"), edited);
  EXPECT_EQ(state_.code_tabs[0].saved_text, edited);
  EXPECT_EQ(read("scripts/untouched.x"), "# as it was\n");
  EXPECT_EQ(read("main.zscene"), scene_before);
}

// ---- deleting ----

TEST_F(ProjectFilesTest, DeleteChecksItsCasesInOrder) {
  put("notes.txt", "n");
  // Sets the flag without starting a game, as the refusal depends on nothing else.
  state_.playing = true;
  EXPECT_EQ(delete_file(state_, "notes.txt").error().to_string(), "Stop the game before deleting files");
  state_.playing = false;
  ASSERT_TRUE(state_.scene_path);
  const std::string scene = *state_.scene_path;
  // With its file gone, the active scene qualifies for two refusals. Getting the "active scene"
  // message shows that this check comes before the one for existence.
  fs::remove(project_ / scene);
  EXPECT_EQ(delete_file(state_, scene).error().to_string(), "The active scene cannot be deleted");
  // A folder gets the same answer as a missing file: only files can be deleted here.
  EXPECT_EQ(delete_file(state_, "scripts").error().to_string(), "scripts no longer exists");
  EXPECT_EQ(delete_file(state_, "gone.txt").error().to_string(), "gone.txt no longer exists");

  ASSERT_TRUE(delete_file(state_, "notes.txt"));
  EXPECT_FALSE(fs::exists(project_ / "notes.txt"));
  EXPECT_EQ(std::find(state_.files.begin(), state_.files.end(), "notes.txt"), state_.files.end());

  EditorState empty = new_editor_state();
  EXPECT_EQ(delete_file(empty, "notes.txt").error().to_string(), "no project open");
}

// Paths that would reach outside the project, refused by both operations.
TEST_F(ProjectFilesTest, DeleteAndRenameStayInsideTheProject) {
  const fs::path outside = dir_.path() / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  // The link's own path lies inside the project but its target does not, so checking the text of
  // the path alone would let it through.
  fs::create_symlink(outside, project_ / "out_link.txt");
  for (std::string_view path : {"../outside.txt", "scripts/../../outside.txt", "out_link.txt"}) {
    SCOPED_TRACE(path);
    auto deleted = delete_file(state_, path);
    ASSERT_FALSE(deleted);
    EXPECT_NE(deleted.error().to_string().find("must stay inside the project"), std::string::npos);
    auto renamed = rename_project_file(state_, path, "other");
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().to_string().find("must stay inside the project"), std::string::npos);
  }
  // For an absolute path only the refusal is checked, not its message.
  const std::string absolute = outside.string();
  EXPECT_FALSE(delete_file(state_, absolute));
  EXPECT_FALSE(rename_project_file(state_, absolute, "other"));
  EXPECT_EQ(zem::testing::slurp(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(project_ / "out_link.txt"));
}

TEST_F(ProjectFilesTest, ALinkIsDeletedOrRenamedItselfNeverItsTarget) {
  put("sounds/real.wav", "riff");
  // The target is relative to the link's folder, so the link still resolves after a rename within
  // sounds.
  fs::create_symlink("real.wav", project_ / "sounds/alias.wav");
  auto renamed = rename_project_file(state_, "sounds/alias.wav", "other");
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(renamed->path, "sounds/other.wav");
  EXPECT_TRUE(fs::is_symlink(project_ / "sounds/other.wav"));
  EXPECT_EQ(read("sounds/real.wav"), "riff");

  ASSERT_TRUE(delete_file(state_, "sounds/other.wav"));
  // symlink_status looks at the link itself. A plain exists follows links and would also report
  // false for a link left behind with a broken target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_ / "sounds/other.wav")));
  EXPECT_EQ(read("sounds/real.wav"), "riff");
}

// ---- renaming: names ----

TEST_F(ProjectFilesTest, RenameRefusesBadNamesAndKeepsTheExtension) {
  put("models/barrel.glb", "glb");
  struct Case {
    std::string typed;
    std::string outcome;  // the new path, or the error text
  };
  const std::string bad = "Names can't contain / \\ : * ? \" < > | or start with a dot";
  // The rows cover blanks, separators, reserved characters, control characters (a tab and U+0085),
  // a leading dot, a stray byte and a cut-off UTF-8 sequence. The last row types the current name,
  // which succeeds and yields the same path. None of them moves the file, so the loop can reuse
  // it.
  const std::vector<Case> cases = {
      {"   ", "Give it a name"},
      {"a/b", bad},
      {"a\\b", bad},
      {"a:b", bad},
      {"a*b", bad},
      {"a?b", bad},
      {"a\"b", bad},
      {"a<b", bad},
      {"a|b", bad},
      {"a\tb", bad},
      {"a\u0085b", bad},
      {".hidden", bad},
      {"bad\xFFname", "Names must be valid UTF-8 text"},
      {"cut\xC3", "Names must be valid UTF-8 text"},
      {"barrel", "models/barrel.glb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto renamed = rename_project_file(state_, "models/barrel.glb", c.typed);
    EXPECT_EQ(renamed ? renamed->path : renamed.error().to_string(), c.outcome);
  }
  state_.playing = true;
  EXPECT_EQ(rename_project_file(state_, "models/barrel.glb", "x").error().to_string(),
            "Stop the game before renaming files");
  state_.playing = false;
  EXPECT_EQ(rename_project_file(state_, "models/gone.glb", "x").error().to_string(),
            "models/gone.glb no longer exists");

  // Outer blanks are trimmed and the old extension is then added without looking for one in the
  // typed name: " Box.glb " becomes "Box.glb" and then "Box.glb.glb". A file without an extension,
  // like README below, gets nothing added.
  auto twice = rename_project_file(state_, "models/barrel.glb", " Box.glb ");
  ASSERT_TRUE(twice) << twice.error().to_string();
  EXPECT_EQ(twice->path, "models/Box.glb.glb");
  put("README", "r");
  auto bare = rename_project_file(state_, "README", "ReadMe");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "ReadMe");
}

// The first half needs a case-sensitive file system, where a.x and A.x are two separate files.
TEST_F(ProjectFilesTest, RenameOverAnotherFileChangesNeither) {
  put("a.x", "# small a\n");
  put("A.x", "# capital A\n");
  auto renamed = rename_project_file(state_, "a.x", "A");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().to_string(), "There's already a file called A.x");
  EXPECT_EQ(read("a.x"), "# small a\n");
  EXPECT_EQ(read("A.x"), "# capital A\n");

  // The same file reached under another case (as a case-insensitive file
  // system shows it, made here with a hard link) is a change of case only.
  fs::remove(project_ / "A.x");
  fs::create_hard_link(project_ / "a.x", project_ / "A.x");
  auto case_only = rename_project_file(state_, "a.x", "A");
  ASSERT_TRUE(case_only) << case_only.error().to_string();
  EXPECT_EQ(case_only->path, "A.x");
}

// ---- renaming: references ----

// A project whose open scene, a second scene, a diagram and a script name
// models/barrel.glb, once inside a longer string that must stay.
class RenameReferencesTest : public testing::ProjectFixture {
protected:
  // Two values equal the path exactly and count as references. The object key of the same spelling
  // and the label ending in "#mesh" must stay. The text is compact with unsorted keys, so it also
  // shows that the diagram is written anew in its own layout.
  static constexpr std::string_view kDiagram =
      R"({"version":1,"nodes":[{"id":2,"kind":"PlaySound","params":{"path":"models/barrel.glb","volume":0.5}},)"
      R"({"kind":"SpawnModel","id":1,"params":{"model":"models/barrel.glb","models/barrel.glb":"a key stays",)"
      R"("label":"models/barrel.glb#mesh","list":[],"none":{}}}],"links":[[1,2]]})";
  // The path occurs three times, but only the two quoted strings are references; the mention in
  // the comment line must survive a rename.
  static constexpr std::string_view kScript =
      "# spawns models/barrel.glb\n"
      "CREATE Spawner[\n"
      "    VOID CREATE Init()[\n"
      "        INVOKE(\"models/barrel.glb\")\n"
      "        INVOKE(\"models/barrel.glb\")\n"
      "    ]\n"
      "]\n";

  void SetUp() override {
    const fs::path glb = "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    // Skipping in SetUp also keeps the test body from running, so no test meets a half-built
    // project.
    if (!fs::exists(glb)) GTEST_SKIP() << "assimp-testmodels is not installed";
    fs::create_directories(project_ / "models");
    fs::copy_file(glb, project_ / "models/barrel.glb");

    auto main = sf::parse_scene_file(read("main.zscene"));
    ASSERT_TRUE(main) << main.error().to_string();
    sf::EntityData barrel;
    barrel.id = 50;
    barrel.name = "Barrel";
    barrel.model = zem_gamesys::Model{};
    barrel.model->mesh_asset = "models/barrel.glb";
    // A longer string that merely starts with the path must not change, while "source" below holds
    // exactly the path. With mesh_asset this makes two references in the main scene.
    barrel.extra.entries["note"] = zem_json::Value("models/barrel.glb#mesh");
    barrel.extra.entries["source"] = zem_json::Value("models/barrel.glb");
    main->entities.push_back(barrel);
    put("main.zscene", sf::write_scene_file(*main));

    sf::SceneFile cave;
    // Clears the extra entries so that the cave holds a single reference, its mesh_asset.
    barrel.extra = {};
    cave.entities.push_back(barrel);
    put("levels/cave.zscene", sf::write_scene_file(cave));
    put("logic.zdiagram", kDiagram);
    put("scripts/spawner.x", kScript);
    // Opened last, so the project is loaded with the added entity and files already in place.
    open();
    ASSERT_EQ(state_.scene_path, "main.zscene");
  }

  // Maps every file and link in the project to its content, so comparing two snapshots reveals
  // changed bytes as well as files that were added, removed or left over.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(project_))
      if (entry.is_regular_file() || entry.is_symlink())
        files[fs::relative(entry.path(), project_).string()] = zem::testing::slurp(entry.path());
    return files;
  }

  // Identifies the selection by name, because a rename reloads the World and an entity handle from
  // before need not match one from after.
  std::optional<std::string> selected_name() const {
    if (!state_.selection) return std::nullopt;
    auto name = state_.app->world.get<zem_scene::Name>(*state_.selection);
    if (!name) return std::nullopt;
    return name->text;
  }

  // If no entity has the name, the selection stays as it was; if several do, the last one in
  // hierarchy order wins.
  void select(std::string_view name) {
    for (zem_ecs::Entity e : entities_in_hierarchy_order(state_.app->world)) {
      auto n = state_.app->world.get<zem_scene::Name>(e);
      if (n && n->text == name) state_.selection = e;
    }
  }
};

TEST_F(RenameReferencesTest, EveryReferenceFollowsTheNewName) {
  select("Barrel");
  ASSERT_EQ(selected_name(), "Barrel");
  // The history gets scenes that use the old path and, at the back of the redo stack, an empty
  // one. The first must be rewritten, or an undo would bring back a path that no longer exists;
  // the empty one must come through unchanged.
  state_.undo_stack.push_back(current_scene());
  state_.redo_stack.push_back(current_scene());
  state_.redo_stack.push_back(sf::SceneFile{});
  open_script(state_, "scripts/spawner.x");
  state_.code_tabs[0].text += "# unsaved edit\n";
  // Lets jq work out the expected diagram independently: walk replaces only values equal to the
  // whole path, and -S with an indent of 2 gives the sorted layout. The single quotes around the
  // text work only while kDiagram contains none itself.
  const std::string expected_diagram = zem::testing::command_output(
      "printf '%s' '" + std::string(kDiagram) +
      "' | jq -S --indent 2 'walk(if . == \"models/barrel.glb\" then \"models/Box.glb\" else . end)'");
  ASSERT_FALSE(expected_diagram.empty());

  auto renamed = rename_project_file(state_, "models/barrel.glb", "Box");
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(renamed->path, "models/Box.glb");
  // 2 in the open scene, 1 in the cave, 2 in the diagram, 2 in the script;
  // the open scene's own file is not counted twice.
  EXPECT_EQ(renamed->references, 7u);
  EXPECT_TRUE(fs::is_regular_file(project_ / "models/Box.glb"));
  EXPECT_FALSE(fs::exists(project_ / "models/barrel.glb"));

  // The World, reloaded, with the selection on the same object.
  EXPECT_EQ(selected_name(), "Barrel");
  const std::string world = sf::write_scene_file(current_scene());
  // The closing quote in the search matters: without it, the untouched "#mesh" note would match
  // too.
  EXPECT_EQ(world.find("\"models/barrel.glb\""), std::string::npos);
  EXPECT_NE(world.find("\"models/Box.glb\""), std::string::npos);
  EXPECT_NE(world.find("\"models/barrel.glb#mesh\""), std::string::npos);
  // Both stored copies have to follow the reloaded World; one left on the old path would differ
  // from the scene although nobody had edited it.
  EXPECT_EQ(state_.recorded_scene, current_scene());
  EXPECT_EQ(state_.saved_scene, current_scene());
  EXPECT_EQ(state_.undo_stack.back(), current_scene());
  EXPECT_EQ(state_.redo_stack.front(), current_scene());
  EXPECT_EQ(state_.redo_stack.back(), sf::SceneFile{});

  // Files on disk, each in its writer's form.
  auto main = sf::parse_scene_file(read("main.zscene"));
  ASSERT_TRUE(main);
  EXPECT_EQ(read("main.zscene"), sf::write_scene_file(*main));
  EXPECT_EQ(main->entities.back().model->mesh_asset, "models/Box.glb");
  auto cave = sf::parse_scene_file(read("levels/cave.zscene"));
  ASSERT_TRUE(cave);
  EXPECT_EQ(cave->entities[0].model->mesh_asset, "models/Box.glb");
  EXPECT_EQ(read("logic.zdiagram"), expected_diagram);
  std::string script(kScript);
  // 25 is the length of the searched text: 8 characters for INVOKE(" and 17 for models/barrel.glb.
  // The first replacement no longer matches, so the same search then finds the second call.
  script.replace(script.find("INVOKE(\"models/barrel.glb"), 25, "INVOKE(\"models/Box.glb");
  script.replace(script.find("INVOKE(\"models/barrel.glb"), 25, "INVOKE(\"models/Box.glb");
  EXPECT_EQ(read("scripts/spawner.x"), script);
  EXPECT_EQ(state_.code_tabs[0].saved_text, script);
  // The tab's edit keeps its place on top of the rewritten text and stays unsaved: it appears
  // neither in saved_text nor on disk.
  EXPECT_EQ(state_.code_tabs[0].text, script + "# unsaved edit\n");
  EXPECT_NE(std::find(state_.files.begin(), state_.files.end(), "models/Box.glb"), state_.files.end());
}

TEST_F(RenameReferencesTest, RenamingTheMainSceneMovesTheProjectAndTheOpenScene) {
  open_script(state_, "scripts/spawner.x");
  auto renamed = rename_project_file(state_, "main.zscene", "Start");
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(renamed->path, "Start.zscene");
  EXPECT_EQ(renamed->references, 1u);  // main_scene
  // The new path has to reach three places: the open scene's path, the project in memory and the
  // project file on disk.
  EXPECT_EQ(state_.scene_path, "Start.zscene");
  EXPECT_EQ(state_.project->config.project.main_scene, "Start.zscene");
  auto config = zem_resource::load_project_config(project_ / "zem.project");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->project.main_scene, "Start.zscene");

  // A renamed script's tab follows it.
  auto script = rename_project_file(state_, "scripts/spawner.x", "Maker");
  ASSERT_TRUE(script);
  EXPECT_EQ(state_.code_tabs[0].path, "scripts/Maker.x");
  // Renaming a file to the name it already has succeeds and counts no references.
  EXPECT_EQ(rename_project_file(state_, "scripts/Maker.x", "Maker"), (RenameResult{"scripts/Maker.x", 0}));
}

TEST_F(RenameReferencesTest, AFailedWritePutsEveryFileBack) {
  select("Barrel");
  state_.undo_stack.push_back(current_scene());
  open_script(state_, "scripts/spawner.x");
  const auto before = snapshot();
  const sf::SceneFile world_before = current_scene();
  const auto undo_before = state_.undo_stack;

  int writes = 0;
  std::vector<std::string> written;
  // Stands in for the normal writer. It notes the path before deciding, so the failed attempt is
  // in the list too, and it fails on the third call only, which lets the writes that restore the
  // files succeed.
  auto fail_third = [&](const zem_resource::Resources& files, std::string_view path,
                        std::string_view text) -> zem::Result<void> {
    written.emplace_back(path);
    if (++writes == 3) return zem::fail("disk full");
    return files.write(path, text);
  };
  auto renamed = rename_project_file(state_, "models/barrel.glb", "Box", fail_third);
  ASSERT_FALSE(renamed);
  EXPECT_NE(renamed.error().to_string().find("nothing was changed"), std::string::npos);
  EXPECT_NE(renamed.error().to_string().find("disk full"), std::string::npos);
  // Two files were replaced before the failure, then put back.
  ASSERT_GE(written.size(), 5u);
  // The files are put back in reverse order. Entries 0 and 1 were written, entry 2 failed, entry 3
  // restores the file of entry 1 and entry 4 that of entry 0.
  EXPECT_EQ(written[3], written[1]);
  EXPECT_EQ(written[4], written[0]);
  // Equal snapshots also show that the model has its old name again and that no extra file
  // remains.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(current_scene(), world_before);
  EXPECT_EQ(state_.undo_stack, undo_before);
  EXPECT_EQ(state_.code_tabs[0].text, std::string(kScript));
  EXPECT_EQ(selected_name(), "Barrel");
}

}  // namespace
}  // namespace zem_editor
