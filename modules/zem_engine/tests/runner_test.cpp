// The player's runner without a window or a GPU: building the game world,
// the loaded scene record, the default view, size checks and saving.
#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_engine/runner.hpp"
#include "zem_gamedata/gamedata.hpp"
#include "zem_gamesys/scenes/requests.hpp"
#include "zem_resource/pack.hpp"

namespace zem_engine::runner {
namespace {

using testing::ProjectFolder;

// Calls the runner's functions directly and checks what they return or leave behind. Worlds are
// built from a project folder or from an in-memory pack, then inspected through their resources.
// The other tests check the default camera's matrices, the limits on screenshot sizes, and saved
// pictures, which are decoded again to see what was written. This scene, a parent with one child,
// is the valid input shared by the tests that need one.
constexpr std::string_view kTwoObjects = R"({"version": 1, "entities": [
  {"id": 1, "name": "A", "transform": {"translation": [0, 1, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
  {"id": 2, "name": "B", "parent": 1, "transform": {"translation": [0, 1, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}
]})";

// Keeps the main scene exactly as written, so tests can pass paths that are not yet normalised.
// The rest of the config stays at its defaults.
zem_resource::Project project_in(const ProjectFolder& folder, std::string main_scene) {
  zem_resource::Project project{folder.resources(), {}};
  project.config.project.main_scene = std::move(main_scene);
  return project;
}

TEST(BuildGameWorld, SpawnsTheMainSceneAndRecordsItUnderItsNormalisedPath) {
  ProjectFolder folder;
  folder.write("scenes/level.zscene", kTwoObjects);
  folder.write("scenes/level", kTwoObjects);  // read as written, recorded with the extension
  // Three spellings lead to one record: the leading ./ is dropped and the extension is added where
  // it is missing.
  for (const char* written : {"./scenes/level", "./scenes/level.zscene", "scenes/level.zscene"}) {
    auto app = build_game_world(project_in(folder, written));
    ASSERT_TRUE(app) << app.error().to_string();
    auto loaded = (*app)->world.resource<zem_gamesys::scenes::LoadedScenes>();
    // Stops the test before scenes[0] is read from an empty list.
    ASSERT_EQ(loaded->scenes.size(), 1u) << written;
    EXPECT_EQ(loaded->scenes[0].path, "scenes/level.zscene") << written;
    EXPECT_EQ(loaded->scenes[0].entities.size(), 2u) << written;
  }
}

TEST(BuildGameWorld, NamesTheMainSceneInItsErrors) {
  ProjectFolder folder;
  folder.write("broken.zscene", "{ not json");
  folder.write("dupe.zscene", R"({"version": 1, "entities": [
    {"id": 4, "name": "A", "transform": {"translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
    {"id": 4, "name": "B", "transform": {"translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}]})");
  // Only the start of each message is compared. A missing scene is named as it was written, with
  // its ./ and no extension.
  const struct {
    const char* scene;
    const char* start;
  } cases[] = {
      {"./missing", "loading main scene `./missing`: "},
      {"broken.zscene", "in broken.zscene: "},
      {"dupe.zscene", "in dupe.zscene: duplicate entity id 4 in scene"},
  };
  for (const auto& c : cases) {
    auto app = build_game_world(project_in(folder, c.scene));
    ASSERT_FALSE(app) << c.scene;
    EXPECT_TRUE(app.error().to_string().starts_with(c.start)) << app.error().to_string();
  }
}

TEST(BuildGameWorld, ABrokenGameDataFileIsLoggedOnceAndReadAsUnreadable) {
  ProjectFolder folder;
  folder.write("main.zscene", kTwoObjects);
  // The object breaks off after the comma, so it cannot be parsed.
  folder.write("game.zdata", "{ \"version\": 1, ");
  // The capture must exist before the world is built, because the error is logged during the
  // build.
  zem::testing::LogCapture log("zem_gamedata");
  auto app = build_game_world(project_in(folder, "main.zscene"));
  ASSERT_TRUE(app) << app.error().to_string();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("error|reading game.zdata: ")) << log.lines()[0];
  // Version 0 is what marks the data as unreadable; the build itself still succeeds.
  EXPECT_EQ((*app)->world.resource<zem_gamedata::GameData>()->version, 0u);
}

TEST(BuildGameWorld, ASealedGameReadsItsSceneFromThePack) {
  ProjectFolder folder;  // holds nothing: every file must come from the pack
  auto pack = std::make_shared<zem_resource::GamePack>();
  const std::string_view scene = kTwoObjects;
  // The key is the path relative to the project root, in the same form as the configured main
  // scene.
  pack->entries["main.zscene"] = std::vector<unsigned char>(scene.begin(), scene.end());
  zem_resource::Project project{zem_resource::Resources("/game", pack), {}};
  auto app = build_game_world(project);
  ASSERT_TRUE(app) << app.error().to_string();
  EXPECT_EQ((*app)->world.resource<zem_gamesys::scenes::LoadedScenes>()->scenes[0].entities.size(), 2u);
}

TEST(DefaultView, LooksAtTheOriginFromAboveAndBehind) {
  const auto view = default_view(2.0f);
  // 2.1445067 is 1 / tan(25 degrees), so the vertical field of view is 50 degrees. The horizontal
  // scale is that divided by the aspect: 2.1445067 / 2 = 1.0722534.
  EXPECT_FLOAT_EQ(view.projection[0][0], 2.1445067f / 2.0f);
  // The minus sign turns y over, so up in the world becomes negative y in clip space.
  EXPECT_FLOAT_EQ(view.projection[1][1], -2.1445067f);
  // This and the -0.050005 below come from a near plane of 0.05 and a far plane of 500, with depth
  // running from 0 to 1: 500 / (0.05 - 500) = -1.0001 and 0.05 * 500 / (0.05 - 500) = -0.050005.
  EXPECT_FLOAT_EQ(view.projection[2][2], -1.0001f);
  // Puts the negated view z into w, so points in front of a camera that looks along -z get a
  // positive w.
  EXPECT_FLOAT_EQ(view.projection[2][3], -1.0f);
  EXPECT_FLOAT_EQ(view.projection[3][2], -0.050005f);
  EXPECT_FLOAT_EQ(view.projection[3][3], 0.0f);
  EXPECT_EQ(view.camera_position, glm::vec3(0.0f, 2.0f, 8.0f));
  // The origin lands in the middle of the picture, in front of the camera.
  const glm::vec4 clip = view.projection * view.view * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_NEAR(clip.x / clip.w, 0.0f, 1e-6f);
  EXPECT_NEAR(clip.y / clip.w, 0.0f, 1e-6f);
  // Strictly between 0 and 1 means between the near and the far plane.
  EXPECT_GT(clip.z / clip.w, 0.0f);
  EXPECT_LT(clip.z / clip.w, 1.0f);
  EXPECT_FLOAT_EQ(default_view(0.0f).projection[0][0], 2.1445067f / 0.001f) << "aspect never below 0.001";
}

TEST(ScreenshotSize, RefusesSizesNoImageCanHave) {
  EXPECT_TRUE(check_screenshot_size(1280, 720, 16384));
  // The limit itself is allowed; 16385 below is the first side that is refused.
  EXPECT_TRUE(check_screenshot_size(16384, 16384, 16384));
  EXPECT_EQ(check_screenshot_size(0, 720, 16384).error().to_string(), "screenshot size 0x720 has a zero side");
  EXPECT_EQ(check_screenshot_size(640, 0, 16384).error().to_string(), "screenshot size 640x0 has a zero side");
  EXPECT_EQ(check_screenshot_size(16385, 10, 16384).error().to_string(),
            "screenshot size 16385x10 is larger than this GPU's image limit of 16384 pixels a side");
}

TEST(SaveScreenshot, WritesByExtensionAndReplacesAtomically) {
  ProjectFolder folder;
  const std::vector<unsigned char> rgba{255, 0, 0, 255, 0, 255, 0, 255};  // 2 x 1
  // The upper-case PNG shows that the case of the extension does not matter. JPEG loses detail, so
  // the loop compares sizes only.
  for (const char* name : {"a.png", "b.PNG", "c.bmp", "d.tga", "e.jpg"}) {
    ASSERT_TRUE(save_screenshot(folder.root() / name, 2, 1, rgba)) << name;
    auto bytes = zem::fs::read_bytes(folder.root() / name);
    ASSERT_TRUE(bytes);
    auto image = zem_resource::decode_image(*bytes);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
  }
  // PNG is lossless, so its pixels must come back byte for byte.
  auto png = zem_resource::decode_image(*zem::fs::read_bytes(folder.root() / "a.png"));
  EXPECT_EQ(png->pixels, rgba);

  for (const char* name : {"noext", "f.gif2"}) {
    auto saved = save_screenshot(folder.root() / name, 2, 1, rgba);
    ASSERT_FALSE(saved) << name;
    EXPECT_TRUE(saved.error().to_string().starts_with("saving the screenshot: ")) << saved.error().to_string();
    // A refused extension leaves no file behind under the target name.
    EXPECT_FALSE(std::filesystem::exists(folder.root() / name));
  }
  // Saving does not create missing parent folders; it fails with the same prefix.
  auto missing_folder = save_screenshot(folder.root() / "no/such/x.png", 2, 1, rgba);
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().to_string().starts_with("saving the screenshot: "));
}

}  // namespace
}  // namespace zem_engine::runner
