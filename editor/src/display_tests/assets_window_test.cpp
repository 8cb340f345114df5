// The Assets panel, the asset dialogs in their own windows and the previews
// reached from the asset list, in the real editor under a private Xvfb
// server with openbox and the software driver, driven by xdotool at the
// widget marks (a popup window's marks are in that window's pixels).
//
// Run: ctest --preset dev -L display -R AssetsWindow (needs Xvfb, openbox,
// xdotool, xwininfo, ImageMagick, ffmpeg).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_editor_kit/theme.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::click_mark;
using testing::eventually;
using testing::find_mark;
using testing::popup_windows;
using testing::Screenshot;
using testing::xwininfo_field;
using zem::testing::command_output;

bool tool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class AssetsWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Assets Game"));
  }

  // The one popup window once it shows.
  unsigned long wait_popup() {
    const std::optional<unsigned long> id = testing::wait_for_popup();
    EXPECT_TRUE(id) << "no popup window";
    return id.value_or(0);
  }
  // The dialog's window once it shows at this size with its content drawn
  // and holds the keyboard.
  unsigned long wait_dialog(int width, int height, std::string_view mark) {
    const unsigned long popup = wait_popup();
    if (popup == 0) return 0;
    EXPECT_EQ(xwininfo_field(popup, "Width"), width);
    EXPECT_EQ(xwininfo_field(popup, "Height"), height);
    EXPECT_TRUE(wait_mark(mark)) << "no " << mark;
    EXPECT_TRUE(testing::wait_for_keyboard(marks(), popup)) << "the dialog never took the keyboard";
    wait_frames(3);
    return popup;
  }
  bool popups_gone() {
    return eventually([] { return popup_windows().empty(); });
  }
  // Shows the Assets tab and waits for a row of the file list.
  void show_assets(const std::string& row) {
    click("assets_tab");
    EXPECT_TRUE(wait_mark("asset_row_" + row)) << "no row " << row;
  }
  void click_in(unsigned long window, std::string_view name) {
    EXPECT_TRUE(click_mark(marks(), window, name)) << "no mark " << name;
    pause(400);
  }
  std::optional<Screenshot> shot_of(unsigned long window) {
    auto taken = testing::screenshot(window, tmp_.path() / "shot.png");
    EXPECT_TRUE(taken) << "no screenshot";
    return taken;
  }
  // The picture region of the Preview view once it shows, after the
  // preview had time to draw what it holds.
  std::optional<ImRect> preview_region(std::string_view mark) {
    auto r = wait_mark(mark);
    EXPECT_TRUE(r) << "no " << mark;
    if (!r) return r;
    wait_frames(4);
    return wait_mark(mark);
  }
};

TEST_F(AssetsWindow, TheScenesPlusOpensTheNewSceneWindowThatWritesOnce) {
  ASSERT_NO_FATAL_FAILURE(start_editor());
  show_assets("main.zscene");
  click("group_new_scene");
  const unsigned long dialog = wait_dialog(404, 220, "new_asset_create");
  ASSERT_NE(dialog, 0u);
  // No compositing manager runs: the window shows its card on the card's
  // own fill, with nothing black around its rounded corners.
  if (const auto shot = shot_of(dialog)) {
    const Rgba fill = palette(false).window_fill;
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{402, 1}, std::pair{1, 218}, std::pair{402, 218}})
      EXPECT_TRUE(shot->near(x, y, {fill.r, fill.g, fill.b}, 3))
          << x << "," << y << ": " << int(shot->at(x, y, 0)) << " " << int(shot->at(x, y, 1)) << " "
          << int(shot->at(x, y, 2));
  }
  // The name field has the keyboard: typed as a person would.
  type("Level 2");
  key("Return");
  const fs::path scene = project_ / "scenes/level_2.zscene";
  EXPECT_TRUE(eventually([&] { return fs::is_regular_file(scene); })) << "scenes/level_2.zscene written";
  EXPECT_TRUE(popups_gone()) << "the window closed";
  const std::string written = zem::testing::slurp(scene);

  // The same name again: refused, and the file keeps its bytes.
  click("group_new_scene");
  ASSERT_NE(wait_dialog(404, 220, "new_asset_create"), 0u);
  type("Level 2");
  key("Return");
  EXPECT_TRUE(popups_gone());
  wait_frames(3);
  EXPECT_EQ(zem::testing::slurp(scene), written);
  std::vector<std::string> scenes;
  for (const auto& entry : fs::directory_iterator(project_ / "scenes")) scenes.push_back(entry.path().filename());
  EXPECT_EQ(scenes, std::vector<std::string>{"level_2.zscene"}) << "nothing else was made";
}

TEST_F(AssetsWindow, TheHeadersNewScriptMakesTheTypedScript) {
  ASSERT_NO_FATAL_FAILURE(start_editor());
  click_menu("header_new", "header_new_script");
  ASSERT_NE(wait_dialog(404, 220, "new_asset_create"), 0u);
  type("Enemy");
  key("Return");
  EXPECT_TRUE(eventually([&] { return fs::is_regular_file(project_ / "scripts/enemy.x"); }));
  EXPECT_TRUE(popups_gone());
}

