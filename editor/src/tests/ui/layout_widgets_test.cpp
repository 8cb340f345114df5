/*
 * Draws a few editor widgets in a headless GUI frame and clicks them with a simulated pointer to
 * check the flags they set. Widgets are located by the marks that a frame records, so a frame has
 * to run before a mark is looked up, and again after has_fields changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_editor_assets/console_panel.hpp"
#include "zem_editor_assets/search_palette.hpp"
#include "zem_editor_circuits/circuit_sections.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

struct WidgetFrame {
  zem_gui::Context gui;
  bool clear = false, save = false, has_fields = false;
  WidgetFrame() { install_fonts(gui); }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(800.0f, 600.0f), [&] {
      console_clear_button(clear);
      circuit_settings_save_button(has_fields, save);
      palette_result_badge("Script");
      shortcut_grid(Controls{});
    });
  }
  // Move, press and release get a frame each, so the widgets see hover, button down and button up
  // as separate input states; with both button changes in one frame the click would depend on how
  // input is queued.
  void click_at(ImVec2 at) {
    gui.pointer_moved(at);
    frame();
    gui.pointer_button(0, true);
    frame();
    gui.pointer_button(0, false);
    frame();
  }
};

TEST(LayoutWidgets, ClearSetsTheConsoleRequestAndSaveShowsOnlyWithFields) {
  WidgetFrame widgets;
  widgets.frame();
  const auto clear = widgets.gui.marks().find(zem_gui::mark_id("console_clear"));
  ASSERT_NE(clear, widgets.gui.marks().end());
  widgets.click_at(clear->second.GetCenter());
  EXPECT_TRUE(widgets.clear);

  // Without fields there is no Save to click.
  EXPECT_FALSE(widgets.gui.marks().contains(zem_gui::mark_id("circuit_settings_save")));
  widgets.has_fields = true;
  widgets.frame();
  const auto save = widgets.gui.marks().find(zem_gui::mark_id("circuit_settings_save"));
  ASSERT_NE(save, widgets.gui.marks().end());
  widgets.click_at(save->second.GetCenter());
  EXPECT_TRUE(widgets.save);
}

}  // namespace
}  // namespace zem_editor
