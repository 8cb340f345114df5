// The editor's main window: the whole interface drawn once per frame (the
// dock of header, status bar, side docks and central area, the start page,
// the status notice and the dialogs drawn inside the window), with the
// frame's bookkeeping: the view guard, files dropped on the window, the
// backdrop flag and the polling of background work. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// What a frame takes from outside the GUI context: the time now (the
// notice's clock) and the files dropped on the window since the last frame.
struct MainFrameInput {
  MonotonicTime now;
  std::vector<std::string> dropped_files;
};

// How long the status notice stays, in seconds (exactly this long still shows it).
inline constexpr double kNoticeSeconds = 4.0;

// Draws one frame of the main window inside the context's current frame and
// window, changing the state and the interface record in place; what the
// application must do afterwards is left in `ui.actions`.
void build_main_ui(EditorContext& ctx, MainFrameInput input);
// The same over a context of the program's features lent `ui`, `shell` and
// `view`.
void build_main_ui(zem_gui::Context& gui, EditorState& state, EditorUi& ui, ShellState& shell, ViewRecord& view,
                   MainFrameInput input);

// The interface the editor program runs: the main window above, no popup
// windows yet.
std::unique_ptr<EditorInterface> main_window_interface(EditorUi ui, ShellState shell);

}  // namespace zem_editor