// Pixels of text in the colour `ink` drawn on `paper`: small text covers
// few pixels whole, so a pixel counts when it lies on the blend between the
// two, at least 40 % of the way to the ink.
int ink_pixels(const Screenshot& shot, std::array<int, 3> paper, std::array<int, 3> ink) {
  int n = 0;
  for (std::uint32_t y = 0; y < shot.image.height; ++y)
    for (std::uint32_t x = 0; x < shot.image.width; ++x) {
      const int px = static_cast<int>(x), py = static_cast<int>(y);
      const double t = double(shot.at(px, py, 0) - paper[0]) / double(ink[0] - paper[0]);
      if (t < 0.4 || t > 1.05) continue;
      bool on_blend = true;
      for (int c = 1; c < 3; ++c) {
        const double expected = paper[static_cast<std::size_t>(c)] +
                                t * (ink[static_cast<std::size_t>(c)] - paper[static_cast<std::size_t>(c)]);
        on_blend = on_blend && std::abs(shot.at(px, py, c) - expected) <= 8.0;
      }
      if (on_blend) ++n;
    }
  return n;
}

TEST_F(AssetsWindow, DeletingTheActiveSceneShowsTheRefusalInItsWindow) {
  ASSERT_NO_FATAL_FAILURE(start_editor());
  show_assets("main.zscene");
  const std::optional<ImRect> row = wait_mark("asset_row_main.zscene");
  ASSERT_TRUE(row);
  // The row's menu, opened with the secondary button.
  click_at(static_cast<int>(row->GetCenter().x), static_cast<int>(row->GetCenter().y), 3);
  ASSERT_TRUE(wait_mark("asset_menu_delete")) << "no row menu";
  click("asset_menu_delete");
  const unsigned long popup = wait_dialog(464, 220, "delete_asset_ok");
  ASSERT_NE(popup, 0u);
  // The dark theme's error colour on the box's fill.
  constexpr std::array<int, 3> kBox{41, 39, 47}, kError{255, 143, 163};
  const auto before = shot_of(popup);
  ASSERT_TRUE(before);
  EXPECT_EQ(ink_pixels(*before, kBox, kError), 0) << "no error yet";
  click_in(popup, "delete_asset_ok");
  int error_pixels = 0;
  EXPECT_TRUE(eventually([&] {
    const auto after = shot_of(popup);
    error_pixels = after ? ink_pixels(*after, kBox, kError) : 0;
    return error_pixels >= 40;
  })) << "the refusal in the error colour: "
      << error_pixels << " pixels";

  EXPECT_TRUE(fs::is_regular_file(project_ / "main.zscene"));
  EXPECT_EQ(popup_windows().size(), 1u) << "the dialog stays open";
}

TEST_F(AssetsWindow, APicturesPreviewShowsItScaledOverTheCheckerboard) {
  // Left half opaque red, right half transparent.
  fs::create_directories(project_ / "sprites");
  ASSERT_TRUE(
      tool("convert -size 20x20 xc:red -size 20x20 xc:none +append " + (project_ / "sprites/half.png").string()));
  ASSERT_NO_FATAL_FAILURE(start_editor());
  show_assets("sprites/half.png");
  click("asset_row_sprites/half.png");
  const std::optional<ImRect> picture = preview_region("preview_picture");
  ASSERT_TRUE(picture);
  // Twice the file's size: small pictures are drawn at 2x.
  EXPECT_NEAR(picture->GetWidth(), 80.0f, 1.0f);
  EXPECT_NEAR(picture->GetHeight(), 40.0f, 1.0f);
  const auto shot = capture();
  ASSERT_TRUE(shot);
  const int x0 = static_cast<int>(picture->Min.x), y0 = static_cast<int>(picture->Min.y);
  std::set<int> checker;
  for (int y = y0 + 3; y < y0 + 37; y += 2) {
    for (int x = x0 + 3; x < x0 + 37; x += 2)
      EXPECT_TRUE(shot->near(x, y, {255, 0, 0}, 6)) << "red at " << x - x0 << "," << y - y0;
    for (int x = x0 + 43; x < x0 + 77; x += 2) {
      const bool dark = shot->near(x, y, {45, 45, 45}, 6), light = shot->near(x, y, {53, 53, 53}, 3);
      EXPECT_TRUE(dark || light) << "checkerboard at " << x - x0 << "," << y - y0;
      if (light) checker.insert(1);
      if (dark && !light) checker.insert(0);
    }
  }
  EXPECT_EQ(checker.size(), 2u) << "both checkerboard cells show through";
}

