/*
 * Sends interface actions through the queue the editor works off and checks what they changed in
 * the application, the interface's records and the files on disk. The fixture holds an
 * application, an interface record and a shell state, and its run() queues one action, applies it
 * and requires the queue to be empty afterwards. Questions for files go to a scripted chooser that
 * replays prepared answers and records each request. A project folder exists from the start but is
 * not open until a test opens it. Two plain tests near the end cover the helper that finds a start
 * folder and the list of import filters.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor_app_fixture.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_core/app.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor/ui_actions.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_export_security/keys.hpp"
#include "zem_gui/context.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sec = zem_export_security;
using zem_circuit_install::testing::read_file;
using zem_circuit_install::testing::write_file;

// The chooser's fixture answers, one per question, and the questions asked.
struct Chooser {
  // Answers are used up from the front, one per question. A single FileChoice can carry several
  // paths, as the import of three files does.
  std::vector<FileChoice> answers;
  std::vector<FileDialogRequest> asked;
  FileDialog dialog() {
    // The returned function keeps a pointer to this Chooser, so the object must stay at its
    // address for as long as the application may ask. Assigning a new Chooser to the fixture's
    // member is fine, because the address stays the same.
    return [this](const FileDialogRequest& request) -> zem::Result<FileChoice> {
      // The request is recorded before an answer is looked for, so cancelled questions are counted
      // too. With no answers left the result is an empty choice, which stands for a cancelled
      // dialog and not for an error.
      asked.push_back(request);
      if (answers.empty()) return FileChoice{};
      FileChoice next = answers.front();
      answers.erase(answers.begin());
      return next;
    };
  }
};

// Collects the texts of the console lines with level 2, in the order they were written. A world
// without a console gives an empty list, so the callers' size checks then fail instead of
// crashing.
std::vector<std::string> console_errors(const EditorState& state) {
  std::vector<std::string> out;
  if (auto console = state.app->world.try_resource<zem_core::Console>())
    for (const auto& line : console->lines)
      if (line.level == 2) out.push_back(line.text);
  return out;
}

// Public: the table's cases act on it from outside.
class UiActionsTest : public testing::EditorAppFixture {
public:
  // The project is created on disk but not opened, so tests can also begin with no project. The
  // dialog is replaced before any action can run, which keeps real file windows out of the tests.
  UiActionsTest() {
    project_ = make_project("first");
    app_->file_dialog = chooser_.dialog();
    ui_ = editor_ui_new(editor_registry());
  }

  void run(UiAction action) {
    // The action goes through the same queue the interface fills, and the empty queue checked
    // below means it was taken out even when it was refused.
    ui_.actions.push_back(std::move(action));
    apply_ui_actions(*app_, ui_, shell_);
    EXPECT_TRUE(ui_.actions.empty());
  }

  // Whether the application's view record shows the panel of this mark.
  bool& shown(std::string_view mark) { return panel_shown(app_->view_record(), *editor_registry().find_panel(mark)); }

  void open_first() {
    // The list passed here is thrown away, so opening the first project leaves the start feature's
    // own list empty. Tests of refused switches rely on this when they expect recent_list() to be
    // empty.
    std::vector<fs::path> recent;
    ASSERT_TRUE(app_->switch_project(project_, recent));
  }

  // An edit of the open scene that is not saved yet.
  void change_scene() {
    // The added object is called "Torus", and that name is what tests search for in the saved
    // scene file to see whether this edit reached the disk.
    add_object(app_->state, ObjectKind::Torus);
    record_undo_step(app_->state, true);
  }

  // The Export windows' record in the interface's store of records.
  ExportState& exports() { return ui_.feature_states.get<ExportState>(); }
  // The recent projects in the start feature's record.
  std::vector<fs::path>& recent_list() { return ui_.feature_states.get<StartState>().recent_projects; }

  Chooser chooser_;
  EditorUi ui_;
  ShellState shell_;
  fs::path project_;
};

TEST_F(UiActionsTest, EdgeCasesOfTheActions) {
  // One row of the table: before prepares a fresh editor, action is sent once through run(), and
  // check looks at the outcome. The functions take the fixture as a parameter because the table is
  // built before the editor each row acts on exists.
  struct Case {
    const char* name;
    std::function<void(UiActionsTest&)> before;
    UiAction action;
    std::function<void(UiActionsTest&)> check;
  };
  const fs::path second = dir_.path() / "second";
  const std::vector<Case> cases = {
      {"a script whose save fails stops the creation",
       [](UiActionsTest& t) {
         t.open_first();
         t.shell_.new_project_state = new_project_state_new(t.dir_.path());
         // A folder in the way of the script's file.
         fs::create_directories(t.project_ / "scripts/blocked.x/inside");
         // This open tab is what the creation has to save first. Its path is the folder made
         // above, so the write cannot succeed and the creation has to stop before it touches the
         // disk.
         t.app_->state.code_tabs.push_back({"scripts/blocked.x", "let a = 1", "", std::nullopt});
       },
       CreateProject{second, NewProjectRequest{}},
       [&](UiActionsTest& t) {
         EXPECT_FALSE(fs::exists(second)) << "nothing was created";
         ASSERT_TRUE(t.shell_.new_project_state) << "the wizard stays open";
         EXPECT_EQ(t.shell_.new_project_state->error, "Could not save scripts/blocked.x");
         const auto errors = console_errors(t.app_->state);
         EXPECT_NE(std::find(errors.begin(), errors.end(), "Could not save scripts/blocked.x"), errors.end());
         // The project that was open before the attempt is still the open one.
         EXPECT_EQ(t.app_->state.project->resources.root(), t.project_);
       }},
      {"three imports of which the second fails",
       [](UiActionsTest& t) {
         t.open_first();
         t.dir_.put("outside/a.txt", "first");
         t.dir_.put("outside/c.md", "third");
         // One answer carries three paths, and missing.txt is not created on purpose. It stands in
         // the middle so that the file after it shows whether the import goes on.
         t.chooser_.answers = {{t.dir_ / "outside/a.txt", t.dir_ / "outside/missing.txt", t.dir_ / "outside/c.md"}};
       },
       ImportFilesDialog{},
       [](UiActionsTest& t) {
         ASSERT_EQ(t.chooser_.asked.size(), 1u);
         EXPECT_EQ(t.chooser_.asked[0].title, "Import files");
         EXPECT_TRUE(t.chooser_.asked[0].multiple);
         EXPECT_EQ(t.chooser_.asked[0].start_folder, t.project_);
         EXPECT_EQ(t.chooser_.asked[0].filters, import_file_filters());
         EXPECT_EQ(read_file(t.project_ / "data/a.txt"), "first");
         // The third file arrives although the second failed, so a failure skips that file and not
         // the rest of the list. Both text kinds land in the project's data folder.
         EXPECT_EQ(read_file(t.project_ / "data/c.md"), "third");
         EXPECT_EQ(console_errors(t.app_->state).size(), 1u);
       }},
      {"importing files without a project asks nothing", [](UiActionsTest&) {}, ImportFilesDialog{},
       [](UiActionsTest& t) { EXPECT_TRUE(t.chooser_.asked.empty()); }},
      {"an existing publisher key is left byte for byte",
       [](UiActionsTest& t) {
         auto key = sec::generate_publisher_key();
         ASSERT_TRUE(key);
         t.dir_.put("import.key", sec::publisher_key_file_text(*key));
         // The text already in place is not in the key format, so finding it unchanged shows that
         // the import neither replaced nor rewrote it.
         t.dir_.put("config/zem/keys/publisher.key", "the user's own key");
         t.chooser_.answers = {{t.dir_ / "import.key"}};
       },
       ImportPublisherKey{},
       [](UiActionsTest& t) {
         const fs::path existing = t.dir_ / "config/zem/keys/publisher.key";
         EXPECT_EQ(read_file(existing), "the user's own key");
         ASSERT_TRUE(t.app_->state.status);
         EXPECT_EQ(t.app_->state.status->text, "A publisher key already exists at " + existing.string() +
                                                   ". Move it away (keep a backup) to import another.");
         // The question was still asked, so the existing key is discovered after the user has
         // chosen a file and not before.
         EXPECT_EQ(t.chooser_.asked[0].title, "Import a Zem publisher key");
         EXPECT_TRUE(t.chooser_.asked[0].filters.empty());
       }},
      {"a publisher key is imported",
       [](UiActionsTest& t) {
         auto key = sec::generate_publisher_key();
         ASSERT_TRUE(key);
         t.dir_.put("import.key", sec::publisher_key_file_text(*key));
         t.chooser_.answers = {{t.dir_ / "import.key"}};
       },
       ImportPublisherKey{},
       [](UiActionsTest& t) {
         const std::string text = read_file(t.dir_ / "config/zem/keys/publisher.key");
         // The stored file has the same text as the chosen one. Parsing it again below gives the
         // public key from which the expected fingerprint is worked out.
         EXPECT_EQ(text, read_file(t.dir_ / "import.key"));
         auto key = sec::parse_publisher_key_file(text);
         ASSERT_TRUE(key);
         ASSERT_TRUE(t.app_->state.status);
         EXPECT_EQ(t.app_->state.status->text,
                   "Imported publisher key " + sec::publisher_fingerprint(key->public_key()));
         // Both Export windows show the imported key from now on.
         const KeyNote note = KeyFingerprint{sec::publisher_fingerprint(key->public_key())};
         EXPECT_EQ(t.exports().export_wizard.key_note, note);
         EXPECT_EQ(t.exports().steam_export_wizard.key_note, note);
       }},
      {"a damaged key file is reported and nothing is written",
       [](UiActionsTest& t) {
         t.dir_.put("import.key", "not a key");
         t.chooser_.answers = {{t.dir_ / "import.key"}};
       },
       ImportPublisherKey{},
       [](UiActionsTest& t) {
         EXPECT_FALSE(fs::exists(t.dir_ / "config/zem/keys/publisher.key"));
         EXPECT_EQ(console_errors(t.app_->state).size(), 1u);
         // The note can hold a fingerprint or an error. After the failed import it holds the error
         // about the absent key, while the fault of the chosen file goes to the console.
         ASSERT_TRUE(std::holds_alternative<KeyError>(t.exports().export_wizard.key_note));
         EXPECT_TRUE(std::get<KeyError>(t.exports().export_wizard.key_note).text.starts_with("No publisher key yet"));
       }},
      {"the export folder chooser starts at the nearest folder of the target and fills the Export window",
       [](UiActionsTest& t) {
         t.open_first();
         t.exports().export_wizard.selected = "macos";
         // The other window's folder gets a value of its own, so the check can show that the
         // choice went to the Export window alone.
         t.exports().steam_export_wizard.output_folder = t.dir_ / "steam-out";
         fs::create_directories(t.dir_ / "home" / "ZemBuilds");
         t.chooser_.answers = {{t.dir_ / "chosen"}};
       },
       ChooseExportFolder{},
       [](UiActionsTest& t) {
         ASSERT_EQ(t.chooser_.asked.size(), 1u);
         EXPECT_EQ(t.chooser_.asked[0].title, "Export the game into\xE2\x80\xA6");
         EXPECT_TRUE(t.chooser_.asked[0].directory);
         // ~/ZemBuilds/first/mac does not exist yet; ~/ZemBuilds does.
         EXPECT_EQ(t.chooser_.asked[0].start_folder, t.dir_ / "home" / "ZemBuilds");
         // The chosen folder was not created, and it is taken over as given.
         EXPECT_EQ(t.exports().export_wizard.output_folder, t.dir_ / "chosen");
         EXPECT_EQ(t.exports().steam_export_wizard.output_folder, t.dir_ / "steam-out");
       }},
      {"the Steam Export window's chooser fills its own folder",
       [](UiActionsTest& t) {
         t.open_first();
         t.exports().steam_export_wizard.selected = "steam";
         t.exports().steam_export_wizard.output_folder = t.dir_ / "earlier";
         fs::create_directories(t.dir_ / "earlier");
         t.chooser_.answers = {{t.dir_ / "later"}};
       },
       ChooseExportFolder{true},
       [](UiActionsTest& t) {
         ASSERT_EQ(t.chooser_.asked.size(), 1u);
         // The folder set earlier exists, so the chooser starts right there and does not climb to
         // a parent.
         EXPECT_EQ(t.chooser_.asked[0].start_folder, t.dir_ / "earlier");
         EXPECT_EQ(t.exports().steam_export_wizard.output_folder, t.dir_ / "later");
         EXPECT_FALSE(t.exports().export_wizard.output_folder);
       }},
      {"a cancelled export folder chooser keeps the folder; without a target it starts nowhere",
       [](UiActionsTest& t) { t.exports().export_wizard.output_folder = t.dir_ / "kept"; }, ChooseExportFolder{},
       [](UiActionsTest& t) {
         ASSERT_EQ(t.chooser_.asked.size(), 1u);
         // No project is open and no target is selected here. The remembered output folder alone
         // does not give the chooser a place to start.
         EXPECT_FALSE(t.chooser_.asked[0].start_folder);
         EXPECT_EQ(t.exports().export_wizard.output_folder, t.dir_ / "kept");
       }},
      {"a cancelled key chooser does nothing", [](UiActionsTest&) {}, ImportPublisherKey{},
       [](UiActionsTest& t) {
         EXPECT_FALSE(t.app_->state.status);
         EXPECT_TRUE(console_errors(t.app_->state).empty());
       }},
      {"the light theme writes exactly light",
       [](UiActionsTest&) {
         // This context is gone before the action runs, so the chosen theme has to outlive it.
         // That makes it state shared by the whole test program.
         zem_gui::Context gui;
         apply_theme(gui, true);
       },
       SaveTheme{},
       [](UiActionsTest& t) {
         EXPECT_EQ(read_file(t.dir_ / "config/zem/theme.txt"), "light");
         // Puts the other theme back, since the setting would otherwise carry over into the cases
         // and tests that follow.
         zem_gui::Context gui;
         apply_theme(gui, false);
       }},
      {"the parent folder chooser starts in the form's folder",
       [](UiActionsTest& t) {
         t.shell_.new_project_state = new_project_state_new(t.dir_.path());
         fs::create_directories(t.dir_ / "parents");
         t.chooser_.answers = {{t.dir_ / "parents"}};
       },
       ChooseWizardParentFolder{},
       [](UiActionsTest& t) {
         ASSERT_EQ(t.chooser_.asked.size(), 1u);
         EXPECT_EQ(t.chooser_.asked[0].title, "Choose a parent folder for the Zem project");
         EXPECT_TRUE(t.chooser_.asked[0].directory);
         EXPECT_EQ(t.chooser_.asked[0].start_folder, t.dir_.path());
         // The form keeps the parent folder as text, so the path is converted before it is
         // compared.
         EXPECT_EQ(t.shell_.new_project_state->parent_folder, (t.dir_ / "parents").string());
       }},
      {"the parent folder chooser needs the wizard", [](UiActionsTest&) {}, ChooseWizardParentFolder{},
       [](UiActionsTest& t) { EXPECT_TRUE(t.chooser_.asked.empty()); }},
  };
  // The cases share one temporary folder. Just the settings below are removed between them, so
  // files left by an earlier case, such as scripts/blocked.x in the first project, are still there
  // for the later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on an editor of its own, with a fresh settings folder.
    fs::remove_all(dir_ / "config");
    app_ = std::make_unique<EditorApp>(new_editor_state(), nullptr, nullptr, StartupOptions{}, std::nullopt);
    chooser_ = Chooser{};
    // The new application starts without the scripted chooser, so it has to be connected again for
    // each case.
    app_->file_dialog = chooser_.dialog();
    ui_ = editor_ui_new(editor_registry());
    shell_ = ShellState{};
    c.before(*this);
    // A fatal assertion inside before leaves that function only, so the loop has to stop by itself
    // before it runs the action. A fatal failure in a check also ends the loop here, once the next
    // case has been prepared.
    if (HasFatalFailure()) return;
    run(c.action);
    c.check(*this);
  }
}

TEST_F(UiActionsTest, CreateProjectOpensItAndPutsItFirst) {
  open_first();
  change_scene();
  shell_.new_project_state = new_project_state_new(dir_.path());
  // Both views are hidden, so the new project would open with an empty centre unless the creation
  // brings one of them back.
  shown("view_4") = false;
  shown("view_2") = false;
  shell_.left_dock_open = false;
  const fs::path folder = dir_.path() / "created";
  NewProjectRequest request;
  request.title = "Created";
  run(CreateProject{folder, request});
  ASSERT_TRUE(app_->state.project);
  // Both sides are made canonical, because the temporary folder may be reached through a symbolic
  // link and the two spellings would then differ.
  EXPECT_EQ(fs::canonical(app_->state.project->resources.root()), fs::canonical(folder));
  EXPECT_FALSE(shell_.new_project_state) << "the wizard closed";
  ASSERT_FALSE(recent_list().empty());
  EXPECT_EQ(recent_list().front(), fs::canonical(folder));
  const std::string listed = recent_text();
  // The newest project comes first in the file, one path per line. With a single line find()
  // returns npos, and substr then takes the whole text.
  EXPECT_EQ(listed.substr(0, listed.find('\n')), fs::canonical(folder).string()) << "first line of recent.txt";
  EXPECT_TRUE(shown("view_4")) << "with no view shown, the central view comes back";
  // The first project's edit was saved before it was left.
  EXPECT_NE(read_file(project_ / "main.zscene").find("Torus"), std::string::npos);
}

TEST_F(UiActionsTest, ASwitchSavesTheChangedSceneFirst) {
  open_first();
  change_scene();
  // Read after the edit, so this is the scene as it was on disk while the change existed in memory
  // alone.
  const std::string before = read_file(project_ / "main.zscene");
  const fs::path other = make_project("other");
  run(SwitchProject{other});
  EXPECT_EQ(app_->state.project->resources.root(), other);
  const std::string after = read_file(project_ / "main.zscene");
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("Torus"), std::string::npos);
  EXPECT_EQ(recent_list().front(), other);
}

TEST_F(UiActionsTest, ASwitchWhoseSaveFailsStays) {
  open_first();
  change_scene();
  // A folder in the way of the scene's file.
  fs::remove(project_ / "main.zscene");
  // The inner folder keeps main.zscene from being empty, so a plain remove cannot clear it out of
  // the way.
  fs::create_directories(project_ / "main.zscene/inside");
  const fs::path other = make_project("other");
  run(SwitchProject{other});
  EXPECT_EQ(app_->state.project->resources.root(), project_);
  ASSERT_TRUE(app_->state.status);
  EXPECT_TRUE(app_->state.status->text.starts_with("Could not save main.zscene: ")) << app_->state.status->text;
  // The first project was opened without entering this list, so an empty list means the refused
  // switch added nothing.
  EXPECT_TRUE(recent_list().empty());
}

TEST_F(UiActionsTest, ASwitchToAFolderThatIsNoProjectChangesNothing) {
  open_first();
  std::vector<fs::path> recent{project_};
  ASSERT_TRUE(add_recent_project(recent, project_));
  recent_list() = recent;
  // The file's text and the list in memory are both kept from before the attempt, so a change to
  // either one would show.
  const std::string listed = recent_text();
  fs::create_directories(dir_ / "not_a_project");
  run(SwitchProject{dir_ / "not_a_project"});
  EXPECT_EQ(app_->state.project->resources.root(), project_);
  EXPECT_EQ(recent_list(), recent);
  EXPECT_EQ(recent_text(), listed);
  EXPECT_EQ(console_errors(app_->state).size(), 1u);
}

// With no project open the start page shows why a folder did not open;
// the next project that opens clears it.
TEST_F(UiActionsTest, AFolderThatDoesNotOpenSaysWhyUntilAProjectOpens) {
  fs::create_directories(dir_ / "not_a_project");
  run(SwitchProject{dir_ / "not_a_project"});
  EXPECT_FALSE(app_->state.project);
  // There is exactly one console error, and the message for the start page is built from it: the
  // folder's path, " did not open: " and that error's text.
  ASSERT_EQ(console_errors(app_->state).size(), 1u);
  EXPECT_EQ(app_->state.project_open_error,
            (dir_ / "not_a_project").string() + " did not open: " + console_errors(app_->state)[0]);
  run(SwitchProject{project_});
  ASSERT_TRUE(app_->state.project);
  EXPECT_FALSE(app_->state.project_open_error);
}

// Objects added to a main scene that did not load are not dropped by a
// switch: it stays, saying what to do.
TEST_F(UiActionsTest, ASwitchKeepsObjectsAddedToASceneThatDidNotLoad) {
  // The JSON stops after the colon, so the scene cannot be parsed. The project itself can still
  // open, and the two outcomes are kept in separate error fields.
  const std::string broken = "{\"version\": ";
  write_file(project_ / "main.zscene", broken);
  run(SwitchProject{project_});
  ASSERT_TRUE(app_->state.project);
  ASSERT_TRUE(app_->state.scene_load_error);
  EXPECT_FALSE(app_->state.project_open_error) << "the project is open: its scene's notice says why";
  change_scene();
  // The target is a valid project, so the refusal can come only from the scene that must not be
  // saved over its unreadable file.
  run(SwitchProject{make_project("other")});
  EXPECT_EQ(app_->state.project->resources.root(), project_);
  ASSERT_TRUE(app_->state.status);
  EXPECT_EQ(app_->state.status->text,
            "Could not save main.zscene: main.zscene could not be loaded, so the objects added to it are not saved: "
            "save them as a new scene");
  // The file keeps its broken text, so whatever can still be rescued from it by hand is not
  // overwritten. The added object stays in the world as well.
  EXPECT_EQ(read_file(project_ / "main.zscene"), broken);
  EXPECT_NE(zem_scene::find_by_name(app_->state.app->world, "Torus"), std::nullopt);
}

TEST_F(UiActionsTest, ASwitchDiscardsThePreviewAndAFailedOneKeepsIt) {
  open_first();
  std::ofstream(project_ / "notes.txt") << "words";
  // The search text is a second record tied to the open project. It has to survive a failed switch
  // and be emptied by a successful one, just like the preview.
  ui_.feature_states.get<SearchRecord>().text = "notes";
  open_path(ui_, app_->view_record(), app_->state, "notes.txt");
  ASSERT_TRUE(previews_of(ui_).preview);
  fs::create_directories(dir_ / "not_a_project");
  run(SwitchProject{dir_ / "not_a_project"});
  EXPECT_TRUE(previews_of(ui_).preview) << "the project stayed, and so does its preview";
  EXPECT_EQ(ui_.feature_states.get<SearchRecord>().text, "notes");

  run(SwitchProject{make_project("other")});
  EXPECT_FALSE(previews_of(ui_).preview);
  EXPECT_FALSE(previews_of(ui_).preview_path);
  EXPECT_TRUE(ui_.feature_states.get<SearchRecord>().text.empty());

  // Opens a file again in the new project, because creating a project has to clear the preview in
  // the same way as switching does.
  open_path(ui_, app_->view_record(), app_->state, "main.zscene");
  NewProjectRequest request;
  request.title = "Created";
  run(CreateProject{dir_.path() / "created", request});
  EXPECT_FALSE(previews_of(ui_).preview);
  EXPECT_FALSE(previews_of(ui_).preview_path);
}

TEST_F(UiActionsTest, OpenProjectDialogSwitchesOrIsCancelled) {
  // No answer is prepared, so the chooser returns an empty choice and the action ends without
  // opening or listing anything.
  run(OpenProjectDialog{});
  ASSERT_EQ(chooser_.asked.size(), 1u);
  EXPECT_EQ(chooser_.asked[0].title, "Open a Zem project folder");
  EXPECT_TRUE(chooser_.asked[0].directory);
  EXPECT_FALSE(chooser_.asked[0].start_folder);
  EXPECT_FALSE(app_->state.project) << "cancelled";
  EXPECT_EQ(recent_text(), "");

  chooser_.answers = {{project_}};
  run(OpenProjectDialog{});
  ASSERT_TRUE(app_->state.project);
  EXPECT_EQ(app_->state.project->resources.root(), project_);
  // A single entry is written without a line break after it.
  EXPECT_EQ(recent_text(), project_.string());
}

TEST(NearestExistingFolder, TakesTheFirstAncestorThatIsAFolder) {
  zem::testing::TempDir dir("zem-nearest");
  dir.put("file", "x");
  // Neither missing nor deeper exists, so the search climbs two levels and ends at the temporary
  // folder.
  EXPECT_EQ(nearest_existing_folder(dir / "missing/deeper"), dir.path());
  EXPECT_EQ(nearest_existing_folder(dir.path()), dir.path());
  EXPECT_EQ(nearest_existing_folder(dir / "file/below"), dir.path()) << "a file is no folder";
  EXPECT_EQ(nearest_existing_folder(std::nullopt), std::nullopt);
  // Climbing from a relative path runs out of parents. The result is then empty and does not fall
  // back to the working directory.
  EXPECT_EQ(nearest_existing_folder(fs::path("relative/missing")), std::nullopt);
}

TEST(ImportFilters, EverythingGathersTheKindsInOrder) {
  const std::vector<FileFilter> filters = import_file_filters();
  std::vector<std::string> names;
  for (const FileFilter& f : filters) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Everything Zem can use", "Sounds", "Images", "Videos",
                                             "Data and Markdown", "3D models", "Scripts, scenes and diagrams"}));
  // The count is fixed on purpose: four extensions listed below plus 52 from filters 1 to 5.
  // Adding a file type to one of those kinds means changing this number as well.
  EXPECT_EQ(filters[0].extensions.size(), 56u);
  std::vector<std::string> expected{"x", "zscene", "zdiagram", "xui"};
  // The combined list follows an order of its own: images, videos, data, sounds, then 3D models.
  // Sounds are the first kind in the filter list but come fourth here.
  for (const std::size_t i : {2u, 3u, 4u, 1u, 5u})
    expected.insert(expected.end(), filters[i].extensions.begin(), filters[i].extensions.end());
  EXPECT_EQ(filters[0].extensions, expected);
}

TEST_F(UiActionsTest, AnUnsavedInterfaceDraftRefusesSwitchAndCreationAndACleanOneCloses) {
  open_first();
  fs::create_directories(project_ / "interfaces");
  std::ofstream(project_ / "interfaces/menu.xui") << "<interface />";
  // This reference is used across several actions, so switching and creating have to reset the
  // record in place and not replace it with another object.
  InterfaceState& interface = ui_.feature_states.get<InterfaceState>();
  // Opened as the Assets panel opens it, through a context of the editor.
  const auto open_draft = [&](const std::string& path) {
    // The context is built anew for each call and borrows the interface and view records, so a
    // draft is opened in whatever project is open at that moment.
    EditorContext ctx(editor_registry(), app_->state);
    lend_ui(ctx, ui_);
    ctx.lend_state(app_->view_record());
    open_interface_asset(ctx, path);
  };
  open_draft("interfaces/menu.xui");
  ASSERT_TRUE(interface.interface_draft);
  // Changing the source without saving is what makes the draft count as unsaved. The collapsed
  // path gives the later successful switch something more to clear.
  interface.interface_draft->source = "<interface><label/></interface>";
  interface.collapsed_interface_paths = {"root.0"};
  const fs::path other = make_project("other");
  run(SwitchProject{other});
  EXPECT_EQ(app_->state.project->resources.root(), project_);
  ASSERT_TRUE(app_->state.status);
  EXPECT_EQ(app_->state.status->text, "Save or revert the current interface before switching projects.");
  EXPECT_TRUE(interface.interface_draft);
  EXPECT_TRUE(recent_list().empty());

  shell_.new_project_state = new_project_state_new(dir_.path());
  NewProjectRequest request;
  request.title = "Created";
  run(CreateProject{dir_.path() / "created", request});
  // The refusal comes before the folder is made. The last step of this test can therefore create a
  // project at the same path.
  EXPECT_FALSE(fs::exists(dir_.path() / "created")) << "nothing was created";
  ASSERT_TRUE(shell_.new_project_state);
  EXPECT_EQ(shell_.new_project_state->error, "Save or revert the current interface before switching projects.");
  const auto errors = console_errors(app_->state);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Save or revert the current interface before switching projects."),
            errors.end());

  // A switch that fails keeps the draft; one that succeeds closes it.
  revert_interface_draft(*interface.interface_draft);
  fs::create_directories(dir_ / "not_a_project");
  run(SwitchProject{dir_ / "not_a_project"});
  EXPECT_TRUE(interface.interface_draft);
  run(SwitchProject{other});
  EXPECT_EQ(app_->state.project->resources.root(), other);
  EXPECT_FALSE(interface.interface_draft);
  EXPECT_TRUE(interface.collapsed_interface_paths.empty());

  fs::create_directories(other / "interfaces");
  std::ofstream(other / "interfaces/hud.xui") << "<interface />";
  // The path now refers to the project just switched to, and the untouched draft must not hold up
  // the creation that follows.
  open_draft("interfaces/hud.xui");
  ASSERT_TRUE(interface.interface_draft);
  run(CreateProject{dir_.path() / "created", request});
  EXPECT_TRUE(fs::exists(dir_.path() / "created"));
  EXPECT_FALSE(interface.interface_draft);
}

}  // namespace
}  // namespace zem_editor
