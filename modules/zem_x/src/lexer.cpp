/*
 * Turns source text into a flat list of tokens, and holds the tables that map keywords and
 * punctuation to their spellings and back. Each tokenize call builds one lexer, whose cursor
 * decodes UTF-8 and tracks the position; the main loop skips whitespace and comments, looks at one
 * character and hands over to the number, word, string or punctuation scanner. A scanner fills in
 * the token it is given or returns an error, and the first error ends the run without any tokens.
 * The remaining functions compare tokens and put them into words for messages.
 */
#include "zem_x/lexer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "unicode.hpp"
#include "zem_base/text.hpp"

namespace zem_x::lexer {
namespace {

// The order must match the Keyword enumerators: keyword_of casts a position in this list to a
// Keyword, and keyword_text indexes it with one.
constexpr std::array<std::string_view, kKeywordCount> kKeywords = {
    "CREATE", "NEW",   "INVOKE", "INSTANTIATE", "RIDE", "TAKE",   "BRING", "CALL",  "PUBLIC",  "EDIT",
    "GIVE",   "IF",    "ELSE",   "LOOP",        "GRAB", "IN",     "EXIT",  "SKIP",  "DISPLAY", "WAIT",
    "TRUE",   "FALSE", "NULL",   "AND",         "OR",   "NOT",    "THIS",  "EXIST", "STRING",  "INTEGER",
    "FLOAT",  "BOOL",  "INDEX",  "OBJECT",      "VOID", "VECTOR", "ANY",
};

// Lies above the last Unicode code point, 0x10FFFF, so it equals no real character. The digit
// tests are false for it, which is why the loops in number need no separate check for the end of
// the source.
constexpr char32_t kEnd = 0xFFFFFFFF;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_word(char32_t c) { return is_ascii_letter(c) || c == '_' || (c > 0x7F && unicode::is_alphabetic(c)); }
// Digits may continue a word but not start one: `a1` is one word, while `1a` is the number 1
// followed by the word `a`.
bool continues_word(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' ||
         (c > 0x7F && (unicode::is_alphabetic(c) || unicode::is_numeric(c)));
}
// The range 0x09 to 0x0D takes in tab, line feed, vertical tab, form feed and carriage return.
// Line ends are therefore plain whitespace and yield no token.
bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return unicode::is_white_space(c);
}

// Walks the source one scalar value at a time, keeping line and column.
class Cursor {
public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool done() const { return pos_ >= s_.size(); }
  std::size_t byte_pos() const { return pos_; }
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

  // The character `ahead` places after the current one, or kEnd.
  char32_t peek(int ahead = 0) const {
    // Works on a copy of the position, so looking ahead moves nothing. Each call decodes again
    // from the current character, which is cheap for the one or two places the scanners look
    // ahead.
    std::size_t p = pos_;
    char32_t c = kEnd;
    for (int i = 0; i <= ahead; ++i) {
      if (p >= s_.size()) return kEnd;
      c = decode(p);
    }
    return c;
  }

  // Must not be called at the end of the source, since decode reads a byte without a bounds check.
  // Callers test done() first, or have just peeked a real character.
  char32_t advance() {
    char32_t c = decode(pos_);
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      // Columns count characters, not bytes: a two-byte letter moves the column by one but
      // byte_pos by two.
      ++column_;
    }
    return c;
  }

private:
  // One scalar value at byte position p, with a fast path for ASCII.
  char32_t decode(std::size_t& p) const {
    // Where char is signed, a byte of 0x80 or more would be negative and pass the ASCII test
    // below, hence the cast.
    auto b = static_cast<unsigned char>(s_[p]);
    if (b < 0x80) {
      ++p;
      return b;
    }
    return unicode::decode_utf8(s_, p);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

std::string char_text(char32_t c) {
  std::string s;
  unicode::append_utf8(s, c);
  return s;
}

// Out-of-range decimal text: infinity when its magnitude is at least 1,
// zero otherwise.
double out_of_range_value(std::string_view text) {
  // Estimates the decimal order of magnitude from the text alone. For `1e400` the digits give 1
  // and the exponent 400, so the sum 401 is positive and the result is infinity; for `1e-400` the
  // sum is -399 and the result is zero.
  long long exponent = 0;
  std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char d : digits) {
      exponent = exponent * 10 + (d - '0');
      // Stopping here keeps a very long exponent from overflowing the integer.
      if (exponent > 100000) break;
    }
    if (negative) exponent = -exponent;
    // Without the exponent cut off, the search for a nonzero digit below would find the 5 in
    // `0e5`.
    text = text.substr(0, e);
  }
  std::size_t point = text.find('.');
  std::size_t int_len = point == std::string_view::npos ? text.size() : point;
  std::size_t first_nonzero = text.find_first_of("123456789");
  if (first_nonzero == std::string_view::npos) return 0.0;
  // The power of ten just above the digits: `123.4` gives 3, as it is below 10^3. In `0.001` the
  // first nonzero digit is at index 4 and the integer part is 1 long, giving -(4 - 1 - 1) = -2, as
  // it is below 10^-2.
  long long magnitude = first_nonzero < int_len ? static_cast<long long>(int_len - first_nonzero)
                                                : -static_cast<long long>(first_nonzero - int_len - 1);
  return magnitude + exponent > 0 ? HUGE_VAL : 0.0;
}

