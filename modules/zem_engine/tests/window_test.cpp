// The window bridge without a display: events built as SDL delivers them,
// and cursor requests against a window that records what it is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zem_base/testing/log_capture.hpp"
#include "zem_base/testing/scoped_env.hpp"
#include "zem_engine/window.hpp"
#include "zem_input/input.hpp"

namespace zem_engine {
namespace {

using zem_input::Input;

// Feeds hand-built SDL events to the bridge and reads the outcome from the Input resource of a
// bare world, so no display is needed. The helpers fill in only the event fields a test cares
// about, and what they feed adds up within one test until input_end_frame is called. The tests
// after the fixture cover key and button names, the choice between X11 and Wayland, and the
// cursor. Cursor tests pass one CursorState through repeated calls, since that state decides
// whether anything is sent to the window again.
class Bridge : public ::testing::Test {
protected:
  // Must run before the helpers are used, because input() dereferences the resource unchecked.
  void SetUp() override { world.insert_resource(Input{}); }
  Input& input() { return *world.resource_mut<Input>(); }
  void feed(const SDL_Event& e) { feed_window_event(world, e); }
  void key(SDL_Scancode code, bool down) {
    // SDL_Event is a union; the braces start it at zero, so fields a test does not set hold no
    // garbage.
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // Only the scancode is set, so the tests depend on the key's physical position and not on the
    // keyboard layout.
    e.key.keysym.scancode = code;
    feed(e);
  }
  void motion(int x, int y, int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    // SDL reports the relative motion apart from the position, so a test can make the two disagree
    // and see which one is used.
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    feed(e);
  }
  void finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    // SDL gives finger positions as fractions from 0 to 1, not as pixels.
    e.tfinger.x = x;
    e.tfinger.y = y;
    feed(e);
  }
  zem_ecs::World world;
};

TEST_F(Bridge, KeysArriveByCodeAndFocusLossReleasesThem) {
  key(SDL_SCANCODE_A, true);
  key(SDL_SCANCODE_A, true);  // key repeat: still one press
  key(SDL_SCANCODE_LSHIFT, true);
  key(SDL_SCANCODE_KP_1, true);
  // An unknown key has no name, so it adds nothing to the sets below.
  key(SDL_SCANCODE_UNKNOWN, true);
  // Input holds names in lower case and without the side of the keyboard: left Shift arrives as
  // plain shift.
  EXPECT_EQ(input().held, (zem_input::NameSet{"a", "shift", "numpad1"}));
  // No frame has ended yet, so everything held also counts as just pressed.
  EXPECT_EQ(input().just_pressed, input().held);

  // Starts a new frame, so the earlier presses are not mixed up with what the focus events do.
  zem_input::input_end_frame(input());
  SDL_Event lost{};
  // SDL sends all window changes under one event type; the kind of change sits in window.event.
  lost.type = SDL_WINDOWEVENT;
  lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  feed(lost);
  EXPECT_TRUE(input().held.empty());
  // No key-up was fed, yet each held key is reported as released. Otherwise a key let go while
  // another window has the focus would stay held.
  EXPECT_EQ(input().just_released, (zem_input::NameSet{"a", "shift", "numpad1"}));
  // Gaining the focus neither brings the old keys back nor counts as a press.
  SDL_Event gained = lost;
  gained.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  feed(gained);
  EXPECT_TRUE(input().held.empty());
  EXPECT_TRUE(input().just_pressed.empty());
}

TEST_F(Bridge, CursorIsRelativeToTheViewportAndLockTakesRawMotion) {
  input().viewport_origin = {100.0f, 50.0f};
  // The raw motion is 0, yet the delta comes out as 10 in each direction: without a lock it is the
  // change in position, from (0, 0) to (110 - 100, 60 - 50).
  motion(110, 60, 0, 0);
  EXPECT_EQ(input().cursor_position, glm::vec2(10.0f, 10.0f));
  EXPECT_EQ(input().cursor_delta, glm::vec2(10.0f, 10.0f));
  // From here the delta grows by the raw motion instead: 10 + 3 = 13 and 10 - 2 = 8. The position
  // still follows the event: 130 - 100 = 30 and 70 - 50 = 20.
  input().cursor_lock_requested = true;
  motion(130, 70, 3, -2);
  EXPECT_EQ(input().cursor_position, glm::vec2(30.0f, 20.0f));
  EXPECT_EQ(input().cursor_delta, glm::vec2(13.0f, 8.0f));
}

TEST_F(Bridge, WheelButtonsAndTouches) {
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 3;
  wheel.wheel.preciseY = 3.0f;
  feed(wheel);
  // A flipped wheel counts with the opposite sign.
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  wheel.wheel.y = 1;
  // Differs from the whole-number y on purpose, to show which is used: 3 - 0.5 = 2.5, where whole
  // steps would give 3 - 1 = 2.
  wheel.wheel.preciseY = 0.5f;
  feed(wheel);
  EXPECT_FLOAT_EQ(input().wheel, 2.5f);

  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  // The two named constants map to named buttons; 6 has no name of its own and becomes mouse6.
  for (int b : {SDL_BUTTON_LEFT, SDL_BUTTON_X1, 6}) {
    button.button.button = static_cast<Uint8>(b);
    feed(button);
  }
  EXPECT_EQ(input().held, (zem_input::NameSet{"mouseleft", "mouseback", "mouse6"}));
  // The same event is reused with a new type, and only the left button goes up.
  button.type = SDL_MOUSEBUTTONUP;
  button.button.button = SDL_BUTTON_LEFT;
  feed(button);
  EXPECT_TRUE(input().just_released.contains("mouseleft"));

  // The origin is subtracted from finger positions just as it is from the cursor, so the final x
  // of 1.0 becomes 0.75.
  input().viewport_origin = {0.25f, 0.0f};
  finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f);
  finger(SDL_FINGERDOWN, 2, 0.75f, 0.0f);
  finger(SDL_FINGERMOTION, 1, 0.5f, 0.75f);
  // A second motion of the same finger updates its touch and does not add another one.
  finger(SDL_FINGERMOTION, 1, 1.0f, 1.0f);
  ASSERT_EQ(input().touches.size(), 2u);
  // A touch that moves goes to the end of the list. Finger 1 came down first but moved last, so
  // finger 2 now leads.
  EXPECT_EQ(input().touches[0].id, 2u);
  EXPECT_EQ(input().touches[1], (zem_input::Touch{1, {0.75f, 1.0f}}));
  // Lifting a finger removes the touch with that id and leaves the other alone.
  finger(SDL_FINGERUP, 1, 1.0f, 1.0f);
  ASSERT_EQ(input().touches.size(), 1u);
  EXPECT_EQ(input().touches[0].id, 2u);
}

