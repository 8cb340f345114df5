// The reader's own messages and the places they name.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

#include "zem_json/codec.hpp"

namespace {

using zem_json::ReadError;
using zem_json::Value;

struct Bad {
  std::string input;
  std::string message;
  std::uint64_t line;
  std::uint64_t column;
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Reader, SyntaxErrorsNameTheMessageAndThePlace) {
  const Bad cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"[1, 2", "EOF while parsing a list", 1, 5},
      {"{\"a\": 1", "EOF while parsing an object", 1, 7},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"[1,]", "trailing comma", 1, 4},
      {"{\"a\": 1,\n }", "trailing comma", 2, 2},
      {"[1] x", "trailing characters", 1, 5},
      {"[1] [2]", "trailing characters", 1, 5},
      {"nul", "EOF while parsing a value", 1, 3},
      {"nulx", "expected ident", 1, 4},
      {"[tru]", "expected ident", 1, 5},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}`", 1, 9},
      {"{1: 2}", "key must be a string", 1, 2},
      {"[01]", "invalid number", 1, 3},
      {"[-]", "invalid number", 1, 3},
      {"[1.]", "invalid number", 1, 4},
      {"[1e400]", "number out of range", 1, 6},
      {"[\"\\x\"]", "invalid escape", 1, 4},
      {"[\"\\uD800\"]", "unexpected end of hex escape", 1, 9},
      {"[\"\\uDC00\"]", "lone leading surrogate in hex escape", 1, 8},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
      {"[\"\xC3\"]", "invalid unicode code point", 1, 4},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point", 1, 4},
      {"[\"\xC0\xAF\"]", "invalid unicode code point", 1, 3},
      {"[\"\xFF\"]", "invalid unicode code point", 1, 3},
      {"\xEF\xBB\xBF[]", "expected value", 1, 1},
      {"// note\n[]", "expected value", 1, 1},
      {"[1] // note", "trailing characters", 1, 5},
      {"['a']", "expected value", 1, 2},
      {"{a: 1}", "key must be a string", 1, 2},
      {"\x0c[]", "expected value", 1, 1},
      {nested(128), "recursion limit exceeded", 1, 128},
  };
  for (const Bad& c : cases) {
    auto r = zem_json::read_bytes<Value>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
    EXPECT_EQ(r.error().line, c.line) << c.input << ": " << r.error().to_string();
    EXPECT_EQ(r.error().column, c.column) << c.input << ": " << r.error().to_string();
  }
}

TEST(Reader, NestingUpTo127LevelsReads) {
  auto r = zem_json::read_bytes<Value>(nested(127));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

struct Doc {
  std::vector<int> a;
  static constexpr std::string_view kRecordName = "Doc";
  static constexpr auto kFields = std::tuple{zem_json::field("a", &Doc::a)};
};

TEST(Reader, SkippedValuesNestWithoutLimitButKeptOnesCount) {
  std::string deep = "{\"skip\": " + nested(1000) + ", \"a\": [1]}";
  auto r = zem_json::read_bytes<Doc>(deep);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->a, std::vector<int>{1});
  auto v = zem_json::read_bytes<Value>(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

TEST(Reader, TextFormAndPlainMessage) {
  EXPECT_EQ((ReadError{"trailing comma", 3, 7}).to_string(), "trailing comma at line 3 column 7");
  EXPECT_EQ((ReadError{"source failed", 0, 0}).to_string(), "source failed");
}

// A type error after a number: bytes count to the last byte taken, a stream
// also counts the byte it holds as look-ahead.
TEST(Reader, StreamCountsTheLookAheadByte) {
  std::string text = "{\"a\": [1,\n 2.5 ]}";
  auto bytes = zem_json::read_bytes<Doc>(text);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "invalid type: floating point `2.5`, expected i32");
  EXPECT_EQ(bytes.error().line, 2u);
  EXPECT_EQ(bytes.error().column, 4u);
  std::istringstream in(text);
  zem_json::IstreamSource src(in);
  auto streamed = zem_json::read_stream<Doc>(src);
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().message, bytes.error().message);
  EXPECT_EQ(streamed.error().line, 2u);
  EXPECT_EQ(streamed.error().column, 5u);
}

// A source that fails part-way: its own message, no place.
TEST(Reader, SourceFailureCarriesItsMessageWithoutPlace) {
  struct Failing final : zem_json::ByteSource {
    int calls = 0;
    zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t) override {
      if (calls++ == 0) {
        buffer[0] = '[';
        return 1;
      }
      return std::unexpected(std::string("the response body is larger than request limit: 33554432"));
    }
  } src;
  auto r = zem_json::read_stream<Value>(src);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "the response body is larger than request limit: 33554432");
  EXPECT_EQ(r.error().line, 0u);
}

TEST(Reader, ValuesKeepIntegersUnsignedSignedOrFloatAndLastDuplicate) {
  auto v = zem_json::read_bytes<Value>(
      R"({"b": 1, "a": [18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 1e2, "\u0070\ud83d\ude00"], "b": 2})");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  const auto& a = v->find("a")->as_array();
  EXPECT_EQ(a[0].type(), Value::Type::U64);
  EXPECT_EQ(a[1].type(), Value::Type::I64);
  EXPECT_EQ(a[2].type(), Value::Type::F64);
  EXPECT_EQ(a[3].type(), Value::Type::F64);
  EXPECT_TRUE(std::signbit(a[3].as_f64()));
  EXPECT_EQ(a[4].as_f64(), 100.0);
  EXPECT_EQ(a[5].as_string(), "p\xF0\x9F\x98\x80");
  EXPECT_EQ(v->find("b")->as_u64(), 2u);
  EXPECT_EQ(zem_json::to_compact_text(*v),
            "{\"a\":[18446744073709551615,-9223372036854775808,1.8446744073709552e+19,-0.0,100.0,\"p\xF0\x9F\x98\x80\"]"
            ",\"b\":2}");
}

// Hands its text over one byte per read, so every number crosses the end of
// the reading window.
struct ByteByByte final : zem_json::ByteSource {
  std::string text;
  std::size_t at = 0;
  explicit ByteByByte(std::string t) : text(std::move(t)) {}
  zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    if (at == text.size() || size == 0) return 0;
    buffer[0] = text[at++];
    return 1;
  }
};

// What a number's text reads as by the rounding rules: the double nearest
// to it (out of range below, its strtod value), and the float nearest to
// it (out of the float range, the double's own rounding).
double nearest_f64(const std::string& t) {
  double d = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec == std::errc::result_out_of_range) d = std::strtod(t.c_str(), nullptr);
  return d;
}
float nearest_f32(const std::string& t) {
  float f = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
  if (ec != std::errc()) f = static_cast<float>(nearest_f64(t));
  return f;
}

// Each number read from bytes and from a stream, as a Value and as a float,
// against the rounding rules and the integer kinds.
void expect_reads_as_written(const std::string& t) {
  SCOPED_TRACE(t);
  std::string doc = "[" + t + ", " + t + "]";
  for (int streamed = 0; streamed < 2; ++streamed) {
    ByteByByte src(doc);
    auto v = streamed ? zem_json::read_stream<Value>(src) : zem_json::read_bytes<Value>(doc);
    bool integer = t.find_first_of(".eE") == std::string::npos;
    if (!integer && std::isinf(nearest_f64(t))) {
      // Too large for any double: refused, placed after its last digit.
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().message, "number out of range");
      EXPECT_EQ(v.error().column, t.size() + 1 + streamed);
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    const Value& n = v->as_array()[0];
    if (integer && t[0] != '-' && t.size() < 20) {
      ASSERT_EQ(n.type(), Value::Type::U64);
      EXPECT_EQ(n.as_u64(), std::strtoull(t.c_str(), nullptr, 10));
    } else if (integer && t != "-0" && t.size() < 20) {
      ASSERT_EQ(n.type(), Value::Type::I64);
      EXPECT_EQ(n.as_i64(), std::strtoll(t.c_str(), nullptr, 10));
    } else if (n.type() != Value::Type::U64 && n.type() != Value::Type::I64) {
      ASSERT_EQ(n.type(), Value::Type::F64);
      double want = nearest_f64(t);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(n.as_f64()), std::bit_cast<std::uint64_t>(want))
          << n.as_f64() << " != " << want;
    }
    ByteByByte fsrc(doc);
    auto f = streamed ? zem_json::read_stream<std::vector<float>>(fsrc) : zem_json::read_bytes<std::vector<float>>(doc);
    ASSERT_TRUE(f.has_value()) << f.error().to_string();
    float want = nearest_f32(t);
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*f)[0]), std::bit_cast<std::uint32_t>(want)) << (*f)[0] << " != " << want;
  }
}

TEST(Reader, NumbersAtTheEdgesReadAsWritten) {
  const char* cases[] = {
      // zero and its sign
      "0",
      "-0",
      "0.0",
      "-0.0",
      "0e0",
      "-0E+5",
      "0.000000",
      // integers at the 64-bit limits and just past them
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "-18446744073709551615",
      "1000000000000000000",
      "9999999999999999999",
      "-9999999999999999999",
      // exact doubles, and the end of the exact powers of ten
      "9007199254740992",
      "9007199254740993.0",
      "9007199254740993e0",
      "1e22",
      "1e23",
      "4.5e22",
      "1e-22",
      "1e-23",
      "123456789012345678e-30",
      "0.1",
      "0.30000000000000004",
      "2.2250738585072014e-308",
      // many digits, past what 64 bits hold
      "3.14159265358979323846264338327950288",
      "0.000000000000000000000000000000000001234567890123456789",
      "123456789012345678901234567890",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250000001",
      // large and small exponents, subnormals, the ends of the range
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "4.9e-324",
      "5e-324",
      "2e-324",
      "1e-400",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1E-310",
      "-1e-320",
      "1e+0000000000000005",
      "0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000001e80",
      // floats: halfway between two floats, just past halfway, the float range
      "1.000000059604644775390625",
      "1.0000000596046448",
      "1.0000000596046447",
      "16777217",
      "16777217.0",
      "3.4028235e38",
      "3.4028236e38",
      "3.4028235677973366e38",
      "1.17549435e-38",
      "1.4e-45",
      "7e-46",
      "1e-46",
      "0.38268343",
      "0.9238795",
      "-0.011",
      "12.503",
      "1.0001",
      "65535",
      // short decimals: the largest mantissa a float holds exactly, one past
      // it, and the most digits after the point taken in one division
      "1677721.6",
      "-1677721.6",
      "1677721.7",
      "16777216",
      "16777216.0",
      "0.0000000001",
      "0.00000000001",
      "9999999.9",
      "0.16777215",
  };
  for (const char* t : cases) expect_reads_as_written(t);
}

TEST(Reader, GeneratedNumbersReadAsWritten) {
  std::mt19937_64 rng(20261228);
  for (int k = 0; k < 3000; ++k) {
    std::string t;
    if (rng() % 4 == 0) t += '-';
    int digits = 1 + static_cast<int>(rng() % 24);
    std::string m;
    for (int i = 0; i < digits; ++i) m += static_cast<char>('0' + rng() % 10);
    while (m.size() > 1 && m[0] == '0') m.erase(0, 1);
    int point = static_cast<int>(rng() % (m.size() + 1));
    if (point == 0 || point == static_cast<int>(m.size()))
      t += m;
    else
      t += m.substr(0, point) + "." + m.substr(point);
    switch (rng() % 4) {
      case 0:
        t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
        break;
      case 1:
        t += "E" + std::to_string(static_cast<int>(rng() % 700) - 350);
        break;
      default:
        break;
    }
    expect_reads_as_written(t);
  }
}

// However lines are indented (alike or not at one level, with tabs, line
// breaks or carriage returns among the spaces, deeper than one scan), the
// values read are those of the compact text, and a fault is placed where it
// stands.
TEST(Reader, IndentationOfAnyKindReadsAlike) {
  const std::string compact =
      R"({"a":[1,2.5,{"b":[true,null,"x"],"c":{}},[]],"d":{"e":{"f":[[1],[2,3]]},"g":"h"},"i":[0.25,-7]})";
  auto want = zem_json::read_text<Value>(compact);
  ASSERT_TRUE(want.has_value());
  const std::string pretty = zem_json::to_pretty_text(*want);
  std::mt19937_64 rng(20261230);
  const char* blanks[] = {"", "", "", "\t", "\r", "\n", " \t ", "\n  \n"};
  for (int k = 0; k < 300; ++k) {
    std::string doc;
    for (char c : pretty) {
      doc += c;
      if (c != '\n') continue;
      // Every line break is followed by some spaces, as the writer's are,
      // or by none, or by more than sixteen; then perhaps other blanks.
      std::size_t spaces = k == 0 ? 0 : rng() % 3 == 0 ? rng() % 40 : 2 * (rng() % 6);
      doc += std::string(spaces, ' ');
      doc += blanks[rng() % std::size(blanks)];
    }
    SCOPED_TRACE(doc);
    auto got = zem_json::read_text<Value>(doc);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(*got, *want);
  }
  // Input that ends within a run of spaces ends there, whatever the bytes
  // after it in memory.
  const std::string spaces(20, ' ');
  const Bad cut[] = {{"[1,\n" + spaces, "EOF while parsing a value", 2, 20},
                     {"{\"a\": 1,\n" + spaces, "EOF while parsing a value", 2, 20},
                     {"[1\n" + spaces, "EOF while parsing a list", 2, 20},
                     {"1\n" + spaces, "", 0, 0}};
  for (const Bad& b : cut) {
    SCOPED_TRACE(b.input);
    const std::string buffer = b.input + "2]";
    auto got = zem_json::read_bytes<Value>(std::string_view(buffer.data(), b.input.size()));
    if (b.message.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, Value(std::uint64_t{1}));
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, b.message);
    EXPECT_EQ(std::make_pair(got.error().line, got.error().column), std::make_pair(b.line, b.column));
  }
  const Bad bad[] = {
      {"[\n  1,\n  2,\n    x]", "expected value", 4, 5},
      {"[\n  1,\n  2,\n  \n  x]", "expected value", 5, 3},
      {"{\n  \"a\": 1,\n  \"b\": 2\n  ,\n}", "trailing comma", 5, 1},
      {"[\n  [\n    1\n  ],\n  [\n    2\n  ]\n  ]\n]", "trailing characters", 9, 1},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.input);
    auto got = zem_json::read_text<Value>(b.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, b.message);
    EXPECT_EQ(std::make_pair(got.error().line, got.error().column), std::make_pair(b.line, b.column));
  }
}

// Decimals of a few digits, the kind a scene is full of: every one the
// nearest float to its text, and its text kept for messages.
TEST(Reader, ShortDecimalsReadAsTheNearestFloat) {
  std::mt19937_64 rng(20261229);
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    if (rng() % 3 == 0) t += '-';
    // Up to nine digits, around the 24 bits a float's mantissa holds.
    int digits = 1 + static_cast<int>(rng() % 9);
    std::string m;
    for (int i = 0; i < digits; ++i) m += static_cast<char>('0' + rng() % 10);
    int point = static_cast<int>(rng() % (m.size() + 2));
    if (point >= static_cast<int>(m.size())) {
      while (m.size() > 1 && m[0] == '0') m.erase(0, 1);
      t += m;
    } else {
      // Leading zeros after the point count as digits of the fraction.
      std::string whole = m.substr(0, point);
      while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
      std::string fraction = std::string(rng() % 4, '0') + m.substr(point);
      t += (whole.empty() ? "0" : whole) + "." + fraction;
    }
    SCOPED_TRACE(t);
    std::string doc = t + ",";
    zem_json::Reader r(doc);
    float f = 0;
    ASSERT_TRUE(r.read_f32(f)) << r.error().to_string();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(nearest_f32(t))) << f;
    EXPECT_EQ(r.number_text(), t);
    EXPECT_EQ(r.peek(), ',');
  }
  // What is not a number fails as any reading of a float does.
  const Bad bad[] = {{"\"1.5\"", "invalid type: string \"1.5\", expected f32", 1, 5},
                     {"-", "EOF while parsing a value", 1, 1},
                     {"-x", "invalid number", 1, 2},
                     {"01", "invalid number", 1, 2},
                     {"1.,", "invalid number", 1, 3},
                     {"", "EOF while parsing a value", 1, 0}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.input);
    zem_json::Reader r(b.input);
    float f = 0;
    ASSERT_FALSE(r.read_f32(f));
    EXPECT_EQ(r.error().message, b.message);
    EXPECT_EQ(std::make_pair(r.error().line, r.error().column), std::make_pair(b.line, b.column));
  }
}

// The text of the number read last is kept for messages, with a lower-case
// exponent mark, whether it stood in one window or across several.
TEST(Reader, NumberTextIsKeptAsWritten) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const Case cases[] = {{"1.5E3", "1.5e3"}, {"-0.25", "-0.25"}, {"7e-2", "7e-2"}, {"12", "12"}, {"1E+400", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (int streamed = 0; streamed < 2; ++streamed) {
      std::string doc = c.text + " ";
      ByteByByte src(doc);
      zem_json::Reader bytes(doc);
      zem_json::Reader stream(src);
      zem_json::Reader& r = streamed ? stream : bytes;
      zem_json::Number n;
      bool read = r.read_number(n, "a number");
      if (c.kept.empty()) {
        ASSERT_FALSE(read);
        EXPECT_EQ(r.error().message, "number out of range");
        EXPECT_EQ(r.error().column, streamed ? 7u : 6u);
      } else {
        ASSERT_TRUE(read) << r.error().to_string();
        EXPECT_EQ(r.number_text(), c.kept);
      }
    }
  }
}

}  // namespace
