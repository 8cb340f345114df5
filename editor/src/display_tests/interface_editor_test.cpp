// The interface editor in a real window under a private Xvfb server with
// openbox, on the software driver: a drag on the canvas moves a panel as
// one undo step, Undo puts it back, and the header's Save writes the text
// the draft holds; closing with edits that cannot be saved keeps the
// window open.
//
// Run: ctest --preset dev -L display -R InterfaceEditorWindow (needs Xvfb,
// openbox, xdotool, ImageMagick).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_editor_interface/interface_canvas.hpp"
#include "zem_xui/doc.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using Shot = testing::Screenshot;

constexpr std::string_view kMenu =
    "<interface>\n"
    "  <panel id=\"box\" x=\"20\" y=\"40\" width=\"120\" height=\"80\" background=\"#ff8000\" />\n"
    "</interface>\n";
constexpr std::array<std::uint8_t, 3> kOrange{255, 128, 0};

class InterfaceEditorWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Interface Game"));
    fs::create_directories(project_ / "interfaces");
    std::ofstream(project_ / "interfaces/menu.xui", std::ios::binary) << kMenu;
    program_ = ZEM_EDITOR_INTERFACE_FIXTURE;
    ASSERT_NO_FATAL_FAILURE(start_editor({"interfaces/menu.xui"}));
    const std::optional<ImRect> canvas = wait_mark("interface_canvas");
    ASSERT_TRUE(canvas) << "no canvas";
    canvas_ = *canvas;
  }
  Shot shot() {
    auto taken = capture();
    return taken ? std::move(*taken) : Shot{};
  }
  // A point of the canvas, from its content's top-left corner.
  ImVec2 at(float x, float y) const { return ImVec2(canvas_.Min.x + x, canvas_.Min.y + y); }
  bool orange(const Shot& s, float x, float y) const {
    const ImVec2 p = at(x, y);
    return s.near(static_cast<int>(p.x), static_cast<int>(p.y), kOrange, 8);
  }
  // Waits until the box's left edge is at `x` (seen at its row y = 80),
  // up to 30 s; the last screenshot.
  Shot wait_box_at(float x) {
    Shot s;
    for (int i = 0; i < 60; ++i) {
      s = shot();
      if (orange(s, x + 5.0f, 80.0f) && !orange(s, x - 5.0f, 80.0f) && orange(s, x + 115.0f, 80.0f)) return s;
      pause(500);
    }
    ADD_FAILURE() << "the box never showed with its left edge at " << x;
    return s;
  }
  std::string file() const {
    std::ifstream in(project_ / "interfaces/menu.xui", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  ImRect canvas_;
};

TEST_F(InterfaceEditorWindow, DragUndoSaveAndAGuardedClose) {
  wait_box_at(20.0f);
  // 30 right and 10 down from inside the box, each step in a frame of its own.
  const ImVec2 from = at(80.0f, 80.0f);
  drag({from, ImVec2(from.x + 10.0f, from.y + 3.0f), ImVec2(from.x + 20.0f, from.y + 7.0f),
        ImVec2(from.x + 30.0f, from.y + 10.0f)});
  const Shot moved = wait_box_at(50.0f);
  EXPECT_TRUE(orange(moved, 100.0f, 125.0f)) << "10 down as well";
  EXPECT_FALSE(orange(moved, 25.0f, 45.0f));
  EXPECT_EQ(file(), kMenu) << "nothing is written before Save";

  // One Undo takes the whole drag back.
  click("interface_undo");
  wait_box_at(20.0f);
  click("interface_redo");
  wait_box_at(50.0f);

  // Save writes the draft's text: the document as the canvas left it.
  auto parsed = zem_xui::parse_interface(kMenu);
  ASSERT_TRUE(parsed);
  set_number_attributes(parsed->children[0], "x", "y", 50.0f, 50.0f);
  std::string expected;
  zem_xui::write_element(*parsed, 0, expected);
  click("interface_source_tab");
  EXPECT_TRUE(wait_mark("interface_source", 30)) << "the Source view shows the text";
  click("header_save");
  for (int i = 0; i < 60 && file() != expected; ++i) pause(500);
  EXPECT_EQ(file(), expected);

  // Closing with an edit that cannot be saved (the file changed on disk)
  // keeps the editor open; once the file is as saved it closes.
  click("interface_canvas_tab");
  ASSERT_TRUE(wait_mark("interface_canvas", 30));
  drag({from, ImVec2(from.x + 15.0f, from.y), ImVec2(from.x + 30.0f, from.y)});
  wait_box_at(80.0f);
  const std::string theirs = "<interface />\n";
  std::ofstream(project_ / "interfaces/menu.xui", std::ios::binary | std::ios::trunc) << theirs;
  key("alt+F4");
  wait_frames(4);
  pause(1000);
  EXPECT_TRUE(editor_->running()) << "the window stayed open";
  EXPECT_EQ(file(), theirs);
  std::ofstream(project_ / "interfaces/menu.xui", std::ios::binary | std::ios::trunc) << expected;
  key("alt+F4");
  for (int i = 0; i < 60 && editor_->running(); ++i) pause(500);
  EXPECT_FALSE(editor_->running()) << "the editor closed";
  EXPECT_NE(file().find("x=\"80.0\""), std::string::npos) << file();
}

}  // namespace
}  // namespace zem_editor
