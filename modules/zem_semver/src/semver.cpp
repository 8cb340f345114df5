/*
 * Turns version and requirement text into structs, and orders and matches them. Both parsers move
 * one Cursor from left to right and return the first error they meet; they share its number and
 * identifier readers, which refuse leading zeros in numbers that get compared, and
 * compare_identifier relies on that. A match runs from VersionReq::matches through each
 * comparator's own matches down to compare, and a last check in VersionReq::matches decides
 * whether a pre-release may pass at all.
 */
#include "zem_semver/semver.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace zem_semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe_char(std::string_view text, std::size_t at) {
  if (at >= text.size()) return "end of input";
  return fmt::format("character '{}'", text[at]);
}

// A cursor over the text with the parse errors worded once.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  char peek() const { return done() ? '\0' : text[at]; }
  void skip_blanks() {
    while (!done() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
  std::unexpected<zem::Error> unexpected(std::string_view what) const {
    if (done()) return zem::fail("unexpected end of input while parsing {}", what);
    return zem::fail("unexpected {} while parsing {}", describe_char(text, at), what);
  }

  zem::Result<std::uint64_t> number(std::string_view what) {
    std::size_t start = at;
    while (!done() && is_digit(text[at])) ++at;
    if (start == at) return unexpected(what);
    std::string_view digits = text.substr(start, at - start);
    if (digits.size() > 1 && digits[0] == '0') return zem::fail("invalid leading zero in {}", what);
    std::uint64_t value = 0;
    for (char c : digits) {
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, since a wrapped value would go unnoticed. At
      // 1844674407370955161 the limit for digit 5 is that same number, so it passes and gives the
      // largest u64; for digit 6 the limit is one lower and the text is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        return zem::fail("value of {} exceeds u64", what);
      value = value * 10 + d;
    }
    return value;
  }

  // Dot-separated identifiers after "-" or "+".
  zem::Result<std::vector<std::string>> identifiers(std::string_view what, bool numbers_checked) {
    std::vector<std::string> out;
    for (;;) {
      std::size_t start = at;
      while (!done() && is_ident_char(text[at])) ++at;
      std::string_view id = text.substr(start, at - start);
      if (id.empty()) {
        // "1.2.3-beta." ends here, after at least one identifier. "1.2.3-" and "1.2.3-a..b" take
        // the next line, which names the end of input or the character.
        if (done() && !out.empty()) return zem::fail("empty identifier segment in {}", what);
        return unexpected(what);
      }
      // Pre-release numbers take part in the ordering, so "01" is refused; build data isn't
      // compared and may hold "001".
      if (numbers_checked && all_digits(id) && id.size() > 1 && id[0] == '0')
        return zem::fail("invalid leading zero in {} identifier", what);
      out.emplace_back(id);
      if (peek() != '.') return out;
      ++at;
    }
  }
};

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger: 2 sorts before 11, and numbers beyond
    // u64 need no conversion. Equal lengths compare correctly as text.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A version without a pre-release outranks one that has it, so 1.0.0 sorts after 1.0.0-rc.1.
  // Without this the shorter list would sort first.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
    if (auto c = compare_identifier(a[k], b[k]); c != 0) return c;
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ".") + p;
  return out;
}

std::string_view op_text(Op op) {
  switch (op) {
    case Op::Exact:
      return "=";
    case Op::Greater:
      return ">";
    case Op::GreaterEq:
      return ">=";
    case Op::Less:
      return "<";
    case Op::LessEq:
      return "<=";
    case Op::Tilde:
      return "~";
    case Op::Caret:
      return "^";
    case Op::Wildcard:
      return "";
  }
  return "";
}

// More comparators than any real requirement needs make it invalid.
constexpr std::size_t kMaxComparators = 32;

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

