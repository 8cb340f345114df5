/*
 * Tells whether the user is neither pressing nor typing: no mouse button is down and ImGui wants
 * no text input.
 */
#include "zem_editor_kit/at_rest.hpp"

#include <algorithm>
#include <iterator>

#include <imgui.h>

namespace zem_editor {

bool interface_at_rest(const zem_gui::Context& gui) {
  const ImGuiIO& io = gui.raw()->IO;
  const bool pointer_held =
      std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool down) { return down; });
  return !pointer_held && !io.WantTextInput;
}

}  // namespace zem_editor
