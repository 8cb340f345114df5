#include "zem_gui/input.hpp"

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "input_keys.hpp"
#include "zem_gui/sdl_feeder.hpp"

namespace zem_gui {
namespace {

struct KeyInfo {
  std::string_view name;
  int scancode;  // on a US layout; 0 where no key has one
};

constexpr std::array<KeyInfo, kNamedKeyCount> kKeyInfo = {{
    {"Down", SDL_SCANCODE_DOWN},
    {"Left", SDL_SCANCODE_LEFT},
    {"Right", SDL_SCANCODE_RIGHT},
    {"Up", SDL_SCANCODE_UP},
    {"Escape", SDL_SCANCODE_ESCAPE},
    {"Tab", SDL_SCANCODE_TAB},
    {"Backspace", SDL_SCANCODE_BACKSPACE},
    {"Enter", SDL_SCANCODE_RETURN},
    {"Space", SDL_SCANCODE_SPACE},
    {"Insert", SDL_SCANCODE_INSERT},
    {"Delete", SDL_SCANCODE_DELETE},
    {"Home", SDL_SCANCODE_HOME},
    {"End", SDL_SCANCODE_END},
    {"PageUp", SDL_SCANCODE_PAGEUP},
    {"PageDown", SDL_SCANCODE_PAGEDOWN},
    {"Copy", SDL_SCANCODE_COPY},
    {"Cut", SDL_SCANCODE_CUT},
    {"Paste", SDL_SCANCODE_PASTE},
    {"Colon", SDL_SCANCODE_SEMICOLON},
    {"Comma", SDL_SCANCODE_COMMA},
    {"Backslash", SDL_SCANCODE_BACKSLASH},
    {"Slash", SDL_SCANCODE_SLASH},
    {"Pipe", SDL_SCANCODE_BACKSLASH},
    {"Questionmark", SDL_SCANCODE_SLASH},
    {"Exclamationmark", SDL_SCANCODE_1},
    {"OpenBracket", SDL_SCANCODE_LEFTBRACKET},
    {"CloseBracket", SDL_SCANCODE_RIGHTBRACKET},
    {"OpenCurlyBracket", SDL_SCANCODE_LEFTBRACKET},
    {"CloseCurlyBracket", SDL_SCANCODE_RIGHTBRACKET},
    {"Backtick", SDL_SCANCODE_GRAVE},
    {"Minus", SDL_SCANCODE_MINUS},
    {"Period", SDL_SCANCODE_PERIOD},
    {"Plus", SDL_SCANCODE_EQUALS},
    {"Equals", SDL_SCANCODE_EQUALS},
    {"Semicolon", SDL_SCANCODE_SEMICOLON},
    {"Quote", SDL_SCANCODE_APOSTROPHE},
    {"0", SDL_SCANCODE_0},
    {"1", SDL_SCANCODE_1},
    {"2", SDL_SCANCODE_2},
    {"3", SDL_SCANCODE_3},
    {"4", SDL_SCANCODE_4},
    {"5", SDL_SCANCODE_5},
    {"6", SDL_SCANCODE_6},
    {"7", SDL_SCANCODE_7},
    {"8", SDL_SCANCODE_8},
    {"9", SDL_SCANCODE_9},
    {"A", SDL_SCANCODE_A},
    {"B", SDL_SCANCODE_B},
    {"C", SDL_SCANCODE_C},
    {"D", SDL_SCANCODE_D},
    {"E", SDL_SCANCODE_E},
    {"F", SDL_SCANCODE_F},
    {"G", SDL_SCANCODE_G},
    {"H", SDL_SCANCODE_H},
    {"I", SDL_SCANCODE_I},
    {"J", SDL_SCANCODE_J},
    {"K", SDL_SCANCODE_K},
    {"L", SDL_SCANCODE_L},
    {"M", SDL_SCANCODE_M},
    {"N", SDL_SCANCODE_N},
    {"O", SDL_SCANCODE_O},
    {"P", SDL_SCANCODE_P},
    {"Q", SDL_SCANCODE_Q},
    {"R", SDL_SCANCODE_R},
    {"S", SDL_SCANCODE_S},
    {"T", SDL_SCANCODE_T},
    {"U", SDL_SCANCODE_U},
    {"V", SDL_SCANCODE_V},
    {"W", SDL_SCANCODE_W},
    {"X", SDL_SCANCODE_X},
    {"Y", SDL_SCANCODE_Y},
    {"Z", SDL_SCANCODE_Z},
    {"F1", SDL_SCANCODE_F1},
    {"F2", SDL_SCANCODE_F2},
    {"F3", SDL_SCANCODE_F3},
    {"F4", SDL_SCANCODE_F4},
    {"F5", SDL_SCANCODE_F5},
    {"F6", SDL_SCANCODE_F6},
    {"F7", SDL_SCANCODE_F7},
    {"F8", SDL_SCANCODE_F8},
    {"F9", SDL_SCANCODE_F9},
    {"F10", SDL_SCANCODE_F10},
    {"F11", SDL_SCANCODE_F11},
    {"F12", SDL_SCANCODE_F12},
    {"F13", SDL_SCANCODE_F13},
    {"F14", SDL_SCANCODE_F14},
    {"F15", SDL_SCANCODE_F15},
    {"F16", SDL_SCANCODE_F16},
    {"F17", SDL_SCANCODE_F17},
    {"F18", SDL_SCANCODE_F18},
    {"F19", SDL_SCANCODE_F19},
    {"F20", SDL_SCANCODE_F20},
    {"F21", SDL_SCANCODE_F21},
    {"F22", SDL_SCANCODE_F22},
    {"F23", SDL_SCANCODE_F23},
    {"F24", SDL_SCANCODE_F24},
    {"F25", 0},
    {"F26", 0},
    {"F27", 0},
    {"F28", 0},
    {"F29", 0},
    {"F30", 0},
    {"F31", 0},
    {"F32", 0},
    {"F33", 0},
    {"F34", 0},
    {"F35", 0},
    {"BrowserBack", SDL_SCANCODE_AC_BACK},
    {"ShiftLeft", SDL_SCANCODE_LSHIFT},
    {"ShiftRight", SDL_SCANCODE_RSHIFT},
    {"ControlLeft", SDL_SCANCODE_LCTRL},
    {"ControlRight", SDL_SCANCODE_RCTRL},
    {"AltLeft", SDL_SCANCODE_LALT},
    {"AltRight", SDL_SCANCODE_RALT},
    {"SuperLeft", SDL_SCANCODE_LGUI},
    {"SuperRight", SDL_SCANCODE_RGUI},
    {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH},
}};

}  // namespace

std::string_view key_name(NamedKey key) { return kKeyInfo[static_cast<std::size_t>(key)].name; }

std::optional<NamedKey> key_from_name(std::string_view name) {
  for (std::size_t k = 0; k < kKeyInfo.size(); ++k)
    if (kKeyInfo[k].name == name) return static_cast<NamedKey>(k);
  return std::nullopt;
}

int usual_scancode(NamedKey key) { return kKeyInfo[static_cast<std::size_t>(key)].scancode; }

std::optional<NamedKey> sdl_named_key(std::int32_t keycode, int scancode) {
  // The physical key left of Z on ISO keyboards has no keycode of its own.
  if (scancode == SDL_SCANCODE_NONUSBACKSLASH) return NamedKey::IntlBackslash;
  if (keycode >= SDLK_a && keycode <= SDLK_z)
    return static_cast<NamedKey>(static_cast<int>(NamedKey::A) + (keycode - SDLK_a));
  if (keycode >= SDLK_0 && keycode <= SDLK_9)
    return static_cast<NamedKey>(static_cast<int>(NamedKey::Num0) + (keycode - SDLK_0));
  if (keycode >= SDLK_KP_1 && keycode <= SDLK_KP_9)
    return static_cast<NamedKey>(static_cast<int>(NamedKey::Num1) + (keycode - SDLK_KP_1));
  if (keycode >= SDLK_F1 && keycode <= SDLK_F12)
    return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (keycode - SDLK_F1));
  if (keycode >= SDLK_F13 && keycode <= SDLK_F24)
    return static_cast<NamedKey>(static_cast<int>(NamedKey::F13) + (keycode - SDLK_F13));
  switch (keycode) {
    case SDLK_DOWN:
      return NamedKey::Down;
    case SDLK_LEFT:
      return NamedKey::Left;
    case SDLK_RIGHT:
      return NamedKey::Right;
    case SDLK_UP:
      return NamedKey::Up;
    case SDLK_ESCAPE:
      return NamedKey::Escape;
    case SDLK_TAB:
      return NamedKey::Tab;
    case SDLK_BACKSPACE:
      return NamedKey::Backspace;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return NamedKey::Enter;
    case SDLK_SPACE:
      return NamedKey::Space;
    case SDLK_INSERT:
      return NamedKey::Insert;
    case SDLK_DELETE:
      return NamedKey::Delete;
    case SDLK_HOME:
      return NamedKey::Home;
    case SDLK_END:
      return NamedKey::End;
    case SDLK_PAGEUP:
      return NamedKey::PageUp;
    case SDLK_PAGEDOWN:
      return NamedKey::PageDown;
    case SDLK_COPY:
      return NamedKey::Copy;
    case SDLK_CUT:
      return NamedKey::Cut;
    case SDLK_PASTE:
      return NamedKey::Paste;
    case SDLK_COLON:
      return NamedKey::Colon;
    case SDLK_COMMA:
    case SDLK_KP_COMMA:
      return NamedKey::Comma;
    case SDLK_BACKSLASH:
      return NamedKey::Backslash;
    case SDLK_SLASH:
    case SDLK_KP_DIVIDE:
      return NamedKey::Slash;
    case '|':
      return NamedKey::Pipe;
    case SDLK_QUESTION:
      return NamedKey::Questionmark;
    case SDLK_EXCLAIM:
      return NamedKey::Exclamationmark;
    case SDLK_LEFTBRACKET:
      return NamedKey::OpenBracket;
    case SDLK_RIGHTBRACKET:
      return NamedKey::CloseBracket;
    case '{':
      return NamedKey::OpenCurlyBracket;
    case '}':
      return NamedKey::CloseCurlyBracket;
    case SDLK_BACKQUOTE:
      return NamedKey::Backtick;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      return NamedKey::Minus;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD:
      return NamedKey::Period;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      return NamedKey::Plus;
    case SDLK_EQUALS:
    case SDLK_KP_EQUALS:
      return NamedKey::Equals;
    case SDLK_SEMICOLON:
      return NamedKey::Semicolon;
    case SDLK_QUOTE:
      return NamedKey::Quote;
    case SDLK_KP_0:
      return NamedKey::Num0;
    case SDLK_AC_BACK:
      return NamedKey::BrowserBack;
    case SDLK_LSHIFT:
      return NamedKey::ShiftLeft;
    case SDLK_RSHIFT:
      return NamedKey::ShiftRight;
    case SDLK_LCTRL:
      return NamedKey::ControlLeft;
    case SDLK_RCTRL:
      return NamedKey::ControlRight;
    case SDLK_LALT:
      return NamedKey::AltLeft;
    case SDLK_RALT:
      return NamedKey::AltRight;
    case SDLK_LGUI:
      return NamedKey::SuperLeft;
    case SDLK_RGUI:
      return NamedKey::SuperRight;
    default:
      return std::nullopt;
  }
}

KeyModifiers sdl_key_modifiers(std::uint16_t mod) {
  KeyModifiers m;
  m.alt = (mod & KMOD_ALT) != 0;
  m.ctrl = (mod & KMOD_CTRL) != 0;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.command = m.ctrl;  // the platform's command key is Ctrl
  return m;
}

}  // namespace zem_gui
