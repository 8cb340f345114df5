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

// Passing up across value types keeps the inner message and adds the context.
zem::Result<std::string> describe_digit(char c) {
  auto digit = parse_digit(c);
  if (!digit) return zem::fail(std::move(digit), "reading the digit");
  return std::string(static_cast<std::size_t>(*digit), '*');
}

TEST(Error, FailPassesAnErrorUpWithContext) {
  auto bad = describe_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "reading the digit: expected value at line 1 column 1");
  EXPECT_EQ(describe_digit('3'), std::string("***"));
}

// Passing up as it is keeps the error whole, contexts included, for any
// error type and any value type of the caller.
template <typename E, typename T>
zem::Expected<std::string, E> stars_of(zem::Expected<T, E> digit) {
  if (!digit) return zem::fail(std::move(digit));
  return std::string(static_cast<std::size_t>(*digit), '*');
}

TEST(Error, FailPassesAnErrorUpAsItIs) {
  auto chained = stars_of(read_file_digit('x'));
  ASSERT_FALSE(chained);
  EXPECT_EQ(chained.error(), read_file_digit('x').error());
  EXPECT_EQ(chained.error().to_string(), "reading game.zdata: expected value at line 1 column 1");
  EXPECT_EQ(stars_of(read_file_digit('2')), std::string("**"));

  const auto text = stars_of(zem::Expected<int, std::string>(std::unexpected(std::string("no digit"))));
  EXPECT_EQ(text, (zem::Expected<std::string, std::string>(std::unexpected(std::string("no digit")))));
  // A plain std::expected passes up the same way.
  std::expected<int, int> plain = std::unexpected(7);
  EXPECT_EQ(zem::fail(std::move(plain)).error(), 7);
}

// Any error type gets the same result type; comparisons stay those of std::expected.
TEST(Expected, ComparesAsStdExpected) {
  zem::Expected<int, std::string> ok = 4;
  zem::Expected<int, std::string> bad = std::unexpected(std::string("no"));
  EXPECT_EQ(ok, 4);
  EXPECT_NE(ok, bad);
  EXPECT_EQ(bad, (zem::Expected<int, std::string>(std::unexpected(std::string("no")))));
  zem::Expected<void, std::string> done;
  EXPECT_TRUE(done.has_value());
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
