// The connection thread against a realtime server written with another
// WebSocket implementation (Debian's python3-websockets), over wss.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "zem_realtime/connection.hpp"
#include "zem_realtime/testing/realtime_server.hpp"

// Runs the client's connection thread against a Python child process. PythonServer spawns the
// script and learns its port from a pipe; the test then connects to that port, gathers events by
// polling, sends one binary message and reads the close reason out of the reconnect event. The
// server object has to outlive the exchange, because its destructor stops the child. `environ`
// goes to the spawn call so that the script inherits this process's environment.
extern char** environ;

namespace zem_realtime {
namespace {

using std::chrono::milliseconds;

class FixedServerToken final : public TokenSource {
public:
  zem::Result<std::string> fetch(const std::atomic<bool>&) const override { return std::string("tok"); }
};

// The script, running until the test ends; its first output line is the port.
class PythonServer {
public:
  // A failed pipe, a failed spawn or a script that prints nothing all leave the port at 0, which
  // the test asserts on before connecting.
  PythonServer(const testing::TestPki& pki) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string script = std::string(ZEM_TEST_DATA) + "/ws_server.py";
    std::string cert = pki.server_cert.string(), key = pki.server_key.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), cert.data(), key.data(), nullptr};
    // A failed spawn leaves the pid unspecified, so it is reset to -1; the read loop and the
    // destructor act only on a positive pid.
    if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // The parent's write end is closed first, so a script that dies early ends the loop with end
    // of file instead of a full wait. The 20 s limit applies to each poll.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      char buf[64];
      const auto n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
  }
  ~PythonServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Reaps the child so that no zombie stays behind; this blocks until the script has exited.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(PythonWebsockets, HandshakeMessagesAndCloseReason) {
  PythonServer server(testing::trusted_test_pki());
  ASSERT_GT(server.port(), 0) << "the python3-websockets server did not start";

  ConnectionConfig config{"wss://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/realtime/connect", "e",
                          "world/w/sector/main", std::nullopt, true};
  auto conn = spawn_realtime_thread(config, std::make_shared<FixedServerToken>());
  std::vector<ConnectionEvent> events;
  // Drains new events before each check and keeps the old ones, so later checks can still index
  // from the first event. Gives up after 15 s.
  auto until = [&](auto pred) {
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(15000);
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& e : take_connection_events(conn)) events.push_back(std::move(e));
      if (pred()) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  };
  auto has_ready = [&] {
    for (const auto& e : events)
      if (const auto* m = std::get_if<ServerMessage>(&e); m && std::holds_alternative<Ready>(*m)) return true;
    return false;
  };
  ASSERT_TRUE(until(has_ready));
  ASSERT_TRUE(std::holds_alternative<Connected>(std::get<ConnectionStatus>(events.at(1))));
  // Points into `events`, so it may be read only before the next `until` call, whose push_back can
  // reallocate the vector.
  const auto& welcome = std::get<Welcome>(std::get<ServerMessage>(events.at(2)));
  EXPECT_EQ(welcome.scope, "world/w/sector/main");
  EXPECT_EQ(welcome.player_id, 5u);

  ASSERT_TRUE(conn.try_send(ByteBuffer(17, 0x06)));
  // Stays valid after the wait: `until` returns as soon as the predicate holds, and nothing is
  // appended afterwards.
  const Reconnecting* reconnecting = nullptr;
  ASSERT_TRUE(until([&] {
    for (const auto& e : events)
      if (const auto* s = std::get_if<ConnectionStatus>(&e))
        if ((reconnecting = std::get_if<Reconnecting>(s))) return true;
    return false;
  }));
  EXPECT_EQ(reconnecting->reason, "bye");
  bool removed_17 = false;
  for (const auto& e : events)
    if (const auto* m = std::get_if<ServerMessage>(&e))
      if (const auto* r = std::get_if<ObjectRemoved>(m)) removed_17 = r->object_id == 17;
  EXPECT_TRUE(removed_17);
}

}  // namespace
}  // namespace zem_realtime
