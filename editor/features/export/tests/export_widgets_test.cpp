// The export pages' own widgets in the headless lane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_widgets.hpp"
#include "zem_editor_export/testing/export_lane.hpp"
#include "zem_editor_kit/theme.hpp"

namespace zem_editor {
namespace {

// Draws bullet_lines in headless frames and compares the cursor, the logged text and the colour:
// an empty list leaves the cursor where it was, a filled one gives one muted line per entry in the
// list's order.
class ExportWidgets : public testing::ExportLane {};

TEST_F(ExportWidgets, BulletLinesAreMutedLinesAfterASpace) {
  float before = 0.0f, after = 0.0f;
  frame([&] {
    before = ImGui::GetCursorPosY();
    bullet_lines({});
    after = ImGui::GetCursorPosY();
  });
  EXPECT_EQ(before, after) << "an empty list draws nothing";
  EXPECT_TRUE(drawn_.empty()) << drawn_;

  const std::vector<std::string> lines{"A Steamworks account.", "The Steam Hook."};
  ImRect drawn;
  frame([&] {
    before = ImGui::GetCursorScreenPos().y;
    bullet_lines(lines);
    // The cursor before and after the call bounds the rectangle, so the colour check covers just
    // the height these lines took.
    drawn = ImRect(ImVec2(0.0f, before), ImVec2(900.0f, ImGui::GetCursorScreenPos().y));
  });
  EXPECT_TRUE(drew("\xE2\x80\xA2  A Steamworks account.")) << drawn_;
  EXPECT_LT(drawn_.find("Steamworks"), drawn_.find("The Steam Hook.")) << drawn_;
  EXPECT_NE(drawn_.find('\n'), std::string::npos) << "one line each";
  EXPECT_TRUE(has_colour(drawn, to_gui(palette(false).muted_text)));
}

}  // namespace
}  // namespace zem_editor
