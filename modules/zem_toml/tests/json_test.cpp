// TOML values as JSON: the forms each caller picks and the failures, keyed
// by the path to the value that has no JSON form.
#include <gtest/gtest.h>

#include "zem_json/reader.hpp"
#include "zem_json/value.hpp"
#include "zem_json/writer.hpp"
#include "zem_toml/json.hpp"

namespace {

// Checks both directions between TOML values and JSON. The first tests convert parsed documents
// with to_json under different JsonForm options and look at the text or the error; the later ones
// write values with write_json_form and read them back with read_json_form, or feed it JSON that
// TOML cannot hold. This helper returns parse and conversion errors alike, so callers see one
// failure type.
zem_toml::Read<zem_json::Value> json_of(std::string_view toml, zem_toml::JsonForm form = {}) {
  auto doc = zem_toml::parse(toml);
  if (!doc) return std::unexpected(doc.error());
  return zem_toml::to_json(doc->root, form);
}

// The expected text is in key order, not document order. The value of u is 2^64 - 1, above the
// signed 64-bit range, and must stay an exact integer.
TEST(TomlToJson, ConvertsEveryKind) {
  auto j = json_of("s = \"x\"\ni = -3\nu = 18446744073709551615\nf = 1.5\nb = true\na = [1, [\"y\"]]\n[t]\nk = 2\n");
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(zem_json::to_compact_text(*j),
            R"({"a":[1,["y"]],"b":true,"f":1.5,"i":-3,"s":"x","t":{"k":2},"u":18446744073709551615})");
}

TEST(TomlToJson, FormsForDateTimesAndNonFiniteFloats) {
  // With both options off, a date-time becomes a bare string and a non-finite float is an error
  // instead of null.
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
  // The number is 2^127 - 1, which the TOML parser accepts but the JSON conversion refuses. The
  // reported keys stop at "list" and carry no array index; the half-open span narrows the place to
  // the literal itself.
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

namespace {

// Settings values travel inside JSON records and must come back as the
// same TOML values; what JSON cannot hold is refused with the reader's text.
TEST(TomlJsonForm, SettingsValuesComeBackAsWritten) {
  // Covers the lowest signed 64-bit integer and a date nested in an inline table as well as one at
  // the top.
  auto doc = zem_toml::parse(
      "s = \"x\"\ni = -9223372036854775808\nf = 2.5\nb = false\nd = 1979-05-27T07:32:00Z\n"
      "a = [1, \"two\", [3]]\nt = { k = 1, d = 2024-01-02 }\n");
  ASSERT_TRUE(doc);
  for (const zem_toml::Entry& e : doc->table().entries) {
    SCOPED_TRACE(e.key);
    zem_json::TextWriter w(false);
    zem_toml::write_json_form(w, e.value);
    const std::string text = w.take();
    zem_json::Reader r(text);
    std::optional<zem_toml::Value> back;
    ASSERT_TRUE(zem_toml::read_json_form(r, back)) << text << ": " << r.error().message;
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(zem_toml::to_json(*back).value(), zem_toml::to_json(e.value).value()) << text;
    // A table with the date-time marker as its key gives the same JSON as a real date-time, so
    // equal JSON alone would not prove that the type came back.
    EXPECT_EQ(back->kind(), e.value.kind()) << text;
  }
}

// Null is accepted only at the top, where it leaves the optional empty; inside an array it is an
// error. 2^64 - 1 is refused here although to_json can produce it.
TEST(TomlJsonForm, JsonWithoutATomlFormIsRefused) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads, as nothing for a top-level null
  };
  const Case cases[] = {
      {"null", nullptr},
      {"[null]", "expected any valid TOML value"},
      {"18446744073709551615", "u64 value was too large"},
      {R"({"$__toml_private_datetime":"not a date"})", "invalid datetime"},
      {R"({"a":1,"a":2})", "duplicate key: `a`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    zem_json::Reader r(c.json);
    std::optional<zem_toml::Value> out;
    const bool ok = zem_toml::read_json_form(r, out);
    if (!c.error) {
      EXPECT_TRUE(ok);
      EXPECT_FALSE(out.has_value());
    } else {
      ASSERT_FALSE(ok);
      // Looks for the text anywhere in the message, so extra wording around it does not fail the
      // case.
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
}

}  // namespace
