// The export feature's own record: the Export window, the Steam Export
// window and the Hook Manager, each open while its state says so. One
// exists per editor process, reached as `ctx.state<ExportState>()`; main
// thread only.
#pragma once

#include <string_view>

#include "zem_editor_export/export.hpp"
#include "zem_editor_export/hook_manager.hpp"

namespace zem_editor {

struct ExportState {
  static constexpr std::string_view kTypeName = "zem_editor::ExportState";

  ExportDialogState export_wizard;
  ExportDialogState steam_export_wizard;
  HookManagerState hook_manager = hook_manager_state_new();
};

}  // namespace zem_editor
