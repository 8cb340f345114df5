// Scene text, scene paths and loading scene files through the project's
// Resources, including paths that try to leave the project.
#include <gtest/gtest.h>

#include <memory>

#include "zem_gamesys/scene_file/document.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"

namespace {

using namespace zem_gamesys::scene_file;
using zem_ecs::World;
using zem_resource::Resources;

// ZEM_TEST_DATA is a macro that has to name the folder with the test files. This constant must
// stay above kProject, which is built from it, since globals in one file are initialized from top
// to bottom.
const std::string kData = ZEM_TEST_DATA;
// The project root is a subfolder of the data folder, so a test can point at a real file that lies
// outside the project.
const std::string kProject = kData + "/project";

TEST(SceneDocument, NormalizeScenePath) {
  // White space is trimmed first, then leading "./" is removed, repeatedly if needed, and only
  // after that do backslashes become slashes. That order shows in ".\a": its prefix is not yet
  // "./" when prefixes are removed, so the result keeps it as "./a.zscene". The ending is matched
  // with its letter case, so "Main.ZSCENE" gets a second one.
  const std::pair<std::string, std::string> cases[] = {
      {"  ./scenes\\level1  ", "scenes/level1.zscene"},
      {"././a.zscene", "a.zscene"},
      {"main.zscene", "main.zscene"},
      {".\\a", "./a.zscene"},
      {"Main.ZSCENE", "Main.ZSCENE.zscene"},
      {"", ".zscene"},
      {" \t\xE3\x80\x80", ".zscene"},  // ideographic space is white space too
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_scene_path(text), expected) << text;
}

TEST(SceneDocument, ParseRefusesNewerVersionsAndNonDocuments) {
  // Pins the exact layout: two-space indent, version before entities, and no newline at the end.
  EXPECT_EQ(write_scene_file(SceneFile{}), "{\n  \"version\": 1,\n  \"entities\": []\n}");
  // An older version number is accepted and kept as it was read, not raised to the current one.
  auto v0 = parse_scene_file(R"({"version": 0, "entities": []})");
  ASSERT_TRUE(v0);
  EXPECT_EQ(v0->version, 0u);

  auto v2 = parse_scene_file(R"({"version": 2, "entities": []})");
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error().to_string(), "scene file version 2 is newer than this Zem (1)");
  // Text after the document, text that is no JSON and a missing version all get the same prefix.
  // Only the prefix is compared here, as the detail behind it varies with the input.
  for (const char* text : {R"({"version": 1, "entities": []} x)", "not json", R"({"entities": []})"}) {
    auto bad = parse_scene_file(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().to_string().starts_with("invalid scene file: ")) << bad.error().to_string();
  }

  // Writing and reading back must give an equal value, both for an entity left at its defaults and
  // for one with id, parent and name set.
  SceneFile scene;
  scene.entities.resize(2);
  scene.entities[1].id = 1;
  scene.entities[1].parent = 0;
  scene.entities[1].name = "child";
  auto again = parse_scene_file(write_scene_file(scene));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, scene);
}

TEST(SceneDocument, LoadReadsThroughResourcesAndWrapsItsErrors) {
  World world;
  // With no Resources in the world there is nothing to read from, and this error comes without the
  // "loading scene" prefix.
  auto none = load_scene_path(world, "scenes/a.zscene");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "no project resources");

  world.insert_resource(Resources(kProject));
  auto a = load_scene_path(world, "scenes/a.zscene");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->entities.size(), 2u);
  // Loading only returns the parsed file. The world still holds no entities afterwards.
  EXPECT_EQ(world.live_count(), 0u);

  auto missing = load_scene_path(world, "scenes/missing.zscene");
  ASSERT_FALSE(missing);
  // Only the start is compared, because the text after it is the reason the read failed.
  EXPECT_TRUE(
      missing.error().to_string().starts_with("loading scene `scenes/missing.zscene`: reading scenes/missing.zscene: "))
      << missing.error().to_string();

  // The file is read but refused by the parser, so its error is wrapped as "in <path>: " instead
  // of "loading scene".
  auto newer = load_scene_path(world, "scenes/newer.zscene");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().to_string(), "in scenes/newer.zscene: scene file version 2 is newer than this Zem (1)");
}

