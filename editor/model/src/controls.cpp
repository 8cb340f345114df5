/*
 * Holds the built-in shortcuts and works out what each action is bound to at the moment. A
 * Controls value stores entries for changed actions, and action_bindings returns such an entry or
 * else the table's defaults. assign_binding and shortcut_hint both go through it, so conflicts and
 * hints see the bindings in force. The names given here are also the words that controls.toml is
 * read and written with.
 */
#include "zem_editor_model/controls.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace zem_editor {
namespace {

struct ShortcutInfo {
  std::string_view name;
  std::string_view label;
  Bindings defaults;
};

// The positional order is key, shift, alt, command, ctrl, so the defaults use the command flag and
// leave ctrl off.
Binding key(std::string_view name, bool command = false, bool shift = false) {
  return Binding{std::string(name), shift, false, command, false};
}

// Rows are found by the numeric value of Shortcut, so their order must follow that enum. A row's
// name is its key in controls.toml: after a rename, files that hold the old name are refused as
// having an unknown action.
const std::array<ShortcutInfo, kShortcutCount>& shortcut_table() {
  static const std::array<ShortcutInfo, kShortcutCount> table = {{
      {"save", "Save scene or script", {key("S", true), {}}},
      {"undo", "Undo", {key("Z", true), {}}},
      {"redo", "Redo", {key("Z", true, true), key("Y", true)}},
      {"play", "Play / stop", {key("F5"), {}}},
      {"help", "Show shortcuts", {key("F1"), {}}},
      {"release", "Release game input / exit Canvas", {key("Escape"), {}}},
      {"frame", "Frame selection", {key("F"), {}}},
      {"wireframe", "Toggle wireframe", {key("1"), {}}},
      {"lighting", "Toggle lighting", {key("2"), {}}},
      {"grid", "Toggle grid", {key("3"), {}}},
      {"colliders", "Toggle collider outlines", {key("4"), {}}},
      {"canvas", "Toggle Canvas", {key("5"), {}}},
      {"volumes", "Toggle post-processing preview", {key("6"), {}}},
      {"diagram", "Toggle Diagram", {key("7"), {}}},
      {"orvo", "Toggle Orvo (AI puppy)", {key("8"), {}}},
      {"rig", "Toggle Rig mode", {key("9"), {}}},
      {"rotate", "Toggle auto-rotate", {key("R"), {}}},
      {"dimension", "Switch 2D / 3D", {key("T"), {}}},
      {"console", "Toggle Console", {key("Backtick"), {}}},
      {"delete", "Delete selection", {key("Delete"), key("Backspace")}},
      {"duplicate", "Duplicate selection", {key("D", true), {}}},
      {"rename", "Rename selected object", {key("F2"), {}}},
      {"left", "Camera left", {key("A"), {}}},
      {"right", "Camera right", {key("D"), {}}},
      {"down", "Camera down", {key("Q"), {}}},
      {"up", "Camera up", {key("E"), {}}},
      {"forward", "Camera forward / zoom in", {key("W"), {}}},
      {"back", "Camera back / zoom out", {key("S"), {}}},
  }};
  return table;
}

const ShortcutInfo& info(Shortcut action) { return shortcut_table()[static_cast<std::size_t>(action)]; }

// Any one of the three flags counts, so one Command setting works with whichever of them the
// platform reports.
bool command_state(const zem::KeyModifiers& m) { return m.ctrl || m.command || m.mac_cmd; }

}  // namespace

std::string_view shortcut_name(Shortcut action) { return info(action).name; }
std::string_view shortcut_label(Shortcut action) { return info(action).label; }

// The match is exact and case-sensitive; an unknown name gives none, which lets the file reader
// report it.
std::optional<Shortcut> shortcut_from_name(std::string_view name) {
  for (std::size_t k = 0; k < kShortcutCount; ++k)
    if (shortcut_table()[k].name == name) return static_cast<Shortcut>(k);
  return std::nullopt;
}

