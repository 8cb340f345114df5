// The editor's side of an export: gathering what the export needs into one
// request (with the lookup of the player program), and taking the export
// worker's single result off its channel once per frame.
#pragma once

#include <filesystem>
#include <optional>

#include "zem_base/error.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_export_security/export.hpp"

namespace zem_editor {

// Builds the request for exporting the open project for `target` into
// `output_folder`: the player lookup from the running editor's folder (or
// that of `editor_program`), the project's root and title; no key file,
// standard protection (the callers set those).
zem::Result<zem_export_security::ExportRequest> find_player_for_export(
    const EditorState& state, const zem_export_security::ExportTarget& target,
    const std::filesystem::path& output_folder,
    const std::optional<std::filesystem::path>& editor_program = std::nullopt);

// Once per frame: when the running export's result has arrived (or its
// worker ended without one), clears `running_export`, sets `last_export`,
// and reports it in the status line or, for a failure, the console.
void poll_export(EditorState& state);

}  // namespace zem_editor
