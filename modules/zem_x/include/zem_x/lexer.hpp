// Tokens and the lexer of the x language.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_x/error.hpp"

namespace zem_x::lexer {

enum class TokenKind : std::uint8_t {
  Ident,
  Keyword,
  Integer,
  Float,
  String,
  LBracket,
  RBracket,
  LParen,
  RParen,
  LBrace,
  RBrace,
  Comma,
  Colon,
  Dot,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  EqEq,
  NotEq,
  Less,
  Greater,
  LessEq,
  GreaterEq,
  Bang,
  AndAnd,
  OrOr,
  Eof,
};

// The 37 keywords in their fixed order; numbers above 27 (String..Any) are
// the type words.
enum class Keyword : std::uint8_t {
  Create,
  New,
  Invoke,
  Instantiate,
  Ride,
  Take,
  Bring,
  Call,
  Public,
  Edit,
  Give,
  If,
  Else,
  Loop,
  Grab,
  In,
  Exit,
  Skip,
  Display,
  Wait,
  True,
  False,
  Null,
  And,
  Or,
  Not,
  This,
  Exist,
  String,
  Integer,
  Float,
  Bool,
  Index,
  Object,
  Void,
  Vector,
  Any,
};
inline constexpr int kKeywordCount = 37;

inline bool is_type_keyword(Keyword k) { return static_cast<int>(k) > static_cast<int>(Keyword::Exist); }
// The declared type a type keyword stands for (matched by name, not number).
DeclaredType keyword_type(Keyword k);

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  Keyword keyword = Keyword::Create;  // for Keyword
  std::int64_t integer = 0;           // for Integer
  double number = 0;                  // for Float
  std::string text;                   // for Ident and String

  // Kind and payload; positions take no part.
  bool operator==(const Token& other) const;
  bool is(TokenKind k) const { return kind == k; }
  bool is(Keyword k) const { return kind == TokenKind::Keyword && keyword == k; }
};

// Splits UTF-8 source into tokens ending with one Eof, or the first error.
XResult<std::vector<Token>> tokenize(std::string_view source);

// Exact, case-sensitive keyword lookup (used by syntax colouring too).
std::optional<Keyword> keyword_of(std::string_view word);
std::string_view keyword_text(Keyword k);

// How parse errors name a token after "found".
std::string describe_token(const Token& token);
// The written form of a punctuation kind ("[", "==", ...); empty otherwise.
std::string_view punctuation_text(TokenKind kind);

// Shortest decimal text that reads back to the same double, never with an
// exponent ("2", "0.1", "100000000000000000000").
std::string shortest_decimal(double value);

}  // namespace zem_x::lexer
