// Files brought into a project: real sounds, pictures and documents made by
// the tools that make them, imported from outside and from inside the
// project folder.
#include "zem_editor_model/file_import.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_core/console.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

using testing::quoted;
using testing::run_tool;

// A second of a sine tone as MP3.
bool make_mp3(const fs::path& out, int frequency) {
  // The tones differ only in frequency, so 440 and 660 give different bytes under one name. -f mp3
  // fixes the format whatever the suffix of out, and -y lets a later call replace the file at the
  // same path.
  return run_tool("ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(frequency) +
                  ":sample_rate=22050:duration=1' -c:a libmp3lame -f mp3 " + quoted(out));
}

// Draws one flat colour. convert picks the format from the suffix of out, so the path must end in
// .png to get a PNG.
bool make_png(const fs::path& out, const std::string& size, const std::string& colour) {
  return run_tool("convert -size " + size + " xc:" + colour + " " + quoted(out));
}

// Joins the console lines from index from onwards, for failure messages. It gives an empty string
// when the world has no console or nothing was added since from.
std::string console_text(const EditorState& state, std::size_t from) {
  std::string out;
  auto console = state.app->world.try_resource<zem_core::Console>();
  if (!console) return out;
  for (std::size_t i = from; i < console->lines.size(); ++i) out += console->lines[i].text + "\n";
  return out;
}

// Each test gets an open project and a separate source folder. Files put in outside_ have to be
// copied to enter the project, while files put under project_ are already there.
class FileImport : public testing::ProjectFixture {
protected:
  void SetUp() override { open(); }

  // The result has two layers: a failed Result carries the refusal, and a good one may still hold
  // no path. Comparing the inner optional with a string fails on an empty one too, so the tests
  // need no extra check.
  zem::Result<std::optional<std::string>> import(const fs::path& path) { return import_files(state_, path); }
  // No status reads as an empty string, so a comparison fails cleanly instead of reading an empty
  // optional. A test that needs to tell "none" from "empty" looks at state_.status itself.
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  // Looks for an exact match, so path must be written as the project lists it: relative to the
  // project folder and with forward slashes, like "sounds/Theme.MP3".
  bool listed(std::string_view path) const {
    return std::find(state_.files.begin(), state_.files.end(), path) != state_.files.end();
  }

  zem::testing::TempDir outside_{"zem-import-src"};
};

