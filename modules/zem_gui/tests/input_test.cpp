#include <SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/input.hpp"
#include "zem_gui/sdl_feeder.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_gui {
namespace {

const ImVec2 kInputScreen{640.0f, 480.0f};

KeyEvent press(NamedKey key, KeyModifiers mods = {}, bool repeat = false) { return {key, true, repeat, mods}; }
KeyEvent release(NamedKey key, KeyModifiers mods = {}) { return {key, false, false, mods}; }
KeyModifiers ctrl() { return {.ctrl = true, .command = true}; }

TEST(GuiKeyNames, EveryNameReadsBackAndOnlyTheExactSpelling) {
  std::vector<std::string> seen;
  for (std::size_t k = 0; k < kNamedKeyCount; ++k) {
    const auto key = static_cast<NamedKey>(k);
    const std::string name(key_name(key));
    ASSERT_FALSE(name.empty()) << k;
    EXPECT_EQ(key_from_name(name), key) << name;
    for (const auto& other : seen) EXPECT_NE(other, name);
    seen.push_back(name);
  }
  EXPECT_EQ(seen.front(), "Down");
  EXPECT_EQ(seen.back(), "IntlBackslash");
  const struct {
    const char* name;
    std::optional<NamedKey> key;
  } cases[] = {
      {"0", NamedKey::Num0},
      {"9", NamedKey::Num9},
      {"Backtick", NamedKey::Backtick},
      {"F35", NamedKey::F35},
      {"Questionmark", NamedKey::Questionmark},
      {"s", std::nullopt},
      {"Num0", std::nullopt},
      {"escape", std::nullopt},
      {"", std::nullopt},
      {"F36", std::nullopt},
      {"S ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(key_from_name(c.name), c.key) << c.name;
}

// A frame takes the events fed before it in order, up to a second change
// of one key (the F5 release), which the next frame takes.
TEST(GuiKeyEvents, AFrameSeesTheEventsFedBeforeItInOrderThenForgetsThem) {
  Context context;
  context.key_event(press(NamedKey::ShiftLeft, {.shift = true}));
  context.key_event(press(NamedKey::W, {.shift = true}));
  context.key_event(press(NamedKey::F5));
  context.key_event(release(NamedKey::F5));
  run_frame(
      context, kInputScreen, [] {}, 0.25f);
  const FrameInput& in = context.input();
  ASSERT_EQ(in.events.size(), 3u);
  EXPECT_EQ(in.events[1].key, NamedKey::W);
  EXPECT_TRUE(in.events[1].modifiers.shift);
  EXPECT_TRUE(in.events[2].pressed);
  EXPECT_TRUE(in.key_down(NamedKey::W));
  EXPECT_TRUE(in.key_down(NamedKey::F5));
  EXPECT_EQ(in.modifiers, KeyModifiers{});  // the F5 press came without Shift
  EXPECT_EQ(in.dt, 0.25f);

  run_frame(context, kInputScreen, [] {});
  ASSERT_EQ(context.input().events.size(), 1u);
  EXPECT_FALSE(context.input().events[0].pressed);
  EXPECT_FALSE(context.input().key_down(NamedKey::F5));
  run_frame(context, kInputScreen, [] {});
  EXPECT_TRUE(context.input().events.empty());
  EXPECT_TRUE(context.input().key_down(NamedKey::W));  // still held
  context.focus(false);
  run_frame(context, kInputScreen, [] {});
  EXPECT_FALSE(context.input().key_down(NamedKey::W));  // focus gone, nothing held
}

TEST(GuiKeyEvents, ATakenPressLeavesTheListAndNeverReachesTheWidgets) {
  Context context;
  // (Escape last: a press after it would wait for the next frame.)
  context.key_event(press(NamedKey::A));
  context.key_event(press(NamedKey::B));
  context.key_event(press(NamedKey::Escape));
  bool escape_seen = true;
  run_frame(context, kInputScreen, [&] {
    auto taken = context.take_key_events([](const KeyEvent& e) { return e.key == NamedKey::Escape; });
    ASSERT_EQ(taken.size(), 1u);
    escape_seen = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
                  ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Escape));
  });
  EXPECT_FALSE(escape_seen);
  ASSERT_EQ(context.input().events.size(), 2u);
  EXPECT_EQ(context.input().events[0].key, NamedKey::A);
  EXPECT_EQ(context.input().events[1].key, NamedKey::B);
  EXPECT_TRUE(context.input().key_down(NamedKey::Escape));  // the key itself is still held

  // Its automatic repeats stay hidden from the widgets too, until released.
  context.key_event(press(NamedKey::Escape, {}, true));
  run_frame(context, kInputScreen, [&] { escape_seen = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Escape)); });
  EXPECT_FALSE(escape_seen);
  ASSERT_EQ(context.input().events.size(), 1u);  // but the list still has them
  context.key_event(release(NamedKey::Escape));
  run_frame(context, kInputScreen, [] {});
  context.key_event(press(NamedKey::Escape));
  run_frame(context, kInputScreen, [&] { escape_seen = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)); });
  EXPECT_TRUE(escape_seen);
}

