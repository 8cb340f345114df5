// Test inputs made by real tools (ffmpeg, ImageMagick, rsvg-convert), run
// through the shell with their output silenced.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zem_editor::testing {

// True when the command ran and ended with status 0.
inline bool run_tool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A path as one shell word (the tests' own temporary paths hold no quote).
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace zem_editor::testing
