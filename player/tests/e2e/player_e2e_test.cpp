// zem-player as a whole program on the software Vulkan driver, without any
// display: its one-shot answers, screenshots of the sample game checked
// pixel by pixel against where physics puts its objects, and its failures.
#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include "../support/run_player.hpp"
#include "zem_base/fs.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_core/app.hpp"
#include "zem_engine/runner.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_resource/project.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/transform.hpp"

namespace zem_player {
namespace {

namespace stdfs = std::filesystem;
using testing::RunResult;
using testing::TempFolder;

const std::vector<std::string> kNoDisplay{"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
const stdfs::path kSampleGame = stdfs::path(ZEM_SOURCE_DIR) / "examples/sample-game";

RunResult player(const std::vector<std::string>& args, const stdfs::path& cwd) {
  return testing::run_program(ZEM_PLAYER, args, cwd, kNoDisplay);
}

zem_resource::Image read_png(const stdfs::path& path) {
  auto bytes = zem::fs::read_bytes(path);
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  if (!bytes) return {};
  auto image = zem_resource::decode_image(*bytes);
  EXPECT_TRUE(image) << image.error().to_string();
  return image ? *image : zem_resource::Image{};
}

glm::ivec4 pixel(const zem_resource::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// The player's own message: a line of standard error (log records may come
// before it).
bool has_line_starting(const std::string& err, const std::string& start) {
  return err.starts_with(start) || err.find("\n" + start) != std::string::npos;
}

// A picture of the sample game after `frames` steps at `width` x `height`;
// an empty image, with the failure recorded, when the player fails.
zem_resource::Image sample_game_picture(std::uint32_t frames, std::uint32_t width, std::uint32_t height) {
  TempFolder cwd;
  const RunResult r = player({kSampleGame.string(), "--screenshot", "shot.png", "--frames", std::to_string(frames),
                              "--size", std::to_string(width) + "x" + std::to_string(height)},
                             cwd.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "screenshot written to shot.png\n");
  if (r.status != 0) return {};
  return read_png(cwd.path() / "shot.png");
}

TEST(PlayerQueries, AnswerOnStandardOutput) {
  TempFolder cwd;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-h"}, "zem-player 0.1.5\nusage: zem-player [project-folder]\n"},
      {{"--help", "--screenshot", "x.png"}, "zem-player 0.1.5\nusage: zem-player [project-folder]\n"},
      {{"-V"}, "zem-player 0.1.5\n"},
      {{"--version"}, "zem-player 0.1.5\n"},
      {{"--protection"}, "standard\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = player(c.args, cwd.path());
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  const RunResult id = player({"--build-id"}, cwd.path());
  EXPECT_EQ(id.status, 0);
  EXPECT_EQ(id.out.size(), 17u) << id.out;
  // The editor finds the id in the program file after the marker.
  const std::string program = testing::slurp(ZEM_PLAYER);
  EXPECT_NE(program.find("zem-build-id:" + id.out.substr(0, 16)), std::string::npos);
}

TEST(PlayerImage, HoldsOneUnfilledTrustSlot) {
  const std::string program = testing::slurp(ZEM_PLAYER);
  const std::string slot = std::string("ZEM-TRUST-SLOT:1") + std::string(112, '\0');
  const std::size_t first = program.find("ZEM-TRUST-SLOT:1");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(program.compare(first, slot.size(), slot), 0) << "the marker is not followed by 112 zeros";
  EXPECT_EQ(program.find("ZEM-TRUST-SLOT:1", first + 1), std::string::npos) << "a second copy of the marker";
}

TEST(Screenshot, SmallPictureOfTheSampleGame) {
  const auto image = sample_game_picture(3, 64, 32);
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 32u);
  // The top row is sky, the bottom row the grass in front of the camera.
  const glm::ivec4 sky = pixel(image, 48, 0);
  EXPECT_GT(sky.b, sky.r + 20) << sky.r << "," << sky.g << "," << sky.b;
  EXPECT_EQ(sky.a, 255);
  const glm::ivec4 ground = pixel(image, 32, 31);
  EXPECT_GT(ground.g, ground.r + 10);
  EXPECT_GT(ground.g, ground.b + 10);
}

int luminance(const glm::ivec4& c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

// What the sample game shows a new user, checked by region: the sky above
// the hills, hills whose relief shades the ground, and the HUD line its
// script writes (the interface file leaves the label empty).
TEST(Screenshot, SampleGameShowsSkyHillsAndTheHudLine) {
  constexpr std::uint32_t kW = 640;
  constexpr std::uint32_t kH = 360;
  const auto image = sample_game_picture(60, kW, kH);
  ASSERT_EQ(image.width, kW);
  ASSERT_EQ(image.height, kH);

  {
    SCOPED_TRACE("sky: the top rows right of the HUD are bright blue, not the camera's dark clear colour");
    for (std::uint32_t y = 0; y < kH / 25; ++y) {
      for (std::uint32_t x = kW / 2; x < kW; x += 4) {
        const glm::ivec4 c = pixel(image, x, y);
        ASSERT_GT(c.b, 170) << x << "," << y << ": " << c.r << "," << c.g << "," << c.b;
        ASSERT_GT(c.b, c.r + 20) << x << "," << y;
        ASSERT_GT(c.b, c.g + 8) << x << "," << y;
      }
    }
  }
  {
    // A flat field would put the horizon at 42 % of the height, with sky
    // above it; the hills fill that band with ground, and along each row
    // the slopes facing and turning from the sun shade it differently
    // (a flat row varies by a few levels only).
    SCOPED_TRACE("hills: ground with shading variation in the band above a flat field's horizon");
    for (std::uint32_t y = kH / 4; y < kH * 2 / 5; y += kH / 40) {
      int darkest = 255;
      int brightest = 0;
      int ground = 0;
      for (std::uint32_t x = 0; x < kW; x += 2) {
        const glm::ivec4 c = pixel(image, x, y);
        if (c.g > c.b && c.g > c.r) ++ground;
        darkest = std::min(darkest, luminance(c));
        brightest = std::max(brightest, luminance(c));
      }
      EXPECT_GT(ground, static_cast<int>(kW / 2) * 9 / 10) << "row " << y;
      EXPECT_GT(brightest - darkest, 12) << "row " << y;
    }
  }
  {
    // The HUD panel: dark behind bright text.
    SCOPED_TRACE("HUD: the panel top left holds bright text over a dark background");
    int dark = 0;
    int bright = 0;
    int all = 0;
    for (std::uint32_t y = kH * 5 / 100; y < kH * 11 / 100; ++y) {
      for (std::uint32_t x = kW * 3 / 100; x < kW * 40 / 100; ++x) {
        const int l = luminance(pixel(image, x, y));
        ++all;
        if (l < 110) ++dark;
        if (l > 200) ++bright;
      }
    }
    EXPECT_GT(dark, all / 2) << dark << " of " << all;
    EXPECT_GT(bright, all / 50) << bright << " of " << all;
  }
}

// The editor opens the sample game too: the sky Circuit it uses must be
// listed in circuits.lock and installed as the lock says.
TEST(SampleGame, ItsSkyCircuitIsSoundlyInstalled) {
  const auto listed = zem_circuit::list_installed_circuits(kSampleGame);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  const zem_circuit::InstalledCircuit& sky = listed->front();
  EXPECT_EQ(sky.lock_entry.id, "zem_sky");
  EXPECT_TRUE(sky.lock_entry.enabled);
  EXPECT_FALSE(sky.problem) << *sky.problem;
  EXPECT_TRUE(sky.manifest);
}

// Where each dynamic object of the sample game rests after `frames` steps
// of 1/60 s, as the same engine computes it, and the camera's view.
struct Settled {
  std::vector<std::pair<std::string, glm::vec3>> centres;
  glm::mat4 view_proj{1.0f};
};
Settled settle(std::uint32_t frames, float aspect) {
  Settled out;
  auto project = zem_resource::load_project(kSampleGame);
  EXPECT_TRUE(project) << project.error().to_string();
  auto app = zem_engine::runner::build_game_world(*project);
  EXPECT_TRUE(app) << app.error().to_string();
  zem_scene::propagate_transforms((*app)->world);
  for (std::uint32_t i = 0; i < frames; ++i) zem_core::app_tick(**app, zem_engine::runner::kScreenshotFrameTime);
  const auto view = zem_engine::runner::game_view((*app)->world, aspect);
  out.view_proj = view.projection * view.view;
  for (const auto& [entity, name] : (*app)->world.iter<zem_scene::Name>()) {
    auto global = (*app)->world.get<zem_scene::GlobalTransform>(entity);
    if (global && (*app)->world.get<zem_gamesys::Model>(entity)) {
      out.centres.emplace_back(name.text, glm::vec3(global->matrix[3]));
    }
  }
  zem_engine::runner::stop_game_activity((*app)->world);
  return out;
}

TEST(Screenshot, ObjectsHaveFallenAndSettledWherePhysicsPutsThem) {
  constexpr std::uint32_t kW = 320;
  constexpr std::uint32_t kH = 180;
  const auto image = sample_game_picture(120, kW, kH);
  ASSERT_EQ(image.width, kW);
  ASSERT_EQ(image.height, kH);

  const Settled settled = settle(120, float(kW) / float(kH));
  ASSERT_EQ(settled.centres.size(), 4u);
  for (const auto& [name, centre] : settled.centres) {
    SCOPED_TRACE(name);
    // Every object started above the flat middle of the field and rests on
    // it now: the crates standing (1.5 m tall), the ball lying.
    EXPECT_LT(centre.y, 0.9f);
    EXPECT_GT(centre.y, 0.4f);
    if (name.ends_with("crate")) {
      EXPECT_NEAR(centre.y, 0.75f, 0.05f) << "stands upright";
    }
    const glm::vec4 clip = settled.view_proj * glm::vec4(centre, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    const auto px = static_cast<std::uint32_t>((ndc.x + 1.0f) * 0.5f * kW);
    const auto py = static_cast<std::uint32_t>((ndc.y + 1.0f) * 0.5f * kH);
    ASSERT_LT(px, kW);
    ASSERT_LT(py, kH);
    const glm::ivec4 c = pixel(image, px, py);
    if (name == "Red crate") {
      EXPECT_GT(c.r, c.g + 60) << c.r << "," << c.g << "," << c.b;
      EXPECT_GT(c.r, c.b + 60);
    } else if (name == "Orange crate") {
      EXPECT_GT(c.r, c.g + 20) << c.r << "," << c.g << "," << c.b;
      EXPECT_GT(c.g, c.b + 40);
    } else if (name == "Blue crate") {
      EXPECT_GT(c.b, c.r + 60) << c.r << "," << c.g << "," << c.b;
      EXPECT_GT(c.b, c.g + 40);
    } else if (name == "Yellow ball") {
      EXPECT_GT(c.r, c.b + 60) << c.r << "," << c.g << "," << c.b;
      EXPECT_GT(c.g, c.b + 60);
      EXPECT_LT(centre.y, 0.6f);
    } else {
      ADD_FAILURE() << "unexpected object";
    }
  }
}

TEST(Screenshot, FailuresEndWithStatusOneAndLeaveNoFile) {
  TempFolder cwd;
  const std::string game = kSampleGame.string();
  const struct {
    std::vector<std::string> args;
    std::string file;
    std::string err_start;
  } cases[] = {
      {{"--screenshot", "x.png"}, "x.png", "zem-player: no project found\n"},
      {{game, "--screenshot", "zero.png", "--size", "0x32"},
       "zero.png",
       "zem-player: screenshot size 0x32 has a zero side"},
      {{game, "--screenshot", "huge.png", "--frames", "0", "--size", "4000000x4000000"},
       "huge.png",
       "zem-player: screenshot size 4000000x4000000 is larger than this GPU's image limit"},
      {{game, "--screenshot", "shot", "--frames", "0", "--size", "8x8"}, "shot", "zem-player: saving the screenshot: "},
      {{game, "--screenshot", "shot.xyz", "--frames", "0", "--size", "8x8"},
       "shot.xyz",
       "zem-player: saving the screenshot: "},
  };
  for (const auto& c : cases) {
    const RunResult r = player(c.args, cwd.path());
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_TRUE(has_line_starting(r.err, c.err_start)) << r.err;
    EXPECT_FALSE(stdfs::exists(cwd.path() / c.file)) << c.file;
  }
  EXPECT_TRUE(stdfs::is_empty(cwd.path())) << "no temporary file is left behind";
}

TEST(Screenshot, AFailedRunKeepsAnEarlierPicture) {
  TempFolder cwd;
  std::ofstream(cwd.path() / "keep.png") << "earlier";
  const RunResult r = player({kSampleGame.string(), "--screenshot", "keep.png", "--size", "0x0"}, cwd.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::slurp(cwd.path() / "keep.png"), "earlier");
}

TEST(WindowMode, ExitStatusesWithoutAGame) {
  TempFolder cwd;
  const RunResult none = player({}, cwd.path());
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "zem-player: no project found. Pass a folder containing zem.project.\n");

  stdfs::create_directory(cwd.path() / "empty");
  const RunResult empty = player({"empty"}, cwd.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(has_line_starting(empty.err, "zem-player: ")) << empty.err;
  EXPECT_NE(empty.err.find("zem.project"), std::string::npos) << empty.err;
  // The failure is also a log record of the player, before its message.
  const std::size_t record = empty.err.find(" zem_player] ");
  ASSERT_NE(record, std::string::npos) << empty.err;
  EXPECT_NE(empty.err.rfind("error", record), std::string::npos) << empty.err;
  EXPECT_LT(record, empty.err.find("\nzem-player: ")) << empty.err;
}

TEST(WindowMode, WithoutADisplayFailsAndWritesNothing) {
  TempFolder cwd;
  const RunResult r = player({kSampleGame.string()}, cwd.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has_line_starting(r.err, "zem-player: creating event loop: ")) << r.err;
  EXPECT_NE(r.err.find(" zem_player] creating event loop: "), std::string::npos) << r.err;
  EXPECT_TRUE(stdfs::is_empty(cwd.path())) << "no picture instead of a window";
}

TEST(Screenshot, InvalidSizeOrFrameCountIsRefused) {
  TempFolder cwd;
  const std::string game = kSampleGame.string();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{game, "--screenshot", "a.png", "--size", "abc"},
       "zem-player: --size takes WIDTHxHEIGHT in pixels, as 1280x720, not \"abc\"\n"},
      {{game, "--screenshot", "a.png", "--frames", "99999999999"},
       "zem-player: --frames takes a whole number of frames from 0 to 4294967295, not \"99999999999\"\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = player(c.args, cwd.path());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(stdfs::is_empty(cwd.path()));
}

}  // namespace
}  // namespace zem_player
