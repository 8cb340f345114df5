// The Export dialog and its wizard window in the headless lane: a temporary
// HOME and the build's own zem-player beside a test editor folder.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "export_rows.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_progress.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_export/export_wizard.hpp"
#include "zem_editor_export/testing/export_dialog_lane.hpp"
#include "zem_export_security/keys.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

// The dialog, and the windows over the feature's own record with the
// requests they make of the application.
class ExportDialogLane : public testing::ExportDialogLane {
protected:
  ExportState& exports() { return records_.exports(); }
  AppRequests& requests() { return records_.requests(); }

  // These wizards are separate from the fixture's dialog_. Tests that draw with build() or
  // dialog_frame() see dialog_, while tests that draw export_window_ui see the wizards held here,
  // so a state set on one has no effect on the other.
  testing::ExportRecords records_;
};

TEST_F(ExportDialogLane, OpensOnLinuxWithTheDefaultFolderInHome) {
  // Opening does the preparation the later checks read: it selects a platform, fills
  // platform_states in card order and sets key_note. None of that needs a drawn frame, which is
  // why these checks come before dialog_frame().
  open_linux_hook_panel(dialog_, state_);
  EXPECT_TRUE(dialog_.open);
  EXPECT_FALSE(dialog_.steam_mode);
  EXPECT_EQ(dialog_.selected, "linux");
  ASSERT_EQ(dialog_.platform_states.size(), 11u);
  EXPECT_EQ(dialog_.platform_states.front().first, "linux");
  // The player is looked for beside the editor program, so the Ready state carries the path in the
  // test editor folder and not one from the machine running the test.
  EXPECT_EQ(dialog_.platform_states.front().second.value,
            PlatformState(PlatformState::Ready{editor_dir_ / "zem-player"}).value);
  EXPECT_TRUE(std::holds_alternative<KeyError>(dialog_.key_note)) << "no key yet";
  // The default is home, then ZemBuilds, the project name and the platform id. Later tests rely on
  // the same layout to find the exported folder.
  const fs::path folder = home() / "ZemBuilds" / "Fixture" / "linux";
  EXPECT_EQ(select_export_target(dialog_, state_), folder);

  // drew() and mark() look at what was drawn, so a frame must be drawn after each change of state
  // and before it is checked.
  dialog_frame();
  // The literal is split because a hex escape takes in every hex digit after it: the F of Fixture
  // would otherwise be read as part of \x9C. The bytes are the UTF-8 curly quotes.
  EXPECT_TRUE(
      drew("Ship \xE2\x80\x9C"
           "Fixture\xE2\x80\x9D"))
      << drawn_;
  EXPECT_TRUE(drew("DESKTOP")) << drawn_;
  EXPECT_TRUE(drew("Writes a folder with the game and its executable.")) << drawn_;
  EXPECT_TRUE(drew("Player: " + (editor_dir_ / "zem-player").string())) << drawn_;
  EXPECT_TRUE(drew(folder.string())) << drawn_;
  EXPECT_FALSE(drew("Publisher key")) << "Standard shows no key rows";
  const auto pill = mark("linux_pill");
  ASSERT_TRUE(pill);
  // The three pills cover different states: Linux has its player and uses the success colour,
  // Android is only a guide and is muted, and Xbox uses the accent.
  EXPECT_TRUE(has_colour(*pill, to_gui(export_palette(false).success)));
  EXPECT_TRUE(has_colour(*mark("android_pill"), to_gui(export_palette(false).muted)));
  EXPECT_TRUE(has_colour(*mark("xbox_pill"), to_gui(export_palette(false).accent)));

  // A second opening keeps the earlier choice.
  dialog_.selected = "windows";
  open_linux_hook_panel(dialog_, state_);
  EXPECT_EQ(dialog_.selected, "windows");

  // Without a project only the status line changes.
  EditorState empty = new_editor_state();
  // A fresh dialog is needed here, since dialog_ is already open and could not show that the two
  // calls left it closed and without a selection.
  ExportDialogState closed;
  open_linux_hook_panel(closed, empty);
  open_steam_hook_panel(closed, empty);
  EXPECT_FALSE(closed.open);
  EXPECT_FALSE(closed.selected);
  ASSERT_TRUE(empty.status);
  EXPECT_EQ(empty.status->text, "Open or create a project first (Project menu)");
}

