#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "unicode.hpp"
#include "zem_x/lexer.hpp"

namespace zem_x::unicode {
namespace {

TEST(UnicodeTablesTest, WhiteSpaceIsExactlyTheListedSet) {
  std::vector<bool> expected(0x110000);
  for (char32_t c = 0x09; c <= 0x0D; ++c) expected[c] = true;
  for (char32_t c = 0x2000; c <= 0x200A; ++c) expected[c] = true;
  for (char32_t c : {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) expected[c] = true;
  for (std::uint32_t c = 0; c < 0x110000; ++c) ASSERT_EQ(is_white_space(c), expected[c]) << std::hex << c;
}

TEST(UnicodeTablesTest, KnownCharacters) {
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'名'));
  EXPECT_TRUE(is_alphabetic(U'Ⅻ'));  // letter number
  EXPECT_FALSE(is_alphabetic(U'²'));
  EXPECT_TRUE(is_numeric(U'²'));
  EXPECT_TRUE(is_numeric(U'٣'));
  EXPECT_FALSE(is_numeric(U'€'));
  EXPECT_FALSE(is_alphabetic(U'€'));
  EXPECT_TRUE(is_alphabetic(0x20000));  // inside a CJK range given as First/Last
  EXPECT_FALSE(is_alphabetic(0x10FFFF));
}

// Python's own character classes, read from a python3 run, as range lists.
std::map<std::string, std::vector<bool>> python_classes(std::string& version) {
  std::map<std::string, std::vector<bool>> out;
#ifdef ZEM_PYTHON3
  std::string cmd = std::string(ZEM_PYTHON3) + " " + ZEM_TEST_DATA + "/unicode_reference.py";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::string text;
  char buf[65536];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) text.append(buf, n);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, range;
    words >> name;
    if (name == "version") {
      words >> version;
      continue;
    }
    auto& set = out[name];
    set.assign(0x110000, false);
    while (words >> range) {
      auto dash = range.find('-');
      unsigned long a = std::stoul(range.substr(0, dash), nullptr, 16);
      unsigned long b = std::stoul(range.substr(dash + 1), nullptr, 16);
      for (unsigned long c = a; c <= b; ++c) set[c] = true;
    }
  }
#endif
  return out;
}

// The lexer's word rules compared with Python's character classes over every
// code point assigned in Python's Unicode version.
TEST(UnicodeTablesTest, AgreesWithPythonCharacterClasses) {
  std::string version;
  auto py = python_classes(version);
  ASSERT_GE(py.size(), 7u) << "the python3 reference script failed or printed nothing";
  const auto& assigned = py["assigned"];
  auto starts = [](char32_t c) { return c > 0x7F && is_alphabetic(c); };
  auto continues = [](char32_t c) { return c > 0x7F && (is_alphabetic(c) || is_numeric(c)); };
  int checked = 0;
  for (std::uint32_t c = 0x80; c < 0x110000; ++c) {
    if (!assigned[c]) continue;
    ++checked;
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c);
    bool letter = py["letter"][c] || py["letter_number"][c];
    // Every letter starts a word.
    if (letter) {
      ASSERT_TRUE(starts(c));
    }
    // Numeric is general category N*, exactly, and always continues a word.
    ASSERT_EQ(is_numeric(c), py["numeric"][c]);
    if (py["numeric"][c]) {
      ASSERT_TRUE(continues(c));
    }
    // Python's isspace is a superset of White_Space.
    if (is_white_space(c)) {
      ASSERT_TRUE(py["isspace"][c]);
    }
  }
  EXPECT_GT(checked, 100000) << "Python Unicode " << version;
}

TEST(UnicodeTextTest, CountsScalars) { EXPECT_EQ(count_chars("aé名😀"), 4u); }

}  // namespace
}  // namespace zem_x::unicode
