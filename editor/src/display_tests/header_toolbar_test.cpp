// The header toolbar in a real window under a private Xvfb server with
// openbox: "+1 player" starts the player that sits beside the editor, and
// "Shaders" starts the editor itself as the Shaders Circuit's host.
//
// Run: ctest --preset dev -L display -R HeaderToolbar (needs Xvfb, openbox,
// xdotool).
#include <gtest/gtest.h>

#include "zem_editor_model/templates.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_graphics/testing/window_manager.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

using testing::find_mark;
using testing::wait_for_window;

namespace fs = std::filesystem;
using zem::testing::command_output;

// A file of NUL-separated words (/proc/<pid>/cmdline, environ).
std::vector<std::string> nul_words(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> words;
  std::string word;
  for (char c : all) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

class HeaderToolbarTest : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    // The editor runs from a folder of its own, with the player beside it;
    // the folder sits in the build tree so that a hard link can stand in
    // for a copy.
    bin_ = fs::current_path() / fmt::format("header-toolbar-bin-{}", getpid());
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    place(ZEM_EDITOR_PROGRAM, bin_ / "zem-editor");
    place(ZEM_PLAYER_PROGRAM, bin_ / "zem-player");
    program_ = (bin_ / "zem-editor").string();
    ASSERT_NO_FATAL_FAILURE(make_project("Header Toolbar Game"));
  }
  void TearDown() override {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    EditorWindowTest::TearDown();
    std::error_code ec;
    fs::remove_all(bin_, ec);
  }

  static void place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  }
  // Installs a Circuit in the project with this manifest text after its
  // [circuit] table's common fields.
  void install_circuits(const std::vector<std::pair<std::string, std::string>>& circuits) {
    std::string lock = "version = 1\n";
    for (const auto& [id, extra] : circuits) {
      fs::create_directories(project_ / "circuits" / id);
      std::ofstream(project_ / "circuits" / id / "circuit.toml")
          << "schema = 1\n\n[circuit]\nid = \"" << id << "\"\nname = \"Test " << id << "\"\npublisher = \""
          << id.substr(0, id.find('.'))
          << "\"\ndescription = \"A test Circuit.\"\nversion = \"1.0.0\"\nlicense = \"MIT\"\n"
          << "zem = \">=0.1.0\"\nplatforms = [\"linux\"]\n"
          << extra;
      lock += "\n[[circuit]]\nid = \"" + id + "\"\nversion = \"1.0.0\"\nsha256 = \"" + std::string(64, 'a') +
              "\"\nsource = \"registry\"\nenabled = true\n";
    }
    std::ofstream(project_ / "circuits.lock") << lock;
  }

  // The pid of a window's program, as it told the window manager.
  static pid_t window_pid(unsigned long window) {
    const std::string out = command_output(fmt::format("xdotool getwindowpid {} 2>/dev/null", window));
    return out.empty() ? -1 : static_cast<pid_t>(std::stol(out));
  }

  std::vector<pid_t> children_;
  fs::path bin_;
};

std::vector<pid_t> children_with(pid_t parent, std::string_view word);

TEST_F(HeaderToolbarTest, ExtraPlayerOpensThePlayersWindowOnTheProject) {
  install_circuits({{"acme.net", "permissions = [\"network.client\"]\n\n[entry]\nruntime = [\"runtime/main.x\"]\n"}});
  ASSERT_NO_FATAL_FAILURE(start_editor());
  const std::string player_program = (bin_ / "zem-player").string();
  click("header_player");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (children_with(editor_->pid(), player_program).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto player = wait_for_window("^Header Toolbar Game$");
  ASSERT_TRUE(player) << "no player window";
  const pid_t pid = window_pid(*player);
  ASSERT_GT(pid, 0);
  children_.push_back(pid);
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", pid)), bin_ / "zem-player");
  EXPECT_EQ(nul_words(fmt::format("/proc/{}/cmdline", pid)),
            (std::vector<std::string>{(bin_ / "zem-player").string(), project_.string()}));
}

// The children of `parent` whose command line holds `word`.
std::vector<pid_t> children_with(pid_t parent, std::string_view word) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The parent's pid is the second field after the name, which ends at
    // the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid) || ppid != parent) continue;
    const auto words = nul_words(entry.path() / "cmdline");
    if (std::ranges::find(words, word) != words.end()) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST_F(HeaderToolbarTest, ShadersStartsTheEditorAsTheCircuitsHostWithThemeAndSettings) {
  install_circuits({{"zem.shader",
                     "permissions = [\"native\", \"editor.ui\"]\n\n[entry]\n"
                     "native = { \"linux-x86_64\" = \"lib/libshader.so\" }\n"}});
  ASSERT_NO_FATAL_FAILURE(start_editor());
  // The child asks before it runs native code (or tells why it cannot), so
  // it waits on its dialog while the test reads what it was given.
  std::vector<pid_t> hosts;
  click("open_shaders");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((hosts = children_with(editor_->pid(), "--native-circuit-host")).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(hosts.size(), 1u) << "no host child of the editor";
  const pid_t host = hosts.front();
  children_.push_back(host);
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", host)), bin_ / "zem-editor");
  EXPECT_EQ(nul_words(fmt::format("/proc/{}/cmdline", host)),
            (std::vector<std::string>{(bin_ / "zem-editor").string(), "--native-circuit-host", project_.string(),
                                      "zem.shader"}));
  const auto environment = nul_words(fmt::format("/proc/{}/environ", host));
  auto value_of = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value;
    for (const std::string& entry : environment)
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=')
        value = entry.substr(name.size() + 1);
    return value;
  };
  EXPECT_EQ(value_of("ZEM_CIRCUIT_THEME"), "dark");
  EXPECT_EQ(value_of("ZEM_CIRCUIT_CONFIG_DIR"), (tmp_.path() / "config" / "zem").string());
  // Each name once: the editor's own value is replaced, not shadowed.
  EXPECT_EQ(
      std::ranges::count_if(environment, [](const std::string& e) { return e.starts_with("ZEM_CIRCUIT_THEME="); }), 1);
}

}  // namespace
}  // namespace zem_editor
