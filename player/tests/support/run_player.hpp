// Runs the built zem-player as a separate process and keeps its exit
// status and outputs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zem_base/testing/run_program.hpp"

#include "zem_base/testing/run_program.hpp"

namespace zem_player::testing {

using zem::testing::run_program;
using zem::testing::RunResult;
using zem::testing::slurp;

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-player-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace zem_player::testing
