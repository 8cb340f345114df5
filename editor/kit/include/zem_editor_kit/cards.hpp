// The frame of a card over a copy of its component, for the Inspector's
// card rows: its own cards and those other features add.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_gamesys/features.hpp"

namespace zem_editor {

// The header of one card: removable, open by default and switched off
// under its feature name.
struct Card {
  std::string_view key, title, icon, feature;
};

// One card over a copy of T, in this order: the body edits the copy; the
// switched-off state is stored; `after_switch` runs (the card's requests
// that come before storing); the component is removed, or the copy stored
// when it still exists and differs; then `after_store`. Nothing for an
// object without T.
template <typename T, typename Body, typename AfterSwitch, typename AfterStore>
void copy_card(zem_ecs::World& world, zem_ecs::Entity entity, const Card& card, Body&& body, AfterSwitch&& after_switch,
               AfterStore&& after_store) {
  std::optional<T> read = world.get_cloned<T>(entity);
  if (!read) return;
  T copy = std::move(*read);
  bool off = zem_gamesys::is_feature_disabled(world, entity, card.feature);
  const bool keep = component_section(card.key, card.title, card.icon, true, true, &off, [&] { body(copy); });
  store_feature_switch(world, entity, card.feature, off && keep);
  after_switch(copy, keep);
  if (!keep) {
    world.remove<T>(entity);
  } else if (world.has<T>(entity)) {
    write_back(world, entity, copy);
  }
  after_store(copy, keep);
}

// A step of copy_card that does nothing.
inline constexpr auto kNoCardStep = [](const auto&, bool) {};

}  // namespace zem_editor
