#include "zem_editor_assets/asset_dialogs.hpp"
#include "popup_rows.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "scripted_input.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_interface/interface_draft.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// Every path under a folder, relative to it, with the bytes of each file.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    tree[name] = entry.is_regular_file() ? zem::testing::slurp(entry.path()) : std::string("<folder>");
  }
  return tree;
}

// ---- Openers and the popup kinds ----

TEST(OpenPopups, OpenInOrderAndClosedByTheirButton) {
  EditorState state = new_editor_state();
  EditorUi ui = editor_ui_new(editor_registry());
  const auto assets = [&]() -> AssetsState& { return ui.feature_states.get<AssetsState>(); };
  ShellState shell;
  EXPECT_TRUE(testing::open_popup_marks(ui, shell).empty()) << "all closed at start";
  shell.new_project_state = new_project_state_new("/tmp");
  assets().delete_path = "a.x";
  assets().new_asset_name = "";
  open_rename_modal(assets(), "b.x");
  assets().rename_error = "taken";
  assets().delete_error = "refused";
  EXPECT_EQ(testing::open_popup_marks(ui, shell),
            (std::vector<std::string_view>{"new_asset", "rename", "delete", "new_project"}));
  testing::close_popup_row("rename", state, ui, shell);
  EXPECT_FALSE(assets().rename);
  EXPECT_EQ(assets().rename_error, "taken") << "the close button leaves the error";
  testing::close_popup_row("delete", state, ui, shell);
  EXPECT_FALSE(assets().delete_path);
  EXPECT_EQ(assets().delete_error, "refused");
  testing::close_popup_row("new_asset", state, ui, shell);
  testing::close_popup_row("new_project", state, ui, shell);
  EXPECT_TRUE(testing::open_popup_marks(ui, shell).empty());
  // Opening a kind twice keeps one state.
  open_rename_modal(assets(), "c.x");
  open_rename_modal(assets(), "d.x");
  EXPECT_EQ(testing::open_popup_marks(ui, shell), std::vector<std::string_view>{"rename"});
  EXPECT_EQ(assets().rename->path, "d.x");
}

TEST(StartupOptions, RenameAndNewScriptOpenTheirDialogs) {
  EditorState state = new_editor_state();
  std::unique_ptr<EditorInterface> interface = main_window_interface(editor_ui_new(editor_registry()), ShellState{});
  StartupOptions options;
  options.rename = "scripts/enemy.x";
  options.new_script_dialog = true;
  interface->apply_startup_options(options, state);
  // Without a project the New asset dialog is refused; the rename opens.
  EXPECT_EQ(testing::popup_marks(interface->open_popups()), std::vector<std::string_view>{"rename"});
}

// ---- The file work behind the dialogs ----

class Dialogs : public testing::ProjectFixture {
protected:
  void SetUp() override {
    open();
    refresh_file_list(state_, true);
  }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  std::vector<std::string> console_texts(std::uint8_t level) {
    std::vector<std::string> out;
    if (auto console = state_.app->world.try_resource<zem_core::Console>())
      for (const auto& line : console->lines)
        if (line.level == level && line.source == "editor") out.push_back(line.text);
    return out;
  }
  void create(NewAssetKind kind, std::string name) {
    assets().new_asset_kind = kind;
    assets().new_asset_name = std::move(name);
    submit_new_asset(context());
  }
  // A context of the program's features over the fixture's records, made
  // again on each call.
  EditorContext& context() {
    ctx_.emplace(editor_registry(), state_);
    lend_ui(*ctx_, ui);
    ctx_->lend_state(view_record);
    return *ctx_;
  }
  AssetsState& assets() { return ui.feature_states.get<AssetsState>(); }

  EditorUi ui = editor_ui_new(editor_registry());
  ShellState shell;
  ViewRecord view_record;
  std::optional<EditorContext> ctx_;
};

TEST_F(Dialogs, NewScenesAreCreatedOnceAndNeverReplaced) {
  create(NewAssetKind::Scene, "  Level 2.zscene ");
  EXPECT_FALSE(assets().new_asset_name) << "the dialog closed";
  EXPECT_EQ(state_.scene_path, "scenes/level_2.zscene");
  ASSERT_TRUE(fs::is_regular_file(project_ / "scenes/level_2.zscene"));
  EXPECT_EQ(console_texts(0).back(), "created scenes/level_2.zscene");

  // The same name again is refused and the file keeps its bytes.
  put("scenes/level_2.zscene", read("main.zscene"));
  const std::string before = read("scenes/level_2.zscene");
  create(NewAssetKind::Scene, "Level 2");
  EXPECT_EQ(read("scenes/level_2.zscene"), before);
  EXPECT_EQ(console_texts(2).back(), "scenes/level_2.zscene already exists");
  EXPECT_EQ(status(), "scenes/level_2.zscene already exists");
}

