// The editor's configurable keyboard actions and pointer gestures: the
// actions and their default bindings, the rule that keeps one combination
// on one action, the texts that show bindings and the user's file
// controls.toml. Matching them against a frame's input and the Editor
// Controls page are the GUI's (controls_input.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_base/keys.hpp"

namespace zem_editor {

// The editor's actions, in the fixed order that sorts the user's map, the
// file and the rows of the Controls page.
enum class Shortcut : std::uint8_t {
  Save,
  Undo,
  Redo,
  Play,
  Help,
  Release,
  Frame,
  Wireframe,
  Lighting,
  Grid,
  Colliders,
  Canvas,
  Volumes,
  Diagram,
  Orvo,
  Rig,
  Rotate,
  Dimension,
  Console,
  Delete,
  Duplicate,
  Rename,
  Left,
  Right,
  Down,
  Up,
  Forward,
  Back,
};
inline constexpr std::size_t kShortcutCount = 28;

// The lower-case name the file uses ("save").
std::string_view shortcut_name(Shortcut action);
// What the action is for, as the user reads it ("Save scene or script").
std::string_view shortcut_label(Shortcut action);
std::optional<Shortcut> shortcut_from_name(std::string_view name);

// One key combination. `command` is the Ctrl key on this platform; `ctrl`
// is a Control key apart from it, as Mac keyboards have, and never matches
// here.
struct Binding {
  std::string key;  // a key name, compared byte for byte
  bool shift = false;
  bool alt = false;
  bool command = false;
  bool ctrl = false;
  friend bool operator==(const Binding&, const Binding&) = default;
};

struct Bindings {
  std::optional<Binding> primary;
  std::optional<Binding> alternate;
  friend bool operator==(const Bindings&, const Bindings&) = default;
};

enum class BindingSlot : std::uint8_t { Primary, Alternate };

// The built-in bindings of an action.
Bindings default_bindings(Shortcut action);

enum class PointerButton : std::uint8_t { Left, Middle, Right };
enum class GestureModifier : std::uint8_t { None, Shift, Command, Alt };

// The file's names ("left", "command") and the page's labels ("Left", "Ctrl").
std::string_view pointer_button_name(PointerButton button);
std::string_view pointer_button_label(PointerButton button);
std::string_view gesture_modifier_name(GestureModifier modifier);
std::string_view gesture_modifier_label(GestureModifier modifier);

// Whether a gesture modifier is held (Ctrl and the command keys count as
// `command`; `none` is never held).
bool gesture_modifier_held(GestureModifier modifier, const zem::KeyModifiers& modifiers);

// The pointer gestures, in the order they are written.
struct Gestures {
  PointerButton select = PointerButton::Left;
  PointerButton pan = PointerButton::Left;
  PointerButton alternate_pan = PointerButton::Middle;
  PointerButton orbit = PointerButton::Right;
  GestureModifier alternate_orbit = GestureModifier::Shift;
  GestureModifier fast_camera = GestureModifier::Shift;
  PointerButton canvas_draw = PointerButton::Left;
  GestureModifier canvas_restart = GestureModifier::Shift;
  PointerButton sculpt = PointerButton::Left;
  GestureModifier reverse_sculpt = GestureModifier::Command;
  PointerButton gizmo = PointerButton::Left;
  GestureModifier snap_gizmo = GestureModifier::Command;
  GestureModifier diagram_multiselect = GestureModifier::Shift;
  PointerButton diagram_picker = PointerButton::Right;
  bool diagram_pan_left = true;
  bool diagram_pan_middle = true;
  bool diagram_pan_right = true;
  PointerButton close_script_tab = PointerButton::Middle;
  bool scroll_zoom = true;
  bool invert_scroll = false;
  friend bool operator==(const Gestures&, const Gestures&) = default;
};

// The user's controls: entries only for the actions they changed (an entry
// is used as it stands, empty slots included), and the gestures.
struct Controls {
  std::map<Shortcut, Bindings> bindings;
  Gestures gestures;
  friend bool operator==(const Controls&, const Controls&) = default;
};

// The action's bindings in force: its entry, else its defaults.
Bindings action_bindings(const Controls& controls, Shortcut action);

// ---- Changing and showing bindings ----

// Puts `binding` into the action's slot, or clears the slot when none is
// given. Refuses a combination another action uses, changing nothing:
// "{binding} is already assigned to {label}. Clear that binding first."
zem::Result<void> assign_binding(Controls& controls, Shortcut action, BindingSlot slot,
                                 const std::optional<Binding>& binding);

// "Ctrl+Shift+Z", "F5": the set modifiers, then the key, joined by "+".
std::string binding_text(const Binding& binding);
// The action's bindings joined by " / ", or "Unbound".
std::string shortcut_hint(const Controls& controls, Shortcut action);

// ---- The file controls.toml ----

inline constexpr std::string_view kControlsFileName = "controls.toml";

// The controls in a file's text; any fault but unknown keys is an error.
zem::Result<Controls> controls_from_toml(std::string_view text);
// The file's text: standard tables only, in a fixed layout.
std::string controls_to_toml(const Controls& controls);

// The user's controls from the settings folder; the defaults when there is
// no folder or file, and when the file cannot be read (logged, naming the
// file and the fault).
Controls controls_load();

// Replaces controls.toml in the settings folder (created if missing) with
// the controls, through an exclusive 0600 temporary renamed over it. A file
// there that cannot be read is first kept as controls.toml.bad.
zem::Result<void> controls_save(const Controls& controls);

}  // namespace zem_editor
