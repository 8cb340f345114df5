/*
 * Wraps the SPIR-V validator and disassembler of zem_graphics for the WGSL tests, and loads their
 * input text. Paths are relative to one of two build-time roots: ZEM_TEST_DATA for test data,
 * ZEM_MODULES_DIR for engine shaders. Names from engine_shader_files can be passed straight to
 * read_engine_shader.
 */
#include "validate.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zem_graphics/testing/spirv.hpp"

namespace zem_wgsl::test {

std::string validate(const std::vector<uint32_t>& words) { return zem_graphics::testing::validate(words); }

std::string disassemble(const std::vector<uint32_t>& words) { return zem_graphics::testing::disassemble(words); }

namespace {

std::string read_file(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string read_data(const std::string& relative) { return read_file(std::string(ZEM_TEST_DATA) + "/" + relative); }

std::vector<std::string> engine_shader_files() {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (auto& module : fs::directory_iterator(ZEM_MODULES_DIR)) {
    fs::path shaders = module.path() / "shaders";
    if (!fs::is_directory(shaders)) continue;
    for (auto& e : fs::directory_iterator(shaders)) {
      if (e.is_regular_file() && e.path().extension() == ".wgsl") {
        out.push_back((module.path().filename() / "shaders" / e.path().filename()).string());
      }
    }
  }
  // Directory iteration order is unspecified, so sorting keeps the list the same between runs.
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_engine_shader(const std::string& relative) {
  return read_file(std::string(ZEM_MODULES_DIR) + "/" + relative);
}

}  // namespace zem_wgsl::test
