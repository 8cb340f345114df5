// The editor's main window in a real window under a private Xvfb server on
// the software driver: the dock's panels and separators as the screenshot
// shows them.
//
// Run: ctest --preset dev -L display -R MainWindowScreen (needs Xvfb).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_graphics::testing::compare_region_to_color;
using zem_graphics::testing::ImageView;
using zem_graphics::testing::Region;

class MainWindowScreen : public ::testing::Test {
protected:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(1920, 1200);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    NewProjectOptions options;
    options.title = "Screen";
    options.kind = ProjectTemplate::Starter3d;
    auto made = create_project_from_template(tmp.path() / "screen", options);
    ASSERT_TRUE(made) << made.error().to_string();
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // The editor's screenshot of the project after a few frames.
  std::optional<zem_resource::Image> screenshot(const std::vector<std::string>& options, bool with_project = true) {
    std::vector<std::string> args = {"--screenshot", "o.png", "--frames", "5"};
    if (with_project) args.insert(args.begin(), (tmp.path() / "screen").string());
    args.insert(args.end(), options.begin(), options.end());
    const auto run = zem::testing::run_program(ZEM_EDITOR_PROGRAM, args, tmp.path());
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(tmp.path() / "o.png", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = zem_resource::decode_image(bytes);
    if (!image) {
      ADD_FAILURE() << image.error().to_string();
      return std::nullopt;
    }
    return std::move(*image);
  }

  zem::testing::TempDir tmp{"zem-main-window"};
  std::optional<zem_graphics::testing::XvfbServer> xvfb;
};

TEST_F(MainWindowScreen, DarkDockPanelsAndTheirSeparators) {
  const auto image = screenshot({"--dark"});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 1480u);
  ASSERT_EQ(image->height, 900u);
  const ImageView view{image->pixels, image->width, image->height, 4};
  constexpr std::array<std::uint8_t, 3> kFill{24, 23, 28};
  constexpr std::array<std::uint8_t, 3> kLine{55, 52, 63};
  constexpr int kTolerance = 2;
  struct Case {
    const char* what;
    Region region;
    std::array<std::uint8_t, 3> color;
  };
  // The panels' empty margins: their content (logo, buttons, cards) stays
  // inside the margins, so these strips show the fill alone.
  const Case cases[] = {
      {"header, left of its content", {0, 0, 20, 64}, kFill},
      {"status bar, left of its content", {0, 900 - 40, 20, 40}, kFill},
      {"left dock, left of its card", {0, 65, 20, 900 - 40 - 1 - 65}, kFill},
      {"the header's separator", {0, 64, 1480, 1}, kLine},
      {"the status bar's separator", {0, 900 - 41, 1480, 1}, kLine},
      {"the left dock's separator", {250, 65, 1, 900 - 41 - 65}, kLine},
      {"beside the left dock's separator", {251, 65, 5, 900 - 41 - 65}, kFill},
  };
  for (const Case& c : cases) {
    const auto difference = compare_region_to_color(view, c.region, c.color, kTolerance);
    EXPECT_TRUE(difference.matches()) << c.what << ": " << difference.describe();
  }
}

// The start page's backdrop, premultiplied (11, 8, 17) at alpha 179, lies
// over every panel while no project is open. The window's framebuffer is
// sRGB, so the blend happens on linear light: out = c + (1 - a) * fill, each
// term in linear form, and the result is encoded back to sRGB.
TEST_F(MainWindowScreen, StartPageBackdropBlendsOverThePanels) {
  auto linear = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  auto encoded = [](double v) {
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(s * 255.0));
  };
  constexpr std::array<std::uint8_t, 3> kBackdrop{11, 8, 17};
  constexpr double kAlpha = 179.0 / 255.0;
  struct Theme {
    const char* option;
    std::array<std::uint8_t, 3> fill;
  };
  for (const Theme theme : {Theme{"--dark", {24, 23, 28}}, Theme{"--light", {244, 243, 248}}}) {
    SCOPED_TRACE(theme.option);
    const auto image = screenshot({theme.option}, false);
    ASSERT_TRUE(image);
    const ImageView view{image->pixels, image->width, image->height, 4};
    std::array<std::uint8_t, 3> want{};
    for (std::size_t c = 0; c < 3; ++c)
      want[c] = encoded(linear(kBackdrop[c]) + (1.0 - kAlpha) * linear(theme.fill[c]));
    // Drivers convert sRGB for blending with some freedom: lavapipe's tiles
    // differ from each other by up to 4. Without the backdrop the panels
    // would read as their fill, and a blend on the encoded values would give
    // about (84, 80, 91) in the light theme: both far outside this margin.
    constexpr int kTolerance = 8;
    const Region regions[] = {
        {0, 10, 20, 50},            // the header, left of its content
        {0, 100, 20, 700},          // the left dock, left of its card
        {0, 900 - 35, 20, 30},      // the status bar, left of its content
        {1480 - 20, 100, 20, 700},  // the right dock, right of its card
    };
    for (const Region& r : regions) {
      const auto difference = compare_region_to_color(view, r, want, kTolerance);
      EXPECT_TRUE(difference.matches()) << "region at (" << r.x << ", " << r.y << "), want (" << int(want[0]) << ", "
                                        << int(want[1]) << ", " << int(want[2]) << "): " << difference.describe();
    }
  }
}

}  // namespace
}  // namespace zem_editor
