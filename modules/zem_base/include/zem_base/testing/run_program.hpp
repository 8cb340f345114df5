// Runs a built program as a separate process and keeps its exit status and
// outputs: at once (run_program), or in the background while the test acts
// on it (start_program, then finish_program).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zem::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunningProgram {
  pid_t pid = -1;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
};

// Starts `program` with `args` in `cwd`; `unset` names variables removed from
// its environment. Its outputs go to files in `cwd`.
inline RunningProgram start_program(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd, const std::vector<std::string>& unset = {}) {
  RunningProgram running{-1, cwd / ".program-stdout", cwd / ".program-stderr"};
  running.pid = fork();
  if (running.pid == 0) {
    for (const auto& name : unset) unsetenv(name.c_str());
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int out = open(running.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(running.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return running;
}

// Waits for the program to end and collects its status and outputs.
inline RunResult finish_program(RunningProgram& running) {
  RunResult result;
  int status = 0;
  waitpid(running.pid, &status, 0);
  running.pid = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(running.out_path);
  result.err = slurp(running.err_path);
  std::filesystem::remove(running.out_path);
  std::filesystem::remove(running.err_path);
  return result;
}

inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const std::vector<std::string>& unset = {}) {
  RunningProgram running = start_program(program, args, cwd, unset);
  return finish_program(running);
}

}  // namespace zem::testing
