// Starting an exporter program in a process group of its own with pipes for
// its three standard streams, and the reading of its output pipes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_editor::hook_host::detail {

// A started child. The descriptors are the parent's ends of the pipes.
struct ChildProcess {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The value of kRunMarker in the child's environment: every process it
  // starts inherits it, also one that left the group with setsid.
  std::string marker;
};

// The environment variable that marks the processes of one run.
inline constexpr std::string_view kRunMarker = "ZEM_HOOK_RUN";

// Starts `program` with `args` in `cwd`, with this process's environment
// less the variables named in `drop_env` and with kRunMarker set to a new
// random value, as the leader of a new process group, with default signal
// handling. Errors are the system's message.
zem::Result<ChildProcess> spawn_in_own_group(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd,
                                             const std::vector<std::string>& drop_env);

// The running child as the runner and the watcher share it.
class ProcessHandle {
public:
  explicit ProcessHandle(pid_t pid, std::string marker = {}) : pid_(pid), marker_(std::move(marker)) {}
  // Reaps the child without waiting when it has ended; true once ended (or
  // when waiting on it failed).
  bool poll_ended();
  // Waits for the end when nobody reaped the child yet.
  void wait_ended();
  // SIGKILL to the child's group and to the child, unless already reaped,
  // and to every process that carries the run's marker (those that left
  // the group with setsid included).
  void kill_group();
  // Whether the child was reaped (or waiting on it failed); never waits.
  bool ended();
  // The raw wait status, none when waiting failed.
  std::optional<int> wait_status();

private:
  std::mutex mutex_;
  pid_t pid_;
  std::string marker_;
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

// The bounded queue between the two output readers and the runner. A reader
// waits while it is full, so an exporter that writes faster than its lines
// are handled waits on its pipe instead of the editor's memory growing.
// Nothing is dropped while the job is wanted: a line on standard output may
// be the result event that decides the job. After `discard` (a cancel) it
// holds nothing and takes nothing more, and the readers only empty the
// pipes, so that the exporter can still write and end.
class LineQueue {
public:
  // At most `max_lines` lines and `max_bytes` bytes of text; one line of any
  // length is always taken into an empty queue.
  LineQueue(std::size_t max_lines, std::size_t max_bytes) : max_lines_(max_lines), max_bytes_(max_bytes) {}

  // Each reader is a writer; the queue closes when the last one leaves.
  void add_writer();
  void remove_writer();

  // Waits for room, unless the queue discards or is stopped.
  void push(OutputLine line);
  enum class Pop { Line, Empty, Closed };
  // Waits at most `timeout`: a line, none yet, or Closed once every writer
  // has left and nothing is held.
  Pop pop_for(std::chrono::milliseconds timeout, std::optional<OutputLine>& out);

  // Drops what is held and every later line.
  void discard();
  // Tells the readers to end; a waiting push gives up.
  void stop();
  bool stopped();

  std::size_t size();

private:
  bool full() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<OutputLine> lines_;
  std::size_t bytes_ = 0;
  std::size_t writers_ = 0;
  std::size_t max_lines_;
  std::size_t max_bytes_;
  bool discarding_ = false;
  bool stopped_ = false;
};

// Reads the pipe in chunks of 8 KiB and pushes each line without its "\n"
// or "\r\n", decoded lossily as UTF-8, until the end of the stream, a read
// error or the queue's stop; then closes the pipe and leaves the queue (the
// caller has added this reader as a writer).
void read_output_lines(int fd, int stream, std::shared_ptr<LineQueue> lines);

// SIGKILL to every process of this user whose environment holds
// `name`=`value`, until none is left (at most a few rounds); gives how many
// were signalled.
std::size_t kill_marked(std::string_view name, std::string_view value);

// The wait status in words: "exit code 3", "signal 9, SIGKILL".
std::string exit_status_words(int status);

}  // namespace zem_editor::hook_host::detail
