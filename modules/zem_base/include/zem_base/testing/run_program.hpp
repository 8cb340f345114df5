// Test support: runs a built program as a separate process, with changes to
// its environment, and keeps its exit status and outputs. A program can be
// started and waited for later, so a test can act on it while it runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zem::testing {

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a shell command writes on standard output (a tool's answer: xprop,
// xwininfo).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Variables removed from, then set in, the child's environment.
struct ProgramEnv {
  std::vector<std::string> unset;
  std::vector<std::pair<std::string, std::string>> set;
};

// A started program. Its standard output and error go to files in its
// working folder until wait() collects them; one still running when the
// object goes is killed.
class RunningProgram {
public:
  RunningProgram(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  RunningProgram(RunningProgram&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)), err_(std::move(other.err_)) {}
  RunningProgram& operator=(RunningProgram&&) = delete;
  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Whether it has not ended yet.
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Waits for the end and collects the status and outputs.
  RunResult wait() {
    RunResult result;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out_);
    result.err = slurp(err_);
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
    return result;
  }

private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// Starts `program` with `args` in `cwd`.
inline RunningProgram start_program(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd, const ProgramEnv& env = {}) {
  const auto out_path = cwd / ".program-stdout";
  const auto err_path = cwd / ".program-stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& name : env.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : env.set) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return RunningProgram(pid, out_path, err_path);
}

// Runs `program` to its end; `unset` names variables removed from its
// environment.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const std::vector<std::string>& unset = {}) {
  return start_program(program, args, cwd, ProgramEnv{unset, {}}).wait();
}

}  // namespace zem::testing