// A world without Input drops the event. Feeding must neither fail nor create the resource, which
// the last check confirms.
TEST(BridgeWithoutInput, EventsAreIgnored) {
  zem_ecs::World world;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_A;
  feed_window_event(world, e);
  EXPECT_FALSE(world.try_resource<Input>());
}

TEST(Names, MouseButtonsAndKeyCodes) {
  struct Case {
    MouseButton button;
    const char* name;
  };
  // The number in a MouseButton matters for the kind Other, where it becomes part of the name: 6
  // gives Mouse6.
  for (const Case& c : {Case{{MouseButtonKind::Left}, "MouseLeft"}, Case{{MouseButtonKind::Right}, "MouseRight"},
                        Case{{MouseButtonKind::Middle}, "MouseMiddle"}, Case{{MouseButtonKind::Back}, "MouseBack"},
                        Case{{MouseButtonKind::Forward}, "MouseForward"}, Case{{MouseButtonKind::Other, 6}, "Mouse6"}})
    EXPECT_EQ(mouse_button_name(c.button), c.name);
  // Goes the whole way from SDL's button number through MouseButton to the name.
  EXPECT_EQ(mouse_button_name(mouse_button_from_sdl(SDL_BUTTON_RIGHT)), "MouseRight");
  EXPECT_EQ(mouse_button_name(mouse_button_from_sdl(SDL_BUTTON_X2)), "MouseForward");

  // These are the full code names, with capitals and the side of the keyboard, unlike the short
  // lower-case names that Input holds.
  EXPECT_EQ(key_code_name(SDL_SCANCODE_Z), "KeyZ");
  EXPECT_EQ(key_code_name(SDL_SCANCODE_0), "Digit0");
  EXPECT_EQ(key_code_name(SDL_SCANCODE_F24), "F24");
  EXPECT_EQ(key_code_name(SDL_SCANCODE_KP_0), "Numpad0");
  EXPECT_EQ(key_code_name(SDL_SCANCODE_RGUI), "SuperRight");
  EXPECT_EQ(key_code_name(SDL_SCANCODE_UP), "ArrowUp");
  // An empty name means that the key has none; the sweep over all scancodes below relies on this
  // to skip such keys.
  EXPECT_EQ(key_code_name(SDL_SCANCODE_UNKNOWN), "");
}