// Two tables tie the lookups together: file name to kind, then kind to folder, label, extensions
// and Assets group. A kind added to one lookup but not to the others shows up here.
TEST(ImportKinds, ExtensionsNameKindFolderAndLabel) {
  struct Case {
    std::string_view file;
    // Empty means that the name is not importable at all.
    std::optional<ImportKind> kind;
  };
  // Case does not matter, and only the last extension counts: "hero.walk.png" is judged by "png".
  // A dot at the very start or end gives no extension, as in ".png" and "trailing.".
  const Case cases[] = {
      {"Theme.MP3", ImportKind::Sound},
      {"voice.Oga", ImportKind::Sound},
      {"chair.GLB", ImportKind::Model},
      {"hero.walk.png", ImportKind::Sprite},
      {"logo.SVG", ImportKind::Sprite},
      {"intro.webm", ImportKind::Video},
      {"notes.TXT", ImportKind::Data},
      {"menu.xui", ImportKind::Interface},
      {"door.zdiagram", ImportKind::Diagram},
      {"level.zscene", ImportKind::Scene},
      {"Enemy.X", ImportKind::Script},
      // Full Unicode lower-casing: KELVIN SIGN lowers to "k".
      {"clip.m\u212Av", ImportKind::Video},
      {"README", std::nullopt},
      {".png", std::nullopt},  // a hidden file with no extension
      {"archive.zip", std::nullopt},
      {"trailing.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(import_kind(c.file), c.kind) << c.file;

  struct Place {
    ImportKind kind;
    std::string_view folder;
    std::string_view label;
    AssetKind files;  // the Assets group its files show under
  };
  // Models have neither folder nor label here because they go through the model import, which does
  // its own placing.
  const Place places[] = {
      {ImportKind::Sound, "sounds", "Sounds", AssetKind::Sounds},
      {ImportKind::Model, "", "", AssetKind::Models},
      {ImportKind::Sprite, "sprites", "Sprites", AssetKind::Sprites},
      {ImportKind::Video, "videos", "Videos", AssetKind::Videos},
      {ImportKind::Data, "data", "Data", AssetKind::Data},
      {ImportKind::Interface, "interfaces", "Interface", AssetKind::Interface},
      {ImportKind::Diagram, "diagrams", "Diagrams", AssetKind::Diagrams},
      {ImportKind::Scene, "scenes", "Scenes", AssetKind::Scenes},
      {ImportKind::Script, "scripts", "Scripts", AssetKind::Scripts},
  };
  for (const Place& p : places) {
    EXPECT_EQ(import_folder(p.kind), p.folder);
    EXPECT_EQ(import_label(p.kind), p.label);
    // The extensions a kind lists (the file dialog's filters) are the ones
    // it is told by, and the Assets panel files them under the same kind.
    const std::vector<std::string> extensions = import_extensions(p.kind);
    // An empty list would let the loop below pass without checking anything.
    EXPECT_FALSE(extensions.empty());
    for (const std::string& e : extensions) {
      EXPECT_EQ(import_kind("a." + e), p.kind) << e;
      const FileKind* filed = file_kind("a." + e);
      // Must stop here on null, since the next check reads through the pointer.
      ASSERT_NE(filed, nullptr) << e;
      EXPECT_EQ(filed->kind, p.files) << e;
    }
  }
  // An imported model's manifest never comes in alone.
  EXPECT_EQ(import_kind("ship.zmodel"), std::nullopt);
  // Checks the listing side as well: the extension must be missing from the file dialog's filter,
  // not just be refused when such a file is chosen.
  EXPECT_EQ(std::ranges::count(import_extensions(ImportKind::Model), "zmodel"), 0);
}

TEST_F(FileImport, SoundsLandOnceAndDifferentBytesGetNumberedNames) {
  const fs::path theme = outside_ / "Theme.MP3";
  ASSERT_TRUE(make_mp3(theme, 440));

  auto first = import(theme);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, "sounds/Theme.MP3");
  // Equal bytes show that the sound is copied as it is, not encoded again.
  EXPECT_EQ(read("sounds/Theme.MP3"), zem::testing::slurp(theme));
  EXPECT_EQ(status(), "sounds/Theme.MP3 added under Assets → Sounds");
  EXPECT_TRUE(listed("sounds/Theme.MP3"));

  // The same bytes again: the same file, not written a second time.
  const fs::path landed = project_ / "sounds/Theme.MP3";
  // Sets the landed file's time back a day. Any rewrite would move it to the present, a gap that
  // even a file system with coarse timestamps shows.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(landed, old_time);
  auto again = import(theme);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, "sounds/Theme.MP3");
  EXPECT_EQ(fs::last_write_time(landed), old_time);

  // A different sound of the same name never replaces it.
  ASSERT_TRUE(make_mp3(theme, 660));
  auto second = import(theme);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, "sounds/Theme-2.MP3");
  EXPECT_EQ(read("sounds/Theme-2.MP3"), zem::testing::slurp(theme));
  // Both Theme.MP3 and Theme-2.MP3 are now taken by other bytes, so the search for a free name has
  // to go past 2.
  ASSERT_TRUE(make_mp3(theme, 880));
  auto third = import(theme);
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(*third, "sounds/Theme-3.MP3");
  // The day-old time is still there after two clashes, so neither of them touched the first file.
  EXPECT_EQ(fs::last_write_time(landed), old_time);
}

TEST_F(FileImport, FilesInsideTheProjectAreUsedWhereTheyLie) {
  // These folders are deliberately not "sounds" and "sprites", the ones imports copy into. Their
  // absence later proves that no copy was made.
  fs::create_directories(project_ / "audio/deep");
  fs::create_directories(project_ / "art");
  ASSERT_TRUE(make_mp3(project_ / "audio/deep/Hit.mp3", 300));
  ASSERT_TRUE(make_png(project_ / "art/tile.png", "8x8", "blue"));
  // Reached through a link from outside: the canonical path is inside.
  fs::create_directory_symlink(project_ / "art", outside_ / "art-link");

  // Drops whatever status is left over, so that the check below sees only what this import sets.
  state_.status.reset();
  auto sound = import(project_ / "audio/deep/Hit.mp3");
  ASSERT_TRUE(sound) << sound.error().to_string();
  EXPECT_EQ(*sound, "audio/deep/Hit.mp3");
  EXPECT_FALSE(state_.status) << "a sound already in the project sets no status";
  EXPECT_FALSE(fs::exists(project_ / "sounds"));

  // As text, this path starts in the outside folder. Comparing prefixes without resolving the link
  // would copy the picture to sprites/ instead of answering art/tile.png.
  auto sprite = import(outside_ / "art-link/tile.png");
  ASSERT_TRUE(sprite) << sprite.error().to_string();
  EXPECT_EQ(*sprite, "art/tile.png");
  // A sprite used in place does report a status, unlike the sound above.
  EXPECT_EQ(status(), "art/tile.png added under Assets → Sprites");
  EXPECT_FALSE(fs::exists(project_ / "sprites"));
}

