// A strict TOML reader that keeps byte ranges, document order and integer
// literals up to 128 bits, which the typed reading layer needs for its
// error texts.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_toml/document.hpp"

namespace zem_toml {
namespace {

// Bounds both the recursion of parse_value and the parts of one dotted key: 128 nested arrays
// parse, a 129th fails.
constexpr int kMaxDepth = 128;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts, since whatever is not a digit or a lower-case letter is
// taken as upper case. accumulate uses it for decimal digits too.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid UTF-8.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  char32_t cp;
  return zem::text::utf8_scalar(s, i, cp);
}

using zem::text::append_utf8;

// Control characters other than tab are not allowed in strings or comments.
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Thrown by Parser::fail and caught in parse(), which turns it into the returned error, so the
// nested parse methods need no error results of their own.
struct Fail {
  TomlError error;
};

// A recursive-descent reader over one cursor, `i_`. A construct's method starts with the cursor on
// its first byte and leaves it just past the last, and spans are taken from those two positions.
// Headers choose the table that the key/value lines after them fill, and the first fault ends the
// run by throwing.
class Parser {
public:
  // Keeps a view of the text, which must outlive the parser.
  Parser(std::string_view text, Version version) : s_(text), v11_(version == Version::v1_1) {}

  Value run() {
    // Moving the cursor past the mark, instead of cutting the text, keeps spans as offsets into
    // the whole document.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    // Checking the whole text up front lets the later methods step over characters without
    // handling bad UTF-8 again.
    check_encoding();
    Value root(Table{}, Span{0, 0});
    current_ = root.table();
    while (true) {
      skip_ws();
      if (eof()) break;
      char c = peek();
      if (c == '#') {
        skip_comment();
      } else if (c == '\n' || c == '\r') {
        expect_newline();
        // A blank line has already consumed its newline; going on to end_of_line would fail on the
        // first character of the next line.
        continue;
      } else if (c == '[') {
        // Header paths start at the root, whatever table is current, while plain keys go into the
        // current one.
        parse_header(*root.table());
      } else {
        parse_key_value(*current_);
      }
      end_of_line();
    }
    return root;
  }

private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool v11_;
  // Points into the tree that run() is building. Adding keys to this table can move its entries
  // but not the table itself; a header may move it by growing a parent, and parse_header then
  // points it at the header's table before returning.
  Table* current_ = nullptr;
  int depth_ = 0;

  [[noreturn]] void fail(std::string message, Span span) const { throw Fail{TomlError(std::move(message), span)}; }
  // Marks the one byte at the cursor, or an empty range at the end of the input.
  [[noreturn]] void fail_here(std::string message) const { fail(std::move(message), Span{i_, eof() ? i_ : i_ + 1}); }

  bool eof() const { return i_ >= s_.size(); }
  // Gives '\0' past the end, so callers can compare without a bounds check. A NUL byte in the text
  // looks the same, which is why loops that must reach the end also ask eof().
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool at(std::string_view lit) const { return s_.substr(i_, lit.size()) == lit; }

  void check_encoding() {
    for (std::size_t k = i_; k < s_.size();) {
      std::size_t n = utf8_length(s_, k);
      if (n == 0) fail("invalid UTF-8", Span{k, k + 1});
      // The check starts at the cursor, so a leading mark that run() skipped is not seen here,
      // while one further on fails even inside a string or comment.
      if (n == 3 && s_.substr(k, 3) == "\xEF\xBB\xBF") fail("byte-order mark inside the document", Span{k, k + 3});
      k += n;
    }
  }

  std::string describe_here() const {
    if (eof()) return "end of input";
    char c = peek();
    if (c == '\n') return "newline";
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return fmt::format("control character U+{:04X}", static_cast<int>(c));
    std::size_t n = utf8_length(s_, i_);
    return fmt::format("`{}`", s_.substr(i_, n ? n : 1));
  }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t')) ++i_;
  }

  void skip_comment() {
    ++i_;  // '#'
    while (!eof() && peek() != '\n') {
      unsigned char c = static_cast<unsigned char>(peek());
      // Stops before the line ending and leaves it to the caller. A carriage return without a line
      // feed is not an ending and falls to the control character check.
      if (c == '\r' && peek(1) == '\n') break;
      if (is_forbidden_control(c)) fail_here("control characters are not allowed in comments");
      ++i_;
    }
  }

