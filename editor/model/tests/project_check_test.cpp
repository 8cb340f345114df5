/*
 * Checks which project requirements stop a project from opening, and what the user is told.
 * Projects are built in a temporary folder with a config, a lock and Circuit manifests, then given
 * both to run_project_check, which reports an item per checked requirement, and to
 * check_project_before_open, which turns the blocking items into one error. A separate test covers
 * projects that can't be read at all, where the check itself fails instead of returning a report.
 * The last test compares the ordering of versions, on which the requirement checks rest, with an
 * independent implementation.
 */
#include "zem_editor_model/project_check.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_semver/semver.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_resource::ProjectRequirement;
using zem_resource::RequirementPhase;
using Status = CheckStatus;

struct Installed {
  std::string id;
  std::string version;
  bool enabled = true;
  bool folder = true;  // false: listed in circuits.lock, folder missing
};

// The publisher is the part of the id before the first dot, so "acme.tool" gets the publisher
// "acme". The values are pasted in without escaping, so an id or version must not hold quotes or
// backslashes.
std::string circuit_toml(const Installed& c) {
  return "schema = 1\n[circuit]\nid = \"" + c.id + "\"\nname = \"Tool\"\npublisher = \"" +
         c.id.substr(0, c.id.find('.')) + "\"\ndescription = \"A Circuit.\"\nversion = \"" + c.version +
         "\"\nlicense = \"MIT\"\nzem = \">=0.1.0\"\nplatforms = [\"linux\"]\n";
}

// A project with these requirements and installed Circuits.
fs::path make_project(const fs::path& root, const std::optional<std::string>& engine,
                      const std::vector<ProjectRequirement>& circuits, const std::vector<Installed>& installed) {
  auto project = zem_resource::create_project(root, "Checked");
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so doesn't
  // compile in a function that returns a path.
  EXPECT_TRUE(project);
  project->config.requirements.engine.version = engine;
  project->config.requirements.circuits = circuits;
  EXPECT_TRUE(zem_resource::save_project_config(project->config, root / "zem.project"));
  zem_circuit::Lock lock;
  for (const Installed& c : installed) {
    lock.circuit.push_back({c.id, c.version, std::string(64, '0'), "registry", c.enabled});
    // The lock entry is already added at this point, so skipping the rest gives a Circuit that is
    // listed but has no manifest on disk.
    if (!c.folder) continue;
    fs::create_directories(root / "circuits" / c.id);
    std::ofstream(root / "circuits" / c.id / "circuit.toml") << circuit_toml(c);
  }
  // With nothing installed no circuits.lock is written at all, so those cases also show that a
  // project without a lock can be checked.
  if (!installed.empty()) {
    EXPECT_TRUE(zem_circuit::write_circuits_lock(lock, root));
  }
  return root;
}

ProjectRequirement needs(std::string id, std::optional<std::string> version = std::nullopt,
                         RequirementPhase phase = RequirementPhase::Open, bool required = true) {
  // The initializer takes required before phase, the reverse of this function's parameters.
  return {std::move(id), std::move(version), required, phase};
}

