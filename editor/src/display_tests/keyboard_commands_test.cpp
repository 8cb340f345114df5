// The main window's keyboard commands, the shortcuts window and the
// Project Settings window's key capture in the real editor under a private
// Xvfb server on the software driver, driven by xdotool, with the user's
// controls.toml binding `forward` to Up and `wireframe` to F6.
//
// Run: ctest --preset dev -L display -R KeyboardCommandsWindow (needs Xvfb,
// openbox, xdotool, xwininfo, ImageMagick, python3).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_editor_model/controls.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::click_mark;
using testing::eventually;
using testing::popup_windows;
using testing::Screenshot;
using testing::xwininfo_field;
using zem::testing::command_output;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What Python's tomllib reads from a file: the expression printed.
std::string tomllib_reads(const fs::path& file, const std::string& expression) {
  return command_output("python3 -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); print(" +
                        expression + ")\" '" + file.string() + "' 2>&1");
}

class KeyboardCommandsWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Keys Game"));
    Controls controls;
    ASSERT_TRUE(assign_binding(controls, Shortcut::Forward, BindingSlot::Primary, Binding{"Up"}));
    ASSERT_TRUE(assign_binding(controls, Shortcut::Wireframe, BindingSlot::Primary, Binding{"F6"}));
    fs::create_directories(controls_file().parent_path());
    std::ofstream(controls_file()) << controls_to_toml(controls);
    written_controls_ = controls_to_toml(controls);
  }

  fs::path controls_file() const { return tmp_.path() / "config" / "zem" / "controls.toml"; }
  std::string editor_log() const {
    return zem::testing::slurp(tmp_.path() / ".program-stdout") + zem::testing::slurp(tmp_.path() / ".program-stderr");
  }
  unsigned long wait_popup() {
    const std::optional<unsigned long> id = testing::wait_for_popup();
    EXPECT_TRUE(id) << "no popup window";
    return id.value_or(0);
  }
  void click_in(unsigned long window, std::string_view mark) {
    EXPECT_TRUE(click_mark(marks(), window, mark)) << "no mark " << mark;
    wait_frames(3);
  }

  // The editor started with --settings, Ctrl+Shift+Z typed into the
  // capture of Redo's second binding; the Project Settings window (0 when
  // it never showed).
  unsigned long settings_with_redo_captured() {
    start_editor({"--settings"});
    if (window_ == 0) return 0;
    const unsigned long settings = wait_popup();
    if (settings == 0) return 0;
    click_in(settings, "settings_tab_controls");
    click_in(settings, "controls_redo_alternate");
    EXPECT_TRUE(wait_mark("controls_cancel_capture"));
    xdotool(fmt::format("key --window {} ctrl+shift+z", settings));
    wait_frames(4);
    return settings;
  }

  // The pixels of the view near the colour of its centre (the selected
  // cube, framed there), once two screenshots in a row agree.
  int cube_pixels(const ImRect& view, std::optional<std::array<std::uint8_t, 3>>& colour) {
    auto count = [&]() -> int {
      const auto shot = capture();
      if (!shot) return -1;
      const int x0 = static_cast<int>(view.Min.x) + 2, y0 = static_cast<int>(view.Min.y) + 2;
      const int x1 = static_cast<int>(view.Max.x) - 2, y1 = static_cast<int>(view.Max.y) - 2;
      if (!colour) {
        const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        colour = std::array<std::uint8_t, 3>{shot->at(cx, cy, 0), shot->at(cx, cy, 1), shot->at(cx, cy, 2)};
      }
      int n = 0;
      for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2) n += shot->near(x, y, *colour, 12) ? 1 : 0;
      return n;
    };
    int last = count();
    for (int attempt = 0; attempt < 40; ++attempt) {
      wait_frames(4);
      const int now = count();
      if (now >= 0 && std::abs(now - last) <= std::max(last / 200, 2)) return now;
      last = now;
    }
    ADD_FAILURE() << "the view never settled";
    return last;
  }

  std::string written_controls_;
};

