// Every component and resource type declares its run-time name once, where
// the type is declared:
//
//   struct Time { static constexpr std::string_view kTypeName = "zem_core::Time"; ... };
//
// The entity store keys storages and resource slots by type and reports
// them by this name ("missing resource zem_core::Time").
#pragma once

#include <concepts>
#include <string_view>

namespace zem {

template <typename T>
concept NamedType = requires {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
};

template <NamedType T>
constexpr std::string_view type_name() {
  return T::kTypeName;
}

}  // namespace zem