// Guards against misspelt or invented names. It works in one direction only: each name that
// key_code_name returns must be in the list, but a listed name that no key produces, such as F35,
// is no failure.
TEST(Names, EveryKeySdlReportsWithACodeNameGetsOneOfTheCodeNames) {
  // The views point at string literals, which live as long as the program, so the static set stays
  // valid.
  static const std::set<std::string_view> kCodeNames = {"Backquote",
                                                        "Backslash",
                                                        "BracketLeft",
                                                        "BracketRight",
                                                        "Comma",
                                                        "Digit0",
                                                        "Digit1",
                                                        "Digit2",
                                                        "Digit3",
                                                        "Digit4",
                                                        "Digit5",
                                                        "Digit6",
                                                        "Digit7",
                                                        "Digit8",
                                                        "Digit9",
                                                        "Equal",
                                                        "IntlBackslash",
                                                        "IntlRo",
                                                        "IntlYen",
                                                        "KeyA",
                                                        "KeyB",
                                                        "KeyC",
                                                        "KeyD",
                                                        "KeyE",
                                                        "KeyF",
                                                        "KeyG",
                                                        "KeyH",
                                                        "KeyI",
                                                        "KeyJ",
                                                        "KeyK",
                                                        "KeyL",
                                                        "KeyM",
                                                        "KeyN",
                                                        "KeyO",
                                                        "KeyP",
                                                        "KeyQ",
                                                        "KeyR",
                                                        "KeyS",
                                                        "KeyT",
                                                        "KeyU",
                                                        "KeyV",
                                                        "KeyW",
                                                        "KeyX",
                                                        "KeyY",
                                                        "KeyZ",
                                                        "Minus",
                                                        "Period",
                                                        "Quote",
                                                        "Semicolon",
                                                        "Slash",
                                                        "AltLeft",
                                                        "AltRight",
                                                        "Backspace",
                                                        "CapsLock",
                                                        "ContextMenu",
                                                        "ControlLeft",
                                                        "ControlRight",
                                                        "Enter",
                                                        "SuperLeft",
                                                        "SuperRight",
                                                        "ShiftLeft",
                                                        "ShiftRight",
                                                        "Space",
                                                        "Tab",
                                                        "Convert",
                                                        "KanaMode",
                                                        "Lang1",
                                                        "Lang2",
                                                        "Lang3",
                                                        "Lang4",
                                                        "Lang5",
                                                        "NonConvert",
                                                        "Delete",
                                                        "End",
                                                        "Help",
                                                        "Home",
                                                        "Insert",
                                                        "PageDown",
                                                        "PageUp",
                                                        "ArrowDown",
                                                        "ArrowLeft",
                                                        "ArrowRight",
                                                        "ArrowUp",
                                                        "NumLock",
                                                        "Numpad0",
                                                        "Numpad1",
                                                        "Numpad2",
                                                        "Numpad3",
                                                        "Numpad4",
                                                        "Numpad5",
                                                        "Numpad6",
                                                        "Numpad7",
                                                        "Numpad8",
                                                        "Numpad9",
                                                        "NumpadAdd",
                                                        "NumpadBackspace",
                                                        "NumpadClear",
                                                        "NumpadClearEntry",
                                                        "NumpadComma",
                                                        "NumpadDecimal",
                                                        "NumpadDivide",
                                                        "NumpadEnter",
                                                        "NumpadEqual",
                                                        "NumpadHash",
                                                        "NumpadMemoryAdd",
                                                        "NumpadMemoryClear",
                                                        "NumpadMemoryRecall",
                                                        "NumpadMemoryStore",
                                                        "NumpadMemorySubtract",
                                                        "NumpadMultiply",
                                                        "NumpadParenLeft",
                                                        "NumpadParenRight",
                                                        "NumpadStar",
                                                        "NumpadSubtract",
                                                        "Escape",
                                                        "Fn",
                                                        "FnLock",
                                                        "PrintScreen",
                                                        "ScrollLock",
                                                        "Pause",
                                                        "BrowserBack",
                                                        "BrowserFavorites",
                                                        "BrowserForward",
                                                        "BrowserHome",
                                                        "BrowserRefresh",
                                                        "BrowserSearch",
                                                        "BrowserStop",
                                                        "Eject",
                                                        "LaunchApp1",
                                                        "LaunchApp2",
                                                        "LaunchMail",
                                                        "MediaPlayPause",
                                                        "MediaSelect",
                                                        "MediaStop",
                                                        "MediaTrackNext",
                                                        "MediaTrackPrevious",
                                                        "Power",
                                                        "Sleep",
                                                        "AudioVolumeDown",
                                                        "AudioVolumeMute",
                                                        "AudioVolumeUp",
                                                        "WakeUp",
                                                        "Meta",
                                                        "Hyper",
                                                        "Turbo",
                                                        "Abort",
                                                        "Resume",
                                                        "Suspend",
                                                        "Again",
                                                        "Copy",
                                                        "Cut",
                                                        "Find",
                                                        "Open",
                                                        "Paste",
                                                        "Props",
                                                        "Select",
                                                        "Undo",
                                                        "Hiragana",
                                                        "Katakana",
                                                        "F1",
                                                        "F2",
                                                        "F3",
                                                        "F4",
                                                        "F5",
                                                        "F6",
                                                        "F7",
                                                        "F8",
                                                        "F9",
                                                        "F10",
                                                        "F11",
                                                        "F12",
                                                        "F13",
                                                        "F14",
                                                        "F15",
                                                        "F16",
                                                        "F17",
                                                        "F18",
                                                        "F19",
                                                        "F20",
                                                        "F21",
                                                        "F22",
                                                        "F23",
                                                        "F24",
                                                        "F25",
                                                        "F26",
                                                        "F27",
                                                        "F28",
                                                        "F29",
                                                        "F30",
                                                        "F31",
                                                        "F32",
                                                        "F33",
                                                        "F34",
                                                        "F35"};
  // Walks the whole range of scancodes, including values SDL assigns to no key, so key_code_name
  // has to cope with each of them.
  for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
    const std::string_view name = key_code_name(scancode);
    if (name.empty()) continue;
    // Prints the number as well, since the name alone does not tell which key produced it.
    EXPECT_TRUE(kCodeNames.contains(name)) << scancode << " " << name;
  }
  // SDL's keys that had no name before: each reaches Input by its name.
  for (const auto& [scancode, name] :
       {std::pair{SDL_SCANCODE_EXECUTE, "Open"}, std::pair{SDL_SCANCODE_MENU, "Props"},
        std::pair{SDL_SCANCODE_CANCEL, "Abort"}, std::pair{SDL_SCANCODE_APP1, "LaunchApp1"},
        std::pair{SDL_SCANCODE_KP_DECIMAL, "NumpadDecimal"}})
    EXPECT_EQ(key_code_name(scancode), name);
}

