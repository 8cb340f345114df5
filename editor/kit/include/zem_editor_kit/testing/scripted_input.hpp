// Pointer and key input scripted over a headless GUI context for the panel
// tests: each step is followed by a frame drawn by the test's own function.
#pragma once

#include <functional>
#include <utility>

#include <imgui.h>

#include "zem_gui/context.hpp"
#include "zem_gui/input.hpp"

namespace zem_editor::testing {

class ScriptedInput {
public:
  ScriptedInput(zem_gui::Context& gui, std::function<void()> frame) : gui_(gui), frame_(std::move(frame)) {}

  void press(ImVec2 at, int button = 0) {
    gui_.pointer_moved(at);
    frame_();
    gui_.pointer_button(button, true);
    frame_();
  }
  void release(int button = 0) {
    gui_.pointer_button(button, false);
    frame_();
  }
  void click(ImVec2 at, int button = 0) {
    press(at, button);
    release(button);
  }
  // Presses at `from` and moves to `to` over `steps` frames; the button
  // stays down until release().
  void drag_to(ImVec2 from, ImVec2 to, int button = 0, int steps = 4) {
    press(from, button);
    for (int k = 1; k <= steps; ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(steps);
      gui_.pointer_moved(ImVec2(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f));
      frame_();
    }
  }
  void key(zem_gui::NamedKey key) {
    gui_.key_event(zem_gui::KeyEvent{.key = key, .pressed = true, .repeat = false, .modifiers = {}, .scancode = -1});
    frame_();
    gui_.key_event(zem_gui::KeyEvent{.key = key, .pressed = false, .repeat = false, .modifiers = {}, .scancode = -1});
    frame_();
  }

private:
  zem_gui::Context& gui_;
  std::function<void()> frame_;
};

}  // namespace zem_editor::testing
