/*
 * Starts real child processes from the editor's launch functions and checks what they were given.
 * Small shell scripts take the place of the programs: write_recorder puts one where the launcher
 * will look, the launcher runs it, and recorded waits for its output and returns it line by line.
 * A record has to be removed before a second launch in the same test, or the old one is read
 * again. The checks of which buttons the installed Circuits offer work on manifests built in
 * memory and start nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_circuits/circuit_launch.hpp"
#include "zem_editor_circuits/circuit_sections.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

// A shell script that writes its arguments, one a line, and then `tail`
// into `record` (a file renamed into place, so that a reader sees it whole).
void write_recorder(const fs::path& program, const fs::path& record, const std::string& tail = "") {
  // The quoted "$@" keeps an argument with spaces on one line. `tail` is pasted in as shell text,
  // so the child's own shell expands the variables in it and the record shows the child's
  // environment.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "printf '%s\\n' \"$@\" " << tail << " > '" << record.string() << ".part'\n"
                         << "mv '" << record.string() << ".part' '" << record.string() << "'\n";
  // Gives the script its execute bit; without it the start fails with "Permission denied", as one
  // of the tests below relies on.
  fs::permissions(program, fs::perms::owner_all);
}

// The recorded lines once the child has written them; waits for the child,
// which runs on its own.
std::vector<std::string> recorded(const fs::path& record) {
  // Waits 2000 * 10 ms, about 20 seconds, at most. If the file never comes, opening it fails and
  // the result is empty, so the caller's comparison fails instead of the test hanging.
  for (int i = 0; i < 2000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Launch : public testing::ProjectFixture {
protected:
  zem::testing::TempDir bin_{"zem-launch-bin"};
  // Just a path: a file is there only if a test writes one. The player is looked for in the same
  // folder.
  fs::path editor_ = bin_.path() / "zem-editor";
  fs::path record_ = bin_.path() / "record.txt";
  std::string status() const { return state_.status ? state_.status->text : ""; }
};

TEST_F(Launch, ExtraPlayerStartsThePlayerBesideTheEditorOnTheProject) {
  open();
  write_recorder(bin_.path() / "zem-player", record_);
  start_extra_player(state_, editor_);
  EXPECT_EQ(status(), "Opened another player window.");
  // One argument and no more: the project's folder.
  EXPECT_EQ(recorded(record_), std::vector<std::string>{project_.string()});
}

TEST_F(Launch, ExtraPlayerWarnsThatUnsavedChangesAreLeftOut) {
  open();
  write_recorder(bin_.path() / "zem-player", record_);
  // Adding an object and recording the step leaves the scene different from its saved file, which
  // is what the longer message is about.
  add_object(state_, ObjectKind::Cube);
  record_undo_step(state_, true);
  start_extra_player(state_, editor_);
  EXPECT_EQ(status(), "Opened another player window. It uses the saved scene, so save to include your latest changes.");
  EXPECT_EQ(recorded(record_).size(), 1u);
  // Without this, recorded would find the first child's file and return before the second child
  // had written anything.
  fs::remove(record_);
  start_play(state_);
  start_extra_player(state_, editor_);
  EXPECT_EQ(status(), "Opened another player window.") << "while playing";
  EXPECT_EQ(recorded(record_).size(), 1u);
  stop_play(state_);
}

TEST_F(Launch, ExtraPlayerMissingOrUnstartable) {
  open();
  // The case where the editor doesn't know its own path, so there is no folder to look in.
  start_extra_player(state_, std::nullopt);
  EXPECT_TRUE(status().starts_with("zem-player wasn't found next to the editor. Reinstall Zem")) << status();
  // Each attempt starts without a status, so a message left by the one before can't satisfy the
  // check.
  state_.status.reset();
  start_extra_player(state_, editor_);
  EXPECT_TRUE(status().starts_with("zem-player wasn't found")) << "nothing there: " << status();
  // A folder of the right name exists but can't be run, so a plain test for existence isn't
  // enough.
  fs::create_directory(bin_.path() / "zem-player");
  state_.status.reset();
  start_extra_player(state_, editor_);
  EXPECT_TRUE(status().starts_with("zem-player wasn't found")) << "a folder: " << status();
  fs::remove(bin_.path() / "zem-player");
  // An ordinary file without the execute bit. It counts as found, and the start then fails with
  // the system's own error text.
  std::ofstream(bin_.path() / "zem-player") << "not a program\n";
  start_extra_player(state_, editor_);
  EXPECT_EQ(status(), "Couldn't start zem-player: Permission denied");
}

TEST_F(Launch, ShadersEditorStartsTheEditorAsCircuitHostWithThemeAndSettingsFolder) {
  open();
  // Values of the editor's own environment are replaced, not doubled.
  zem::testing::ScopedEnv theme("ZEM_CIRCUIT_THEME", "light");
  // `${NAME-unset}` prints "unset" only when the variable doesn't exist; one that is set but empty
  // would print an empty line. The two cases can therefore be told apart.
  write_recorder(editor_, record_, "\"$ZEM_CIRCUIT_THEME\" \"${ZEM_CIRCUIT_CONFIG_DIR-unset}\"");
  ASSERT_TRUE(start_shaders_editor(state_, editor_, false, fs::path("/tmp/zem settings")));
  // The three arguments come first, then the two variables from `tail`. The space in the settings
  // folder shows that it arrives whole.
  EXPECT_EQ(recorded(record_), (std::vector<std::string>{"--native-circuit-host", project_.string(), "zem.shader",
                                                         "dark", "/tmp/zem settings"}));
  fs::remove(record_);
  zem::testing::ScopedEnv config("ZEM_CIRCUIT_CONFIG_DIR", "");
  ::unsetenv("ZEM_CIRCUIT_CONFIG_DIR");
  // The child inherits this process's environment, so the variable had to be removed above;
  // otherwise the "unset" below could not be expected. The flag is now true, which turns "dark"
  // into "light".
  ASSERT_TRUE(start_shaders_editor(state_, editor_, true, std::nullopt));
  const auto lines = recorded(record_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "light");
  EXPECT_EQ(lines[4], "unset") << "no settings folder, no variable";
}

TEST_F(Launch, ShadersEditorThatCannotStartSaysWhy) {
  open();
  auto started = start_shaders_editor(state_, bin_.path() / "missing", false, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "starting the native Circuit host: No such file or directory");
  EXPECT_FALSE(start_shaders_editor(state_, std::nullopt, false, std::nullopt));
}

TEST(CircuitOffers, PermissionsAndNativeLibraryDecide) {
  // Fills in only the parts the offers look at: the id, the permissions and, if asked, a native
  // library for Linux.
  auto circuit = [](std::string id, std::vector<std::string> permissions, bool native) {
    zem_circuit::Manifest m;
    m.circuit.id = std::move(id);
    m.circuit.permissions = std::move(permissions);
    if (native) m.entry.native["linux-x86_64"] = "lib/libshader.so";
    return m;
  };
  EXPECT_FALSE(offers_extra_player({}));
  // One Circuit with "network.client" among the installed ones is enough; "network.server" does
  // not count.
  EXPECT_TRUE(offers_extra_player({circuit("zem.sky", {}, false), circuit("a.net", {"network.client"}, false)}));
  EXPECT_FALSE(offers_extra_player({circuit("a.net", {"network.server"}, false)}));

  // The first line has everything it takes. Each of the next three lacks one thing: the
  // "editor.ui" permission, the native library, or the zem.shader id.
  EXPECT_TRUE(offers_shaders_editor({circuit("zem.shader", {"native", "editor.ui"}, true)}));
  EXPECT_FALSE(offers_shaders_editor({circuit("zem.shader", {"native"}, true)}));
  EXPECT_FALSE(offers_shaders_editor({circuit("zem.shader", {"native", "editor.ui"}, false)}));
  EXPECT_FALSE(offers_shaders_editor({circuit("acme.shader", {"native", "editor.ui"}, true)}));
}

TEST(CircuitLinks, OnlyHttpsReachesTheBrowserAsOneArgument) {
  zem::testing::TempDir bin("zem-links-bin");
  const fs::path record = bin.path() / "record.txt";
  write_recorder(bin.path() / "xdg-open", record);
  // The script's folder comes first, so it is found before any real xdg-open. The system folders
  // stay in the path because the script itself needs mv.
  zem::testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  for (const char* refused : {"http://example.com/", "javascript:alert(1)", "file:///etc/passwd", "https://",
                              " https://example.com/", "ftp://example.com/"}) {
    EXPECT_FALSE(open_circuit_link(refused)) << refused;
  }
  EXPECT_FALSE(fs::exists(record));
  // The space, the semicolon and `$(...)` all mean something to a shell. Coming back as one
  // unchanged line shows that the address was handed over as a single argument and not parsed by a
  // shell.
  const std::string address = "https://example.com/a b;touch /tmp/zem-owned?x=$(id)";
  EXPECT_TRUE(open_circuit_link(address));
  EXPECT_EQ(recorded(record), std::vector<std::string>{address});
}

}  // namespace
}  // namespace zem_editor
