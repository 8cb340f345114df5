// Stencil shadow-volume settings of objects and of the scene.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::shadow {

// Shadow options for one object and for the scene, kept as two independent records that a scene
// entity can hold as optional components. Both are plain values with exact equality, and their
// kFields tables map each member to its JSON key.
struct ShadowCaster {
  static constexpr std::string_view kTypeName = "zem_gamesys::shadow::ShadowCaster";
  bool cast = true;
  bool receive = true;
  std::uint32_t layers = 1;
  friend bool operator==(const ShadowCaster&, const ShadowCaster&) = default;
  static constexpr auto kFields =
      std::tuple{field("cast", &ShadowCaster::cast), field("receive", &ShadowCaster::receive),
                 field("layers", &ShadowCaster::layers)};
};

struct ShadowSettings {
  static constexpr std::string_view kTypeName = "zem_gamesys::shadow::ShadowSettings";
  SceneShadowTechnique technique = SceneShadowTechnique::PerLight;
  std::uint32_t max_volume_lights = 4;
  std::uint32_t vertex_budget = 4194304;
  std::uint32_t caster_budget = 2048;
  friend bool operator==(const ShadowSettings&, const ShadowSettings&) = default;
  // No entry is marked kOmitEmpty, so settings left at their defaults, such as a caster_budget of
  // 2048, are still stored.
  static constexpr auto kFields = std::tuple{
      field("technique", &ShadowSettings::technique), field("max_volume_lights", &ShadowSettings::max_volume_lights),
      field("vertex_budget", &ShadowSettings::vertex_budget), field("caster_budget", &ShadowSettings::caster_budget)};
};

}  // namespace zem_gamesys::shadow
