/*
 * Builds the request an export works from, and collects the single result that a running export
 * sends back over its channel. Both functions work on EditorState: running_export is set while an
 * export is in flight, and poll_export clears it and leaves ExportDone or ExportFailed in
 * last_export. While nothing has arrived the poll changes nothing, so it can be called every
 * frame.
 */
#include "zem_editor_export/export_progress.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zem_core/console.hpp"

namespace zem_editor {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

zem::Result<sec::ExportRequest> find_player_for_export(const EditorState& state, const sec::ExportTarget& target,
                                                       const fs::path& output_folder,
                                                       const std::optional<fs::path>& editor_program) {
  if (!state.project) return zem::fail("no project open");
  std::error_code ec;
  const fs::path program = editor_program ? *editor_program : fs::read_symlink("/proc/self/exe", ec);
  // ec stays clear when editor_program is given, because read_symlink isn't run then.
  if (ec) return zem::fail(zem::Error(ec.message()));
  // A bare name such as "editor" has no parent path, and "/" is its own parent, so neither yields
  // a folder to look for players in.
  if (!program.has_parent_path() || program == program.root_path()) return zem::fail("editor has no folder");
  const fs::path editor_folder = program.parent_path();

  sec::ExportRequest request{
      .player = sec::find_player(target, editor_folder),
      .editor_folder = editor_folder,
      .project_root = state.project->resources.root(),
      .title = state.project->config.project.title,
      .output_folder = output_folder,
      .key_file = std::nullopt,
      .target = target,
      .protection = sec::ProtectionMode::Standard,
  };
  return request;
}

void poll_export(EditorState& state) {
  if (!state.running_export) return;
  std::optional<zem::Result<fs::path>> result;
  switch (state.running_export->result.try_recv(result)) {
    case zem::RecvStatus::Empty:
      return;
    case zem::RecvStatus::Closed:
      // The sender went away without sending a result, so no further poll could bring one.
      state.running_export.reset();
      state.last_export = ExportFailed{"The export stopped unexpectedly"};
      return;
    case zem::RecvStatus::Item:
      break;
  }
  // The target is moved out first, because the reset destroys the object that holds it.
  sec::ExportTarget target = std::move(state.running_export->target);
  state.running_export.reset();
  if (!*result) {
    std::string text = result->error().to_string();
    if (auto console = state.app->world.try_resource_mut<zem_core::Console>())
      zem_core::console_push(*console, 2, "export", text);
    state.last_export = ExportFailed{std::move(text)};
    return;
  }
  set_status(state, fmt::format("Exported for {} to {}", target.name, (*result)->string()));
  state.last_export = ExportDone{std::move(**result), std::move(target)};
}

}  // namespace zem_editor
