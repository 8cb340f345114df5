#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zem_cinematics/records.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_gamesys/features.hpp"

namespace zem_cinematics {
namespace {

using namespace testing_support;

struct DirectorCase {
  const char* json;
  std::optional<Director> expected;
};

TEST(CinematicRecords, DirectorReadsObjectsAndArraysWithDefaults) {
  Director named_auto;
  named_auto.name = "Intro";
  named_auto.play_on_start = true;
  Director fades;
  fades.fade_in = 2.0f;
  fades.fade_out = 0.25f;
  fades.loop = true;
  const DirectorCase cases[] = {
      {"{}", Director{}},
      {R"(["Intro", true])", named_auto},
      {R"({"fade_in": 2, "fade_out": 0.25, "loop": true, "unknown": [1, 2]})", fades},
      {R"(["a", false, true, true, 0.6, 0.6, false, 1])", std::nullopt},  // eight elements
      {R"({"letterbox": "yes"})", std::nullopt},
      {R"({"name": 5})", std::nullopt},
      {R"("Intro")", std::nullopt},
  };
  for (const auto& c : cases) {
    zem_ecs::World world;
    zem_ecs::Entity e = zem_scene::spawn_named(world, "obj", {});
    put_extra(world, e, "cinematic", c.json);
    EXPECT_EQ(read_cinematic_record<Director>(world, e, kDirectorKey), c.expected) << c.json;
  }
}

TEST(CinematicRecords, ShotReadsIntegersAsFloatsAndRefusesWrongKinds) {
  zem_ecs::World world;
  zem_ecs::Entity e = zem_scene::spawn_named(world, "cam", {});
  put_extra(world, e, "cinematic_shot", R"({"duration": 2})");
  ShotSettings two;
  two.duration = 2.0f;
  EXPECT_EQ(read_cinematic_record<ShotSettings>(world, e, kShotKey), two);
  put_extra(world, e, "cinematic_shot", R"({"shake": "strong"})");
  EXPECT_EQ(read_cinematic_record<ShotSettings>(world, e, kShotKey), std::nullopt);
  // Keys are compared exactly.
  put_extra(world, e, "Cinematic_Shot", R"({})");
  world.get_mut<zem_gamesys::scene_file::ExtraData>(e)->entries.erase("cinematic_shot");
  EXPECT_EQ(read_cinematic_record<ShotSettings>(world, e, kShotKey), std::nullopt);
}

TEST(CinematicRecords, DirectorNamesFallBackToTheObjectNameAndMatchIgnoringAsciiCase) {
  zem_ecs::World world;
  zem_ecs::Entity blank = zem_scene::spawn_named(world, "Opening", {});
  put_extra(world, blank, "cinematic", R"({"name": "  \t\u3000 "})");  // U+3000 is white space too
  zem_ecs::Entity padded = zem_scene::spawn_named(world, "x", {});
  put_extra(world, padded, "cinematic", R"({"name": " Boss "})");
  zem_ecs::Entity accented = zem_scene::spawn_named(world, "y", {});
  put_extra(world, accented, "cinematic", R"({"name": "Écran"})");
  zem_ecs::Entity off = zem_scene::spawn_named(world, "Off", {});
  put_extra(world, off, "cinematic", "{}");
  zem_gamesys::set_feature_disabled(world, off, "CINEMATIC", true);

  const auto directors = collect_directors(world);
  ASSERT_EQ(directors.size(), 3u);
  EXPECT_EQ(directors[0].name, "Opening");
  EXPECT_EQ(directors[0].fade_in, 0.6f);
  EXPECT_TRUE(directors[0].letterbox);
  EXPECT_TRUE(directors[0].skippable);
  EXPECT_FALSE(directors[0].play_on_start);

  EXPECT_EQ(find_director(directors, "oPENING"), &directors[0]);
  EXPECT_EQ(find_director(directors, "Boss"), nullptr) << "the blanks belong to the name";
  EXPECT_EQ(find_director(directors, " BOSS "), &directors[1]);
  EXPECT_EQ(find_director(directors, "écran"), nullptr) << "non-ASCII letters must match exactly";
  EXPECT_EQ(find_director(directors, "Écran"), &directors[2]);
  EXPECT_EQ(find_director(directors, "Off"), nullptr);
}

TEST(CinematicRecords, ShotsAreCameraDescendantsInHierarchyOrder) {
  zem_ecs::World world;
  zem_ecs::Entity director = zem_scene::spawn_named(world, "Director", {});
  put_extra(world, director, "cinematic", "{}");
  world.insert(director, perspective_camera(60.0f, false));
  put_extra(world, director, "cinematic_shot", "{}");  // not its own shot

  auto shot = [&](std::string_view name, zem_ecs::Entity parent) {
    zem_ecs::Entity e = spawn_camera(world, name, {}, 60.0f, false);
    put_extra(world, e, "cinematic_shot", "{}");
    zem_scene::set_parent(world, e, parent, 0xffffffffu);
    return e;
  };
  zem_ecs::Entity a = shot("a", director);
  zem_ecs::Entity a_child = shot("a.child", a);
  zem_ecs::Entity group = zem_scene::spawn_named(world, "group", {});
  zem_scene::set_parent(world, group, director, 0xffffffffu);
  zem_ecs::Entity b = shot("b", group);
  zem_ecs::Entity no_camera = zem_scene::spawn_named(world, "no camera", {});
  put_extra(world, no_camera, "cinematic_shot", "{}");
  zem_scene::set_parent(world, no_camera, director, 0xffffffffu);
  zem_ecs::Entity switched_off = shot("off", director);
  zem_gamesys::set_feature_disabled(world, switched_off, "CINEMATIC_SHOT", true);
  zem_ecs::Entity hidden_group = zem_scene::spawn_named(world, "hidden", {});
  zem_scene::set_parent(world, hidden_group, director, 0xffffffffu);
  world.insert(hidden_group, zem_scene::Inactive{});
  shot("under inactive", hidden_group);
  zem_ecs::Entity broken = shot("broken", director);
  put_extra(world, broken, "cinematic_shot", R"({"shake": "x"})");

  EXPECT_EQ(shot_cameras(world, director), (std::vector<zem_ecs::Entity>{a, a_child, b}));
}

TEST(CinematicRecords, LockSwitchUsesTheSharedGate) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {
      {"[[circuit]]\nid = \"zem.cinematics\"\nenabled = true\n", true},
      {"[[circuit]]\nid = \"zem.cinematics\"\n", true},
      {"[[circuit]]\nid = \"zem.cinematics\"\nenabled = \"no\"\n", true},
      {"[[circuit]]\nid = \"zem.cinematics\"\nenabled = false\n", false},
      {"[[circuit]]\nid = \"zem.cinematics\"\nenabled = false\n[[circuit]]\nid = \"zem.cinematics\"\n", true},
      {"[[circuit]]\nid = \"zem.Cinematics\"\n", false},
      {"circuit = [1, \"x\", {id = \"zem.cinematics\"}]\n", true},
      {"circuit = {id = \"zem.cinematics\"}\n", false},
      {"[[circuit]]\nid = \"zem.sky\"\n", false},
      {"", false},
      {"[[circuit]\nid = ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zem_circuit::circuit_enabled_in_lock(c.text, "zem.cinematics"), c.on) << c.text;
}

}  // namespace
}  // namespace zem_cinematics
