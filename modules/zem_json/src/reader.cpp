#include "zem_json/reader.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "zem_base/text.hpp"

#include "zem_json/text.hpp"
#include "zem_json/writer.hpp"

namespace zem_json {
namespace {

constexpr std::size_t kWindowSize = 64 * 1024;

bool is_blank(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that stand for themselves inside a string: printable ASCII other
// than the quote and the backslash.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

#if !defined(__SSE2__)
// Eight bytes at a time, for the runs of blanks and plain string bytes that
// make up most of a document; the first byte is the lowest.
static_assert(std::endian::native == std::endian::little);
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
// Nonzero when some byte of `v` is zero.
constexpr std::uint64_t zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
// Nonzero when some byte of `v` is not plain (see kPlain).
constexpr std::uint64_t unplain_byte(std::uint64_t v) {
  return ((v - kOnes * 0x20) & ~v & kHighs) | zero_byte(v ^ (kOnes * '"')) | zero_byte(v ^ (kOnes * '\\')) |
         (v & kHighs);
}
#endif

// The first byte in [q, e) that is not a space, or e.
[[gnu::always_inline]] inline const char* skip_spaces(const char* q, const char* e) {
#if defined(__SSE2__)
  // Sixteen at a time: one load covers most indentation, so the scan
  // seldom loops.
  while (e - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) & 0xFFFFu;
    if (other != 0) return q + std::countr_zero(other);
    q += 16;
  }
#else
  while (e - q >= 8) {
    std::uint64_t other = load8(q) ^ (kOnes * ' ');
    if (other != 0) return q + std::countr_zero(other) / 8;
    q += 8;
  }
#endif
  // The last few bytes of the window.
  while (q < e && *q == ' ') ++q;
  return q;
}

// The first byte in [q, e) that is not plain (see kPlain), or e.
[[gnu::always_inline]] inline const char* skip_plain(const char* q, const char* e) {
#if defined(__SSE2__)
  // Most keys and short strings fit one load.
  while (e - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Compared as signed bytes, 0x80 and above count as below 0x20.
    __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
    if (stop != 0) return q + std::countr_zero(stop);
    q += 16;
  }
#else
  // The lowest byte the mask marks is the first byte that is not plain.
  while (e - q >= 8) {
    std::uint64_t stop = unplain_byte(load8(q));
    if (stop != 0) return q + std::countr_zero(stop) / 8;
    q += 8;
  }
#endif
  // The last few bytes of the window.
  while (q < e && kPlain.plain[static_cast<unsigned char>(*q)]) ++q;
  return q;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// And those a float holds exactly.
constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using zem::text::append_utf8;

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

zem::Expected<std::size_t, std::string> IstreamSource::read(char* buffer, std::size_t size) {
  in_.read(buffer, static_cast<std::streamsize>(size));
  if (in_.bad()) return std::unexpected(std::string("I/O error while reading the input"));
  return static_cast<std::size_t>(in_.gcount());
}

double Number::as_f64() const {
  switch (kind) {
    case Kind::U64:
      return static_cast<double>(u);
    case Kind::I64:
      return static_cast<double>(i);
    case Kind::F64:
      break;
  }
  return f;
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::U64:
      return fmt::format("integer `{}`", u);
    case Kind::I64:
      return fmt::format("integer `{}`", i);
    case Kind::F64:
      break;
  }
  return fmt::format("floating point `{}`", format_f64(f));
}

Reader::Reader(std::string_view input, Kind kind)
    : kind_(kind), begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

Reader::Reader(ByteSource& source) : kind_(Kind::Stream), source_(&source) { begin_ = p_ = end_ = window_.data(); }

bool Reader::refill() {
  if (!source_ || source_done_ || error_) return false;
  // Count the place of the bytes that leave the window.
  for (const char* q = begin_; q < end_; ++q) {
    if (*q == '\n') {
      ++base_line_;
      base_column_ = 0;
    } else {
      ++base_column_;
    }
  }
  window_.resize(kWindowSize);
  auto got = source_->read(window_.data(), window_.size());
  if (!got) {
    source_done_ = true;
    error_ = ReadError{std::move(got.error()), 0, 0};
    window_.clear();
    begin_ = p_ = end_ = window_.data();
    return false;
  }
  window_.resize(*got);
  begin_ = p_ = window_.data();
  end_ = begin_ + window_.size();
  if (*got == 0) source_done_ = true;
  return *got != 0;
}

int Reader::peek_slow() {
  if (refill() && p_ < end_) {
    held_ = true;
    return static_cast<unsigned char>(*p_);
  }
  return kEof;
}

std::pair<std::uint64_t, std::uint64_t> Reader::position(bool at_peek) const {
  std::size_t index = static_cast<std::size_t>(p_ - begin_);
  bool one_more = kind_ == Kind::Stream ? held_ : at_peek;
  if (one_more && p_ < end_) ++index;
  std::uint64_t line = kind_ == Kind::Stream ? base_line_ : 1;
  std::uint64_t column = kind_ == Kind::Stream ? base_column_ : 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (begin_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

bool Reader::fail_at(std::string message, bool at_peek) {
  if (!error_) {
    auto [line, column] = position(at_peek);
    error_ = ReadError{std::move(message), line, column};
  }
  return false;
}

bool Reader::fail_here(std::string message) { return fail_at(std::move(message), false); }
bool Reader::fail_peek(std::string message) { return fail_at(std::move(message), true); }

bool Reader::invalid_type_found(std::string_view found, std::string_view expected) {
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool Reader::invalid_value(std::string_view found, std::string_view expected) {
  return fail_here(fmt::format("invalid value: {}, expected {}", found, expected));
}

// peek_blank's slow path, inlined where most blanks are met (between the
// members of an object and the elements of a list).
[[gnu::always_inline]] inline int Reader::skip_blanks() {
  for (;;) {
    const char* q = p_;
    const char* const e = end_;
    // Indented text: a line break, then a run of spaces.
    if (q < e && *q == '\n') {
      ++q;
#if defined(__SSE2__)
      // Lines at one nesting level are mostly indented alike. The run is
      // tested against the longest one seen at this level (a shorter one is
      // the line of the closing bracket), so where the next byte stands
      // follows from a test the processor can guess ahead, not from the
      // count of the spaces.
      if (e - q >= 16) {
        const std::size_t level = static_cast<std::size_t>(kMaxDepth - depth_) & (kMaxDepth - 1);
        const unsigned want = indent_[level];
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) & 0xFFFFu;
        if ((other >> want & 1u) != 0 && (other & ((1u << want) - 1u)) == 0) {
          q += want;
        } else {
          if (other != 0 && static_cast<unsigned>(std::countr_zero(other)) > want)
            indent_[level] = static_cast<std::uint8_t>(std::countr_zero(other));
          q = skip_spaces(q, e);
        }
        if (q<e&& static_cast<unsigned char>(*q)> ' ') {
          p_ = q;
          held_ = true;
          return static_cast<unsigned char>(*q);
        }
      }
#endif
    }
    q = skip_spaces(q, e);
    while (q < e && static_cast<unsigned char>(*q) <= ' ' && is_blank(static_cast<unsigned char>(*q))) ++q;
    p_ = q;
    if (q < e) {
      held_ = true;
      return static_cast<unsigned char>(*q);
    }
    held_ = false;
    if (peek_slow() == kEof) return kEof;
  }
}

int Reader::peek_blank_slow() { return skip_blanks(); }

void Reader::fail_value_eof() { fail_peek("EOF while parsing a value"); }

bool Reader::invalid_type(std::string_view expected) {
  int c = peek_value();
  if (c == kEof) return false;
  std::string found;
  if (c == '"') {
    std::string_view s;
    if (!parse_string(s)) return false;
    found = "string ";
    append_quoted(found, s);
  } else if (c == 'n') {
    eat();
    if (!parse_ident("ull")) return false;
    found = "null";
  } else if (c == 't' || c == 'f') {
    eat();
    if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
    found = c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || is_digit(c)) {
    Number n;
    if (!parse_number(n)) return false;
    found = n.describe();
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return fail_peek("expected value");
  }
  return invalid_type_found(found, expected);
}

bool Reader::enter(int& depth) {
  if (--depth == 0) return fail_peek("recursion limit exceeded");
  eat();
  return true;
}

bool Reader::begin_object() { return enter(depth_); }
bool Reader::begin_array() { return enter(depth_); }

template <bool object>
int Reader::next_in(bool& first) {
  const int closer = object ? '}' : ']';
  int c = peek_blank();
  if (c == closer) return 0;
  if (c == ',' && !first) {
    eat();
    if (end_ > p_ && static_cast<unsigned char>(*p_) > ' ') {
      held_ = true;
      c = static_cast<unsigned char>(*p_);
    } else {
      c = skip_blanks();
    }
    // The usual case, decided before the checks below.
    if (object ? c == '"' : c != closer && c != kEof) return 1;
  } else if (c == kEof) {
    fail_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
    return -1;
  } else if (first) {
    first = false;
  } else {
    fail_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
    return -1;
  }
  if (c == closer)
    fail_peek("trailing comma");
  else if (c == kEof)
    fail_peek("EOF while parsing a value");
  else if (object && c != '"')
    fail_peek("key must be a string");
  else
    return 1;
  return -1;
}

int Reader::next_key(bool& first) { return next_in<true>(first); }

bool Reader::read_key(std::string_view& key) { return parse_string(key); }

bool Reader::colon_slow() {
  int c = peek_blank();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == kEof) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

int Reader::next_element(bool& first) { return next_in<false>(first); }

bool Reader::end_object() {
  int c = peek_blank();
  if (c == '}') {
    eat();
    ++depth_;
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c == kEof) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

bool Reader::end_array() {
  int c = peek_blank();
  if (c == ']') {
    eat();
    ++depth_;
    return true;
  }
  if (c == ',') {
    eat();
    if (peek_blank() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c == kEof) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::finish() {
  int c = peek_blank();
  if (error_) return false;
  if (c != kEof) return fail_peek("trailing characters");
  return true;
}

bool Reader::read_str(std::string_view& out, std::string_view expected) {
  int c = peek_value();
  if (c == kEof) return false;
  if (c != '"') return invalid_type(expected);
  return parse_string(out);
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  std::string_view s;
  if (!read_str(s, expected)) return false;
  out.assign(s);
  return true;
}

bool Reader::read_bool(bool& out, std::string_view expected) {
  int c = peek_value();
  if (c == 't' || c == 'f') {
    eat();
    out = c == 't';
    return parse_ident(out ? "rue" : "alse");
  }
  if (c == kEof) return false;
  return invalid_type(expected);
}

bool Reader::read_number(Number& out, std::string_view expected) {
  int c = peek_value();
  if (c == '-' || is_digit(c)) return parse_number(out);
  if (c == kEof) return false;
  return invalid_type(expected);
}

bool Reader::read_null(bool& is_null) {
  int c = peek_value();
  if (c == kEof) return false;
  is_null = c == 'n';
  if (!is_null) return true;
  eat();
  return parse_ident("ull");
}

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = peek();
    if (c == kEof) return fail_here("EOF while parsing a value");
    eat();
    if (c != static_cast<unsigned char>(expected)) return fail_here("expected ident");
  }
  return true;
}

bool Reader::parse_string(std::string_view& out) {
  eat();  // the opening quote
  const char* run = p_;
  // Most strings are plain bytes up to the closing quote, all in the window.
  p_ = skip_plain(p_, end_);
  if (p_ < end_ && *p_ == '"') {
    out = std::string_view(run, static_cast<std::size_t>(p_ - run));
    eat();
    return true;
  }
  return parse_string_rest(run, out);
}

// The string whose plain bytes from `run` end at p_ in something else: an
// escape, a multi-byte character, a control character or the window's end.
bool Reader::parse_string_rest(const char* run, std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) {
      scratch_.append(run, p_);
      copied = true;
      held_ = false;
      if (peek_slow() == kEof) return fail_here("EOF while parsing a string");
      run = p_;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (copied) {
        scratch_.append(run, p_);
        out = scratch_;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(p_ - run));
      }
      eat();
      return true;
    }
    scratch_.append(run, p_);
    copied = true;
    if (c == '\\') {
      eat();
      if (!parse_escape(scratch_)) return false;
    } else if (c < 0x20) {
      eat();
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      if (!parse_utf8(c)) return false;
    }
    run = p_;
  }
}

bool Reader::parse_utf8(unsigned char lead) {
  // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
  int count;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return fail_peek("invalid unicode code point");
  }
  scratch_.push_back(static_cast<char>(lead));
  eat();
  for (int k = 0; k < count; ++k) {
    int c = peek();
    if (c == kEof) return fail_here("EOF while parsing a string");
    if (c < lo || c > hi) return fail_peek("invalid unicode code point");
    scratch_.push_back(static_cast<char>(c));
    eat();
    lo = 0x80;
    hi = 0xBF;
  }
  return true;
}

bool Reader::parse_escape(std::string& out) {
  int c = peek();
  if (c == kEof) return fail_here("EOF while parsing a string");
  eat();
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  auto hex4 = [this](std::uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      int h = peek();
      if (h == kEof) return fail_here("EOF while parsing a string");
      eat();
      int v = hex_value(h);
      if (v < 0) return fail_here("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  };
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    int b = peek();
    if (b == kEof) return fail_here("EOF while parsing a string");
    eat();
    if (b != '\\') return fail_here("unexpected end of hex escape");
    int u = peek();
    if (u == kEof) return fail_here("EOF while parsing a string");
    eat();
    if (u != 'u') return fail_here("unexpected end of hex escape");
    std::uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

bool Reader::parse_number(Number& out) {
  if (parse_number_fast(out)) return true;
  bool read = parse_number_slow(out);
  number_view_ = number_text_;
  return read;
}

// The common number, whole in the window and ended there: read in one pass
// without building its text digit by digit. Anything else (an error, the
// window's end, more digits than 64 bits hold) is left to the slow path,
// which reads it again from the start.
bool Reader::parse_number_fast(Number& out) {
  const char* const start = p_;
  const char* const e = end_;
  const char* q = start;
  bool negative = false;
  if (*q == '-') {
    negative = true;
    ++q;
  }
  if (q == e || !is_digit(*q)) return false;
  std::uint64_t mantissa = 0;
  int digits = 0;  // significant digits taken into the mantissa
  int exponent = 0;
  bool inexact = false;  // digits left out of the mantissa
  if (*q == '0') {
    ++q;
    if (q < e && is_digit(*q)) return false;
  } else {
    const char* first = q;
    do {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
      ++q;
    } while (q < e && is_digit(*q));
    // Past 19 digits the mantissa has wrapped: the slow path reads it.
    digits = static_cast<int>(q - first);
    if (digits > 19) return false;
  }
  bool is_float = false;
  bool upper_e = false;
  if (q < e && *q == '.') {
    is_float = true;
    ++q;
    if (q == e || !is_digit(*q)) return false;
    if (mantissa == 0) {
      // Leading zeros add no digit.
      while (q < e && *q == '0') {
        --exponent;
        ++q;
      }
    }
    while (q < e && is_digit(*q)) {
      if (digits < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
        ++digits;
        --exponent;
      } else {
        inexact = true;
      }
      ++q;
    }
  }
  if (q < e && (*q == 'e' || *q == 'E')) {
    is_float = true;
    upper_e = *q == 'E';
    ++q;
    bool exp_negative = false;
    if (q < e && (*q == '+' || *q == '-')) {
      exp_negative = *q == '-';
      ++q;
    }
    if (q == e || !is_digit(*q)) return false;
    int written = 0;
    do {
      if (written < 100000) written = written * 10 + (*q - '0');
      ++q;
    } while (q < e && is_digit(*q));
    exponent += exp_negative ? -written : written;
  }
  // The byte after the number must be in the window, as the slow path's
  // look-ahead would have seen it.
  if (q == e) return false;
  p_ = q;
  held_ = true;
  if (upper_e) {
    // The text is kept with a lower-case exponent mark.
    number_text_.assign(start, q);
    for (char& c : number_text_)
      if (c == 'E') c = 'e';
    number_view_ = number_text_;
  } else {
    number_view_ = std::string_view(start, static_cast<std::size_t>(q - start));
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::U64;
      out.u = mantissa;
      return true;
    }
    if (mantissa != 0 && mantissa <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::I64;
      out.i = static_cast<std::int64_t>(0 - mantissa);
      return true;
    }
  }
  out.kind = Number::Kind::F64;
  // A mantissa and a power of ten that a double holds exactly give the
  // correctly rounded value in one operation.
  if (!inexact && mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    double d = static_cast<double>(mantissa);
    d = exponent < 0 ? d / kExactPow10[-exponent] : d * kExactPow10[exponent];
    out.f = negative ? -d : d;
    return true;
  }
  if (number_view_.data() != number_text_.data()) {
    number_text_.assign(number_view_);
    number_view_ = number_text_;
  }
  return to_f64(out.f);
}

bool Reader::to_f64(double& out) {
  const char* first = number_text_.data();
  const char* last = first + number_text_.size();
  auto [ptr, ec] = std::from_chars(first, last, out);
  if (ec == std::errc::result_out_of_range) {
    // Too small underflows to zero or a subnormal; too large has no value.
    out = std::strtod(number_text_.c_str(), nullptr);
    if (std::isinf(out)) return fail_here("number out of range");
  } else if (ec != std::errc() || ptr != last) {
    return fail_here("invalid number");
  }
  return true;
}

float Reader::number_f32(const Number& n) const {
  switch (n.kind) {
    case Number::Kind::U64:
      return static_cast<float>(n.u);
    case Number::Kind::I64:
      return static_cast<float>(n.i);
    case Number::Kind::F64:
      break;
  }
  // The double is the decimal correctly rounded, so rounding it again to a
  // float gives the decimal's own float unless it fell exactly halfway
  // between two floats; that case, and the edges of the float range, are
  // rounded once from the text.
  float f = static_cast<float>(n.f);
  double a = std::fabs(n.f);
  if (a == 0) return f;
  if (a >= FLT_MIN && a <= FLT_MAX) {
    // Halfway between two normal floats: the 29 bits a float drops are
    // exactly one half.
    constexpr std::uint64_t kDropped = (std::uint64_t{1} << 29) - 1;
    if ((std::bit_cast<std::uint64_t>(n.f) & kDropped) != std::uint64_t{1} << 28) return f;
  }
  return f32_from_text(n.f, f);
}

float Reader::f32_from_text(double d, float rounded) const {
  std::string copied;
  std::string_view text = number_view_;
  if (as_buffered_ > 0) {
    copied = format_f64(d);
    text = copied;
  }
  float out;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc()) out = rounded;
  return out;
}

// The float a document mostly holds: no exponent, a mantissa of at most 24
// bits and at most ten digits after the point, whole in the window. Both
// the mantissa and the power of ten are exact floats, so one division
// rounds the decimal correctly, as the double path with its halfway check
// does. Anything else (errors included) is read again by parse_number.
[[gnu::always_inline]] inline bool Reader::parse_f32_fast(float& out) {
  const char* const start = p_;
  const char* const e = end_;
  const char* q = start;
  const bool negative = *q == '-';
  q += negative;
  if (q == e || !is_digit(*q)) return false;
  const char* const first = q;
  std::uint64_t mantissa = 0;
  if (*q == '0') {
    ++q;
  } else {
    do {
      mantissa = mantissa * 10 + static_cast<unsigned char>(*q - '0');
      ++q;
    } while (q < e && is_digit(*q));
  }
  std::ptrdiff_t digits = q - first;
  std::ptrdiff_t fraction = 0;
  if (q < e && *q == '.') {
    ++q;
    const char* const point = q;
    while (q < e && is_digit(*q)) {
      mantissa = mantissa * 10 + static_cast<unsigned char>(*q - '0');
      ++q;
    }
    fraction = q - point;
    if (fraction == 0) return false;
    digits += fraction;
  }
  // The byte after the number must be in the window, as the slow path's
  // look-ahead would have seen it; a digit there follows a leading zero.
  if (q == e || is_digit(*q) || *q == 'e' || *q == 'E') return false;
  // Past 19 digits the mantissa may have wrapped.
  if (digits > 19 || mantissa > (std::uint64_t{1} << 24) || fraction > 10) return false;
  float f = static_cast<float>(mantissa);
  if (fraction != 0) f /= kExactPow10f[fraction];
  out = negative ? -f : f;
  p_ = q;
  held_ = true;
  number_view_ = std::string_view(start, static_cast<std::size_t>(q - start));
  return true;
}

bool Reader::read_f32(float& out) {
  int c = peek_value();
  if (c == '-' || is_digit(c)) {
    if (parse_f32_fast(out)) return true;
    Number n;
    if (!parse_number(n)) return false;
    out = number_f32(n);
    return true;
  }
  if (c == kEof) return false;
  return invalid_type("f32");
}

bool Reader::parse_number_slow(Number& out) {
  number_text_.clear();
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    number_text_.push_back('-');
    eat();
  }
  int c = peek();
  if (c == kEof) return fail_here("EOF while parsing a value");
  if (!is_digit(c)) {
    eat();
    return fail_here("invalid number");
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (c == '0') {
    number_text_.push_back('0');
    eat();
    if (is_digit(peek())) return fail_peek("invalid number");
  } else {
    while (is_digit(c = peek())) {
      number_text_.push_back(static_cast<char>(c));
      eat();
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (magnitude > (UINT64_MAX - d) / 10)
        overflow = true;
      else
        magnitude = magnitude * 10 + d;
    }
  }
  bool is_float = false;
  auto digits_after = [&](void) {
    int d = peek();
    if (!is_digit(d)) {
      if (d == kEof) return fail_peek("EOF while parsing a value");
      return fail_peek("invalid number");
    }
    while (is_digit(d = peek())) {
      number_text_.push_back(static_cast<char>(d));
      eat();
    }
    return true;
  };
  if (peek() == '.') {
    is_float = true;
    number_text_.push_back('.');
    eat();
    if (!digits_after()) return false;
  }
  c = peek();
  if (c == 'e' || c == 'E') {
    is_float = true;
    number_text_.push_back('e');
    eat();
    c = peek();
    if (c == '+' || c == '-') {
      number_text_.push_back(static_cast<char>(c));
      eat();
    }
    if (!digits_after()) return false;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::U64;
      out.u = magnitude;
      return true;
    }
    if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::I64;
      out.i = static_cast<std::int64_t>(0 - magnitude);
      return true;
    }
  }
  out.kind = Number::Kind::F64;
  return to_f64(out.f);
}

