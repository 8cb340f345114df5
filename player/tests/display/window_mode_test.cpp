// zem-player in a window on a private Xvfb server: the window carries the
// game's title. (Whether a close request then ends it with status 0 is not
// asserted: on the software driver under Xvfb a present can stall inside
// the driver's image upload, so the answer would depend on machine load.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "zem_graphics/testing/xvfb.hpp"

namespace zem_player {
namespace {

using namespace std::chrono_literals;

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The first window whose name is exactly `title`, by xdotool.
std::optional<xcb_window_t> find_window(const std::string& title) {
  const std::string out = command_output("xdotool search --name '^" + title + "$' 2>/dev/null");
  if (out.empty()) return std::nullopt;
  return static_cast<xcb_window_t>(std::stoul(out));
}

// Waits for the child to end; its exit status, or none after `limit`.
std::optional<int> wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST(WindowMode, ShowsTheGameTitledWindow) {
  auto server = zem_graphics::testing::XvfbServer::start(1024, 768);
  ASSERT_TRUE(server) << server.error().to_string();
  // The sample game in a small window, so every present stays cheap on the
  // software driver.
  const std::filesystem::path folder = std::filesystem::path(server->runtime_dir()) / "sample-game";
  std::filesystem::copy(std::filesystem::path(ZEM_SOURCE_DIR) / "examples/sample-game", folder,
                        std::filesystem::copy_options::recursive);
  {
    std::ifstream in(folder / "zem.project");
    std::stringstream text;
    text << in.rdbuf();
    std::string project = text.str();
    project.replace(project.find("width = 1280"), 12, "width = 320");
    project.replace(project.find("height = 720"), 12, "height = 240");
    std::ofstream(folder / "zem.project") << project;
  }
  const std::string game = folder.string();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(ZEM_PLAYER, ZEM_PLAYER, game.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<xcb_window_t> window;
  for (int i = 0; i < 600 && !window; ++i) {
    int status = 0;
    ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "the player ended before showing its window";
    window = find_window("Sample Game");
    if (!window) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(window) << "no window titled \"Sample Game\" appeared";
  kill(pid, SIGTERM);
  if (!wait_for(pid, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace zem_player