TEST_F(AssetsWindow, AModelsPreviewShowsShadedFaces) {
  const fs::path box = "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
  if (!fs::is_regular_file(box)) GTEST_SKIP() << "assimp-testmodels is not installed";
  fs::create_directories(project_ / "models");
  fs::copy_file(box, project_ / "models/box.glb");
  ASSERT_NO_FATAL_FAILURE(start_editor());
  show_assets("models/box.glb");
  click("asset_row_models/box.glb");
  const std::optional<ImRect> view = preview_region("preview_model");
  ASSERT_TRUE(view);
  const auto shot = capture();
  ASSERT_TRUE(shot);
  const int x0 = static_cast<int>(view->Min.x) + 2, y0 = static_cast<int>(view->Min.y) + 2;
  const int w = static_cast<int>(view->GetWidth()) - 4, h = static_cast<int>(view->GetHeight()) - 4;
  const std::array<std::uint8_t, 3> background{shot->at(x0, y0, 0), shot->at(x0, y0, 1), shot->at(x0, y0, 2)};
  int drawn = 0;
  std::set<int> shades;
  for (int y = y0; y < y0 + h; y += 2)
    for (int x = x0; x < x0 + w; x += 2) {
      if (shot->near(x, y, background, 12)) continue;
      ++drawn;
      shades.insert((shot->at(x, y, 0) + shot->at(x, y, 1) + shot->at(x, y, 2)) / 24);
    }
  const int samples = (w / 2) * (h / 2);
  EXPECT_GT(drawn, samples / 50) << "the box covers part of the view";
  EXPECT_GE(shades.size(), 2u) << "its faces are shaded apart";
}

TEST_F(AssetsWindow, AVideoPlaysFromTheAssetListAndStopLeavesNoDecoder) {
  fs::create_directories(project_ / "videos");
  ASSERT_TRUE(tool("ffmpeg -y -f lavfi -i testsrc=size=320x180:rate=25:duration=20 -pix_fmt yuv420p " +
                   (project_ / "videos/clip.mp4").string()));
  // The editor as installed, with FFmpeg where it looks for its own copy.
  const std::string system_ffmpeg = command_output("command -v ffmpeg");
  ASSERT_FALSE(system_ffmpeg.empty()) << "no ffmpeg";
  const fs::path app = tmp_.path() / "app";
  fs::create_directories(app / "bin");
  fs::create_directories(app / "lib/zem/ffmpeg");
  fs::create_hard_link(ZEM_EDITOR_PROGRAM, app / "bin/zem-editor");
  fs::create_symlink(system_ffmpeg.substr(0, system_ffmpeg.find('\n')), app / "lib/zem/ffmpeg/ffmpeg");
  program_ = (app / "bin/zem-editor").string();
  ASSERT_NO_FATAL_FAILURE(start_editor());
  show_assets("videos/clip.mp4");
  click("asset_row_videos/clip.mp4");
  ASSERT_TRUE(wait_mark("preview_video_play"));
  click("preview_video_play");
  const std::optional<ImRect> picture = preview_region("preview_picture");
  ASSERT_TRUE(picture);
  const auto region = [&](const Screenshot& s) {
    std::vector<std::uint8_t> px;
    for (int y = static_cast<int>(picture->Min.y) + 2; y < static_cast<int>(picture->Max.y) - 2; ++y)
      for (int x = static_cast<int>(picture->Min.x) + 2; x < static_cast<int>(picture->Max.x) - 2; ++x)
        for (int c = 0; c < 3; ++c) px.push_back(s.at(x, y, c));
    return px;
  };
  const auto first = capture();
  ASSERT_TRUE(first);
  EXPECT_TRUE(eventually(
      [&] {
        pause(250);
        const auto later = capture();
        return later && region(*later) != region(*first);
      },
      30))
      << "the picture moves while playing";

  const auto decoders = [&] {
    return command_output(fmt::format("ps -o comm= --ppid {} 2>/dev/null", editor_->pid()));
  };
  EXPECT_FALSE(decoders().empty()) << "a decoder runs while playing";
  click("preview_video_play");
  EXPECT_TRUE(eventually([&] { return decoders().empty(); }, 30)) << decoders();
}

TEST_F(AssetsWindow, StartUpOptionsOpenTheRenameAndNewScriptDialogs) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--rename", "scripts/spinner.x"}));
  ASSERT_NE(wait_dialog(484, 250, "rename_asset_ok"), 0u);
  // The field holds the stem with the cursor after it.
  type("2");
  key("Return");
  EXPECT_TRUE(eventually([&] { return fs::is_regular_file(project_ / "scripts/spinner2.x"); }));
  EXPECT_FALSE(fs::exists(project_ / "scripts/spinner.x"));
  EXPECT_TRUE(popups_gone());
  EXPECT_NE(zem::testing::slurp(project_ / "main.zscene").find("scripts/spinner2.x"), std::string::npos)
      << "the scene follows the rename";

  ASSERT_NO_FATAL_FAILURE(start_editor({"--new-script"}));
  ASSERT_NE(wait_dialog(404, 220, "new_asset_create"), 0u);
  type("Boss");
  key("Return");
  EXPECT_TRUE(eventually([&] { return fs::is_regular_file(project_ / "scripts/boss.x"); }));
}

}  // namespace
}  // namespace zem_editor