class Lexer {
public:
  explicit Lexer(std::string_view source) : cur_(source), source_(source) {}

  XResult<std::vector<Token>> run() {
    // Only a first guess of one token per three bytes; the vector still grows when the source is
    // denser.
    tokens_.reserve(source_.size() / 3 + 1);
    while (!cur_.done()) {
      char32_t c = cur_.peek();
      if (is_space(c)) {
        cur_.advance();
        continue;
      }
      // The line end itself is left for the whitespace branch, where advance counts the new line.
      if (c == '#') {
        while (!cur_.done() && cur_.peek() != '\n') cur_.advance();
        continue;
      }
      Token t;
      // Taken before scanning, so that errors point at the token's start, such as the opening
      // quote of an unterminated string.
      t.line = cur_.line();
      t.column = cur_.column();
      if (is_ascii_digit(c)) {
        if (auto err = number(t)) return std::unexpected(std::move(*err));
      } else if (starts_word(c)) {
        word(t);
      } else if (c == '"' || c == '\'') {
        if (auto err = string(t)) return std::unexpected(std::move(*err));
      } else if (auto err = punctuation(t)) {
        return std::unexpected(std::move(*err));
      }
      tokens_.push_back(std::move(t));
    }
    // The list always ends with this token, even for an empty source, so a reader can stop on it
    // instead of checking the length.
    Token eof;
    eof.kind = TokenKind::Eof;
    eof.line = cur_.line();
    eof.column = cur_.column();
    tokens_.push_back(std::move(eof));
    // A member is not moved implicitly on return, so without the move the whole list would be
    // copied. It leaves this lexer spent.
    return std::move(tokens_);
  }

private:
  // Collects the digits without underscores, so `1_000` is parsed as `1000`; underscores are
  // accepted in the integer part only. A leading minus is never part of the text, since it is a
  // token of its own.
  std::optional<XError> number(Token& t) {
    std::string text;
    while (is_ascii_digit(cur_.peek()) || cur_.peek() == '_') {
      char32_t c = cur_.advance();
      if (c != '_') text.push_back(static_cast<char>(c));
    }
    bool is_float = false;
    // The dot belongs to the number only when a digit follows. In `1.x` the number is the integer
    // 1, and the dot becomes the next token.
    if (cur_.peek() == '.' && is_ascii_digit(cur_.peek(1))) {
      is_float = true;
      text.push_back(static_cast<char>(cur_.advance()));
      while (is_ascii_digit(cur_.peek())) text.push_back(static_cast<char>(cur_.advance()));
    }
    if (cur_.peek() == 'e' || cur_.peek() == 'E') {
      // An exponent counts only if a digit follows the optional sign. `1e+5` has its digit two
      // places after the `e` and is a float; in `2e+` nothing is consumed, leaving the integer 2
      // and a word `e`.
      int sign = (cur_.peek(1) == '+' || cur_.peek(1) == '-') ? 1 : 0;
      if (is_ascii_digit(cur_.peek(1 + sign))) {
        is_float = true;
        text.push_back(static_cast<char>(cur_.advance()));
        if (sign) text.push_back(static_cast<char>(cur_.advance()));
        while (is_ascii_digit(cur_.peek())) text.push_back(static_cast<char>(cur_.advance()));
      }
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (is_float) {
      t.kind = TokenKind::Float;
      auto [ptr, ec] = std::from_chars(first, last, t.number);
      // from_chars leaves its output untouched when the value is out of range, so the result has
      // to be worked out separately. Floats become infinity or zero here, whereas integers that do
      // not fit are an error.
      if (ec == std::errc::result_out_of_range) {
        t.number = out_of_range_value(text);
      } else if (ec != std::errc() || ptr != last) {
        return make_error("bad number", t.line, t.column);
      }
    } else {
      t.kind = TokenKind::Integer;
      auto [ptr, ec] = std::from_chars(first, last, t.integer);
      if (ec == std::errc::result_out_of_range) return make_error("integer too large", t.line, t.column);
      if (ec != std::errc() || ptr != last) return make_error("bad number", t.line, t.column);
    }
    return std::nullopt;
  }

  void word(Token& t) {
    std::size_t start = cur_.byte_pos();
    while (!cur_.done() && continues_word(cur_.peek())) cur_.advance();
    std::string_view w = source_.substr(start, cur_.byte_pos() - start);
    // The match is exact and case-sensitive: `IF` is a keyword, `if` an ordinary name.
    if (auto k = keyword_of(w)) {
      t.kind = TokenKind::Keyword;
      t.keyword = *k;
    } else {
      t.kind = TokenKind::Ident;
      t.text = std::string(w);
    }
  }

  std::optional<XError> string(Token& t) {
    char32_t quote = cur_.advance();
    t.kind = TokenKind::String;
    for (;;) {
      if (cur_.done()) return make_error("unterminated string", t.line, t.column);
      char32_t c = cur_.advance();
      // Tested on the raw character before escapes are handled, so an escaped quote never closes
      // the string. The other kind of quote and line breaks are ordinary content.
      if (c == quote) return std::nullopt;
      if (c == '\\') {
        if (cur_.done()) return make_error("unterminated string", t.line, t.column);
        char32_t e = cur_.advance();
        switch (e) {
          case '0':
            c = 0;
            break;
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          // Any other escaped character stands for itself, which covers quotes and the backslash:
          // `\q` gives `q`.
          default:
            c = e;
            break;
        }
      }
      unicode::append_utf8(t.text, c);
    }
  }

  std::optional<XError> punctuation(Token& t) {
    char32_t c = cur_.advance();
    // Takes the longer operator when the next character completes it, so `<=` is one token and `<
    // =` is not.
    auto pair = [&](char32_t next, TokenKind two, TokenKind one) {
      if (cur_.peek() == next) {
        cur_.advance();
        t.kind = two;
      } else {
        t.kind = one;
      }
    };
    switch (c) {
      case '[':
        t.kind = TokenKind::LBracket;
        break;
      case ']':
        t.kind = TokenKind::RBracket;
        break;
      case '(':
        t.kind = TokenKind::LParen;
        break;
      case ')':
        t.kind = TokenKind::RParen;
        break;
      case '{':
        t.kind = TokenKind::LBrace;
        break;
      case '}':
        t.kind = TokenKind::RBrace;
        break;
      case ',':
        t.kind = TokenKind::Comma;
        break;
      case ':':
        t.kind = TokenKind::Colon;
        break;
      case '.':
        t.kind = TokenKind::Dot;
        break;
      case '+':
        t.kind = TokenKind::Plus;
        break;
      case '-':
        t.kind = TokenKind::Minus;
        break;
      case '*':
        t.kind = TokenKind::Star;
        break;
      case '/':
        t.kind = TokenKind::Slash;
        break;
      case '%':
        t.kind = TokenKind::Percent;
        break;
      case '!':
        pair('=', TokenKind::NotEq, TokenKind::Bang);
        break;
      case '<':
        pair('=', TokenKind::LessEq, TokenKind::Less);
        break;
      case '>':
        pair('=', TokenKind::GreaterEq, TokenKind::Greater);
        break;
      case '=':
        if (cur_.peek() != '=')
          return make_error("x assigns with ':' (e.g. `Score: Score + 1`); use '==' to compare", t.line, t.column);
        cur_.advance();
        t.kind = TokenKind::EqEq;
        break;
      case '&':
      case '|':
        // Both characters must be the same: `&&` and `||` are tokens, while a single `&` or the
        // mix `&|` is an error.
        if (cur_.peek() != c)
          return make_error(fmt::format("unexpected character '{}'", char_text(c)), t.line, t.column);
        cur_.advance();
        t.kind = c == '&' ? TokenKind::AndAnd : TokenKind::OrOr;
        break;
      default:
        return make_error(fmt::format("unexpected character '{}'", char_text(c)), t.line, t.column);
    }
    return std::nullopt;
  }

  Cursor cur_;
  std::string_view source_;
  std::vector<Token> tokens_;
};

}  // namespace

