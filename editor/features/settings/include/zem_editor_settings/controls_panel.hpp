// The Editor Controls page of Project Settings, which edits a working copy
// of the controls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "zem_editor_model/controls.hpp"

namespace zem_editor {

struct ControlsPanelState {
  std::optional<std::string> message;  // shown in red below the capture row
  std::optional<Shortcut> capture_action;
  BindingSlot capture_slot = BindingSlot::Primary;
  friend bool operator==(const ControlsPanelState&, const ControlsPanelState&) = default;
};

// Takes the first key press of this frame out of the host window's input.
using KeyCapture = std::function<std::optional<Binding>()>;

// Draws the page into the current window of the GUI's current context and
// edits `controls`, the host window's working copy, in place. The current
// window's height sizes the scroll area of the tables.
void controls_panel(ControlsPanelState& state, Controls& controls, const KeyCapture& capture);

}  // namespace zem_editor
