// The Console panel: the lines of the running application's Console
// resource in their level colours, "Clear", and on error lines a button that
// hands the line to the assistant; and its two items of the status bar.
// Main thread only.
#pragma once

#include <cstdint>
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

// ---- The status bar's Console items ----

// The Console resource's error counter; 0 without one.
std::uint64_t console_errors(const EditorState& state);
// The new-error indicator's hover text: "1 new error in the console", ...
std::string new_errors_text(std::uint64_t count);
// Whether errors came since the Console last showed, while it is hidden.
bool console_has_new_errors(const EditorContext& ctx);
// "● N": a click shows the Console.
void console_new_errors_item(EditorContext& ctx);
// "Console ▸" or "Console ▾": a click shows or hides the Console. While
// the Console shows, it takes its errors in as seen.
void console_toggle_item(EditorContext& ctx);

}  // namespace zem_editor
