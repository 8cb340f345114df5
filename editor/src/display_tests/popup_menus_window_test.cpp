// The editor's popup menus in a real window under a private Xvfb server with
// openbox, driven by xdotool at the widget marks: Escape closes each of them
// (the Scene View's context menu, the Objects panel's "+" menu, the
// Inspector's Add component), and the view's menu opens on a plain secondary
// click, not when the button steered the camera in flight.
//
// Run: ctest --preset dev -L display -R PopupMenusWindow (needs Xvfb,
// openbox, xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "window_lane.hpp"

namespace zem_editor {
namespace {

using testing::mark_in;

class PopupMenusWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    // Tall enough for the Cube's Inspector to end with its Add component.
    ASSERT_NO_FATAL_FAILURE(start_display(1600, 1700));
    ASSERT_NO_FATAL_FAILURE(make_project("Menus Game"));
    ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Cube"}));
    xdotool(fmt::format("windowsize {} 1480 1600", window_));
    ASSERT_TRUE(wait_mark("add_component_menu"));
    view_ = scene_view_rect();
    ASSERT_GT(view_.GetWidth(), 100.0f);
  }
  // Whether the mark shows (or is gone, with `shown` false) in a marks file
  // written after the editor took in the input sent so far.
  bool mark_becomes(std::string_view name, bool shown, int seconds = 30) const {
    return testing::wait_marks(
        marks(),
        [&](const std::string& text, const testing::FrameState&) { return mark_in(text, name).has_value() == shown; },
        std::chrono::seconds(seconds));
  }
  // The pointer over the view's middle, seen there by the editor.
  void pointer_on_view() const {
    xdotool(fmt::format("mousemove --window {} {} {}", window_, static_cast<int>(view_.GetCenter().x),
                        static_cast<int>(view_.GetCenter().y)));
    wait_frames();
  }
  void secondary_click_on_view() const {
    pointer_on_view();
    xdotool("mousedown 3");
    wait_frames();
    xdotool("mouseup 3");
    wait_frames(3);
  }

  ImRect view_;
};

TEST_F(PopupMenusWindow, EscapeClosesEachMenu) {
  struct Case {
    const char* what;
    std::function<void()> open;
    const char* entry;  // a mark of the open menu
  };
  const Case cases[] = {
      {"the Scene View's context menu", [&] { secondary_click_on_view(); }, "viewport_add_plane"},
      {"the Objects panel's + menu", [&] { click("objects_add_button"); }, "objects_add_cube"},
      {"Add component", [&] { click("add_component_menu"); }, "add_particle_emitter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    ASSERT_TRUE(mark_becomes(c.entry, true)) << "the menu did not open";
    // The pointer rests on the menu's entry, as a person's would.
    const std::optional<ImRect> entry = testing::find_mark(marks(), c.entry);
    ASSERT_TRUE(entry);
    xdotool(fmt::format("mousemove --window {} {} {}", window_, static_cast<int>(entry->GetCenter().x),
                        static_cast<int>(entry->GetCenter().y)));
    wait_frames(3);
    key("Escape");
    EXPECT_TRUE(mark_becomes(c.entry, false)) << "Escape left the menu open";
    // Nothing behind the menu took that Escape: no kind was armed and none
    // is cancelled, the selection stays.
    wait_frames(3);
    EXPECT_FALSE(testing::find_mark(marks(), "viewport_placement_ghost"));
    EXPECT_TRUE(testing::find_mark(marks(), "add_component_menu")) << "the Cube is still selected";
  }
}

TEST_F(PopupMenusWindow, TheViewsMenuOpensOnlyOnAClickThatDidNotFly) {
  // Secondary button held, W held and let go (the camera flies), then the
  // button let go where it went down: no menu.
  pointer_on_view();
  xdotool("mousedown 3");
  wait_frames();
  xdotool("keydown w");
  pause(300);
  wait_frames(3);
  xdotool("keyup w");
  wait_frames();
  xdotool("mouseup 3");
  wait_frames(4);
  EXPECT_FALSE(testing::find_mark(marks(), "viewport_add_plane")) << "flying opened the menu";

  // W still held at the release: no menu either.
  xdotool("mousedown 3");
  wait_frames();
  xdotool("keydown w");
  wait_frames(3);
  xdotool("mouseup 3");
  wait_frames(3);
  xdotool("keyup w");
  wait_frames(4);
  EXPECT_FALSE(testing::find_mark(marks(), "viewport_add_plane")) << "flying opened the menu";

  // A plain secondary click still opens it.
  secondary_click_on_view();
  EXPECT_TRUE(mark_becomes("viewport_add_plane", true)) << "a plain click opened no menu";
  key("Escape");
  EXPECT_TRUE(mark_becomes("viewport_add_plane", false));
}

}  // namespace
}  // namespace zem_editor
