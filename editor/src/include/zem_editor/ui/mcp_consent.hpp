// The question asked before a project's MCP server program first runs, and
// again whenever that program changes.
#pragma once

#include <optional>

#include "zem_editor_model/mcp.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// Draws the question as a modal in the main window; true when the user
// allowed the program, false when declined, none while unanswered.
std::optional<bool> mcp_consent_dialog(zem_gui::Context& gui, const McpConsentRequest& request);

}  // namespace zem_editor
