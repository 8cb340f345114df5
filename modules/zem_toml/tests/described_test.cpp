// A record described once for zem_json read from TOML by the same
// description: keys, required flags, unknown keys, the positional form, and a
// member whose TOML form has its own reader.
#include <gtest/gtest.h>

#include "zem_json/codec.hpp"
#include "zem_toml/described.hpp"

namespace described_sample {

// Reads one record type from TOML and from JSON through a single description per type, and checks
// that both give equal values. The Describe specialisations list the fields, and
// zem_toml::read_document and zem_json::read_text both work from them; ShoutCodec gives one member
// a separate TOML reader. The tests cover equal results, the error texts drawn from the
// description, and a record written as an array.
struct Limits {
  std::uint32_t low = 1;
  std::uint32_t high = 9;
  friend bool operator==(const Limits&, const Limits&) = default;
};

struct Tool {
  std::string id;
  std::vector<std::string> tags;
  std::string shout;  // TOML gives it in lower case, kept upper case
  Limits limits;
  friend bool operator==(const Tool&, const Tool&) = default;
};

// The member's JSON form is a plain string; its TOML form is upper-cased.
struct ShoutCodec : zem_json::Codec<std::string> {
  // Reads the value as a plain string first, so a wrong type yields the usual string error, then
  // upper-cases ASCII letters only: 'h' is 104 and becomes 72, 'H'. The JSON side is inherited
  // unchanged.
  static zem_toml::Read<std::string> read_toml(const zem_toml::Value& v) {
    auto text = zem_toml::read<std::string>(v);
    if (!text) return text;
    for (char& c : *text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
  }
};

}  // namespace described_sample

// Neither field is required, so a missing one keeps the member's initial value.
template <>
struct zem_json::Describe<described_sample::Limits> {
  using R = described_sample::Limits;
  static constexpr std::string_view kRecordName = "Limits";
  static constexpr auto kFields = std::tuple{field("low", &R::low), field("high", &R::high)};
};

// The order of kFields matters: it is the element order of the positional form and the order of
// names in the unknown-field message.
template <>
struct zem_json::Describe<described_sample::Tool> {
  using R = described_sample::Tool;
  static constexpr std::string_view kRecordName = "Tool";
  static constexpr bool kDenyUnknown = true;
  static constexpr auto kFields =
      std::tuple{field("id", &R::id, kRequired), field("tags", &R::tags),
                 field_via<described_sample::ShoutCodec>("shout", &R::shout), field("limits", &R::limits)};
};

namespace {

using described_sample::Tool;

// The last line of the TOML report: the rule's message.
std::string toml_message(std::string_view text) {
  auto r = zem_toml::read_document<Tool>(text);
  if (r) return "(read)";
  std::string report = r.error().message();
  if (!report.empty() && report.back() == '\n') report.pop_back();
  // Without a line break rfind returns npos, and adding 1 wraps to 0, so a one-line report comes
  // back whole.
  return report.substr(report.rfind('\n') + 1);
}

TEST(DescribedRecord, TomlAndJsonReadTheSameRecord) {
  // The two inputs differ on purpose: TOML's "hey" must match JSON's "HEY". Leaving out low shows
  // that its default of 1 survives next to high = 4.
  auto from_toml = zem_toml::read_document<Tool>("id = \"saw\"\ntags = [\"a\"]\nshout = \"hey\"\n[limits]\nhigh = 4\n");
  ASSERT_TRUE(from_toml) << from_toml.error().message();
  auto from_json = zem_json::read_text<Tool>(R"({"id": "saw", "tags": ["a"], "shout": "HEY", "limits": {"high": 4}})");
  ASSERT_TRUE(from_json) << from_json.error().to_string();
  EXPECT_EQ(*from_toml, *from_json);
  EXPECT_EQ(from_toml->limits, (described_sample::Limits{1, 4}));
}

TEST(DescribedRecord, TomlTextsFollowTheDescription) {
  struct Case {
    const char* toml;
    const char* message;
  };
  const Case cases[] = {
      {"tags = []\n", "missing field `id`"},
      {"id = \"a\"\ncolour = 1\n", "unknown field `colour`, expected one of `id`, `tags`, `shout`, `limits`"},
      {"id = \"a\"\n[limits]\nlow = -1\n", "invalid value: integer `-1`, expected u32"},
      {"id = 3\n", "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_message(c.toml), c.message) << c.toml;
}

// Elements fill the fields in order, so "c" reaches shout and still goes through its TOML reader.
// Three elements are enough for four fields because limits is optional; an empty array fails and
// the message counts all four.
TEST(DescribedRecord, PositionalFormNamesTheRecord) {
  auto v = zem_toml::parse("t = [\"a\", [\"b\"], \"c\"]\n");
  ASSERT_TRUE(v);
  auto ok = zem_toml::read<Tool>(v->root.table()->entries[0].value);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->shout, "C");
  auto short_form = zem_toml::parse("t = []\n");
  ASSERT_TRUE(short_form);
  auto bad = zem_toml::read<Tool>(short_form->root.table()->entries[0].value);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid length 0, expected struct Tool with 4 elements");
}

}  // namespace