  void expect_newline() {
    // Call it with the cursor on \n or \r, since anything else is reported as a stray carriage
    // return.
    if (peek() == '\n') {
      ++i_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      i_ += 2;
    } else {
      fail_here("a carriage return must be followed by a line feed");
    }
  }

  // After a header or key/value: blanks, an optional comment, then a newline or the end.
  void end_of_line() {
    skip_ws();
    if (!eof() && peek() == '#') skip_comment();
    // The last line may end without a newline.
    if (eof()) return;
    if (peek() == '\n' || peek() == '\r') {
      expect_newline();
      return;
    }
    fail_here(fmt::format("expected newline, found {}", describe_here()));
  }

  // Blanks, newlines and comments, as allowed inside arrays.
  void skip_ws_comments_newlines() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t')
        ++i_;
      else if (c == '\n' || c == '\r')
        expect_newline();
      else if (c == '#')
        skip_comment();
      else
        break;
    }
  }

  // ---- keys ----

  struct KeyPart {
    // The name is stored after quotes and escapes are resolved, while the span covers the key as
    // written, quotes included.
    std::string name;
    Span span;
  };

  std::vector<KeyPart> parse_key() {
    // Returns at least one part, which whole() and the callers rely on when they take the first
    // and last. Blanks around dots and after the key are consumed, so `a . "b" =` gives a and b
    // and leaves the cursor on the equals sign.
    std::vector<KeyPart> parts;
    while (true) {
      skip_ws();
      std::size_t start = i_;
      std::string name;
      if (peek() == '"') {
        // Without this test the first two quotes would read as an empty key, which is legal, and
        // the error would point at the third.
        if (at("\"\"\"")) fail_here("multi-line strings are not allowed as keys");
        name = parse_basic_string();
      } else if (peek() == '\'') {
        if (at("'''")) fail_here("multi-line strings are not allowed as keys");
        name = parse_literal_string();
      } else if (!eof() && is_bare_key_char(peek())) {
        while (!eof() && is_bare_key_char(peek())) ++i_;
        name = std::string(s_.substr(start, i_ - start));
      } else {
        fail_here(fmt::format("expected a key, found {}", describe_here()));
      }
      parts.push_back({std::move(name), Span{start, i_}});
      // Tables nest once per key part; a bound keeps every later walk shallow.
      if (parts.size() > kMaxDepth) fail("keys are nested too deeply", Span{parts.front().span.begin, i_});
      skip_ws();
      if (peek() != '.') break;
      ++i_;
    }
    return parts;
  }

  static Span whole(const std::vector<KeyPart>& parts) { return Span{parts.front().span.begin, parts.back().span.end}; }

  // The caller must have found the name absent, because emplace keeps an older index entry. The
  // returned pointer holds until the next insert into the same table.
  static Value* insert(Table& t, KeyPart part, Value v) {
    t.index.emplace(part.name, t.entries.size());
    t.entries.push_back(Entry{std::move(part.name), part.span, std::move(v)});
    return &t.entries.back().value;
  }

  // ---- headers ----

  void parse_header(Table& root) {
    std::size_t start = i_;
    bool is_array = at("[[");
    i_ += is_array ? 2 : 1;
    auto parts = parse_key();
    if (is_array) {
      if (!at("]]")) fail_here(fmt::format("expected `]]`, found {}", describe_here()));
      i_ += 2;
    } else {
      if (peek() != ']') fail_here(fmt::format("expected `]`, found {}", describe_here()));
      ++i_;
    }
    // The bracketed text becomes the table's span, so a later "missing field" error points at the
    // header.
    Span header{start, i_};

    Table* t = &root;
    // For [a.b.c] this steps through a and b, creating them where absent; c is settled below by
    // whether the header has one bracket or two.
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) t = descend_for_header(*t, parts[k]);
    KeyPart& last = parts.back();
    Value* existing = t->find(last.name);
    if (is_array) {
      if (!existing) {
        Value arr(Array{}, header);
        arr.table_array = true;
        existing = insert(*t, last, std::move(arr));
      } else if (!existing->array() || !existing->table_array) {
        // An array written as a value, such as `a = []`, lacks the table_array mark and cannot be
        // extended by [[a]].
        fail("duplicate key", last.span);
      }
      Table fresh;
      fresh.origin = Table::Origin::Header;
      // Elements carry the span of their own header, while the array keeps that of the first.
      existing->array()->emplace_back(std::move(fresh), header);
      current_ = existing->array()->back().table();
    } else {
      if (!existing) {
        Table fresh;
        fresh.origin = Table::Origin::Header;
        existing = insert(*t, last, Value(std::move(fresh), header));
      } else {
        Table* et = existing->table();
        // A header may claim a table that exists just because a longer header passed through it:
        // [a.b] and then [a] is fine. The change to Header makes a second [a] fail, and tables
        // built by dotted keys are refused as well.
        if (!et || et->origin != Table::Origin::Implicit) fail("duplicate key", last.span);
        et->origin = Table::Origin::Header;
        existing->set_span(header);
      }
      current_ = existing->table();
    }
  }

  Table* descend_for_header(Table& t, const KeyPart& part) {
    Value* v = t.find(part.name);
    if (!v) {
      Table fresh;
      fresh.origin = Table::Origin::Implicit;
      v = insert(t, part, Value(std::move(fresh), part.span));
    }
    if (Table* sub = v->table()) {
      // Tables from headers, dotted keys and longer paths may all be passed through; an inline
      // table is complete once its brace closes.
      if (sub->origin == Table::Origin::Inline) fail("cannot extend an inline table", part.span);
      return sub;
    }
    // The path goes on in the newest element, so [a.b] after two [[a]] lines lands in the second.
    // back() is valid because parse_header adds an element right after creating such an array.
    if (Array* arr = v->array(); arr && v->table_array) return arr->back().table();
    fail("duplicate key", part.span);
  }

  // ---- key/value pairs ----

  void parse_key_value(Table& into) {
    auto parts = parse_key();
    if (peek() != '=') fail_here(fmt::format("expected `=`, found {}", describe_here()));
    ++i_;
    skip_ws();
    // For `a.b.c = 1` the loop finds or creates a and b, and c is then inserted into b.
    Table* t = &into;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      Value* v = t->find(parts[k].name);
      if (!v) {
        Table fresh;
        fresh.origin = Table::Origin::Dotted;
        v = insert(*t, parts[k], Value(std::move(fresh), parts[k].span));
      }
      Table* sub = v->table();
      // A dotted key may extend just those tables that dotted keys made. After [a.b], writing [a]
      // with `b.c = 1` fails here, since b came from a header.
      if (!sub || sub->origin != Table::Origin::Dotted) fail("duplicate key", parts[k].span);
      t = sub;
    }
    // Tested before the value is parsed, so a repeated key is reported even when its value is
    // faulty too.
    if (t->find(parts.back().name)) fail("duplicate key", parts.back().span);
    Value value = parse_value();
    insert(*t, parts.back(), std::move(value));
  }

  // ---- values ----

  Value parse_value() {
    // Arrays and inline tables come back through here for their contents, so the counter follows
    // the real recursion. It is not restored when a fault is thrown, as the parser is then done.
    if (++depth_ > kMaxDepth) fail_here("values are nested too deeply");
    Value v = parse_value_inner();
    --depth_;
    return v;
  }

  Value parse_value_inner() {
    std::size_t start = i_;
    if (eof() || peek() == '\n' || peek() == '\r' || peek() == '#')
      fail_here(fmt::format("expected a value, found {}", describe_here()));
    char c = peek();
    if (c == '"') {
      std::string str = at("\"\"\"") ? parse_ml_basic_string() : parse_basic_string();
      return Value(std::move(str), Span{start, i_});
    }
    if (c == '\'') {
      std::string str = at("'''") ? parse_ml_literal_string() : parse_literal_string();
      return Value(std::move(str), Span{start, i_});
    }
    if (c == '[') return parse_array();
    if (c == '{') return parse_inline_table();
    // The next character must not continue the word: `truex` falls through to parse_number and
    // fails there.
    if (at("true") && !is_bare_key_char(peek(4))) {
      i_ += 4;
      return Value(true, Span{start, i_});
    }
    if (at("false") && !is_bare_key_char(peek(5))) {
      i_ += 5;
      return Value(false, Span{start, i_});
    }
    // Dates come before numbers because digits and '-' are number characters too. Four digits and
    // a '-' cannot begin a valid number, so nothing is lost by deciding this early.
    if (looks_like_date() || looks_like_time()) return parse_date_time();
    return parse_number();
  }

  // ---- strings ----

  void check_string_char(std::size_t at_byte) const {
    unsigned char c = static_cast<unsigned char>(s_[at_byte]);
    if (is_forbidden_control(c)) fail("control characters are not allowed in strings", Span{at_byte, at_byte + 1});
  }

  void copy_char(std::string& out) {
    // The length is not zero here, because check_encoding has accepted the text and the cursor
    // stands at the start of a character; a zero would leave the calling loops stuck.
    std::size_t n = utf8_length(s_, i_);
    out.append(s_.substr(i_, n));
    i_ += n;
  }

  void parse_escape(std::string& out) {
    std::size_t start = i_;
    ++i_;  // backslash
    if (eof()) fail("unterminated escape", Span{start, i_});
    char c = s_[i_++];
    switch (c) {
      case 'b':
        out += '\b';
        return;
      case 't':
        out += '\t';
        return;
      case 'n':
        out += '\n';
        return;
      case 'f':
        out += '\f';
        return;
      case 'r':
        out += '\r';
        return;
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case 'e':
        // Under 1.0 this breaks out to the error after the switch, as \x does below.
        if (v11_) {
          out += '\x1b';
          return;
        }
        break;
      case 'x':
      case 'u':
      case 'U': {
        if (c == 'x' && !v11_) break;
        // The digits name a code point, not a raw byte: \xE9 gives 14 * 16 + 9 = 233, which is
        // stored as two UTF-8 bytes. Eight digits still fit in 32 bits.
        int digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (int k = 0; k < digits; ++k) {
          if (eof() || !is_hex(peek())) fail("invalid unicode escape", Span{start, i_});
          cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s_[i_++]));
        }
        // Surrogate halves and values above the Unicode range have no UTF-8 form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          fail(fmt::format("invalid unicode scalar value {:X}", cp), Span{start, i_});
        append_utf8(out, cp);
        return;
      }
      default:
        break;
    }
    fail(fmt::format("invalid escape sequence `\\{}`", c), Span{start, i_});
  }

  std::string parse_basic_string() {
    std::size_t start = i_;
    ++i_;
    std::string out;
    while (true) {
      if (eof() || peek() == '\n' || peek() == '\r') fail("unterminated string", Span{start, i_});
      char c = peek();
      if (c == '"') {
        ++i_;
        return out;
      }
      // Escapes are taken whole, so the quote in \" does not reach the closing test above.
      if (c == '\\') {
        parse_escape(out);
        continue;
      }
      check_string_char(i_);
      copy_char(out);
    }
  }

  std::string parse_literal_string() {
    std::size_t start = i_;
    ++i_;
    std::string out;
    while (true) {
      if (eof() || peek() == '\n' || peek() == '\r') fail("unterminated string", Span{start, i_});
      // A backslash has no meaning in a literal string and is copied like other characters, so the
      // first single quote closes it.
      if (peek() == '\'') {
        ++i_;
        return out;
      }
      check_string_char(i_);
      copy_char(out);
    }
  }

  // A newline right after the opening delimiter is dropped.
  void skip_first_newline() {
    if (peek() == '\n')
      ++i_;
    else if (peek() == '\r' && peek(1) == '\n')
      i_ += 2;
  }

  // At a run of quote characters q: returns true when the string closes
  // here, having appended the one or two quotes that belong to the content.
  bool close_multiline(char q, std::string& out) {
    std::size_t n = 0;
    while (peek(n) == q) ++n;
    // One or two quotes are plain content. From three on the last three close the string and the
    // rest belong to it: five quotes add two and close, and six are refused.
    if (n < 3) {
      out.append(n, q);
      i_ += n;
      return false;
    }
    if (n > 5) fail("too many quotes at the end of a multi-line string", Span{i_, i_ + n});
    out.append(n - 3, q);
    i_ += n;
    return true;
  }

  std::string parse_ml_basic_string() {
    std::size_t start = i_;
    i_ += 3;
    skip_first_newline();
    std::string out;
    while (true) {
      if (eof()) fail("unterminated multi-line string", Span{start, i_});
      char c = peek();
      if (c == '"') {
        if (close_multiline('"', out)) return out;
        continue;
      }
      if (c == '\\') {
        // A backslash at the end of a line trims the line break and the
        // blanks and line breaks after it.
        std::size_t k = i_ + 1;
        while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
        // The cursor has not moved yet, so when blanks are not followed by a line break,
        // parse_escape still sees the backslash and refuses the sequence.
        if (k < s_.size() && (s_[k] == '\n' || (s_[k] == '\r' && k + 1 < s_.size() && s_[k + 1] == '\n'))) {
          i_ = k;
          while (!eof()) {
            char d = peek();
            if (d == ' ' || d == '\t')
              ++i_;
            else if (d == '\n' || d == '\r')
              expect_newline();
            else
              break;
          }
          continue;
        }
        parse_escape(out);
        continue;
      }
      if (c == '\r') {
        // A CRLF in the text becomes a single \n in the value, and a lone carriage return fails.
        expect_newline();
        out += '\n';
        continue;
      }
      // The line feed is exempt because the control character test would refuse it.
      if (c != '\n') check_string_char(i_);
      copy_char(out);
    }
  }

  std::string parse_ml_literal_string() {
    std::size_t start = i_;
    i_ += 3;
    skip_first_newline();
    std::string out;
    while (true) {
      if (eof()) fail("unterminated multi-line string", Span{start, i_});
      char c = peek();
      if (c == '\'') {
        if (close_multiline('\'', out)) return out;
        continue;
      }
      if (c == '\r') {
        expect_newline();
        out += '\n';
        continue;
      }
      if (c != '\n') check_string_char(i_);
      copy_char(out);
    }
  }

  // ---- arrays and inline tables ----

  Value parse_array() {
    std::size_t start = i_;
    ++i_;
    Array items;
    while (true) {
      skip_ws_comments_newlines();
      // Testing at the top of the loop accepts both `[]` and a comma before the bracket, as in
      // `[1, 2,]`. For `[,]` parse_value fails instead.
      if (peek() == ']') break;
      items.push_back(parse_value());
      skip_ws_comments_newlines();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') break;
      fail_here(fmt::format("expected `,` or `]`, found {}", describe_here()));
    }
    ++i_;
    return Value(std::move(items), Span{start, i_});
  }

  void skip_inline_space() {
    if (v11_)
      skip_ws_comments_newlines();
    else
      skip_ws();
  }

  Value parse_inline_table() {
    std::size_t start = i_;
    ++i_;
    Table t;
    t.origin = Table::Origin::Dotted;  // dotted keys may build on each other until it closes
    skip_inline_space();
    if (peek() == '}') {
      ++i_;
    } else {
      while (true) {
        skip_inline_space();
        // The empty table was handled above, so a brace found here follows a comma. Under 1.0 it
        // goes on to parse_key_value, which fails for want of a key.
        if (v11_ && peek() == '}' && !t.empty()) {
          ++i_;
          break;
        }
        parse_key_value(t);
        skip_inline_space();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        if (peek() == '}') {
          ++i_;
          break;
        }
        fail_here(fmt::format("expected `,` or `}}`, found {}", describe_here()));
      }
    }
    // Once closed, the table and those its dotted keys made become Inline, so neither a later
    // header nor a dotted key can add to them: after `p = {a.b = 1}`, `p.a.c = 2` fails at p.
    freeze(t);
    return Value(std::move(t), Span{start, i_});
  }

  static void freeze(Table& t) {
    t.origin = Table::Origin::Inline;
    for (auto& e : t.entries)
      if (Table* sub = e.value.table()) freeze(*sub);
  }

  // ---- numbers ----

  static bool is_number_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.'; }

  // Digits with single underscores between them; returns the digits alone.
  std::string digits_of(std::string_view part, Span span, bool (*ok)(char)) const {
    std::string out;
    // Callers pass whatever lies around the point and the exponent, so `1.`, `.5` and `1e` all end
    // here.
    if (part.empty()) fail("invalid number", span);
    for (std::size_t k = 0; k < part.size(); ++k) {
      char c = part[k];
      if (c == '_') {
        // Rejects an underscore at either end or next to another one: `1_000` gives 1000, while
        // `_1`, `1_` and `1__0` fail.
        if (k == 0 || k + 1 == part.size() || part[k + 1] == '_') fail("invalid number: misplaced underscore", span);
        continue;
      }
      if (!ok(c)) fail("invalid number", span);
      out += c;
    }
    return out;
  }

  Value parse_number() {
    std::size_t start = i_;
    while (!eof() && is_number_char(peek())) ++i_;
    Span span{start, i_};
    // The whole run of number characters is taken first and then classified, so a stray letter
    // makes the number invalid instead of ending it early.
    std::string_view tok = s_.substr(start, i_ - start);
    if (tok.empty()) fail_here(fmt::format("expected a value, found {}", describe_here()));

    std::string_view body = tok;
    bool negative = false;
    // Kept apart from `negative` because the prefixed forms refuse a plus sign as well.
    bool signed_ = false;
    if (body[0] == '+' || body[0] == '-') {
      negative = body[0] == '-';
      signed_ = true;
      body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
      double d = body == "inf" ? HUGE_VAL : std::nan("");
      return Value(negative ? -d : d, span);
    }
    // Must come before the search for an exponent, or the E in `0xE5` would be taken for one. A
    // bare `0x` is too short for this branch and fails as a decimal.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      if (signed_) fail("a sign is not allowed on hexadecimal, octal or binary integers", span);
      unsigned base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
      auto ok = base == 16  ? +[](char c) { return is_hex(c); }
                : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                            : +[](char c) { return c == '0' || c == '1'; };
      return Value(accumulate(digits_of(body.substr(2), span, ok), base, false, span), span);
    }
    std::size_t point = body.find('.');
    std::size_t exp = body.find_first_of("eE");
    if (point == std::string_view::npos && exp == std::string_view::npos) {
      std::string digits = digits_of(body, span, is_digit);
      // Checked after the underscores are gone, so `0_1` is refused like `01`, while a single 0
      // passes.
      if (digits.size() > 1 && digits[0] == '0') fail("invalid number: leading zero", span);
      return Value(accumulate(digits, 10, negative, span), span);
    }
    // A float: integer part, optional fraction, optional exponent.
    std::string_view int_part = body.substr(0, std::min(point, exp));
    std::string text = negative ? "-" : "";
    // npos is the largest size, so the minimum above cuts at the point or the exponent, whichever
    // comes first.
    std::string int_digits = digits_of(int_part, span, is_digit);
    if (int_digits.size() > 1 && int_digits[0] == '0') fail("invalid number: leading zero", span);
    text += int_digits;
    if (point != std::string_view::npos) {
      // A point after the exponent, as in `1e5.2`, is refused; the length computed next relies on
      // the point coming first.
      if (exp != std::string_view::npos && exp < point) fail("invalid float", span);
      std::string_view frac =
          body.substr(point + 1, exp == std::string_view::npos ? std::string_view::npos : exp - point - 1);
      text += '.';
      text += digits_of(frac, span, is_digit);
    }
    if (exp != std::string_view::npos) {
      std::string_view e = body.substr(exp + 1);
      text += 'e';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
        text += e[0];
        e.remove_prefix(1);
      }
      text += digits_of(e, span, is_digit);
    }
    // strtod does not accept underscores, hence the rebuilt text. It must consume all of it, or
    // the value would stand for just the front of the literal.
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) fail("invalid float", span);
    // A written inf has returned earlier, so an infinity here means a literal such as 1e400 was
    // too large. One too small for a double is not refused.
    if (std::isinf(d)) fail("floating-point number overflowed", span);
    return Value(d, span);
  }

  Integer accumulate(const std::string& digits, unsigned base, bool negative, Span span) const {
    U128 value = 0;
    const U128 max = ~U128(0);
    for (char c : digits) {
      unsigned d = static_cast<unsigned>(hex_value(c));
      // Tests before multiplying, so the sum cannot wrap. With a limit of 255 in base 10, value 25
      // and digit 5 pass (250 / 10 = 25), while digit 6 fails (249 / 10 = 24).
      if (value > (max - d) / base) fail("integer number overflowed", span);
      value = value * base + d;
    }
    // Negative literals reach down to -2^127.
    if (negative && value > (U128(1) << 127)) fail("integer number overflowed", span);
    Integer out;
    // Drops the sign of -0, so that it compares equal to 0.
    out.negative = negative && value != 0;
    out.magnitude = value;
    return out;
  }

  // ---- dates and times ----

  bool digits_at(std::size_t pos, std::size_t n) const {
    for (std::size_t k = 0; k < n; ++k)
      if (pos + k >= s_.size() || !is_digit(s_[pos + k])) return false;
    return true;
  }
  bool looks_like_date() const { return digits_at(i_, 4) && peek(4) == '-'; }
  bool looks_like_time() const { return digits_at(i_, 2) && peek(2) == ':'; }

  int read_digits(std::size_t n, Span span) {
    // Asks for exactly n digits at the cursor, without sign or blank. The span comes from the
    // caller, who knows where the date-time began.
    if (!digits_at(i_, n)) fail("invalid date-time", span);
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v * 10 + (s_[i_++] - '0');
    return v;
  }

  void read_time(DateTime& dt, Span span) {
    dt.hour = read_digits(2, span);
    if (peek() != ':') fail("invalid date-time", span);
    ++i_;
    dt.minute = read_digits(2, span);
    if (peek() == ':') {
      ++i_;
      dt.second = read_digits(2, span);
      if (peek() == '.') {
        ++i_;
        std::size_t digits = 0;
        // The first digit counts 100,000,000 ns and later ones a tenth of the one before: .25
        // gives 200,000,000 + 50,000,000, with fraction_digits 2.
        std::uint32_t scale = 100000000;
        while (!eof() && is_digit(peek())) {
          // Digits beyond nanoseconds are read and dropped.
          if (digits < 9) dt.nanos += static_cast<std::uint32_t>(s_[i_] - '0') * scale;
          scale /= 10;
          ++digits;
          ++i_;
        }
        if (digits == 0) fail("invalid date-time: empty fraction", span);
        dt.fraction_digits = static_cast<std::uint8_t>(std::min<std::size_t>(digits, 9));
      }
    } else if (!v11_) {
      fail("invalid date-time: seconds are required", span);
    }
    // Second 60 is let through because RFC 3339 has leap seconds.
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) fail("invalid date-time: time out of range", span);
  }

  Value parse_date_time() {
    std::size_t start = i_;
    Span span{start, start + 1};
    DateTime dt;
    if (looks_like_date()) {
      dt.year = read_digits(4, span);
      ++i_;  // '-'
      dt.month = read_digits(2, span);
      if (peek() != '-') fail("invalid date-time", span);
      ++i_;
      dt.day = read_digits(2, span);
      static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // Century years count just when 400 divides them: 2000 is a leap year, 1900 is not.
      bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
      // The month must be in range before it indexes kDays below.
      if (dt.month < 1 || dt.month > 12) fail("invalid date-time: month out of range", Span{start, i_});
      int days = kDays[dt.month - 1] + (dt.month == 2 && leap ? 1 : 0);
      if (dt.day < 1 || dt.day > days) fail("invalid date-time: day out of range", Span{start, i_});
      char sep = peek();
      // A space separates date and time just when two digits and a colon follow, so `1979-05-27 #
      // note` stays a plain date and its blank is left for end_of_line.
      bool has_time = (sep == 'T' || sep == 't') || (sep == ' ' && digits_at(i_ + 1, 2) && peek(3) == ':');
      if (!has_time) {
        dt.form = DateTime::Form::LocalDate;
      } else {
        ++i_;
        read_time(dt, Span{start, i_});
        dt.form = DateTime::Form::Local;
        if (peek() == 'Z' || peek() == 'z') {
          ++i_;
          dt.form = DateTime::Form::Offset;
          dt.zulu = true;
        } else if (peek() == '+' || peek() == '-') {
          bool neg = peek() == '-';
          ++i_;
          int oh = read_digits(2, Span{start, i_});
          if (peek() != ':') fail("invalid date-time offset", Span{start, i_});
          ++i_;
          int om = read_digits(2, Span{start, i_});
          if (oh > 23 || om > 59) fail("invalid date-time offset", Span{start, i_});
          dt.form = DateTime::Form::Offset;
          // The sign covers hours and minutes together: -07:30 gives -(7 * 60 + 30) = -450.
          dt.offset_minutes = (neg ? -1 : 1) * (oh * 60 + om);
        }
      }
    } else {
      read_time(dt, span);
      dt.form = DateTime::Form::LocalTime;
    }
    // Trailing characters such as the x in `1979-05-27x` would otherwise be reported as a missing
    // newline or comma.
    if (!eof() && is_number_char(peek())) fail("invalid date-time", Span{start, i_ + 1});
    return Value(std::move(dt), Span{start, i_});
  }
};

}  // namespace

Read<Document> parse(std::string_view text, Version version) {
  Document doc;
  // The document keeps its own copy, and the parser reads that copy, so the caller's text need not
  // outlive the result and the spans index into doc.text.
  doc.text = std::string(text);
  try {
    Parser p(doc.text, version);
    doc.root = p.run();
  } catch (Fail& f) {
    // The half-built document is dropped. The error holds byte offsets, not pointers, so a report
    // can be made from the caller's text.
    return std::unexpected(std::move(f.error));
  }
  return doc;
}

}  // namespace zem_toml
