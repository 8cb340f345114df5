/*
 * Keeps the per-frame input state up to date from window events and answers queries about it.
 * Event functions normalise a name and then change the held set and the two per-frame sets; key
 * queries normalise too, swap a bound action for its names and search one of those sets. All state
 * lives in the Input passed in. Events must arrive before the code that queries them, and
 * input_end_frame must run after that code, or it would erase presses nobody has seen yet.
 */
#include "zem_input/input.hpp"
#include "zem_input/module.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "zem_base/text.hpp"
#include "zem_core/app.hpp"

namespace zem_input {

namespace {

using zem::text::trim_white_space;

// Compared after prefix removal and lower-casing, so the left side must be lower case. The result
// is not looked up again, so a right side must already be a final name.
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

// False for an empty list, which is why an action bound to no names is never held or pressed.
bool any_in(const NameSet& set, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return set.contains(n); });
}

}  // namespace

std::string normalize_key_name(std::string_view name) {
  std::string_view s = trim_white_space(name);
  // The exact length keeps longer names whole: "KeyA" becomes "A", but "Keyboard" stays. One byte
  // is left, so neither prefix test below can match afterwards.
  if (s.size() == 4 && s.starts_with("Key")) s.remove_prefix(3);
  if (s.size() == 6 && s.starts_with("Digit")) s.remove_prefix(5);
  // Any length from five up matches, so "ArrowUp" gives "Up" and a bare "Arrow" gives the empty
  // text.
  if (s.size() >= 5 && s.starts_with("Arrow")) s.remove_prefix(5);
  std::string out(s);
  for (char& c : out) {
    // Changes ASCII bytes only, so multi-byte UTF-8 sequences pass through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [from, to] : kAliases) {
    if (out == from) return std::string(to);
  }
  return out;
}

void key_pressed_event(Input& input, std::string_view name) {
  std::string n = normalize_key_name(name);
  // Key repeat ends here, also in later frames, because held outlives the end of the frame.
  if (input.held.contains(n)) return;
  // Copies the name first, since the next line moves it away.
  input.just_pressed.insert(n);
  input.held.insert(std::move(n));
}

void key_released_event(Input& input, std::string_view name) {
  std::string n = normalize_key_name(name);
  auto it = input.held.find(n);
  if (it == input.held.end()) return;
  // Set elements are const in place; taking the node out lets its string be moved. An entry in
  // just_pressed stays, so a quick tap shows as both pressed and released.
  input.just_released.insert(std::move(input.held.extract(it).value()));
}

// Each pass removes one node and asks for begin() again, so no iterator outlives its element.
// Touches and just_pressed are left alone.
void focus_lost_event(Input& input) {
  while (!input.held.empty()) input.just_released.insert(std::move(input.held.extract(input.held.begin()).value()));
}

void cursor_moved_event(Input& input, glm::vec2 window_position) {
  glm::vec2 position = window_position - input.viewport_origin;
  // Needs the old cursor_position, so it must come before the assignment below.
  if (!input.cursor_lock_requested) input.cursor_delta += position - input.cursor_position;
  input.cursor_position = position;
}

void cursor_motion_event(Input& input, glm::vec2 motion) { input.cursor_delta += motion; }

void wheel_event(Input& input, float amount, WheelUnit unit) {
  // Amounts are signed and add up: 120 pixels and then -1 line leave 3 - 1 = 2.
  input.wheel += unit == WheelUnit::Lines ? amount : amount / 40.0f;
}

void touch_event(Input& input, std::uint64_t id, TouchPhase phase, glm::vec2 window_position) {
  // Erasing first keeps at most one entry per id and sends a moved touch to the back of the list.
  std::erase_if(input.touches, [id](const Touch& t) { return t.id == id; });
  if (phase == TouchPhase::Started || phase == TouchPhase::Moved) {
    input.touches.push_back(Touch{id, window_position - input.viewport_origin});
  }
}

std::vector<std::string> resolve_input_names(const Input& input, std::string_view name) {
  std::string n = normalize_key_name(name);
  // The bound names are returned without another lookup, so an action cannot lead to a second
  // action or loop back to itself.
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
  // The writer must store values under normalised names: an entry "LeftX" would never be found, as
  // the search asks for "leftx".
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
  // An empty list is stored too, and differs from no binding: the name then matches nothing
  // instead of falling back to the key.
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
  // Stage Last leaves the frame's presses visible to earlier stages. If the system stopped during
  // a pause, presses and wheel movement would pile up until play resumed.
  app.add_system(zem_core::Stage::Last, "input_end_frame", false, [](zem_core::App& a) { input_end_frame(a.world); });
}

zem_core::Module input_module() { return {"input", {}, install_input}; }

}  // namespace zem_input
