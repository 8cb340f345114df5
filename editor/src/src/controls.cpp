/*
 * Decides which key bindings and modifiers set off which editor actions. A fixed table gives each
 * action its stored name, label and default bindings; an entry in Controls::bindings replaces
 * those defaults, and the lookups go through action_bindings so that both cases read alike.
 * One-shot actions match key events and take them from the GUI, while camera movement asks which
 * keys are down and tolerates the fast-camera modifier. assign_binding checks a new binding
 * against the bindings in effect for the other actions before it stores anything.
 */
#include "zem_editor/controls.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace zem_editor {
namespace {

struct ShortcutInfo {
  std::string_view name;
  std::string_view label;
  // Primary first, then alternate; an empty slot is unbound.
  Bindings defaults;
};

// The initialiser follows Binding's field order (key, shift, alt, command, ctrl), not the order of
// the parameters: key("S", true) sets command, not shift.
Binding key(std::string_view name, bool command = false, bool shift = false) {
  return Binding{std::string(name), shift, false, command, false};
}

const std::array<ShortcutInfo, kShortcutCount>& shortcut_table() {
  // Rows are found by the numeric value of Shortcut, so they must stay in the enum's order: a
  // moved row gives an action another one's name and defaults. A missing row would still compile
  // and leave an empty last entry.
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

// No range check: the action's value must be below kShortcutCount.
const ShortcutInfo& info(Shortcut action) { return shortcut_table()[static_cast<std::size_t>(action)]; }

bool command_state(const zem_gui::KeyModifiers& m) { return m.ctrl || m.command || m.mac_cmd; }

// Conditions 2 to 5 of a match: the key itself is checked by the caller.
bool modifiers_match(const zem_gui::KeyModifiers& m, const Binding& b) {
  // The match is exact, so an extra modifier breaks it: plain F does not match while Shift is
  // down. Ctrl counts as command here, and a binding with its ctrl field set matches nothing.
  return b.shift == m.shift && b.alt == m.alt && b.command == command_state(m) && !b.ctrl;
}

// The state with the fast-camera modifier released.
zem_gui::KeyModifiers without(zem_gui::KeyModifiers m, GestureModifier modifier) {
  switch (modifier) {
    case GestureModifier::Shift:
      m.shift = false;
      break;
    case GestureModifier::Command:
      // All three go together, since command_state is true if even one stays set.
      m.ctrl = m.command = m.mac_cmd = false;
      break;
    case GestureModifier::Alt:
      m.alt = false;
      break;
    case GestureModifier::None:
      break;
  }
  return m;
}

}  // namespace

std::string_view shortcut_name(Shortcut action) { return info(action).name; }
std::string_view shortcut_label(Shortcut action) { return info(action).label; }

// The name must match exactly; the index of the row found is the action's value.
std::optional<Shortcut> shortcut_from_name(std::string_view name) {
  for (std::size_t k = 0; k < kShortcutCount; ++k)
    if (shortcut_table()[k].name == name) return static_cast<Shortcut>(k);
  return std::nullopt;
}

Bindings default_bindings(Shortcut action) { return info(action).defaults; }

std::string_view pointer_button_name(PointerButton button) {
  static constexpr std::array<std::string_view, 3> names = {"left", "middle", "right"};
  return names[static_cast<std::size_t>(button)];
}
std::string_view pointer_button_label(PointerButton button) {
  static constexpr std::array<std::string_view, 3> labels = {"Left", "Middle", "Right"};
  return labels[static_cast<std::size_t>(button)];
}
// These names are what the controls file stores, so a changed name makes files that hold the old
// one fail to read. The order follows the enum's values.
std::string_view gesture_modifier_name(GestureModifier modifier) {
  static constexpr std::array<std::string_view, 4> names = {"none", "shift", "command", "alt"};
  return names[static_cast<std::size_t>(modifier)];
}
std::string_view gesture_modifier_label(GestureModifier modifier) {
  static constexpr std::array<std::string_view, 4> labels = {"Off", "Shift", "Ctrl", "Alt"};
  return labels[static_cast<std::size_t>(modifier)];
}

bool gesture_modifier_held(GestureModifier modifier, const zem_gui::KeyModifiers& modifiers) {
  switch (modifier) {
    case GestureModifier::Shift:
      return modifiers.shift;
    case GestureModifier::Command:
      return command_state(modifiers);
    case GestureModifier::Alt:
      return modifiers.alt;
    case GestureModifier::None:
      // None is never held, so choosing it switches the gesture off.
      break;
  }
  return false;
}

// An entry replaces both slots at once: if redo is stored with a primary only, its default Ctrl+Y
// does not come back as the alternate.
Bindings action_bindings(const Controls& controls, Shortcut action) {
  if (auto it = controls.bindings.find(action); it != controls.bindings.end()) return it->second;
  return default_bindings(action);
}

bool binding_matches_event(zem_gui::NamedKey key, const zem_gui::KeyModifiers& modifiers, const Binding& binding) {
  return zem_gui::key_name(key) == binding.key && modifiers_match(modifiers, binding);
}

bool binding_held(const zem_gui::FrameInput& input, const Binding& binding, const zem_gui::KeyModifiers& reduced) {
  const auto key = zem_gui::key_from_name(binding.key);
  if (!key || !input.key_down(*key)) return false;
  // With Shift as the fast-camera modifier and W as the binding, Shift+W fails the first test but
  // passes the second, so the camera moves on while fast. The first test serves bindings that
  // contain that modifier themselves.
  return modifiers_match(input.modifiers, binding) || modifiers_match(reduced, binding);
}

bool shortcut_pressed(const Controls& controls, zem_gui::Context& gui, Shortcut action) {
  const Bindings b = action_bindings(controls, action);
  // Only undo and redo follow key repeat; holding F5 switches play once, not over and over.
  const bool repeats = action == Shortcut::Undo || action == Shortcut::Redo;
  auto matches = [](const std::optional<Binding>& binding, const zem_gui::KeyEvent& e) {
    return binding && binding_matches_event(e.key, e.modifiers, *binding);
  };
  const auto taken = gui.take_key_events([&](const zem_gui::KeyEvent& e) {
    if (!e.pressed || (e.repeat && !repeats)) return false;
    return matches(b.primary, e) || matches(b.alternate, e);
  });
  return !taken.empty();
}

// Gives 1 or 0 as a float so that camera_move_input can subtract opposite directions.
float shortcut_held(const Controls& controls, const zem_gui::FrameInput& input, Shortcut action) {
  const Bindings b = action_bindings(controls, action);
  const zem_gui::KeyModifiers reduced = without(input.modifiers, controls.gestures.fast_camera);
  for (const auto* binding : {&b.primary, &b.alternate})
    if (*binding && binding_held(input, **binding, reduced)) return 1.0f;
  return 0.0f;
}

CameraMoveInput camera_move_input(const Controls& controls, const zem_gui::FrameInput& input) {
  auto held = [&](Shortcut a) { return shortcut_held(controls, input, a); };
  CameraMoveInput out;
  // Opposite keys cancel out: D and A together give 1 - 1 = 0.
  out.x = held(Shortcut::Right) - held(Shortcut::Left);
  out.y = held(Shortcut::Up) - held(Shortcut::Down);
  out.z = held(Shortcut::Forward) - held(Shortcut::Back);
  out.fast = gesture_modifier_held(controls.gestures.fast_camera, input.modifiers);
  // A step that is no number counts as the cap; a negative one as none.
  out.dt = std::isnan(input.dt) ? 0.1f : std::clamp(input.dt, 0.0f, 0.1f);
  return out;
}

// The conflict check ends before anything is written, so a refusal leaves the controls as they
// were. An empty binding clears the slot and needs no check.
zem::Result<void> assign_binding(Controls& controls, Shortcut action, BindingSlot slot,
                                 const std::optional<Binding>& binding) {
  if (binding) {
    for (std::size_t k = 0; k < kShortcutCount; ++k) {
      const auto other = static_cast<Shortcut>(k);
      if (other == action) continue;
      // Defaults count too: Ctrl+S is refused for another action while save still uses its
      // default.
      const Bindings b = action_bindings(controls, other);
      if (b.primary == binding || b.alternate == binding)
        return zem::fail("{} is already assigned to {}. Clear that binding first.", binding_text(*binding),
                         shortcut_label(other));
    }
  }
  // Starts from the bindings in effect, so the slot not being assigned keeps its default once the
  // entry is stored.
  Bindings b = action_bindings(controls, action);
  (slot == BindingSlot::Primary ? b.primary : b.alternate) = binding;
  controls.bindings.insert_or_assign(action, std::move(b));
  return {};
}

// Modifiers come in a fixed order: the default redo reads Ctrl+Shift+Z.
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

// The default redo gives "Ctrl+Shift+Z / Ctrl+Y".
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

// Ctrl is folded into command and the ctrl field stays false, because modifiers_match refuses
// bindings that set it. The result therefore matches the event it was made from.
Binding binding_of_event(const zem_gui::KeyEvent& event) {
  return Binding{std::string(zem_gui::key_name(event.key)), event.modifiers.shift, event.modifiers.alt,
                 command_state(event.modifiers), false};
}

}  // namespace zem_editor
