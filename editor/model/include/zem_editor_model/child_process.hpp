// Running an outside program to its end with both output streams captured:
// Blender for model import, zenity for file choosers, the AI coding tools'
// command lines for the MCP registration. The runner is the base module's,
// shared with the export.
#pragma once

#include "zem_base/process.hpp"

namespace zem_editor {

using zem::process::ProgramRun;
using zem::process::run_captured;
using zem::process::spawn_in_own_group;

}  // namespace zem_editor
