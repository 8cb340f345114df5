/*
 * Drives a headless GUI frame by frame with chosen time steps to check that a panel's scroll bar
 * shows after the pointer has rested on it for a while, or for a short time after a scroll.
 */
#include "zem_editor_kit/panel_scroll.hpp"

#include <gtest/gtest.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

// The delayed scroll bar of a panel.
TEST(PanelScrollBar, ShowsAfterScrollingOrResting) {
  zem_gui::Context gui;
  install_fonts(gui);
  bool visible = false;
  const auto frame = [&](float delta) {
    zem_gui::run_frame(
        gui, ImVec2(300.0f, 300.0f), [&] { visible = panel_scroll_bar_visible(gui, "assets"); }, delta);
  };
  gui.pointer_moved(ImVec2(500.0f, 500.0f));
  frame(0.1f);
  EXPECT_FALSE(visible) << "outside, never scrolled";
  gui.pointer_moved(ImVec2(150.0f, 150.0f));
  frame(0.1f);
  EXPECT_FALSE(visible) << "just arrived";
  frame(2.0f);
  EXPECT_FALSE(visible) << "2 s";
  frame(1.0f);
  EXPECT_TRUE(visible) << "3 s over the panel";
  gui.pointer_moved(ImVec2(500.0f, 500.0f));
  frame(0.1f);
  EXPECT_FALSE(visible) << "left";
  gui.pointer_moved(ImVec2(150.0f, 150.0f));
  gui.wheel(0.0f, -1.0f);
  frame(0.1f);
  EXPECT_TRUE(visible) << "scrolled";
  frame(1.0f);
  EXPECT_TRUE(visible) << "1 s after the scroll";
  // Leaving the panel restarted the resting time, so 0.1 + 1.0 + 0.3 s is too short to keep the
  // bar once the scroll has worn off.
  frame(0.3f);
  EXPECT_FALSE(visible) << "1.3 s after it, 1.4 s over the panel";
}

}  // namespace
}  // namespace zem_editor
