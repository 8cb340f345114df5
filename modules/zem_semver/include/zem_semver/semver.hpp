// Semantic versions ("1.2.0-beta.1+build.5") and version requirements
// (">=0.0.4, <0.2", "~1.2", "^0.3", "1.*", "1.2"), as Circuit manifests
// write them for the engine and for their dependencies.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"

namespace zem_semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers ("beta", "1"); empty for a release.
  std::vector<std::string> pre;
  // Build metadata; kept and printed, never compared.
  std::vector<std::string> build;

  // "1.2.0-beta.1+build.5"
  std::string to_string() const;
};

// Precedence: numbers, then a pre-release sorts before its release;
// identifiers compare numerically when both are digits, digits before
// letters, else by bytes, and a shorter list first. Build data is ignored.
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

zem::Result<Version> parse_version(std::string_view text);

enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

// One comparator; minor and patch may be left out ("^1", ">=1.2", "1.*").
struct Comparator {
  Op op = Op::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::vector<std::string> pre;

  bool matches(const Version& v) const;
  std::string to_string() const;
};

// Comparators that must all match; none ("*") matches every release.
struct VersionReq {
  std::vector<Comparator> comparators;

  // A pre-release version matches only when some comparator names the same
  // major.minor.patch with a pre-release of its own, so "^1.0" never
  // offers "1.1.0-alpha".
  bool matches(const Version& v) const;
  // Comparators joined by ", "; "*" when there are none.
  std::string to_string() const;
};

// A bare version ("1.2.3") means "^1.2.3"; "*", "x" and "X" are wildcards.
zem::Result<VersionReq> parse_requirement(std::string_view text);

}  // namespace zem_semver
