// A headless window drawing inspector widgets, driven by scripted pointer and
// keyboard input at the widget marks they register.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zem_editor_kit/testing/marked_window.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor::testing {

struct InspectorPanel : MarkedWindow {
  InspectorPanel() : MarkedWindow(ImVec2(560.0f, 1400.0f)) {}
  explicit InspectorPanel(std::function<void()> d) : MarkedWindow(ImVec2(560.0f, 1400.0f), std::move(d)) {}

  // Opens a drop-down and chooses the entry of that label.
  void choose(std::string_view dropdown, std::string_view entry) {
    click(dropdown);
    click("choice_" + std::string(entry));
  }
  // Ctrl+click on a number field or slider, then the whole text replaced
  // by typing and Enter.
  void type_number(std::string_view name, const std::string& text) { type_into(name, text, true); }
  // A click into a text field, its whole text replaced by typing, and Enter.
  void type_text(std::string_view name, const std::string& text) { type_into(name, text, false); }
  void type_into(std::string_view name, const std::string& text, bool ctrl_click) {
    frame();
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    gui.modifiers(ctrl_click, false, false, false);
    click_at(r->GetCenter());
    gui.modifiers(true, false, false, false);
    gui.key(zem_gui::Key::A, true);
    frame();
    gui.key(zem_gui::Key::A, false);
    gui.modifiers(false, false, false, false);
    frame();
    gui.text_input(text);
    frame();
    gui.key(zem_gui::Key::Enter, true);
    frame();
    gui.key(zem_gui::Key::Enter, false);
    frame();
    frame();
  }
  // A press and release on a widget without moving the pointer.
  void press_without_moving(std::string_view name) {
    frame();
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    gui.pointer_moved(r->GetCenter());
    frame();
    gui.pointer_button(0, true);
    frame();
    frame();
    gui.pointer_button(0, false);
    frame();
  }
};

}  // namespace zem_editor::testing
