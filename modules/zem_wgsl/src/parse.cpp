// Lexer and recursive-descent parser for WGSL.
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "ast.hpp"
#include "zem_base/text.hpp"

namespace zem_wgsl {

// Parsing stops at the first error: the throw unwinds straight out of the lexer and parser. That
// is why their methods return no error codes and callers test no results.
void error_at(Loc loc, std::string message) { throw CompileError{loc, std::move(message), false}; }

namespace {

enum class Tok { Ident, Int, Float, Punct, Eof };

// `text` is a view into the source, so the source must outlive the tokens. The parser shortens
// `text` and `loc` in place when it splits a token such as `>>`. An Eof token has empty text, so
// check the kind before reading `text[0]`.
struct Token {
  Tok kind;
  std::string_view text;
  Loc loc;
};

// A fixed set of words, looked up once per name the lexer reads: an open
// hash table of string views. Most names share no first letter and length
// with any word of the set, and one bit test settles those.
class WordSet {
public:
  // Expects words separated by single spaces, each shorter than 64 characters, because a word's
  // length becomes a shift count into a 64-bit mask. The slots keep views into `words`, so that
  // text must live as long as the set; both users pass string literals.
  explicit WordSet(std::string_view words) {
    for (size_t at = 0; at < words.size();) {
      const size_t end = std::min(words.find(' ', at), words.size());
      std::string_view w = words.substr(at, end - at);
      // Linear probing: a word whose slot is taken moves on to the next one, wrapping from 511 to
      // 0. This ends because the table has more slots than words.
      size_t slot = hash(w);
      while (!slots_[slot].empty()) slot = (slot + 1) % kSlots;
      slots_[slot] = w;
      // A non-ASCII first byte shares its entry with an ASCII one after `& 127`. That can cost a
      // needless probe but cannot give a wrong answer, since the slots are compared as whole
      // words.
      lengths_[static_cast<unsigned char>(w[0]) & 127u] |= uint64_t{1} << w.size();
      at = end + 1;
    }
  }
  // For the reserved words, `foo` fails at once: none of them starts with 'f' and has three
  // letters, so bit 3 of that mask is clear. `float` has the length of `final`, so it goes on to
  // be hashed and compared. The size test comes first because a shift by 64 or more is undefined.
  bool contains(std::string_view w) const {
    if (w.empty() || w.size() >= 64 || !(lengths_[static_cast<unsigned char>(w[0]) & 127u] >> w.size() & 1u))
      return false;
    // An empty slot proves the word absent, which holds because words are never removed from the
    // table.
    for (size_t slot = hash(w); !slots_[slot].empty(); slot = (slot + 1) % kSlots)
      if (slots_[slot] == w) return true;
    return false;
  }

private:
  std::array<uint64_t, 128> lengths_{};  // by first letter: a bit for each length
  static constexpr size_t kSlots = 512;  // more than twice the largest set
  static size_t hash(std::string_view w) {
    uint32_t h = 2166136261u;  // FNV-1a
    // The multiplication relies on unsigned wraparound. The cast stops a byte above 127 from being
    // sign-extended into the upper bits where `char` is signed.
    for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h % kSlots;
  }
  std::array<std::string_view, kSlots> slots_{};
};

// Words the language reserves: a module must not contain them at all.
bool is_reserved_word(std::string_view word) {
  // Built on the first call and reused afterwards; the lexer asks for every identifier it reads.
  static const WordSet words(
      "NULL Self abstract active alignas alignof as asm asm_fragment async attribute auto await become "
      "binding_array cast catch class co_await co_return co_yield coherent column_major common compile "
      "compile_fragment concept const_cast consteval constexpr constinit crate debugger decltype "
      "delete demote demote_to_helper do dynamic_cast enum explicit export extends extern external "
      "fallthrough filter final finally friend from fxgroup get goto groupshared highp impl implements "
      "import inline instanceof interface layout lowp macro macro_rules match mediump meta mod module "
      "move mut mutable namespace new nil noexcept noinline nointerpolation non_coherent noncoherent "
      "noperspective null nullptr of operator package packoffset partition pass patch pixelfragment "
      "precise precision premerge priv protected pub public readonly ref regardless register "
      "reinterpret_cast require resource restrict self set shared sizeof smooth snorm static "
      "static_assert static_cast std subroutine super target template this thread_local throw trait "
      "try type typedef typeid typename typeof union unless unorm unsafe unsized use using varying "
      "virtual volatile wgsl where with writeonly yield");
  return words.contains(word);
}

bool is_keyword(std::string_view word) {
  // Keywords leave the lexer as ordinary Ident tokens, and the parser recognises them by text
  // where the grammar wants them. This set is consulted by `declared_name`, to keep them from
  // being declared as names.
  static const WordSet words(
      "alias break case const const_assert continue continuing default diagnostic discard else enable false fn for "
      "if let loop override requires return struct switch true var while");
  return words.contains(word);
}

class Lexer {
public:
  explicit Lexer(std::string_view src) : src_(src) {
    // The line start moves along with the position, so the first character after the mark is still
    // column 1.
    if (src_.starts_with("\xEF\xBB\xBF")) pos_ = line_start_ = 3;  // a UTF-8 byte order mark
  }

