/*
 * Drives the controls page in a headless gui the way a user would: widgets are found by their
 * marks, clicked or scrolled to with pointer events, and keys are sent as events. Each test then
 * checks three things: the page's state (capture and message), the Controls it edits, and which
 * marks the last frame drew. Marks describe the frame already drawn, so a test that changes
 * something must run another frame before it checks the layout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_settings/controls_panel.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

using zem_gui::KeyEvent;
using zem_gui::KeyModifiers;
using zem_gui::NamedKey;

// The Project Settings window stand-in: a window of `size` drawing the page
// over its working copy, whose key capture takes the first press of the
// frame that is no repeat, as the host's capture does.
struct Page {
  zem_gui::Context gui;
  ControlsPanelState state;
  Controls controls;
  ImVec2 size{720.0f, 900.0f};
  // Counts calls that take nothing too, so a test can tell whether the page still asks for keys at
  // all.
  int capture_calls = 0;
  // Holds `this`, so a Page must stay where it was built: a copy's capture would read the first
  // one's gui and raise its count.
  KeyCapture capture = [this]() -> std::optional<Binding> {
    ++capture_calls;
    bool first = true;
    // `first` lets one press through per call; a second press in the same frame is refused and
    // left for others.
    auto taken = gui.take_key_events([&](const KeyEvent& e) {
      if (!first || !e.pressed || e.repeat) return false;
      first = false;
      return true;
    });
    if (taken.empty()) return std::nullopt;
    return binding_of_event(taken.front());
  };

  // Fonts go in before anything is drawn, and the first frame leaves marks behind for rect() to
  // find.
  Page() {
    install_fonts(gui);
    frame();
  }
  // `size` is read anew on each call, so a test can resize the window between frames.
  void frame() {
    zem_gui::run_frame(gui, size, [&] { controls_panel(state, controls, capture); });
  }
  // Empty when the widget was not drawn in the last frame, which is how tests check that a button
  // is gone.
  std::optional<ImRect> rect(const std::string& name) const {
    auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  // Scrolls the tables until the widget shows, then clicks its centre.
  void click(const std::string& name, bool in_tables = true) {
    frame();  // the layout as it stands after the last change
    // One wheel step per frame until the widget lies wholly inside the tables' height. The bound
    // ends the search for a widget that never fits. Pass false for `in_tables` when the widget is
    // not to be scrolled to, such as Cancel capture or Reset.
    for (int k = 0; k < 100 && in_tables; ++k) {
      const auto r = rect(name);
      const auto area = rect("controls_tables");
      // A failed ASSERT returns from click() only; the calling test runs on.
      ASSERT_TRUE(r && area) << name;
      if (r->Min.y >= area->Min.y && r->Max.y <= area->Max.y) break;
      // ImGui sends the wheel to the window under the pointer, so the pointer must be over the
      // tables first.
      gui.pointer_moved(area->GetCenter());
      gui.wheel(0.0f, r->Min.y < area->Min.y ? 1.0f : -1.0f);
      frame();
    }
    const auto r = rect(name);
    ASSERT_TRUE(r) << name;
    // The move, the press and the release each get a frame of their own: ImGui must see the widget
    // hovered before the button goes down, and a button fires on release.
    gui.pointer_moved(r->GetCenter());
    frame();
    gui.pointer_button(0, true);
    frame();
    gui.pointer_button(0, false);
    frame();
  }
  void press(NamedKey key, KeyModifiers mods = {}) {
    gui.key_event({key, true, false, mods});
    frame();
    // Sent after the frame, so the release waits for the next one and the input seen right after
    // press() holds only the press.
    gui.key_event({key, false, false, mods});
  }
};

// The press carries ctrl and command together, as well as shift.
const KeyModifiers kPanelCtrlShift{.ctrl = true, .shift = true, .command = true};

TEST(ControlsPage, ACapturedCtrlPressIsStoredAsCommand) {
  Page page;
  page.click("controls_redo_alternate");
  ASSERT_EQ(page.state.capture_action, Shortcut::Redo);
  EXPECT_EQ(page.state.capture_slot, BindingSlot::Alternate);
  // The click took effect while its own frame was being drawn; this one draws the page with the
  // capture already running.
  page.frame();
  EXPECT_TRUE(page.rect("controls_cancel_capture"));
  page.press(NamedKey::Z, kPanelCtrlShift);
  // Three modifiers were held but two are stored: ctrl held along with command is kept as command
  // alone.
  const Binding want{"Z", true, false, true, false};
  EXPECT_EQ(action_bindings(page.controls, Shortcut::Redo).alternate, want);
  EXPECT_EQ(action_bindings(page.controls, Shortcut::Redo).primary, want);  // the same action may hold it twice
  EXPECT_EQ(page.state, ControlsPanelState{});
  EXPECT_TRUE(page.gui.input().events.empty()) << "the captured press stays in the frame";
  page.frame();
  EXPECT_FALSE(page.rect("controls_cancel_capture"));
}

TEST(ControlsPage, ACombinationInUseIsRefusedInRed) {
  const struct {
    const char* what;
    std::string button;
    NamedKey key;
    KeyModifiers mods;
    // Empty when the press is expected to be taken.
    std::optional<std::string> message;
  } cases[] = {
      {"Ctrl+Shift+Z for undo", "controls_undo_alternate", NamedKey::Z, kPanelCtrlShift,
       "Ctrl+Shift+Z is already assigned to Redo. Clear that binding first."},
      {"Escape for save",
       "controls_save_primary",
       NamedKey::Escape,
       {},
       "Escape is already assigned to Release game input / exit Canvas. Clear that binding first."},
      {"Escape for release", "controls_release_primary", NamedKey::Escape, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Page page;
    page.click(c.button);
    ASSERT_TRUE(page.state.capture_action) << c.what;
    page.press(c.key, c.mods);
    EXPECT_EQ(page.state.message, c.message) << c.what;
    // A refused press ends the capture just as an accepted one does.
    EXPECT_FALSE(page.state.capture_action) << c.what;
    page.frame();
    EXPECT_EQ(page.rect("controls_message").has_value(), c.message.has_value()) << c.what;
    if (c.message) {
      EXPECT_EQ(page.controls, Controls{}) << c.what;
    } else {
      // Release already holds Escape, and an action does not conflict with itself.
      EXPECT_EQ(action_bindings(page.controls, Shortcut::Release).primary, Binding{"Escape"});
      // One assignment makes one entry. Other actions need none: action_bindings still answers
      // with their defaults.
      EXPECT_EQ(page.controls.bindings.size(), 1u);
    }
  }
  // The next click on a binding button clears the message.
  Page page;
  page.click("controls_save_primary");
  page.press(NamedKey::Escape);
  ASSERT_TRUE(page.state.message);
  page.click("controls_play_primary");
  EXPECT_FALSE(page.state.message);
  EXPECT_EQ(page.state.capture_action, Shortcut::Play);
}

TEST(ControlsPage, CancelAndAnotherButtonEndOrMoveTheCapture) {
  Page page;
  page.click("controls_save_primary");
  // Frames without a key press leave the capture running, so this click finds it still waiting on
  // Save and moves it.
  page.click("controls_duplicate_alternate");
  EXPECT_EQ(page.state.capture_action, Shortcut::Duplicate);
  EXPECT_EQ(page.state.capture_slot, BindingSlot::Alternate);
  page.click("controls_cancel_capture", false);
  EXPECT_EQ(page.state, ControlsPanelState{});
  // Read after the cancel, since every frame drawn during the capture has raised it.
  const int calls = page.capture_calls;
  page.press(NamedKey::K);
  EXPECT_EQ(page.capture_calls, calls) << "no capture runs after Cancel capture";
  EXPECT_EQ(page.controls, Controls{});
  // With no capture to take it, the press stays among the frame's events.
  EXPECT_EQ(page.gui.input().events.size(), 1u);
}

TEST(ControlsPage, ClearingASlotAndResettingEverything) {
  Page page;
  // Differs from the default, so the reset below must restore gestures as well as bindings.
  page.controls.gestures.fast_camera = GestureModifier::Alt;
  page.click("controls_delete_primary_clear");
  // A cleared slot stays empty and does not fall back to its default; the other slot keeps
  // Backspace.
  EXPECT_EQ(action_bindings(page.controls, Shortcut::Delete), (Bindings{std::nullopt, Binding{"Backspace"}}));
  page.frame();
  EXPECT_FALSE(page.rect("controls_delete_primary_clear")) << "an empty slot has nothing to clear";
  EXPECT_TRUE(page.rect("controls_delete_alternate_clear"));

  // Reset also ends a capture and clears the message.
  page.click("controls_save_primary");
  page.press(NamedKey::Escape);
  page.click("controls_play_alternate");
  ASSERT_TRUE(page.state.capture_action);
  page.click("controls_reset", false);
  EXPECT_EQ(page.controls, Controls{});
  EXPECT_EQ(page.state, ControlsPanelState{});
  page.frame();
  EXPECT_TRUE(page.rect("controls_delete_primary_clear"));
}

TEST(ControlsPage, GestureChoicesAndCheckBoxes) {
  Page page;
  page.click("controls_gesture_fast_camera");
  page.click("controls_gesture_fast_camera_command", false);
  EXPECT_EQ(page.controls.gestures.fast_camera, GestureModifier::Command);
  page.click("controls_gesture_orbit");
  page.click("controls_gesture_orbit_middle", false);
  EXPECT_EQ(page.controls.gestures.orbit, PointerButton::Middle);
  page.click("controls_diagram_pan_middle");
  EXPECT_FALSE(page.controls.gestures.diagram_pan_middle);

  // Inverting waits for the wheel to zoom at all, and keeps its value.
  page.click("controls_scroll_zoom");
  ASSERT_FALSE(page.controls.gestures.scroll_zoom);
  // The check box is still there to be clicked, but while zooming is off the click must change
  // nothing.
  page.click("controls_invert_scroll");
  EXPECT_FALSE(page.controls.gestures.invert_scroll);
  page.click("controls_scroll_zoom");
  page.click("controls_invert_scroll");
  EXPECT_TRUE(page.controls.gestures.invert_scroll);
  page.click("controls_scroll_zoom");
  EXPECT_TRUE(page.controls.gestures.invert_scroll);
}

TEST(ControlsPage, TheTablesScrollWithinAHeightFromTheWindow) {
  // The heights fit the window's less 260, held between 100 and 420: 600 gives 340, 359 would give
  // 99 and is raised to 100, 1000 would give 740 and is cut to 420.
  const struct {
    float window;
    float tables;
  } cases[] = {{300.0f, 100.0f}, {359.0f, 100.0f}, {600.0f, 340.0f}, {1000.0f, 420.0f}};
  for (const auto& c : cases) {
    Page page;
    page.size.y = c.window;
    // The constructor drew at the default height, so the marks are stale until this frame.
    page.frame();
    const auto r = page.rect("controls_tables");
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->GetHeight(), c.tables) << c.window;
  }
}

}  // namespace
}  // namespace zem_editor
