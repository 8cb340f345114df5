/*
 * Turns keyboard input into editor shortcuts and camera movement by comparing it with the bindings
 * kept in Controls. Key events need the exact modifiers of a binding, while keys held down are
 * also tried with the fast-camera modifier taken away, so that moving fast does not stop the
 * movement. binding_of_event goes the other way and makes a binding out of an event.
 */
#include "zem_editor_kit/controls_input.hpp"

#include <algorithm>
#include <cmath>

namespace zem_editor {
namespace {

// Conditions 2 to 5 of a match: the key itself is checked by the caller.
bool modifiers_match(const zem_gui::KeyModifiers& m, const Binding& b) {
  // A binding whose own ctrl flag is set matches nothing, whatever modifiers are held.
  return b.shift == m.shift && b.alt == m.alt && b.command == gesture_modifier_held(GestureModifier::Command, m) &&
         !b.ctrl;
}

// The state with the fast-camera modifier released.
zem_gui::KeyModifiers without(zem_gui::KeyModifiers m, GestureModifier modifier) {
  switch (modifier) {
    case GestureModifier::Shift:
      m.shift = false;
      break;
    case GestureModifier::Command:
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

bool binding_matches_event(zem_gui::NamedKey key, const zem_gui::KeyModifiers& modifiers, const Binding& binding) {
  return zem_gui::key_name(key) == binding.key && modifiers_match(modifiers, binding);
}

bool binding_held(const zem_gui::FrameInput& input, const Binding& binding, const zem_gui::KeyModifiers& reduced) {
  const auto key = zem_gui::key_from_name(binding.key);
  if (!key || !input.key_down(*key)) return false;
  // With Shift as the fast modifier, Shift+W still holds a binding of plain W through the reduced
  // state, while a binding that asks for Shift itself matches through the real one.
  return modifiers_match(input.modifiers, binding) || modifiers_match(reduced, binding);
}

bool shortcut_pressed(const Controls& controls, zem_gui::Context& gui, Shortcut action) {
  const Bindings b = action_bindings(controls, action);
  // Undo and redo run again while the key repeats; the other actions need a fresh press.
  const bool repeats = action == Shortcut::Undo || action == Shortcut::Redo;
  auto matches = [](const std::optional<Binding>& binding, const zem_gui::KeyEvent& e) {
    return binding && binding_matches_event(e.key, e.modifiers, *binding);
  };
  const auto taken = gui.take_key_events([&](const zem_gui::KeyEvent& e) {
    if (!e.pressed || (e.repeat && !repeats)) return false;
    return matches(b.primary, e) || matches(b.alternate, e);
  });
  // Several matching events taken together still count as one press.
  return !taken.empty();
}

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
  // Opposite keys held together cancel out: 1 - 1 = 0.
  out.x = held(Shortcut::Right) - held(Shortcut::Left);
  out.y = held(Shortcut::Up) - held(Shortcut::Down);
  out.z = held(Shortcut::Forward) - held(Shortcut::Back);
  out.fast = gesture_modifier_held(controls.gestures.fast_camera, input.modifiers);
  // A step that is no number counts as the cap; a negative one as none.
  out.dt = std::isnan(input.dt) ? 0.1f : std::clamp(input.dt, 0.0f, 0.1f);
  return out;
}

Binding binding_of_event(const zem_gui::KeyEvent& event) {
  // The last flag, ctrl, stays false because modifiers_match refuses a binding that has it set.
  return Binding{std::string(zem_gui::key_name(event.key)), event.modifiers.shift, event.modifiers.alt,
                 gesture_modifier_held(GestureModifier::Command, event.modifiers), false};
}

}  // namespace zem_editor
