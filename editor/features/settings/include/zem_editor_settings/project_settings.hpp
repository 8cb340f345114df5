// The Project Settings window: working copies of the project's settings
// (zem.project) and of the editor's key bindings (controls.toml), edited
// through labelled rows and the Editor Controls page and written back on
// Save; and the capture of one key press for a rebinding. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_settings/controls_panel.hpp"
#include "zem_gui/context.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {

// The Project Settings window's working copies; the window is open exactly
// while one exists.
struct ProjectSettingsEdit {
  zem_resource::ProjectConfig config;
  Controls controls;
  // The Editor Controls page's capture: the action and slot being rebound
  // and the message of the last refused rebinding.
  ControlsPanelState controls_state;
  std::uint8_t tab = 0;  // 0 Project, 1 Editor Controls
};

// The settings feature's own record.
struct SettingsState {
  static constexpr std::string_view kTypeName = "zem_editor::SettingsState";
  std::optional<ProjectSettingsEdit> project_settings_edit;
};

// Opens the window on copies of the project's settings and the editor's
// bindings, replacing an open one; without a project only the status line
// says "Open or create a project first (Project menu)".
void open_project_settings(std::optional<ProjectSettingsEdit>& edit, EditorState& state);

// Draws the window while `edit` exists; Save writes what changed (the
// bindings, then the project with its physics applied at once), Cancel and
// the close button discard the edits. A failed write keeps the window.
void project_settings_window(zem_gui::Context& gui, EditorState& state, std::optional<ProjectSettingsEdit>& edit);

// What Save does with the edit: writes the changed bindings and project
// settings, applies them, and sets the status line. True when the window
// may close; a failure is reported and keeps it open.
bool save_project_settings(EditorState& state, ProjectSettingsEdit& edit);

// Takes the first key press of this frame (no repeat, no modifier key on
// its own) out of the context's input and answers its binding; none when
// the frame holds no such press.
std::optional<Binding> capture_key_event(zem_gui::Context& gui);

// ---- The rows of the Project tab ----

// The caption cell every row starts with: 12-point muted text in 110 × 22;
// an empty caption keeps the cell empty.
void settings_row_label(std::string_view label);
void text_setting_row(std::string_view label, std::string& text);
// A drop-down of the scene paths; choosing one sets `main_scene`.
void main_scene_row(std::string_view label, std::string& main_scene, const std::vector<std::string>& scenes);
// Width 320..7680 and height 240..4320 pixels.
void window_size_row(std::string_view label, std::uint32_t& width, std::uint32_t& height);
void window_flags_row(std::string_view label, bool& vsync, bool& fullscreen);
void simulation_row(std::string_view label, bool& enabled);
void gravity_row(std::string_view label, std::array<float, 3>& gravity);
void gravity_presets_row(std::string_view label, std::array<float, 3>& gravity);
// 30..240 steps per second.
void step_rate_row(std::string_view label, std::uint32_t& rate);

// The tab row: "Project" (0) and "Editor Controls" (1).
void settings_tabs(std::uint8_t& tab);
// "Save" and "Cancel", right-aligned; each click sets its flag.
void settings_save_cancel(bool& save_request, bool& cancel_request);

}  // namespace zem_editor
