// The background poll that keeps the open project's MCP server running or
// stopped, and the editor's shutdown.
#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "zem_base/log.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;

auto log() { return zem::log::target("zem_editor"); }

std::optional<FileTime> modification_time(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

McpWatch look(const EditorState& state) {
  McpWatch seen;
  if (!state.project) return seen;
  seen.root = state.project->resources.root();
  seen.lock_time = modification_time(*seen.root / "circuits.lock");
  seen.enabled = state.project->config.mcp.enabled;
  seen.auto_start = state.project->config.mcp.auto_start;
  return seen;
}

bool unchanged(const McpWatch& seen, const McpWatch& before) {
  if (!seen.root || !before.root) return !seen.root && !before.root;
  return same_folder(*seen.root, *before.root) && seen.lock_time == before.lock_time &&
         seen.enabled == before.enabled && seen.auto_start == before.auto_start;
}

}  // namespace

void EditorApp::poll_background() {
  McpWatch seen = look(state);
  const bool ended = mcp_server && mcp_server->has_ended();
  if (!ended && unchanged(seen, mcp_watch)) return;
  if (ended) log()->info("the MCP server stopped");
  mcp_watch = seen;

  bool should_run = seen.root && seen.enabled && seen.auto_start && mcp_circuit_enabled(*seen.root);
  // Nothing of the project runs before the user allowed it: the question
  // stays up until answered, and a new look replaces it.
  mcp_consent.reset();
  if (should_run) {
    mcp_consent = mcp_consent_needed(*seen.root);
    if (mcp_consent) should_run = false;
  }
  if (mcp_server && !(should_run && !ended && same_path(*mcp_server, *seen.root))) mcp_server.reset();
  if (!should_run || mcp_server) return;

  auto started = start_mcp_server(*seen.root);
  if (!started) {
    log()->info("MCP Circuit server not started: {}", started.error().to_string());
    return;
  }
  set_status(state, fmt::format("MCP running at {}", started->address()));
  if (auto registered = register_mcp_clients(*seen.root, started->program()); !registered)
    log()->warn("configuring AI clients for Zem MCP: {}", registered.error().to_string());
  mcp_server = std::move(*started);
}

bool EditorApp::idle_poll() {
  const McpWatch before = mcp_watch;
  const bool asking = mcp_consent.has_value(), serving = mcp_server.has_value();
  poll_background();
  bool changed =
      !unchanged(mcp_watch, before) || asking != mcp_consent.has_value() || serving != mcp_server.has_value();
  if (ui && ui->poll_background(*this)) changed = true;
  // A project file the views show may have changed on disk: the renderer
  // looks when it prepares a frame. Nothing is in flight by now; waiting
  // makes sure, so that what the preparation frees is free.
  const FrameInstant t = now();
  if (renderer && gfx && (images_.scene || images_.preview) && t - images_.prepared_at >= kAssetCheck) {
    (void)gfx->device().fns.vkDeviceWaitIdle(gfx->device().handle);
    renderer->prepare_frame(state.app->world);
    images_.prepared_at = t;
    const std::uint64_t content = renderer->content_revision();
    if ((images_.scene && images_.scene->content != content) ||
        (images_.preview && images_.preview->content != content))
      changed = true;
  }
  return changed;
}

void EditorApp::answer_mcp_consent(bool allow) {
  std::optional<McpConsentRequest> request = std::exchange(mcp_consent, std::nullopt);
  if (!request || !allow) return;
  if (auto allowed = allow_mcp_server(*request); !allowed) {
    report_error(state, std::move(allowed.error()));
    return;
  }
  // Looked at afresh, so the server starts now.
  mcp_watch = McpWatch{};
  poll_background();
}

}  // namespace zem_editor
