// Parsing TOML text into values with byte ranges, and the error report that
// shows the offending line with carets under the fault.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_toml/value.hpp"

namespace zem_toml {

// A reading failure: the message of the rule that failed, where in the text
// it happened (when known) and the key path that led there.
struct TomlError {
  std::string message;
  std::optional<Span> span;
  std::vector<std::string> keys;

  explicit TomlError(std::string m, std::optional<Span> s = std::nullopt) : message(std::move(m)), span(s) {}

  // The report a user sees:
  //   TOML parse error at line 3, column 9
  //     |
  //   3 | width = 800.0
  //     |         ^^^^^
  //   invalid type: floating point `800.0`, expected u32
  std::string report(std::string_view text) const;
  // The report as a zem::Error message, ready for a caller's context.
  zem::Error to_error(std::string_view text) const { return zem::Error(report(text)); }
};

template <typename T>
using Read = zem::Expected<T, TomlError>;

// The TOML version a document is read as. 1.1 adds newlines and a trailing
// comma in inline tables, the escapes \e and \xHH, and times without seconds.
enum class Version { v1_0, v1_1 };

struct Document {
  std::string text;
  Value root;  // a table; its span is the empty range at the start
  const Table& table() const { return *root.table(); }
};

// Parses a whole document. A UTF-8 byte-order mark at the start is skipped.
// Syntax faults, a key given twice and integers beyond 128 bits end parsing.
Read<Document> parse(std::string_view text, Version version = Version::v1_1);

}  // namespace zem_toml