DeclaredType keyword_type(Keyword k) {
  switch (k) {
    case Keyword::String:
      return DeclaredType::of(TypeKind::String);
    case Keyword::Integer:
      return DeclaredType::of(TypeKind::Integer);
    case Keyword::Float:
      return DeclaredType::of(TypeKind::Float);
    case Keyword::Bool:
      return DeclaredType::of(TypeKind::Bool);
    case Keyword::Index:
      return DeclaredType::of(TypeKind::Index);
    case Keyword::Object:
      return DeclaredType::of(TypeKind::Object);
    case Keyword::Void:
      return DeclaredType::of(TypeKind::Void);
    case Keyword::Vector:
      return DeclaredType::of(TypeKind::Vector);
    // Answers for ANY and equally for keywords that name no type, such as LOOP, so the result does
    // not tell whether the keyword was a type.
    default:
      return DeclaredType::of(TypeKind::Any);
  }
}

// Compares the kind and the one field that kind uses; line and column are ignored, so the same
// token at two places is equal. `1` and `1.0` differ, being of different kinds.
bool Token::operator==(const Token& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case TokenKind::Keyword:
      return keyword == other.keyword;
    case TokenKind::Integer:
      return integer == other.integer;
    case TokenKind::Float:
      return number == other.number;
    case TokenKind::Ident:
    case TokenKind::String:
      return text == other.text;
    default:
      return true;
  }
}

