#include <gtest/gtest.h>

#include "zem_base/error.hpp"

namespace {

zem::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return zem::fail("expected value at line 1 column 1");
  return c - '0';
}

zem::Result<int> read_file_digit(char c) { return zem::with_context(parse_digit(c), "reading game.zdata"); }

TEST(Error, ContextChainReadsOutermostFirst) {
  auto r = read_file_digit('x');
  ASSERT_FALSE(r);
  r.error().context("loading the project");
  EXPECT_EQ(r.error().to_string(), "loading the project: reading game.zdata: expected value at line 1 column 1");
  EXPECT_EQ(r.error().message(), "expected value at line 1 column 1");
  EXPECT_EQ(fmt::format("{}", r.error()), r.error().to_string());
}

TEST(Error, SuccessPassesThroughContext) {
  auto r = read_file_digit('7');
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

TEST(Panic, CarriesExactMessage) {
  try {
    zem::panic("missing resource {}", "zem_core::Time");
    FAIL() << "panic did not throw";
  } catch (const zem::Panic& p) {
    EXPECT_STREQ(p.what(), "missing resource zem_core::Time");
  }
}

}  // namespace