// A comparator; none for a wildcard major ("*"), which matches everything.
zem::Result<std::optional<Comparator>> parse_comparator(Cursor& c) {
  Comparator out;
  c.skip_blanks();
  bool explicit_op = true;
  // Two-character operators are tried first; otherwise ">=1" would be read as ">" and fail on the
  // "=".
  if (c.text.substr(c.at).starts_with(">="))
    out.op = Op::GreaterEq, c.at += 2;
  else if (c.text.substr(c.at).starts_with("<="))
    out.op = Op::LessEq, c.at += 2;
  else if (c.peek() == '>')
    out.op = Op::Greater, ++c.at;
  else if (c.peek() == '<')
    out.op = Op::Less, ++c.at;
  else if (c.peek() == '=')
    out.op = Op::Exact, ++c.at;
  else if (c.peek() == '~')
    out.op = Op::Tilde, ++c.at;
  else if (c.peek() == '^')
    out.op = Op::Caret, ++c.at;
  else
    explicit_op = false;
  c.skip_blanks();

  // major[.minor[.patch[-pre]]], where a wildcard may stand for any part.
  std::optional<std::uint64_t>* parts[2] = {&out.minor, &out.patch};
  // "wildcard" means some part is a wildcard; "any" means the major is, so the comparator
  // restricts nothing and is returned as none.
  bool wildcard = false;
  bool any = false;
  if (is_wildcard(c.peek())) {
    ++c.at;
    wildcard = any = true;
  } else {
    auto major = c.number("major version number");
    if (!major) return zem::fail(std::move(major));
    out.major = *major;
  }
  const char* names[2] = {"minor version number", "patch version number"};
  // Stops at the first part that has no dot before it. A part left out, or given as a wildcard,
  // stays unset and not 0, because matches() treats "1.2" and "1.2.0" differently.
  for (int k = 0; k < 2 && c.peek() == '.'; ++k) {
    ++c.at;
    if (is_wildcard(c.peek())) {
      ++c.at;
      wildcard = true;
      continue;
    }
    // After a wildcard only more wildcards may follow, so "1.*.*" passes and "1.*.3" doesn't.
    if (wildcard) return zem::fail("unexpected character after wildcard in version req");
    auto n = c.number(names[k]);
    if (!n) return zem::fail(std::move(n));
    *parts[k] = *n;
  }
  if (c.peek() == '-') {
    if (!out.patch) return zem::fail("unexpected pre-release without a patch version number");
    ++c.at;
    auto pre = c.identifiers("pre-release", true);
    if (!pre) return zem::fail(std::move(pre));
    out.pre = std::move(*pre);
  }
  if (c.peek() == '+') {
    ++c.at;
    auto build = c.identifiers("build metadata", false);  // allowed, ignored
    if (!build) return zem::fail(std::move(build));
  }
  if (wildcard) {
    // "=1.*" is let through and becomes the same comparator as "1.*".
    if (explicit_op && out.op != Op::Exact) return zem::fail("wildcard req ({}) must be used on its own", c.text);
    out.op = Op::Wildcard;
  } else if (!explicit_op) {
    out.op = Op::Caret;
  }
  c.skip_blanks();
  if (any) return std::optional<Comparator>();
  return std::optional<Comparator>(std::move(out));
}

}  // namespace

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  // Appended piece by piece: g++ 12 at -O3 misreports "x" + string as an
  // overlapping copy.
  if (!pre.empty()) out.append("-").append(join(pre));
  if (!build.empty()) out.append("+").append(join(build));
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre(a.pre, b.pre);
}

// Stricter than a requirement: three numbers are needed, and blanks are refused even at the ends.
zem::Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return zem::fail("empty string, expected a semver version");
  Cursor c{text};
  Version v;
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* names[3] = {"major version number", "minor version number", "patch version number"};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (c.peek() != '.') return c.unexpected(names[k]);
      ++c.at;
    }
    auto n = c.number(names[k]);
    if (!n) return zem::fail(std::move(n));
    *parts[k] = *n;
  }
  if (c.peek() == '-') {
    ++c.at;
    auto pre = c.identifiers("pre-release", true);
    if (!pre) return zem::fail(std::move(pre));
    v.pre = std::move(*pre);
  }
  if (c.peek() == '+') {
    ++c.at;
    auto build = c.identifiers("build metadata", false);
    if (!build) return zem::fail(std::move(build));
    v.build = std::move(*build);
  }
  if (!c.done()) return c.unexpected("version");
  return v;
}

