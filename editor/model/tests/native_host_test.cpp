/*
 * Runs the native Circuit editor on a project with one installed, signed Circuit and checks what
 * is loaded, asked and reported. The test library in that package records the project path it
 * receives and returns a status, both steered by environment variables. A confirmation callback
 * sits between the checks and the loading: bad arguments must fail before it is called, and its
 * answer decides whether the library runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zem_base/fs.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_circuit_install/native.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_model/native_host.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem::testing::ScopedEnv;
using zem_circuit_install::testing::circuit_toml;
using zem_circuit_install::testing::CircuitProject;

// A project with the native Circuit "acme.tools" installed from a signed
// package whose editor library is the test library.
struct NativeProject : CircuitProject {
  // Throws on a failed install because a constructor can't use ASSERT macros, which return from
  // the function.
  NativeProject() : CircuitProject(ZEM_TEST_HOST_LIBRARY) {
    private_tmp();
    project.put("zem.project", "[project]\ntitle = \"Native\"\n");
    auto installed = install(circuit_toml("acme.tools", "1.0.0", true), true);
    if (!installed) throw std::runtime_error(installed.error().to_string());
  }
  fs::path record() const { return home / "record.txt"; }
};

// Counts the questions and keeps the library path from the last one. The callbacks hold a pointer
// to this object, so it must outlive them; several callbacks made from one object share the count.
struct Asked {
  int times = 0;
  std::string library;
  ConfirmNativeCode answer(bool yes) {
    return [this, yes](const zem_circuit_install::VerifiedNativeCircuit& circuit) -> zem::Result<bool> {
      ++times;
      library = circuit.library.string();
      EXPECT_EQ(circuit.id, "acme.tools");
      EXPECT_EQ(circuit.version, "1.0.0");
      return yes;
    };
  }
};

TEST(NativeHost, TheLibraryGetsTheCanonicalProjectAndItsStatusCounts) {
  NativeProject p;
  ScopedEnv record("ZEM_TEST_HOST_RECORD", p.record().string());
  // The project reached through a link.
  fs::create_directory_symlink(p.project.path(), p.home / "link");
  const std::vector<std::string> args{(p.home / "link").string(), "acme.tools"};

  Asked asked;
  ASSERT_TRUE(run_native_circuit_editor(args, asked.answer(true)));
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(zem::fs::read_text(p.record()), fs::canonical(p.project.path()).string());
  // Only the verified copy is loaded, from the record's own folder, which
  // goes with the record once the library is closed.
  EXPECT_FALSE(asked.library.starts_with(p.project.path().string())) << asked.library;
  EXPECT_FALSE(fs::exists(asked.library));

  // The library ran and returned 3, which comes back as an error that names the status.
  ScopedEnv status("ZEM_TEST_HOST_STATUS", "3");
  auto failed = run_native_circuit_editor(args, asked.answer(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Circuit editor exited with status 3");

  // The earlier runs left a record. Removing it first is what makes its absence afterwards prove
  // that the library wasn't run.
  fs::remove(p.record());
  EXPECT_TRUE(run_native_circuit_editor(args, asked.answer(false))) << "declining is no failure";
  EXPECT_FALSE(fs::exists(p.record())) << "nothing was loaded";
}

TEST(NativeHost, RefusalsComeBeforeAnyQuestion) {
  NativeProject p;
  const std::string project = p.project.path().string();
  // Writing a file below zem.project makes that name a folder, so a check that only asked whether
  // it exists would take this for a project.
  p.home.put("not-a-project/zem.project/inside", "a folder, not a file");
  p.home.put("empty/readme.txt", "");
  // Supplies the expected text for the last case, so the test requires the checker's own message
  // to come through unchanged.
  auto other = zem_circuit_install::check_native_circuit(p.project.path(), "acme.other");
  ASSERT_FALSE(other);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "Expected a project and Circuit ID"},
      {{project}, "Expected a project and Circuit ID"},
      {{project, "acme.tools", "extra"}, "Expected a project and Circuit ID"},
      {{(p.home / "missing").string(), "acme.tools"}, "opening project: No such file or directory"},
      {{(p.home / "not-a-project").string(), "acme.tools"}, "Not a Zem project"},
      {{(p.home / "empty").string(), "acme.tools"}, "Not a Zem project"},
      {{project, "acme.\xff"}, "Circuit ID is not UTF-8"},
      {{project, "acme.other"}, other.error().to_string()},
  };
  // Shared by all the cases and set to say yes, so a question asked too early would both raise the
  // count and let the run go on.
  Asked asked;
  for (const Case& c : cases) {
    auto r = run_native_circuit_editor(c.args, asked.answer(true));
    ASSERT_FALSE(r) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_EQ(asked.times, 0);

  // A callback that can't ask returns an error, and that fails the run, unlike a plain "no", which
  // counts as success.
  auto cannot_ask = run_native_circuit_editor(std::vector<std::string>{project, "acme.tools"},
                                              [](const auto&) -> zem::Result<bool> { return zem::fail("no desktop"); });
  ASSERT_FALSE(cannot_ask);
  EXPECT_EQ(cannot_ask.error().to_string(), "no desktop");
}

}  // namespace
}  // namespace zem_editor
