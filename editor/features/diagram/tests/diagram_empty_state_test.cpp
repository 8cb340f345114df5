/*
 * Checks in a headless window, one wide and one narrow, that the empty-state column sits in the
 * middle of its panel.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "zem_editor_diagram/diagram.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

TEST(DiagramEmptyState, TheColumnIsCentredInThePanel) {
  zem_gui::Context gui;
  for (const ImVec2 screen : {ImVec2(900.0f, 600.0f), ImVec2(300.0f, 700.0f)}) {
    ImRect drawn;
    for (int k = 0; k < 3; ++k) {  // the column is measured on the frame before
      zem_gui::run_frame(gui, screen, [&] {
        diagram_empty_state_column([&] {
          ImGui::Dummy(ImVec2(180.0f, 40.0f));
          ImGui::Dummy(ImVec2(120.0f, 20.0f));
        });
        // The column must end as one item, so that this rectangle spans both dummies. Its width is
        // then the wider one's 180.
        drawn = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      });
    }
    EXPECT_NEAR(drawn.GetCenter().x, screen.x * 0.5f, 1.0f) << screen.x;
    EXPECT_NEAR(drawn.GetCenter().y, screen.y * 0.5f, 1.0f) << screen.y;
    EXPECT_EQ(drawn.GetWidth(), 180.0f);
  }
}
}  // namespace
}  // namespace zem_editor
