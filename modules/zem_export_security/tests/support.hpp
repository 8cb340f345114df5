// Shared helpers of the export tests: a fresh folder per test and an
// environment variable set for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"

namespace zem_export_security::testing {

class TempDir : public zem::testing::TempDir {
public:
  TempDir() : zem::testing::TempDir("zem-export") {}
};

using zem::testing::ScopedEnv;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zem_export_security::testing
