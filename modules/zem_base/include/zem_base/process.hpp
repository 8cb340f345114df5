// Running an outside program to its end with both output streams captured
// and a time limit: the editor's Blender imports, file choosers and AI tool
// registrations, the export's objcopy.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zem::process {

struct ProgramRun {
  int exit_status = 0;     // the exit code, or 128 + the signal that ended it
  bool timed_out = false;  // stopped at the time limit
  std::string out;         // standard output in full
  std::string err;         // standard error in full
};

// Starts args[0] (searched on PATH when it has no slash) with the rest as
// its arguments, in its own process group; standard input reads nothing,
// both output streams are drained while it runs. A run past the time limit
// is stopped with its whole process group. The system error when it cannot
// be started. `cwd`, when given, is its working folder. Once `cancel` (when
// given) turns true the run is stopped like one past its time limit.
std::expected<ProgramRun, std::error_code> run_captured(const std::vector<std::string>& args,
                                                        std::chrono::milliseconds time_limit,
                                                        const std::optional<std::filesystem::path>& cwd = {},
                                                        const std::atomic<bool>* cancel = nullptr);

// Starts args[0] (searched on PATH when it has no slash) in a process group
// of its own, with default signal handling and mask and these file
// actions; its id, or the system error.
std::expected<pid_t, std::error_code> spawn_in_own_group(const std::vector<std::string>& args,
                                                         const posix_spawn_file_actions_t& actions);

}  // namespace zem::process