TEST_F(FileImport, PicturesAreCheckedBeforeTheyEnter) {
  const fs::path good = outside_ / "hero.walk.png";
  ASSERT_TRUE(make_png(good, "40x30", "red"));
  auto imported = import(good);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(*imported, "sprites/hero.walk.png");
  EXPECT_EQ(status(), "sprites/hero.walk.png added under Assets → Sprites");

  // Cut in half: the header reads, the pixels do not.
  const std::string whole = zem::testing::slurp(good);
  outside_.put("broken.png", std::string_view(whole).substr(0, whole.size() / 2));
  auto broken = import(outside_ / "broken.png");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("broken.png isn't an image Zem can read: "))
      << broken.error().to_string();
  // The refusal has to come before anything is written, or a broken picture would stay behind in
  // the project.
  EXPECT_FALSE(fs::exists(project_ / "sprites/broken.png"));
}

// The Import menu's hover text names every kind the refusal names.
TEST(ImportableKinds, NameEveryKindThatImports) {
  // The whole sentence is compared, so order, commas and the final "and" count too.
  EXPECT_EQ(importable_kinds(),
            "sounds, sprites, 3D models, videos, data files, scripts, scenes, diagrams and interfaces");
}

TEST_F(FileImport, DocumentsMustBeTextOfTheirKind) {
  // The bytes FF and FE cannot occur in UTF-8, so this file must fail as text before any scene
  // parser sees it.
  outside_.put("bad.zscene", std::string("{\"version\": 1, \"entities\": [\xff\xfe]}"));
  outside_.put("plain.zscene", "not a scene");
  outside_.put("menu.xui", "<p>no interface</p>");
  // The JSON stops where a value is due, so the parser has a cause of its own to report.
  outside_.put("door.zdiagram", "{\"nodes\": ");
  outside_.put("README", "read me");
  struct Case {
    std::string_view file;
    std::string_view message;  // the whole text, or its start before the cause
    // True when message is the complete text, false when it is only the start and the parser's own
    // words follow.
    bool whole;
  };
  const Case cases[] = {
      {"bad.zscene", "bad.zscene isn't a text file", true},
      {"plain.zscene", "plain.zscene isn't a Zem scene: ", false},
      {"menu.xui", "menu.xui isn't a Zem interface: ", false},
      {"door.zdiagram", "door.zdiagram isn't a Zem diagram: ", false},
      {"README",
       "Zem can't use README, a file without an extension. It imports sounds (WAV, MP3, OGG, OGA, FLAC, AAC and M4A), "
       "sprites (PNG, JPG, JPEG, "
       "WEBP, GIF, BMP, ICO, TIF, TIFF, TGA, DDS, HDR, PNM, PBM, PGM, PPM, QOI and SVG), 3D models (OBJ, GLB, GLTF, "
       "FBX, USDZ and STL), videos (MP4, M4V, WEBM, MOV, AVI, MKV, MPEG, MPG, OGV and WMV), data files (TXT, MD, "
       "JSON, TOML, CSV, TSV, XML, YAML, YML, INI and LOG), scripts (.x), scenes (.zscene), diagrams (.zdiagram) "
       "and interfaces (.xui).",
       true},
  };
  for (const Case& c : cases) {
    auto result = import(outside_ / std::string(c.file));
    ASSERT_FALSE(result) << c.file;
    const std::string text = result.error().to_string();
    if (c.whole) {
      EXPECT_EQ(text, c.message);
    } else {
      EXPECT_TRUE(text.starts_with(c.message)) << text;
      EXPECT_GT(text.size(), c.message.size()) << "the parser's message stays as the cause";
    }
  }
  // Refused documents leave no folder behind. This has to run before the notes import below, which
  // creates data/.
  for (const char* folder : {"scenes", "interfaces", "diagrams", "data"}) EXPECT_FALSE(fs::exists(project_ / folder));

  outside_.put("notes.TXT", "hello");
  auto notes = import(outside_ / "notes.TXT");
  ASSERT_TRUE(notes) << notes.error().to_string();
  EXPECT_EQ(*notes, "data/notes.TXT");
  EXPECT_EQ(status(), "data/notes.TXT added under Assets → Data");
}

