/*
 * Checks the version parser, the ordering and the requirement rules through tables of texts. The
 * helper v() parses the versions that the tables name, so ordering and matching are tested through
 * the parser as well. Bad texts are checked only for being refused, not for the wording of the
 * error.
 */
#include "zem_semver/semver.hpp"

#include <gtest/gtest.h>

namespace zem_semver {
namespace {

// A version that doesn't parse fails the test with the parser's message and yields 0.0.0, so the
// caller goes on without touching an empty result.
Version v(std::string_view text) {
  auto r = parse_version(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Version{};
}

TEST(Semver, VersionsParseAndPrint) {
  for (const char* text : {"0.1.5", "1.2.0-beta.1+build.5", "10.20.30", "1.0.0-alpha-1.x", "1.0.0+20130313144700"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  // The last text is the largest u64 plus one, which the overflow check has to stop.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", " 1.2.3", "1.2.3-a..b",
                          "latest", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Semver, PrecedenceFollowsTheStandardChain) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.0"};
  // Only neighbours are compared. beta.2 before beta.11 shows that digits are ordered as numbers;
  // as text, 11 would come first.
  for (std::size_t k = 0; k + 1 < std::size(chain); ++k) EXPECT_LT(v(chain[k]), v(chain[k + 1])) << chain[k];
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
}

TEST(Semver, RequirementsMatch) {
  struct Case {
    const char* req;
    const char* version;
    bool match;
  };
  const Case cases[] = {
      {">=0.0.4", "0.1.5", true},
      {">=0.2", "0.1.5", false},
      {">=0.1.0, <0.2.0", "0.1.5", true},
      {">=0.1.0, <0.1.5", "0.1.5", false},
      {"0.1", "0.1.9", true},  // bare means caret
      {"0.1", "0.2.0", false},
      {"1.2.3", "1.9.0", true},
      {"1.2.3", "2.0.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.3.1", "0.3.0", false},
      {"^1", "1.99.0", true},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1", "1.9.0", true},
      {"=1.2.3", "1.2.3", true},
      {"=1.2", "1.2.7", true},
      {">1.2", "1.2.9", false},
      {">1.2", "1.3.0", true},
      {"<=1.2", "1.2.9", true},
      {"<1", "0.9.9", true},
      {"1.*", "1.4.2", true},
      {"1.2.*", "1.3.0", false},
      {"1.2.x", "1.2.8", true},
      {"*", "7.0.0", true},
      // a pre-release matches only a comparator on its own major.minor.patch
      {">=1.0.0", "1.1.0-alpha", false},
      {"*", "1.0.0-rc.1", false},
      {">=1.1.0-alpha", "1.1.0-beta", true},
      {">=1.1.0-alpha", "1.2.0-beta", false},
      {"^1.1.0-beta.2", "1.1.0-beta.11", true},
  };
  for (const auto& c : cases) {
    auto req = parse_requirement(c.req);
    // Stops the test on a failed parse, since the next line dereferences "req".
    ASSERT_TRUE(req) << c.req << ": " << req.error().to_string();
    EXPECT_EQ(req->matches(v(c.version)), c.match) << c.req << " vs " << c.version;
  }
}

TEST(Semver, RequirementsPrintOneForm) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {">=0.0.4", ">=0.0.4"},
      {"  >= 0.0.4 ,<1 ", ">=0.0.4, <1"},
      {"1.2", "^1.2"},
      {"x", "*"},
      {"1.X", "1.*"},
      {"1.2.*", "1.2.*"},
      {"~1.2.3-rc.1", "~1.2.3-rc.1"},
      {"=1.0.0+build", "=1.0.0"},
  };
  for (const auto& c : cases) {
    auto req = parse_requirement(c.text);
    ASSERT_TRUE(req) << c.text;
    EXPECT_EQ(req->to_string(), c.printed);
    // Printing and parsing again must give the same text: "  >= 0.0.4 ,<1 " turns into ">=0.0.4,
    // <1" and stays that way.
    auto again = parse_requirement(req->to_string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->to_string(), c.printed);
  }
  for (const char* bad :
       {"", "latest", ">=", "1.2,", ">=1.*", "1.*.3", "^1.2.3-", "1.2.3 4", ">>1", "*, >=1", ">=1, *", " x ,1"}) {
    EXPECT_FALSE(parse_requirement(bad)) << bad;
  }
  // At most 32 comparators.
  std::string many = ">=0.0.1";
  // Starts at 1 because "many" already holds one comparator: 31 more make 32, the most allowed,
  // and one more has to fail.
  for (int i = 1; i < 32; ++i) many += ", >=0.0.1";
  EXPECT_TRUE(parse_requirement(many));
  EXPECT_FALSE(parse_requirement(many + ", >=0.0.1"));
  EXPECT_TRUE(parse_requirement(" * "));
}

}  // namespace
}  // namespace zem_semver