  // Turns the whole source into tokens before any parsing starts. Each round skips blanks and
  // comments, notes the position and picks the kind of token from its first character. The list
  // ends with a single Eof token, which the parser relies on as a stop it cannot step past.
  std::vector<Token> run() {
    std::vector<Token> out;
    out.reserve(src_.size() / 3);
    for (;;) {
      skip_space();
      // The length of 1 is provisional. It stays for Eof and for an unexpected character;
      // otherwise it is set once the end of the token is known.
      Loc loc{line_, col(), 1};
      if (pos_ >= src_.size()) {
        out.push_back({Tok::Eof, {}, loc});
        return out;
      }
      size_t start = pos_;
      char c = src_[pos_];
      Tok kind;
      if (is_alpha(c) || c == '_') {
        while (pos_ < src_.size() && (is_alpha(src_[pos_]) || is_digit(src_[pos_]) || src_[pos_] == '_')) ++pos_;
        kind = Tok::Ident;
        std::string_view word = src_.substr(start, pos_ - start);
        // Checked here rather than in the parser, so a reserved word is refused in any position,
        // including as a member name after a '.'.
        if (is_reserved_word(word)) {
          loc.len = static_cast<uint32_t>(word.size());
          error_at(loc, fmt::format("'{}' is a reserved word", word));
        }
      } else if (is_digit(c) || (c == '.' && is_digit(at(1)))) {
        kind = number();
      } else {
        kind = Tok::Punct;
        // Decided on the characters themselves: punctuation is a third of
        // all tokens, and comparing strings for every candidate showed up in
        // every compile.
        const char d = at(1);
        size_t n = 1;
        // The three-character forms must be tried before the pairs: `<<=` also begins with `<<`
        // and would otherwise split into `<<` and `=`.
        if ((c == '<' || c == '>') && d == c && at(2) == '=') {
          n = 3;  // `<<=` and `>>=`
        } else if (two_char_punct(c, d)) {
          n = 2;
        }
        // Longer tokens skip this test because their characters have already been matched. A
        // character outside the list, such as `#`, cannot start a token.
        if (n == 1 && std::string_view("(){}[]<>,;:.@=+-*/%&|^!~").find(c) == std::string_view::npos) {
          unexpected_character(loc);
        }
        pos_ += n;
      }
      loc.len = static_cast<uint32_t>(pos_ - start);
      out.push_back({kind, src_.substr(start, pos_ - start), loc});
    }
  }

private:
  // Columns start at 1 and count bytes, not characters: a two-byte character in a comment moves
  // everything after it on that line by two.
  uint32_t col() const { return static_cast<uint32_t>(pos_ - line_start_ + 1); }
  // The character `k` places ahead, or NUL past the end (NUL is no part of
  // any token, so it never matches).
  char at(size_t k) const { return pos_ + k < src_.size() ? src_[pos_ + k] : '\0'; }
  // `->`, `&&`, `||`, `==`, `!=`, `<=`, `>=`, `<<`, `>>`, `++`, `--` and the
  // compound assignments `+=` .. `^=`.
  static bool two_char_punct(char c, char d) {
    switch (c) {
      case '-':
        return d == '>' || d == '=' || d == '-';
      case '+':
        return d == '=' || d == '+';
      case '&':
      case '|':
        return d == c || d == '=';
      case '<':
      case '>':
        return d == c || d == '=';
      case '=':
      case '!':
      case '*':
      case '/':
      case '%':
      case '^':
        return d == '=';
      default:
        return false;
    }
  }
  // ASCII only, whatever the process's locale.
  static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Quotes the whole character, never one byte of a multi-byte one.
  [[noreturn]] void unexpected_character(Loc loc) const {
    char32_t cp = 0;
    // `n` is the number of bytes the character takes, with 0 standing for an invalid sequence. In
    // that case there is no character to quote, so the message shows the raw byte in hexadecimal.
    size_t n = zem::text::utf8_scalar(src_, pos_, cp);
    if (n == 0) error_at(loc, fmt::format("invalid UTF-8 byte 0x{:02X}", static_cast<unsigned char>(src_[pos_])));
    if (n == 1) {
      // A control character is shown by its code point, so that it does not end up raw in the
      // message.
      if (std::isprint(static_cast<unsigned char>(cp)))
        error_at(loc, fmt::format("unexpected character '{}'", src_[pos_]));
      error_at(loc, fmt::format("unexpected character U+{:04X}", static_cast<uint32_t>(cp)));
    }
    error_at(loc,
             fmt::format("unexpected character '{}' (U+{:04X}); names are limited to ASCII letters, digits and '_'",
                         src_.substr(pos_, n), static_cast<uint32_t>(cp)));
  }

  // Must be called while `pos_` is still on the '\n', because the next line is taken to start one
  // byte after it.
  void newline() {
    ++line_;
    line_start_ = pos_ + 1;
  }

  void skip_space() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        newline();
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (c == '/' && at(1) == '/') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else if (c == '/' && at(1) == '*') {
        // Kept so that an unterminated comment is reported where it opens, not at the end of the
        // file.
        Loc loc{line_, col(), 2};
        int depth = 0;
        do {
          if (pos_ >= src_.size()) error_at(loc, "unterminated block comment");
          if (src_[pos_] == '/' && at(1) == '*') {
            ++depth;
            pos_ += 2;
          } else if (src_[pos_] == '*' && at(1) == '/') {
            --depth;
            pos_ += 2;
          } else {
            if (src_[pos_] == '\n') newline();
            ++pos_;
          }
        } while (depth > 0);
      } else {
        break;
      }
    }
  }

  // Moves `pos_` past one literal and reports its kind; the value is worked out later in
  // `primary`. It must be called on a digit, or on a '.' followed by a digit. A suffix that does
  // not fit the literal is left for the next token: `1.0u` becomes the Float `1.0` and the Ident
  // `u`.
  Tok number() {
    auto digit = [&](size_t p) { return p < src_.size() && is_digit(src_[p]); };
    auto xdigit = [&](size_t p) {
      // `| 0x20` folds upper case onto lower case: 'F' (0x46) becomes 'f' (0x66).
      return p < src_.size() && (is_digit(src_[p]) || ((src_[p] | 0x20) >= 'a' && (src_[p] | 0x20) <= 'f'));
    };
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X')) {
      // Hexadecimal: an integer, or a float with a '.' or a binary exponent.
      pos_ += 2;
      while (xdigit(pos_)) ++pos_;
      bool is_float = false;
      if (pos_ < src_.size() && src_[pos_] == '.') {
        is_float = true;
        ++pos_;
        while (xdigit(pos_)) ++pos_;
      }
      if (pos_ < src_.size() && (src_[pos_] == 'p' || src_[pos_] == 'P')) {
        // Looks ahead with a separate index, so that `pos_` moves only when the exponent has at
        // least one digit. In `0x1p` the token ends after `0x1` and the `p` starts an identifier.
        size_t p = pos_ + 1;
        if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
        if (digit(p)) {
          pos_ = p;
          while (digit(pos_)) ++pos_;
          // A hexadecimal float can carry a suffix only after an exponent. Without one the 'f' has
          // already been read as a digit: `0x1.8f` has the fraction digits 8 and f.
          if (pos_ < src_.size() && (src_[pos_] == 'f' || src_[pos_] == 'h')) ++pos_;
          return Tok::Float;
        }
      }
      if (is_float) return Tok::Float;
      if (pos_ < src_.size() && (src_[pos_] == 'i' || src_[pos_] == 'u')) ++pos_;
      return Tok::Int;
    }
    bool is_float = false;
    while (digit(pos_)) ++pos_;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      // The same lookahead as for hexadecimal exponents: `2e+` yields the Int `2`, and the rest is
      // read as further tokens.
      size_t p = pos_ + 1;
      if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
      if (digit(p)) {
        is_float = true;
        pos_ = p;
        while (digit(pos_)) ++pos_;
      }
    }
    // An 'f' or 'h' makes the literal a float even without a point or exponent, as in `1f`.
    if (pos_ < src_.size() && (src_[pos_] == 'f' || src_[pos_] == 'h')) {
      ++pos_;
      return Tok::Float;
    }
    if (!is_float && pos_ < src_.size() && (src_[pos_] == 'i' || src_[pos_] == 'u')) {
      ++pos_;
      return Tok::Int;
    }
    return is_float ? Tok::Float : Tok::Int;
  }

  std::string_view src_;
  size_t pos_ = 0;
  size_t line_start_ = 0;
  uint32_t line_ = 1;
};

