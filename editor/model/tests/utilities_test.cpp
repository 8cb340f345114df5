#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/geometric.hpp>

#include "zem_base/fs.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(FileKind, KindsByExtension) {
  struct Case {
    std::string path;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"Sprites/Hero.PNG", "Sprites"},
      {"main.zscene", "Scenes"},
      {"a/b/c.ZFAB", "Fabs"},
      {"scripts/Player.x", "Scripts"},
      {"logic.zdiagram", "Diagrams"},
      {"hud.xui", "Interface"},
      {"ship.glb", "Models"},
      {"beep.ogg", "Sounds"},
      {"intro.webm", "Videos"},
      {"ui.otf", "Fonts"},
      {"notes.md", "Data"},
      {"notes", std::nullopt},  // the whole name is the extension
      {"json", "Data"},
      {"a.b/c", std::nullopt},  // the extension is "b/c"
      {"archive.tar.gz", std::nullopt},
      {"trailing.", std::nullopt},
      {"circuits/zem.shader/grass/GrassField.x", std::nullopt},
      {"circuits/zem.shader/grass/GrassWind.x", std::nullopt},
      {"mine/GrassWind.x", "Scripts"},
      {"circuits/zem.shader/grass/GrassWind.X", "Scripts"},  // only the exact paths are skipped
  };
  for (const Case& c : cases) {
    const FileKind* kind = file_kind(c.path);
    EXPECT_EQ(kind ? std::optional<std::string>(kind->label) : std::nullopt, c.label) << c.path;
  }
  EXPECT_FALSE(file_kind("x.glb")->muted_icon);
  EXPECT_FALSE(file_kind("x.ttf")->muted_icon);
  EXPECT_TRUE(file_kind("x.png")->muted_icon);
  EXPECT_EQ(file_kind("x.png")->icon, "\U0001F5BC");
  EXPECT_EQ(*file_kind("a.PNG"), *file_kind("b.svg"));
}

// A kind's row of the table is found by its enum value.
TEST(FileKind, EachRowHoldsItsKindInTheEnumsOrder) {
  const std::span<const FileKind> kinds = file_kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    EXPECT_EQ(static_cast<std::size_t>(kinds[i].kind), i) << kinds[i].label;
  EXPECT_EQ(file_kind("a.zfab")->kind, AssetKind::Fabs);
  EXPECT_NE(*file_kind("a.x"), *file_kind("a.xui"));
}

TEST(HierarchyOrder, RootsByOrderEachWithItsSubtree) {
  zem_ecs::World world;
  const zem_scene::Transform t{};
  auto unordered = zem_scene::spawn_named(world, "unordered", t);
  auto second = zem_scene::spawn_named(world, "second", t);
  auto first = zem_scene::spawn_named(world, "first", t);
  auto first_b = zem_scene::spawn_named(world, "first_b", t);
  auto first_a = zem_scene::spawn_named(world, "first_a", t);
  auto first_a_child = zem_scene::spawn_named(world, "first_a_child", t);
  auto loose_child = zem_scene::spawn_named(world, "loose_child", t);
  world.insert(first, zem_scene::RootOrder{0});
  world.insert(second, zem_scene::RootOrder{1});
  ASSERT_TRUE(zem_scene::set_parent(world, first_b, first, 0));
  ASSERT_TRUE(zem_scene::set_parent(world, first_a, first, 0));  // before first_b
  ASSERT_TRUE(zem_scene::set_parent(world, first_a_child, first_a, 0));
  ASSERT_TRUE(zem_scene::set_parent(world, loose_child, unordered, 0));
  const std::vector<zem_ecs::Entity> expected{first, first_a, first_a_child, first_b, second, unordered, loose_child};
  EXPECT_EQ(entities_in_hierarchy_order(world), expected);
}