TEST_F(KeyboardCommandsWindow, RebindingsFlyToggleOpenTheShortcutsAndPlayOnce) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Cube"}));
  const ImRect view = scene_view_rect();
  ASSERT_GT(view.GetWidth(), 100.0f);
  // The pointer rests over the view, which has the keyboard.
  click_at(static_cast<int>(view.Max.x) - 20, static_cast<int>(view.Max.y) - 20);
  wait_frames(3);
  std::optional<std::array<std::uint8_t, 3>> colour;
  const int start = cube_pixels(view, colour);
  ASSERT_GT(start, 50) << "no cube at the view's centre";

  // "1" lost its binding to F6.
  key("1");
  wait_frames(4);
  const int after_one = cube_pixels(view, colour);
  EXPECT_NEAR(after_one, start, start / 10 + 2);
  key("F6");
  wait_frames(4);
  const int wireframe = cube_pixels(view, colour);
  EXPECT_LT(wireframe, start / 2) << "the cube's faces still show";
  key("F6");
  wait_frames(4);
  EXPECT_NEAR(cube_pixels(view, colour), start, start / 10 + 2);

  // Holding Up flies the camera forward: the cube grows on screen.
  // Half a second of flight brings it about a third nearer; a frame's step
  // is at most 0.1 s, so a slow machine flies less far, never past it.
  xdotool("keydown Up");
  pause(500);
  wait_frames(2);
  xdotool("keyup Up");
  const int closer = cube_pixels(view, colour);
  EXPECT_GT(closer, start + start / 5) << "from " << start;

  key("F1");
  const unsigned long shortcuts = wait_popup();
  ASSERT_NE(shortcuts, 0u);
  EXPECT_TRUE(eventually([&] { return xwininfo_field(shortcuts, "Width") == 428; })) << "width";
  EXPECT_EQ(xwininfo_field(shortcuts, "Height"), 520);
  EXPECT_TRUE(wait_mark("shortcuts_hint_forward"));
  click_in(shortcuts, "shortcuts_got_it");
  EXPECT_TRUE(eventually([] { return popup_windows().empty(); })) << "the shortcuts window stays";

  // F5 held long enough for the X server's key repeat starts play once.
  click_at(static_cast<int>(view.Max.x) - 20, static_cast<int>(view.Max.y) - 20);
  xdotool("keydown F5");
  pause(1500);
  xdotool("keyup F5");
  wait_frames(6);
  EXPECT_TRUE(eventually([&] { return occurrences(editor_log(), "\xE2\x96\xB6 play") >= 1; }));
  wait_frames(6);
  EXPECT_EQ(occurrences(editor_log(), "\xE2\x96\xB6 play"), 1u) << editor_log();
}

// Ctrl+Shift+Z from real key events becomes Redo's second binding, stored
// as command and shift; F5 while Help's key is captured is the capture's.
TEST_F(KeyboardCommandsWindow, SettingsCaptureRealKeysAndSaveWritesTheControls) {
  const unsigned long settings = settings_with_redo_captured();
  ASSERT_NE(settings, 0u);
  click_in(settings, "controls_help_alternate");
  EXPECT_TRUE(wait_mark("controls_cancel_capture"));
  xdotool(fmt::format("key --window {} F5", settings));
  EXPECT_TRUE(wait_mark("controls_message")) << "F5 was not offered to the capture";
  click_in(settings, "settings_save");
  EXPECT_TRUE(eventually([] { return popup_windows().empty(); })) << "the window stays after Save";

  EXPECT_EQ(tomllib_reads(controls_file(), "d['bindings']['redo']['alternate']"),
            "{'key': 'Z', 'shift': True, 'alt': False, 'command': True, 'ctrl': False}\n");
  EXPECT_EQ(tomllib_reads(controls_file(), "'alternate' in d['bindings'].get('help', {})"), "False\n");
  EXPECT_EQ(tomllib_reads(controls_file(), "d['bindings']['wireframe']['primary']['key']"), "F6\n");
  EXPECT_EQ(occurrences(editor_log(), "\xE2\x96\xB6 play"), 0u);
}

TEST_F(KeyboardCommandsWindow, SettingsCancelWritesNothing) {
  const unsigned long settings = settings_with_redo_captured();
  ASSERT_NE(settings, 0u);
  click_in(settings, "settings_cancel");
  EXPECT_TRUE(eventually([] { return popup_windows().empty(); })) << "the window stays after Cancel";
  EXPECT_EQ(zem::testing::slurp(controls_file()), written_controls_);
}

}  // namespace
}  // namespace zem_editor
