// Bullet lines and wrapped hover texts in the headless lane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_lane.hpp"
#include "zem_editor_kit/text_blocks.hpp"
#include "zem_editor_kit/widgets.hpp"

namespace zem_editor {
namespace {

class TextBlocks : public testing::ExportLane {};

TEST_F(TextBlocks, BulletLinesAreMutedLinesAfterASpace) {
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
    drawn = ImRect(ImVec2(0.0f, before), ImVec2(900.0f, ImGui::GetCursorScreenPos().y));
  });
  EXPECT_TRUE(drew("\xE2\x80\xA2  A Steamworks account.")) << drawn_;
  EXPECT_LT(drawn_.find("Steamworks"), drawn_.find("The Steam Hook.")) << drawn_;
  EXPECT_NE(drawn_.find('\n'), std::string::npos) << "one line each";
  EXPECT_TRUE(has_colour(drawn, to_gui(palette(false).muted_text)));
}

TEST_F(TextBlocks, AWrappedHoverTextBreaksAtTheAreasWidth) {
  auto height_in = [&](float width, const std::string& text) {
    float height = 0.0f;
    frame([&] {
      ImGui::BeginChild("hover", ImVec2(width, 400.0f));
      zem_gui::RichText rich;
      rich.append(text, text_format(zem_gui::Family::Proportional, 13.0f, Rgba{255, 255, 255, 255}));
      const float top = ImGui::GetCursorPosY();
      wrapped_label_body(rich);
      height = ImGui::GetCursorPosY() - top;
      ImGui::EndChild();
    });
    return height;
  };
  const std::string explanation =
      "The folder that holds the project's scenes, scripts and assets; the editor watches it for changes.";
  const float one_line = height_in(2000.0f, explanation);
  const float narrow = height_in(120.0f, explanation);
  EXPECT_GT(narrow, 2.5f * one_line) << "several lines in a narrow area";
  EXPECT_EQ(height_in(120.0f, "Short"), one_line) << "a short text stays on one line";
  EXPECT_TRUE(drew("Short"));
  height_in(120.0f, "");
  EXPECT_TRUE(drawn_.empty()) << drawn_;
}

}  // namespace
}  // namespace zem_editor