TEST_F(Dialogs, NewScriptsAndInterfacesGoToTheirFolders) {
  create(NewAssetKind::Script, "Enemy");
  EXPECT_TRUE(fs::is_regular_file(project_ / "scripts/enemy.x"));
  EXPECT_EQ(console_texts(0).back(), "created scripts/enemy.x");
  create(NewAssetKind::Interface, "pause-menu");
  EXPECT_TRUE(fs::is_regular_file(project_ / "interfaces/pause-menu.xui"));
  EXPECT_EQ(console_texts(0).back(), "created interfaces/pause-menu.xui");
  // An existing script opens as it is: nothing is said to be created.
  const std::size_t lines = console_texts(0).size();
  create(NewAssetKind::Script, "enemy");
  EXPECT_EQ(console_texts(0).size(), lines);
  EXPECT_EQ(status(), "Opened scripts/enemy.x");
}

// Names that must not escape the project, replace anything, or make a file
// without a name: each gets a clear message and the project's parent folder
// and every file stay as they were.
TEST_F(Dialogs, BadNamesInTheNewAssetAndRenameDialogs) {
  put("scenes/taken.zscene", read("main.zscene"));
  put("scenes/other.zscene", read("main.zscene"));
  refresh_file_list(state_, true);
  const fs::path parent = project_.parent_path();
  const auto outside_before = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(parent)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> outside = outside_before();
  struct Case {
    const char* what;
    NewAssetKind kind;
    const char* name;
    std::string message;            // the status line (New asset) or the dialog's error (rename)
    std::optional<std::string> at;  // where a New asset went, inside the project
  };
  const Case creates[] = {
      {"scene up a folder", NewAssetKind::Scene, "../x", "", "scenes/___x.zscene"},
      {"scene with a slash", NewAssetKind::Scene, "a/b", "", "scenes/a_b.zscene"},
      {"scene named only by its extension", NewAssetKind::Scene, ".zscene", "Type a name first", std::nullopt},
      {"existing scene", NewAssetKind::Scene, "Taken", "scenes/taken.zscene already exists", std::nullopt},
      {"script up a folder", NewAssetKind::Script, "../x", "Created scripts/x.x", "scripts/x.x"},
      {"interface up a folder", NewAssetKind::Interface, "../x", "", "interfaces/___x.xui"},
      {"blank", NewAssetKind::Script, "   ", "Type a name first", std::nullopt},
  };
  for (const Case& c : creates) {
    SCOPED_TRACE(c.what);
    const auto before = tree_of(project_);
    state_.status.reset();
    create(c.kind, c.name);
    if (!c.message.empty()) {
      EXPECT_EQ(status(), c.message);
    }
    if (c.message == "Type a name first") {
      EXPECT_TRUE(assets().new_asset_name) << "the dialog stays open";
    }
    assets().new_asset_name.reset();
    auto after = tree_of(project_);
    if (c.at) {
      EXPECT_TRUE(after.contains(*c.at));
      // Nothing else changed but the new file (and the scene saved to it).
      for (const auto& [name, bytes] : before) {
        if (name != *c.at && !name.ends_with(".zscene")) {
          EXPECT_EQ(after[name], bytes) << name;
        }
      }
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(outside_before(), outside);
  }

  const std::string bad_characters = "Names can't contain / \\ : * ? \" < > | or start with a dot";
  const std::pair<const char*, std::string> renames[] = {
      {"../x", bad_characters},
      {"a/b", bad_characters},
      {".zscene", bad_characters},
      {"taken", "There's already a file called taken.zscene"},
  };
  for (const auto& [name, message] : renames) {
    SCOPED_TRACE(name);
    const auto before = tree_of(project_);
    open_rename_modal(assets(), "scenes/other.zscene");
    assets().rename->name = name;
    assets().rename->focus_name = false;
    submit_rename(context());
    ASSERT_TRUE(assets().rename) << "the dialog stays open";
    EXPECT_EQ(assets().rename_error, message);
    EXPECT_TRUE(assets().rename->focus_name) << "the field asks for the focus again";
    EXPECT_EQ(tree_of(project_), before);
    EXPECT_EQ(outside_before(), outside);
  }
}

// The open interface draft through the asset dialogs and rows: a dirty
// draft refuses new scenes and interfaces, scene switches, placements and
// its own rename; a new interface opens as the draft; a rename carries the
// draft along and a delete drops it, edits included.
TEST_F(Dialogs, TheInterfaceDraftThroughTheDialogsAndRows) {
  InterfaceState& interface = ui.feature_states.get<InterfaceState>();
  create(NewAssetKind::Interface, "menu");
  ASSERT_TRUE(interface.interface_draft) << status();
  EXPECT_EQ(interface.interface_draft->path, "interfaces/menu.xui");
  EXPECT_EQ(console_texts(0).back(), "created interfaces/menu.xui");
  put("scenes/level.zscene", read("main.zscene"));
  put("sounds/beep.wav", "");
  refresh_file_list(state_, true);

  const auto make_dirty = [&] { interface.interface_draft->source += "<!-- edited -->\n"; };
  make_dirty();
  ASSERT_TRUE(interface_draft_unsaved(interface));
  const auto scene_before = state_.scene_path;
  const std::size_t objects_before = state_.app->world.live_count();
  struct Refusal {
    const char* what;
    std::function<void()> act;
    const char* status;
  };
  const Refusal refusals[] = {
      {"a new scene", [&] { open_new_asset_modal(context(), NewAssetKind::Scene); },
       "Save or revert the current interface before creating another asset."},
      {"a new interface", [&] { open_new_asset_modal(context(), NewAssetKind::Interface); },
       "Save or revert the current interface before creating another asset."},
      {"a scene switch",
       [&] {
         apply_asset_click(context(), {file_kind("scenes/level.zscene"), "scenes/level.zscene"});
       },
       "Save or revert the current interface before switching scenes."},
      {"a placement",
       [&] {
         const FileKind* sounds = file_kind("sounds/beep.wav");
         previews_of(ui).preview_path = "sounds/beep.wav";
         place_asset_in_scene(context(), *sounds, "sounds/beep.wav");
       },
       "Save or revert the current interface before placing an asset."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    state_.status.reset();
    r.act();
    EXPECT_EQ(status(), r.status);
    EXPECT_FALSE(assets().new_asset_name) << "no dialog opened";
    EXPECT_EQ(state_.scene_path, scene_before);
    EXPECT_EQ(state_.app->world.live_count(), objects_before);
    ASSERT_TRUE(interface.interface_draft && interface_draft_unsaved(interface)) << "the edits stay";
  }
  // A script is still welcome.
  open_new_asset_modal(context(), NewAssetKind::Script);
  EXPECT_TRUE(assets().new_asset_name);
  assets().new_asset_name.reset();

  // Its own rename waits for a save or a revert; another file's does not.
  open_rename_modal(assets(), "interfaces/menu.xui");
  assets().rename->name = "title";
  submit_rename(context());
  EXPECT_EQ(assets().rename_error, "Save or revert the interface before renaming it.");
  EXPECT_TRUE(fs::exists(project_ / "interfaces/menu.xui"));
  assets().rename.reset();
  assets().rename_error.reset();

  // Clean, the rename carries the draft to the new path.
  ASSERT_TRUE(save_interface_draft(*interface.interface_draft, state_));
  open_rename_modal(assets(), "interfaces/menu.xui");
  assets().rename->name = "title";
  submit_rename(context());
  EXPECT_FALSE(assets().rename_error) << *assets().rename_error;
  ASSERT_TRUE(interface.interface_draft);
  EXPECT_EQ(interface.interface_draft->path, "interfaces/title.xui");

  // A delete drops the draft, unsaved edits and all.
  make_dirty();
  assets().delete_path = "interfaces/title.xui";
  submit_delete(context());
  EXPECT_FALSE(fs::exists(project_ / "interfaces/title.xui"));
  EXPECT_FALSE(interface.interface_draft);
}

TEST_F(Dialogs, ARenameWithTwoReferencesSaysSo) {
  // Two scenes that name the script.
  const std::string main = read("main.zscene");
  ASSERT_NE(main.find("scripts/spinner.x"), std::string::npos);
  put("scenes/other.zscene", main);
  refresh_file_list(state_, true);
  open_path(ui, view_record, state_, "scripts/spinner.x");
  open_rename_modal(assets(), "scripts/spinner.x");
  assets().rename->name = "turner";
  submit_rename(context());
  EXPECT_FALSE(assets().rename);
  EXPECT_FALSE(assets().rename_error);
  EXPECT_TRUE(status().starts_with("Renamed to turner.x")) << status();
  EXPECT_TRUE(status().ends_with(" \u00b7 2 references updated")) << status();
  EXPECT_EQ(previews_of(ui).preview_path, "scripts/turner.x") << "the open preview follows the file";
  EXPECT_TRUE(previews_of(ui).preview_tab);
}

TEST_F(Dialogs, DeletingTheActiveSceneIsRefusedInsideTheDialog) {
  assets().delete_path = "main.zscene";
  submit_delete(context());
  EXPECT_EQ(assets().delete_path, "main.zscene") << "the dialog stays open";
  EXPECT_EQ(assets().delete_error, "The active scene cannot be deleted");
  EXPECT_TRUE(fs::is_regular_file(project_ / "main.zscene"));

  open_path(ui, view_record, state_, "scripts/spinner.x");
  assets().delete_path = "scripts/spinner.x";
  submit_delete(context());
  EXPECT_FALSE(assets().delete_path || assets().delete_error);
  EXPECT_FALSE(fs::exists(project_ / "scripts/spinner.x"));
  EXPECT_FALSE(previews_of(ui).preview || previews_of(ui).preview_path) << "the preview of the deleted file closed";
  EXPECT_EQ(status(), "Deleted scripts/spinner.x");
}

// ---- The dialogs drawn headlessly ----

class DialogWindows : public Dialogs {
protected:
  DialogWindows() { install_fonts(gui); }
  void frame(float delta = 1.0f / 60.0f) {
    zem_gui::run_frame(
        gui, kScreen, [&] { testing::draw_open_popups(gui, state_, ui); }, delta);
  }
  ImVec2 centre_of(std::string_view name) {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    EXPECT_NE(it, gui.marks().end()) << "no mark " << name;
    return it == gui.marks().end() ? ImVec2() : it->second.GetCenter();
  }
  void type(std::string_view text) {
    gui.text_input(text);
    frame();
  }
  // Replaces the focused field's whole text by typing.
  void retype(std::string_view text) {
    gui.modifiers(true, false, false, false);
    gui.key(zem_gui::Key::A, true);
    frame();
    gui.key(zem_gui::Key::A, false);
    gui.modifiers(false, false, false, false);
    frame();
    type(text);
  }

  const ImVec2 kScreen{520.0f, 320.0f};
  zem_gui::Context gui;
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(DialogWindows, EnterInTheFocusedFieldCreatesButNotAfterAClickElsewhere) {
  open_new_asset_modal(context(), NewAssetKind::Scene);
  frame();
  frame();
  type("Level 2");
  EXPECT_EQ(assets().new_asset_name, "Level 2");
  // A click on the title takes the focus from the field: Enter does nothing.
  const ImVec2 field = centre_of("new_asset_name");
  input.click(ImVec2(field.x, field.y - 40.0f));
  input.key(zem_gui::NamedKey::Enter);
  EXPECT_TRUE(assets().new_asset_name);
  EXPECT_FALSE(fs::exists(project_ / "scenes/level_2.zscene"));
  input.click(field);
  input.key(zem_gui::NamedKey::Enter);
  EXPECT_FALSE(assets().new_asset_name);
  EXPECT_TRUE(fs::is_regular_file(project_ / "scenes/level_2.zscene"));
}

TEST_F(DialogWindows, EscapeAndCancelCloseWithoutCreating) {
  open_new_asset_modal(context(), NewAssetKind::Script);
  frame();
  frame();
  type("ghost");
  input.key(zem_gui::NamedKey::Escape);
  EXPECT_FALSE(assets().new_asset_name);
  EXPECT_FALSE(fs::exists(project_ / "scripts/ghost.x"));

  assets().delete_path = "main.zscene";
  frame();
  frame();
  input.click(centre_of("delete_asset_ok"));
  EXPECT_EQ(assets().delete_path, "main.zscene");
  EXPECT_EQ(assets().delete_error, "The active scene cannot be deleted");
  // "Cancel" stands left of "Delete".
  const ImVec2 ok = centre_of("delete_asset_ok");
  const auto it = gui.marks().find(zem_gui::mark_id("delete_asset_ok"));
  input.click(ImVec2(it->second.Min.x - 30.0f, ok.y));
  EXPECT_FALSE(assets().delete_path || assets().delete_error) << "Cancel clears the message";
}

// Objects added to a scene whose file did not load: closing asks for a new
// scene to keep them in, which a failed save leaves open with the reason;
// saved, or let go, the editor is asked to close again. The file that did
// not load keeps its bytes throughout.
TEST_F(DialogWindows, ObjectsAddedToASceneThatDidNotLoadAreKeptOrLetGoOnClose) {
  const std::string broken = "{\"version\": ";
  put("scenes/taken.zscene", read("main.zscene"));
  struct Case {
    const char* what;
    const char* button;
    bool saved;
  };
  for (const Case& c : {Case{"saved", "new_scene_save", true}, Case{"let go", "new_scene_discard", false}}) {
    SCOPED_TRACE(c.what);
    put("main.zscene", broken);
    ASSERT_FALSE(open_project(state_, project_));
    ASSERT_TRUE(state_.scene_load_error);
    EXPECT_TRUE(keep_unsaved_objects_before_closing(state_, assets())) << "nothing added yet: it closes";
    add_object(state_, ObjectKind::Cube);

    EXPECT_FALSE(keep_unsaved_objects_before_closing(state_, assets()));
    EXPECT_EQ(assets().new_asset_name, "main-kept");
    EXPECT_EQ(testing::open_popup_marks(ui), std::vector<std::string_view>{"new_asset"});
    frame();
    frame();
    ASSERT_TRUE(gui.marks().contains(zem_gui::mark_id("new_scene_discard")));

    // A name that is taken: the dialog stays and says so.
    retype("taken");
    EXPECT_EQ(assets().new_asset_name, "taken");
    input.click(centre_of("new_scene_save"));
    EXPECT_EQ(assets().new_scene_error, "scenes/taken.zscene already exists");
    EXPECT_EQ(testing::open_popup_marks(ui), std::vector<std::string_view>{"new_asset"});
    EXPECT_TRUE(ui.actions.empty());

    // The field takes the keyboard back a frame or two after the click.
    frame();
    frame();
    frame();
    retype("kept");
    EXPECT_EQ(assets().new_asset_name, "kept");
    input.click(centre_of(c.button));
    EXPECT_TRUE(testing::open_popup_marks(ui).empty());
    ASSERT_EQ(ui.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CloseMainWindow>(ui.actions[0]));
    ui.actions.clear();
    EXPECT_TRUE(keep_unsaved_objects_before_closing(state_, assets())) << "the second close goes through";
    EXPECT_EQ(read("main.zscene"), broken);
    EXPECT_EQ(fs::exists(project_ / "scenes/kept.zscene"), c.saved);
    if (c.saved) {
      EXPECT_NE(read("scenes/kept.zscene").find("Cube"), std::string::npos);
      EXPECT_EQ(state_.scene_path, "scenes/kept.zscene");
      EXPECT_FALSE(state_.scene_load_error);
    }
    EXPECT_TRUE(save_scene_if_changed(state_));
    EXPECT_EQ(read("main.zscene"), broken);
    fs::remove(project_ / "scenes/kept.zscene");
  }

  // The Save command asks for the new scene too, without closing after it.
  put("main.zscene", broken);
  ASSERT_FALSE(open_project(state_, project_));
  add_object(state_, ObjectKind::Cube);
  save_scene_command(state_, assets());
  EXPECT_EQ(read("main.zscene"), broken);
  ASSERT_EQ(testing::open_popup_marks(ui), std::vector<std::string_view>{"new_asset"});
  frame();
  frame();
  EXPECT_FALSE(gui.marks().contains(zem_gui::mark_id("new_scene_discard")));
  input.click(centre_of("new_scene_save"));
  EXPECT_TRUE(ui.actions.empty()) << "the editor stays open";
  EXPECT_NE(read("scenes/main-kept.zscene").find("Cube"), std::string::npos);
}

TEST_F(DialogWindows, RenameFocusesTheNameWithTheCursorAtTheEnd) {
  open_rename_modal(assets(), "scripts/spinner.x");
  frame();
  frame();
  frame();
  EXPECT_FALSE(assets().rename->focus_name) << "the request was taken";
  type("2");
  EXPECT_EQ(assets().rename->name, "spinner2") << "typed after the last character, nothing selected";
  input.key(zem_gui::NamedKey::Enter);
  EXPECT_FALSE(assets().rename);
  EXPECT_TRUE(fs::is_regular_file(project_ / "scripts/spinner2.x"));
  EXPECT_TRUE(status().starts_with("Renamed to spinner2.x")) << status();
}

}  // namespace
}  // namespace zem_editor
