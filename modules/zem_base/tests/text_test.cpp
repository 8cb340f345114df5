#include <gtest/gtest.h>

#include "zem_base/text.hpp"

namespace {

TEST(Utf8Scalar, DecodesAndRefuses) {
  struct Case {
    std::string bytes;
    std::size_t len;
    char32_t cp;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'é'},
      {"\xE2\x82\xAC", 3, U'€'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x82", 0, 0},          // truncated
      {"\x80", 0, 0},              // lone continuation
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(zem::text::utf8_scalar(c.bytes, 0, cp), c.len) << c.bytes;
    if (c.len) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

TEST(ExpandExponent, PlainDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"800", "800"},          {"1e+21", "1000000000000000000000"}, {"1e21", "1000000000000000000000"},
      {"-1.5e-07", "-0.00000015"}, {"2.5e3", "2500"},            {"1.25e1", "12.5"},
      {"1e-1", "0.1"},         {"-3.0", "-3.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(zem::text::expand_exponent(c.in), c.out) << c.in;
}

}  // namespace
