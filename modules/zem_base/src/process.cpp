#include "zem_base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "zem_base/error.hpp"

extern char** environ;

namespace zem::process {
namespace {

using Clock = std::chrono::steady_clock;

// After the time limit or the program's own exit, output still held open by
// something that escaped the process group is read for this long at most.
constexpr auto kDrainGrace = std::chrono::seconds(5);

class Pipe {
public:
  Pipe() = default;
  ~Pipe() { close_both(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool open() { return ::pipe2(fds_.data(), O_CLOEXEC) == 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_write() { close_one(1); }
  void close_read() { close_one(0); }

private:
  void close_one(int i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
  }
  void close_both() {
    close_one(0);
    close_one(1);
  }
  std::array<int, 2> fds_{-1, -1};
};

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// Reads what is there; false at end of file or on an error.
bool drain(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_in_own_group(const std::vector<std::string>& args,
                                                         const posix_spawn_file_actions_t& actions) {
  if (args.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Default signal handling and mask, whatever the editor set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, owned[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(errno_code(rc));
  return pid;
}

std::expected<ProgramRun, std::error_code> run_captured(const std::vector<std::string>& args,
                                                        std::chrono::milliseconds time_limit,
                                                        const std::optional<std::filesystem::path>& cwd,
                                                        const std::atomic<bool>* cancel) {
  if (args.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  Pipe out, err;
  if (!out.open() || !err.open()) return std::unexpected(errno_code(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  // Its own process group, so that a stop at the time limit reaches every
  // process the program started.
  auto spawned = spawn_in_own_group(args, actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return zem::fail(std::move(spawned));
  const pid_t pid = *spawned;
  out.close_write();
  err.close_write();
  ::fcntl(out.read_end(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end(), F_SETFL, O_NONBLOCK);

  ProgramRun run;
  const auto deadline = Clock::now() + time_limit;
  std::optional<Clock::time_point> give_up;  // set once the group is stopped
  bool open_out = true, open_err = true;
  bool exited = false;
  while (open_out || open_err) {
    const auto now = Clock::now();
    if (give_up && now >= *give_up) break;
    if (!give_up && (now >= deadline || (cancel && cancel->load()))) {
      ::kill(-pid, SIGKILL);
      run.timed_out = true;
      give_up = now + kDrainGrace;
    }
    std::array<pollfd, 2> fds{pollfd{open_out ? out.read_end() : -1, POLLIN, 0},
                              pollfd{open_err ? err.read_end() : -1, POLLIN, 0}};
    const auto until = give_up ? *give_up : deadline;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    wait = std::clamp<long long>(wait, 0, 100);
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
      // Nothing more can be read: stop the run rather than wait on it blind.
      ::kill(-pid, SIGKILL);
      break;
    }
    if (open_out && fds[0].revents) open_out = drain(out.read_end(), run.out);
    if (open_err && fds[1].revents) open_err = drain(err.read_end(), run.err);
    if (!exited && (open_out || open_err)) {
      // Left a zombie (WNOWAIT), so its id and group stay reserved while
      // whatever it left behind holding the pipes is stopped.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        exited = true;
        ::kill(-pid, SIGKILL);
        if (!give_up) give_up = Clock::now() + kDrainGrace;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

}  // namespace zem::process
