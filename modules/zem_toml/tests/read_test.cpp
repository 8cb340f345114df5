// The typed reading layer: error texts, their positions and the report.
#include <gtest/gtest.h>

#include "zem_toml/read.hpp"
#include "zem_toml/write.hpp"

namespace sample {

// Exercises typed reading of TOML into the sample records, then the float and string writers and
// the parser's nesting limits. The sample types describe themselves through variants_of and
// record_of overloads, which read_document uses to fill an Outer and the Inner values and Mode
// inside it. Most tests feed in a short text and compare either the filled record or the error
// report, in full or by its last line.
enum class Mode { Fast, Slow };

// The defaults of count and on differ from zero and false, so a test can tell a kept default from
// a cleared member.
struct Inner {
  std::string id;
  std::uint32_t count = 7;
  bool on = true;
};

struct Outer {
  std::uint32_t schema = 0;
  float ratio = 0.5f;
  std::vector<std::string> tags;
  std::array<float, 3> point{1, 2, 3};
  std::optional<std::string> note;
  Mode mode = Mode::Fast;
  Inner inner;
  std::vector<Inner> items;
};

// Lives in the enum's own namespace so that argument-dependent lookup finds it through
// type_identity<Mode>. The array is static because the returned span does not own it.
std::span<const zem_toml::Variant<Mode>> variants_of(std::type_identity<Mode>) {
  static const zem_toml::Variant<Mode> v[] = {{"fast", Mode::Fast}, {"slow", Mode::Slow}};
  return v;
}

// The record is built once, on the first call, and returned by reference. Only id is required;
// other keys are refused, and an array is accepted in field order with the given text used in
// length errors.
const zem_toml::Record<Inner>& record_of(std::type_identity<Inner>) {
  static const auto r = zem_toml::Record<Inner>("Inner")
                            .field("id", &Inner::id, true)
                            .field("count", &Inner::count)
                            .field("on", &Inner::on)
                            .unknown_keys(zem_toml::UnknownKeys::Refuse)
                            .positional("struct Inner with 3 elements");
  return r;
}

// No field is required and unknown keys are not refused, so an empty document reads as all
// defaults and stray top-level keys are skipped.
const zem_toml::Record<Outer>& record_of(std::type_identity<Outer>) {
  static const auto r = zem_toml::Record<Outer>("Outer")
                            .field("schema", &Outer::schema)
                            .field("ratio", &Outer::ratio)
                            .field("tags", &Outer::tags)
                            .field("point", &Outer::point)
                            .field("note", &Outer::note)
                            .field("mode", &Outer::mode)
                            .field("inner", &Outer::inner)
                            .field("items", &Outer::items);
  return r;
}

}  // namespace sample

using namespace zem_toml;

namespace {

std::string error_of(std::string_view text) {
  auto r = read_document<sample::Outer>(text);
  if (r) return "(read)";
  return r.error().message();
}

// Only the last line of the report: the rule's message.
std::string message_of(std::string_view text) {
  std::string report = error_of(text);
  // The report ends in a line break; if it stayed, rfind would find that one and the result would
  // be empty.
  report.pop_back();
  return report.substr(report.rfind('\n') + 1);
}

}  // namespace