// The expected messages spell out the editor's version, 0.1.5, so they have to change along with
// it. Against that version 0.1 reads as ^0.1, from 0.1.0 up to but not including 0.2.0, and is
// satisfied, while ^0.2 starts at 0.2.0 and is not. In the same way ~1.2 admits the installed
// 1.2.0. A pre-release sorts below its release, so 1.0.0-beta.1 is too low for ^1.0.0, yet
// satisfies >=1.0.0-beta, which names a pre-release of the same version.
TEST(ProjectCheck, RequirementsAgainstThisEditorAndTheInstalledCircuits) {
  zem::testing::TempDir dir("zem-project-check");
  const std::string blocked = "Project Check blocked opening this project: ";
  const Installed tool{"acme.tool", "1.2.0"};
  struct Case {
    const char* name;
    std::optional<std::string> engine;
    std::vector<ProjectRequirement> circuits;
    std::vector<Installed> installed;
    // An item with an empty message is compared by the start of its text only; the other fields
    // are still compared in full.
    std::vector<CheckItem> items;
    // A "*" means the project must be blocked, but only the common prefix of the error is
    // compared. Several blocking messages follow that prefix in item order, joined by single
    // spaces.
    std::string blocking;  // the whole error of check_project_before_open; empty when it opens
  } cases[] = {
      {"nothing required", std::nullopt, {}, {}, {}, ""},
      {"blank engine requirement", "  ", {}, {}, {}, ""},
      {"engine at least 0.1",
       ">=0.1",
       {},
       {},
       {{"engine", "Zem version requirement `>=0.1` is satisfied.", Status::Satisfied, RequirementPhase::Open}},
       ""},
      {"engine 0.1 means ^0.1",
       "0.1",
       {},
       {},
       {{"engine", "Zem version requirement `0.1` is satisfied.", Status::Satisfied, RequirementPhase::Open}},
       ""},
      {"engine ^0.2",
       "^0.2",
       {},
       {},
       {{"engine", "This project requires Zem ^0.2; this editor is 0.1.5.", Status::VersionNotSatisfied,
         RequirementPhase::Open}},
       blocked + "This project requires Zem ^0.2; this editor is 0.1.5."},
      {"engine =0.1.4",
       "=0.1.4",
       {},
       {},
       {{"engine", "This project requires Zem =0.1.4; this editor is 0.1.5.", Status::VersionNotSatisfied,
         RequirementPhase::Open}},
       blocked + "This project requires Zem =0.1.4; this editor is 0.1.5."},
      {"engine requirement unreadable",
       "latest",
       {},
       {},
       {{"engine",
         "Invalid Zem version requirement `latest`: unexpected character 'l' while parsing major version number.",
         Status::Invalid, RequirementPhase::Open}},
       blocked +
           "Invalid Zem version requirement `latest`: unexpected character 'l' while parsing major version number."},
      {"missing at editor",
       std::nullopt,
       {needs("acme.tool", std::nullopt, RequirementPhase::Editor)},
       {},
       {{"acme.tool", "Required Circuit `acme.tool` is not installed.", Status::NotInstalled,
         RequirementPhase::Editor}},
       blocked + "Required Circuit `acme.tool` is not installed."},
      {"later phases and optional ones make no item",
       std::nullopt,
       {needs("acme.tool", std::nullopt, RequirementPhase::Run),
        needs("acme.tool", std::nullopt, RequirementPhase::Multiplayer),
        needs("acme.tool", std::nullopt, RequirementPhase::Export),
        needs("acme.tool", std::nullopt, RequirementPhase::Optional),
        needs("acme.tool", std::nullopt, RequirementPhase::Open, false)},
       {},
       {},
       ""},
      {"disabled",
       std::nullopt,
       {needs("acme.tool")},
       {{"acme.tool", "1.2.0", false}},
       {{"acme.tool", "Required Circuit `acme.tool` is disabled.", Status::Disabled, RequirementPhase::Open}},
       blocked + "Required Circuit `acme.tool` is disabled."},
      {"folder missing",
       std::nullopt,
       {needs("acme.tool")},
       {{"acme.tool", "1.2.0", true, false}},
       {{"acme.tool", "", Status::Invalid, RequirementPhase::Open}},
       "*"},
      {"ready without a version",
       std::nullopt,
       {needs("acme.tool")},
       {tool},
       {{"acme.tool", "Circuit `acme.tool` is ready.", Status::Satisfied, RequirementPhase::Open}},
       ""},
      {"ready with a version",
       std::nullopt,
       {needs("acme.tool", "~1.2", RequirementPhase::Editor)},
       {tool},
       {{"acme.tool", "Circuit `acme.tool` is ready.", Status::Satisfied, RequirementPhase::Editor}},
       ""},
      {"wrong version",
       std::nullopt,
       {needs("acme.tool", ">=2")},
       {tool},
       {{"acme.tool", "Circuit `acme.tool` requires version >=2; installed version is 1.2.0.",
         Status::VersionNotSatisfied, RequirementPhase::Open}},
       blocked + "Circuit `acme.tool` requires version >=2; installed version is 1.2.0."},
      {"invalid version requirement",
       std::nullopt,
       {needs("acme.tool", "*, >=1")},
       {tool},
       {{"acme.tool", "Invalid version requirement for Circuit `acme.tool`: wildcard req (*) must be used on its own.",
         Status::Invalid, RequirementPhase::Open}},
       blocked + "Invalid version requirement for Circuit `acme.tool`: wildcard req (*) must be used on its own."},
      {"pre-release below ^1.0.0",
       std::nullopt,
       {needs("acme.beta", "^1.0.0")},
       {{"acme.beta", "1.0.0-beta.1"}},
       {{"acme.beta", "Circuit `acme.beta` requires version ^1.0.0; installed version is 1.0.0-beta.1.",
         Status::VersionNotSatisfied, RequirementPhase::Open}},
       blocked + "Circuit `acme.beta` requires version ^1.0.0; installed version is 1.0.0-beta.1."},
      {"pre-release named by the requirement",
       std::nullopt,
       {needs("acme.beta", ">=1.0.0-beta")},
       {{"acme.beta", "1.0.0-beta.1"}},
       {{"acme.beta", "Circuit `acme.beta` is ready.", Status::Satisfied, RequirementPhase::Open}},
       ""},
      {"two blocking items in order",
       "^0.2",
       {needs("acme.gone", std::nullopt, RequirementPhase::Run), needs("acme.tool", ">=2"),
        needs("acme.other", std::nullopt, RequirementPhase::Editor)},
       {tool},
       {{"engine", "This project requires Zem ^0.2; this editor is 0.1.5.", Status::VersionNotSatisfied,
         RequirementPhase::Open},
        {"acme.tool", "Circuit `acme.tool` requires version >=2; installed version is 1.2.0.",
         Status::VersionNotSatisfied, RequirementPhase::Open},
        {"acme.other", "Required Circuit `acme.other` is not installed.", Status::NotInstalled,
         RequirementPhase::Editor}},
       blocked +
           "This project requires Zem ^0.2; this editor is 0.1.5. Circuit `acme.tool` requires version >=2; installed "
           "version is 1.2.0. Required Circuit `acme.other` is not installed."},
  };
  // Numbers the project folders, so that no case sees the lock or the Circuits of an earlier one.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = make_project(dir.path() / std::to_string(n++), c.engine, c.circuits, c.installed);
    // The folder and the project file name the same project.
    for (const fs::path& path : {root, root / "zem.project"}) {
      // An unmet requirement is not a failure of the check: the report still succeeds and carries
      // the problem as an item's status. Only the call further down turns it into an error.
      auto report = run_project_check(path);
      ASSERT_TRUE(report) << report.error().to_string();
      EXPECT_EQ(report->project, root);
      // Fatal, because the loop below indexes the report by the positions of the expected items.
      ASSERT_EQ(report->items.size(), c.items.size());
      for (std::size_t i = 0; i < c.items.size(); ++i) {
        const CheckItem& want = c.items[i];
        const CheckItem& got = report->items[i];
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.phase, want.phase);
        if (!want.message.empty()) {
          EXPECT_EQ(got.message, want.message);
        } else {
          // The prefix names acme.tool, so a row may leave its message empty only for that
          // Circuit. What follows the prefix is the reason the manifest couldn't be read, which
          // the table leaves open.
          EXPECT_TRUE(got.message.starts_with("Required Circuit `acme.tool` is invalid: ")) << got.message;
        }
      }
      // Uses the same path as the report above, so both calls are held to the same row for the
      // folder and for the project file.
      auto opened = check_project_before_open(path);
      if (c.blocking.empty()) {
        EXPECT_TRUE(opened) << opened.error().to_string();
      } else {
        ASSERT_FALSE(opened);
        if (c.blocking == "*") {
          EXPECT_TRUE(opened.error().to_string().starts_with(blocked));
        } else {
          EXPECT_EQ(opened.error().to_string(), c.blocking);
        }
      }
    }
  }
}

