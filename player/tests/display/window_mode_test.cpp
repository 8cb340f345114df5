// zem-player in a window on a private Xvfb server with openbox managing it:
// the titled window, a close request, a resize, F11 fullscreen and the
// cursor lock, each observed from outside the player through the X server
// (window geometry, the window's pixels, the cursor image, pointer grabs).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../support/run_player.hpp"
#include "zem_graphics/testing/window_manager.hpp"
#include "zem_graphics/testing/xvfb.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace zem_player {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Polls until the condition holds; false after `limit`. The limits are
// generous: the software driver under a sanitizer on a loaded machine can
// take seconds for a frame.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// The client window's place on the screen and size, as xwininfo tells it.
struct Geometry {
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry window_geometry(Window window) {
  const std::string out = command_output("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  auto field = [&](const std::string& name) {
    const std::size_t at = out.find(name);
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + name.size()));
  };
  return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

// An 8-bit colour of the window's picture.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

// Swallows X errors (a window that went away between two requests) instead
// of Xlib's default of ending the test program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The test's own connection to the X server, for what xdotool and
// xwininfo can't tell: pixels, the cursor image, pointer grabs.
class XClient {
public:
  XClient() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_error); }
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  Display* display() const { return display_; }

  // The window's shown picture at (x, y); none when it can't be read.
  std::optional<Rgb> pixel(Window window, int x, int y) const {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long p = XGetPixel(image, 0, 0);
    const Rgb c{channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)};
    XDestroyImage(image);
    return c;
  }

  // Sends what a window manager sends for the close button: WM_PROTOCOLS
  // with WM_DELETE_WINDOW.
  void request_close(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // What another program can do to a window it does not own: destroy it,
  // or end the connection of the client that made it (as xkill does).
  void destroy(Window window) const {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }
  void kill_client(Window window) const {
    XKillClient(display_, window);
    XSync(display_, False);
  }

  // Whether the cursor the server shows has any visible pixel.
  std::optional<bool> cursor_visible() const {
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &event_base, &error_base)) return std::nullopt;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
    if (!cursor) return std::nullopt;
    bool visible = false;
    for (int i = 0; i < cursor->width * cursor->height; ++i) visible = visible || (cursor->pixels[i] >> 24) != 0;
    XFree(cursor);
    return visible;
  }

  // Whether another client holds the pointer: our own grab attempt is
  // refused with AlreadyGrabbed (and released again when it succeeds).
  bool pointer_grabbed_by_another() const {
    const int result = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync, None,
                                    None, CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
    return result == AlreadyGrabbed;
  }

private:
  Display* display_;
};

// A game made for these checks: an unlit red cube in the middle of a blue
// clear colour, and a script that locks the cursor on a click and frees it
// on Escape, as a game with mouse look does.
constexpr Rgb kClear{26, 77, 204};
void write_window_game(const stdfs::path& folder, bool vsync) {
  stdfs::create_directories(folder / "scenes");
  stdfs::create_directories(folder / "scripts");
  std::ofstream(folder / "zem.project") << "[project]\ntitle = \"Window Test\"\nversion = \"0.1.0\"\n"
                                        << "main_scene = \"scenes/main.zscene\"\n\n[display]\nwidth = 320\n"
                                        << "height = 240\nvsync = " << (vsync ? "true" : "false")
                                        << "\nfullscreen = false\n";
  std::ofstream(folder / "scenes/main.zscene") << R"({
  "version": 1,
  "entities": [
    {
      "id": 1,
      "name": "Camera",
      "transform": {"translation": [0, 0, 5], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
      "camera": {
        "projection": {"kind": "Perspective", "fov_y": 50, "near": 0.1, "far": 100},
        "clear_color": [0.1, 0.3, 0.8, 1.0],
        "active": true
      },
      "script": {"path": "scripts/cursor.x"}
    },
    {
      "id": 2,
      "name": "Cube",
      "transform": {"translation": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
      "model": {"mesh": "Cube", "color": [0.9, 0.05, 0.05, 1], "unlit": true}
    }
  ]
})";
  std::ofstream(folder / "scripts/cursor.x") << R"(TAKE Input
CREATE CursorLock[
    VOID CREATE Update(FLOAT dt)[
        IF (Input.Pressed("MouseLeft"))[ Input.LockMouse(TRUE) ]
        IF (Input.Pressed("Escape"))[ Input.LockMouse(FALSE) ]
    ]
]
)";
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
bool is_cube_red(const Rgb& c) { return c.r > c.g + 100 && c.r > c.b + 100; }