TEST_F(FileImport, AScriptWithASyntaxErrorComesInWithOneWarning) {
  outside_.put("broken.x", "CLASS Broken\n  FUNCTION Start(\nEND\n");
  // Counted first because opening the project may already have written lines. Only what the import
  // adds is judged.
  const std::size_t before = state_.app->world.resource<zem_core::Console>()->lines.size();
  auto imported = import(outside_ / "broken.x");
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(*imported, "scripts/broken.x");
  EXPECT_EQ(status(), "scripts/broken.x added under Assets → Scripts");
  auto console = state_.app->world.resource<zem_core::Console>();
  // Has to stop the test on a wrong count, since the next line takes the last entry. On failure it
  // prints the added lines.
  ASSERT_EQ(console->lines.size(), before + 1) << console_text(state_, before);
  const zem_core::ConsoleLine& line = console->lines.back();
  EXPECT_EQ(line.source, "import");
  EXPECT_EQ(line.level, 1);
  EXPECT_TRUE(line.text.starts_with("broken.x has a script error (imported anyway): ")) << line.text;
  // The message itself starts "broken.x has", without a colon after the name, so "broken.x:" could
  // only come from a source label in the parser's text.
  EXPECT_EQ(line.text.find("broken.x:"), std::string::npos) << "the parser's text has no source name";
}

// Uses a bare editor state instead of the fixture, because the fixture opens a project before each
// test.
TEST(FileImportWithoutProject, RefusesBeforeReading) {
  EditorState state = new_editor_state();
  zem::testing::TempDir dir{"zem-import-none"};
  dir.put("notes.txt", "x");
  dir.put("Theme.mp3", "x");
  struct Case {
    fs::path path;
    std::string message;
  };
  // missing.txt gets the same answer as notes.txt, so the project is checked before the disk is
  // touched. The last two rows complain about the name although no project is open either, so the
  // name check comes first of all. "/" has no file name at all.
  const Case cases[] = {
      {dir / "notes.txt", "Open a project before importing files"},
      {dir / "missing.txt", "Open a project before importing files"},
      {dir / "Theme.mp3", "Open a project before adding sounds"},
      // Models go to the model import, which words its own refusal.
      {dir / "chair.glb", "Open a project before importing a model"},
      {dir.path() / fs::path(std::string("bad\xff.png")), "The file name must be valid UTF-8"},
      {fs::path("/"), "The file name must be valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto result = import_files(state, c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().to_string(), c.message);
  }
}

TEST_F(FileImport, AFileThatCannotBeReadOrPlayedIsNamed) {
  // The extension makes it a sound, and the content then fails to decode.
  outside_.put("silence.wav", "RIFF but not really");
  auto unplayable = import(outside_ / "silence.wav");
  ASSERT_FALSE(unplayable);
  EXPECT_TRUE(unplayable.error().to_string().starts_with("silence.wav can't be played: "))
      << unplayable.error().to_string();

  auto missing = import(outside_ / "gone.txt");
  ASSERT_FALSE(missing);
  // A file that cannot be read is named by its full path, where the other refusals give just the
  // file name.
  EXPECT_TRUE(missing.error().to_string().starts_with("reading " + (outside_ / "gone.txt").string() + ": "))
      << missing.error().to_string();

  // A file where the kind's folder should be: the copy fails, nothing else
  // changes.
  put("data", "in the way");
  // The copy would go to data/notes.txt, which cannot exist while data is a regular file.
  outside_.put("notes.txt", "hello");
  auto blocked = import(outside_ / "notes.txt");
  EXPECT_FALSE(blocked);
  EXPECT_EQ(read("data"), "in the way");
}

}  // namespace
}  // namespace zem_editor
