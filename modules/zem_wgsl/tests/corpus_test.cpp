// Every shader of the corpus compiles and passes Vulkan 1.3 validation.
#include <filesystem>

#include <gtest/gtest.h>

#include "validate.hpp"

namespace zem_wgsl {
namespace {

std::vector<std::string> corpus_files() {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(std::string(ZEM_TEST_DATA) + "/corpus")) {
    if (e.path().extension() == ".wgsl") out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, CompilesToValidSpirv) {
  std::string src = test::read_data("corpus/" + GetParam());
  ASSERT_FALSE(src.empty());
  auto words = compile_wgsl(src, GetParam());
  ASSERT_TRUE(words.has_value()) << words.error().to_string();
  std::string problems = test::validate(*words);
  EXPECT_EQ(problems, "") << test::disassemble(*words);
}

INSTANTIATE_TEST_SUITE_P(Wgsl, Corpus, testing::ValuesIn(corpus_files()), [](const auto& info) {
  std::string n = info.param.substr(0, info.param.size() - 5);
  for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace zem_wgsl
