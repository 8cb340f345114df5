// The entity handle: a slot index in the entity table plus the slot's
// generation when the handle was made, so a handle to a destroyed entity
// never matches the entity that later reuses its slot.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

#include <fmt/format.h>

namespace zem_ecs {

struct Entity {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;

  // Equal when both fields are; ordered by index, then generation.
  friend constexpr bool operator==(Entity, Entity) = default;
  friend constexpr auto operator<=>(Entity, Entity) = default;
};

// Printed as index, "v", generation: 3v1.
inline std::ostream& operator<<(std::ostream& out, Entity e) { return out << e.index << 'v' << e.generation; }

}  // namespace zem_ecs

template <>
struct fmt::formatter<zem_ecs::Entity> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(zem_ecs::Entity e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}v{}", e.index, e.generation);
  }
};

template <>
struct std::hash<zem_ecs::Entity> {
  std::size_t operator()(zem_ecs::Entity e) const noexcept {
    std::uint64_t v = (std::uint64_t{e.generation} << 32) | e.index;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<std::size_t>(v);
  }
};