// A tap (press and release between two frames) that is taken hides only
// itself: the next tap reaches the widgets.
TEST(GuiKeyEvents, ATakenTapDoesNotHideTheNextOne) {
  Context context;
  bool seen = true;
  context.key_event(press(NamedKey::Escape));
  context.key_event(release(NamedKey::Escape));
  run_frame(context, kInputScreen, [&] {
    EXPECT_EQ(context.take_key_events([](const KeyEvent& e) { return e.pressed; }).size(), 1u);
    seen = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  });
  EXPECT_FALSE(seen);
  run_frame(context, kInputScreen, [] {});
  context.key_event(press(NamedKey::Escape));
  context.key_event(release(NamedKey::Escape));
  run_frame(context, kInputScreen, [&] { seen = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)); });
  EXPECT_TRUE(seen);
}

// A field with focus, and a Backspace pressed while a shortcut takes or
// leaves it: only a press left in the list edits the text.
TEST(GuiKeyEvents, AFocusedFieldIgnoresATakenPress) {
  for (bool take : {false, true}) {
    Context context;
    std::string text = "abc";
    auto frame = [&](bool taking) {
      run_frame(context, kInputScreen, [&] {
        if (taking) context.take_key_events([](const KeyEvent& e) { return e.key == NamedKey::Backspace; });
        input_text("##field", text, 300.0f);
      });
    };
    frame(false);
    context.pointer_moved(ImVec2(40.0f, 18.0f));
    frame(false);
    context.pointer_button(0, true);
    frame(false);
    context.pointer_button(0, false);
    frame(false);
    context.key_event(press(NamedKey::End));
    context.key_event(release(NamedKey::End));
    frame(false);
    context.key_event(press(NamedKey::Backspace));
    frame(take);
    context.key_event(release(NamedKey::Backspace));
    frame(false);
    frame(false);
    EXPECT_EQ(text, take ? "abc" : "ab") << take;
  }
}

// Taps faster than the frames (a slow frame, a quick hand) are all seen,
// one a frame: twelve Backspaces fed between two frames delete twelve
// characters, and two clicks fed between two frames are two clicks.
TEST(GuiKeyEvents, TapsFasterThanTheFramesAreEachSeen) {
  Context context;
  std::string text = "abcdefghijklmnop";
  int clicks = 0;
  auto frame = [&] {
    run_frame(context, kInputScreen, [&] {
      input_text("##field", text, 300.0f);
      ImGui::SetCursorScreenPos(ImVec2(20.0f, 200.0f));
      if (ImGui::Button("button", ImVec2(100.0f, 40.0f))) ++clicks;
    });
  };
  frame();
  context.pointer_moved(ImVec2(40.0f, 18.0f));
  context.pointer_button(0, true);
  context.pointer_button(0, false);
  frame();
  frame();
  context.key_event(press(NamedKey::End));
  context.key_event(release(NamedKey::End));
  frame();
  frame();
  for (int i = 0; i < 12; ++i) {
    context.key_event(press(NamedKey::Backspace));
    context.key_event(release(NamedKey::Backspace));
  }
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(text, "abcd");

  context.pointer_moved(ImVec2(60.0f, 220.0f));
  frame();
  for (int i = 0; i < 2; ++i) {
    context.pointer_button(0, true);
    context.pointer_button(0, false);
  }
  for (int i = 0; i < 6; ++i) frame();
  EXPECT_EQ(clicks, 2);
}