TEST_F(ExportDialogLane, AliasesShowTheirCardsAndUnknownIdsShowNothing) {
  open_linux_hook_panel(dialog_, state_);
  dialog_.selected = "macos";
  // The alias is resolved before the folder is built, so "macos" ends in mac, the card's own id,
  // and the same export does not land in two folders depending on how the platform was named.
  EXPECT_EQ(select_export_target(dialog_, state_), home() / "ZemBuilds" / "Fixture" / "mac");
  dialog_frame();
  EXPECT_TRUE(drew("Mac")) << drawn_;
  // This has to run before the state is replaced below, as the bundle text depends on the card
  // being Ready.
  EXPECT_FALSE(drew("a .app bundle")) << "no Mac player here: " << drawn_;
  // With a Mac player the body names the bundle.
  for (auto& [id, s] : dialog_.platform_states)
    if (id == "mac") s = PlatformState{PlatformState::Ready{"/players/mac/zem-player"}};
  dialog_frame();
  EXPECT_TRUE(drew("Writes a .app bundle. Copy it to a computer running this system to play.")) << drawn_;

  dialog_.selected = "html5";
  EXPECT_EQ(select_export_target(dialog_, state_), home() / "ZemBuilds" / "Fixture" / "web");
  dialog_.selected = "nowhere";
  // An id with no card gives an empty target instead of a folder named after the unknown id, and
  // the frame below then draws no export button.
  EXPECT_FALSE(select_export_target(dialog_, state_));
  dialog_frame();
  EXPECT_FALSE(mark("export_go"));

  // A chosen folder serves every platform alike.
  dialog_.output_folder = dir_.path() / "mine";
  dialog_.selected = "web";
  // The chosen folder is used exactly as given: neither the project name nor the platform id is
  // appended, so the result is mine and not mine/web.
  EXPECT_EQ(select_export_target(dialog_, state_), dir_.path() / "mine");
}

TEST_F(ExportDialogLane, WebResetsEncryptedToStandardAndKeepsSigned) {
  open_linux_hook_panel(dialog_, state_);
  // Opening fills in the states, so the override must come after it. A Ready web card is needed
  // for the body text checked at the end.
  for (auto& [id, s] : dialog_.platform_states)
    if (id == "web") s = PlatformState{PlatformState::Ready{"/players/web/zem-player.wasm"}};
  dialog_.selected = "web";
  dialog_.protection = ProtectionMode::Encrypted;
  // Encrypted is set directly, as if left over from another platform. Drawing the frame is what
  // puts it back to Standard, so no click is involved.
  dialog_frame();
  EXPECT_EQ(dialog_.protection, ProtectionMode::Standard);
  EXPECT_TRUE(drew("Plain game files, as before")) << drawn_;
  // Encrypted cannot be chosen for the web; Signed can.
  click("protect_encrypted", build());
  EXPECT_EQ(dialog_.protection, ProtectionMode::Standard);
  click("protect_signed", build());
  EXPECT_EQ(dialog_.protection, ProtectionMode::Signed);
  // One more frame shows that the reset on drawing applies to Encrypted only: Signed survives it,
  // and the key rows appear because the mode is no longer Standard.
  dialog_frame();
  EXPECT_EQ(dialog_.protection, ProtectionMode::Signed);
  EXPECT_TRUE(drew("Publisher key")) << drawn_;
  EXPECT_TRUE(drew("None yet")) << drawn_;
  EXPECT_FALSE(drew("No publisher key yet")) << "the key buttons address a missing key";
  EXPECT_TRUE(mark("generate_key"));
  EXPECT_TRUE(mark("import_key"));
  EXPECT_TRUE(drew("The private key stays in your Zem settings folder")) << drawn_;
  EXPECT_TRUE(drew("Writes a web page (index.html + game files) for any web host")) << drawn_;
}

