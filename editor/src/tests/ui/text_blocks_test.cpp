// Wrapped hover texts in the headless lane.
#include <gtest/gtest.h>

#include <string>

#include "zem_editor_export/testing/export_lane.hpp"
#include "zem_editor_kit/text_blocks.hpp"
#include "zem_editor_kit/widgets.hpp"

namespace zem_editor {
namespace {

class TextBlocks : public testing::ExportLane {};

TEST_F(TextBlocks, AWrappedHoverTextBreaksAtTheAreasWidth) {
  auto height_in = [&](float width, const std::string& text) {
    float height = 0.0f;
    frame([&] {
      ImGui::BeginChild("hover", ImVec2(width, 400.0f));
      zem_gui::RichText rich;
      rich.append(text, text_format(zem_gui::Family::Proportional, 13.0f, Rgba{255, 255, 255, 255}));
      // The cursor's travel from here to the end of the label is the measured height, so whatever
      // the child window places above the label does not count.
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
  // The limit lies between two and three line heights, so a text that broke into just two lines
  // would fail.
  EXPECT_GT(narrow, 2.5f * one_line) << "several lines in a narrow area";
  EXPECT_EQ(height_in(120.0f, "Short"), one_line) << "a short text stays on one line";
  EXPECT_TRUE(drew("Short"));
  // The height is ignored here. The frame before drew "Short", so an empty record also shows that
  // drawn_ covers the latest frame alone.
  height_in(120.0f, "");
  EXPECT_TRUE(drawn_.empty()) << drawn_;
}

}  // namespace
}  // namespace zem_editor
