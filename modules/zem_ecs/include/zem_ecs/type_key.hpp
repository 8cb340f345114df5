// In-memory identity of a type: the address of a per-type tag, unique within
// one program and fixed for the run. Never written anywhere.
#pragma once

#include <cstdint>
#include <functional>

namespace zem_ecs {

struct TypeKey {
  const void* id = nullptr;
  friend constexpr bool operator==(TypeKey, TypeKey) = default;
};

namespace detail {
template <typename T>
inline constexpr char type_tag = 0;
}

template <typename T>
constexpr TypeKey type_key() {
  return TypeKey{&detail::type_tag<T>};
}

}  // namespace zem_ecs
