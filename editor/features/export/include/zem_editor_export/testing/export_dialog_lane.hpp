// The Export dialog in the headless lane of the export pages, the editor
// "running" from a folder of its own with this build's player beside it.
// The test program defines ZEM_PLAYER_PROGRAM, the player's path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_progress.hpp"
#include "zem_editor_export/testing/export_lane.hpp"
#include "zem_export_security/export.hpp"

namespace zem_editor::testing {

class ExportDialogLane : public ExportLane {
protected:
  void SetUp() override {
    // Linked where the file system allows (debug programs are large).
    editor_dir_ = dir_.path() / "editor";
    std::filesystem::create_directories(editor_dir_);
    std::error_code ec;
    std::filesystem::create_hard_link(ZEM_PLAYER_PROGRAM, editor_dir_ / "zem-player", ec);
    if (ec) std::filesystem::copy_file(ZEM_PLAYER_PROGRAM, editor_dir_ / "zem-player");
    dialog_.editor_program = editor_dir_ / "zem-editor";
  }

  std::function<void()> build() {
    return [&] {
      poll_export(state_);
      export_dialog(gui_, dialog_, "Fixture", state_, false, flags_);
    };
  }
  void dialog_frame() {
    flags_ = {};
    frame(build());
  }
  // The dialog of a window drawn into the frame's own window, so that its
  // text is logged (a window of its own ends the log when it ends).
  void body_frame(ExportDialogState& wizard) {
    frame([&] {
      ExportDialogFlags flags;
      export_dialog(gui_, wizard, "Fixture", state_, false, flags);
    });
  }

  static zem_export_security::ExportCard card(std::string_view id) {
    auto c = registry_card_of(id);
    EXPECT_TRUE(c) << id;
    return c ? *c : zem_export_security::ExportCard{};
  }

  std::filesystem::path editor_dir_;
  ExportDialogState dialog_;
  ExportDialogFlags flags_;
};

}  // namespace zem_editor::testing