TEST_F(ExportDialogLane, GenerateKeyWritesAnOwnerOnlyKeyInTheSettingsFolder) {
  open_linux_hook_panel(dialog_, state_);
  dialog_.protection = ProtectionMode::Signed;
  dialog_frame();
  // Importing only raises a flag for the caller and creates nothing itself, so the key is still
  // missing and the generate button is still there for the next click.
  click("import_key", build());
  EXPECT_TRUE(flags_.import_publisher_key);
  click("generate_key", build());
  const fs::path key = settings() / "keys" / "publisher.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds. 0600 means
  // the owner may read and write and nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(std::holds_alternative<KeyFingerprint>(dialog_.key_note));
  const std::string fingerprint = std::get<KeyFingerprint>(dialog_.key_note).text;
  // The key is loaded again through the security library, so the fingerprint shown in the dialog
  // is compared with one worked out from the stored key and not with itself.
  auto loaded = sec::export_publisher_key(std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(fingerprint, sec::publisher_fingerprint(loaded->public_key()));
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "Created your publisher key (" + fingerprint + "). Back up " + key.string() +
                                     ": builds you publish only trust this key.");
  // Once key_note holds a fingerprint, the next frame replaces the generate and import buttons
  // with the one that shows the key file.
  dialog_frame();
  EXPECT_TRUE(drew(fingerprint)) << fingerprint << " in:\n" << drawn_;
  EXPECT_FALSE(mark("generate_key"));
  EXPECT_FALSE(mark("import_key"));
  EXPECT_TRUE(mark("show_key_file"));
  // Nothing of the key is in the project.
  for (const auto& e : fs::recursive_directory_iterator(project_))
    EXPECT_EQ(e.path().filename().string().find("publisher"), std::string::npos) << e.path();

  // Generating again never replaces the key: the refusal is reported.
  dialog_.key_note = std::monostate{};
  // Clearing key_note above brings the generate button back although the key file exists; without
  // it there would be nothing to click. The contents are kept to compare after the attempt.
  const std::string before = read(key);
  dialog_frame();
  const std::size_t lines = console_lines();
  click("generate_key", build());
  EXPECT_EQ(read(key), before);
  EXPECT_EQ(console_lines(), lines + 1);
  // The refused attempt still ends with the fingerprint in key_note, so the dialog shows the
  // existing key again and does not go on offering to create one.
  EXPECT_TRUE(std::holds_alternative<KeyFingerprint>(dialog_.key_note));
}

TEST_F(ExportDialogLane, ExportGoWritesARunnableFolderAndShowsTheResult) {
  open_linux_hook_panel(dialog_, state_);
  dialog_frame();
  click("export_go", build());
  // The export may already have finished during the frames the click draws, so either a running
  // export or a result proves that it started.
  ASSERT_TRUE(state_.running_export || state_.last_export) << drawn_;
  // The export ends on a later frame, so frames are drawn until the result arrives, with 240 as
  // the limit that keeps a stuck export from hanging the test.
  ASSERT_TRUE(frames_until(
      build(), [&] { return state_.last_export.has_value(); }, 240));
  dialog_frame();
  // The message after the assertion is evaluated only when it fails, so reading ExportFailed does
  // not throw on a successful export.
  ASSERT_TRUE(std::holds_alternative<ExportDone>(*state_.last_export))
      << std::get<ExportFailed>(*state_.last_export).message;
  const fs::path folder = home() / "ZemBuilds" / "Fixture" / "linux";
  EXPECT_EQ(std::get<ExportDone>(*state_.last_export).folder, folder);
  EXPECT_TRUE(drew("\xE2\x9C\x94 Exported")) << drawn_;
  EXPECT_TRUE(mark("export_run_game"));
  EXPECT_TRUE(mark("export_open_folder"));
  EXPECT_FALSE(mark("export_play_browser"));
  EXPECT_TRUE(fs::exists(folder / sec::kExportMarkerFile));
  EXPECT_TRUE(fs::exists(folder / "game" / "zem.project"));
  // The folder's game program runs.
  const auto version = zem::testing::start_program((folder / "Fixture").string(), {"--version"}, dir_.path()).wait();
  EXPECT_EQ(version.status, 0) << version.err;
  // The literal must match the version the built player prints, so it has to change together with
  // that version.
  EXPECT_NE(version.out.find("0.1.5"), std::string::npos) << version.out;

  // Another platform clears the result; back on Linux nothing shows.
  click("windows", build());
  // Changing the platform removes the result from the state and does not merely hide it, which is
  // why returning to Linux below does not bring it back.
  EXPECT_FALSE(state_.last_export);
  click("linux", build());
  EXPECT_FALSE(drew("Exported"));
}

