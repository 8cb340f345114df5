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
// Appended piece by piece: GCC 12 at -O3 misreads "'" + string as an
// overlapping copy.
inline std::string quoted(const std::filesystem::path& p) {
  std::string word = "'";
  word += p.native();
  word += '\'';
  return word;
}

}  // namespace zem_editor::testing
