// What the editor's window tests share: finding a window by its title, a
// widget's rectangle in the marks file the editor writes each frame, and a
// fixture that starts a private X server, a window manager and the editor on
// a project made for the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <imgui_internal.h>

#include <fmt/format.h>

#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_graphics/testing/window_manager.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor::testing {

// Waits up to `seconds` until `ready` holds; its last answer.
template <typename F>
bool eventually(F&& ready, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// A number from xwininfo's report ("Width: 404"); -1 when it has none.
inline int xwininfo_field(unsigned long id, const std::string& field) {
  const std::string report = zem::testing::command_output("xwininfo -id " + std::to_string(id));
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(field + ":\\s+(-?\\d+)"))) return -1;
  return std::stoi(m[1]);
}

// The first visible window whose name matches `pattern`, waiting up to 60 s.
inline std::optional<unsigned long> wait_for_window(const std::string& pattern) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string ids =
        zem::testing::command_output("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    if (!ids.empty()) return std::stoul(ids);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The visible popup windows (dialogs and tool windows, class
// "zem-editor-popup").
inline std::vector<unsigned long> popup_windows() {
  std::vector<unsigned long> ids;
  std::istringstream lines(
      zem::testing::command_output("xdotool search --onlyvisible --classname zem-editor-popup 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) ids.push_back(std::stoul(line));
  return ids;
}

// The popup window once exactly one shows, waiting up to 60 s.
inline std::optional<unsigned long> wait_for_popup() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto ids = popup_windows(); ids.size() == 1) return ids[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The window the editor gives the keys to, from its marks file: X11's
// focus reaches the editor's window system a little after the window
// manager moves it, and keys typed before then go to the window that had
// it. 0 when the file says none.
inline unsigned long keyboard_window(const std::filesystem::path& marks) {
  std::ifstream in(marks);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    unsigned long window = 0;
    if (fields >> word && word == "keyboard" && fields >> window) return window;
  }
  return 0;
}

// Whether `window` holds the keyboard, waiting up to 60 s: the window
// manager focuses a new window a little after it shows, and the editor
// takes that in later still; keys typed before both go elsewhere.
inline bool wait_for_keyboard(const std::filesystem::path& marks, unsigned long window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string focused = zem::testing::command_output("xdotool getwindowfocus 2>/dev/null");
    if (!focused.empty() && std::stoul(focused) == window && keyboard_window(marks) == window) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The widget's rectangle in a marks file's text, in the pixels of the
// window that draws it (the main window's marks come first, then each popup
// window's).
inline std::optional<ImRect> mark_in(const std::string& text, std::string_view name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    unsigned long long id = 0;
    ImRect r;
    if (fields >> id >> r.Min.x >> r.Min.y >> r.Max.x >> r.Max.y && id == zem_gui::mark_id(name)) return r;
  }
  return std::nullopt;
}
inline std::optional<ImRect> find_mark(const std::filesystem::path& file, std::string_view name) {
  return mark_in(zem::testing::slurp(file), name);
}

// Where the editor's frames stand, from the line the marks file ends with:
// frames drawn, when the editor last took in the pending events (steady
// clock), and whether it is idle (no frame due without new input).
struct FrameState {
  unsigned long long frames = 0;
  long long events_taken = 0;  // nanoseconds of the steady clock
  bool idle = false;
};
inline std::optional<FrameState> frame_in(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    FrameState state;
    int idle = 0;
    if (fields >> word && word == "frame" && fields >> state.frames >> state.events_taken >> idle) {
      state.idle = idle != 0;
      return state;
    }
  }
  return std::nullopt;
}
inline std::optional<FrameState> frame_state(const std::filesystem::path& file) {
  return frame_in(zem::testing::slurp(file));
}

inline long long steady_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When this process last sent input to the X server (xdotool returns once
// the server has it), as steady_nanoseconds: a marks file written by a
// frame that took its events in before then may be out of date.
inline long long& last_input_sent() {
  static long long at = 0;
  return at;
}
inline void note_input_sent() { last_input_sent() = steady_nanoseconds(); }

// Whether the editor had taken in every event sent so far when it wrote
// this frame's marks (none waiting in a window's queue).
inline bool input_taken(const std::string& text, const FrameState& frame) {
  return frame.events_taken >= last_input_sent() && !mark_in(text, "input_waiting");
}

// Waits up to `patience` until the editor has taken in the input sent so
// far and then written a marks file for which `ready` holds.
template <typename F>
inline bool wait_marks(const std::filesystem::path& marks, F&& ready,
                       std::chrono::seconds patience = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::string text = zem::testing::slurp(marks);
    if (const std::optional<FrameState> frame = frame_in(text);
        frame && input_taken(text, *frame) && ready(text, *frame))
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits up to `patience` for the widget's mark to show and hold still
// (windows that size themselves, and rows placed from the right, settle a
// frame or two after they first show): in the same place in frames written
// two frames apart, or in a frame after which nothing was due; both after
// the editor took in the input sent so far. Then clicks its centre in the
// window once the editor has seen the pointer there. False when no steady
// mark came or xdotool failed.
inline bool click_mark(const std::filesystem::path& marks, unsigned long window, std::string_view name,
                       std::chrono::seconds patience = std::chrono::seconds(60)) {
  std::optional<ImRect> r;
  unsigned long long first_frame = 0;  // the frame that first showed it at r
  const bool steady = wait_marks(
      marks,
      [&](const std::string& text, const FrameState& frame) {
        const std::optional<ImRect> now = mark_in(text, name);
        if (!now) {
          r.reset();
          return false;
        }
        if (!r || r->Min.x != now->Min.x || r->Min.y != now->Min.y || r->Max.x != now->Max.x ||
            r->Max.y != now->Max.y) {
          r = now;
          first_frame = frame.frames;
        }
        return frame.idle || frame.frames >= first_frame + 2;
      },
      patience);
  if (!steady) return false;
  const int x = static_cast<int>((r->Min.x + r->Max.x) / 2);
  const int y = static_cast<int>((r->Min.y + r->Max.y) / 2);
  // A window that just showed may still be placed by the window manager,
  // which on a busy machine answers late: the pointer goes once the window
  // has stood still for a moment.
  const auto origin = [&] {
    return std::pair{xwininfo_field(window, "Absolute upper-left X"), xwininfo_field(window, "Absolute upper-left Y")};
  };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (auto at = origin(); std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto now = origin();
    if (now == at) break;
    at = now;
  }
  // The pointer rests on the widget for a frame first: menu entries act
  // only when hovered before the button goes down.
  if (std::system(fmt::format("xdotool mousemove --window {} {} {}", window, x, y).c_str()) != 0) return false;
  note_input_sent();
  const std::optional<FrameState> before = frame_state(marks);
  wait_marks(marks, [&](const std::string&, const FrameState& frame) {
    return frame.idle || !before || frame.frames > before->frames;
  });
  const bool clicked = std::system("xdotool click 1") == 0;
  note_input_sent();
  return clicked;
}

// Clicks `opener`, then the menu's `entry` once it shows.
inline bool click_menu_entry(const std::filesystem::path& marks, unsigned long window, std::string_view opener,
                             std::string_view entry) {
  return click_mark(marks, window, opener) && click_mark(marks, window, entry);
}

// A window's pixels as the X server shows them, RGBA.
struct Screenshot {
  zem_resource::Image image;

  zem_graphics::testing::ImageView view() const { return {image.pixels, image.width, image.height, 4}; }
  std::uint8_t at(int x, int y, int c) const {
    return image.pixels[(static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4 +
                        static_cast<std::size_t>(c)];
  }
  bool near(int x, int y, std::array<std::uint8_t, 3> rgb, int tolerance) const {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(at(x, y, c)) - int(rgb[static_cast<std::size_t>(c)])) > tolerance) return false;
    return true;
  }
  // The mean colour of a region.
  std::array<int, 3> mean(int x, int y, int w, int h) const {
    std::array<long, 3> sum{};
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx)
        for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += at(xx, yy, c);
    const long n = std::max(1L, static_cast<long>(w) * h);
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
  }
};

// ImageMagick's view of the window, through a scratch file.
inline std::optional<Screenshot> screenshot(unsigned long window, const std::filesystem::path& scratch) {
  std::filesystem::remove(scratch);
  if (std::system(fmt::format("import -window {} png:{} 2>/dev/null", window, scratch.string()).c_str()) != 0)
    return std::nullopt;
  const std::string bytes = zem::testing::slurp(scratch);
  auto image =
      zem_resource::decode_image(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!image) return std::nullopt;
  return Screenshot{std::move(*image)};
}

// The object of that name in the scene file as it is on disk now; none
// (and the test has failed) when the file does not parse or has no such
// object.
inline std::optional<zem_gamesys::scene_file::EntityData> saved_object(const std::filesystem::path& scene_file,
                                                                       std::string_view name) {
  auto scene = zem_gamesys::scene_file::parse_scene_file(zem::testing::slurp(scene_file));
  EXPECT_TRUE(scene) << (scene ? "" : scene.error().to_string());
  if (!scene) return std::nullopt;
  for (zem_gamesys::scene_file::EntityData& e : scene->entities)
    if (e.name == name) return std::move(e);
  ADD_FAILURE() << "no " << name << " in the saved scene";
  return std::nullopt;
}

// Xvfb, openbox and the editor for one test. The settings folder and the
// marks file live in the test's own folder, so no test sees another's
// recent projects, theme or widgets.
class EditorWindowTest : public ::testing::Test {
protected:
  void SetUp() override { start_display(); }
  void TearDown() override {
    editor_.reset();
    unsetenv("ZEM_MARKS_FILE");
    unsetenv("XDG_CONFIG_HOME");
    wm_.reset();
    xvfb_.reset();
  }

  // A screen of this size with a window manager on it (tests that need
  // another size call this again from their own SetUp).
  void start_display(int width = 1600, int height = 1000) {
    wm_.reset();
    xvfb_.reset();
    auto server = zem_graphics::testing::XvfbServer::start(width, height);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb_.emplace(std::move(*server));
    auto manager = zem_graphics::testing::WindowManager::start();
    ASSERT_TRUE(manager) << manager.error().to_string();
    wm_.emplace(std::move(*manager));
    setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    setenv("ZEM_MARKS_FILE", marks().c_str(), 1);
  }

  // A project made from a template in the test's folder; `project_` names
  // it (canonical, as the editor records it).
  void make_project(const std::string& title, ProjectTemplate kind = ProjectTemplate::Starter3d,
                    const std::string& folder = "game") {
    NewProjectOptions options;
    options.title = title;
    options.kind = kind;
    auto made = create_project_from_template(tmp_.path() / folder, options);
    ASSERT_TRUE(made) << made.error().to_string();
    project_ = std::filesystem::canonical(tmp_.path() / folder);
    title_ = title;
  }

  // Starts the editor on the project with these options and waits for its
  // window; `window_` is 0 (and the test has failed) when none showed.
  void start_editor(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{project_.string()};
    args.insert(args.end(), options.begin(), options.end());
    editor_.emplace(zem::testing::start_program(program_, args, tmp_.path()));
    const auto window = wait_for_window(title_ + ".*Zem|Zem.*" + title_);
    window_ = window.value_or(0);
    ASSERT_TRUE(window) << "no editor window";
  }

  std::filesystem::path marks() const { return tmp_.path() / "marks.txt"; }
  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // The mark once it shows, waiting up to `seconds`.
  std::optional<ImRect> wait_mark(std::string_view name, int seconds = 60) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::optional<ImRect> r;
    while (!(r = find_mark(marks(), name)) && std::chrono::steady_clock::now() < deadline) pause(100);
    return r;
  }
  // Clicks a widget once its mark has settled; fails the test when it never shows.
  void click(std::string_view name) const {
    EXPECT_TRUE(click_mark(marks(), window_, name)) << "no mark " << name;
    sent();
    pause(400);
  }
  void click_menu(std::string_view opener, std::string_view entry) const {
    EXPECT_TRUE(click_menu_entry(marks(), window_, opener, entry)) << "no entry " << entry << " under " << opener;
    sent();
    pause(400);
  }
  // Notes that input went to the X server just now (xdotool returns once
  // the server has it), for wait_frames.
  void sent() const { note_input_sent(); }
  // Waits up to 60 s until the editor has taken in every event sent so far
  // (its windows take queued events a few a frame, and say so while some
  // wait) and then drawn `frames` more frames, or is idle with nothing due:
  // input sent before this is seen by the editor whatever the machine's
  // load, and an idle editor, which draws nothing more, is not waited for
  // in vain.
  void wait_frames(int frames = 2) const {
    std::optional<unsigned long long> taken_at;  // the first frame written with all input in
    wait_marks(marks(), [&](const std::string&, const FrameState& now) {
      if (now.idle) return true;
      if (!taken_at) taken_at = now.frames;
      return now.frames >= *taken_at + static_cast<unsigned long long>(frames);
    });
  }
  // Waits up to 30 s until the editor has taken in every event sent so far
  // and has nothing more to draw: an animation it runs by itself (the
  // camera framing the selection) has ended.
  void wait_idle() const {
    if (!wait_marks(
            marks(), [](const std::string&, const FrameState& now) { return now.idle; }, std::chrono::seconds(30)))
      ADD_FAILURE() << "the editor never came to rest";
  }
  // A drag with this button through the points, each step seen in a frame
  // of its own.
  void drag(const std::vector<ImVec2>& points, int button = 1) const {
    if (points.empty()) return;
    auto move = [&](ImVec2 p) {
      xdotool(fmt::format("mousemove --window {} {} {}", window_, static_cast<int>(p.x), static_cast<int>(p.y)));
      wait_frames();
    };
    move(points.front());
    xdotool(fmt::format("mousedown {}", button));
    wait_frames();
    for (std::size_t i = 1; i < points.size(); ++i) move(points[i]);
    xdotool(fmt::format("mouseup {}", button));
    wait_frames();
  }
  void click_at(int x, int y, int button = 1) const {
    xdotool(fmt::format("mousemove --window {} {} {} click {}", window_, x, y, button));
    pause(400);
  }
  // Runs xdotool with these arguments.
  void xdotool(const std::string& args) const {
    EXPECT_EQ(std::system(("xdotool " + args).c_str()), 0) << "xdotool " << args;
    sent();
  }
  void type(std::string_view text) const {
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    xdotool(fmt::format("type --delay 80 '{}'", quoted));
  }
  void key(std::string_view keys) const { xdotool(fmt::format("key --window {} {}", window_, keys)); }

  // The Scene View's rectangle: the placement ghost covers it while a kind
  // is armed from the view's menu (a secondary click below the view tabs);
  // Escape disarms it again.
  ImRect scene_view_rect() const {
    const std::optional<ImRect> tab = wait_mark("scene_view");
    EXPECT_TRUE(tab);
    if (!tab) return {};
    click_at(static_cast<int>(tab->GetCenter().x), static_cast<int>(tab->Max.y) + 150, 3);
    EXPECT_TRUE(wait_mark("viewport_add_plane")) << "no view menu";
    // A menu places itself over its first frames, and an entry acts only
    // when the pointer rested on it before the button went down: at a few
    // frames a second on a loaded machine, both are waited for in drawn
    // frames.
    wait_frames();
    const std::optional<ImRect> entry = find_mark(marks(), "viewport_add_plane");
    if (!entry) return {};
    xdotool(fmt::format("mousemove --window {} {} {}", window_, static_cast<int>(entry->GetCenter().x),
                        static_cast<int>(entry->GetCenter().y)));
    wait_frames();
    xdotool("click 1");
    wait_frames();
    const std::optional<ImRect> view = wait_mark("viewport_placement_ghost");
    EXPECT_TRUE(view) << "the view's menu never armed a Plane";
    if (!view) return {};
    key("Escape");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (find_mark(marks(), "viewport_placement_ghost") && std::chrono::steady_clock::now() < deadline) pause(100);
    return *view;
  }

  std::optional<Screenshot> capture() const {
    auto shot = screenshot(window_, tmp_.path() / "shot.png");
    EXPECT_TRUE(shot) << "no screenshot";
    return shot;
  }

  zem::testing::TempDir tmp_{"zem-editor-window"};
  std::optional<zem_graphics::testing::XvfbServer> xvfb_;
  std::optional<zem_graphics::testing::WindowManager> wm_;
  std::optional<zem::testing::RunningProgram> editor_;
  std::filesystem::path project_;
  std::string title_;
  // The editor program started (a test may run a copy placed elsewhere).
  std::string program_ = ZEM_EDITOR_PROGRAM;
  unsigned long window_ = 0;
};

}  // namespace zem_editor::testing
