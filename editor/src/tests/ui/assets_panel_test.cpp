/*
 * Drives the assets panel through a headless gui over a real project on disk, and checks what
 * clicks, drags, keys and menus leave behind in the editor state, the world, the project's files
 * and the panel's own records. Each test opens the project, refreshes the file list and finds its
 * targets by the marks that drawing leaves in the gui, so a frame has to be drawn before a
 * position is asked for. Scripted input redraws the same panel through a callback, so input and
 * drawing stay in step. Conditions such as playing or the filter text are set directly in the
 * shared state.
 */
#include "zem_editor_assets/assets_panel.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "scripted_input.hpp"
#include "zem_audio/audio.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_core/console.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/model_placement.hpp"
#include "zem_editor_kit/panel_scroll.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/import_fixture.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_ecs::Entity;

// The panel over a real project, drawn headlessly with scripted input.
class AssetsPanel : public testing::ProjectFixture {
protected:
  // The body runs after the members below are built, so the fonts go into a finished gui before
  // the first frame.
  AssetsPanel() { install_fonts(gui); }

  // Draws the panel alone, with no main window around it. The delta is the time in seconds the gui
  // is told has passed, so tests move its clock without sleeping.
  void frame(float delta = 1.0f / 60.0f) {
    zem_gui::run_frame(
        gui, kScreen, [&] { assets_panel(context()); }, delta);
  }
  // A pause longer than a double click.
  void settle() { frame(1.0f); }
  // Returns a copy of the rectangle, which stays usable after later frames change the marks.
  std::optional<ImRect> mark(std::string_view name) const {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  bool marked(std::string_view name) const { return mark(name).has_value(); }
  // A missing mark fails the test but does not stop it: the result is then (0, 0), and a click
  // made with it lands in the screen's corner.
  ImVec2 centre_of(std::string_view name) {
    const auto r = mark(name);
    EXPECT_TRUE(r) << "no mark " << name;
    return r ? r->GetCenter() : ImVec2();
  }
  void click_row(const std::string& path, int button = 0) { input.click(centre_of("asset_row_" + path), button); }
  // The position is looked up once, so both clicks land on the same spot even if the first one
  // changes the layout.
  void double_click_row(const std::string& path) {
    const ImVec2 at = centre_of("asset_row_" + path);
    input.click(at);
    input.click(at);
  }
  // Runs the panel's frames after open(): the file list is the project's.
  void open_and_draw() {
    open();
    // Files a test wants listed have to be on disk by now. Later additions to the list are made by
    // hand in state_.files.
    refresh_file_list(state_, true);
    frame();
    frame();
  }
  // Compares whole labels, so "red" counts an object placed from red.png but not one labelled
  // "red.png".
  std::size_t count_with(const std::string& name) {
    std::size_t n = 0;
    for (const auto& [e, label] : state_.app->world.iter<zem_scene::Name>())
      if (label.text == name) ++n;
    return n;
  }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  // Empty both when the world has no console and when the console has no lines.
  std::string last_console_line() {
    auto console = state_.app->world.try_resource<zem_core::Console>();
    return console && !console->lines.empty() ? console->lines.back().text : std::string();
  }

  // A context of the program's features over the fixture's records, made
  // again on each call.
  EditorContext& context() {
    // Building in place destroys the previous context, so a reference from an earlier call must
    // not be kept across frames.
    ctx_.emplace(editor_registry(), state_);
    lend_ui(*ctx_, ui);
    ctx_->lend_state(view_record);
    ctx_->set_gui(&gui);
    return *ctx_;
  }
  AssetsState& assets() { return ui.feature_states.get<AssetsState>(); }

  // The bottom right corner is used below as a spot beside the rows, so the height has to leave
  // room under the list.
  const ImVec2 kScreen{360.0f, 900.0f};
  zem_gui::Context gui;
  EditorUi ui = editor_ui_new(editor_registry());
  ViewRecord view_record;
  std::optional<EditorContext> ctx_;
  // Declared after gui, which it takes at construction. Its frames use the default delta, so two
  // clicks in a row are close enough to count as a double click.
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(AssetsPanel, EmptyGroupsAndNoMatches) {
  frame();
  EXPECT_TRUE(marked("assets_no_project")) << "without a project";
  open_and_draw();
  EXPECT_FALSE(marked("assets_no_project"));
  EXPECT_TRUE(marked("import_models")) << "an empty Models group offers the import";
  EXPECT_TRUE(marked("group_new_script") && marked("group_new_scene") && marked("group_new_interface"));
  // The click queues a request in ui.actions instead of opening a dialog. Only the panel is drawn
  // here, so nothing takes the request out before it is counted.
  input.click(centre_of("import_models"));
  ASSERT_EQ(ui.actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ImportFilesDialog>(ui.actions[0]));

  ui.feature_states.get<SearchRecord>().text = "nothing like this";
  frame();
  EXPECT_TRUE(marked("assets_no_match"));
  EXPECT_FALSE(marked("import_models")) << "a filter leaves empty groups out";
  ui.feature_states.get<SearchRecord>().text.clear();
  frame();
  EXPECT_FALSE(marked("assets_no_match"));
}

TEST_F(AssetsPanel, AGroupClosedWhileFilteringIsOpenAgainWithoutTheFilter) {
  open_and_draw();
  ui.feature_states.get<SearchRecord>().text = "spinner";
  frame();
  ASSERT_TRUE(marked("asset_row_scripts/spinner.x"));
  // The header is clicked while the filter is set, so this closes the group in the filtered view
  // only.
  input.click(centre_of("asset_group_Scripts"));
  EXPECT_FALSE(marked("asset_row_scripts/spinner.x")) << "closed";
  ui.feature_states.get<SearchRecord>().text.clear();
  frame();
  EXPECT_TRUE(marked("asset_row_scripts/spinner.x")) << "the unfiltered view keeps its own open state";
  ui.feature_states.get<SearchRecord>().text = "spinner";
  frame();
  EXPECT_FALSE(marked("asset_row_scripts/spinner.x")) << "and the filtered one its own";
}

// The groups are kept between frames: a changed file list or filter shows
// in the next frame.
TEST_F(AssetsPanel, RowsFollowTheFileListAndTheFilter) {
  open_and_draw();
  // Only the list in memory changes; no such file is written. Sorting afterwards keeps the order
  // that the binary search in the SVG test depends on.
  state_.files.push_back("sounds/new.wav");
  std::ranges::sort(state_.files);
  frame();
  EXPECT_TRUE(marked("asset_row_sounds/new.wav"));
  ui.feature_states.get<SearchRecord>().text = "spinner";
  frame();
  EXPECT_FALSE(marked("asset_row_sounds/new.wav"));
  EXPECT_TRUE(marked("asset_row_scripts/spinner.x"));
  // The same contents in a new list: rows point into the new one.
  state_.files = std::vector<std::string>(state_.files);
  // The filter is still "spinner", so taking out its one match has to bring up the no-match mark.
  state_.files.erase(std::ranges::find(state_.files, "scripts/spinner.x"));
  frame();
  EXPECT_FALSE(marked("asset_row_scripts/spinner.x"));
  EXPECT_TRUE(marked("assets_no_match"));
}

TEST_F(AssetsPanel, GroupPlusOpensTheNewAssetDialogForItsKind) {
  open_and_draw();
  input.click(centre_of("group_new_scene"));
  // The dialog is not drawn here. The optional name holding a value is what shows that it was
  // opened.
  ASSERT_TRUE(assets().new_asset_name);
  EXPECT_EQ(assets().new_asset_kind, NewAssetKind::Scene);
  EXPECT_TRUE(assets().focus_new_asset_name);
}

TEST_F(AssetsPanel, AClickPreviewsAnImageAndADoubleClickPlacesIt) {
  fs::create_directories(project_ / "sprites");
  // Needs ImageMagick's convert. The assertion ends the test here if the tool fails, before any
  // row is looked for.
  ASSERT_TRUE(testing::run_tool("convert -size 8x4 xc:red " + testing::quoted(project_ / "sprites/red.png")));
  open_and_draw();
  click_row("sprites/red.png");
  EXPECT_EQ(previews_of(ui).preview_path, "sprites/red.png");
  EXPECT_TRUE(previews_of(ui).preview_tab);
  EXPECT_EQ(count_with("red"), 0u) << "one click only previews";
  // Without the pause the single click above could pair with the next one and place the picture a
  // click early.
  settle();
  double_click_row("sprites/red.png");
  EXPECT_EQ(count_with("red"), 1u);
  EXPECT_FALSE(previews_of(ui).preview) << "placing closes the preview";
  // Placing selects the new object, which is how the test gets hold of it.
  const Entity placed = *state_.selection;
  EXPECT_EQ(state_.app->world.get<zem_gamesys::Sprite>(placed)->texture, "sprites/red.png");
}

TEST_F(AssetsPanel, AnSvgDoubleClickedTwiceStoresOnePngAndAddsTwoSprites) {
  const fs::path icon = "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg";
  if (!fs::is_regular_file(icon)) GTEST_SKIP() << "the Adwaita icon theme is not installed";
  fs::create_directories(project_ / "art");
  fs::copy_file(icon, project_ / "art/folder.svg");
  open_and_draw();
  double_click_row("art/folder.svg");
  settle();
  double_click_row("art/folder.svg");
  std::vector<std::string> pngs;
  // The test made only art/ itself, so this folder and its one file come from the conversion. A
  // second PNG under another name would show up in this listing.
  for (const auto& entry : fs::directory_iterator(project_ / "sprites"))
    pngs.push_back(entry.path().filename().string());
  EXPECT_EQ(pngs, std::vector<std::string>{"folder.png"});
  EXPECT_EQ(count_with("folder"), 2u);
  for (const auto& [e, sprite] : state_.app->world.iter<zem_gamesys::Sprite>())
    EXPECT_EQ(sprite.texture, "sprites/folder.png");
  const std::string png = read("sprites/folder.png");
  // A PNG file starts with one non-text byte followed by the letters PNG, so the check begins at
  // index 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // A binary search needs a sorted list, so the new path has to be in its sorted place and not
  // just appended.
  EXPECT_TRUE(std::ranges::binary_search(state_.files, "sprites/folder.png")) << "the file list knows it";
}

TEST_F(AssetsPanel, ScenesSwitchSavingFirstAndStayWhenTheSaveFails) {
  put("scenes/second.zscene", read("main.zscene"));
  open_and_draw();
  ASSERT_EQ(state_.scene_path, "main.zscene");
  // An unsaved change, then a click on the other scene: saved first.
  const Entity added = add_object(state_, ObjectKind::Cube);
  // The label is changed directly in the world, so the test also updates the recorded scene by
  // hand on the next line.
  state_.app->world.get_mut<zem_scene::Name>(added)->text = "Added";
  state_.recorded_scene = current_scene();
  // Opens a preview first, so that the preview check after the switch has something to see closed.
  open_path(ui, view_record, state_, "scripts/spinner.x");
  frame();
  click_row("scenes/second.zscene");
  EXPECT_EQ(state_.scene_path, "scenes/second.zscene");
  EXPECT_NE(read("main.zscene").find("Added"), std::string::npos) << "the changed scene was saved";
  EXPECT_FALSE(previews_of(ui).preview_tab) << "the switch closes the preview";

  // Clicking the active scene does not reload it.
  const Entity kept = add_object(state_, ObjectKind::Sphere);
  settle();
  click_row("scenes/second.zscene");
  // A reload would replace the scene's objects, and this handle would no longer be alive.
  EXPECT_TRUE(state_.app->world.is_alive(kept));

  // A save that cannot be made stops the switch.
  state_.recorded_scene = current_scene();
  // A folder with something in it now has the scene's name, so a file can neither be written there
  // nor renamed over it. Unlike a permission change, this also stops a privileged user.
  fs::remove(project_ / "scenes/second.zscene");
  fs::create_directories(project_ / "scenes/second.zscene/in_the_way");
  settle();
  click_row("main.zscene");
  EXPECT_EQ(state_.scene_path, "scenes/second.zscene");
  EXPECT_TRUE(state_.app->world.is_alive(kept));
  EXPECT_FALSE(last_console_line().empty());

  // The save is still blocked here, so the exact status text shows that playing is what refused
  // the switch.
  state_.playing = true;
  settle();
  click_row("main.zscene");
  EXPECT_EQ(status(), "Stop the game before switching scenes.");
}

TEST_F(AssetsPanel, F2OverARowOpensTheRenameDialogFocusedOnTheStem) {
  open_and_draw();
  // The pointer only rests on the row, with no click. The frame lets the panel see the hover
  // before the key arrives.
  gui.pointer_moved(centre_of("asset_row_scripts/spinner.x"));
  frame();
  input.key(zem_gui::NamedKey::F2);
  ASSERT_TRUE(assets().rename);
  EXPECT_EQ(*assets().rename, (RenameModal{"scripts/spinner.x", "spinner", true}));
}

TEST_F(AssetsPanel, TheRowMenuRenamesAndDeletesButNotWhilePlaying) {
  open_and_draw();
  // Planted so that the menu has an old error to clear.
  assets().rename_error = "an old error";
  click_row("scripts/spinner.x", 1);
  input.click(centre_of("asset_menu_rename"));
  ASSERT_TRUE(assets().rename);
  EXPECT_EQ(assets().rename->path, "scripts/spinner.x");
  EXPECT_FALSE(assets().rename_error) << "the menu clears the old error";
  // No dialog is drawn to close itself, so the test resets the request before the next case.
  assets().rename.reset();

  settle();
  click_row("scripts/spinner.x", 1);
  input.click(centre_of("asset_menu_delete"));
  EXPECT_EQ(assets().delete_path, "scripts/spinner.x");
  assets().delete_path.reset();

  state_.playing = true;
  settle();
  click_row("scripts/spinner.x", 1);
  input.click(centre_of("asset_menu_rename"));
  // The disabled rename item leaves the menu open, so the delete item's mark can still be found.
  input.click(centre_of("asset_menu_delete"));
  EXPECT_FALSE(assets().rename || assets().delete_path) << "disabled while playing";
}

TEST_F(AssetsPanel, TheSpriteMenuPutsThePictureOnTheSelectedObjectButNotAnSvg) {
  fs::create_directories(project_ / "sprites");
  ASSERT_TRUE(testing::run_tool("convert -size 8x4 xc:red " + testing::quoted(project_ / "sprites/red.png")));
  ASSERT_TRUE(testing::run_tool("convert -size 8x4 xc:blue " + testing::quoted(project_ / "sprites/blue.png")));
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the project is read.
  std::ofstream(project_ / "sprites/plan.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  open_and_draw();
  // Gives the menu a selected object with a sprite to act on; its texture starts as red.png.
  double_click_row("sprites/red.png");
  ASSERT_TRUE(state_.selection);
  const Entity sprite = *state_.selection;
  // Looks the component up again on each call, so it shows the value after the latest click.
  const auto texture = [&] { return state_.app->world.get<zem_gamesys::Sprite>(sprite)->texture; };
  // A click beside the rows closes a menu left open.
  const auto close_menu = [&] { input.click(ImVec2(kScreen.x - 4.0f, kScreen.y - 4.0f)); };

  settle();
  click_row("sprites/blue.png", 1);
  input.click(centre_of("asset_menu_texture"));
  EXPECT_EQ(texture(), "sprites/blue.png");

  state_.playing = true;
  settle();
  click_row("sprites/red.png", 1);
  input.click(centre_of("asset_menu_texture"));
  EXPECT_EQ(texture(), "sprites/blue.png") << "disabled while playing";
  // The disabled item did not close the menu, so it is closed by hand before the next row is
  // clicked.
  state_.playing = false;
  close_menu();

  for (const std::string row : {"sprites/plan.svg", "scripts/spinner.x"}) {
    settle();
    click_row(row, 1);
    // The rename item proves the menu is open, so the missing texture item below is down to the
    // row and not to a menu that failed to appear.
    EXPECT_TRUE(marked("asset_menu_rename")) << row;
    EXPECT_FALSE(marked("asset_menu_texture")) << row;
    close_menu();
  }
}

TEST_F(AssetsPanel, ASoundDragCarriesItsPathButNotWhilePlaying) {
  const std::string wav = "sounds/beep.wav";
  fs::create_directories(project_ / "sounds");
  // Makes a short tone with ffmpeg's own generator, so no sound file has to be shipped; -y keeps
  // it from stopping to ask about overwriting.
  ASSERT_TRUE(
      testing::run_tool("ffmpeg -y -f lavfi -i sine=frequency=440:duration=0.2 " + testing::quoted(project_ / wav)));
  open_and_draw();
  const auto carried = [&] {
    // ImGui works on a current context, so the fixture's gui has to be made current before the
    // payload is asked for.
    zem_gui::ContextScope scope(gui);
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    if (!payload || !payload->IsDataType(kAssetDragPayload)) return std::string();
    // The length comes from DataSize, so the path does not have to end in a null byte.
    return std::string(static_cast<const char*>(payload->Data), static_cast<std::size_t>(payload->DataSize));
  };
  const ImVec2 from = centre_of("sound_asset");
  input.drag_to(from, ImVec2(from.x + 60.0f, from.y + 200.0f));
  // Read while the button is still held, because releasing it ends the drag and its payload.
  EXPECT_EQ(carried(), wav);
  input.release();
  settle();
  state_.playing = true;
  input.drag_to(from, ImVec2(from.x + 60.0f, from.y + 200.0f));
  EXPECT_EQ(carried(), "");
  input.release();
}

TEST_F(AssetsPanel, ModelsPlaceObjAtOnceAndConvertOthersFirst) {
  put("models/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  put("models/box.glb", "glb");
  // Blender stands in: it copies a converted model where it is told.
  testing::StandInBlender stand_in(dir_.path());
  const fs::path blender = testing::write_script(dir_.path() / "bin", "blender", stand_in.copy_asset());
  // Has to be set before the double click that starts the conversion, and stays in force until the
  // test ends.
  zem::testing::ScopedEnv use_it("ZEM_BLENDER", blender.string());
  open_and_draw();
  EXPECT_TRUE(marked("model_asset"));
  double_click_row("models/tri.obj");
  EXPECT_EQ(count_with("tri"), 1u);
  settle();
  double_click_row("models/box.glb");
  EXPECT_EQ(count_with("box"), 0u) << "a conversion comes first";
  EXPECT_EQ(status(), "Importing box.glb\u2026");
  // Waits for at most 6000 pauses of 10 ms, about a minute, so a conversion that hangs fails the
  // count below instead of blocking the run. No frame is drawn here, so it is poll_imports that
  // places the finished model.
  for (int i = 0; i < 6000 && state_.model_import && state_.model_import->pending > 0; ++i) {
    poll_imports(state_, view_record.camera);
    if (state_.model_import->pending > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(count_with("box"), 1u) << "placed once converted";
}

}  // namespace
}  // namespace zem_editor