TEST(ProjectCheck, ProjectsThatCannotBeRead) {
  zem::testing::TempDir dir("zem-project-check");
  // A bare file name has no parent path, so there is no folder to look in and the check fails
  // before any file matters.
  auto no_folder = run_project_check("zem.project");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().to_string(), "project path has no folder");

  // The folder exists but holds no zem.project yet; the damaged project made below goes into a
  // subfolder. The error has to name the full path of the file it tried.
  auto missing = run_project_check(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("reading " + (dir.path() / "zem.project").string()))
      << missing.error().to_string();

  make_project(dir.path() / "damaged", std::nullopt, {needs("acme.tool")}, {});
  // The project was made with nothing installed, so this creates the lock, with an array that is
  // never closed. The result must be an error about reading the installed Circuits, not a report
  // that acme.tool is not installed.
  std::ofstream(dir.path() / "damaged" / "circuits.lock") << "version = [";
  auto damaged = run_project_check(dir.path() / "damaged");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().to_string().starts_with("checking installed Circuits: ")) << damaged.error().to_string();
}

// Precedence of versions, pre-releases included, read a second time by
// Debian's python3-semver.
TEST(ProjectCheck, VersionPrecedenceAgreesWithPythonSemver) {
  // Chosen for pairs where comparing plain text would go wrong: 1.9.0 is below 1.10.0, beta.2
  // below beta.11 and a.9 below a.10, since numeric parts compare as numbers. 1.0.0-0 and
  // 1.0.0-alpha show that a numeric identifier sorts below a word, and 1.0.0+build.7 equals 1.0.0,
  // as build metadata has no part in precedence.
  const std::vector<std::string> versions = {
      "0.1.5",         "1.0.0-alpha",   "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",          "1.0.0-0",          "1.0.0-a.10", "1.0.0-a.9",
      "1.0.0-a-b",     "1.0.0+build.7", "2.0.0-x.7.z.92", "1.10.0",           "1.9.0",      "1.0.0-beta.1"};
  // Generates a script that prints a square table: line i holds the results of comparing version i
  // with each version in turn, as -1, 0 or 1 separated by spaces. The versions contain no quotes,
  // so they can be pasted between single ones.
  std::string script = "import semver\nvs = [";
  for (const auto& v : versions) script += "'" + v + "',";
  script += "]\nfor a in vs:\n    print(' '.join(str(semver.compare(a, b)) for b in vs))\n";
  zem::testing::TempDir dir("zem-semver");
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before the interpreter is started.
  std::ofstream(dir.path() / "compare.py") << script;
  const std::string cmd = std::string(ZEM_DEBIAN_PYTHON3) + " " + (dir.path() / "compare.py").string();
  // The deleter is pclose, not fclose, so the child process is also waited for when the test
  // leaves early through an ASSERT.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) text.append(buf, n);
  std::istringstream lines(text);
  std::size_t rows = 0;
  for (std::string line; std::getline(lines, line); ++rows) {
    // Stops on surplus output before versions[rows] is read past the end.
    ASSERT_LT(rows, versions.size());
    std::istringstream cells(line);
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // 2 is a result no comparison gives. When a row is too short, extraction finds the end of
      // the line and leaves the 2 in place, so the missing cell fails below instead of passing as
      // equal.
      int want = 2;
      cells >> want;
      auto a = zem_semver::parse_version(versions[rows]);
      auto b = zem_semver::parse_version(versions[j]);
      ASSERT_TRUE(a && b);
      const auto order = zem_semver::compare(*a, *b);
      // Reduces the ordering to -1, 0 or 1, the form in which the script prints it.
      const int got = order < 0 ? -1 : order > 0 ? 1 : 0;
      EXPECT_EQ(got, want) << versions[rows] << " vs " << versions[j];
    }
  }
  // Without this, an interpreter that printed nothing would let the test pass with no comparison
  // made. The pipe carries only standard output, so a Python error message is not part of the text
  // shown here.
  EXPECT_EQ(rows, versions.size()) << "python3-semver printed: " << text;
}

}  // namespace
}  // namespace zem_editor
