// Input state: name normalisation, a run of synthetic window events checked
// against the whole expected state after every event, and the queries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zem_core/app.hpp"
#include "zem_input/input.hpp"
#include "zem_input/localization.hpp"
#include "zem_input/module.hpp"

namespace {

using namespace zem_input;

struct NameCase {
  std::string in;
  std::string out;
};

TEST(NormalizeKeyName, PrefixesCaseAndAliases) {
  const std::vector<NameCase> cases = {
      // the window layer's prefixes, matched case-sensitively and by length
      {"  KeyA ", "a"},
      {"KeyZ", "z"},
      {"Keyboard", "keyboard"},
      {"KeyAB", "keyab"},
      {"keya", "keya"},
      {"Digit7", "7"},
      {"Digit12", "digit12"},
      {"Arrow", ""},
      {"ArrowUp", "up"},
      {"ArrowLeft", "left"},
      {"arrowup", "arrowup"},
      // each alias, reached from upper and mixed case too
      {"cmd", "super"},
      {"Esc", "escape"},
      {"META", "super"},
      {"Return", "enter"},
      {"Control", "ctrl"},
      {"AltLeft", "alt"},
      {"AltRight", "alt"},
      {"SHIFTLEFT", "shift"},
      {"SuperLeft", "super"},
      {"ShiftRight", "shift"},
      {"SuperRight", "super"},
      {"ControlLeft", "ctrl"},
      {"ControlRight", "ctrl"},
      // names that are no alias stay as lower-cased
      {"Space", "space"},
      {"Escape", "escape"},
      {"F5", "f5"},
      {"Numpad1", "numpad1"},
      {"MouseLeft", "mouseleft"},
      {"shift left", "shift left"},  // inner white space stays
      // non-ASCII bytes are kept; Unicode white space is trimmed
      {"\xC3\x84"
       "B",
       "\xC3\x84"
       "b"},
      {"\xE3\x80\x80"
       "KeyQ\xC2\xA0",
       "q"},
      {"\t\n Digit3 \r", "3"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not White_Space
      {"", ""},
      {" \xC2", "\xC2"},  // a cut sequence is not white space
  };
  // The input is printed on failure, because all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(normalize_key_name(c.in), c.out) << "input '" << c.in << "'";
}

// Stores the names as given, without normalising them, so expected sets must be written in final
// form such as "a" or "shift".
NameSet names(std::initializer_list<const char*> list) {
  NameSet s;
  for (const char* n : list) s.insert(n);
  return s;
}

// Every row applies one event and then the same change to the expected
// state; the whole Input must equal the expectation after each row.
struct EventRow {
  // Printed when the comparison fails, to tell which row broke.
  const char* what;
  std::function<void(Input&)> event;
  // Edits a running expectation and names only what changes; fields it leaves out are thereby
  // checked to have stayed the same.
  std::function<void(Input&)> expect;
};

// Rows build on each other and must keep their order: the focus loss, for example, releases the
// two keys pressed at the start.
TEST(InputEvents, SyntheticRunGivesExactlyTheExpectedState) {
  Input input;
  // A non-zero origin makes a missing subtraction show up in the cursor and touch rows.
  input.viewport_origin = {100.0f, 50.0f};
  input.viewport_size = {640.0f, 480.0f};
  // Copied after the viewport is set, so both states start out equal.
  Input expected = input;

  const std::vector<EventRow> rows = {
      {"press KeyA", [](Input& in) { key_pressed_event(in, "KeyA"); },
       [](Input& ex) {
         ex.held = names({"a"});
         ex.just_pressed = names({"a"});
       }},
      {"key repeat of KeyA", [](Input& in) { key_pressed_event(in, "KeyA"); }, [](Input&) {}},
      {"press ShiftLeft", [](Input& in) { key_pressed_event(in, "ShiftLeft"); },
       [](Input& ex) {
         ex.held = names({"a", "shift"});
         ex.just_pressed = names({"a", "shift"});
       }},
      {"cursor to window (110, 60)",
       [](Input& in) {
         cursor_moved_event(in, {110.0f, 60.0f});
       },
       [](Input& ex) {
         // (110, 60) minus the origin (100, 50) is (10, 10), and the movement is measured from the
         // initial position (0, 0).
         ex.cursor_position = {10.0f, 10.0f};
         ex.cursor_delta = {10.0f, 10.0f};
       }},
      {"cursor to window (105, 80)",
       [](Input& in) {
         cursor_moved_event(in, {105.0f, 80.0f});
       },
       [](Input& ex) {
         // The delta adds up within the frame: (10, 10) + (5 - 10, 30 - 10) = (5, 30). It equals
         // the position only because the frame began at (0, 0).
         ex.cursor_position = {5.0f, 30.0f};
         ex.cursor_delta = {5.0f, 30.0f};
       }},
      {"wheel 120 pixels", [](Input& in) { wheel_event(in, 120.0f, WheelUnit::Pixels); },
       [](Input& ex) { ex.wheel = 3.0f; }},
      {"wheel -1 line", [](Input& in) { wheel_event(in, -1.0f, WheelUnit::Lines); },
       [](Input& ex) { ex.wheel = 2.0f; }},
      {"touch 7 starts",
       [](Input& in) {
         touch_event(in, 7, TouchPhase::Started, {120.0f, 70.0f});
       },
       [](Input& ex) {
         // (120, 70) - (100, 50) = (20, 20).
         ex.touches = {Touch{7, {20.0f, 20.0f}}};
       }},
      {"touch 9 starts",
       [](Input& in) {
         touch_event(in, 9, TouchPhase::Started, {300.0f, 60.0f});
       },
       [](Input& ex) {
         ex.touches = {Touch{7, {20.0f, 20.0f}}, Touch{9, {200.0f, 10.0f}}};
       }},
      {"touch 7 moves",
       [](Input& in) {
         touch_event(in, 7, TouchPhase::Moved, {125.0f, 75.0f});
       },
       [](Input& ex) {
         // The moved touch is erased and appended again, so touch 9 now comes first.
         ex.touches = {Touch{9, {200.0f, 10.0f}}, Touch{7, {25.0f, 25.0f}}};
       }},
      {"touch 7 moves again",
       [](Input& in) {
         touch_event(in, 7, TouchPhase::Moved, {130.0f, 90.0f});
       },
       [](Input& ex) {
         // Touch 7 was already last, so the order stays and only its position changes, to (130 -
         // 100, 90 - 50).
         ex.touches = {Touch{9, {200.0f, 10.0f}}, Touch{7, {30.0f, 40.0f}}};
       }},
      {"touch 7 ends",
       [](Input& in) {
         touch_event(in, 7, TouchPhase::Ended, {130.0f, 90.0f});
       },
       [](Input& ex) {
         // The position sent with an ended touch is ignored.
         ex.touches = {Touch{9, {200.0f, 10.0f}}};
       }},
      {"focus lost", [](Input& in) { focus_lost_event(in); },
       [](Input& ex) {
         // just_pressed is not touched here: both keys went down in this same frame and still
         // count as pressed, although held is now empty.
         ex.held.clear();
         ex.just_released = names({"a", "shift"});
       }},
      {"release of a name no longer held", [](Input& in) { key_released_event(in, "KeyA"); }, [](Input&) {}},
      {"end of frame", [](Input& in) { input_end_frame(in); },
       [](Input& ex) {
         // Held names, touches and the cursor position are not part of the frame, so touch 9 and
         // (5, 30) must survive.
         ex.just_pressed.clear();
         ex.just_released.clear();
         ex.cursor_delta = {0.0f, 0.0f};
         ex.wheel = 0.0f;
       }},
      {"press KeyA in the next frame", [](Input& in) { key_pressed_event(in, "a"); },
       [](Input& ex) {
         // Counts as a new press because the focus loss had released "a"; otherwise it would be
         // taken for a repeat.
         ex.held = names({"a"});
         ex.just_pressed = names({"a"});
       }},
  };
  for (const auto& row : rows) {
    // The event changes the real state and the next line the expected one. Both carry over, so
    // after one wrong event later rows may fail as well; look at the first failure.
    row.event(input);
    row.expect(expected);
    EXPECT_EQ(input, expected) << "after: " << row.what;
  }
  // Spot checks that the equality above compares what matters.
  EXPECT_EQ(input.cursor_position, glm::vec2(5.0f, 30.0f));
  // Touch 9 was never ended.
  EXPECT_EQ(input.touches.size(), 1u);
}

// While locked, movement comes from raw motion alone; counting the position change as well would
// add it twice.
TEST(InputEvents, LockedCursorStoresPositionButNotDelta) {
  Input input;
  input.cursor_lock_requested = true;
  cursor_moved_event(input, {40.0f, 30.0f});
  EXPECT_EQ(input.cursor_position, glm::vec2(40.0f, 30.0f));
  EXPECT_EQ(input.cursor_delta, glm::vec2(0.0f));
  cursor_motion_event(input, {3.0f, -2.0f});
  EXPECT_EQ(input.cursor_delta, glm::vec2(3.0f, -2.0f));
}

// A tap shorter than a frame must not get lost: both per-frame sets report it although the key is
// no longer held.
TEST(InputEvents, PressAndReleaseWithinOneFrame) {
  Input input;
  key_pressed_event(input, "Space");
  key_released_event(input, "Space");
  EXPECT_TRUE(is_key_just_pressed(input, "space"));
  EXPECT_TRUE(is_key_just_released(input, "SPACE"));
  EXPECT_FALSE(is_key_held(input, "space"));

  Input fresh;
  // Releasing a name that is not held returns early and records nothing.
  key_released_event(fresh, "KeyQ");
  EXPECT_FALSE(is_key_just_released(fresh, "q"));

  // A held key repeating after the frame ended is not pressed again.
  key_pressed_event(fresh, "KeyW");
  // The second press finds "w" in held and changes nothing.
  key_pressed_event(fresh, "KeyW");
  EXPECT_EQ(fresh.just_pressed.size(), 1u);
  // Empties just_pressed but leaves "w" held, which makes the press below a repeat.
  input_end_frame(fresh);
  key_pressed_event(fresh, "KeyW");
  EXPECT_FALSE(is_key_just_pressed(fresh, "w"));
  EXPECT_TRUE(is_key_held(fresh, "w"));
}

TEST(InputActions, BindingsResolveReplaceAndHide) {
  Input input;
  // The repeated "Space" checks that a binding keeps order and duplicates.
  const std::string_view jump[] = {"Space", "KeyW", "Space"};
  bind_action(input, "Jump", jump);
  EXPECT_EQ(action_keys(input, "JUMP"), (std::vector<std::string>{"space", "w", "space"}));
  // "jump" resolves to "space" and "w", and neither is held yet.
  EXPECT_FALSE(is_key_held(input, "jump"));
  key_pressed_event(input, "KeyW");
  EXPECT_TRUE(is_key_held(input, "jump"));
  // Action names are normalised like key names, so case and outer blanks do not matter.
  EXPECT_TRUE(is_key_just_pressed(input, " Jump "));

  // An action named like a key hides the key.
  const std::string_view e[] = {"KeyE"};
  bind_action(input, "space", e);
  key_pressed_event(input, "Space");
  // held does contain "space" now, but the query resolves the name to "e", which is still up.
  EXPECT_FALSE(is_key_held(input, "space"));
  key_pressed_event(input, "e");
  EXPECT_TRUE(is_key_held(input, "space"));
  // Bound names are not resolved again: "jump" lists "space", which is held.
  EXPECT_TRUE(is_key_held(input, "jump"));

  // An empty binding makes every query of the name false.
  bind_action(input, "w", {});
  // The key "w" is still held from the press above; the empty list just leaves nothing to search
  // for.
  EXPECT_FALSE(is_key_held(input, "w"));
  EXPECT_TRUE(action_keys(input, "w").empty());
  // action_keys returns an empty list for both an empty and an absent binding, so only the map
  // tells them apart.
  EXPECT_TRUE(input.actions.contains("w"));

  unbind_action(input, "W");
  // With the binding gone the name means the key again, and that was held all along.
  EXPECT_TRUE(is_key_held(input, "w"));
  // Unbinding an unknown name changes nothing.
  unbind_action(input, "never bound");
  EXPECT_TRUE(action_keys(input, "never bound").empty());
  EXPECT_EQ(resolve_input_names(input, "KeyA"), std::vector<std::string>{"a"});
}

// The axis checks run as a sequence: right alone gives 1, both keys cancel to 0, and left alone
// gives 0 - 1 = -1.
TEST(InputQueries, AxisAnalogAndFirstPressed) {
  Input input;
  EXPECT_EQ(input_axis(input, "left", "right"), 0.0f);
  key_pressed_event(input, "ArrowRight");
  EXPECT_EQ(input_axis(input, "left", "right"), 1.0f);
  key_pressed_event(input, "ArrowLeft");
  EXPECT_EQ(input_axis(input, "left", "right"), 0.0f);
  key_released_event(input, "ArrowRight");
  EXPECT_EQ(input_axis(input, "left", "right"), -1.0f);

  EXPECT_EQ(analog_value(input, "leftx"), 0.0f);
  // Written straight into the map, as no event function sets analog values; the name is already in
  // normalised form.
  input.analog["leftx"] = 0.5f;
  EXPECT_EQ(analog_value(input, " LeftX"), 0.5f);
  const std::string_view stick[] = {"leftx"};
  bind_action(input, "steer", stick);
  // Analog lookups skip bindings, so "steer" gives 0 although "leftx" holds 0.5.
  EXPECT_EQ(analog_value(input, "steer"), 0.0f);

  Input none;
  EXPECT_EQ(first_just_pressed_key(none), std::nullopt);
  key_pressed_event(none, "Digit4");
  // With a single entry the unspecified order of the set cannot affect the result.
  EXPECT_EQ(first_just_pressed_key(none), "4");
}

TEST(InputModule, EndFrameRunsInStageLastAlsoWhilePaused) {
  zem_core::App app;
  install_input(app);
  ASSERT_TRUE(app.world.try_resource<Input>());
  {
    // The inner scope ends this mutable handle before the tick, in which the system asks for
    // mutable access itself.
    auto input = app.world.resource_mut<Input>();
    key_pressed_event(*input, "KeyA");
    cursor_moved_event(*input, {4.0f, 2.0f});
    wheel_event(*input, 1.0f, WheelUnit::Lines);
  }
  // Set before the tick, so the cleared values below show that the system ran despite the pause.
  app.paused = true;
  zem_core::app_tick(app, 0.016f);
  auto input = app.world.resource<Input>();
  EXPECT_TRUE(input->just_pressed.empty());
  // The tick forgets only the frame part: the held name and the cursor position stay.
  EXPECT_EQ(input->held, names({"a"}));
  EXPECT_EQ(input->cursor_position, glm::vec2(4.0f, 2.0f));
  EXPECT_EQ(input->cursor_delta, glm::vec2(0.0f));
  EXPECT_EQ(input->wheel, 0.0f);

  // Guards the loop below, whose checks would otherwise pass unnoticed if the system were not
  // registered.
  bool found = false;
  for (const auto& stage : app.schedule()) {
    for (const auto& s : stage.systems) {
      if (s.name == "input_end_frame") {
        found = true;
        EXPECT_EQ(stage.stage, zem_core::Stage::Last);
        // Matches the false that install_input passes when it adds the system.
        EXPECT_FALSE(s.play_only);
      }
    }
  }
  EXPECT_TRUE(found);
}

TEST(InputModule, EndFrameWithoutInputIsTheMissingResourceFault) {
  zem_ecs::World world;
  try {
    input_end_frame(world);
    // Reached only when the call above returns without throwing.
    FAIL() << "no panic";
  } catch (const zem::Panic& p) {
    // The type name in the message is the text of Input::kTypeName, so changing that constant
    // breaks this check.
    EXPECT_STREQ(p.what(), "missing resource zem_input::Input");
  }
}

TEST(Localization, InstallReplacesWithFallbackEnUs) {
  zem_core::App app;
  // All three fields differ from what the installer sets, so a value left over from the old
  // resource would be noticed.
  app.world.insert_resource(Localization{.locale = "fr-FR", .fallback_locale = "x", .texts = {{"a", "b"}}});
  install_localization("en-US", app);
  auto loc = app.world.resource<Localization>();
  EXPECT_EQ(loc->locale, "en-US");
  EXPECT_EQ(loc->fallback_locale, "en-US");
  EXPECT_TRUE(loc->texts.empty());
}

}  // namespace
