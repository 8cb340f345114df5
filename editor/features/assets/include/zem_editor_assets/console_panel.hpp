// The Console panel: the lines of the running application's Console
// resource in their level colours, "Clear", and on error lines a button that
// hands the line to the assistant. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zem_core/console.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// The ask button's text on a line, or none where it does not show: only
// on error lines; without a project "Ask Orvo"; with one only while its
// assistant is on, "Ask Orvo" in the friendly style, else "Explain error".
std::optional<std::string_view> console_ask_label(const EditorState& state, const zem_core::ConsoleLine& line);

// What the ask button hands the assistant for a line.
std::string console_ask_request(const zem_core::ConsoleLine& line);

// Draws the panel into the current window for one frame.
void console_panel(EditorContext& ctx);

// The Console header's frameless "Clear"; a click sets `clear_request`.
void console_clear_button(bool& clear_request);

}  // namespace zem_editor
