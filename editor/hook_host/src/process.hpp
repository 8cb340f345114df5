// Starting an exporter program in a process group of its own with pipes for
// its three standard streams, and the reading of its output pipes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_hook_host/channel.hpp"

namespace zem_editor::hook_host::detail {

// A started child. The descriptors are the parent's ends of the pipes.
struct ChildProcess {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `program` with `args` in `cwd`, with this process's environment
// less the variables named in `drop_env`, as the leader of a new process
// group, with default signal handling. Errors are the system's message.
zem::Result<ChildProcess> spawn_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd,
                                             const std::vector<std::string>& drop_env);

// The running child as the runner and the watcher share it.
class ProcessHandle {
public:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {}
  // Reaps the child without waiting when it has ended; true once ended (or
  // when waiting on it failed).
  bool poll_ended();
  // Waits for the end when nobody reaped the child yet.
  void wait_ended();
  // SIGKILL to the child's group and to the child, unless already reaped.
  void kill_group();
  // Whether the child was reaped (or waiting on it failed); never waits.
  bool ended();
  // The raw wait status, none when waiting failed.
  std::optional<int> wait_status();

private:
  std::mutex mutex_;
  pid_t pid_;
  std::optional<int> status_;
  bool failed_ = false;
};

// The child's standard input, closed at most once.
class SharedStdin {
public:
  explicit SharedStdin(int fd) : fd_(fd) {}
  ~SharedStdin() { close(); }
  void close();

private:
  std::mutex mutex_;
  int fd_;
};

// One output line: stream 0 is standard error, 1 standard output.
struct OutputLine {
  int stream = 0;
  std::string text;
};

// The longest line a reader passes on; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Reads the pipe in chunks of 8 KiB and sends each line without its "\n" or
// "\r\n", decoded lossily as UTF-8, until the end of the stream, a read
// error or `stop`; then closes the pipe and drops the sender.
void read_output_lines(int fd, int stream, Sender<OutputLine> lines, std::shared_ptr<std::atomic<bool>> stop);

// The wait status in words: "exit code 3", "signal 9, SIGKILL".
std::string exit_status_words(int status);

}  // namespace zem_editor::hook_host::detail