TEST_F(ExportDialogLane, WhileAnExportRunsCardsAndClosingAreRefused) {
  // This wizard does not share dialog_'s fields. It needs the editor program's path before
  // opening, because the players are looked for beside it.
  exports().export_wizard.editor_program = dialog_.editor_program;
  open_linux_hook_panel(exports().export_wizard, state_);
  // The test keeps the sending end, so the export counts as running until something is sent. No
  // real export or timing is involved.
  auto [sender, receiver] = zem::make_channel<zem::Result<fs::path>>();
  state_.running_export = RunningExport{std::move(receiver), card("linux")};
  // A pending settings change of the inline Hook panel.
  HookPanelState& panel = exports().export_wizard.hook_panel_state;
  panel.hook_id = "demo";
  panel.project_folder = project_;
  hook_host::set_hook_setting(panel.values, "app.name", zem_toml::Value(std::string("Fixture"), {}));
  // The time stamp marks the values as changed but not yet saved. Closing the window is expected
  // to write them out and clear it.
  panel.settings_changed_at = std::chrono::steady_clock::now();

  auto window = [&] { export_window_ui(gui_, state_, exports(), requests(), false); };
  frame(window);
  body_frame(exports().export_wizard);
  EXPECT_TRUE(drew("Copying your game\xE2\x80\xA6")) << drawn_;
  EXPECT_FALSE(mark("export_go"));
  click("windows", window);
  EXPECT_EQ(exports().export_wizard.selected, "linux") << "cards ignore clicks while an export runs";

  // The list of popup marks follows the open flags, so it also shows whether a close was accepted.
  EXPECT_EQ(records_.open_popup_marks(state_), std::vector<std::string_view>{"export_wizard"});
  records_.close_popup("export_wizard", state_);
  EXPECT_TRUE(exports().export_wizard.open) << "closing during an export keeps the window";
  EXPECT_EQ(records_.open_popup_marks(state_), std::vector<std::string_view>{"export_wizard"});
  // A refused close has no side effects: the pending settings are not written either, and they
  // wait for the close that succeeds.
  EXPECT_FALSE(fs::exists(project_ / "hooks.settings.toml"));
  frame(window);
  EXPECT_TRUE(mark("export_choose_folder")) << "still drawn the next frame";

  // Sending only queues the failure. poll_export moves it into the state, and until that has
  // happened the window still counts as exporting and refuses to close.
  sender.send(zem::Result<fs::path>(std::unexpected(zem::Error("the disk is full"))));
  poll_export(state_);
  body_frame(exports().export_wizard);
  EXPECT_TRUE(drew("Export failed: the disk is full")) << drawn_;
  records_.close_popup("export_wizard", state_);
  EXPECT_FALSE(exports().export_wizard.open);
  EXPECT_TRUE(records_.open_popup_marks(state_).empty());
  EXPECT_NE(read(project_ / "hooks.settings.toml").find("name = \"Fixture\""), std::string::npos)
      << "the Hook settings are saved as the window closes";
  EXPECT_FALSE(panel.settings_changed_at);

  exports().hook_manager.open = true;
  exports().steam_export_wizard.open = true;
  // The order of the marks matters in this comparison: the Hook manager comes before the Steam
  // window.
  EXPECT_EQ(records_.open_popup_marks(state_), (std::vector<std::string_view>{"hook_manager", "steam_export"}));
  records_.close_popup("hook_manager", state_);
  EXPECT_FALSE(exports().hook_manager.open);
  records_.close_popup("steam_export", state_);
  EXPECT_FALSE(exports().steam_export_wizard.open);
}