bool Comparator::matches(const Version& v) const {
  // Left-out parts count as 0 here, so "cmp" is meaningful only when both were given. The cases
  // below deal with an unset minor or patch before they use it.
  Version at{major, minor.value_or(0), patch.value_or(0), pre, {}};
  auto cmp = compare(v, at);
  switch (op) {
    case Op::Exact:
    case Op::Wildcard:
      // The parser leaves minor or patch unset in a wildcard, so this serves Comparators filled in
      // by other code; pre is ignored.
      if (op == Op::Wildcard && minor && patch) return v.major == major && v.minor == *minor && v.patch == *patch;
      if (!minor) return v.major == major;
      if (!patch) return v.major == major && v.minor == *minor;
      return cmp == 0;
    case Op::Greater:
      if (!minor) return v.major > major;
      // A left-out patch stands for the whole 1.2 line: ">1.2" refuses 1.2.9 and takes 1.3.0, and
      // "<=1.2" below takes 1.2.9.
      if (!patch) return v.major > major || (v.major == major && v.minor > *minor);
      return cmp > 0;
    case Op::GreaterEq:
      if (!minor) return v.major >= major;
      if (!patch) return v.major > major || (v.major == major && v.minor >= *minor);
      return cmp >= 0;
    case Op::Less:
      if (!minor) return v.major < major;
      if (!patch) return v.major < major || (v.major == major && v.minor < *minor);
      return cmp < 0;
    case Op::LessEq:
      if (!minor) return v.major <= major;
      if (!patch) return v.major < major || (v.major == major && v.minor <= *minor);
      return cmp <= 0;
    case Op::Tilde:
      if (v.major != major) return false;
      if (!minor) return true;
      if (v.minor != *minor) return false;
      // "~1.2.3" takes 1.2.9 but not 1.3.0; "~1" has already returned and takes any 1.x.
      return !patch || cmp >= 0;
    case Op::Caret:
      if (v.major != major) return false;
      if (!minor) return true;
      // "^1.2" takes 1.2 and later minors; "^0.1" takes only 0.1.x, since with major 0 a new minor
      // counts as incompatible.
      if (!patch) return major > 0 ? v.minor >= *minor : v.minor == *minor;
      if (major > 0) return cmp >= 0;
      if (*minor > 0) return v.minor == *minor && cmp >= 0;
      // "^0.0.3" takes only patch 3. "cmp" still matters when pre is set, as it refuses an earlier
      // pre-release of the same patch.
      return v.minor == 0 && v.patch == *patch && cmp >= 0;
  }
  return false;
}

// A wildcard prints ".*" once, for the first unset part, and stops, so "1.*.*" comes out as "1.*".
std::string Comparator::to_string() const {
  std::string out(op_text(op));
  out += fmt::format("{}", major);
  if (minor)
    out += fmt::format(".{}", *minor);
  else if (op == Op::Wildcard)
    return out + ".*";
  if (patch)
    out += fmt::format(".{}", *patch);
  else if (op == Op::Wildcard)
    return out + ".*";
  if (!pre.empty()) out.append("-").append(join(pre));
  return out;
}

bool VersionReq::matches(const Version& v) const {
  for (const Comparator& c : comparators)
    if (!c.matches(v)) return false;
  // Releases need no more than the comparators. With none ("*") the loop below finds nothing, so a
  // pre-release such as 1.0.0-rc.1 doesn't match "*".
  if (v.pre.empty()) return true;
  // ">=1.1.0-alpha" takes 1.1.0-beta but not 1.2.0-beta, which is higher but has another minor. An
  // unset minor or patch equals no number.
  for (const Comparator& c : comparators)
    if (!c.pre.empty() && c.major == v.major && c.minor == v.minor && c.patch == v.patch) return true;
  return false;
}

std::string VersionReq::to_string() const {
  if (comparators.empty()) return "*";
  std::string out;
  for (const Comparator& c : comparators) out += (out.empty() ? "" : ", ") + c.to_string();
  return out;
}

zem::Result<VersionReq> parse_requirement(std::string_view text) {
  Cursor c{text};
  c.skip_blanks();
  if (c.done()) return zem::fail("unexpected end of input while parsing major version number");
  VersionReq req;
  std::size_t count = 0;
  bool lone_wildcard = false;
  for (;;) {
    auto comparator = parse_comparator(c);
    if (!comparator) return zem::fail(std::move(comparator));
    // "*" matches everything and adds no comparator; it stands alone.
    if (*comparator)
      req.comparators.push_back(std::move(**comparator));
    else
      lone_wildcard = true;
    if (++count > kMaxComparators) return zem::fail("excessive number of version comparators");
    // Tested on each round with the flag kept, so both "*, >=1" and ">=1, *" are refused.
    if (lone_wildcard && count > 1) return zem::fail("wildcard req (*) must be used on its own");
    if (c.done()) break;
    // parse_comparator has skipped trailing blanks, so anything but a comma here is an error, as
    // in "1.2.3 4".
    if (c.peek() != ',') return c.unexpected("version req");
    ++c.at;
    c.skip_blanks();
    if (c.done()) return zem::fail("unexpected end of input while parsing major version number");
  }
  return req;
}

}  // namespace zem_semver
