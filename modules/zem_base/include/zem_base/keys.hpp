// The names of the keys of a keyboard, the modifiers held with one, and one
// key's press or release: a vocabulary with no window system or GUI behind
// it, so that key bindings can be read and stored below the GUI.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem {

// The keys that have names, in enumeration order.
enum class NamedKey : std::uint8_t {
  Down,
  Left,
  Right,
  Up,
  Escape,
  Tab,
  Backspace,
  Enter,
  Space,
  Insert,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  Copy,
  Cut,
  Paste,
  Colon,
  Comma,
  Backslash,
  Slash,
  Pipe,
  Questionmark,
  Exclamationmark,
  OpenBracket,
  CloseBracket,
  OpenCurlyBracket,
  CloseCurlyBracket,
  Backtick,
  Minus,
  Period,
  Plus,
  Equals,
  Semicolon,
  Quote,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  F25,
  F26,
  F27,
  F28,
  F29,
  F30,
  F31,
  F32,
  F33,
  F34,
  F35,
  BrowserBack,
  ShiftLeft,
  ShiftRight,
  ControlLeft,
  ControlRight,
  AltLeft,
  AltRight,
  SuperLeft,
  SuperRight,
  IntlBackslash,
};

inline constexpr std::size_t kNamedKeyCount = 117;

// Modifiers held with a key event, or now. On this platform the Ctrl key
// sets both `ctrl` and `command`; `mac_cmd` is the separate command key of
// Mac keyboards, which this platform never reports.
struct KeyModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  bool command = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

struct KeyEvent {
  NamedKey key = NamedKey::Escape;
  bool pressed = true;  // false: released
  bool repeat = false;  // an automatic repeat of a held key
  KeyModifiers modifiers;
  // The GUI library key array's index for this key (the platform scan
  // code); -1 takes the key's usual scan code.
  int scancode = -1;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace zem
