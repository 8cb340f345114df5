// The shell's own record between frames: the left dock, whether the popups
// have windows of their own, the New Project wizard, the shortcuts window,
// and the Console errors the status bar took in. One
// exists per editor process, installed in the editor's context as a state;
// main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zem_editor_shell/new_project.hpp"

namespace zem_editor {

// The left dock's tabs, in the order of its panels.
enum class LeftTab : std::uint8_t { Objects, Assets };

struct ShellState {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::ShellState";

  bool left_dock_open = true;
  LeftTab left_tab = LeftTab::Objects;
  bool popup_windows_open = false;                    // written by the frame driver
  std::optional<NewProjectForm> new_project_state{};  // the wizard, open while set
  bool show_shortcuts = false;
};

}  // namespace zem_editor
