// The circuits feature's own record: the Circuit Manager, the Circuit
// settings window and the store publishing form, each open while its field
// says so.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zem_editor_circuits/circuit_manager.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {

// One Circuit's settings, open in the Circuit settings window.
struct CircuitSettingsEdit {
  std::string circuit_id;
  std::string name;
  std::map<std::string, zem_json::Value, std::less<>> values;
  // The values of this computer's secret settings file.
  std::map<std::string, zem_json::Value, std::less<>> secret_values;
  std::optional<std::string> error;
  bool save_request = false;
};

struct CircuitsState {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::CircuitsState";

  // The Circuit Manager, open while its `open` is set.
  CircuitManagerState circuit_manager = circuit_manager_state_new();
  std::optional<CircuitSettingsEdit> circuit_settings;
  bool show_store_publish = false;
};

}  // namespace zem_editor
