/*
 * Finds out which extra programs the installed Circuits call for and starts them as separate
 * processes. The `offers_` functions read only the manifests and decide whether a start makes
 * sense; the `start_` functions check the project and the program path, then hand the arguments to
 * `start_detached`. Failures to start the player are shown in the editor's status text, while the
 * shaders editor returns its error to the caller.
 */
#include "zem_editor_circuits/circuit_launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "zem_circuit/manifest.hpp"
#include "zem_editor_model/documents.hpp"

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace zem_editor {

namespace {

namespace fs = std::filesystem;

bool has_permission(const zem_circuit::Manifest& m, std::string_view permission) {
  return std::ranges::find(m.circuit.permissions, permission) != m.circuit.permissions.end();
}

// Starts a program with the editor's standard streams and `extra`
// environment entries ("NAME=value") before the editor's own; a detached
// thread reaps it so that no finished child stays behind.
zem::Result<void> start_detached(const fs::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  // `argv` points into the strings of `words`, so `words` must not grow or change from here until
  // the spawn. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A copy is needed because the spawn call takes non-const pointers and `extra` is const. `envp`
  // points into this copy.
  std::vector<std::string> env_words = extra;
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // The name keeps its '=' so that only the whole name matches: "ZEM_CIRCUIT_THEME=dark" gives
    // "ZEM_CIRCUIT_THEME=", which a longer name with the same beginning doesn't start with.
    const auto name = entry.substr(0, entry.find('=') + 1);
    const bool replaced =
        std::ranges::any_of(extra, [&](const std::string& x) { return std::string_view(x).starts_with(name); });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  // `posix_spawn` returns the error number instead of setting `errno`, and it doesn't search PATH.
  // The two null arguments leave the standard streams as they are.
  const int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (err != 0) return zem::fail("{}", std::strerror(err));
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait, so it's repeated on EINTR; any other result ends the
    // thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

bool offers_extra_player(const std::vector<zem_circuit::Manifest>& circuits) {
  return std::ranges::any_of(circuits, [](const auto& m) { return has_permission(m, "network.client"); });
}

// The id alone isn't enough: the manifest must also ask for both permissions and carry a native
// entry for this platform.
bool offers_shaders_editor(const std::vector<zem_circuit::Manifest>& circuits) {
  return std::ranges::any_of(circuits, [](const zem_circuit::Manifest& m) {
    return m.circuit.id == "zem.shader" && has_permission(m, "native") && has_permission(m, "editor.ui") &&
           m.entry.native.contains("linux-x86_64");
  });
}

void start_extra_player(EditorState& state, const std::optional<fs::path>& executable) {
  if (!state.project) return;
  std::optional<fs::path> player;
  // The player is looked for only in the editor's own folder. An unknown executable path ends in
  // the same message as a missing file.
  if (executable && executable->has_parent_path()) {
    std::error_code ec;
    const fs::path candidate = executable->parent_path() / "zem-player";
    if (fs::is_regular_file(candidate, ec)) player = candidate;
  }
  if (!player) {
    set_status_text(state,
                    "zem-player wasn't found next to the editor. Reinstall Zem, or build the player from the "
                    "source tree (cmake --build with the zem-player target).");
    return;
  }
  zem::Result<void> started = start_detached(*player, {state.project->resources.root().string()}, {});
  if (!started) {
    set_status(state, fmt::format("Couldn't start zem-player: {}", started.error().message()));
    return;
  }
  if (state.playing || state.recorded_scene == state.saved_scene)
    set_status_text(state, "Opened another player window.");
  else
    set_status_text(state,
                    "Opened another player window. It uses the saved scene, so save to include your latest "
                    "changes.");
}

zem::Result<void> start_shaders_editor(const EditorState& state, const std::optional<fs::path>& executable,
                                       bool light_theme, const std::optional<fs::path>& settings_folder) {
  if (!state.project) return zem::fail("no project is open");
  if (auto valid = zem_circuit::validate_circuit_id("zem.shader"); !valid) return zem::fail(std::move(valid));
  if (!executable) return zem::fail("the editor's own program can't be found");
  std::vector<std::string> env{fmt::format("ZEM_CIRCUIT_THEME={}", light_theme ? "light" : "dark")};
  if (settings_folder) env.push_back(fmt::format("ZEM_CIRCUIT_CONFIG_DIR={}", settings_folder->string()));
  // The editor's own program is started again in another mode, with the project's root and the
  // Circuit's id as arguments and the theme in its environment.
  zem::Result<void> started = start_detached(
      *executable, {"--native-circuit-host", state.project->resources.root().string(), "zem.shader"}, env);
  if (!started) return std::unexpected(started.error().context("starting the native Circuit host"));
  return {};
}

}  // namespace zem_editor
