// The input state game code reads: which input names are held, which went
// down or up during this frame, cursor, wheel, touches, and the action
// bindings. Every name that enters or queries Input is normalised first, so
// "KeyA", "a" and " A " are one input. The window bridge writes into it
// between ticks through the event operations below; the system
// "input_end_frame" forgets the per-frame part at the end of every tick.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec2.hpp>

#include "zem_ecs/world.hpp"

namespace zem_core {
class App;
}

namespace zem_input {

// Hash and equality that let the containers be searched with a string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;
template <typename V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

struct Touch {
  std::uint64_t id = 0;
  glm::vec2 position{0.0f};  // window pixels relative to viewport_origin
  friend bool operator==(const Touch&, const Touch&) = default;
};

struct Input {
  static constexpr std::string_view kTypeName = "zem_input::Input";

  std::vector<Touch> touches;  // active touch points, oldest change first
  NameSet held;
  NameSet just_pressed;                       // went down during this frame
  NameSet just_released;                      // went up during this frame
  NameMap<float> analog;                      // named analog values; written only by a host
  NameMap<std::vector<std::string>> actions;  // action -> bound names, in order
  glm::vec2 cursor_position{0.0f};            // window pixels relative to viewport_origin
  glm::vec2 cursor_delta{0.0f};               // movement accumulated during this frame
  glm::vec2 viewport_size{0.0f};              // game view in physical pixels; 0 until set
  glm::vec2 viewport_origin{0.0f};            // game view's top-left corner in the window
  float wheel = 0.0f;                         // vertical wheel lines during this frame
  bool cursor_lock_requested = false;
  bool cursor_hide_requested = false;

  friend bool operator==(const Input&, const Input&) = default;
};

// Trims Unicode white space, drops the window layer's "Key" (4-byte names),
// "Digit" (6-byte names) and "Arrow" prefixes (matched case-sensitively),
// lower-cases ASCII letters and maps aliases ("esc" -> "escape",
// "shiftleft" -> "shift", ...). May give the empty text.
std::string normalize_key_name(std::string_view name);

// ---- Events (the window bridge and tests feed Input through these) ----

// Adds the name to held and, when it was not held, to just_pressed.
void key_pressed_event(Input& input, std::string_view name);
// Removes the name from held and, when it was held, adds it to just_released.
void key_released_event(Input& input, std::string_view name);
// Losing the window focus releases everything held at once.
void focus_lost_event(Input& input);
// A cursor position in window pixels. Without a lock request the movement
// also accumulates in cursor_delta (with one, the host adds raw motion).
void cursor_moved_event(Input& input, glm::vec2 window_position);
// Adds raw relative motion to cursor_delta (used while the cursor is locked).
void cursor_motion_event(Input& input, glm::vec2 motion);

enum class WheelUnit : std::uint8_t { Lines, Pixels };
// Vertical wheel movement; pixels count as lines of 40 pixels.
void wheel_event(Input& input, float amount, WheelUnit unit);

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };
// Drops the touch's entry; started and moved touches are appended again at
// their new position (window pixels).
void touch_event(Input& input, std::uint64_t id, TouchPhase phase, glm::vec2 window_position);

// ---- Queries ----

// The action's bound names when the (normalised) name is a bound action,
// otherwise the normalised name alone.
std::vector<std::string> resolve_input_names(const Input& input, std::string_view name);
bool is_key_held(const Input& input, std::string_view name);
bool is_key_just_pressed(const Input& input, std::string_view name);
bool is_key_just_released(const Input& input, std::string_view name);
// held(positive) - held(negative): -1, 0 or 1.
float input_axis(const Input& input, std::string_view negative, std::string_view positive);
// The stored analog value, else 0. Action bindings do not apply.
float analog_value(const Input& input, std::string_view name);
// Some name of just_pressed (which one is unspecified); none when empty.
std::optional<std::string> first_just_pressed_key(const Input& input);

// ---- Action bindings ----

// Replaces the action's binding with the normalised names, in order.
void bind_action(Input& input, std::string_view action, std::span<const std::string_view> names);
void unbind_action(Input& input, std::string_view action);
// A copy of the bound list; empty when the action is not bound.
std::vector<std::string> action_keys(const Input& input, std::string_view action);

// ---- Frame ----

// Forgets the frame: empties just_pressed and just_released (keeping their
// storage) and zeroes cursor_delta and wheel.
void input_end_frame(Input& input);
// The system of that name: the World must hold Input ("missing resource").
void input_end_frame(zem_ecs::World& world);

}  // namespace zem_input
