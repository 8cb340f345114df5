/*
 * Feeds short sources to tokenize and compares kinds, payloads, positions and error texts with
 * literal tables. The token tables go through lex, which turns a whole result into strings with
 * show, so one vector comparison covers order, content and the closing Eof. Failures are compared
 * through xerror_display, which puts line and column before the message. The remaining tests cover
 * the helpers around tokens: the keyword lookup in both directions, describe_token and token
 * equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zem_x/lexer.hpp"

namespace zem_x::lexer {
namespace {

// Compact token text for table comparisons: "Kind payload@line:col".
std::string show(const Token& t) {
  std::string p;
  switch (t.kind) {
    case TokenKind::Ident:
      p = "Ident " + t.text;
      break;
    case TokenKind::Keyword:
      p = "Keyword " + std::string(keyword_text(t.keyword));
      break;
    case TokenKind::Integer:
      p = "Integer " + std::to_string(t.integer);
      break;
    case TokenKind::Float:
      p = "Float " + shortest_decimal(t.number);
      break;
    case TokenKind::String:
      p = "String " + t.text;
      break;
    case TokenKind::Eof:
      p = "Eof";
      break;
    // Kinds without a payload land here and print their spelling alone. A new kind that carries a
    // payload needs its own case, or the tables could not tell its values apart.
    default:
      p = std::string(punctuation_text(t.kind));
      break;
  }
  return p + "@" + std::to_string(t.line) + ":" + std::to_string(t.column);
}

// A failure becomes a one-element list starting with "error ", so an unexpected fault shows its
// message in the table mismatch.
std::vector<std::string> lex(std::string_view src) {
  auto tokens = tokenize(src);
  if (!tokens) return {"error " + xerror_display(tokens.error())};
  std::vector<std::string> out;
  for (const auto& t : *tokens) out.push_back(show(t));
  return out;
}

using V = std::vector<std::string>;

TEST(LexerTest, TokensAndPositions) {
  // The source is a C string and ends at its first NUL byte, so the escape case spells \0 as a
  // backslash and a digit. Its expected text does contain a NUL, hence the std::string built with
  // an explicit length of 6.
  struct Case {
    const char* src;
    V tokens;
  };
  // Columns count characters, not bytes: in "café x²" the second name starts at 6. A tab is one
  // column, and U+2028 is skipped as a blank without starting a new line. Underscores group digits
  // only before the dot, so "1.5_0" splits into 1.5 and the name _0. An "e" without digits, or a
  // dot without a digit after it, ends the number: "2e" is 2 and e. A doubled quote is no escape,
  // so 'x''y' gives two strings, while an unknown escape such as \q yields the bare character.
  const Case cases[] = {
      {"", {"Eof@1:1"}},
      {"  # only a comment\n\t# another", {"Eof@2:11"}},
      {"a\n", {"Ident a@1:1", "Eof@2:1"}},
      {"1_000 1_000.5 1.5_0", {"Integer 1000@1:1", "Float 1000.5@1:7", "Float 1.5@1:15", "Ident _0@1:18", "Eof@1:20"}},
      {"2E+3 2e 1.foo 3e-2",
       {"Float 2000@1:1", "Integer 2@1:6", "Ident e@1:7", "Integer 1@1:9", ".@1:10", "Ident foo@1:11",
        "Float 0.03@1:15", "Eof@1:19"}},
      {"9223372036854775807", {"Integer 9223372036854775807@1:1", "Eof@1:20"}},
      {"1e999 1e-999", {"Float inf@1:1", "Float 0@1:7", "Eof@1:13"}},
      {"a==b", {"Ident a@1:1", "==@1:2", "Ident b@1:4", "Eof@1:5"}},
      {"\ta<=b", {"Ident a@1:2", "<=@1:3", "Ident b@1:5", "Eof@1:6"}},
      {"!a != b ! <>>= && || ",
       {"!@1:1", "Ident a@1:2", "!=@1:4", "Ident b@1:7", "!@1:9", "<@1:11", ">@1:12", ">=@1:13", "&&@1:16", "||@1:19",
        "Eof@1:22"}},
      {"[](){},:.+-*/%",
       {"[@1:1", "]@1:2", "(@1:3", ")@1:4", "{@1:5", "}@1:6", ",@1:7", ":@1:8", ".@1:9", "+@1:10", "-@1:11", "*@1:12",
        "/@1:13", "%@1:14", "Eof@1:15"}},
      {"a\r\nb", {"Ident a@1:1", "Ident b@2:1", "Eof@2:2"}},
      {"WHILE Loop loop LOOP",
       {"Ident WHILE@1:1", "Ident Loop@1:7", "Ident loop@1:12", "Keyword LOOP@1:17", "Eof@1:21"}},
      {"café x²", {"Ident café@1:1", "Ident x²@1:6", "Eof@1:8"}},
      {"\"a\\\"b\" 'x''y'", {"String a\"b@1:1", "String x@1:8", "String y@1:11", "Eof@1:14"}},
      {"\"it's\" 'say \"hi\"'", {"String it's@1:1", "String say \"hi\"@1:8", "Eof@1:18"}},
      {"\"a\nb\" c", {"String a\nb@1:1", "Ident c@2:4", "Eof@2:5"}},
      {"\"\\0\\n\\r\\t\\q\\\\\"", {std::string("String ") + std::string("\0\n\r\tq\\", 6) + "@1:1", "Eof@1:15"}},
      {"\u00a0\u3000x\u2028y", {"Ident x@1:3", "Ident y@1:5", "Eof@1:6"}},
      {"INSTANTIATE STRING", {"Keyword INSTANTIATE@1:1", "Keyword STRING@1:13", "Eof@1:19"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.src), c.tokens) << "source: " << c.src;
}

