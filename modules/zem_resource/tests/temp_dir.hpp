// A fresh folder per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zem_base/testing/temp_dir.hpp"

namespace zem_resource::testing {

// Fixes the base class's constructor argument, so tests can declare a TempDir without one.
class TempDir : public zem::testing::TempDir {
public:
  TempDir() : zem::testing::TempDir("zem-resource") {}
};

// Binary mode avoids line-end translation; a file that cannot be opened gives an empty string.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zem_resource::testing
