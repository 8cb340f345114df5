// Golden transcripts: every tests/data/interp/*.x script runs against the
// recording host; its DISPLAY lines, host calls and errors must match the
// .out file beside it. ZEM_UPDATE_GOLDEN=1 rewrites the .out files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "interp_support.hpp"
#include "zem_base/fs.hpp"

namespace zem_x::interp::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) { return zem::fs::read_text(p).value_or(std::string()); }

std::vector<fs::path> scripts() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(ZEM_TEST_DATA) / "interp"))
    if (e.path().extension() == ".x") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class Golden : public ::testing::TestWithParam<fs::path> {};

TEST_P(Golden, TranscriptMatches) {
  const fs::path& script = GetParam();
  MockHost host;
  host.folder = script.parent_path();
  std::string got = run_script(script.filename().string(), read_file(script), host);
  fs::path expected = fs::path(script).replace_extension(".out");
  if (std::getenv("ZEM_UPDATE_GOLDEN")) {
    std::ofstream(expected, std::ios::binary) << got;
    GTEST_SKIP() << "rewrote " << expected;
  }
  ASSERT_TRUE(fs::exists(expected)) << expected;
  EXPECT_EQ(got, read_file(expected)) << script;
}

INSTANTIATE_TEST_SUITE_P(Interp, Golden, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return info.param.stem().string(); });

}  // namespace
}  // namespace zem_x::interp::testing
