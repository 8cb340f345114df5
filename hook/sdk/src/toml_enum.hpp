// Reading enumerations from TOML: the name as a string, or a table whose one
// key is the name and whose value is empty (`mode = { guided-action = {} }`).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "zem_toml/read.hpp"

namespace zem_hook::detail {

// The index of the name among `names`, or the reader's error.
zem_toml::Read<std::size_t> read_variant(const zem_toml::Value& v, std::span<const std::string_view> names);

template <typename E>
zem_toml::Read<E> read_enum(const zem_toml::Value& v, std::span<const std::string_view> names) {
  auto k = read_variant(v, names);
  if (!k) return zem::fail(std::move(k));
  return static_cast<E>(*k);
}

// "unknown variant `{}`, expected one of `a`, `b`" as a plain message.
zem::Error unknown_variant_error(std::string_view name, std::span<const std::string_view> names);

// The enumerator whose name (its index in `names`) matches exactly.
template <typename E>
zem::Result<E> enum_from_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return static_cast<E>(k);
  return std::unexpected(unknown_variant_error(name, names));
}

}  // namespace zem_hook::detail
