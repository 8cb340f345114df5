// TOML values as JSON: the forms each caller picks and the failures, keyed
// by the path to the value that has no JSON form.
#include <gtest/gtest.h>

#include "zem_json/value.hpp"
#include "zem_toml/json.hpp"

namespace {

zem_toml::Read<zem_json::Value> json_of(std::string_view toml, zem_toml::JsonForm form = {}) {
  auto doc = zem_toml::parse(toml);
  if (!doc) return std::unexpected(doc.error());
  return zem_toml::to_json(doc->root, form);
}

TEST(TomlToJson, ConvertsEveryKind) {
  auto j = json_of("s = \"x\"\ni = -3\nu = 18446744073709551615\nf = 1.5\nb = true\na = [1, [\"y\"]]\n[t]\nk = 2\n");
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(zem_json::to_compact_text(*j),
            R"({"a":[1,["y"]],"b":true,"f":1.5,"i":-3,"s":"x","t":{"k":2},"u":18446744073709551615})");
}

TEST(TomlToJson, FormsForDateTimesAndNonFiniteFloats) {
  const zem_toml::JsonForm hook{.tagged_date_times = false, .non_finite_as_null = false};
  struct Case {
    const char* toml;
    zem_toml::JsonForm form;
    const char* json;  // nullptr: refused
  };
  const Case cases[] = {
      {"d = 1979-05-27T07:32:00Z", {}, R"({"d":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"}})"},
      {"d = 1979-05-27T07:32:00Z", hook, R"({"d":"1979-05-27T07:32:00Z"})"},
      {"f = nan", {}, R"({"f":null})"},
      {"f = -inf", {}, R"({"f":null})"},
      {"f = inf", hook, nullptr},
  };
  for (const Case& c : cases) {
    auto j = json_of(c.toml, c.form);
    if (c.json) {
      ASSERT_TRUE(j) << c.toml << ": " << j.error().message;
      EXPECT_EQ(zem_json::to_compact_text(*j), c.json) << c.toml;
    } else {
      EXPECT_FALSE(j) << c.toml;
    }
  }
}

TEST(TomlToJson, FailureNamesThePathAndPlace) {
  const std::string text = "[outer]\nlist = [1, 170141183460469231731687303715884105727]\n";
  auto j = json_of(text);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message, "JSON number out of range");
  EXPECT_EQ(j.error().keys, (std::vector<std::string>{"outer", "list"}));
  ASSERT_TRUE(j.error().span);
  EXPECT_EQ(text.substr(j.error().span->begin, j.error().span->end - j.error().span->begin),
            "170141183460469231731687303715884105727");
}

}  // namespace
