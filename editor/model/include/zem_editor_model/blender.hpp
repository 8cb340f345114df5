// Converting model files with Blender: the editor carries a conversion
// script, writes it next to the output and runs Blender without a window.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "zem_base/error.hpp"
#include "zem_editor_model/child_process.hpp"

namespace zem_editor {

// A run that takes longer is stopped with its whole process group.
inline constexpr std::chrono::milliseconds kBlenderTimeLimit = std::chrono::minutes(10);

// Where the Snap package puts Blender; tried when a "blender" on the search
// path fails inside the Snap sandbox.
inline constexpr std::string_view kBlenderSnapPath = "/snap/blender/current/blender";

using BlenderRun = ProgramRun;

// The conversion script's text.
std::string_view blender_import_script();

// Starts `program` (searched on PATH when it has no slash) with exactly
// "--background", "--factory-startup", "--disable-autoexec",
// "--python-exit-code", "1", "--python", script, "--", source, manifest;
// standard input reads nothing, both output streams are drained while it
// runs. The system error when it cannot be started.
std::expected<BlenderRun, std::error_code> run_blender(const std::filesystem::path& program,
                                                       const std::filesystem::path& script,
                                                       const std::filesystem::path& source,
                                                       const std::filesystem::path& manifest,
                                                       std::chrono::milliseconds time_limit = kBlenderTimeLimit,
                                                       const std::atomic<bool>* cancel = nullptr);

// Writes import.py into `output`, runs Blender ($ZEM_BLENDER, else
// "blender" on PATH, else the Snap's after a sandbox failure) to convert
// `source` into output/geometry.zmodel, and returns that path. A failed
// run reads "Could not import {source}. {detail}", the detail being the
// last line Blender wrote that says why. A run stopped through `cancel`
// reads "Converting {source} was cancelled".
zem::Result<std::filesystem::path> convert_with_blender(const std::filesystem::path& source,
                                                        const std::filesystem::path& output,
                                                        std::chrono::milliseconds time_limit = kBlenderTimeLimit,
                                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace zem_editor
