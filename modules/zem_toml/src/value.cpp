/*
 * Implements range checks, conversions, text forms and key lookup for the value types, and renders
 * an error against its source text. An Integer is a sign flag plus an unsigned magnitude, so
 * callers must test fits_i64 or fits_u64 before narrowing with as_i64 or as_u64, which check
 * nothing themselves. TomlError::report quotes the source line when there is a span and falls back
 * to the key path otherwise.
 */
#include <fmt/format.h>

#include "zem_toml/document.hpp"
#include "zem_toml/value.hpp"

namespace zem_toml {

// The negative side reaches one further: -9223372036854775808 fits, +9223372036854775808 does not.
bool Integer::fits_i64() const { return negative ? magnitude <= (U128(1) << 63) : magnitude < (U128(1) << 63); }
bool Integer::fits_u64() const { return !negative && magnitude <= U128(~std::uint64_t(0)); }

std::int64_t Integer::as_i64() const {
  auto m = static_cast<std::uint64_t>(magnitude);
  // Negates in unsigned arithmetic, because negating 2^63 as a signed value would overflow.
  return negative ? static_cast<std::int64_t>(~m + 1) : static_cast<std::int64_t>(m);
}
std::uint64_t Integer::as_u64() const { return static_cast<std::uint64_t>(magnitude); }

double Integer::as_double() const {
  double d = static_cast<double>(magnitude);
  return negative ? -d : d;
}

std::string Integer::to_string() const {
  char buf[48];
  char* p = buf + sizeof buf;
  U128 m = magnitude;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (negative) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

std::string DateTime::to_string() const {
  std::string out;
  if (form != Form::LocalTime) out += fmt::format("{:04}-{:02}-{:02}", year, month, day);
  if (form == Form::LocalDate) return out;
  if (form != Form::LocalTime) out += 'T';
  out += fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
  // Nanoseconds are padded to nine digits and then cut, so 120000000 with three fraction digits
  // gives .120.
  if (fraction_digits > 0) out += fmt::format(".{:09}", nanos).substr(0, 1u + fraction_digits);
  if (form == Form::Offset) {
    if (zulu) {
      out += 'Z';
    } else {
      int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
      // The sign comes from the whole offset, since -30 minutes has an hour part of 0 and must
      // still print as -00:30.
      out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    }
  }
  return out;
}

const Value* Table::find(std::string_view key) const {
  // The index holds positions in entries, so the two must change together.
  auto it = index.find(key);
  return it == index.end() ? nullptr : &entries[it->second].value;
}
Value* Table::find(std::string_view key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : &entries[it->second].value;
}

std::string TomlError::report(std::string_view text) const {
  std::string out;
  if (span) {
    std::size_t start = std::min(span->begin, text.size());
    std::size_t line_start = text.rfind('\n', start == 0 ? std::string_view::npos : start - 1);
    // A start of 0 needs its own case, because the npos search above scans the whole text and may
    // find a later newline.
    line_start = (start == 0 || line_start == std::string_view::npos) ? 0 : line_start + 1;
    std::size_t line_no = 1;
    for (std::size_t k = 0; k < start; ++k)
      if (text[k] == '\n') ++line_no;
    std::size_t column = 1;
    // Skips UTF-8 continuation bytes, so a two-byte character advances the column by one.
    for (std::size_t k = line_start; k < start; ++k)
      if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++column;
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);  // the rest of a CRLF line break

    std::string gutter(fmt::format("{}", line_no).size() + 1, ' ');
    out += fmt::format("TOML parse error at line {}, column {}\n", line_no, column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", line_no, line);
    std::size_t column0 = start - line_start;
    std::size_t room = line.size() > column0 ? line.size() - column0 : 0;
    // Carets stop at the line end when the span runs on, but an empty span still gets one.
    std::size_t carets = std::max<std::size_t>(1, std::min(span->end - span->begin, room));
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
  }
  out += message;
  out += '\n';
  if (!span && !keys.empty()) {
    std::string path;
    for (const auto& k : keys) path += (path.empty() ? "" : ".") + k;
    out += fmt::format("in `{}`\n", path);
  }
  return out;
}

}  // namespace zem_toml
