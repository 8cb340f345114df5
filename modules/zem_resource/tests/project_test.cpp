/*
 * Checks how project settings pass between TOML text and ProjectConfig, and how they are created,
 * loaded and saved on disk. kDefaultText is the shared reference: the writer must produce it byte
 * for byte from a default ProjectConfig, and the parser must turn it back into one. parse_ok
 * serves the texts that should be accepted, while rejected ones call project_config_from_toml or
 * the loaders directly and examine the error. Writer tests feed their output back through the
 * parser, so a layout change has to keep both sides in step.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "zem_resource/project.hpp"

using namespace zem_resource;
using zem_resource::testing::slurp;
using zem_resource::testing::TempDir;

namespace {

// Compared as a whole, so any change to a default value, key order or spacing in the writer has to
// be made here too. The engine table is empty because an unset version gets no line, while empty
// lists are written out as [].
const char* kDefaultText = R"([project]
title = "Untitled"
version = "0.0.1"
main_scene = "main.zscene"

[display]
width = 1280
height = 720
vsync = true
fullscreen = false

[physics]
enabled = true
gravity = [
    0.0,
    -9.81,
    0.0,
]
rate = 60

[orvo]
enabled = true
friendly = true

[mcp]
enabled = true
auto_start = true

[requirements]
modules = []
circuits = []
hooks = []

[requirements.engine]
)";

// A parse failure is recorded and a default config returned. A later comparison with defaults may
// then hold, but the test has already failed.
ProjectConfig parse_ok(std::string_view text) {
  auto r = project_config_from_toml(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : ProjectConfig{};
}

}  // namespace

TEST(ProjectFile, DefaultIsWrittenExactlyAndReadsBack) {
  EXPECT_EQ(project_config_to_toml(ProjectConfig{}), kDefaultText);
  EXPECT_EQ(parse_ok(kDefaultText), ProjectConfig{});
}

TEST(ProjectFile, CreateProjectWritesTheDefaultWithItsTitleAndLoadsBack) {
  TempDir dir;
  auto created = create_project(dir / "games/new", "Space \"Race\"");
  ASSERT_TRUE(created) << created.error().to_string();
  std::string expected = kDefaultText;
  // 10 is the length of "Untitled" with its two quotes. The quotes inside the new title must come
  // out escaped with backslashes.
  expected.replace(expected.find("\"Untitled\""), 10, "\"Space \\\"Race\\\"\"");
  EXPECT_EQ(slurp(dir / "games/new/zem.project"), expected);

  // load_project accepts the folder or the file itself, and both must give the folder as root.
  for (auto path : {dir / "games/new", dir / "games/new/zem.project"}) {
    auto loaded = load_project(path);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->config, created->config);
    EXPECT_EQ(loaded->config.project.title, "Space \"Race\"");
    EXPECT_EQ(loaded->resources.root(), dir / "games/new");
    // A project loaded from disk has no pack behind it.
    EXPECT_FALSE(loaded->resources.pack());
  }

  // Creating over an existing project replaces its file.
  ASSERT_TRUE(create_project(dir / "games/new", "Untitled"));
  EXPECT_EQ(slurp(dir / "games/new/zem.project"), kDefaultText);
}

TEST(ProjectFile, ReadingRulesFillDefaultsAndAcceptEveryTableForm) {
  EXPECT_EQ(parse_ok(""), ProjectConfig{});
  EXPECT_EQ(parse_ok("# only a comment\n\n"), ProjectConfig{});

  // A table that sets one key keeps the defaults of its other keys, and tables left out keep all
  // of theirs.
  ProjectConfig c = parse_ok("[display]\nwidth = 800\n");
  EXPECT_EQ(c.display.width, 800u);
  EXPECT_EQ(c.display.height, 720u);
  EXPECT_TRUE(c.display.vsync);
  EXPECT_EQ(c.physics, PhysicsSection{});

  // Dotted keys and other number bases are accepted: 0x320 is 3*256 + 2*16 = 800, and 0o1440 below
  // is 512 + 256 + 32 = 800.
  EXPECT_EQ(parse_ok("display.width = 0x320").display.width, 800u);
  EXPECT_EQ(parse_ok("display = { width = 0o1440, height = 0b1 }").display.height, 1u);

  // Whole numbers are taken for float fields, though 800.0 is refused for the integer width in the
  // test of bad texts.
  c = parse_ok("[physics]\ngravity = [0, -20, 0]\n");
  EXPECT_EQ(c.physics.gravity, (std::array<float, 3>{0.0f, -20.0f, 0.0f}));
  // A fourth element is dropped silently, whereas a list of two is an error.
  EXPECT_EQ(parse_ok("physics.gravity = [1, 2, 3.5, 9]").physics.gravity, (std::array<float, 3>{1, 2, 3.5f}));
  EXPECT_TRUE(std::isinf(parse_ok("physics.gravity = [-inf, nan, 0]").physics.gravity[0]));

  // Each double-bracket header appends an entry, in the order of the text. The unknown key "extra"
  // is skipped, and the version missing from the first entry stays unset.
  c = parse_ok(
      "[[requirements.modules]]\nid = \"audio\"\nphase = \"export\"\nextra = 1\n"
      "[[requirements.modules]]\nid = \"net\"\nversion = \">=1\"\nrequired = true\n");
  ASSERT_EQ(c.requirements.modules.size(), 2u);
  EXPECT_EQ(c.requirements.modules[0].phase, RequirementPhase::Export);
  EXPECT_FALSE(c.requirements.modules[0].version);
  EXPECT_EQ(c.requirements.modules[1].version, ">=1");
  EXPECT_TRUE(c.requirements.modules[1].required);
  EXPECT_EQ(parse_ok("requirements.hooks = [{ id = \"steam\" }]").requirements.hooks.at(0).id, "steam");

  // Unknown tables and keys are ignored, and saving drops them.
  c = parse_ok("[elsewhere]\nx = 1\n[project]\ntitle = \"T\"\nlanguage = \"en\"\n");
  EXPECT_EQ(c.project.title, "T");
  std::string saved = project_config_to_toml(c);
  EXPECT_EQ(saved.find("elsewhere"), std::string::npos);
  EXPECT_EQ(saved.find("language"), std::string::npos);
}

TEST(ProjectFile, BadTextsGiveTheRuleMessages) {
  // The large integers sit on type limits: 4294967296 is one above the u32 maximum, the 39-digit
  // widths are 2^127, -2^127 and 2^128, and only the last is too big to be read as an integer at
  // all. 2^64 under [other] fails although unknown tables are otherwise ignored.
  struct Case {
    const char* text;
    // Only the final line of the report is compared; the position and excerpt above it are checked
    // in full by the test of read failures.
    const char* last_line;
  } cases[] = {
      {"[display]\nwidth = -1", "invalid value: integer `-1`, expected u32"},
      {"[display]\nwidth = 800.0", "invalid type: floating point `800.0`, expected u32"},
      {"[display]\nwidth = \"800\"", "invalid type: string \"800\", expected u32"},
      {"[display]\nheight = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[display]\nrate = 1\nvsync = 1", "invalid type: integer `1`, expected a boolean"},
      {"[project]\ntitle = 5", "invalid type: integer `5`, expected a string"},
      {"[project]\ntitle = [\"a\"]", "invalid type: sequence, expected a string"},
      {"project = 3", "invalid type: integer `3`, expected struct ProjectSection"},
      {"display = \"big\"", "invalid type: string \"big\", expected struct DisplaySection"},
      {"physics = []", "invalid type: sequence, expected struct PhysicsSection"},
      {"orvo = true", "invalid type: boolean `true`, expected struct OrvoSection"},
      {"mcp = 1.5", "invalid type: floating point `1.5`, expected struct McpSection"},
      {"requirements = 0", "invalid type: integer `0`, expected struct ProjectRequirements"},
      {"requirements.engine = \"1\"", "invalid type: string \"1\", expected struct EngineRequirement"},
      {"requirements.modules = [1]", "invalid type: integer `1`, expected struct ProjectRequirement"},
      {"requirements.modules = {}", "invalid type: map, expected a sequence"},
      {"[physics]\ngravity = [0, -9.81]", "invalid length 2, expected an array of length 3"},
      {"[physics]\ngravity = 9.81", "invalid type: floating point `9.81`, expected an array of length 3"},
      {"[physics]\ngravity = [0, \"down\", 0]", "invalid type: string \"down\", expected f32"},
      {"[physics]\ngravity = [0, 1e999, 0]", "floating-point number overflowed"},
      {"[[requirements.hooks]]\nphase = \"Export\"",
       "unknown variant `Export`, expected one of `open`, `editor`, `run`, `multiplayer`, `export`, `optional`"},
      {"[[requirements.hooks]]\nphase = 2", "wanted string or table"},
      {"[display]\nwidth = 170141183460469231731687303715884105728",
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u32"},
      {"[display]\nwidth = -170141183460469231731687303715884105728",
       "invalid type: integer `-170141183460469231731687303715884105728` as i128, expected u32"},
      {"[display]\nwidth = 340282366920938463463374607431768211456", "integer number overflowed"},
      {"[other]\nbig = 18446744073709551616",
       "invalid type: integer `18446744073709551616` as u128, expected any valid TOML value"},
      {"[display]\nwidth = 1\nwidth = 2", "duplicate key"},
  };
  for (const auto& c : cases) {
    auto r = project_config_from_toml(c.text);
    ASSERT_FALSE(r) << c.text;
    std::string report = r.error().message();
    // Wrong types and ranges must carry a position just as syntax errors do.
    ASSERT_TRUE(report.starts_with("TOML parse error at line ")) << report;
    // Drops the final newline, so that rfind lands on the break before the last line and not on
    // the one after it.
    std::string last = report.substr(0, report.size() - 1);
    EXPECT_EQ(last.substr(last.rfind('\n') + 1), c.last_line) << c.text;
  }
}

TEST(ProjectFile, ReadFailuresNameThePath) {
  TempDir dir;
  // The path is in the context and the system's reason in the message, so the two are checked
  // apart.
  auto missing = load_project_config(dir / "nope.project");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().contexts().back(), "reading " + (dir / "nope.project").string());
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  // The byte 0xff can't occur in UTF-8. It is reported as a reading error, so the check comes
  // before the TOML parser.
  dir.put("bad.project", "[project]\ntitle = \"\xff\"\n");
  auto bad_utf8 = load_project_config(dir / "bad.project");
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().to_string(),
            "reading " + (dir / "bad.project").string() + ": stream did not contain valid UTF-8");

  dir.put("syntax.project", "[display]\nwidth = 800\nheight = = 2\n");
  auto syntax = load_project_config(dir / "syntax.project");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().contexts().back(), "parsing " + (dir / "syntax.project").string());
  EXPECT_TRUE(syntax.error().message().starts_with(
      "TOML parse error at line 3, column 10\n  |\n3 | height = = 2\n  |          ^\n"))
      << syntax.error().message();

  // An empty path is an error and is not taken for the current folder.
  auto empty = load_project("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "project path has no folder");
}

TEST(ProjectFile, WriterLayoutForRequirementsAndFloats) {
  ProjectConfig c;
  c.physics.gravity = {0.0f, 0.0f, 0.0f};
  c.requirements.engine.version = ">=0.1";
  // The fields are id, version, required and phase. With no version, the writer leaves that line
  // out instead of writing an empty string.
  c.requirements.modules.push_back({"audio", std::nullopt, true, RequirementPhase::Run});
  c.requirements.circuits.push_back({"zem.shader", "1.2", false, RequirementPhase::Optional});
  c.requirements.hooks.push_back({"steam", std::nullopt, false, RequirementPhase::Export});
  std::string text = project_config_to_toml(c);
  // Whole values keep their ".0", so they remain floats in TOML.
  EXPECT_NE(text.find("gravity = [\n    0.0,\n    0.0,\n    0.0,\n]\n"), std::string::npos) << text;
  // With entries in all three lists the [requirements] header is left out.
  EXPECT_EQ(text.find("[requirements]\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(
      "auto_start = true\n\n[requirements.engine]\nversion = \">=0.1\"\n\n"
      "[[requirements.modules]]\nid = \"audio\"\nrequired = true\nphase = \"run\"\n\n"
      "[[requirements.circuits]]\nid = \"zem.shader\"\nversion = \"1.2\"\nrequired = false\nphase = \"optional\"\n\n"
      "[[requirements.hooks]]\nid = \"steam\"\nrequired = false\nphase = \"export\"\n"))
      << text;
  EXPECT_EQ(parse_ok(text), c);

  c.requirements.circuits.clear();
  text = project_config_to_toml(c);
  // An empty list can't be shown by double-bracket headers, which each add an entry. It needs a
  // key line, and that brings the [requirements] header back.
  EXPECT_NE(text.find("\n[requirements]\ncircuits = []\n\n[requirements.engine]\n"), std::string::npos) << text;
  EXPECT_EQ(parse_ok(text), c);

  // NaN is not equal to itself, so this round trip is checked value by value and not by comparing
  // whole configs. The small value is written without an exponent and must still read back as the
  // same float.
  c.physics.gravity = {std::nanf(""), -INFINITY, 1e-7f};
  text = project_config_to_toml(c);
  EXPECT_NE(text.find("    nan,\n    -inf,\n    0.0000001,\n"), std::string::npos) << text;
  ProjectConfig back = parse_ok(text);
  EXPECT_TRUE(std::isnan(back.physics.gravity[0]));
  EXPECT_EQ(back.physics.gravity[1], -INFINITY);
  EXPECT_EQ(back.physics.gravity[2], 1e-7f);
}

TEST(ProjectFile, SaveProjectWritesToTheRoot) {
  TempDir dir;
  auto p = create_project(dir.path(), "A");
  ASSERT_TRUE(p);
  // Changes only the config in memory; the width reaches the file through save_project.
  p->config.display.width = 640;
  ASSERT_TRUE(save_project(*p));
  auto back = load_project(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->config.display.width, 640u);

  ProjectConfig c;
  // Saving doesn't create the missing parent folder, unlike create_project, which made games/new
  // above.
  auto failed = save_project_config(c, dir / "missing/zem.project");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().contexts().back(), "writing " + (dir / "missing/zem.project").string());
}
