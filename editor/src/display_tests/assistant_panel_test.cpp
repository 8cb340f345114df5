// The assistant panel in a real window under a private Xvfb server on the
// software driver: "--orvo" docks its card at the bottom of the central
// area, with the sign-in prompt inside.
//
// Run: ctest --preset dev -L display -R AssistantPanelScreen (needs Xvfb).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

using zem_graphics::testing::compare_region_to_color;
using zem_graphics::testing::ImageView;
using zem_graphics::testing::Region;

TEST(AssistantPanelScreen, OrvoOptionShowsThePanelsCardInItsDockRegion) {
  auto server = zem_graphics::testing::XvfbServer::start(1920, 1200);
  ASSERT_TRUE(server) << server.error().to_string();
  zem::testing::TempDir tmp("zem-assistant-screen");
  setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  setenv("ZEM_MARKS_FILE", (tmp.path() / "marks.txt").c_str(), 1);
  NewProjectOptions options;
  options.title = "Fixture";
  options.kind = ProjectTemplate::Starter3d;
  ASSERT_TRUE(create_project_from_template(tmp.path() / "fixture", options));

  const auto run = zem::testing::run_program(
      ZEM_EDITOR_PROGRAM,
      {(tmp.path() / "fixture").string(), "--orvo", "--dark", "--screenshot", "o.png", "--frames", "5"}, tmp.path());
  unsetenv("ZEM_MARKS_FILE");
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(run.status, 0) << run.err;

  std::ifstream in(tmp.path() / "o.png", std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  auto image = zem_resource::decode_image(bytes);
  ASSERT_TRUE(image) << image.error().to_string();
  const ImageView view{image->pixels, image->width, image->height, 4};

  // The panel's two columns and the sign-in prompt of a signed-out editor.
  const auto identity = testing::find_mark(tmp.path() / "marks.txt", "orvo_identity");
  const auto main = testing::find_mark(tmp.path() / "marks.txt", "orvo_main");
  ASSERT_TRUE(identity && main);
  EXPECT_TRUE(testing::find_mark(tmp.path() / "marks.txt", "orvo_sign_in"));
  EXPECT_FLOAT_EQ(identity->GetWidth(), 150.0f);
  // Docked at the bottom of the central area, above the status bar.
  EXPECT_GT(identity->Min.y, static_cast<float>(image->height) * 0.4f);
  EXPECT_LT(identity->Max.y, static_cast<float>(image->height) - 40.0f);

  // The card's margin beside the identity column shows the dark card fill.
  constexpr std::array<std::uint8_t, 3> kCardFill{32, 31, 37};
  const Region margin{static_cast<std::uint32_t>(identity->Min.x) - 11,
                      static_cast<std::uint32_t>(identity->Min.y) + 10, 8,
                      static_cast<std::uint32_t>(identity->GetHeight()) - 20};
  const auto difference = compare_region_to_color(view, margin, kCardFill, 2);
  EXPECT_TRUE(difference.matches()) << difference.describe();
}

}  // namespace
}  // namespace zem_editor
