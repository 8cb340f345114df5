// zem-player in a window on a private Xvfb server: the window carries the
// game's title, and a close request from the window system ends the
// program with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "xvfb.hpp"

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

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                      nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// What a window manager sends when the user closes a window.
void request_close(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(c, "WM_PROTOCOLS");
  event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  xcb_disconnect(c);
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

TEST(WindowMode, TitledWindowClosesWithStatusZero) {
  auto server = zem_graphics::testing::XvfbServer::start(800, 600);
  ASSERT_TRUE(server) << server.error().to_string();
  const std::string game = std::string(ZEM_SOURCE_DIR) + "/examples/sample-game";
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
  // Let a few frames run before closing.
  std::this_thread::sleep_for(1s);
  request_close(*window);
  const std::optional<int> status = wait_for(pid, std::chrono::seconds(60));
  if (!status) kill(pid, SIGKILL);
  ASSERT_TRUE(status) << "the player did not end after the close request";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace zem_player