TEST(ReplaceStringValues, ValuesChangeAndKeysStay) {
  zem_json::Object inner{{"Sprites/a.png", zem_json::Value("Sprites/a.png")}, {"n", zem_json::Value(3)}};
  zem_json::Value tree(zem_json::Object{
      {"list", zem_json::Value(zem_json::Array{zem_json::Value("Sprites/a.png"), zem_json::Value("Sprites/a.pngx"),
                                               zem_json::Value(zem_json::Array{zem_json::Value("Sprites/a.png")})})},
      {"inner", zem_json::Value(inner)},
      {"other", zem_json::Value("b")},
  });
  EXPECT_EQ(replace_string_values(tree, "Sprites/a.png", "Art/b.png"), 3u);
  const auto& list = tree.find("list")->as_array();
  EXPECT_EQ(list[0].as_string(), "Art/b.png");
  EXPECT_EQ(list[1].as_string(), "Sprites/a.pngx");
  EXPECT_EQ(list[2].as_array()[0].as_string(), "Art/b.png");
  EXPECT_EQ(tree.find("inner")->find("Sprites/a.png")->as_string(), "Art/b.png") << "the key stays";
  EXPECT_EQ(replace_string_values(tree, "Sprites/a.png", "x"), 0u);
  zem_json::Value scalar("a");
  EXPECT_EQ(replace_string_values(scalar, "a", "b"), 1u);
  EXPECT_EQ(scalar.as_string(), "b");
}