// Typed text keeps its place behind key changes that still wait for a
// frame: the library reads a frame's text before its keys, so text fed
// after quick BackSpaces must not be deleted by them.
TEST(GuiKeyEvents, TextTypedAfterQuickKeysLandsAfterThem) {
  struct Case {
    const char* what;
    int backspaces;
    bool each_letter_has_its_key;  // a letter's own press comes before its text
    bool frame_between;            // a frame between the BackSpaces and the text
    bool enter_after;              // Return right after the last letter ends the field
    bool click_after;              // so does a click elsewhere
    const char* expected;
  };
  const Case cases[] = {
      {"three taps, then text, all before one frame", 3, false, false, false, false, "abcxy"},
      {"three taps, then keyed letters", 3, true, false, false, false, "abcxy"},
      {"one tap, then text", 1, false, false, false, false, "abcdexy"},
      {"text after the taps were seen", 3, false, true, false, false, "abcxy"},
      {"no taps: keyed letters alone", 0, true, false, false, false, "abcdefxy"},
      {"keyed letters, then Return", 0, true, false, true, false, "abcdefxy"},
      {"taps, keyed letters, then Return", 2, true, false, true, false, "abcdxy"},
      {"keyed letters, then a click elsewhere", 0, true, false, false, true, "abcdefxy"},
  };
  for (const Case& c : cases) {
    Context context;
    std::string text = "abcdef";
    auto frame = [&] { run_frame(context, kInputScreen, [&] { input_text("##field", text, 300.0f); }); };
    frame();
    context.pointer_moved(ImVec2(40.0f, 18.0f));
    context.pointer_button(0, true);
    context.pointer_button(0, false);
    frame();
    frame();
    context.key_event(press(NamedKey::End));
    context.key_event(release(NamedKey::End));
    frame();
    frame();
    for (int i = 0; i < c.backspaces; ++i) {
      context.key_event(press(NamedKey::Backspace));
      context.key_event(release(NamedKey::Backspace));
    }
    if (c.frame_between)
      for (int i = 0; i < 2 * c.backspaces + 2; ++i) frame();
    for (const auto& [key, letter] : {std::pair{NamedKey::X, "x"}, std::pair{NamedKey::Y, "y"}}) {
      if (c.each_letter_has_its_key) context.key_event(press(key));
      context.text_input(letter);
      if (c.each_letter_has_its_key) context.key_event(release(key));
    }
    if (c.enter_after || c.click_after) {
      if (c.enter_after) {
        context.key_event(press(NamedKey::Enter));
        context.key_event(release(NamedKey::Enter));
      } else {
        context.pointer_moved(ImVec2(40.0f, 300.0f));
        context.pointer_button(0, true);
        context.pointer_button(0, false);
      }
      // Typed once the field has ended: it must not reach the text.
      for (int i = 0; i < 30; ++i) frame();
      context.text_input("z");
    }
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

TEST(GuiKeyEvents, ScriptedModifiersFeedTheLibraryToo) {
  Context context;
  context.key_event(press(NamedKey::S, ctrl()));
  bool ctrl_seen = false;
  run_frame(context, kInputScreen, [&] { ctrl_seen = ImGui::GetIO().KeyCtrl; });
  EXPECT_TRUE(ctrl_seen);
  EXPECT_TRUE(context.input().modifiers.command);
  context.modifiers(false, true, false, false);
  run_frame(context, kInputScreen, [] {});
  EXPECT_EQ(context.input().modifiers, (KeyModifiers{.shift = true}));
}

TEST(GuiSdlKeys, KeycodesMapToNamesAndCtrlIsTheCommandKey) {
  const struct {
    SDL_Keycode keycode;
    SDL_Scancode scancode;
    std::optional<NamedKey> key;
  } cases[] = {
      {SDLK_s, SDL_SCANCODE_S, NamedKey::S},
      {SDLK_z, SDL_SCANCODE_Y, NamedKey::Z},  // a German layout: the keycode decides
      {SDLK_5, SDL_SCANCODE_5, NamedKey::Num5},
      {SDLK_KP_7, SDL_SCANCODE_KP_7, NamedKey::Num7},
      {SDLK_F5, SDL_SCANCODE_F5, NamedKey::F5},
      {SDLK_F13, SDL_SCANCODE_F13, NamedKey::F13},
      {SDLK_F24, SDL_SCANCODE_F24, NamedKey::F24},
      {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, NamedKey::Backtick},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, NamedKey::Enter},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, NamedKey::Enter},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, NamedKey::Escape},
      {SDLK_LCTRL, SDL_SCANCODE_LCTRL, NamedKey::ControlLeft},
      {SDLK_RGUI, SDL_SCANCODE_RGUI, NamedKey::SuperRight},
      {SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH, NamedKey::IntlBackslash},
      {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, std::nullopt},
      {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sdl_named_key(c.keycode, c.scancode), c.key) << SDL_GetKeyName(c.keycode);
  EXPECT_EQ(sdl_key_modifiers(KMOD_RCTRL), (KeyModifiers{.ctrl = true, .command = true}));
  EXPECT_EQ(sdl_key_modifiers(KMOD_LSHIFT | KMOD_LALT), (KeyModifiers{.alt = true, .shift = true}));
  EXPECT_EQ(sdl_key_modifiers(KMOD_LGUI), KeyModifiers{});
}

