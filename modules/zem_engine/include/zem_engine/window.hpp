// The bridge between the window and the Input resource, over SDL2: window
// events become presses, releases, cursor, wheel and touch changes of
// Input, and the cursor lock and hide requests that game code leaves in
// Input reach the window once per frame, only when they change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zem_base/error.hpp"
#include "zem_ecs/world.hpp"

union SDL_Event;
struct SDL_Window;

namespace zem_engine {

// ---- Window system ----

enum class WindowSystem : std::uint8_t { Wayland, X11 };

// Wayland when WAYLAND_DISPLAY or WAYLAND_SOCKET is set, else X11 when
// DISPLAY is set; else "neither WAYLAND_DISPLAY nor WAYLAND_SOCKET nor
// DISPLAY is set."
zem::Result<WindowSystem> window_system_from_environment();

// Whether the text parses as an X11 display name:
// [protocol/][host]:display[.screen].
bool is_x11_display_name(std::string_view name);

// The editor's rule: X11 whenever DISPLAY holds an X11 display name, even
// with a Wayland display available; otherwise as
// window_system_from_environment.
zem::Result<WindowSystem> editor_window_system_from_environment();

// Chooses SDL's video driver from the environment and starts its video
// subsystem.
zem::Result<WindowSystem> start_window_system();
// The same with the editor's rule.
zem::Result<WindowSystem> start_editor_window_system();

// ---- Names ----

enum class MouseButtonKind : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
struct MouseButton {
  MouseButtonKind kind = MouseButtonKind::Left;
  std::uint16_t number = 0;  // for Other
};

// "MouseLeft", "MouseRight", "MouseMiddle", "MouseBack", "MouseForward",
// else "Mouse{n}".
std::string mouse_button_name(MouseButton button);

// SDL's button index (1 left, 2 middle, 3 right, 4 back, 5 forward, others
// from 6) as a button.
MouseButton mouse_button_from_sdl(std::uint8_t button);

// The physical key's code name ("KeyA", "ShiftLeft", "Numpad1", ...) of an
// SDL scancode; empty for a key without a known code.
std::string_view key_code_name(int scancode);

// ---- Events ----

// Feeds one event into the World's Input (nothing without one): focus loss
// releases everything held; keys by their code names; the cursor relative
// to viewport_origin, whose delta follows the position unless a lock is
// requested, when it follows the mouse's relative motion instead; the
// wheel in lines; buttons; touches. Other events are ignored.
void feed_window_event(zem_ecs::World& world, const SDL_Event& event);

// ---- Cursor ----

enum class CursorGrab : std::uint8_t { None, Confined, Locked };

// What apply_cursor_state needs of a window.
class CursorWindow {
public:
  virtual ~CursorWindow() = default;
  virtual zem::Result<void> set_cursor_grab(CursorGrab grab) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
};

// An SDL window: locking is SDL's relative mouse mode, confining its mouse
// grab.
class SdlCursorWindow final : public CursorWindow {
public:
  explicit SdlCursorWindow(SDL_Window* window) : window_(window) {}
  zem::Result<void> set_cursor_grab(CursorGrab grab) override;
  void set_cursor_visible(bool visible) override;

private:
  SDL_Window* window_;
};

// The cursor state applied to one window; starts unlocked and shown.
struct CursorState {
  bool lock = false;
  bool hidden = false;
  // A failed lock was reported and not yet followed by a successful one.
  bool lock_failure_reported = false;
};

// Wanted: with Input and `active`, lock = cursor_lock_requested and hidden
// = cursor_hide_requested or the lock; else neither. Sends nothing when the
// wanted state is the applied one. A lock tries locking, then confining;
// when both fail the failure is logged once and the lock is not counted as
// applied, so the next call tries again.
void apply_cursor_state(CursorWindow& window, const zem_ecs::World& world, bool active, CursorState& applied);

}  // namespace zem_engine
