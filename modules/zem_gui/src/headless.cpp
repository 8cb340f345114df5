#include "zem_gui/headless.hpp"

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

}  // namespace zem_gui
