// The Export dialog as the editor hosts it: its pictographs read back
// through the editor tests' draw decoder, and the window system's close of
// the Export window through the main window's interface.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "draw_primitives.hpp"
#include "popup_rows.hpp"
#include "zem_editor/startup.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/testing/export_dialog_lane.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_gui/text.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

class ExportDialogLane : public testing::ExportDialogLane {};

TEST_F(ExportDialogLane, CardIconsAndTheResultsButtonsDrawTheirOwnGlyphs) {
  open_linux_hook_panel(dialog_, state_);
  state_.last_export = ExportDone{home() / "ZemBuilds" / "Fixture" / "linux", card("linux")};
  dialog_frame();
  dialog_frame();
  ASSERT_TRUE(mark("export_open_folder"));
  const auto drawn = gui_.record();
  // The glyph of a label's first character, in the GUI's code space.
  const auto first_char = [](std::string_view text) {
    const std::string gui = zem_gui::to_gui_text(text);
    unsigned int c = 0;
    ImTextCharFromUtf8(&c, gui.data(), gui.data() + gui.size());
    return static_cast<ImWchar>(c);
  };
  for (const auto& [id, platform] : dialog_.platform_states)
    EXPECT_TRUE(testing::drew_glyph(drawn, first_char(card(id).icon))) << id << " " << card(id).icon;
  EXPECT_TRUE(testing::drew_glyph(drawn, first_char("\xF0\x9F\x93\x82"))) << "Open folder";
  EXPECT_FALSE(testing::drew_replacement(drawn));
}

TEST_F(ExportDialogLane, TheWindowSystemsCloseOfTheEditorKeepsTheExportWindowWhileAnExportRuns) {
  // As the editor program has it: --wizard opens popup kind 8, and the
  // window system's close goes through the main window's interface.
  std::unique_ptr<EditorInterface> editor = main_window_interface(editor_ui_new(editor_registry()), ShellState{});
  StartupOptions options;
  options.wizard = true;
  editor->apply_startup_options(options, state_);
  ASSERT_EQ(testing::popup_marks(editor->open_popups()), std::vector<std::string_view>{"export_wizard"});
  auto [sender, receiver] = zem::make_channel<zem::Result<fs::path>>();
  state_.running_export = RunningExport{std::move(receiver), card("linux")};
  editor->close_popup(testing::popup_row("export_wizard"), state_);
  EXPECT_EQ(testing::popup_marks(editor->open_popups()), std::vector<std::string_view>{"export_wizard"})
      << "kept during the export";
  state_.running_export.reset();
  editor->close_popup(testing::popup_row("export_wizard"), state_);
  EXPECT_TRUE(testing::popup_marks(editor->open_popups()).empty()) << "closed once the export is over";
}

}  // namespace
}  // namespace zem_editor
