// What the editor's marks file says of its frames, for the benchmarks that
// run the real program.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace zem_bench {

// Frames drawn as the marks file's "frame" line counts them; 0 before the
// first.
inline long frames_drawn(const std::filesystem::path& marks) {
  std::ifstream in(marks);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("frame ")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace zem_bench
