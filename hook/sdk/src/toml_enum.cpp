/*
 * Matches a TOML value against a list of names and gives back the index of the match, which
 * read_enum casts to an enumerator. A string is looked up directly, while a table must have one
 * key that is a listed name. Errors from read_variant carry a span so the report can point into
 * the text; unknown_variant_error has no position to give and builds only a message.
 */
#include "toml_enum.hpp"

#include <fmt/format.h>

namespace zem_hook::detail {
namespace {

using zem_toml::TomlError;
using zem_toml::Value;

// The comparison is exact, so a difference in case is no match.
std::optional<std::size_t> index_of(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return k;
  return std::nullopt;
}

}  // namespace

zem::Error unknown_variant_error(std::string_view name, std::span<const std::string_view> names) {
  std::string list;
  // The list is still empty only for the first name, which therefore gets no comma before it.
  for (auto n : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", n);
  return zem::Error(fmt::format("unknown variant `{}`, expected one of {}", name, list));
}

zem_toml::Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names) {
  if (const std::string* s = v.string()) {
    if (auto k = index_of(*s, names)) return *k;
    return std::unexpected(zem_toml::unknown_variant(v, *s, names));
  }
  // A date-time reads as a table with one private key, as it does for records.
  if (v.date_time()) {
    return std::unexpected(zem_toml::unknown_variant(v, zem_toml::kDateTimeKey, names));
  }
  const zem_toml::Table* t = v.table();
  if (!t) return std::unexpected(TomlError("wanted string or table", v.span()));
  if (t->empty()) return std::unexpected(TomlError("wanted exactly 1 element, found 0 elements", v.span()));
  if (t->size() > 1) return std::unexpected(TomlError("wanted exactly 1 element, more than 1 element", v.span()));
  const zem_toml::Entry& e = t->entries.front();
  auto k = index_of(e.key, names);
  if (!k) {
    auto err = zem_toml::unknown_variant(v, e.key, names);
    // The error is built for the whole table, then narrowed to the key, so the report marks the
    // misspelt name alone.
    err.span = e.key_span;
    return std::unexpected(std::move(err));
  }
  // The name is already known to be good here; its value may be `{}` or `[]`, and a scalar is
  // refused.
  if (const zem_toml::Table* inner = e.value.table()) {
    if (!inner->empty()) return std::unexpected(TomlError("expected empty table", e.value.span()));
  } else if (const zem_toml::Array* inner_array = e.value.array()) {
    if (!inner_array->empty()) return std::unexpected(TomlError("expected empty array", e.value.span()));
  } else {
    return std::unexpected(zem_toml::invalid_type(e.value, "unit"));
  }
  return *k;
}

}  // namespace zem_hook::detail