// Starts with none of the three variables set and then adds them one at a time, so each answer can
// be put down to the variable just added.
TEST(WindowSystem, ChosenFromTheEnvironment) {
  // The optional keeps a variable that was unset apart from one that was set to an empty string;
  // the two are put back differently.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"}) {
    const char* v = std::getenv(name);
    // Copies the text at once, because the pointer from getenv may not survive the unsetenv below.
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    unsetenv(name);
  }
  auto none = window_system_from_environment();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "neither WAYLAND_DISPLAY nor WAYLAND_SOCKET nor DISPLAY is set.");
  // With no window system named, starting one fails as well.
  EXPECT_FALSE(start_window_system());
  // The last argument of 1 lets setenv overwrite a value that is already there.
  setenv("DISPLAY", ":99", 1);
  EXPECT_EQ(window_system_from_environment(), WindowSystem::X11);
  // DISPLAY is still set here, so this shows that Wayland wins when both are on offer.
  setenv("WAYLAND_SOCKET", "3", 1);
  EXPECT_EQ(window_system_from_environment(), WindowSystem::Wayland);
  for (const Saved& s : saved) {
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
  }
}

// Records the requests; grabs listed in `refused` fail.
class RecordingWindow final : public CursorWindow {
public:
  // Kept in the order of arrival. Tests clear it between steps to see only what the next step
  // sends.
  std::vector<std::string> calls;
  std::vector<CursorGrab> refused;
  zem::Result<void> set_cursor_grab(CursorGrab grab) override {
    // Indexed by the value of the enum, so the order must match CursorGrab: none, confined,
    // locked. A new or moved enumerator needs the same change here.
    static constexpr const char* kNames[] = {"grab none", "grab confined", "grab locked"};
    // Recorded before the check for refusal, so failed attempts show up in the list too.
    calls.push_back(kNames[static_cast<int>(grab)]);
    if (std::find(refused.begin(), refused.end(), grab) != refused.end()) return zem::fail("refused");
    return {};
  }
  void set_cursor_visible(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
};

TEST(Cursor, RequestsReachTheWindowOnlyWhenTheyChange) {
  zem_ecs::World world;
  world.insert_resource(Input{});
  RecordingWindow window;
  // A fresh state means neither locked nor hidden. It is passed to each call below and carries
  // what was last applied.
  CursorState applied;
  apply_cursor_state(window, world, true, applied);
  // Nothing is requested and nothing was applied before, so even the first call stays silent.
  EXPECT_TRUE(window.calls.empty());

  world.resource_mut<Input>()->cursor_hide_requested = true;
  apply_cursor_state(window, world, true, applied);
  // Only the visibility changed, but any change sends both settings, the grab first.
  EXPECT_THAT(window.calls, ::testing::ElementsAre("grab none", "hide"));

  window.calls.clear();
  world.resource_mut<Input>()->cursor_lock_requested = true;
  apply_cursor_state(window, world, true, applied);
  // The same call again, to show that an unchanged request adds nothing to the list.
  apply_cursor_state(window, world, true, applied);
  EXPECT_THAT(window.calls, ::testing::ElementsAre("grab locked", "hide"));
  EXPECT_TRUE(applied.lock && applied.hidden);

  // Not active: released and shown once.
  window.calls.clear();
  // Input still asks for lock and hiding, but the false argument overrides both requests. The
  // second call finds them already undone and sends nothing.
  apply_cursor_state(window, world, false, applied);
  apply_cursor_state(window, world, false, applied);
  EXPECT_THAT(window.calls, ::testing::ElementsAre("grab none", "show"));
  EXPECT_FALSE(applied.lock || applied.hidden);
}

TEST(Cursor, AWindowThatCanOnlyConfineCountsAsLocked) {
  zem_ecs::World world;
  world.insert_resource(Input{});
  world.resource_mut<Input>()->cursor_lock_requested = true;
  RecordingWindow window;
  // Refuses only the full lock, so confining the cursor still works.
  window.refused = {CursorGrab::Locked};
  CursorState applied;
  apply_cursor_state(window, world, true, applied);
  // Confining was accepted as the lock, so this call has nothing left to do. If it did not count,
  // the refused lock would be tried again on each call.
  apply_cursor_state(window, world, true, applied);
  // Hiding was never requested here: a lock request hides the cursor by itself.
  EXPECT_THAT(window.calls, ::testing::ElementsAre("grab locked", "grab confined", "hide"));
  EXPECT_TRUE(applied.lock && applied.hidden);
}

// Two calls fail in the same way, then the window starts to accept the lock. The shared
// CursorState carries the outcome from call to call.
TEST(Cursor, AFailedLockIsReportedOnceAndTriedAgain) {
  zem_ecs::World world;
  world.insert_resource(Input{});
  world.resource_mut<Input>()->cursor_lock_requested = true;
  RecordingWindow window;
  // With both refused, the fallback to confining fails as well.
  window.refused = {CursorGrab::Locked, CursorGrab::Confined};
  CursorState applied;
  // Has to be in place before the first attempt, which is the one that logs.
  zem::testing::LogCapture log("zem_engine");
  apply_cursor_state(window, world, true, applied);
  // The lock stays marked as not applied, and this is what makes the next call try again. Hiding
  // does not depend on the grab and is recorded as done.
  EXPECT_FALSE(applied.lock);
  EXPECT_TRUE(applied.hidden);
  apply_cursor_state(window, world, true, applied);
  // Each failed call sends the full sequence, including another hide although the cursor is
  // already hidden.
  EXPECT_THAT(window.calls,
              ::testing::ElementsAre("grab locked", "grab confined", "hide", "grab locked", "grab confined", "hide"));
  // Two failed attempts but one line: the repeat is not logged, so a window that keeps refusing
  // does not fill the log.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], ::testing::HasSubstr("could not be locked"));

  // The window gives in: the lock holds and nothing more is sent.
  window.refused.clear();
  // Drops the six calls recorded so far, so the next check sees only the attempt that succeeds.
  window.calls.clear();
  apply_cursor_state(window, world, true, applied);
  apply_cursor_state(window, world, true, applied);
  EXPECT_THAT(window.calls, ::testing::ElementsAre("grab locked", "hide"));
  EXPECT_TRUE(applied.lock);
  // Neither the success nor the silent call after it adds a line.
  EXPECT_EQ(log.lines().size(), 1u);
}

// Covers a world that has no Input while the cursor is still held from before.
TEST(Cursor, WithoutInputTheCursorIsReleased) {
  zem_ecs::World world;
  RecordingWindow window;
  // Starts as locked and hidden, so there is something to undo.
  CursorState applied{true, true};
  // The window counts as active, so the release comes from the missing Input alone, which is taken
  // as no request.
  apply_cursor_state(window, world, true, applied);
  EXPECT_THAT(window.calls, ::testing::ElementsAre("grab none", "show"));
}

// The editor prefers X11 where the player prefers Wayland, but while Wayland is available it does
// so only if DISPLAY is a well-formed name.
TEST(WindowSystem, TheEditorTakesX11WheneverDisplayParses) {
  struct Case {
    std::string display;
    bool parses;
  };
  // An accepted name is an optional host, a colon, a display number and, if wanted, a dot and a
  // screen number. The last colon ends the host, so ::1:0 is host ::1 with display 0. Signs,
  // spaces, a missing number or a second dot make it invalid.
  const Case cases[] = {
      {":0", true},      {":99.1", true}, {"host:12", true}, {"unix/host:3.0", true}, {"::1:0", true},
      {"", false},       {":", false},    {"host", false},   {":x", false},           {":0.", false},
      {":0.1.2", false}, {"0", false},    {":-1", false},    {":1 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_x11_display_name(c.display), c.parses) << '"' << c.display << '"';

  // Wayland is on offer for the next two blocks, so the value of DISPLAY alone decides what the
  // editor gets.
  zem::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  zem::testing::ScopedEnv socket("WAYLAND_SOCKET", std::nullopt);
  {
    // Each DISPLAY value has a block of its own, so it is undone before the next one is set.
    zem::testing::ScopedEnv display("DISPLAY", ":5");
    EXPECT_EQ(editor_window_system_from_environment(), WindowSystem::X11);
    // The same environment gives the player the other answer.
    EXPECT_EQ(window_system_from_environment(), WindowSystem::Wayland);
  }
  {
    zem::testing::ScopedEnv display("DISPLAY", "garbage");
    // The name does not parse, so the editor falls back to Wayland.
    EXPECT_EQ(editor_window_system_from_environment(), WindowSystem::Wayland);
  }
  // Hides the Wayland value set above for the rest of the test. Locals are destroyed in reverse
  // order, so this one is undone before the earlier one.
  zem::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  {
    zem::testing::ScopedEnv display("DISPLAY", "garbage");
    // Without Wayland, X11 is the only choice left, so a DISPLAY that is merely set is enough,
    // even if it does not parse.
    EXPECT_EQ(editor_window_system_from_environment(), WindowSystem::X11) << "DISPLAY set at all";
  }
  // Now all three variables are unset, and the editor gives the same error text as the player
  // does.
  zem::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto none = editor_window_system_from_environment();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "neither WAYLAND_DISPLAY nor WAYLAND_SOCKET nor DISPLAY is set.");
}

}  // namespace
}  // namespace zem_engine