// The check follows the path part by part: in scenes/../../fixture.zscene the first ".." returns
// to the project root and the second leaves it. Backslashes separate parts too, and a drive letter
// makes a path absolute. The NUL row passes its length, 20, because a std::string made from the
// bare literal would stop after the 15 characters before the NUL.
TEST(SceneDocument, PathsNeverLeaveTheProject) {
  World world;
  world.insert_resource(Resources(kProject));
  // fixture.zscene exists right outside the project folder.
  const std::pair<std::string, std::string> cases[] = {
      {"../fixture.zscene",
       "loading scene `../fixture.zscene`: scene path `../fixture.zscene` leads outside the project"},
      {"scenes/../../fixture.zscene",
       "loading scene `scenes/../../fixture.zscene`: scene path "
       "`scenes/../../fixture.zscene` leads outside the project"},
      {"..\\fixture.zscene",
       "loading scene `..\\fixture.zscene`: scene path `..\\fixture.zscene` leads outside the project"},
      {kData + "/fixture.zscene", "loading scene `" + kData + "/fixture.zscene`: scene path `" + kData +
                                      "/fixture.zscene` is absolute; scene paths are project paths"},
      {"C:/fixture.zscene",
       "loading scene `C:/fixture.zscene`: scene path `C:/fixture.zscene` is absolute; scene "
       "paths are project paths"},
      {std::string("scenes/a.zscene\0.txt", 20),
       "loading scene `scenes/a.zscene\\0.txt`: scene path "
       "`scenes/a.zscene\\0.txt` holds a NUL character"},
  };
  for (const auto& [path, message] : cases) {
    auto r = load_scene_path(world, path);
    ASSERT_FALSE(r) << path;
    // The message quotes the path as the caller gave it, backslashes included, with a NUL
    // character shown as \0.
    EXPECT_EQ(r.error().to_string(), message);
  }
  EXPECT_TRUE(check_scene_path("scenes/..a/b..zscene"));  // dots inside names are fine
}

TEST(SceneDocument, WithAGamePackLoadedTheDiskIsNeverRead) {
  // Entries are keyed by project path and hold the file's raw bytes.
  auto pack = std::make_shared<zem_resource::GamePack>();
  const std::string text = R"({"version": 1, "entities": [{"id": 4, "name": "packed"}]})";
  pack->entries["scenes/packed.zscene"] = std::vector<unsigned char>(text.begin(), text.end());
  World world;
  world.insert_resource(Resources(kProject, pack));

  auto packed = load_scene_path(world, "scenes/packed.zscene");
  ASSERT_TRUE(packed) << packed.error().to_string();
  EXPECT_EQ(packed->entities.at(0).name, "packed");
  // scenes/a.zscene is on disk under the project root, but not in the pack.
  auto on_disk = load_scene_path(world, "scenes/a.zscene");
  // The same path loads from disk in the test above when Resources has no pack, so the pack is
  // what makes it fail here.
  ASSERT_FALSE(on_disk);
  EXPECT_EQ(on_disk.error().to_string(),
            "loading scene `scenes/a.zscene`: reading scenes/a.zscene: not in the game files");
}

TEST(SceneDocument, CollectCurrentSceneLeavesOutEntitiesWithoutTransform) {
  World world;
  zem_ecs::Entity bare = world.spawn_entity();
  world.insert(bare, zem_scene::Name{"no transform"});
  // An entity with only a Name adds nothing, so the result equals an empty scene file.
  EXPECT_EQ(collect_current_scene(world), SceneFile{});
  zem_scene::spawn_named(world, "placed", {});
  SceneFile scene = collect_current_scene(world);
  EXPECT_EQ(scene.version, 1u);
  ASSERT_EQ(scene.entities.size(), 1u);
  EXPECT_EQ(scene.entities[0].name, "placed");
}

}  // namespace
