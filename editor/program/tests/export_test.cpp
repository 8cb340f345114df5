// The headless export of the built program: a project exported from the
// command line with the player of this build beside the editor, and the
// exported game run to a screenshot without any display.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_resource/resources.hpp"

namespace {

namespace fs = std::filesystem;
using zem::testing::RunResult;

class EditorExport : public ::testing::Test {
protected:
  void SetUp() override {
    dir.put("fixture/zem.project", "[project]\ntitle = \"Fixture\"\n");
    dir.put("fixture/main.zscene", R"({"version": 1, "entities": []})");
  }

  // The program in a folder of its own, so that the player beside it is
  // the one this test puts there. Linked, not copied, where the file system
  // allows: debug programs are large.
  static void place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  }

  RunResult run(const fs::path& program, const std::vector<std::string>& args) {
    zem::testing::ProgramEnv env;
    env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "ZEM_LOG"};
    env.set = {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"HOME", (dir / "home").string()}};
    return zem::testing::start_program(program.string(), args, dir.path(), env).wait();
  }

  // The exported game, named after the project's title, renders a frame
  // without any display.
  void expect_game_runs(const fs::path& program) {
    const RunResult shot = run(program, {"--screenshot", "shot.png", "--frames", "3", "--size", "64x32"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(shot.out, "screenshot written to shot.png\n");
    const std::string png = zem::testing::slurp(dir / "shot.png");
    auto image = zem_resource::decode_image(std::vector<unsigned char>(png.begin(), png.end()));
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 32u);
  }

  // The section table as readelf lists it.
  std::string sections_of(const fs::path& program) {
    const RunResult listed = zem::testing::run_program("/usr/bin/readelf", {"-S", "-W", program.string()}, dir.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(".text"), std::string::npos) << listed.out;
    return listed.out;
  }

  zem::testing::TempDir dir{"zem-editor-export"};
};

TEST_F(EditorExport, ExportsTheProjectAndTheGameRuns) {
  place(ZEM_EDITOR, dir / "bin/zem-editor");
  place(ZEM_PLAYER, dir / "bin/zem-player");
  const RunResult r = run(dir / "bin/zem-editor", {"fixture", "--export", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Exported to " + (dir / "out").string() + "\n");
  EXPECT_EQ(r.err.find("rebuilding it first"), std::string::npos) << "the player matches this editor";
  expect_game_runs(dir / "out/Fixture");
}

// The editor run where the build put it (editor/program in the build
// folder) finds the player of the same build, and the game ships without the
// debug information a debug build's player carries.
TEST_F(EditorExport, FromTheBuildFolderTheExportTakesThisBuildsPlayerStripped) {
  const RunResult r = run(ZEM_EDITOR, {"fixture", "--export", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Exported to " + (dir / "out").string() + "\n");
  EXPECT_EQ(r.err.find("rebuilding it first"), std::string::npos) << "the built player matches this editor";
  expect_game_runs(dir / "out/Fixture");

  EXPECT_EQ(sections_of(dir / "out/Fixture").find(".debug_"), std::string::npos);
  EXPECT_LE(fs::file_size(dir / "out/Fixture"), fs::file_size(ZEM_PLAYER));
  // A player built with debug information ships smaller than it was built
  // (how much smaller depends on the build: a sanitizer's code stays).
  if (sections_of(ZEM_PLAYER).find(".debug_info") != std::string::npos) {
    EXPECT_LT(fs::file_size(dir / "out/Fixture"), fs::file_size(ZEM_PLAYER));
  }
}

TEST_F(EditorExport, RefusalsAfterTheProjectOpensAreReported) {
  // Without a player beside it the export explains where one belongs.
  place(ZEM_EDITOR, dir / "bin/zem-editor");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"fixture", "--export", "out"},
       "zem-editor: No Linux player was found next to Zem. Put the zem-player of this Zem release in " +
           (dir / "bin/players/linux").string() + ".\n"},
      // "macos" names the mac target, which this computer cannot build.
      {{"fixture", "--export", "out", "--platform", "macos"},
       "zem-editor: Exports for Mac can't be built on this computer yet; export for Linux\n"},
      {{"fixture", "--export", "out", "--platform", "MacOS"}, "zem-editor: unknown platform `MacOS`\n"},
      {{"fixture", "--export", "out", "--protect", "foo"},
       "zem-editor: unknown protection `foo` (use standard, signed or encrypted)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(dir / "bin/zem-editor", c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_TRUE(fs::exists(dir / "fixture/main.zscene"));
}

}  // namespace
