#include "zem_input/input.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "zem_core/app.hpp"

namespace zem_input {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed UTF-8 sequence of `len` bytes at `p`, or
// none (malformed bytes never count as white space).
std::optional<char32_t> decode(std::string_view s, std::size_t at, std::size_t len) {
  if (at + len > s.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  char32_t c = 0;
  switch (len) {
    case 1: return byte(0) < 0x80 ? std::optional<char32_t>(byte(0)) : std::nullopt;
    case 2:
      if ((byte(0) & 0xE0) != 0xC0) return std::nullopt;
      c = byte(0) & 0x1F;
      break;
    case 3:
      if ((byte(0) & 0xF0) != 0xE0) return std::nullopt;
      c = byte(0) & 0x0F;
      break;
    default: return std::nullopt;  // no white space lies beyond 3 bytes
  }
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(s.front()));
    auto c = decode(s, 0, len);
    if (!c || !is_white_space(*c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the last sequence's lead byte.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto c = decode(s, start, s.size() - start);
    if (!c || !is_white_space(*c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kAliases{{
    {"cmd", "super"},
    {"esc", "escape"},
    {"meta", "super"},
    {"return", "enter"},
    {"control", "ctrl"},
    {"altleft", "alt"},
    {"altright", "alt"},
    {"shiftleft", "shift"},
    {"superleft", "super"},
    {"shiftright", "shift"},
    {"superright", "super"},
    {"controlleft", "ctrl"},
    {"controlright", "ctrl"},
}};

bool any_in(const NameSet& set, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return set.contains(n); });
}

}  // namespace

std::string normalize_key_name(std::string_view name) {
  std::string_view s = trim_white_space(name);
  if (s.size() == 4 && s.starts_with("Key")) s.remove_prefix(3);
  if (s.size() == 6 && s.starts_with("Digit")) s.remove_prefix(5);
  if (s.size() >= 5 && s.starts_with("Arrow")) s.remove_prefix(5);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [from, to] : kAliases) {
    if (out == from) return std::string(to);
  }
  return out;
}

void key_pressed_event(Input& input, std::string_view name) {
  std::string n = normalize_key_name(name);
  if (input.held.contains(n)) return;
  input.just_pressed.insert(n);
  input.held.insert(std::move(n));
}

void key_released_event(Input& input, std::string_view name) {
  std::string n = normalize_key_name(name);
  auto it = input.held.find(n);
  if (it == input.held.end()) return;
  input.just_released.insert(std::move(input.held.extract(it).value()));
}

void focus_lost_event(Input& input) {
  while (!input.held.empty()) input.just_released.insert(std::move(input.held.extract(input.held.begin()).value()));
}

void cursor_moved_event(Input& input, glm::vec2 window_position) {
  glm::vec2 position = window_position - input.viewport_origin;
  if (!input.cursor_lock_requested) input.cursor_delta += position - input.cursor_position;
  input.cursor_position = position;
}

void cursor_motion_event(Input& input, glm::vec2 motion) { input.cursor_delta += motion; }

void wheel_event(Input& input, float amount, WheelUnit unit) {
  input.wheel += unit == WheelUnit::Lines ? amount : amount / 40.0f;
}

void touch_event(Input& input, std::uint64_t id, TouchPhase phase, glm::vec2 window_position) {
  std::erase_if(input.touches, [id](const Touch& t) { return t.id == id; });
  if (phase == TouchPhase::Started || phase == TouchPhase::Moved) {
    input.touches.push_back(Touch{id, window_position - input.viewport_origin});
  }
}

std::vector<std::string> resolve_input_names(const Input& input, std::string_view name) {
  std::string n = normalize_key_name(name);
  if (auto it = input.actions.find(n); it != input.actions.end()) return it->second;
  return {std::move(n)};
}

bool is_key_held(const Input& input, std::string_view name) {
  return any_in(input.held, resolve_input_names(input, name));
}

bool is_key_just_pressed(const Input& input, std::string_view name) {
  return any_in(input.just_pressed, resolve_input_names(input, name));
}

bool is_key_just_released(const Input& input, std::string_view name) {
  return any_in(input.just_released, resolve_input_names(input, name));
}

float input_axis(const Input& input, std::string_view negative, std::string_view positive) {
  return (is_key_held(input, positive) ? 1.0f : 0.0f) - (is_key_held(input, negative) ? 1.0f : 0.0f);
}

float analog_value(const Input& input, std::string_view name) {
  auto it = input.analog.find(normalize_key_name(name));
  return it == input.analog.end() ? 0.0f : it->second;
}

std::optional<std::string> first_just_pressed_key(const Input& input) {
  if (input.just_pressed.empty()) return std::nullopt;
  return *input.just_pressed.begin();
}

void bind_action(Input& input, std::string_view action, std::span<const std::string_view> names) {
  std::vector<std::string> bound;
  bound.reserve(names.size());
  for (std::string_view n : names) bound.push_back(normalize_key_name(n));
  input.actions.insert_or_assign(normalize_key_name(action), std::move(bound));
}

void unbind_action(Input& input, std::string_view action) { input.actions.erase(normalize_key_name(action)); }

std::vector<std::string> action_keys(const Input& input, std::string_view action) {
  auto it = input.actions.find(normalize_key_name(action));
  return it == input.actions.end() ? std::vector<std::string>{} : it->second;
}

void input_end_frame(Input& input) {
  input.just_pressed.clear();
  input.just_released.clear();
  input.cursor_delta = glm::vec2(0.0f);
  input.wheel = 0.0f;
}

void input_end_frame(zem_ecs::World& world) { input_end_frame(*world.resource_mut<Input>()); }

void install_input(zem_core::App& app) {
  app.world.insert_resource(Input{});
  app.add_system(zem_core::Stage::Last, "input_end_frame", false,
                 [](zem_core::App& a) { input_end_frame(a.world); });
}

}  // namespace zem_input
