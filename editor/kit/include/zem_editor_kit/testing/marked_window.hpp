// A headless window of one size that draws what a test builds, driven by
// scripted pointer and keyboard input at the marks its widgets register.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/input.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor::testing {

struct MarkedWindow {
  zem_gui::Context gui;
  std::function<void()> draw = [] {};
  ImVec2 size;
  // Frames drawn before a click looks up its mark: a card or dialog that
  // takes its size from the frame before needs two for its layout to settle.
  int settle_frames = 1;

  explicit MarkedWindow(
      ImVec2 window_size, std::function<void()> d = [] {}, int settle = 1)
      : draw(std::move(d)), size(window_size), settle_frames(settle) {
    install_fonts(gui);
  }

  void frame() {
    zem_gui::run_frame(gui, size, [&] { draw(); });
  }

  std::optional<ImRect> rect(std::string_view name) const {
    auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  bool shows(std::string_view name) {
    frame();
    return rect(name).has_value();
  }

  void click_at(ImVec2 at) {
    gui.pointer_moved(at);
    frame();
    gui.pointer_button(0, true);
    frame();
    gui.pointer_button(0, false);
    frame();
  }
  // Clicks the centre of a marked widget once the layout has settled.
  void click(std::string_view name) {
    for (int i = 0; i < settle_frames; ++i) frame();
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    click_at(r->GetCenter());
  }
  void press(zem_gui::Key key) {
    gui.key(key, true);
    frame();
    gui.key(key, false);
    frame();
  }
};

}  // namespace zem_editor::testing
