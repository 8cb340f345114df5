// A window over a rectangle of the screen, without decoration, as the main
// window's strips (header, status bar) draw in tests that draw them alone.
#pragma once

#include <imgui.h>

namespace zem_editor::testing {

template <typename F>
void strip(const char* id, ImVec2 pos, ImVec2 size, F&& contents) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  contents();
  ImGui::End();
}

}  // namespace zem_editor::testing
