// The checks of a diagram document: wires to missing nodes and pins,
// mismatched types, deleted game data, value loops and untriggered nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zem_diagram/graph.hpp"
#include "zem_gamedata/gamedata.hpp"

namespace zem_diagram {

using zem_gamedata::GameData;

// One problem of a diagram; warnings do not stop the diagram from running.
struct DiagramIssue {
  std::string message;
  std::optional<std::string> pin;     // the pin concerned, if one
  std::optional<std::uint32_t> node;  // the node it is shown on; none only when no node of the wire exists
  bool warning = false;
  friend bool operator==(const DiagramIssue&, const DiagramIssue&) = default;
};

// Every problem of the graph, in check order; changes nothing, never fails.
std::vector<DiagramIssue> validate_diagram(const Graph& graph, const GameData& data);

// True when no issue is an error (the diagram may run).
bool is_runnable(const std::vector<DiagramIssue>& issues);

}  // namespace zem_diagram
