/*
 * Asks the user, in a modal dialog drawn anew each frame, whether a project may start its MCP
 * server. The result stays empty while the question is open and becomes true or false in the frame
 * the user answers, which is when MainWindowInterface passes it on to the application.
 */
#include "zem_editor/ui/mcp_consent.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

std::optional<bool> mcp_consent_dialog(zem_gui::Context& gui, const McpConsentRequest& request) {
  zem_gui::ContextScope scope(gui);
  std::optional<bool> answer;
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(screen->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window grow to fit its text, while the width stays at 520.
  ImGui::SetNextWindowSize(ImVec2(520.0f, 0.0f), ImGuiCond_Always);
  bool open = true;
  zem_gui::modal("mcp_consent", open, [&] {
    section_label("Run this project's MCP server?");
    // The text goes through "%s" because a percent sign in a folder name would otherwise be read
    // as a format.
    ImGui::TextWrapped("%s", fmt::format("The project {} asks to start the program {}. It runs with your rights and "
                                         "listens on 127.0.0.1. Allow it only if you trust this project.",
                                         request.project.string(), request.program.string())
                                 .c_str());
    // The check below covers only the files the Circuit's manifest names
    // as its server; whatever else of the folder they run is not checked.
    ImGui::TextWrapped("%s", fmt::format("Zem checks only the server files its manifest names; other files in {} "
                                         "that the server runs are not checked, and may change without asking again.",
                                         (request.project / "circuits" / "zem.mcp").string())
                                 .c_str());
    ImGui::TextWrapped("%s", fmt::format("SHA-256 {}", request.sha256).c_str());
    ImGui::Spacing();
    if (editor_button("Allow").clicked) answer = true;
    mark_last_item("mcp_allow");
    ImGui::SameLine();
    if (editor_button("Not now").clicked) answer = false;
    mark_last_item("mcp_decline");
  });
  // Closing the dialog without a button counts as a refusal; a button clicked in the same frame
  // keeps its own answer.
  if (!open && !answer) answer = false;
  return answer;
}

}  // namespace zem_editor
