// Shared by the gamesys tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace gamesys_test {

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace gamesys_test
