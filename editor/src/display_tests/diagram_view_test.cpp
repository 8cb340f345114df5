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
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_editor/templates.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_graphics/testing/window_manager.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::find_mark;
using testing::wait_for_window;
using zem_graphics::testing::compare_region_to_color;
using zem_graphics::testing::ImageView;
using zem_graphics::testing::Region;

constexpr const char* kDiagram = "diagrams/lift.zdiagram";

class DiagramWindow : public ::testing::Test {
protected:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(1600, 1000);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb_.emplace(std::move(*server));
    auto manager = zem_graphics::testing::WindowManager::start();
    ASSERT_TRUE(manager) << manager.error().to_string();
    wm_.emplace(std::move(*manager));

    NewProjectOptions options;
    options.title = "Diagram Window";
    options.kind = ProjectTemplate::DiagramStarter;
    project_ = tmp_.path() / "game";
    auto made = create_project_from_template(project_, options);
    ASSERT_TRUE(made) << made.error().to_string();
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
    setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    setenv("ZEM_MARKS_FILE", marks().c_str(), 1);
  }
  void TearDown() override {
    editor_.reset();
    unsetenv("ZEM_MARKS_FILE");
    unsetenv("XDG_CONFIG_HOME");
    wm_.reset();
    xvfb_.reset();
  }

  fs::path marks() const { return tmp_.path() / "marks.txt"; }

  // A mark once it has shown and settled.
  std::optional<ImRect> settled_mark(std::string_view name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!find_mark(marks(), name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return find_mark(marks(), name);
  }

  static void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

  std::optional<zem_resource::Image> screenshot(unsigned long window) {
    const fs::path file = tmp_.path() / "shot.png";
    fs::remove(file);
    if (std::system(fmt::format("import -window {} png:{}", window, file.string()).c_str()) != 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = zem_resource::decode_image(bytes);
    if (!image) return std::nullopt;
    return std::move(*image);
  }

  // The mean colour of a region.
  static std::array<int, 3> mean(const zem_resource::Image& image, int x, int y, int w, int h) {
    std::array<long, 3> sum{};
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx)
        for (int c = 0; c < 3; ++c) sum[c] += image.pixels[(static_cast<std::size_t>(yy) * image.width + xx) * 4 + c];
    const long n = static_cast<long>(w) * h;
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
  }

  zem::testing::TempDir tmp_{"zem-diagram-window"};
  std::optional<zem_graphics::testing::XvfbServer> xvfb_;
  std::optional<zem_graphics::testing::WindowManager> wm_;
  std::optional<zem::testing::RunningProgram> editor_;
  fs::path project_;
};

TEST_F(DiagramWindow, AWireIntoEmptySpaceAddsTheTypedNodeAndPlayLightsTheTimer) {
  editor_.emplace(zem::testing::start_program(
      ZEM_EDITOR_PROGRAM, {project_.string(), "--select", "Lift", "--diagram", "--dark"}, tmp_.path()));
  const auto window = wait_for_window("Diagram Window.*Zem|Zem.*Diagram Window");
  ASSERT_TRUE(window) << "no editor window";
  const auto canvas = settled_mark("diagram_canvas");
  ASSERT_TRUE(canvas) << "no canvas";

  // A small document opens at zoom 1 with its top-left corner 30 units
  // outside the node; the timer's flow output sits in its first row.
  const float x0 = canvas->Min.x + 30.0f, y0 = canvas->Min.y + 30.0f;
  const int pin_x = static_cast<int>(x0 + 230.0f), pin_y = static_cast<int>(y0 + 26.0f + 14.0f);
  const int drop_x = pin_x + 170, drop_y = pin_y + 60;
  ASSERT_LT(drop_y + 40, canvas->Max.y) << "the canvas is too small for the test";
  xdotool(
      fmt::format("mousemove --window {0} {1} {2} sleep 0.3 mousedown 1 sleep 0.3 "
                  "mousemove --window {0} {3} {4} sleep 0.3 mousemove --window {0} {5} {6} sleep 0.3 "
                  "mousemove --window {0} {7} {8} sleep 0.3 mouseup 1 sleep 0.5",
                  *window, pin_x, pin_y, pin_x + 20, pin_y + 10, pin_x + 100, pin_y + 40, drop_x, drop_y));
  xdotool("type --delay 120 set");
  xdotool("sleep 0.3 key Return");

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
  xdotool(fmt::format("mousemove --window {} {} {} sleep 0.6", *window, static_cast<int>(canvas->Max.x) - 8,
                      static_cast<int>(canvas->Max.y) - 8));
  const glm::vec2 at = saved->nodes[1].pos;
  const int header_x = static_cast<int>(x0 + at.x) + 120, header_y = static_cast<int>(y0 + at.y) + 4;
  auto image = screenshot(*window);
  ASSERT_TRUE(image) << "no screenshot";
  const ImageView view{image->pixels, image->width, image->height, 4};
  const auto header = compare_region_to_color(
      view, Region{static_cast<std::uint32_t>(header_x), static_cast<std::uint32_t>(header_y), 80, 18}, {50, 100, 170},
      6);
  EXPECT_TRUE(header.matches()) << header.describe();

  // Left of the timer node: the canvas before Play, the purple glow after.
  const int ring_x = static_cast<int>(x0) - 4, ring_y = static_cast<int>(y0) + 40;
  const auto idle = mean(*image, ring_x, ring_y, 2, 40);
  const auto play = settled_mark("header_play");
  ASSERT_TRUE(play);
  xdotool(fmt::format("mousemove --window {} {} {} click 1 sleep 0.3 mousemove --window {} {} {} sleep 1.5", *window,
                      static_cast<int>(play->GetCenter().x), static_cast<int>(play->GetCenter().y), *window,
                      static_cast<int>(canvas->Max.x) - 8, static_cast<int>(canvas->Max.y) - 8));
  image = screenshot(*window);
  ASSERT_TRUE(image) << "no screenshot";
  const auto lit = mean(*image, ring_x, ring_y, 2, 40);
  EXPECT_GT(lit[2], idle[2] + 25) << "blue " << idle[2] << " → " << lit[2];
  EXPECT_GT(lit[0], idle[0] + 10) << "red " << idle[0] << " → " << lit[0];
  EXPECT_GT(lit[2], lit[1] + 20) << "not purple";
}

}  // namespace
}  // namespace zem_editor
