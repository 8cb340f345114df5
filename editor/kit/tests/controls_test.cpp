/*
 * Checks how key bindings are matched, fired, held, reassigned and recorded. Single events are
 * compared with single bindings directly, while tests of presses and held keys run in a headless
 * window: events are queued on a context, a frame begins, and the shortcut functions are called
 * inside it. A press that fires is taken out of that frame's event list, so the order of calls
 * within a frame matters. Reassignment tests start from default controls and look at the stored
 * map, the hint text and the refusal message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zem_editor_kit/controls_input.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

using zem_gui::KeyEvent;
using zem_gui::KeyModifiers;
using zem_gui::NamedKey;

const KeyModifiers kNone{};
// Ctrl sets both the ctrl and the command flag here, while kMacCmd and kCommandOnly set one flag
// each. The separate constants let the matching cases show that either flag alone is enough for a
// command binding.
const KeyModifiers kCtrl{.ctrl = true, .command = true};
const KeyModifiers kCtrlShift{.ctrl = true, .shift = true, .command = true};
const KeyModifiers kShift{.shift = true};
const KeyModifiers kMacCmd{.mac_cmd = true};
const KeyModifiers kCommandOnly{.command = true};

// The parameters are not in the order of Binding's members: command comes first here but third
// among the flags there. All are bools, so a swapped pair would still compile. For example,
// bind("Z", true, true) is command and Shift with Z.
Binding bind(std::string key, bool command = false, bool shift = false, bool alt = false, bool ctrl = false) {
  return Binding{std::move(key), shift, alt, command, ctrl};
}

// One headless window whose frames receive scripted key input.
struct Frames {
  // The context outlives a single frame, so keys pressed in one call can still be down in the
  // next. Table tests make a new Frames for each case so that no key carries over.
  zem_gui::Context gui;
  // Feeds the events, begins a frame and runs `inside` within it.
  template <typename F>
  void frame(const std::vector<KeyEvent>& events, F&& inside, float dt = 1.0f / 60.0f) {
    // Events have to be queued before the frame begins, or `inside` would not find them in this
    // frame's input.
    for (const auto& e : events) gui.key_event(e);
    zem_gui::run_frame(gui, ImVec2(800.0f, 600.0f), inside, dt);
  }
};

// The two flags are pressed, then repeat. A repeat counts as pressed with the second flag also
// set, and a release clears both.
KeyEvent press(NamedKey key, KeyModifiers mods = {}) { return KeyEvent{key, true, false, mods}; }
KeyEvent repeat(NamedKey key, KeyModifiers mods = {}) { return KeyEvent{key, true, true, mods}; }
KeyEvent release(NamedKey key, KeyModifiers mods = {}) { return KeyEvent{key, false, false, mods}; }

// Shift, Alt and command must agree both ways: a missing modifier and an extra one each prevent a
// match. Ctrl+Shift+S therefore fails against command with S, because the binding does not ask for
// Shift. A binding with its ctrl flag set fails whatever the event holds.
TEST(ControlsMatching, OneEventAgainstOneBinding) {
  const struct {
    const char* what;
    NamedKey key;
    KeyModifiers mods;
    Binding binding;
    bool matches;
  } cases[] = {
      {"Ctrl+S", NamedKey::S, kCtrl, bind("S", true), true},
      {"Ctrl+S is not Ctrl+Shift+S", NamedKey::S, kCtrlShift, bind("S", true), false},
      {"a bare key does not fire with Shift", NamedKey::S, kShift, bind("S"), false},
      {"a bare key does not fire with Ctrl", NamedKey::S, kCtrl, bind("S"), false},
      {"a bare key", NamedKey::S, kNone, bind("S"), true},
      {"command from the Mac command key", NamedKey::S, kMacCmd, bind("S", true), true},
      {"command from the command flag", NamedKey::S, kCommandOnly, bind("S", true), true},
      {"Ctrl alone is command", NamedKey::S, KeyModifiers{.ctrl = true}, bind("S", true), true},
      {"a ctrl binding never matches", NamedKey::S, kCtrl, bind("S", false, false, false, true), false},
      {"not even with command set", NamedKey::S, kCtrl, bind("S", true, false, false, true), false},
      {"names are exact", NamedKey::S, kNone, bind("s"), false},
      {"Alt must agree", NamedKey::S, KeyModifiers{.alt = true}, bind("S"), false},
      {"digits by their name", NamedKey::Num1, kNone, bind("1"), true},
      {"a different key", NamedKey::D, kCtrl, bind("S", true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(binding_matches_event(c.key, c.mods, c.binding), c.matches) << c.what;
}

// Firing removes the matching presses and nothing else. Two F5 presses give one firing and leave 0
// events; A, B and F5 leave 2. When nothing fires, the event stays in the list for other readers.
TEST(ControlsPressed, AFiringPressLeavesTheListAndOthersStay) {
  const struct {
    const char* what;
    std::vector<KeyEvent> events;
    Shortcut action;
    bool fires;
    std::size_t left;  // events still in the list afterwards
  } cases[] = {
      {"Ctrl+S saves", {press(NamedKey::S, kCtrl)}, Shortcut::Save, true, 0},
      {"Ctrl+Shift+S does not save", {press(NamedKey::S, kCtrlShift)}, Shortcut::Save, false, 1},
      {"two F5 presses count once", {press(NamedKey::F5), press(NamedKey::F5)}, Shortcut::Play, true, 0},
      // (A press after F5 would wait for the next frame.)
      {"others keep their place",
       {press(NamedKey::A), press(NamedKey::B), press(NamedKey::F5)},
       Shortcut::Play,
       true,
       2},
      {"a release is no press", {release(NamedKey::F5)}, Shortcut::Play, false, 1},
      {"undo repeats", {repeat(NamedKey::Z, kCtrl)}, Shortcut::Undo, true, 0},
      {"redo repeats", {repeat(NamedKey::Y, kCtrl)}, Shortcut::Redo, true, 0},
      {"save does not repeat", {repeat(NamedKey::S, kCtrl)}, Shortcut::Save, false, 1},
      {"delete does not repeat", {repeat(NamedKey::Delete)}, Shortcut::Delete, false, 1},
      {"the alternate binding", {press(NamedKey::Backspace)}, Shortcut::Delete, true, 0},
      {"Ctrl+D duplicates", {press(NamedKey::D, kCtrl)}, Shortcut::Duplicate, true, 0},
      {"a camera key is no press of duplicate", {press(NamedKey::D)}, Shortcut::Duplicate, false, 1},
  };
  for (const auto& c : cases) {
    Frames f;
    const Controls controls;
    bool fired = false;
    // These start at values the checks below reject, so a frame that never ran its callback fails
    // the test instead of passing unnoticed.
    bool again = true;
    std::size_t left = 99;
    f.frame(c.events, [&] {
      fired = shortcut_pressed(controls, f.gui, c.action);
      left = f.gui.input().events.size();
      again = shortcut_pressed(controls, f.gui, c.action);
    });
    EXPECT_EQ(fired, c.fires) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_FALSE(again) << c.what << ": the same presses fired twice";
  }
}

TEST(ControlsPressed, HoldingUndoRepeatsAndHoldingSaveDoesNot) {
  Frames f;
  const Controls controls;
  int undos = 0;
  int saves = 0;
  auto frame = [&](std::vector<KeyEvent> events) {
    f.frame(events, [&] {
      // The bool result adds 0 or 1, so each sum is the number of frames in which the action
      // fired.
      undos += shortcut_pressed(controls, f.gui, Shortcut::Undo);
      saves += shortcut_pressed(controls, f.gui, Shortcut::Save);
    });
  };
  // Undo fires on the press and on both repeats, giving 3. Save fires on its press alone, giving
  // 1, though S repeats in the next two frames.
  frame({press(NamedKey::ControlLeft, kCtrl), press(NamedKey::Z, kCtrl)});
  frame({repeat(NamedKey::Z, kCtrl)});
  frame({repeat(NamedKey::Z, kCtrl)});
  frame({release(NamedKey::Z, kCtrl), press(NamedKey::S, kCtrl)});
  frame({repeat(NamedKey::S, kCtrl)});
  frame({repeat(NamedKey::S, kCtrl)});
  EXPECT_EQ(undos, 3);
  EXPECT_EQ(saves, 1);
}

// Opposite keys add up: D gives x = 1 and A gives -1, so both together give 0. The modifier chosen
// for the fast camera is ignored when matching a bare key, so Shift+W still moves. Any other
// modifier blocks the key, and with no fast modifier chosen Shift blocks S too.
TEST(ControlsHeld, CameraKeysWithAndWithoutTheFastModifier) {
  const struct {
    const char* what;
    GestureModifier fast_camera;
    std::vector<KeyEvent> events;  // presses still held during the frame
    float x, y, z;
    bool fast;
  } cases[] = {
      {"Shift+W: forward and fast", GestureModifier::Shift, {press(NamedKey::W, kShift)}, 0, 0, 1, true},
      {"Ctrl+W: nothing", GestureModifier::Shift, {press(NamedKey::W, kCtrl)}, 0, 0, 0, false},
      {"Ctrl+W with a Ctrl fast camera", GestureModifier::Command, {press(NamedKey::W, kCtrl)}, 0, 0, 1, true},
      {"Ctrl+S is no camera back", GestureModifier::Shift, {press(NamedKey::S, kCtrl)}, 0, 0, 0, false},
      {"D and Q", GestureModifier::Shift, {press(NamedKey::D), press(NamedKey::Q)}, 1, -1, 0, false},
      {"A and D cancel", GestureModifier::Shift, {press(NamedKey::A), press(NamedKey::D)}, 0, 0, 0, false},
      {"Alt+E with an Alt fast camera", GestureModifier::Alt, {press(NamedKey::E, {.alt = true})}, 0, 1, 0, true},
      {"Shift+S with no fast camera", GestureModifier::None, {press(NamedKey::S, kShift)}, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    Frames f;
    Controls controls;
    controls.gestures.fast_camera = c.fast_camera;
    CameraMoveInput in;
    f.frame(c.events, [&] { in = camera_move_input(controls, f.gui.input()); });
    EXPECT_EQ(in.x, c.x) << c.what;
    EXPECT_EQ(in.y, c.y) << c.what;
    EXPECT_EQ(in.z, c.z) << c.what;
    EXPECT_EQ(in.fast, c.fast) << c.what;
  }
}

TEST(ControlsHeld, ABindingThatNeedsTheFastModifierStillMatches) {
  Frames f;
  Controls controls;
  ASSERT_TRUE(assign_binding(controls, Shortcut::Forward, BindingSlot::Primary, bind("W", false, true)));
  float forward = 0.0f;
  f.frame({press(NamedKey::W, kShift)}, [&] { forward = shortcut_held(controls, f.gui.input(), Shortcut::Forward); });
  EXPECT_EQ(forward, 1.0f);
  // A stored key the list does not know is never held.
  ASSERT_TRUE(assign_binding(controls, Shortcut::Forward, BindingSlot::Primary, bind("w")));
  // `forward` is still 1 from the frame before, so the 0 expected below must come from this call.
  f.frame({press(NamedKey::W)}, [&] { forward = shortcut_held(controls, f.gui.input(), Shortcut::Forward); });
  EXPECT_EQ(forward, 0.0f);
}

// NaN and infinity must also come out as 0.1. The form of the cap matters: std::min(dt, 0.1f)
// would hand a NaN back, since every comparison with NaN is false.
TEST(ControlsHeld, TheTimeStepIsCappedAtATenth) {
  const struct {
    float given;
    float dt;
  } cases[] = {
      {0.3f, 0.1f},
      {0.016f, 0.016f},
      {std::numeric_limits<float>::quiet_NaN(), 0.1f},
      {std::numeric_limits<float>::infinity(), 0.1f},
  };
  for (const auto& c : cases) {
    zem_gui::FrameInput input;
    input.dt = c.given;
    EXPECT_EQ(camera_move_input(Controls{}, input).dt, c.dt) << c.given;
  }
}

// A combination held by another action in either slot is refused, but the same action may hold it
// twice, as Ctrl+D does here. The ctrl flag is part of the combination, so ctrl with S does not
// clash with command and S.
TEST(ControlsAssign, ACombinationStaysOnOneAction) {
  const struct {
    const char* what;
    Shortcut action;
    BindingSlot slot;
    Binding binding;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"S for save", Shortcut::Save, BindingSlot::Alternate, bind("S"),
       "S is already assigned to Camera back / zoom out. Clear that binding first."},
      {"Ctrl+S for duplicate", Shortcut::Duplicate, BindingSlot::Primary, bind("S", true),
       "Ctrl+S is already assigned to Save scene or script. Clear that binding first."},
      {"Ctrl+Shift+Z for undo", Shortcut::Undo, BindingSlot::Alternate, bind("Z", true, true),
       "Ctrl+Shift+Z is already assigned to Redo. Clear that binding first."},
      {"Ctrl+D again for duplicate", Shortcut::Duplicate, BindingSlot::Alternate, bind("D", true), ""},
      {"Escape for release", Shortcut::Release, BindingSlot::Primary, bind("Escape"), ""},
      {"a Mac Ctrl+S is another combination", Shortcut::Duplicate, BindingSlot::Primary,
       bind("S", false, false, false, true), ""},
  };
  for (const auto& c : cases) {
    Controls controls;
    auto r = assign_binding(controls, c.action, c.slot, c.binding);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      const Bindings b = action_bindings(controls, c.action);
      EXPECT_EQ(c.slot == BindingSlot::Primary ? b.primary : b.alternate, c.binding) << c.what;
      // The map holds only actions that were changed, not the defaults, so one accepted assignment
      // leaves exactly one entry.
      EXPECT_EQ(controls.bindings.size(), 1u);
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.refusal);
      EXPECT_EQ(controls, Controls{}) << c.what << ": a refusal changed the controls";
    }
  }
}

// Assigning nullopt stores an empty slot, which differs from having no entry: without an entry the
// defaults apply. The hint shrinks from both keys to "Backspace", then to "Unbound".
TEST(ControlsAssign, ClearedSlotsStayEmptyUntilTheMapIsEmptied) {
  Controls controls;
  ASSERT_TRUE(assign_binding(controls, Shortcut::Delete, BindingSlot::Primary, std::nullopt));
  EXPECT_EQ(shortcut_hint(controls, Shortcut::Delete), "Backspace");
  ASSERT_TRUE(assign_binding(controls, Shortcut::Delete, BindingSlot::Alternate, std::nullopt));
  EXPECT_EQ(shortcut_hint(controls, Shortcut::Delete), "Unbound");
  ASSERT_TRUE(assign_binding(controls, Shortcut::Play, BindingSlot::Primary, std::nullopt));
  EXPECT_EQ(shortcut_hint(controls, Shortcut::Play), "Unbound");

  Frames f;
  bool deleted = false, played = false;
  std::size_t seen = 0;
  // Each press in a frame of its own, as the context hands them on.
  for (NamedKey key : {NamedKey::Delete, NamedKey::Backspace, NamedKey::F5}) {
    f.frame({press(key)}, [&] {
      deleted = deleted || shortcut_pressed(controls, f.gui, Shortcut::Delete);
      played = played || shortcut_pressed(controls, f.gui, Shortcut::Play);
    });
    // Each frame leaves its one press unconsumed, so three frames add up to 3.
    seen += f.gui.input().events.size();
  }
  EXPECT_FALSE(deleted);
  EXPECT_FALSE(played);
  EXPECT_EQ(seen, 3u);

  // An entry equal to the defaults is still an entry.
  Controls same;
  ASSERT_TRUE(assign_binding(same, Shortcut::Play, BindingSlot::Primary, bind("F5")));
  EXPECT_EQ(same.bindings.size(), 1u);
  // Once cleared, F5 is free for another action.
  ASSERT_TRUE(assign_binding(controls, Shortcut::Help, BindingSlot::Alternate, bind("F5")));
  // Emptying the map drops the cleared slots as well, which brings the default keys back.
  controls.bindings.clear();
  EXPECT_EQ(shortcut_hint(controls, Shortcut::Delete), "Delete / Backspace");
}

TEST(ControlsAssign, AMacCtrlBindingIsShownAndNeverFires) {
  Controls controls;
  ASSERT_TRUE(assign_binding(controls, Shortcut::Save, BindingSlot::Primary, bind("S", false, false, false, true)));
  // The hint reads the same as for a command binding, so the text alone cannot tell the two apart.
  EXPECT_EQ(shortcut_hint(controls, Shortcut::Save), "Ctrl+S");
  Frames f;
  bool saved = true;
  // Either of these presses would fire a command binding on S, so neither firing shows that the
  // ctrl flag rules out the match.
  f.frame({press(NamedKey::S, kCtrl), press(NamedKey::S, kMacCmd)},
          [&] { saved = shortcut_pressed(controls, f.gui, Shortcut::Save); });
  EXPECT_FALSE(saved);
}

// Ctrl and the Mac command key are both recorded as command, with ctrl left false. A recorded ctrl
// flag would give a binding that can never fire.
TEST(ControlsCapture, APressIsRecordedWithCommandNeverCtrl) {
  EXPECT_EQ(binding_of_event(press(NamedKey::Z, kCtrlShift)), bind("Z", true, true));
  EXPECT_EQ(binding_of_event(press(NamedKey::S, kMacCmd)), bind("S", true));
  EXPECT_EQ(binding_of_event(press(NamedKey::Num1, {.alt = true})), bind("1", false, false, true));
}

}  // namespace
}  // namespace zem_editor
