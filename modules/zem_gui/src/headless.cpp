#include "zem_gui/headless.hpp"

#include "zem_gui/widgets.hpp"

namespace zem_gui {

ImDrawData* run_frame(Context& context, ImVec2 size, const std::function<void()>& build, float delta) {
  context.begin_frame(size, delta);
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(
      "##screen", nullptr,
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  build();
  ImGui::End();
  return context.end_frame();
}

bool click_mark(Context& context, std::string_view mark, const std::function<void()>& frame) {
  frame();
  const auto it = context.marks().find(mark_id(mark));
  if (it == context.marks().end()) return false;
  context.pointer_moved(it->second.GetCenter());
  frame();
  context.pointer_button(0, true);
  frame();
  context.pointer_button(0, false);
  frame();
  return true;
}

}  // namespace zem_gui
