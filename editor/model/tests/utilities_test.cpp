/*
 * Tests the editor's helpers for project files, hierarchy order, JSON values and the zem.mcp
 * circuit. The first tests rest on a table of asset kinds, which decides by extension where a file
 * is listed and whether the engine can load it as it is. The tests that store files or change
 * permissions put links, folders and a pipe in the way, then check the answer as well as what is
 * left on disk. A test that needs a world or a folder makes its own, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/geometric.hpp>

#include "zem_base/fs.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// This is a view, not a copy, so the text must outlive the span. The tests pass literals and
// strings of their case tables, which last through the call.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The last extension decides, and its case does not matter: archive.tar.gz is looked up as gz,
// which has no kind, and Hero.PNG as png. "..png" still counts as a picture because a dot is left
// as the name in front of the extension.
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
      // A name that is only an extension has none, as for an import.
      {"notes", std::nullopt},
      {"json", std::nullopt},
      {"png", std::nullopt},
      {".png", std::nullopt},
      {"sprites/.png", std::nullopt},
      {"..png", "Sprites"},
      {"a.b/c", std::nullopt},  // the folder's dot is not the file's
      {"archive.tar.gz", std::nullopt},
      {"trailing.", std::nullopt},
      {"circuits/zem.shader/grass/GrassField.x", std::nullopt},
      {"circuits/zem.shader/grass/GrassWind.x", std::nullopt},
      {"mine/GrassWind.x", "Scripts"},
      {"circuits/zem.shader/grass/GrassWind.X", "Scripts"},  // only the exact paths are skipped
  };
  for (const Case& c : cases) {
    const FileKind* kind = file_kind(c.path);
    // A null kind means the file belongs nowhere; it becomes an empty optional so that it compares
    // with the table's nullopt.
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
  // The extension has to match whole: x is also the beginning of xui, and a prefix match would
  // take interface files for scripts.
  EXPECT_NE(*file_kind("a.x"), *file_kind("a.xui"));
}

// What a component's field of a kind may name (the cards offer these):
// the files the Assets panel lists under that kind that the engine reads
// as they are; an SVG picture and a model not yet imported are converted
// when placed instead.
TEST(LoadableFiles, AreTheFilesOfTheKindTheEngineReadsAsTheyAre) {
  struct Case {
    std::string file;
    bool picture;  // offered by the Sprite, Model, particle and fog cards' image fields
    bool model;    // offered by the Model card's mesh field
  };
  const Case cases[] = {
      {"a.png", true, false},          {"B.PNG", true, false},
      {"c.Jpeg", true, false},         {"e.jpg", true, false},
      {".png", false, false},  // a name that is only an extension has none
      {"png", false, false},           {"sprites/p.webp", true, false},
      {"sprites/p.gif", true, false},  {"sprites/p.bmp", true, false},
      {"sprites/p.ico", true, false},  {"sprites/p.TIFF", true, false},
      {"sprites/p.tga", true, false},  {"sprites/p.dds", true, false},
      {"sprites/p.hdr", true, false},  {"sprites/p.pbm", true, false},
      {"sprites/p.qoi", true, false},  {"sprites/plan.svg", false, false},
      {"d.png.txt", false, false},     {"f.xpng", false, false},
      {"models/box.obj", false, true}, {"models/Box/Box.ZMODEL", false, true},
      {"ship.glb", false, false},      {"ship.gltf", false, false},
      {"ship.fbx", false, false},      {"ship.stl", false, false},
      {"ship.usdz", false, false},     {"beep.ogg", false, false},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(c.file);
  // Both calls get the full list, so each file is also tried against the kind that must not offer
  // it.
  const std::vector<std::string> pictures = loadable_files(files, AssetKind::Sprites);
  const std::vector<std::string> models = loadable_files(files, AssetKind::Models);
  for (const Case& c : cases) {
    // Counting, rather than just looking for the file, also catches one that is offered twice.
    EXPECT_EQ(std::ranges::count(pictures, c.file), c.picture ? 1 : 0) << c.file;
    EXPECT_EQ(std::ranges::count(models, c.file), c.model ? 1 : 0) << c.file;
    // Whatever a card offers, the Assets panel lists under the same kind.
    if (c.picture || c.model) {
      const FileKind* kind = file_kind(c.file);
      ASSERT_NE(kind, nullptr) << c.file;
      EXPECT_EQ(kind->kind, c.picture ? AssetKind::Sprites : AssetKind::Models) << c.file;
    }
  }
  // In the order of the project's files.
  EXPECT_TRUE(std::ranges::is_sorted(
      pictures, {}, [&](const std::string& f) { return std::ranges::find(files, f) - files.begin(); }));
}

// Every picture a component may name as it is decodes as the engine reads
// a texture: a file of each type, made from an installed icon by
// ImageMagick (QOI, which it does not write, by ffmpeg).
TEST(LoadableFiles, EveryPictureTheEngineLoadsDecodes) {
  const fs::path icon = "/usr/share/icons/Adwaita/48x48/places/folder-music.png";
  // The real ImageMagick (a stand-in may shadow "convert" on the search path).
  const std::string convert = "/usr/bin/convert";
  // Skipping returns from the test, so the lines below can rely on both tools and the icon.
  if (!fs::exists(convert) || !fs::exists("/usr/bin/ffmpeg") || !fs::exists(icon))
    GTEST_SKIP() << "needs ImageMagick, ffmpeg and the Adwaita icons (scripts/install-deps installs them)";
  struct Maker {
    std::string_view ext;
    std::string command;  // {in} and {out} stand for the quoted paths
  };
  const std::string magick = convert + " {in} ";
  // Some rows fix a variant of their format, such as DDS without compression or mipmaps. The ppm:
  // prefix in the pnm row sets the format written, whatever the extension of the output file says.
  const Maker makers[] = {
      {"png", magick + "{out}"},
      {"jpg", magick + "-quality 90 {out}"},
      {"jpeg", magick + "-quality 90 {out}"},
      {"webp", magick + "{out}"},
      {"gif", magick + "{out}"},
      {"bmp", magick + "{out}"},
      {"ico", magick + "{out}"},
      {"tif", magick + "-compress lzw {out}"},
      {"tiff", magick + "{out}"},
      {"tga", magick + "-orient TopLeft {out}"},
      {"dds", magick + "-define dds:compression=none -define dds:mipmaps=0 {out}"},
      {"hdr", magick + "{out}"},
      {"pnm", magick + "ppm:{out}"},
      {"pbm", magick + "{out}"},
      {"pgm", magick + "{out}"},
      {"ppm", magick + "{out}"},
      {"qoi", "/usr/bin/ffmpeg -nostdin -v error -y -i {in} -pix_fmt rgba {out}"},
  };
  zem::testing::TempDir dir("zem-pictures");
  const zem_resource::Resources project(dir.path());
  const FileKind* pictures = file_kind("a.png");
  ASSERT_NE(pictures, nullptr);
  ASSERT_FALSE(pictures->loads.empty());
  // Goes over the extensions the table claims to load, not over the makers, so a type added to the
  // table without a maker fails here instead of staying untested.
  for (const std::string_view ext : pictures->loads) {
    SCOPED_TRACE(std::string(ext));
    const auto maker = std::ranges::find(makers, ext, &Maker::ext);
    ASSERT_NE(maker, std::end(makers)) << "no way to make a file of this type";
    const std::string file = fmt::format("p.{}", ext);
    std::string command = maker->command;
    // The numbers are the lengths of the placeholders. Only the first occurrence is replaced, so a
    // command must hold {in} and {out} once each.
    command.replace(command.find("{in}"), 4, testing::quoted(icon));
    command.replace(command.find("{out}"), 5, testing::quoted(dir.path() / file));
    ASSERT_TRUE(testing::run_tool(command)) << command;
    auto image = project.read_image(file);
    ASSERT_TRUE(image) << image.error().to_string();
    // The size is compared but not the pixels, which cannot survive every format: JPEG is lossy
    // and PBM has just two colours.
    EXPECT_EQ(image->width, 48u);
    EXPECT_EQ(image->height, 48u);
  }
}

// Roots with a RootOrder come first, sorted by its value, then the root without one. Each entity
// is followed directly by its own subtree. The spawn order differs on purpose from the result:
// unordered is spawned first but is listed after second, the root with order 1.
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
  // The last argument is the position among the siblings. Inserting first_a at 0 as well moves
  // first_b to 1, which reverses the order in which the two were spawned.
  ASSERT_TRUE(zem_scene::set_parent(world, first_b, first, 0));
  ASSERT_TRUE(zem_scene::set_parent(world, first_a, first, 0));  // before first_b
  ASSERT_TRUE(zem_scene::set_parent(world, first_a_child, first_a, 0));
  ASSERT_TRUE(zem_scene::set_parent(world, loose_child, unordered, 0));
  const std::vector<zem_ecs::Entity> expected{first, first_a, first_a_child, first_b, second, unordered, loose_child};
  EXPECT_EQ(entities_in_hierarchy_order(world), expected);
}

// A string value is replaced when it equals the search text as a whole, at any depth. The three
// hits are the first list entry, the entry of the nested array and the value inside inner. The
// longer Sprites/a.pngx, the number and the keys do not count.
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
  // The first pass left no value with the old text, and the key that still has it is not counted.
  EXPECT_EQ(replace_string_values(tree, "Sprites/a.png", "x"), 0u);
  // The root may itself be the string to replace, with no object or array around it.
  zem_json::Value scalar("a");
  EXPECT_EQ(replace_string_values(scalar, "a", "b"), 1u);
  EXPECT_EQ(scalar.as_string(), "b");
}

// A free name is used as it is. If other content holds it, -2, -3 and so on are tried in front of
// the last extension, and a file with the same bytes found on the way is reused. So "two" as
// a.tar.gz passes the file holding "one" and gets a.tar-2.gz, both the first time and again later.
// A name without an extension still gets the dot, as in "notes-2.".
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
    // Read back on each round, so reusing a file with different bytes would be noticed.
    EXPECT_EQ(*zem::fs::read_text(project / c.stored), c.content);
  }
  // Neither Deep nor Deep/er exists yet, so storing has to create the whole chain of folders.
  auto nested = store_file_unique(project.path(), "Deep/er", "x.png", bytes_of("px"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, "Deep/er/x.png");
}

// Anything at a name makes it taken, whether a link or a folder, and the search moves on. With
// hero.png, hero-2.png and hero-3.png blocked in turn, the file lands in hero-4.png.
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
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(outside / "planted.png"));
  EXPECT_TRUE(fs::is_symlink(project / "Sprites/hero.png"));
  EXPECT_EQ(*zem::fs::read_text(outside / "same.png"), "pixels");
  EXPECT_TRUE(fs::is_directory(project / "Sprites/hero-3.png"));

  // Inputs refused for their form alone. The subfolder must be relative and stay below the
  // project, and the name must be a single plain component, which rules out "..", a path with a
  // slash and the empty name.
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
  // Blocked is a regular file, so no folder can be made below it. The error must name the folder
  // that was being created, not the file to be stored.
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
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // assets/audio inside the project.
  fs::create_directory_symlink("assets/audio", project / "sounds");
  fs::create_directory_symlink(outside.path(), project / "sprites");
  fs::create_directory_symlink(outside.path(), project / "data");

  auto inside = store_file_unique(project.path(), "sounds", "hit.wav", bytes_of("wav"));
  ASSERT_TRUE(inside) << inside.error().to_string();
  // The returned path is the one asked for, through the link, and not the resolved place where the
  // bytes are.
  EXPECT_EQ(*inside, "sounds/hit.wav");
  EXPECT_EQ(*zem::fs::read_text(project / "assets/audio/hit.wav"), "wav");

  // The folder data/deeper does not exist behind the link. Creating missing folders before
  // checking where they lead would leave one outside, and the final check for emptiness would find
  // it.
  for (const char* folder : {"sprites", "data/deeper"}) {
    auto out = store_file_unique(project.path(), folder, "hero.png", bytes_of("png"));
    ASSERT_FALSE(out) << folder;
    EXPECT_EQ(out.error().to_string(),
              (project / folder).string() + " leads outside " + project.path().string() + " through a link");
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// The circuit is enabled when the lock can be read, lists zem.mcp as switched on and agrees with
// the manifest in the circuit's folder. The test starts without a lock, builds the one state that
// passes, and then breaks one condition after another.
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

  // The manifest now says 1.0.1 while the lock still says 1.0.0.
  project.put("circuits/zem.mcp/circuit.toml", manifest("1.0.1"));
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "folder and lock disagree";
  // Restores the matching version, so that the next result depends on the switch alone.
  project.put("circuits/zem.mcp/circuit.toml", manifest("1.0.0"));
  lock.circuit[0].enabled = false;
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project.path()));
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "switched off";
  // The entry is switched on again but has another name. The folder of zem.mcp is still in place,
  // which shows that a folder without a lock entry is not enough.
  lock.circuit[0] = {"zem.other", "1.0.0", std::string(64, 'a'), "registry", true};
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project.path()));
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "another Circuit";
  // A lock that is not valid TOML gives the same answer as no lock at all.
  project.put("circuits.lock", "not toml [");
  EXPECT_FALSE(mcp_circuit_enabled(project.path())) << "damaged lock";
}

TEST(MakeExecutable, SetsOwnerAllOthersReadAndRun) {
  zem::testing::TempDir dir("zem-editor-exec");
  dir.put("server", "#!/bin/sh\n");
  // Starts without any execute bit and with nothing for group and others, so the bits that 0755
  // adds must come from make_executable.
  ASSERT_EQ(chmod((dir / "server").c_str(), 0600), 0);
  ASSERT_TRUE(make_executable(dir / "server"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "server").c_str(), &st), 0);
  // The mask drops the file type but keeps setuid, setgid and sticky along with the permissions,
  // so a special bit set by mistake would fail too.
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
  // Opening a pipe for reading normally blocks until a writer appears. None does here, so such an
  // open would hang the test instead of failing it.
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
  // chmod follows links, so changing the mode through "server" would have shown up on this file.
  struct stat st {};
  ASSERT_EQ(stat((dir / "id_ed25519").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir / "pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace zem_editor
