/*
 * Builds the editor's state around an engine app and carries messages to the user. report_error
 * ends in set_status, so errors and plain notices share one status message, where the latest
 * replaces the one before.
 */
#include "zem_editor_model/state.hpp"

#include <filesystem>
#include <system_error>

#include "zem_base/log.hpp"
#include "zem_core/console.hpp"
#include "zem_engine/engine.hpp"

namespace zem_editor {

EditorState new_editor_state() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  // An unreadable working directory leaves an empty path rather than making startup fail.
  if (ec) cwd.clear();

  // A new project's settings, as a freshly created zem.project holds them.
  const zem_resource::ProjectConfig config{};

  EditorState state;
  state.app = new_editor_app(cwd, config);
  return state;
}

std::unique_ptr<zem_core::App> new_editor_app(const std::filesystem::path& folder,
                                              const zem_resource::ProjectConfig& config) {
  auto app = std::make_unique<zem_core::App>();
  zem_engine::install_engine(*app, folder, config);
  app->paused = true;
  return app;
}

void set_status(EditorState& state, std::string text) {
  state.status = StatusMessage{std::move(text), std::chrono::steady_clock::now()};
}

void set_status_text(EditorState& state, std::string_view text) { set_status(state, std::string(text)); }

void report_error(EditorState& state, std::optional<zem::Error> error) {
  if (!error) return;
  std::string text = error->to_string();
  zem::log::target("zem_editor::state")->error("{}", text);
  // Without a Console in the world the error still reaches the log and the status.
  if (auto console = state.app->world.try_resource_mut<zem_core::Console>()) {
    zem_core::console_push(*console, 2, "editor", text);
  }
  // The move comes last because the log and the Console read the text first.
  set_status(state, std::move(text));
}

}  // namespace zem_editor
