// The diagram attached to an object.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::bridge {

struct Diagram {
  static constexpr std::string_view kTypeName = "zem_gamesys::bridge::Diagram";
  std::string graph;  // project path of the .zdiagram document
  friend bool operator==(const Diagram&, const Diagram&) = default;
  static constexpr auto kFields = std::tuple{field("graph", &Diagram::graph)};
};

}  // namespace zem_gamesys::bridge