Bindings default_bindings(Shortcut action) { return info(action).defaults; }

// The value is used as an index without a check, so the array must keep the enum's order and size.
// The count in NamedValues in controls_file.cpp has to change with it.
std::string_view pointer_button_name(PointerButton button) {
  static constexpr std::array<std::string_view, 3> names = {"left", "middle", "right"};
  return names[static_cast<std::size_t>(button)];
}
std::string_view pointer_button_label(PointerButton button) {
  static constexpr std::array<std::string_view, 3> labels = {"Left", "Middle", "Right"};
  return labels[static_cast<std::size_t>(button)];
}
std::string_view gesture_modifier_name(GestureModifier modifier) {
  static constexpr std::array<std::string_view, 4> names = {"none", "shift", "command", "alt"};
  return names[static_cast<std::size_t>(modifier)];
}
// The Command modifier is stored as "command" but shown as "Ctrl".
std::string_view gesture_modifier_label(GestureModifier modifier) {
  static constexpr std::array<std::string_view, 4> labels = {"Off", "Shift", "Ctrl", "Alt"};
  return labels[static_cast<std::size_t>(modifier)];
}

bool gesture_modifier_held(GestureModifier modifier, const zem::KeyModifiers& modifiers) {
  switch (modifier) {
    case GestureModifier::Shift:
      return modifiers.shift;
    case GestureModifier::Command:
      return command_state(modifiers);
    case GestureModifier::Alt:
      return modifiers.alt;
    // A gesture set to None is never reported as held, even when no modifier key is down.
    case GestureModifier::None:
      break;
  }
  return false;
}

// A stored entry replaces the defaults as a whole, so one with both slots empty means the action
// is unbound.
Bindings action_bindings(const Controls& controls, Shortcut action) {
  if (auto it = controls.bindings.find(action); it != controls.bindings.end()) return it->second;
  return default_bindings(action);
}

zem::Result<void> assign_binding(Controls& controls, Shortcut action, BindingSlot slot,
                                 const std::optional<Binding>& binding) {
  // Clearing a slot skips the search, because an empty request would compare equal to any other
  // action's empty slot.
  if (binding) {
    for (std::size_t k = 0; k < kShortcutCount; ++k) {
      const auto other = static_cast<Shortcut>(k);
      if (other == action) continue;
      // Comparing against the bindings in force includes untouched defaults: giving Undo the
      // Ctrl+S of Save is refused until Save is changed.
      const Bindings b = action_bindings(controls, other);
      if (b.primary == binding || b.alternate == binding)
        return zem::fail("{} is already assigned to {}. Clear that binding first.", binding_text(*binding),
                         shortcut_label(other));
    }
  }
  // Starting from the bindings in force keeps the other slot. Changing Redo's alternate for the
  // first time stores its default Ctrl+Shift+Z beside the new key.
  Bindings b = action_bindings(controls, action);
  (slot == BindingSlot::Primary ? b.primary : b.alternate) = binding;
  controls.bindings.insert_or_assign(action, std::move(b));
  return {};
}

std::string binding_text(const Binding& binding) {
  std::string out;
  auto part = [&](bool on, std::string_view text) {
    if (on) out.append(text).append("+");
  };
  part(binding.command, "Ctrl");
  part(binding.ctrl, "Ctrl");
  part(binding.alt, "Alt");
  part(binding.shift, "Shift");
  return out + binding.key;
}

// Delete's defaults read "Delete / Backspace". The separator waits for earlier text, so an
// alternate without a primary has no leading slash.
std::string shortcut_hint(const Controls& controls, Shortcut action) {
  const Bindings b = action_bindings(controls, action);
  std::string out;
  for (const auto* binding : {&b.primary, &b.alternate}) {
    if (!*binding) continue;
    if (!out.empty()) out += " / ";
    out += binding_text(**binding);
  }
  return out.empty() ? "Unbound" : out;
}

}  // namespace zem_editor