// Whether a hexadecimal float literal (without suffix) is exactly an f32.
// The significand counts up to 16 significant digits; later ones are
// dropped, as the language allows.
bool exact_in_f32(std::string_view text) {
  // Starts after the `0x`. The caller must have removed the suffix, because the exponent loop
  // below treats every remaining character as a decimal digit.
  size_t i = 2;
  uint64_t mantissa = 0;
  int taken = 0;      // significant digits in `mantissa`
  int64_t scale = 0;  // binary exponent of the last digit taken
  bool point = false;
  for (; i < text.size() && (std::isxdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    const int digit =
        std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : (std::tolower(text[i]) - 'a' + 10);
    // Leading zeros are not significant, but those after the point still shift the value. In
    // `0x0.01` the skipped fraction zero gives a scale of -4 and the 1 lowers it to -8, so the
    // value is 1 * 2^-8.
    if (taken == 0 && digit == 0) {
      if (point) scale -= 4;
      continue;
    }
    // Sixteen digits of four bits fill the 64-bit mantissa exactly, so it cannot overflow. A digit
    // dropped before the point still makes the number 16 times larger, hence the +4; one dropped
    // after the point changes nothing.
    if (taken < 16) {
      mantissa = mantissa * 16 + static_cast<uint64_t>(digit);
      ++taken;
      if (point) scale -= 4;
    } else if (!point) {
      scale += 4;
    }
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'p' || text[i] == 'P')) {
    ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // The cap keeps a very long exponent from overflowing. A value that large is already far
    // outside the range of f32, so the exact number no longer matters.
    for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1 << 20);
    if (negative) exponent = -exponent;
  }
  // Zero is exact whatever its exponent, and it has no set bit for the two counts below to find.
  if (mantissa == 0) return true;
  // `low` and `high` are the powers of two of the lowest and highest set bits. `0x1.8p1` gives
  // mantissa 0x18, scale -4 and exponent 1, so low is 0 and high is 1: the value 3, which fits.
  // `0x1.000001p0` gives low -24 and high 0; the span of 24 needs 25 bits, so it is refused.
  const int64_t low = scale + exponent + std::countr_zero(mantissa);
  const int64_t high = scale + exponent + 63 - std::countl_zero(mantissa);
  // At most 24 significant bits, none below the smallest subnormal; the
  // range check is the caller's.
  return high - low < 24 && low >= -149;
}

// Names that take a template list in expressions (`vec3<f32>(...)`).
bool is_template_generator(std::string_view name) {
  // After one of these names a '<' in an expression opens a template list; after any other name it
  // is the less-than operator, so `i < n` stays a comparison. `type()` needs no such test, since
  // there a '<' can only open a list.
  static const std::unordered_set<std::string_view> names = {"vec2",
                                                             "vec3",
                                                             "vec4",
                                                             "mat2x2",
                                                             "mat2x3",
                                                             "mat2x4",
                                                             "mat3x2",
                                                             "mat3x3",
                                                             "mat3x4",
                                                             "mat4x2",
                                                             "mat4x3",
                                                             "mat4x4",
                                                             "array",
                                                             "ptr",
                                                             "atomic",
                                                             "bitcast",
                                                             "texture_1d",
                                                             "texture_2d",
                                                             "texture_2d_array",
                                                             "texture_3d",
                                                             "texture_cube",
                                                             "texture_cube_array",
                                                             "texture_multisampled_2d",
                                                             "texture_storage_1d",
                                                             "texture_storage_2d",
                                                             "texture_storage_2d_array",
                                                             "texture_storage_3d"};
  return names.contains(name);
}

class Parser {
public:
  // The lexer runs to the end here, so a bad character anywhere in the source is reported before
  // any syntax error.
  explicit Parser(std::string_view src) : toks_(Lexer(src).run()) {}