TEST(LexerTest, ErrorsStopAtTheFirstFault) {
  struct Case {
    const char* src;
    const char* error;
  };
  // The position is where the faulty token starts, so an unterminated string points at its opening
  // quote even when the text runs on to the next line. 9223372036854775808 is one above the
  // largest 64-bit signed value. A superscript two may continue a name, as in the token table, but
  // cannot begin one.
  const Case cases[] = {
      {"9223372036854775808", "1:1: integer too large"},
      {"x: 99_999_999_999_999_999_999", "1:4: integer too large"},
      {"a=b", "1:2: x assigns with ':' (e.g. `Score: Score + 1`); use '==' to compare"},
      {"a =", "1:3: x assigns with ':' (e.g. `Score: Score + 1`); use '==' to compare"},
      {"a & b", "1:3: unexpected character '&'"},
      {"a |", "1:3: unexpected character '|'"},
      {"x;", "1:2: unexpected character ';'"},
      {"\n  $", "2:3: unexpected character '$'"},
      {"^", "1:1: unexpected character '^'"},
      {"@", "1:1: unexpected character '@'"},
      {"`", "1:1: unexpected character '`'"},
      {"\\", "1:1: unexpected character '\\'"},
      {"é €", "1:3: unexpected character '€'"},
      {"x \"abc", "1:3: unterminated string"},
      {"'abc\\", "1:1: unterminated string"},
      {"\n 'a\nb", "2:2: unterminated string"},
      {"'a' \"b\\\"", "1:5: unterminated string"},
      {"²", "1:1: unexpected character '²'"},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize(c.src);
    ASSERT_FALSE(tokens.has_value()) << c.src;
    EXPECT_EQ(xerror_display(tokens.error()), c.error) << "source: " << c.src;
    EXPECT_TRUE(tokens.error().source.empty());
  }
}

TEST(LexerTest, InvalidUtf8ReadsAsReplacementCharacter) {
  // The byte FF cannot occur in UTF-8, and C3 below lacks its second byte; both read as U+FFFD,
  // which is EF BF BD in UTF-8. Inside a string that is ordinary text, outside it is an unexpected
  // character.
  auto inside = tokenize("'\xff'");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ((*inside)[0].text, "\xEF\xBF\xBD");
  auto outside = tokenize("a \xC3");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(xerror_display(outside.error()), "1:3: unexpected character '\xEF\xBF\xBD'");
}

TEST(KeywordTest, LookupIsExactAndInvertible) {
  // The cast relies on the enumerators running from 0 to kKeywordCount - 1 without gaps.
  for (int i = 0; i < kKeywordCount; ++i) {
    auto k = static_cast<Keyword>(i);
    EXPECT_EQ(keyword_of(keyword_text(k)), k);
  }
  EXPECT_EQ(keyword_text(Keyword::Create), "CREATE");
  EXPECT_EQ(keyword_text(Keyword::Exist), "EXIST");
  EXPECT_EQ(keyword_text(Keyword::Void), "VOID");
  EXPECT_EQ(keyword_text(Keyword::Any), "ANY");
  // Pins the ordinal, so adding or removing a keyword ahead of Any fails here.
  EXPECT_EQ(static_cast<int>(Keyword::Any), 36);
  // Near misses: wrong case, one letter too many or too few, a lone first letter and the empty
  // text.
  for (const char* w : {"If", "loop", "CREATEX", "CREAT", "", "I", "INSTANTIATES", "Null"})
    EXPECT_FALSE(keyword_of(w).has_value()) << w;
  EXPECT_FALSE(is_type_keyword(Keyword::Exist));
  EXPECT_TRUE(is_type_keyword(Keyword::String));
  // Keywords map to declared types by name, not by position.
  EXPECT_EQ(keyword_type(Keyword::Void).kind, TypeKind::Void);
  EXPECT_EQ(keyword_type(Keyword::Vector).kind, TypeKind::Vector);
}

TEST(DescribeTokenTest, NamesEveryKind) {
  // The result is dereferenced unchecked, so the source must lex. Index 0 exists even for an empty
  // source, because Eof is a token.
  auto first = [](std::string_view src) { return describe_token((*tokenize(src))[0]); };
  EXPECT_EQ(first("Speed"), "name `Speed`");
  EXPECT_EQ(first("GIVE"), "`GIVE`");
  EXPECT_EQ(first("42"), "number 42");
  EXPECT_EQ(first("2.0"), "number 2");
  EXPECT_EQ(first("0.1"), "number 0.1");
  EXPECT_EQ(first("1e20"), "number 100000000000000000000");
  EXPECT_EQ(first("1.5e-7"), "number 0.00000015");
  // The description leaves out the content of the string.
  EXPECT_EQ(first("'secret'"), "string");
  EXPECT_EQ(first("<="), "`<=`");
  EXPECT_EQ(first("]"), "`]`");
  EXPECT_EQ(first(""), "end of file");
}

TEST(TokenTest, EqualityIgnoresPosition) {
  // Indices follow the source order, so 0 and 2 are the two X names, 4 and 5 the strings, 6 and 7
  // the plus signs.
  auto a = *tokenize("X 1 X 2 'a' 'a' + +");
  EXPECT_EQ(a[0], a[2]);
  EXPECT_NE(a[1], a[3]);
  EXPECT_EQ(a[4], a[5]);
  EXPECT_EQ(a[6], a[7]);
  EXPECT_NE(a[0], a[4]);
}

}  // namespace
}  // namespace zem_x::lexer
