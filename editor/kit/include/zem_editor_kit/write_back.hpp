// How the inspector's working copies reach the World: a card edits a copy
// of its component and stores it back only when a field differs. Fields are
// compared bit for bit (texts by content): a stored NaN equals itself, so a
// card left alone never rewrites its component, and the scene stays at rest
// for undo.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "zem_ecs/world.hpp"

namespace zem_editor {

template <typename T>
bool same_bits(const T& a, const T& b);

namespace detail {

template <typename T>
concept HasFields = requires { T::kFields; };

template <typename T>
struct IsVariant : std::false_type {};
template <typename... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <typename T>
concept DerivedVariant = requires(const T& v) {
  { v.index() } -> std::same_as<std::size_t>;
  typename std::variant_size<typename T::variant>::type;
};

template <typename V>
bool same_variant(const V& a, const V& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using X = std::remove_cvref_t<decltype(x)>;
        return same_bits<X>(x, std::get<X>(b));
      },
      a);
}

}  // namespace detail

// True when the two values hold the same bits field by field: floats by
// their bits, texts and whole numbers by value, records through their
// declared fields, containers element by element.
template <typename T>
bool same_bits(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  } else if constexpr (std::is_same_v<T, glm::vec2> || std::is_same_v<T, glm::vec3> || std::is_same_v<T, glm::vec4> ||
                       std::is_same_v<T, glm::quat>) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  } else if constexpr (detail::HasFields<T>) {
    return std::apply([&](const auto&... f) { return (same_bits(a.*(f.member), b.*(f.member)) && ...); }, T::kFields);
  } else if constexpr (detail::DerivedVariant<T>) {
    return detail::same_variant<typename T::variant>(a, b);
  } else if constexpr (detail::IsVariant<T>::value) {
    return detail::same_variant<T>(a, b);
  } else if constexpr (requires {
                         typename T::value_type;
                         a.has_value();
                       }) {  // optional
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || same_bits(*a, *b);
  } else if constexpr (requires {
                         typename T::mapped_type;
                         a.begin();
                       }) {  // map
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (!(i->first == j->first) || !same_bits(i->second, j->second)) return false;
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return a == b;
  } else if constexpr (requires {
                         a.size();
                         a.begin();
                         a[0];
                       }) {  // vector, array
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_bits(a[i], b[i])) return false;
    return true;
  } else {
    return a == b;
  }
}

// Stores the copy over the entity's component when any field differs from
// the stored one (inserting it when the entity has none). Nothing is
// written, not even a mutable borrow taken, when they are the same. True
// when it stored.
template <typename T>
bool write_back(zem_ecs::World& world, zem_ecs::Entity entity, const T& copy) {
  bool present = false;
  {
    auto stored = world.get<T>(entity);
    if (stored && same_bits(*stored, copy)) return false;
    present = static_cast<bool>(stored);
  }
  if (present) {
    *world.get_mut<T>(entity) = copy;
    return true;
  }
  if (!world.is_alive(entity)) return false;
  world.insert(entity, copy);
  return true;
}

// For a component the object may lack (its card edits a default): inserts
// the copy when it differs from the value the card started from, stored or
// default. True when it inserted.
template <typename T>
bool insert_if_changed(zem_ecs::World& world, zem_ecs::Entity entity, const T& read, const T& copy) {
  if (same_bits(read, copy) || !world.is_alive(entity)) return false;
  world.insert(entity, copy);
  return true;
}

}  // namespace zem_editor