  // Directives are accepted only ahead of the first declaration. Once the first loop ends, a later
  // `enable` reaches `global_decl` and fails there as an unexpected token.
  Module module() {
    Module m;
    while (is("enable") || is("requires") || is("diagnostic")) {
      if (accept("diagnostic")) {
        m.diagnostics.push_back(diagnostic_control(cur().loc));
        expect(";");
        continue;
      }
      // Remembered before the word is consumed, because the names after `requires` go through the
      // same loop but are not stored.
      bool enable = is("enable");
      next();
      do {
        Token t = expect_ident("an extension name");
        if (enable) m.enables.emplace_back(std::string(t.text), t.loc);
      } while (accept(","));
      expect(";");
    }
    while (!at_end()) {
      // Stray semicolons between declarations are skipped and leave nothing in the tree.
      if (accept(";")) continue;
      m.decls.push_back(global_decl());
    }
    return m;
  }

private:
  // Deep nesting ends in a diagnostic instead of exhausting the stack. The
  // parser builds left-deep chains (`a*b*c`, `v.x.y`, `a[0][1]`) in a loop,
  // but every later pass recurses over the tree, so a node's height counts
  // towards the same limit as the statements around it.
  static constexpr int kMaxDepth = 200;
  // Held as a local for the length of one recursive call. `type`, `statement`, `unary` and each
  // `else if` take one. Parentheses, call arguments and indices need none of their own, because
  // every expression inside them passes through `unary`.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) error_at(p.cur().loc, "expression or statement nesting is too deep");
    }
    ~DepthGuard() { --p.depth_; }
  };

  // Sets the height of a node just built from its operands.
  void measure(Expr& e) const {
    // A node is one higher than its tallest operand, so the operands must be moved into it and
    // measured first. Leaves are not measured and keep the depth they were built with.
    uint32_t h = 0;
    if (e.lhs) h = std::max(h, e.lhs->depth);
    if (e.rhs) h = std::max(h, e.rhs->depth);
    for (auto& a : e.args) h = std::max(h, a->depth);
    e.depth = h + 1;
    // `depth_` is the nesting around the node and `e.depth` the height below it. Their sum is what
    // a recursive walk has to go through, so a long chain such as `a+b+c+...` hits the limit even
    // though it was parsed in a loop.
    if (static_cast<int64_t>(e.depth) + depth_ > kMaxDepth) {
      error_at(e.loc, "expression or statement nesting is too deep");
    }
  }

  const Token& cur() const { return toks_[i_]; }
  // Clamped to the final Eof token, so looking ahead near the end is always in range.
  const Token& peek(size_t n = 1) const { return toks_[std::min(i_ + n, toks_.size() - 1)]; }
  bool at_end() const { return cur().kind == Tok::Eof; }
  // Number literals and Eof are left out, so this matches only punctuation and words. The whole
  // text is compared: `is("const")` is false on `const_assert`, and `is(">")` is false on `>>`.
  bool is(std::string_view text) const {
    return (cur().kind == Tok::Punct || cur().kind == Tok::Ident) && cur().text == text;
  }
  // Stays on Eof once it gets there. The token is returned by value, so the caller's copy is
  // unaffected by later in-place splitting.
  Token next() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  bool accept(std::string_view text) {
    if (!is(text)) return false;
    next();
    return true;
  }

  [[noreturn]] void unexpected(std::string_view what) {
    // Handled apart because an Eof token has no text to quote.
    if (at_end()) error_at(cur().loc, fmt::format("expected {}, found end of file", what));
    error_at(cur().loc, fmt::format("expected {}, found '{}'", what, cur().text));
  }

  Token expect(std::string_view text) {
    if (!is(text)) unexpected(fmt::format("'{}'", text));
    return next();
  }

  Token expect_ident(std::string_view what) {
    if (cur().kind != Tok::Ident) unexpected(what);
    return next();
  }

  // The name a declaration introduces: not a keyword, not `_`, not `__...`.
  Token declared_name(std::string_view what) {
    // Reserved words need no test here, since the lexer has already refused them.
    Token n = expect_ident(what);
    if (is_keyword(n.text)) error_at(n.loc, fmt::format("'{}' is a keyword and cannot be used as a name", n.text));
    if (n.text == "_") error_at(n.loc, "'_' cannot be used as a name");
    if (n.text.starts_with("__")) error_at(n.loc, fmt::format("'{}': names must not start with '__'", n.text));
    return n;
  }

  // Closes a template list; `>>`, `>=` and `>>=` give up their first '>'.
  void expect_template_close() {
    // In `array<vec2<f32>>` the inner list turns `>>` into `>` and leaves it as the current token
    // for the outer list. In `var a: vec2<f32>=b;` the `>=` becomes the `=` that introduces the
    // value. The index does not advance in these cases, only the token shrinks.
    Token& t = toks_[i_];
    if (t.kind == Tok::Punct && t.text.size() > 1 && t.text[0] == '>') {
      t.text.remove_prefix(1);
      t.loc.col += 1;
      t.loc.len -= 1;
      return;
    }
    expect(">");
  }

  // `--` is a decrement only after the target of a statement; inside an
  // expression it is two minus signs. This takes the first of them and
  // leaves the second as the current token.
  Token take_first_minus() {
    // Call only when `at_minus_minus()` holds. The stored token is rewritten to its second '-',
    // one column further on, and the position does not advance, so the next read sees that '-'.
    Token& t = toks_[i_];
    Token first = t;
    first.text.remove_suffix(1);
    first.loc.len = 1;
    t.text.remove_prefix(1);
    t.loc.col += 1;
    t.loc.len = 1;
    return first;
  }
  bool at_minus_minus() const { return cur().kind == Tok::Punct && cur().text == "--"; }

  // `(severity, rule)` of a diagnostic directive or attribute.
  DiagnosticFilter diagnostic_control(Loc loc) {
    DiagnosticFilter f;
    f.loc = loc;
    expect("(");
    Token sev = expect_ident("a diagnostic severity");
    if (sev.text != "error" && sev.text != "warning" && sev.text != "info" && sev.text != "off") {
      error_at(sev.loc,
               fmt::format("unknown diagnostic severity '{}'; expected error, warning, info or off", sev.text));
    }
    f.severity = sev.text;
    expect(",");
    f.rule = expect_ident("a diagnostic rule name").text;
    // A rule is one name or two joined by a dot, and is stored as a single string with the dot in
    // it.
    if (accept(".")) f.rule += "." + std::string(expect_ident("a diagnostic rule name").text);
    accept(",");
    expect(")");
    return f;
  }

  // Reads zero or more attributes and returns an empty list if there is no '@', so callers need
  // not check first. Whether an attribute suits the thing it stands on is not decided here.
  Attributes attributes() {
    Attributes attrs;
    while (is("@")) {
      // Taken separately because its arguments are a severity and a rule name, not expressions
      // like those of the other attributes.
      if (peek().text == "diagnostic") {
        Token at = next();
        next();
        Attribute a{at.loc, "diagnostic", {}, {}};
        a.filter = diagnostic_control(at.loc);
        attrs.push_back(std::move(a));
        continue;
      }
      Token at = next();
      Token name = expect_ident("an attribute name");
      static const std::unordered_set<std::string_view> known = {
          "group",  "binding",  "location", "builtin",        "interpolate", "invariant",   "workgroup_size",
          "vertex", "fragment", "compute",  "ray_generation", "miss",        "closest_hit", "incoming_payload",
          "align",  "size",     "id",       "must_use",       "diagnostic",  "const",       "blend_src"};
      if (!known.contains(name.text)) error_at(name.loc, fmt::format("unknown attribute '@{}'", name.text));
      Attribute a{at.loc, std::string(name.text), {}, {}};
      a.loc.len = name.loc.col + name.loc.len - at.loc.col;
      if (accept("(")) {
        // The usual shape for comma lists in this parser: testing for the closing token again
        // after each comma allows a trailing one, while a missing comma leaves the loop and makes
        // `expect` report the error.
        while (!is(")")) {
          a.args.push_back(expression());
          if (!accept(",")) break;
        }
        expect(")");
      }
      attrs.push_back(std::move(a));
    }
    return attrs;
  }

  // Reads a name and an optional template list. It is not checked here that the name stands for a
  // type. The guard bounds nested lists such as `array<array<...>>`.
  TypePtr type() {
    DepthGuard guard(*this);
    Token name = expect_ident("a type");
    auto t = std::make_unique<TypeExpr>();
    t->loc = name.loc;
    t->name = name.text;
    if (is("<")) {
      next();
      template_args(*t);
    }
    return t;
  }

  // Called with the '<' already consumed, from `type` and from `primary`. At least one argument is
  // required: an empty list fails when the '>' is read as the start of an expression.
  void template_args(TypeExpr& t) {
    for (;;) {
      TemplateArg arg;
      if (cur().kind == Tok::Ident) {
        std::string_view n = peek().text;
        // A lone identifier is ambiguous without knowing what it names, so it is stored as a type:
        // in `array<f32, N>` both `f32` and `N` become type arguments, while `N + 1` becomes an
        // expression. The Punct test also protects `n[0]`, since Eof has empty text.
        if (peek().kind == Tok::Punct && (n == "," || n[0] == '>' || n == "<")) {
          arg.type = type();
        } else {
          arg.expr = expression_no_gt();
        }
      } else {
        arg.expr = expression_no_gt();
      }
      t.args.push_back(std::move(arg));
      if (!accept(",")) break;
      // After a comma, any token starting with '>' means the list is over, even one that
      // `expect_template_close` has yet to split.
      if (is(">") || is(">>") || is(">=") || is(">>=")) break;  // trailing comma
    }
    expect_template_close();
  }

  // `@attrs name: type`, a struct member or a function parameter.
  template <typename T>
  T typed_name(std::string_view what) {
    // T must offer `attrs`, `loc`, `name` and `type`. The location is that of the name, not of the
    // attributes before it.
    T x;
    x.attrs = attributes();
    Token n = declared_name(what);
    x.loc = n.loc;
    x.name = n.text;
    expect(":");
    x.type = type();
    return x;
  }

  std::unique_ptr<Decl> global_decl() {
    auto d = std::make_unique<Decl>();
    d->attrs = attributes();
    // Taken after the attributes, so it points at the word that introduces the declaration.
    d->loc = cur().loc;
    if (accept("struct")) {
      d->kind = DeclKind::Struct;
      Token n = declared_name("a struct name");
      d->name = n.text;
      d->name_loc = n.loc;
      expect("{");
      while (!is("}")) {
        d->members.push_back(typed_name<StructMember>("a member name"));
        if (!accept(",")) break;
      }
      expect("}");
      accept(";");
    } else if (accept("alias")) {
      d->kind = DeclKind::Alias;
      Token n = declared_name("an alias name");
      d->name = n.text;
      d->name_loc = n.loc;
      expect("=");
      d->type = type();
      expect(";");
    } else if (is("var")) {
      d->kind = DeclKind::Var;
      var_head(d->address_space, d->access, d->space_loc);
      Token n = declared_name("a variable name");
      d->name = n.text;
      d->name_loc = n.loc;
      if (accept(":")) d->type = type();
      if (accept("=")) d->value = expression();
      expect(";");
    } else if (is("const") || is("override")) {
      d->kind = is("const") ? DeclKind::Const : DeclKind::Override;
      next();
      Token n = declared_name("a constant name");
      d->name = n.text;
      d->name_loc = n.loc;
      if (accept(":")) d->type = type();
      // An `override` may go without a value, but a `const` may not.
      if (accept("="))
        d->value = expression();
      else if (d->kind == DeclKind::Const)
        unexpected("'='");
      expect(";");
    } else if (accept("const_assert")) {
      d->kind = DeclKind::ConstAssert;
      d->value = expression();
      expect(";");
    } else if (accept("fn")) {
      d->kind = DeclKind::Fn;
      Token n = declared_name("a function name");
      d->name = n.text;
      d->name_loc = n.loc;
      expect("(");
      while (!is(")")) {
        d->params.push_back(typed_name<Param>("a parameter name"));
        if (!accept(",")) break;
      }
      expect(")");
      if (accept("->")) {
        // Attributes after the arrow belong to the returned value and are kept apart from those of
        // the function itself.
        d->ret_attrs = attributes();
        d->ret = type();
      }
      d->body = block(d->body_attrs);
    } else {
      unexpected("a declaration");
    }
    return d;
  }

  // Leaves all three outputs untouched when there is no `<...>`, so an empty `space` tells the
  // caller that none was written.
  void var_head(std::string& space, std::string& access, Loc& space_loc) {
    expect("var");
    if (accept("<")) {
      space_loc = cur().loc;
      space = expect_ident("an address space").text;
      if (accept(",")) access = expect_ident("an access mode").text;
      expect_template_close();
    }
  }

  // A compound statement: attributes, then statements in braces.
  std::vector<StmtPtr> block(Attributes& attrs) {
    // Stored through the parameter because each caller has its own place for them: the body of a
    // statement, an `else` or a switch case.
    attrs = attributes();
    expect("{");
    std::vector<StmtPtr> out;
    while (!is("}")) {
      // Without this the end of the file would be read as a statement and reported as a missing
      // expression instead of a missing brace.
      if (at_end()) unexpected("'}'");
      out.push_back(statement());
    }
    next();
    return out;
  }

  StmtPtr make(StmtKind k, Loc loc) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->loc = loc;
    return s;
  }

  // The attributes are read first but attached last, since the node does not exist until the body
  // has been parsed. The guard covers both steps and counts one level for each nested statement.
  StmtPtr statement() {
    DepthGuard guard(*this);
    Attributes attrs = attributes();
    StmtPtr s = statement_body();
    s->attrs = std::move(attrs);
    return s;
  }

  StmtPtr statement_body() {
    Loc loc = cur().loc;
    // `statement` has already taken any attributes in front of the brace, so they end up in
    // `attrs`, and `block` finds none left for `body_attrs`.
    if (is("{")) {
      auto s = make(StmtKind::Block, loc);
      s->body = block(s->body_attrs);
      return s;
    }
    if (accept(";")) return make(StmtKind::Empty, loc);
    if (accept("return")) {
      auto s = make(StmtKind::Return, loc);
      // Without a value `s->value` is left unset, which marks a bare `return;`.
      if (!is(";")) s->value = expression();
      expect(";");
      return s;
    }
    if (accept("if")) return if_rest(loc);
    if (accept("switch")) {
      auto s = make(StmtKind::Switch, loc);
      s->value = expression();
      s->body_attrs = attributes();
      expect("{");
      while (!is("}")) {
        // The end of the file cannot keep this loop going, because `expect("case")` fails on it.
        SwitchCase c;
        c.loc = cur().loc;
        if (accept("default")) {
          c.has_default = true;
        } else {
          expect("case");
          do {
            // Reached after a trailing comma, as in `case 1, 2, {`: the selectors are over and the
            // body, or the optional colon before it, comes next.
            if (is("{") || is(":") || is("@")) break;
            // `default` may stand among the selectors, as in `case 1, default`. It sets the same
            // flag as a bare `default` clause.
            if (accept("default"))
              c.has_default = true;
            else
              c.selectors.push_back(expression());
          } while (accept(","));
        }
        accept(":");
        c.body = block(c.attrs);
        s->cases.push_back(std::move(c));
      }
      next();
      return s;
    }
    if (accept("loop")) {
      auto s = make(StmtKind::Loop, loc);
      s->body_attrs = attributes();
      expect("{");
      while (!is("}")) {
        if (at_end()) unexpected("'}'");
        // Leaving the loop right after the continuing block, with a '}' expected next, makes that
        // block the last thing in the body.
        if (accept("continuing")) {
          s->continuing_attrs = attributes();
          expect("{");
          while (!is("}")) {
            // `break if` takes two tokens to recognise; a `break` without `if` goes on to
            // `statement`. Leaving the loop here means only the closing brace can follow the
            // condition.
            if (is("break") && peek().text == "if") {
              next();
              next();
              s->break_if = expression();
              expect(";");
              break;
            }
            s->continuing.push_back(statement());
          }
          expect("}");
          break;
        }
        s->body.push_back(statement());
      }
      expect("}");
      return s;
    }
    if (accept("for")) {
      auto s = make(StmtKind::For, loc);
      expect("(");
      // Each of the three parts may be missing and is then left unset. Only the first may declare
      // a variable.
      if (!is(";")) s->init = simple_statement(true);
      expect(";");
      if (!is(";")) s->value = expression();
      expect(";");
      if (!is(")")) s->update = simple_statement(false);
      expect(")");
      s->body = block(s->body_attrs);
      return s;
    }
    if (accept("while")) {
      auto s = make(StmtKind::While, loc);
      s->value = expression();
      s->body = block(s->body_attrs);
      return s;
    }
    if (accept("break")) {
      // A valid `break if` is consumed by the `loop` branch and never gets here, so the mistake
      // can be given its own message.
      if (is("if")) error_at(cur().loc, "'break if' is only allowed at the end of a continuing block");
      expect(";");
      return make(StmtKind::Break, loc);
    }
    if (accept("continue")) {
      expect(";");
      return make(StmtKind::Continue, loc);
    }
    if (accept("discard")) {
      expect(";");
      return make(StmtKind::Discard, loc);
    }
    if (accept("const_assert")) {
      auto s = make(StmtKind::ConstAssert, loc);
      s->value = expression();
      expect(";");
      return s;
    }
    auto s = simple_statement(true);
    expect(";");
    return s;
  }

  // The statement around an `if` counts it once; each `else if` is an `if`
  // nested in the one before, one level deeper.
  StmtPtr if_rest(Loc loc) {
    auto s = make(StmtKind::If, loc);
    s->value = expression();
    s->body = block(s->body_attrs);
    if (accept("else")) {
      if (is("if")) {
        // Needed because `if_rest` calls itself without going through `statement`; a long chain of
        // `else if` would otherwise recurse unchecked. The guard lives until the rest of the chain
        // has been parsed.
        DepthGuard guard(*this);
        Loc l = next().loc;
        s->else_body.push_back(if_rest(l));
      } else {
        s->else_body = block(s->else_attrs);
      }
    }
    return s;
  }

  // Declarations, assignments, increments and calls (also the parts of `for`).
  StmtPtr simple_statement(bool allow_decl) {
    // Leaves the closing semicolon to the caller, because the last part of a `for` header ends at
    // a ')' instead.
    Loc loc = cur().loc;
    if (allow_decl && (is("let") || is("const"))) {
      // The kind is read from the current word, so the node has to be made before `next()` moves
      // past it.
      auto s = make(is("let") ? StmtKind::Let : StmtKind::Const, loc);
      next();
      Token n = declared_name("a name");
      s->name = n.text;
      s->name_loc = n.loc;
      if (accept(":")) s->type = type();
      expect("=");
      s->value = expression();
      return s;
    }
    if (allow_decl && is("var")) {
      auto s = make(StmtKind::Var, loc);
      // Filled in only when an address space is written, which is also the only case in which it
      // is read.
      Loc sl;
      var_head(s->address_space, s->access, sl);
      if (!s->address_space.empty() && s->address_space != "function") {
        error_at(sl, fmt::format("address space '{}' is not allowed inside a function", s->address_space));
      }
      Token n = declared_name("a variable name");
      s->name = n.text;
      s->name_loc = n.loc;
      if (accept(":")) s->type = type();
      if (accept("=")) s->value = expression();
      return s;
    }
    // Discards a value: the Assign node gets no target, which is how it differs from an ordinary
    // assignment.
    if (is("_") && peek().text == "=") {
      next();
      next();
      auto s = make(StmtKind::Assign, loc);
      s->value = expression();
      return s;
    }
    // Reads the target with `unary`, not `expression`. That covers `*p` and `a[i].x` but stops
    // before a binary operator, so a `--` after the target is still whole for the test below and
    // is not taken as a subtraction.
    ExprPtr lhs = unary();
    if (accept("++")) {
      auto s = make(StmtKind::Increment, loc);
      s->target = std::move(lhs);
      return s;
    }
    if (accept("--")) {
      auto s = make(StmtKind::Decrement, loc);
      s->target = std::move(lhs);
      return s;
    }
    static const std::pair<std::string_view, Op> compound[] = {
        {"+=", Op::Add}, {"-=", Op::Sub}, {"*=", Op::Mul}, {"/=", Op::Div},  {"%=", Op::Rem},
        {"&=", Op::And}, {"|=", Op::Or},  {"^=", Op::Xor}, {"<<=", Op::Shl}, {">>=", Op::Shr}};
    // The lexer has already joined these into single tokens, so the order of the table does not
    // matter.
    for (auto& [text, op] : compound) {
      if (accept(text)) {
        auto s = make(StmtKind::Assign, loc);
        s->target = std::move(lhs);
        s->compound = true;
        s->op = op;
        s->value = expression();
        return s;
      }
    }
    if (accept("=")) {
      auto s = make(StmtKind::Assign, loc);
      s->target = std::move(lhs);
      s->value = expression();
      return s;
    }
    // An expression alone is a statement only if it is a call. Something like `a;` falls through
    // to the error.
    if (lhs->kind == ExprKind::Call) {
      auto s = make(StmtKind::Call, loc);
      s->value = std::move(lhs);
      return s;
    }
    unexpected("'=' or a statement");
  }

  // Binary operators by precedence, loosest first.
  struct BinOp {
    std::string_view text;
    Op op;
    // A higher number binds tighter.
    int prec;
  };

  // Looks at the current token without consuming it; an empty result means that the operand just
  // read ends the expression.
  std::optional<BinOp> binop() const {
    static constexpr BinOp ops[] = {{"||", Op::LogOr, 1}, {"&&", Op::LogAnd, 2}, {"|", Op::Or, 3},  {"^", Op::Xor, 4},
                                    {"&", Op::And, 5},    {"==", Op::Eq, 6},     {"!=", Op::Ne, 6}, {"<", Op::Lt, 7},
                                    {"<=", Op::Le, 7},    {">", Op::Gt, 7},      {">=", Op::Ge, 7}, {"<<", Op::Shl, 8},
                                    {">>", Op::Shr, 8},   {"+", Op::Add, 9},     {"-", Op::Sub, 9}, {"*", Op::Mul, 10},
                                    {"/", Op::Div, 10},   {"%", Op::Rem, 10}};
    if (cur().kind != Tok::Punct) return std::nullopt;
    if (at_minus_minus()) return BinOp{"-", Op::Sub, 9};  // a subtraction of a negation
    const std::string_view t = cur().text;
    for (auto& o : ops) {
      if (t[0] == o.text[0] && t == o.text) {
        // Inside a template list this stops at `>`, `>=` and `>>` alike, since each begins with
        // the '>' that closes it.
        if (no_gt_ && o.text[0] == '>') return std::nullopt;
        return o;
      }
    }
    return std::nullopt;
  }

  // Clears the flag and restores it afterwards, so that a '>' inside brackets is an operator
  // again: in `array<f32, (8 >> 1)>` the shift is read as one, and the final '>' still closes the
  // list.
  ExprPtr expression() {
    bool saved = no_gt_;
    no_gt_ = false;
    auto e = binary(1);
    no_gt_ = saved;
    return e;
  }

  // Inside a template list a '>' closes the list instead of comparing.
  ExprPtr expression_no_gt() {
    bool saved = no_gt_;
    no_gt_ = true;
    auto e = binary(1);
    no_gt_ = saved;
    return e;
  }

  // Precedence climbing: takes operators that bind at least as tightly as `min_prec` and leaves
  // looser ones to the caller. The right side asks for one level more, which makes equal operators
  // group to the left: in `a - b - c` the right side of the first '-' is only `b`, giving `(a - b)
  // - c`. In `a + b * c` it takes all of `b * c`.
  ExprPtr binary(int min_prec) {
    ExprPtr lhs = unary();
    for (;;) {
      auto o = binop();
      if (!o || o->prec < min_prec) return lhs;
      // For `a--b` this uses up the first '-' and leaves the second as current, so the right
      // operand is read as `-b`.
      Token t = at_minus_minus() ? take_first_minus() : next();
      ExprPtr rhs = binary(o->prec + 1);
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Binary;
      e->loc = t.loc;
      e->op = o->op;
      e->lhs = std::move(lhs);
      e->rhs = std::move(rhs);
      measure(*e);
      lhs = std::move(e);
    }
  }

  // Reads prefix operators from the outside in by calling itself. Postfix forms bind tighter, so
  // `-v.x` negates `v.x` and `&a[0]` is the address of the element.
  ExprPtr unary() {
    DepthGuard guard(*this);
    static const std::pair<std::string_view, Op> ops[] = {
        {"-", Op::Neg}, {"!", Op::Not}, {"~", Op::BitNot}, {"&", Op::AddrOf}, {"*", Op::Deref}};
    if (cur().kind == Tok::Punct) {
      for (auto& [text, op] : ops) {
        // The length test keeps `&&` or `-=` from matching on the first character alone. `--x` is
        // let through as two negations, one for each half of the token.
        if ((cur().text.size() == 1 && cur().text[0] == text[0]) || (text == "-" && at_minus_minus())) {
          Token t = at_minus_minus() ? take_first_minus() : next();
          auto e = std::make_unique<Expr>();
          e->kind = ExprKind::Unary;
          e->loc = t.loc;
          e->op = op;
          e->lhs = unary();
          measure(*e);
          return e;
        }
      }
      if (cur().text == "&&") {  // `&&x` is two address-of operators
        error_at(cur().loc, "expected an expression, found '&&'");
      }
    }
    return postfix(primary());
  }

  // Each `[i]` or `.name` wraps what has been read so far, so `a[0].x` is a Member node whose left
  // side is the Index node. Each new node is measured, because the loop itself adds nothing to
  // `depth_`.
  ExprPtr postfix(ExprPtr e) {
    for (;;) {
      if (is("[")) {
        Token t = next();
        auto x = std::make_unique<Expr>();
        x->kind = ExprKind::Index;
        x->loc = t.loc;
        x->lhs = std::move(e);
        x->rhs = expression();
        expect("]");
        measure(*x);
        e = std::move(x);
      } else if (is(".")) {
        next();
        Token n = expect_ident("a member name");
        auto x = std::make_unique<Expr>();
        x->kind = ExprKind::Member;
        x->loc = n.loc;
        x->name = n.text;
        x->lhs = std::move(e);
        measure(*x);
        e = std::move(x);
      } else {
        return e;
      }
    }
  }

  // Reads a literal, a name, a call or a parenthesised expression. The token is copied first
  // because its text and location are still needed after `next()`.
  ExprPtr primary() {
    Token t = cur();
    auto e = std::make_unique<Expr>();
    e->loc = t.loc;
    if (t.kind == Tok::Int) {
      next();
      e->kind = ExprKind::IntLit;
      std::string text(t.text);
      if (!text.empty() && (text.back() == 'i' || text.back() == 'u')) {
        e->suffix = text.back();
        text.pop_back();
      }
      const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
      if (hex && text.size() == 2) error_at(t.loc, fmt::format("hexadecimal literal '{}' has no digits", t.text));
      // A leading zero would read as octal in other languages.
      if (!hex && text.size() > 1 && text[0] == '0') {
        error_at(t.loc, fmt::format("integer literal '{}' must not start with 0", t.text));
      }
      // `strtoull` reports overflow through `errno` and does not clear it on success, so an old
      // value has to be reset first. Base 0 lets it read the `0x` prefix itself. The second limit
      // keeps the value within the signed 64-bit `ival`.
      errno = 0;
      char* end = nullptr;
      unsigned long long v = std::strtoull(text.c_str(), &end, 0);
      if (errno == ERANGE || v > 0x7FFFFFFFFFFFFFFFull) error_at(t.loc, "integer literal is out of range");
      e->ival = static_cast<int64_t>(v);
      return e;
    }
    if (t.kind == Tok::Float) {
      next();
      e->kind = ExprKind::FloatLit;
      std::string text(t.text);
      bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
      bool suffixed = !hex || text.find_first_of("pP") != std::string::npos;  // 'f' is a hex digit
      if (suffixed && (text.back() == 'f' || text.back() == 'h')) {
        e->suffix = text.back();
        text.pop_back();
      }
      // Some digit must come before the exponent. In `0x.8p1` the digit is at index 3 and the 'p'
      // at 4, which passes; in `0x.p1` the first digit is at 4, after the 'p' at 3. For `0x.` both
      // searches find nothing and compare equal, which is also an error.
      if (hex && text.find_first_of("0123456789abcdefABCDEF", 2) >= text.find_first_of("pP")) {
        error_at(t.loc, fmt::format("hexadecimal literal '{}' has no digits", t.text));
      }
      // `08f` is no number; `08.5f` and `08e1f` are.
      if (!hex && e->suffix && text.size() > 1 && text[0] == '0' && text.find_first_of(".eE") == std::string::npos) {
        error_at(t.loc, fmt::format("float literal '{}' must not start with 0", t.text));
      }
      e->fval = std::strtod(text.c_str(), nullptr);
      if (std::isinf(e->fval)) error_at(t.loc, "float literal is out of range");
      if (e->suffix == 'f') {
        const float f = static_cast<float>(e->fval);
        if (std::isinf(f)) error_at(t.loc, "float literal is out of range for f32");
        // A decimal literal rounds to the nearest f32; a hexadecimal one must be one.
        if (hex && !exact_in_f32(text)) error_at(t.loc, "float literal cannot be represented exactly in f32");
        // Stores the value already rounded to f32, so later uses see the same number an f32 would
        // hold.
        e->fval = f;
      }
      return e;
    }
    if (t.kind == Tok::Ident) {
      if (t.text == "true" || t.text == "false") {
        next();
        e->kind = ExprKind::BoolLit;
        e->ival = t.text == "true";
        return e;
      }
      next();
      auto callee = std::make_unique<TypeExpr>();
      callee->loc = t.loc;
      callee->name = t.text;
      // Both conditions are needed: a '<' after any other name is left for `binop` to read as a
      // comparison.
      if (is("<") && is_template_generator(t.text)) {
        next();
        template_args(*callee);
      }
      if (is("(")) {
        next();
        e->kind = ExprKind::Call;
        e->callee = std::move(callee);
        while (!is(")")) {
          e->args.push_back(expression());
          if (!accept(",")) break;
        }
        expect(")");
        measure(*e);
        return e;
      }
      // A name with a template list has to be called here; `vec3<f32>` on its own is not a value.
      if (!callee->args.empty()) unexpected("'('");
      e->kind = ExprKind::Ident;
      e->name = t.text;
      return e;
    }
    if (accept("(")) {
      // Parentheses leave no node of their own; the shape of the tree alone records the grouping.
      auto inner = expression();
      expect(")");
      return inner;
    }
    unexpected("an expression");
  }

  // Keeps its size after construction and ends in Eof, so `i_` is always a valid index. Splitting
  // a token rewrites an entry in place.
  std::vector<Token> toks_;
  size_t i_ = 0;
  // True while reading an expression directly inside a template list; see `binop`.
  bool no_gt_ = false;
  // Number of DepthGuards alive, that is, the nesting around the current token.
  int depth_ = 0;
};

}  // namespace

// Returns a complete module or throws CompileError; no partial result is returned.
Module parse(std::string_view source) { return Parser(source).module(); }

}  // namespace zem_wgsl
