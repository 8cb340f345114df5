/*
 * Keeps the names of an entity's switched-off features in its DisabledFeatures component and
 * answers queries on them. Names match without regard to ASCII case. An entity whose list runs
 * empty loses the component, so a missing one means that everything is on.
 */
#include "zem_gamesys/features.hpp"

#include <algorithm>
#include <string>

#include "zem_gamesys/components.hpp"

namespace zem_gamesys {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Folds A to Z only; other bytes, such as those of UTF-8 letters, must be equal.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_feature_disabled(const zem_ecs::World& world, zem_ecs::Entity entity, std::string_view name) {
  auto list = world.get<DisabledFeatures>(entity);
  return list && list->contains(name);
}

void set_feature_disabled(zem_ecs::World& world, zem_ecs::Entity entity, std::string_view name, bool disabled) {
  DisabledFeatures list = world.get_cloned<DisabledFeatures>(entity).value_or(DisabledFeatures{});
  // Old spellings go first, so disabling a feature twice leaves one entry, spelled as in the last
  // call.
  std::erase_if(list.names, [&](const std::string& n) { return equals_ignore_ascii_case(n, name); });
  if (disabled) list.names.emplace_back(name);
  if (list.names.empty()) {
    world.remove<DisabledFeatures>(entity);
  } else {
    world.insert(entity, std::move(list));
  }
}

}  // namespace zem_gamesys
