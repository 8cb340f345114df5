// The reader's own messages and the places they name.
#include <gtest/gtest.h>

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

}  // namespace
