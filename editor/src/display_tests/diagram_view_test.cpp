// The Diagram panel in a real window under a private Xvfb server with
// openbox, on the software driver: a wire pulled out of a pin into empty
// space opens the node picker, and typing and Enter add the node to the
// file and the canvas; while playing, a timer node that just ran is lit.
//
// Run: ctest --preset dev -L display -R DiagramWindow (needs Xvfb, openbox,
// xdotool, ImageMagick's import).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_lane.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_graphics/testing/image_compare.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::find_mark;
using zem_graphics::testing::compare_region_to_color;
using zem_graphics::testing::ImageView;
using zem_graphics::testing::Region;

constexpr const char* kDiagram = "diagrams/lift.zdiagram";

class DiagramWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Diagram Window", ProjectTemplate::DiagramStarter));
    // The lift cube runs one On Timer node firing every 0.1 s.
    zem_diagram::Graph g;
    g.version = 0;
    zem_diagram::Node timer;
    timer.id = 1;
    timer.kind = zem_diagram::kinds::OnTimer{};
    timer.inputs.emplace("interval", zem_diagram::Value(0.1));
    g.nodes.push_back(std::move(timer));
    g.next_id = 1;
    std::ofstream(project_ / kDiagram, std::ios::trunc) << zem_diagram::write_diagram_json(g);
  }

  // A mark once it has shown and settled.
  std::optional<ImRect> settled_mark(std::string_view name) {
    wait_mark(name);
    pause(500);
    return find_mark(marks(), name);
  }
};

TEST_F(DiagramWindow, AWireIntoEmptySpaceAddsTheTypedNodeAndPlayLightsTheTimer) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Lift", "--diagram", "--dark"}));
  const unsigned long window = window_;
  const auto canvas = settled_mark("diagram_canvas");
  ASSERT_TRUE(canvas) << "no canvas";

  // A small document opens at zoom 1 with its top-left corner 30 units
  // outside the node; the timer's flow output sits in its first row.
  const float x0 = canvas->Min.x + 30.0f, y0 = canvas->Min.y + 30.0f;
  const int pin_x = static_cast<int>(x0 + 230.0f), pin_y = static_cast<int>(y0 + 26.0f + 14.0f);
  const int drop_x = pin_x + 170, drop_y = pin_y + 60;
  ASSERT_LT(drop_y + 40, canvas->Max.y) << "the canvas is too small for the test";
  // The keys wait for the picker's search field and the filtered entry.
  drag({ImVec2(pin_x, pin_y), ImVec2(pin_x + 20, pin_y + 10), ImVec2(pin_x + 100, pin_y + 40), ImVec2(drop_x, drop_y)});
  ASSERT_TRUE(settled_mark("diagram_picker_search")) << "no picker";
  type("set");
  ASSERT_TRUE(settled_mark("diagram_picker_entry_Set Position")) << "no Set Position entry";
  key("Return");

  // The file gains the Set Position node, wired from the timer.
  std::optional<zem_diagram::Graph> saved;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(project_ / kDiagram);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto g = zem_diagram::read_diagram_json(text);
    if (g && g->nodes.size() == 2) {
      saved = std::move(*g);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(saved) << "the node was not written";
  EXPECT_EQ(saved->nodes[1].kind, zem_diagram::NodeKind(zem_diagram::kinds::SetPosition{}));
  ASSERT_EQ(saved->links.size(), 1u);
  EXPECT_EQ(saved->links[0], (zem_diagram::Link{{1, "then"}, {2, "exec"}}));

  // The canvas shows the new node's header colour where it was dropped.
  xdotool(fmt::format("mousemove --window {} {} {} sleep 0.6", window, static_cast<int>(canvas->Max.x) - 8,
                      static_cast<int>(canvas->Max.y) - 8));
  const glm::vec2 at = saved->nodes[1].pos;
  const int header_x = static_cast<int>(x0 + at.x) + 120, header_y = static_cast<int>(y0 + at.y) + 4;
  auto image = capture();
  ASSERT_TRUE(image);
  const ImageView view = image->view();
  const auto header = compare_region_to_color(
      view, Region{static_cast<std::uint32_t>(header_x), static_cast<std::uint32_t>(header_y), 80, 18}, {50, 100, 170},
      6);
  EXPECT_TRUE(header.matches()) << header.describe();

  // Left of the timer node: the canvas before Play, the purple glow after.
  const int ring_x = static_cast<int>(x0) - 4, ring_y = static_cast<int>(y0) + 40;
  const auto idle = image->mean(ring_x, ring_y, 2, 40);
  const auto play = settled_mark("header_play");
  ASSERT_TRUE(play);
  xdotool(fmt::format("mousemove --window {} {} {} click 1 sleep 0.3 mousemove --window {} {} {} sleep 1.5", window,
                      static_cast<int>(play->GetCenter().x), static_cast<int>(play->GetCenter().y), window,
                      static_cast<int>(canvas->Max.x) - 8, static_cast<int>(canvas->Max.y) - 8));
  image = capture();
  ASSERT_TRUE(image);
  const auto lit = image->mean(ring_x, ring_y, 2, 40);
  EXPECT_GT(lit[2], idle[2] + 25) << "blue " << idle[2] << " → " << lit[2];
  EXPECT_GT(lit[0], idle[0] + 10) << "red " << idle[0] << " → " << lit[0];
  EXPECT_GT(lit[2], lit[1] + 20) << "not purple";
}

}  // namespace
}  // namespace zem_editor