// The window feeder turns SDL key events into named events with their
// repeat flag and modifiers; keys without a name still reach the library.
TEST(GuiSdlKeys, TheFeederQueuesNamedKeyEvents) {
  zem::testing::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("keys", 0, 0, 320, 240, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    Context context;
    SdlFeeder feeder(window, context);
    auto key = [&](Uint32 type, SDL_Keycode sym, SDL_Scancode code, Uint16 mod, Uint8 repeat) {
      SDL_Event e{};
      e.type = type;
      e.key.windowID = SDL_GetWindowID(window);
      e.key.repeat = repeat;
      e.key.keysym.sym = sym;
      e.key.keysym.scancode = code;
      e.key.keysym.mod = mod;
      return feeder.handle(e);
    };
    EXPECT_TRUE(key(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL, 0));
    EXPECT_TRUE(key(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL, 1));
    EXPECT_TRUE(key(SDL_KEYDOWN, SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, KMOD_LCTRL, 0));
    EXPECT_TRUE(key(SDL_KEYUP, SDLK_z, SDL_SCANCODE_Z, KMOD_NONE, 0));
    SDL_Event other{};
    other.type = SDL_KEYDOWN;
    other.key.windowID = SDL_GetWindowID(window) + 1;
    EXPECT_FALSE(feeder.handle(other));
    run_frame(context, kInputScreen, [] {});
    const auto& events = context.input().events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (KeyEvent{NamedKey::Z, true, false, ctrl(), SDL_SCANCODE_Z}));
    EXPECT_EQ(events[1], (KeyEvent{NamedKey::Z, true, true, ctrl(), SDL_SCANCODE_Z}));
    EXPECT_TRUE(context.input().key_down(NamedKey::Z));
    // The release is the key's second change: the next frame's.
    run_frame(context, kInputScreen, [] {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (KeyEvent{NamedKey::Z, false, false, {}, SDL_SCANCODE_Z}));
    EXPECT_FALSE(context.input().key_down(NamedKey::Z));
  }
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace zem_gui
