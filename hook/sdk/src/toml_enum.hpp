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

// "unknown variant `{}`, expected one of `a`, `b`" as a plain message.
zem::Error unknown_variant_error(std::string_view name, std::span<const std::string_view> names);

}  // namespace zem_hook::detail
