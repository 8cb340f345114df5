// Runs the built zem-player as a separate process and keeps its exit
// status and outputs.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zem_player::testing {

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

// A started program whose outputs go to files in its working folder.
struct RunningProgram {
  pid_t pid = -1;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
};

// Starts `program` with `args` in `cwd`; `unset` names variables removed
// from its environment.
inline RunningProgram start_program(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd, const std::vector<std::string>& unset = {}) {
  RunningProgram running{-1, cwd / ".player-stdout", cwd / ".player-stderr"};
  const pid_t pid = fork();
  if (pid == 0) {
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
  running.pid = pid;
  return running;
}

// The exit status of a program that ended (128 + signal for a killed one)
// and its outputs, which are removed.
inline RunResult finish_program(const RunningProgram& running, int wait_status) {
  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = slurp(running.out_path);
  result.err = slurp(running.err_path);
  std::filesystem::remove(running.out_path);
  std::filesystem::remove(running.err_path);
  return result;
}

// Runs `program` to its end: start_program, then its status and outputs.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const std::vector<std::string>& unset = {}) {
  const RunningProgram running = start_program(program, args, cwd, unset);
  int status = 0;
  waitpid(running.pid, &status, 0);
  return finish_program(running, status);
}

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-player-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace zem_player::testing