TEST_F(ExportDialogLane, ASteamCardServedByAHookOpensOnlyTheSteamWindow) {
  open_linux_hook_panel(exports().export_wizard, state_);
  // The second value is the Hook's protocol. With 1 the Hook has its own window, so the click
  // leads there; with 0 the dialog exports through the Hook, as the next test shows.
  for (auto& [id, s] : exports().export_wizard.platform_states)
    if (id == "steam") s = PlatformState{PlatformState::ReadyHook{{home() / "hooks/steam", 1}}};
  exports().export_wizard.output_folder = dir_.path() / "mine";
  auto window = [&] { export_window_ui(gui_, state_, exports(), requests(), false); };
  frame(window);
  click("steam", window);
  EXPECT_FALSE(exports().export_wizard.open);
  // The click hands over to the other wizard and leaves this one's selection and chosen folder
  // alone, so reopening it finds the earlier choices. A plain selection, further down, does clear
  // the folder.
  EXPECT_EQ(exports().export_wizard.selected, "linux") << "the selection does not change";
  EXPECT_EQ(exports().export_wizard.output_folder, dir_.path() / "mine");
  EXPECT_TRUE(exports().steam_export_wizard.open);
  EXPECT_TRUE(exports().steam_export_wizard.steam_mode);
  EXPECT_EQ(exports().steam_export_wizard.selected, "steam");

  // The Steam window has no grid; its card is the one selected.
  frame([&] { export_window_ui(gui_, state_, exports(), requests(), true); });
  EXPECT_FALSE(mark("linux"));
  body_frame(exports().steam_export_wizard);
  EXPECT_TRUE(drew("Steam export")) << drawn_;
  EXPECT_TRUE(drew("Configure, validate, package and publish your game through the installed Steam Hook."));
  EXPECT_FALSE(drew("DESKTOP"));
  EXPECT_TRUE(drew("Join Steamworks \xE2\x86\x97")) << drawn_;
  EXPECT_TRUE(drew("Already approved? Enable the Hook Manager Circuit")) << drawn_;

  // Without a Hook the card only selects.
  for (auto& [id, s] : exports().export_wizard.platform_states)
    if (id == "steam") s = PlatformState{PlatformState::RequestAccess{}};
  // The first click closed this window, so it must be opened again before the card can be clicked
  // a second time.
  exports().export_wizard.open = true;
  frame(window);
  click("steam", window);
  EXPECT_EQ(exports().export_wizard.selected, "steam");
  EXPECT_TRUE(exports().export_wizard.open);
  EXPECT_FALSE(exports().export_wizard.output_folder) << "another card clears the chosen folder";
}

TEST_F(ExportDialogLane, TheSteamWindowWithAJobHookShowsOnlyItsHeadAndTheHookPanel) {
  ExportDialogState& steam = exports().steam_export_wizard;
  open_steam_hook_panel(steam, state_);
  for (auto& [id, s] : steam.platform_states)
    if (id == "steam") s = PlatformState{PlatformState::ReadyHook{{home() / "hooks/steam", 1}}};
  body_frame(steam);
  body_frame(steam);
  EXPECT_TRUE(drew("Steam export")) << drawn_;
  EXPECT_TRUE(drew("Ready (hook)")) << drawn_;
  EXPECT_TRUE(drew("managed by the Hook Manager")) << drawn_;
  EXPECT_TRUE(mark("hook_stage_validate"));
  // Drawing the body ties the inline panel to the Hook of the selected card. The dialog's own
  // output, protection and export rows are left out, since the panel's stages take their place.
  EXPECT_EQ(steam.hook_panel_state.hook_id, "steam");
  EXPECT_FALSE(mark("export_go"));
  EXPECT_FALSE(mark("export_output_folder"));
  EXPECT_FALSE(drew("PROTECTION"));

  // Protocol 0: the dialog exports through the Hook itself.
  for (auto& [id, s] : steam.platform_states)
    if (id == "steam") s = PlatformState{PlatformState::ReadyHook{{home() / "hooks/steam", 0}}};
  // Only the protocol number changed from 1 to 0, and the same window now draws the export button
  // again.
  body_frame(steam);
  EXPECT_TRUE(drew("Exported by the installed Steam hook (" + (home() / "hooks/steam").string() + ").")) << drawn_;
  EXPECT_TRUE(mark("export_go"));
}