XResult<std::vector<Token>> tokenize(std::string_view source) { return Lexer(source).run(); }

std::optional<Keyword> keyword_of(std::string_view word) {
  std::size_t n = word.size();
  // A cheap filter that spares most names the search. Keywords are 2 to 7 characters long, except
  // INSTANTIATE with 11; a new keyword of another length needs this test widened or it will never
  // be found.
  if (n < 2 || (n > 7 && n != 11)) return std::nullopt;
  for (int i = 0; i < kKeywordCount; ++i) {
    const auto& k = kKeywords[static_cast<std::size_t>(i)];
    if (k.size() == n && std::memcmp(k.data(), word.data(), n) == 0) return static_cast<Keyword>(i);
  }
  return std::nullopt;
}

std::string_view keyword_text(Keyword k) { return kKeywords[static_cast<std::size_t>(k)]; }

std::string_view punctuation_text(TokenKind kind) {
  switch (kind) {
    case TokenKind::LBracket:
      return "[";
    case TokenKind::RBracket:
      return "]";
    case TokenKind::LParen:
      return "(";
    case TokenKind::RParen:
      return ")";
    case TokenKind::LBrace:
      return "{";
    case TokenKind::RBrace:
      return "}";
    case TokenKind::Comma:
      return ",";
    case TokenKind::Colon:
      return ":";
    case TokenKind::Dot:
      return ".";
    case TokenKind::Plus:
      return "+";
    case TokenKind::Minus:
      return "-";
    case TokenKind::Star:
      return "*";
    case TokenKind::Slash:
      return "/";
    case TokenKind::Percent:
      return "%";
    case TokenKind::EqEq:
      return "==";
    case TokenKind::NotEq:
      return "!=";
    case TokenKind::Less:
      return "<";
    case TokenKind::Greater:
      return ">";
    case TokenKind::LessEq:
      return "<=";
    case TokenKind::GreaterEq:
      return ">=";
    case TokenKind::Bang:
      return "!";
    case TokenKind::AndAnd:
      return "&&";
    case TokenKind::OrOr:
      return "||";
    // Kinds without a fixed spelling, such as names and numbers, give an empty text;
    // describe_token handles those before it asks here.
    default:
      return {};
  }
}

std::string describe_token(const Token& token) {
  switch (token.kind) {
    case TokenKind::Ident:
      return fmt::format("name `{}`", token.text);
    case TokenKind::Keyword:
      return fmt::format("`{}`", keyword_text(token.keyword));
    case TokenKind::Integer:
      // Shows the parsed value, not the spelling: `1_000` is described as number 1000.
      return fmt::format("number {}", token.integer);
    case TokenKind::Float:
      return fmt::format("number {}", shortest_decimal(token.number));
    case TokenKind::String:
      return "string";
    case TokenKind::Eof:
      return "end of file";
    default:
      return fmt::format("`{}`", punctuation_text(token.kind));
  }
}

std::string shortest_decimal(double value) {
  // NaN and the infinities get fixed spellings first, so the conversion below sees finite values
  // only. A literal such as `1e400`, stored as infinity, is therefore shown as `inf`.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // double. That takes at most 24 characters, so the buffer is large enough and the error code
  // needs no test.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return zem::text::expand_exponent(std::string(buf, end));
}

}  // namespace zem_x::lexer
