#include "process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "zem_base/text.hpp"

extern char** environ;

namespace zem_editor::hook_host::detail {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

zem::Result<ChildProcess> spawn_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd,
                                             const std::vector<std::string>& drop_env) {
  Pipe in, out, err;
  auto close_all = [&] {
    for (Pipe* p : {&in, &out, &err}) {
      close_fd(p->read);
      close_fd(p->write);
    }
  };
  for (Pipe* p : {&in, &out, &err}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      int e = errno;
      close_all();
      return zem::fail("{}", std::strerror(e));
    }
    p->read = fds[0];
    p->write = fds[1];
  }

  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const std::string& d : drop_env) dropped = dropped || name == d;
    if (!dropped) env_text.emplace_back(entry);
  }
  std::string marker;
  {
    std::random_device rd;
    for (int i = 0; i < 4; ++i) marker += fmt::format("{:08x}", rd());
  }
  std::erase_if(env_text, [](const std::string& e) { return e.starts_with(fmt::format("{}=", kRunMarker)); });
  env_text.push_back(fmt::format("{}={}", kRunMarker, marker));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return zem::fail("{}", std::strerror(rc));
  }
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  return ChildProcess{pid, in.write, out.read, err.read, std::move(marker)};
}

bool ProcessHandle::poll_ended() {
  std::lock_guard lock(mutex_);
  if (status_ || failed_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_)
    status_ = status;
  else if (r < 0 && errno != EINTR)
    failed_ = true;
  return status_ || failed_;
}

void ProcessHandle::wait_ended() {
  std::lock_guard lock(mutex_);
  while (!status_ && !failed_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_)
      status_ = status;
    else if (r < 0 && errno != EINTR)
      failed_ = true;
  }
}

void ProcessHandle::kill_group() {
  std::lock_guard lock(mutex_);
  // A reaped child's id may already belong to someone else.
  if (!status_ && !failed_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  if (!marker_.empty()) kill_marked(kRunMarker, marker_);
}

std::size_t kill_marked(std::string_view name, std::string_view value) {
  const std::string entry = fmt::format("{}={}", name, value);
  const pid_t self = ::getpid();
  std::size_t signalled = 0;
  // A marked process may still be starting another one; a few rounds catch
  // those too.
  for (int round = 0; round < 5; ++round) {
    std::size_t found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return signalled;
    while (dirent* d = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(d->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == self) continue;
      const std::string path = fmt::format("/proc/{}/environ", pid);
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      std::string env;
      char buffer[8192];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        env.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
      bool marked = false;
      for (std::size_t at = 0; at < env.size() && !marked;) {
        std::size_t stop = env.find('\0', at);
        if (stop == std::string::npos) stop = env.size();
        marked = std::string_view(env).substr(at, stop - at) == entry;
        at = stop + 1;
      }
      if (marked && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++found;
    }
    ::closedir(proc);
    signalled += found;
    if (found == 0) break;
  }
  return signalled;
}

bool ProcessHandle::ended() {
  std::lock_guard lock(mutex_);
  return status_ || failed_;
}

std::optional<int> ProcessHandle::wait_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

void SharedStdin::close() {
  std::lock_guard lock(mutex_);
  close_fd(fd_);
}

void LineQueue::add_writer() {
  std::lock_guard lock(mutex_);
  ++writers_;
}

void LineQueue::remove_writer() {
  {
    std::lock_guard lock(mutex_);
    --writers_;
  }
  changed_.notify_all();
}

bool LineQueue::full() const { return !lines_.empty() && (lines_.size() >= max_lines_ || bytes_ >= max_bytes_); }

void LineQueue::push(OutputLine line) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return discarding_ || stopped_ || !full(); });
    if (discarding_ || stopped_) return;
    bytes_ += line.text.size();
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

LineQueue::Pop LineQueue::pop_for(std::chrono::milliseconds timeout, std::optional<OutputLine>& out) {
  out.reset();
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !lines_.empty() || writers_ == 0; });
    if (lines_.empty()) return writers_ == 0 ? Pop::Closed : Pop::Empty;
    bytes_ -= lines_.front().text.size();
    out = std::move(lines_.front());
    lines_.pop_front();
  }
  changed_.notify_all();
  return Pop::Line;
}

void LineQueue::discard() {
  {
    std::lock_guard lock(mutex_);
    if (discarding_) return;
    discarding_ = true;
    lines_.clear();
    bytes_ = 0;
  }
  changed_.notify_all();
}

void LineQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool LineQueue::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::size_t LineQueue::size() {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void read_output_lines(int fd, int stream, std::shared_ptr<LineQueue> lines) {
  std::string pending;
  bool dropping = false;  // inside the cut-off rest of an overlong line
  auto emit = [&](std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    lines->push(OutputLine{stream, zem::text::lossy_utf8(raw)});
  };
  char buffer[8192];
  for (;;) {
    if (lines->stopped()) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (!dropping) {
        pending.append(chunk.substr(0, nl));
        if (pending.size() > kMaxLineBytes) {
          pending.resize(kMaxLineBytes);
          emit(pending);
          pending.clear();
          dropping = true;
        }
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!dropping) emit(pending);
      pending.clear();
      dropping = false;
    }
  }
  if (!pending.empty() && !lines->stopped()) emit(pending);
  ::close(fd);
  lines->remove_writer();
}

std::string exit_status_words(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return name ? fmt::format("signal {}, SIG{}", sig, name) : fmt::format("signal {}", sig);
  }
  return fmt::format("wait status {}", status);
}

}  // namespace zem_editor::hook_host::detail