// The cases share dialog_ and state_, and what one changes stays for the next: the editor program
// set by "no player" is still in place for "scene save". A new case must set whatever it relies
// on.
TEST_F(ExportDialogLane, EachRefusalOfTheStartIsReportedOnceAndStartsNothing) {
  open_linux_hook_panel(dialog_, state_);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> starts;  // how the one console line begins; none: nothing reported
  };
  // The returned function runs later, in the loop, so id and mode are captured by value;
  // references to these parameters would dangle by then.
  auto select = [&](std::string id, ProtectionMode mode) {
    return [this, id, mode] {
      dialog_.selected = id;
      dialog_.protection = mode;
    };
  };
  const std::string no_key = "No publisher key yet. Create one in Export \xE2\x86\x92 Protection (Generate key)";
  // The expected texts also fix the order of the checks. No key exists in any case, yet Android
  // with Signed reports the platform's refusal and not the missing key, and with Standard it gets
  // as far as the guide's text.
  const Case cases[] = {
      {"no selection", [&] { dialog_.selected.reset(); }, std::nullopt},
      {"running",
       [&] {
         select("linux", ProtectionMode::Standard)();
         auto [s, r] = zem::make_channel<zem::Result<fs::path>>();
         state_.running_export = RunningExport{std::move(r), card("linux")};
       },
       "An export is already in progress"},
      {"web encrypted", select("web", ProtectionMode::Encrypted), "Web builds can't be encrypted"},
      {"android signed", select("android", ProtectionMode::Signed),
       "Android builds don't support protected exports yet"},
      {"no key", select("linux", ProtectionMode::Signed), no_key},
      {"guide", select("android", ProtectionMode::Standard), "Coming later: mobile builds need touch input"},
      {"no player",
       [&] {
         select("linux", ProtectionMode::Standard)();
         dialog_.editor_program = dir_.path() / "bare" / "zem-editor";
       },
       "No Linux player was found next to Zem."},
      {"scene save",
       [&] {
         select("linux", ProtectionMode::Standard)();
         const fs::path scene = project_ / *state_.scene_path;
         fs::remove(scene);
         fs::create_directories(scene / "in-the-way");
         state_.saved_scene = {};
       },
       ""},  // the save's own error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t lines = console_lines();
    // The "running" case begins with an export in progress, so the test is that this did not
    // change, not that it is false.
    const bool running = state_.running_export.has_value();
    EXPECT_FALSE(start_dialog_export(dialog_, state_));
    const std::vector<std::string> reported = console_since(lines);
    if (!c.starts) {
      EXPECT_TRUE(reported.empty());
    } else {
      // Exactly one line is allowed, so a refusal reported by two layers fails here. Only the
      // beginning is compared, and an empty expected text accepts whatever the line says.
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_TRUE(reported[0].starts_with(*c.starts)) << reported[0];
    }
    EXPECT_EQ(state_.running_export.has_value(), running) << "nothing started";
    // An export left in place would make every later case stop at "already in progress" before
    // reaching its own refusal.
    state_.running_export.reset();
  }
}