class PlayerWindow : public ::testing::Test {
protected:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(kScreenW, kScreenH);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    auto manager = zem_graphics::testing::WindowManager::start();
    ASSERT_TRUE(manager) << manager.error().to_string();
    wm.emplace(std::move(*manager));
    x.emplace();
    ASSERT_NE(x->display(), nullptr);
  }

  void TearDown() override {
    running.reset();  // kills a player still running and collects it
    x.reset();
    wm.reset();
    xvfb.reset();
  }

  // Starts the player on `folder` and waits for its window titled `title`.
  void launch(const stdfs::path& folder, const std::string& title) {
    running.emplace(zem::testing::start_program(ZEM_PLAYER, {folder.string()}, xvfb->runtime_dir()));
    ASSERT_TRUE(wait_until([&] {
      if (ended()) return true;
      const std::string out = command_output("xdotool search --name '^" + title + "$' 2>/dev/null");
      if (!out.empty()) window = static_cast<Window>(std::stoul(out));
      return window != 0;
    })) << "no window titled \""
        << title << "\" appeared";
    ASSERT_FALSE(ended()) << "the player ended before showing its window: " << end.err;
  }

  // True once the player has ended; its status and outputs are then in `end`.
  bool ended() {
    if (!running) return true;
    if (running->running()) return false;
    end = running->wait();
    running.reset();
    return true;
  }

  // Whether the window shows the test game drawn at `width` x `height`: the
  // cube in the middle, the clear colour in the corners and half-way to
  // them (where a picture drawn at another size would put the cube or
  // nothing at all).
  bool shows_game_at(int width, int height) const {
    const auto centre = x->pixel(window, width / 2, height / 2);
    if (!centre || !is_cube_red(*centre)) return false;
    const int points[][2] = {{3, 3}, {width - 4, 3}, {3, height - 4}, {width - 4, height - 4}, {width / 4, height / 4}};
    for (const auto& p : points) {
      const auto c = x->pixel(window, p[0], p[1]);
      if (!c || !near(*c, kClear, 12)) return false;
    }
    return true;
  }

  // Writes the test game into the server's folder, starts the player on it
  // and waits for its first picture.
  void launch_window_game(const std::string& name, bool vsync) {
    const stdfs::path folder = stdfs::path(xvfb->runtime_dir()) / name;
    write_window_game(folder, vsync);
    window = 0;
    launch(folder, "Window Test");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return shows_game_at(320, 240); })) << picture_report(320, 240);
  }

  std::string picture_report(int width, int height) const {
    std::ostringstream os;
    for (const auto& [px, py] :
         {std::pair{width / 2, height / 2}, {3, 3}, {width - 4, height - 4}, {width / 4, height / 4}}) {
      const auto c = x->pixel(window, px, py);
      os << " (" << px << "," << py << ")=";
      if (c)
        os << *c;
      else
        os << "unreadable";
    }
    return os.str();
  }

  std::optional<zem_graphics::testing::XvfbServer> xvfb;
  std::optional<zem_graphics::testing::WindowManager> wm;
  std::optional<XClient> x;
  std::optional<zem::testing::RunningProgram> running;
  testing::RunResult end;
  Window window = 0;
};

TEST_F(PlayerWindow, ShowsTheSampleGameInATitledWindow) {
  // The sample game in a small window, so every present stays cheap on the
  // software driver.
  const stdfs::path folder = stdfs::path(xvfb->runtime_dir()) / "sample-game";
  stdfs::copy(stdfs::path(ZEM_SOURCE_DIR) / "examples/sample-game", folder, stdfs::copy_options::recursive);
  {
    std::string project = testing::slurp(folder / "zem.project");
    project.replace(project.find("width = 1280"), 12, "width = 320");
    project.replace(project.find("height = 720"), 12, "height = 240");
    std::ofstream(folder / "zem.project") << project;
  }
  launch(folder, "Sample Game");
}

// Both ways a frame reaches the window: FIFO waits for the server's vertical
// blank, mailbox does not.
TEST_F(PlayerWindow, ACloseRequestEndsTheGameWithStatusZero) {
  for (const bool vsync : {true, false}) {
    SCOPED_TRACE(vsync ? "vsync on" : "vsync off");
    launch_window_game(vsync ? "fifo" : "mailbox", vsync);
    if (HasFatalFailure()) return;
    x->request_close(window);
    ASSERT_TRUE(wait_until([&] { return ended(); })) << "the player is still running after the close request";
    EXPECT_EQ(end.status, 0) << end.err;
  }
}