TEST(StoreFileUnique, FreeNamesAndReuse) {
  zem::testing::TempDir project("zem-editor-store");
  struct Case {
    std::string name;
    std::string content;
    std::string stored;
  };
  // In order: each case sees the files the earlier ones left.
  const Case cases[] = {
      {"a.tar.gz", "one", "Imports/a.tar.gz"},     {"a.tar.gz", "two", "Imports/a.tar-2.gz"},
      {"a.tar.gz", "three", "Imports/a.tar-3.gz"}, {"a.tar.gz", "two", "Imports/a.tar-2.gz"},  // the same bytes again
      {"a.tar.gz", "one", "Imports/a.tar.gz"},     {"notes", "n1", "Imports/notes"},
      {"notes", "n2", "Imports/notes-2."},         {"empty.txt", "", "Imports/empty.txt"},
      {"empty.txt", "", "Imports/empty.txt"},
  };
  for (const Case& c : cases) {
    auto stored = store_file_unique(project.path(), "Imports", c.name, bytes_of(c.content));
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(*stored, c.stored) << c.name << " " << c.content;
    EXPECT_EQ(*zem::fs::read_text(project / c.stored), c.content);
  }
  auto nested = store_file_unique(project.path(), "Deep/er", "x.png", bytes_of("px"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, "Deep/er/x.png");
}

TEST(StoreFileUnique, NothingInTheWayIsReplacedOrFollowed) {
  zem::testing::TempDir project("zem-editor-store");
  zem::testing::TempDir outside("zem-editor-outside");
  fs::create_directories(project / "Sprites");
  // A dangling link whose target lies outside the project.
  fs::create_symlink(outside / "planted.png", project / "Sprites/hero.png");
  // A link to a file holding the very bytes: still not reused.
  outside.put("same.png", "pixels");
  fs::create_symlink(outside / "same.png", project / "Sprites/hero-2.png");
  // A folder under the third name.
  fs::create_directories(project / "Sprites/hero-3.png");

  auto stored = store_file_unique(project.path(), "Sprites", "hero.png", bytes_of("pixels"));
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, "Sprites/hero-4.png");
  EXPECT_FALSE(fs::exists(outside / "planted.png"));
  EXPECT_TRUE(fs::is_symlink(project / "Sprites/hero.png"));
  EXPECT_EQ(*zem::fs::read_text(outside / "same.png"), "pixels");
  EXPECT_TRUE(fs::is_directory(project / "Sprites/hero-3.png"));

  struct Bad {
    std::string subfolder, name, message;
  };
  const Bad bad[] = {
      {"../escape", "a.png", "path ../escape leaves its folder"},
      {"/abs", "a.png", "path /abs is absolute"},
      {"Sprites", "../a.png", "`../a.png` is not a plain file name"},
      {"Sprites", "..", "`..` is not a plain file name"},
      {"Sprites", "", "`` is not a plain file name"},
  };
  for (const Bad& b : bad) {
    auto r = store_file_unique(project.path(), b.subfolder, b.name, bytes_of("x"));
    ASSERT_FALSE(r) << b.subfolder << " " << b.name;
    EXPECT_EQ(r.error().to_string(), b.message);
  }

  // A file where the folder should be.
  project.put("Blocked", "file");
  auto blocked = store_file_unique(project.path(), "Blocked/inner", "a.png", bytes_of("x"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().to_string().starts_with("creating folder " + (project / "Blocked/inner").string()))
      << blocked.error().to_string();
}

// The kind's folder may be a link that stays inside the project; one that
// leads out (a cloned project's "sounds -> ~/Music") gets nothing written
// through it, not even a folder.
TEST(StoreFileUnique, AFolderThatLeadsOutOfTheProjectIsRefused) {
  zem::testing::TempDir project("zem-editor-store");
  zem::testing::TempDir outside("zem-editor-outside");
  fs::create_directories(project / "assets" / "audio");
  fs::create_directory_symlink("assets/audio", project / "sounds");
  fs::create_directory_symlink(outside.path(), project / "sprites");
  fs::create_directory_symlink(outside.path(), project / "data");

  auto inside = store_file_unique(project.path(), "sounds", "hit.wav", bytes_of("wav"));
  ASSERT_TRUE(inside) << inside.error().to_string();
  EXPECT_EQ(*inside, "sounds/hit.wav");
  EXPECT_EQ(*zem::fs::read_text(project / "assets/audio/hit.wav"), "wav");

  for (const char* folder : {"sprites", "data/deeper"}) {
    auto out = store_file_unique(project.path(), folder, "hero.png", bytes_of("png"));
    ASSERT_FALSE(out) << folder;
    EXPECT_EQ(out.error().to_string(),
              (project / folder).string() + " leads outside " + project.path().string() + " through a link");
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(McpCircuit, EnabledOnlyWhenInstalledSoundAndSwitchedOn) {
  zem::testing::TempDir project("zem-editor-mcp");
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "no lock";
  const auto manifest = [](std::string_view version) {
    return zem_circuit_install::testing::circuit_toml("zem.mcp", version, false);
  };

  project.put("circuits/zem.mcp/circuit.toml", manifest("1.0.0"));
  zem_circuit::Lock lock;
  lock.circuit.push_back({"zem.mcp", "1.0.0", std::string(64, 'a'), "registry", true});
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project.path()));
  EXPECT_TRUE(mcp_circuit_enabled(project.path()));

  project.put("circuits/zem.mcp/circuit.toml", manifest("1.0.1"));
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "folder and lock disagree";
  project.put("circuits/zem.mcp/circuit.toml", manifest("1.0.0"));
  lock.circuit[0].enabled = false;
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project.path()));
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "switched off";
  lock.circuit[0] = {"zem.other", "1.0.0", std::string(64, 'a'), "registry", true};
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project.path()));
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "another Circuit";
  project.put("circuits.lock", "not toml [");
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "damaged lock";
}

TEST(MakeExecutable, SetsOwnerAllOthersReadAndRun) {
  zem::testing::TempDir dir("zem-editor-exec");
  dir.put("server", "#!/bin/sh\n");
  ASSERT_EQ(chmod((dir / "server").c_str(), 0600), 0);
  ASSERT_TRUE(make_executable(dir / "server"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "server").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto missing = make_executable(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "making " + (dir / "absent").string() + " executable: No such file or directory");
}

// A link at the name is refused, and the private file it leads to keeps its
// mode; so is anything but a regular file, never opened in a way that waits.
TEST(MakeExecutable, RefusesLinksAndWhatIsNotARegularFile) {
  zem::testing::TempDir dir("zem-editor-exec");
  dir.put("id_ed25519", "private key");
  ASSERT_EQ(chmod((dir / "id_ed25519").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "id_ed25519", dir / "server");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    const char* cause;
  } cases[] = {
      {"server", "it is a link"},
      {"pipe", "it is not a regular file"},
      {"folder", "it is not a regular file"},
  };
  for (const auto& c : cases) {
    auto refused = make_executable(dir / c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(), "making " + (dir / c.name).string() + " executable: " + c.cause);
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "id_ed25519").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir / "pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace zem_editor