TEST_F(ExportDialogLane, StateLabelsAndTheWizardsSizes) {
  struct Case {
    std::optional<PlatformState> state;
    std::string_view label;
    Rgba colour;
  };
  const ExportPalette& p = export_palette(false);
  // The guide rows pin down the label rule: the text must begin with the whole of "Coming later".
  // "Coming lat" is too short and "Not Coming later" has it in the wrong place, so both fall back
  // to "Guide".
  const Case cases[] = {
      {PlatformState{PlatformState::Ready{}}, "Ready", p.success},
      {PlatformState{PlatformState::BuildsPlayer{}}, "Builds player", p.accent},
      {PlatformState{PlatformState::NeedsPlayer{}}, "Needs player", p.warning},
      {PlatformState{PlatformState::Guide{"Coming later"}}, "Coming later", p.muted},
      {PlatformState{PlatformState::Guide{"Coming lat"}}, "Guide", p.muted},
      {PlatformState{PlatformState::Guide{"Not Coming later"}}, "Guide", p.muted},
      {PlatformState{PlatformState::RequestAccess{}}, "Request access", p.accent},
      {PlatformState{PlatformState::ReadyHook{}}, "Ready (hook)", p.success},
      {std::nullopt, "Guide", p.muted},
  };
  for (const Case& c : cases) {
    // A platform without a known state is passed as a null pointer, which must give the same label
    // and colour as a plain guide.
    const PlatformState* s = c.state ? &*c.state : nullptr;
    EXPECT_EQ(platform_state_label(s), c.label);
    EXPECT_EQ(platform_state_colour(s, false), c.colour) << c.label;
  }
  EXPECT_EQ(export_palette(true).accent, (Rgba{0x76, 0x51, 0xD5, 255}));
  EXPECT_EQ(export_palette(false).accent, (Rgba{0x98, 0x75, 0xF5, 255}));

  // The width has a lower and an upper limit: 300 is raised to 320 and 3000 is cut to 560, while
  // 500 falls between them and gives 452, which is 48 less.
  EXPECT_EQ(wizard_content_width(300.0f), 320.0f);
  EXPECT_EQ(wizard_content_width(500.0f), 452.0f);
  EXPECT_EQ(wizard_content_width(3000.0f), 560.0f);
  // The height is tested at a small window, where 250 gives 200, and at a large one, where 1000
  // gives 910.
  EXPECT_EQ(wizard_scroll_height(250.0f), 200.0f);
  EXPECT_EQ(wizard_scroll_height(1000.0f), 910.0f);
}

TEST_F(ExportDialogLane, TheWizardReturnsItsRequestsAsBits) {
  ExportDialogState& wizard = exports().export_wizard;
  wizard.editor_program = dialog_.editor_program;
  EXPECT_EQ(export_wizard(gui_, state_, wizard), 0u) << "closed: nothing";
  open_linux_hook_panel(wizard, state_);
  // The import button belongs to the key rows, which Standard does not draw, and it appears only
  // while there is no key.
  wizard.protection = ProtectionMode::Signed;
  std::uint32_t bits = 0;
  // The bits are gathered over all frames drawn, because a request returned by one frame would be
  // lost if a later frame's zero replaced it.
  auto window = [&] { bits |= export_wizard(gui_, state_, wizard); };
  frame(window);
  click("export_choose_folder", window);
  EXPECT_EQ(bits, kWizardChooseFolder);
  // Without this reset the folder bit from the first click would still be set, and the exact
  // comparison below would fail.
  bits = 0;
  click("import_key", window);
  EXPECT_EQ(bits, kWizardImportKey);

  // Through the popup's content the bits become requests to the application.
  requests().clear();
  auto popup = [&] { export_window_ui(gui_, state_, exports(), requests(), false); };
  frame(popup);
  click("export_choose_folder", popup);
  ASSERT_EQ(requests().size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ChooseExportFolder>(requests()[0]));
  // The request records which window asked, so the application can put the chosen folder into the
  // right wizard. It is false here because the popup is drawn as the general window.
  EXPECT_FALSE(std::get<ChooseExportFolder>(requests()[0]).steam);
}

}  // namespace
}  // namespace zem_editor
