// The editor program as the host of a native Circuit's own editor: a
// separate process that checks the Circuit, asks the user, loads its
// library, calls its entry and ends, so native code never runs inside the
// editor itself.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "zem_base/error.hpp"

namespace zem_circuit_install {
class VerifiedNativeCircuit;
}

namespace zem_editor {

// The exported entry of a native Circuit editor library: takes the
// canonical project folder (NUL-terminated UTF-8), returns 0 on success.
inline constexpr const char* kNativeEditorEntry = "zem_circuit_editor_main_v1";

// Asks the user whether to run the checked Circuit's native code: true for
// yes; an error when the question could not be asked.
using ConfirmNativeCode = std::function<zem::Result<bool>(const zem_circuit_install::VerifiedNativeCircuit&)>;

// The host's work without its error dialog: checks the arguments, the
// project and the Circuit, asks through `confirm`, then loads the verified
// copy's library, calls its entry with the canonical project folder and
// closes it. Success when the entry returned 0 or the answer was no.
zem::Result<void> run_native_circuit_editor(std::span<const std::string> args, const ConfirmNativeCode& confirm);

// Given the arguments after "--native-circuit-host" (a project folder and a
// Circuit id): run_native_circuit_editor asking with a desktop dialog.
// Returns the process exit status: 0 when the Circuit editor ran and ended
// well or the user declined, 1 after showing the error in a dialog.
int native_circuit_host(std::span<const std::string> args);

}  // namespace zem_editor
