#include "zem_editor/blender.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "zem_base/embed.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"

extern char** environ;

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ZEM_EMBED_FILE(import_script, ZEM_EDITOR_BLENDER_SCRIPT)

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

std::string duration_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 60000 == 0) return fmt::format("{} minute{}", ms / 60000, ms == 60000 ? "" : "s");
  if (ms % 1000 == 0) return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
  return fmt::format("{} ms", ms);
}

// The last line of `text` that is not blank after trimming and that `skip`
// does not reject.
template <typename Skip>
std::optional<std::string> last_line(std::string_view text, Skip skip) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = zem::text::trim_white_space(line);
    if (!line.empty() && !skip(line)) found = std::string(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

// Lines Blender writes itself when it ends, which say nothing about why:
// the reason is the line before them (an exception's type and message).
bool blender_closing_line(std::string_view line) {
  return line == "Blender quit" || line.starts_with("Error: script failed, file: ");
}

std::string failure_detail(const BlenderRun& run) {
  const std::string err = zem::text::lossy_utf8(run.err);
  const std::string out = zem::text::lossy_utf8(run.out);
  if (auto line = last_line(err, blender_closing_line)) return *line;
  if (auto line = last_line(out, blender_closing_line)) return *line;
  return "Blender produced no mesh. Check that Blender 4.5 or newer is installed";
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string_view blender_import_script() { return zem::embedded_text(import_script()); }

std::expected<BlenderRun, std::error_code> run_blender(const fs::path& program, const fs::path& script,
                                                       const fs::path& source, const fs::path& manifest,
                                                       std::chrono::milliseconds time_limit) {
  Pipe out, err;
  if (!out.open() || !err.open()) return std::unexpected(errno_code(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a stop at the time limit reaches every
  // process Blender started; default signal handling and mask.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = {program.string(),     "--background",       "--factory-startup",
                                   "--disable-autoexec", "--python-exit-code", "1",
                                   "--python",           script.string(),      "--",
                                   source.string(),      manifest.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(errno_code(rc));
  out.close_write();
  err.close_write();
  ::fcntl(out.read_end(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read_end(), F_SETFL, O_NONBLOCK);

  BlenderRun run;
  const auto deadline = Clock::now() + time_limit;
  std::optional<Clock::time_point> give_up;  // set once the group is stopped
  bool open_out = true, open_err = true;
  bool exited = false;
  while (open_out || open_err) {
    const auto now = Clock::now();
    if (give_up && now >= *give_up) break;
    if (!give_up && now >= deadline) {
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

zem::Result<fs::path> convert_with_blender(const fs::path& source, const fs::path& output,
                                           std::chrono::milliseconds time_limit) {
  const fs::path script = output / "import.py";
  if (auto written = zem::fs::write_atomic(script, blender_import_script()); !written)
    return std::unexpected(std::move(written.error()));
  const fs::path manifest = output / "geometry.zmodel";

  std::expected<BlenderRun, std::error_code> run;
  if (const char* chosen = std::getenv("ZEM_BLENDER")) {
    run = run_blender(chosen, script, source, manifest, time_limit);
    if (!run)
      return zem::fail(zem::Error(run.error().message()).context(fmt::format("starting Blender at {}", chosen)));
  } else {
    run = run_blender("blender", script, source, manifest, time_limit);
    if (!run && run.error() == std::errc::no_such_file_or_directory)
      return zem::fail("Install Blender 4.5 or newer for this format, or set ZEM_BLENDER to its executable");
    if (!run) return zem::fail(zem::Error(run.error().message()).context("starting Blender"));
    if (run->exit_status != 0 && !run->timed_out &&
        zem::text::lossy_utf8(run->err).find("snap-confine") != std::string::npos &&
        regular_file_at(fs::path(kBlenderSnapPath))) {
      run = run_blender(fs::path(kBlenderSnapPath), script, source, manifest, time_limit);
      if (!run) return zem::fail(zem::Error(run.error().message()).context("starting the Blender Snap executable"));
    }
  }
  if (run->timed_out)
    return zem::fail("Could not import {}. Blender did not finish within {} and was stopped", source.string(),
                     duration_text(time_limit));
  if (run->exit_status == 0 && regular_file_at(manifest)) return manifest;
  return zem::fail("Could not import {}. {}", source.string(), failure_detail(*run));
}

}  // namespace zem_editor