// The integer 2 is accepted for a float member. The members without a key keep their initial
// values, also inside inner, where only id is given.
TEST(TomlRead, DefaultsFillWhatIsAbsent) {
  auto r = read_document<sample::Outer>("ratio = 2\n[inner]\nid = \"a\"\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->schema, 0u);
  EXPECT_FLOAT_EQ(r->ratio, 2.0f);
  EXPECT_EQ(r->inner.id, "a");
  EXPECT_EQ(r->inner.count, 7u);
  EXPECT_EQ(r->point[2], 3.0f);
  EXPECT_FALSE(r->note);
}

// The integer cases walk up the limits. 4294967296 is 2^32, one past u32, and is an invalid value,
// as is 2^64 - 1. From 2^64 up, or below -2^63, the wider integer counts as an invalid type, and
// 2^128 already fails in the parser. A date-time is presented as a map with a private key, hence
// "map" where a string is expected and an unknown field inside inner. An ignored key still has its
// value checked, so a too large integer in it is refused.
TEST(TomlRead, RuleMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"schema = \"1\"", "invalid type: string \"1\", expected u32"},
      {"schema = 1.0", "invalid type: floating point `1.0`, expected u32"},
      {"schema = true", "invalid type: boolean `true`, expected u32"},
      {"schema = -1", "invalid value: integer `-1`, expected u32"},
      {"schema = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"schema = 0x1_0000_0000", "invalid value: integer `4294967296`, expected u32"},
      {"schema = 18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
      {"schema = 18446744073709551616", "invalid type: integer `18446744073709551616` as u128, expected u32"},
      {"schema = -9223372036854775809", "invalid type: integer `-9223372036854775809` as i128, expected u32"},
      {"schema = 340282366920938463463374607431768211456", "integer number overflowed"},
      {"ratio = 1e400", "floating-point number overflowed"},
      {"ratio = \"x\\n\"", "invalid type: string \"x\\n\", expected f32"},
      {"tags = \"a\"", "invalid type: string \"a\", expected a sequence"},
      {"tags = [\"a\", 2]", "invalid type: integer `2`, expected a string"},
      {"tags = {}", "invalid type: map, expected a sequence"},
      {"point = [1, 2]", "invalid length 2, expected an array of length 3"},
      {"point = 5", "invalid type: integer `5`, expected an array of length 3"},
      {"note = 1979-05-27", "invalid type: map, expected a string"},
      {"mode = \"Fast\"", "unknown variant `Fast`, expected one of `fast`, `slow`"},
      {"mode = 3", "wanted string or table"},
      {"inner = 3", "invalid type: integer `3`, expected struct Inner"},
      {"inner = {}", "missing field `id`"},
      {"inner = { id = \"a\", extra = 1 }", "unknown field `extra`, expected one of `id`, `count`, `on`"},
      {"inner = []", "invalid length 0, expected struct Inner with 3 elements"},
      {"inner = 1979-05-27", "unknown field `$__toml_private_datetime`, expected one of `id`, `count`, `on`"},
      {"unknown = { deep = [18446744073709551616] }",
       "invalid type: integer `18446744073709551616` as u128, expected any valid TOML value"},
      {"a = 1\na = 2", "duplicate key"},
      {"[t]\n[t]", "duplicate key"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// The array for inner sets id and count by position and leaves on at its default. The ignored
// integer is 2^64 - 1, the largest that passes; the failing case in the table above is one more.
// Each [[items]] header appends one Inner.
TEST(TomlRead, AcceptedForms) {
  auto r = read_document<sample::Outer>(
      "mode = \"slow\"\nnote = \"n\"\nunknown = 18446744073709551615\ninner = [\"p\", 3]\n"
      "[[items]]\nid = \"x\"\n[[items]]\nid = \"y\"\non = false\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->mode, sample::Mode::Slow);
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->inner.id, "p");
  EXPECT_EQ(r->inner.count, 3u);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1].id, "y");
  EXPECT_FALSE(r->items[1].on);
}

TEST(TomlRead, ReportShowsLineColumnAndCarets) {
  // "count = " takes eight characters, so the value starts at column 9, and the five carets cover
  // 800.0.
  EXPECT_EQ(error_of("[inner]\nid = \"a\"\ncount = 800.0\n"),
            "TOML parse error at line 3, column 9\n"
            "  |\n"
            "3 | count = 800.0\n"
            "  |         ^^^^^\n"
            "invalid type: floating point `800.0`, expected u32\n");
  // A missing key points at the table that lacks it; the top level is the
  // empty range at the start.
  EXPECT_EQ(error_of("[inner]\ncount = 1\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | [inner]\n"
            "  | ^^^^^^^\n"
            "missing field `id`\n");
  // The second occurrence of a key is the fault; columns count characters.
  EXPECT_EQ(error_of("x = \"é\"\nx = 2\n"),
            "TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | x = 2\n"
            "  | ^\n"
            "duplicate key\n");
  // Ten characters come before z, so it is at column 11; counted in UTF-8 bytes it would be 13,
  // because each é takes two.
  EXPECT_EQ(error_of("\"é\" = \"é\" z = 1"),
            "TOML parse error at line 1, column 11\n"
            "  |\n"
            "1 | \"é\" = \"é\" z = 1\n"
            "  |           ^\n"
            "expected newline, found `z`\n");
}

TEST(TomlRead, ReportOfACrlfDocumentShowsTheLineWithoutItsBreak) {
  // The carriage return belongs to the line break, so it must neither show up in the quoted line
  // nor shift the column of the value.
  EXPECT_EQ(error_of("schema = 1\r\nratio = \"x\"\r\n"),
            "TOML parse error at line 2, column 9\n"
            "  |\n"
            "2 | ratio = \"x\"\n"
            "  |         ^^^\n"
            "invalid type: string \"x\", expected f32\n");
}

// The text has nine characters, so the error sits at column 10, just past the end, where the range
// is empty but one caret must still be drawn.
TEST(TomlRead, ReportAtTheVeryEndStillHasOneCaret) {
  std::string report = error_of("schema = ");
  EXPECT_NE(report.find("line 1, column 10\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  |          ^\n"), std::string::npos) << report;
}

TEST(TomlRead, KeysInDocumentOrderOrSorted) {
  auto doc = parse("b = 1\na = 2\n");
  ASSERT_TRUE(doc);
  // Both custom readers capture this vector by reference and append their key, so its contents
  // show the order in which they were called.
  std::vector<std::string> seen;
  struct R {};
  auto rec = Record<R>("R")
                 .custom("a",
                         [&](R&, const Value&) -> Read<void> {
                           seen.push_back("a");
                           return {};
                         })
                 .custom("b", [&](R&, const Value&) -> Read<void> {
                   seen.push_back("b");
                   return {};
                 });
  ASSERT_TRUE(rec.read(doc->root));
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  // The sorted record keeps the same readers and appends to the same vector, so the first run has
  // to be cleared out.
  seen.clear();
  // sorted_keys is called on the moved-from record, so only sorted may be used from here on.
  auto sorted = std::move(rec).sorted_keys();
  ASSERT_TRUE(sorted.read(doc->root));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Whole numbers keep ".0", since without it TOML would read them back as integers. The float cases
// need the shortest digits for 32 bits: -9.81f widened to double would print as -9.81000041 and
// more. The last case passes a double.
TEST(TomlWrite, FloatsAreShortestWithoutExponent) {
  EXPECT_EQ(format_float(0.0f), "0.0");
  EXPECT_EQ(format_float(-9.81f), "-9.81");
  EXPECT_EQ(format_float(-20.0f), "-20.0");
  EXPECT_EQ(format_float(1e-7f), "0.0000001");
  EXPECT_EQ(format_float(1.5e10f), "15000000000.0");
  EXPECT_EQ(format_float(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(format_float(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(format_float(std::numeric_limits<float>::quiet_NaN()), "nan");
  EXPECT_EQ(format_float(0.1), "0.1");
}

// TOML does not allow a raw line feed, 0x01 or 0x7f in a basic string, so quote has to escape them
// as well as the quotes and backslash for the text to parse back unchanged.
TEST(TomlWrite, QuotedTextReadsBack) {
  std::string nasty = "a \"b\" \\ c\n\t\x01\x7f é";
  auto doc = parse("k = " + quote(nasty) + "\n");
  ASSERT_TRUE(doc) << doc.error().report("");
  EXPECT_EQ(*doc->table().find("k")->string(), nasty);
}

// Input with extreme depth must end in an error value instead of exhausting the stack. Header keys
// and values have separate messages.
TEST(TomlParse, HostileNestingIsRefusedNotOverflowed) {
  std::string deep_header = "[a";
  for (int k = 0; k < 50000; ++k) deep_header += ".a";
  deep_header += "]\n";
  auto header = parse(deep_header);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message, "keys are nested too deeply");

  // The brackets are balanced, so depth is the only reason to refuse this text.
  auto arrays = parse("x = " + std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().message, "values are nested too deeply");

  // Inline tables nest through their values and must meet the same limit as arrays, as the shared
  // message shows.
  std::string inline_tables = "x = ";
  for (int k = 0; k < 5000; ++k) inline_tables += "{a=";
  auto tables = parse(inline_tables + "1" + std::string(5000, '}'));
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message, "values are nested too deeply");

  // Within the bounds, everything parses.
  auto fine = parse("a.b.c.d.e.f = [[[{x = [1]}]]]\n[t.u.v]\nk = 1\n");
  EXPECT_TRUE(fine) << fine.error().message;
}
