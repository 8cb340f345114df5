// Identity of a component or resource type: a 64-bit hash of the run-time
// name the type declares (kTypeName). Keys made from names, not addresses,
// agree between the engine and code it loads as a shared library, so a
// type registered from a loaded library finds the engine's storage. Two
// names sharing a hash are caught where a storage or slot is reached (see
// CellOwner::holds). Never written anywhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "zem_base/type_name.hpp"

namespace zem_ecs {

struct TypeKey {
  std::uint64_t hash = 0;
  friend constexpr bool operator==(TypeKey, TypeKey) = default;
};

// FNV-1a over the name's bytes.
constexpr std::uint64_t type_name_hash(std::string_view name) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

template <zem::NamedType T>
constexpr TypeKey type_key() {
  return TypeKey{type_name_hash(zem::type_name<T>())};
}

}  // namespace zem_ecs