namespace {

// Walks one value token by token without recursion, telling a handler what
// it meets. The syntax checks live here once for skipping, capturing and
// building values.
template <typename Handler>
bool walk(Reader& r, Handler& h, bool counted, int& depth) {
  std::string closers;
  for (;;) {
    int c = r.peek_value();
    if (c == Reader::kEof) return false;
    bool opened = false;
    switch (c) {
      case '{':
      case '[':
        if (counted && --depth == 0) return r.fail_peek("recursion limit exceeded");
        r.eat();
        closers.push_back(c == '{' ? '}' : ']');
        h.begin(c == '{');
        opened = true;
        break;
      case '"': {
        std::string_view s;
        if (!r.read_str(s)) return false;
        h.string(s);
        break;
      }
      case 't':
      case 'f': {
        bool b = false;
        if (!r.read_bool(b)) return false;
        h.boolean(b);
        break;
      }
      case 'n': {
        bool is_null;
        if (!r.read_null(is_null)) return false;
        h.null();
        break;
      }
      default: {
        if (c != '-' && !is_digit(c)) return r.fail_peek("expected value");
        Number n;
        if (!r.read_number(n, "a number")) return false;
        h.number(n);
        break;
      }
    }
    for (;;) {
      if (closers.empty()) return true;
      char closer = closers.back();
      bool object = closer == '}';
      int b = r.peek_blank();
      if (b == closer) {
        r.eat();
        closers.pop_back();
        if (counted) ++depth;
        h.end();
        opened = false;
        continue;
      }
      if (opened) {
        if (b == Reader::kEof) return r.fail_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
      } else if (b == ',') {
        r.eat();
        b = r.peek_blank();
        if (b == '}' || b == ']') return r.fail_peek("trailing comma");
        if (b == Reader::kEof) return r.fail_peek("EOF while parsing a value");
      } else if (b == Reader::kEof) {
        return r.fail_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
      } else {
        return r.fail_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      if (object) {
        if (b != '"') return r.fail_peek("key must be a string");
        std::string_view key;
        if (!r.read_key(key)) return false;
        h.key(key);
        if (!r.colon()) return false;
      }
      break;
    }
  }
}

struct Skipper {
  void begin(bool) {}
  void end() {}
  void key(std::string_view) {}
  void string(std::string_view) {}
  void boolean(bool) {}
  void null() {}
  void number(const Number&) {}
};

// Rebuilds a value as compact text with the same meaning. Keys repeated in
// one object survive, which a Value could not keep.
struct Capturer {
  std::string& out;
  std::string closers;
  bool need_comma = false;

  void sep() {
    if (need_comma) out.push_back(',');
    need_comma = true;
  }
  void begin(bool object) {
    sep();
    out.push_back(object ? '{' : '[');
    closers.push_back(object ? '}' : ']');
    need_comma = false;
  }
  void end() {
    out.push_back(closers.back());
    closers.pop_back();
    need_comma = true;
  }
  void key(std::string_view k) {
    sep();
    append_quoted(out, k);
    out.push_back(':');
    need_comma = false;
  }
  void string(std::string_view s) {
    sep();
    append_quoted(out, s);
  }
  void boolean(bool b) {
    sep();
    out += b ? "true" : "false";
  }
  void null() {
    sep();
    out += "null";
  }
  void number(const Number& n) {
    sep();
    switch (n.kind) {
      case Number::Kind::U64:
        out += fmt::format("{}", n.u);
        return;
      case Number::Kind::I64:
        out += fmt::format("{}", n.i);
        return;
      case Number::Kind::F64:
        out += format_f64(n.f);
        return;
    }
  }
};

// Builds a Value; keys repeated in one object keep their last value.
struct Builder {
  ValueBuilder b;
  void begin(bool object) {
    if (object)
      b.begin_object();
    else
      b.begin_array();
  }
  void end() { b.end(); }
  void key(std::string_view k) { b.key(k); }
  void string(std::string_view s) { b.string(s); }
  void boolean(bool v) { b.boolean(v); }
  void null() { b.null(); }
  void number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::U64:
        b.u64(n.u);
        return;
      case Number::Kind::I64:
        b.i64(n.i);
        return;
      case Number::Kind::F64:
        b.f64(n.f);
        return;
    }
  }
};

}  // namespace

bool Reader::read_any(Value& out) {
  Builder b;
  if (!walk(*this, b, true, depth_)) return false;
  out = b.b.take();
  return true;
}

bool Reader::skip_value(std::string* capture) {
  if (!capture) {
    Skipper s;
    if (as_buffered_ > 0) return walk(*this, s, true, depth_);
    int unused = kMaxDepth;
    return walk(*this, s, false, unused);
  }
  Capturer c{*capture, {}, false};
  return walk(*this, c, true, depth_);
}

}  // namespace zem_json
