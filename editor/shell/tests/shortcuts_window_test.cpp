/*
 * Tests the shortcuts window by drawing it without a real window and reading back its marks and
 * scroll range. The fixture owns the context, the controls and the open flag that the window
 * clears. Input takes effect only when a frame runs, so each step of a click or key press is
 * followed by one.
 */
#include "zem_editor_shell/shortcuts_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string_view>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

// The window alone in a popup window's context of the given height.
struct ShortcutsBox {
  zem_gui::Context gui;
  Controls controls;
  bool open = true;
  float height = 520.0f;

  ShortcutsBox() { install_fonts(gui); }
  void frame() {
    zem_gui::run_frame(gui, ImVec2(428.0f, height), [&] { shortcuts_window(gui, open, controls); });
  }
  // Empty when nothing has been marked under this name, so a missing item fails an assertion
  // instead of giving a zero rectangle.
  std::optional<ImRect> mark(std::string_view name) const {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  void click(std::string_view name) {
    // The first frame lays the item out, so that its mark gives a place to aim at.
    frame();
    const auto r = mark(name);
    ASSERT_TRUE(r) << name;
    gui.pointer_moved(r->GetCenter());
    frame();
    gui.pointer_button(0, true);
    // Press and release get a frame each, since ImGui counts a click from a press and a later
    // release on the same item.
    frame();
    gui.pointer_button(0, false);
    frame();
  }
  float list_scroll_max() {
    // GImGui is the current context, so this fixture's own must be current while its windows are
    // read.
    zem_gui::ContextScope scope(gui);
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("shortcuts_list") != std::string_view::npos) return w->ScrollMax.y;
    // Negative, so that a list that was not found passes neither the test for a scroll range nor
    // the one for none.
    return -1.0f;
  }
};

TEST(ShortcutsList, HeightFollowsTheWindowBetweenItsBounds) {
  const float grid = 600.0f;
  EXPECT_EQ(shortcuts_list_height(200.0f, grid), 100.0f);  // below 270: the lower bound
  // 520 - 170 = 350, between the bound of 100 and the 600 of the rows.
  EXPECT_EQ(shortcuts_list_height(520.0f, grid), 350.0f);
  EXPECT_EQ(shortcuts_list_height(2000.0f, grid), grid);  // never taller than the rows
}

TEST(ShortcutsWindow, ASmallWindowScrollsATallOneShowsEveryRow) {
  ShortcutsBox small;
  small.height = 240.0f;
  small.frame();
  // ImGui takes the scroll range from the content measured in the frame before, so one frame is
  // not enough.
  small.frame();
  ASSERT_TRUE(small.mark("shortcuts_list"));
  // 240 - 170 = 70 is raised to 100, and the child adds 1.
  EXPECT_NEAR(small.mark("shortcuts_list")->GetHeight(), 101.0f, 1.0f);
  EXPECT_GT(small.list_scroll_max(), 0.0f);

  ShortcutsBox tall;
  tall.height = 1400.0f;
  tall.frame();
  tall.frame();
  EXPECT_EQ(tall.list_scroll_max(), 0.0f);
  const auto first = tall.mark("shortcuts_hint_save");
  const auto last = tall.mark("shortcuts_hint_back");
  const auto list = tall.mark("shortcuts_list");
  ASSERT_TRUE(first && last && list);
  EXPECT_GE(last->Max.y, first->Max.y);
  // The last binding ends inside the list's own rectangle, so it is visible without scrolling.
  EXPECT_LE(last->Max.y, list->Max.y + 0.5f);
}

TEST(ShortcutsWindow, GotItAndEscapeClose) {
  ShortcutsBox box;
  box.click("shortcuts_got_it");
  EXPECT_FALSE(box.open);

  ShortcutsBox escaped;
  // The window must have been drawn once before Escape can close it.
  escaped.frame();
  escaped.gui.key_event(zem_gui::KeyEvent{zem_gui::NamedKey::Escape, true, false, {}});
  escaped.frame();
  escaped.gui.key_event(zem_gui::KeyEvent{zem_gui::NamedKey::Escape, false, false, {}});
  escaped.frame();
  EXPECT_FALSE(escaped.open);
}

}  // namespace
}  // namespace zem_editor
