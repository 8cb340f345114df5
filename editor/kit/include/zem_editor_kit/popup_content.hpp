// A popup's content: in a popup window of its own it fills that window;
// while no popup window exists (`in_own_window` clear) a floating window of
// the popup's default size inside the main window holds it, whose close
// button clears `open`.
#pragma once

#include <cfloat>

#include <imgui.h>

#include "zem_editor_kit/rows.hpp"

namespace zem_editor {

template <typename F>
void popup_content(bool in_own_window, const char* title, const PopupSizes& sizes, bool& open, F&& content) {
  if (in_own_window) {
    content();
    return;
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(sizes.width), static_cast<float>(sizes.height)),
                           ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(static_cast<float>(sizes.min_width), static_cast<float>(sizes.min_height)),
                                      ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::Begin(title, &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) content();
  ImGui::End();
}

}  // namespace zem_editor