// A window that another X client takes away ends the game as a close
// request does, with status 0 and no error: destroyed by a program (as
// `xdotool windowclose` does), or gone with the player's connection (xkill).
TEST_F(PlayerWindow, AWindowTakenAwayByAnotherClientEndsTheGameWithStatusZero) {
  const struct {
    const char* what;
    std::function<void(Window)> take_away;
  } ways[] = {
      {"XDestroyWindow", [&](Window w) { x->destroy(w); }},
      {"xdotool windowclose", [&](Window w) { xdotool("windowclose " + std::to_string(w)); }},
      {"XKillClient", [&](Window w) { x->kill_client(w); }},
  };
  for (const auto& way : ways) {
    for (const bool vsync : {true, false}) {
      SCOPED_TRACE(std::string(way.what) + (vsync ? ", vsync on" : ", vsync off"));
      launch_window_game(vsync ? "fifo" : "mailbox", vsync);
      if (HasFatalFailure()) return;
      way.take_away(window);
      ASSERT_TRUE(wait_until([&] { return ended(); })) << "the player is still running without its window";
      EXPECT_EQ(end.status, 0) << end.err;
      for (const char* text : {"X Error", "BadWindow", "X connection", "XIO", "zem-player:", "error"})
        EXPECT_EQ(end.err.find(text), std::string::npos) << text << " in:\n" << end.err;
    }
  }
}

TEST_F(PlayerWindow, AResizeRedrawsAtTheNewSize) {
  launch_window_game("game", false);
  if (HasFatalFailure()) return;

  xdotool("windowsize " + std::to_string(window) + " 640 480");
  ASSERT_TRUE(wait_until([&] {
    const Geometry g = window_geometry(window);
    return g.width == 640 && g.height == 480;
  })) << window_geometry(window);
  EXPECT_TRUE(wait_until([&] { return shows_game_at(640, 480); })) << picture_report(640, 480);
  EXPECT_FALSE(ended()) << end.err;
}

TEST_F(PlayerWindow, F11SwitchesBorderlessFullscreenAndBack) {
  launch_window_game("game", false);
  if (HasFatalFailure()) return;
  const Geometry windowed = window_geometry(window);
  ASSERT_EQ(windowed.width, 320);
  ASSERT_EQ(windowed.height, 240);
  // The window manager's frame puts the client below a title bar.
  EXPECT_GT(windowed.y, 0) << windowed;

  const Geometry full{0, 0, kScreenW, kScreenH};
  xdotool("windowactivate --sync " + std::to_string(window));
  xdotool("key F11");
  ASSERT_TRUE(wait_until([&] { return window_geometry(window) == full; })) << window_geometry(window);
  EXPECT_TRUE(wait_until([&] { return shows_game_at(kScreenW, kScreenH); })) << picture_report(kScreenW, kScreenH);

  xdotool("key F11");
  EXPECT_TRUE(wait_until([&] { return window_geometry(window) == windowed; })) << window_geometry(window);
  EXPECT_TRUE(wait_until([&] { return shows_game_at(320, 240); })) << picture_report(320, 240);
  EXPECT_FALSE(ended()) << end.err;
}

// The lock is SDL's relative mouse mode: the server shows a blank cursor
// and the pointer is grabbed by the game.
TEST_F(PlayerWindow, TheCursorLockHidesAndHoldsThePointer) {
  launch_window_game("game", false);
  if (HasFatalFailure()) return;
  xdotool("mousemove --window " + std::to_string(window) + " 40 40");
  ASSERT_TRUE(wait_until([&] { return x->cursor_visible() == true; })) << "no visible cursor over the game";
  EXPECT_FALSE(x->pointer_grabbed_by_another());

  // A person clicks into the game once its window shows focused. Under load
  // the window manager focuses a new window late, and a click that comes
  // with the focus change is the one the window library drops for games.
  ASSERT_TRUE(wait_until([&] {
    std::string focused = command_output("xdotool getwindowfocus");
    while (!focused.empty() && std::isspace(static_cast<unsigned char>(focused.back()))) focused.pop_back();
    return focused == std::to_string(window);
  })) << "the game window never had the focus";
  xdotool("click 1");
  ASSERT_TRUE(wait_until([&] { return x->cursor_visible() == false; })) << "the cursor is still shown";
  ASSERT_TRUE(wait_until([&] { return x->pointer_grabbed_by_another(); })) << "the pointer is free";

  xdotool("key Escape");
  EXPECT_TRUE(wait_until([&] { return x->cursor_visible() == true; })) << "the cursor stays hidden";
  EXPECT_TRUE(wait_until([&] { return !x->pointer_grabbed_by_another(); })) << "the pointer stays held";
  EXPECT_FALSE(ended()) << end.err;
}

}  // namespace
}  // namespace zem_player
