// A temporary project folder for the file tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zem_circuit::testing {

// The leading :: is needed: inside this namespace testing would mean zem_circuit::testing. Derived
// tests use project_ as their working folder.
class TempProject : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep tests running at the same time out of each other's
    // folders.
    root_ =
        std::filesystem::temp_directory_path() / ("zem_circuit_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "project");
    project_ = root_ / "project";
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code a failed removal doesn't throw.
    std::filesystem::remove_all(root_, ec);
  }

  static void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps \n as it is on Windows. The temporary stream closes at the end of this
    // statement, so the file can be read right after.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every path under `dir` with its content ("/" for folders), to compare
  // a tree before and after.
  static std::map<std::string, std::string> tree(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      std::string rel = std::filesystem::relative(e.path(), dir).string();
      // The slash tells a folder from an empty file, whose content is "".
      out[rel] = e.is_directory() ? "/" : read(e.path());
    }
    return out;
  }

  std::filesystem::path root_;
  std::filesystem::path project_;
};

// A valid circuit.toml for an id, with optional extra lines.
inline std::string manifest_text(std::string_view id, std::string_view version, std::string_view name,
                                 std::string_view extra = "") {
  // Without a dot find gives npos, and the whole id becomes the publisher.
  std::string publisher(id.substr(0, id.find('.')));
  // The extra lines stand before [circuit], so they must end with a newline, and bare keys among
  // them are top-level ones.
  return "schema = 1\n" + std::string(extra) + "[circuit]\nid = \"" + std::string(id) + "\"\nname = \"" +
         std::string(name) + "\"\npublisher = \"" + publisher + "\"\ndescription = \"A Circuit.\"\nversion = \"" +
         std::string(version) + "\"\nlicense = \"MIT\"\nzem = \">=0.1.0\"\nplatforms = [\"linux\"]\n";
}

}  // namespace zem_circuit::testing
