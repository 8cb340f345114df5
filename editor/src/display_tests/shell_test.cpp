// The editor shell in real windows under a private Xvfb server, on the
// software driver with the validation layer: the whole program's screenshot
// and window identity, its failures, and popup windows driven through
// xdotool at the widget marks the shell writes to ZEM_MARKS_FILE (with
// openbox as the window manager, which carries out window moves).
//
// Run: ctest --preset dev -L display -R Shell (needs Xvfb, openbox, xdotool,
// xprop and xwininfo).
#include <gtest/gtest.h>

// Ahead of Xlib, whose macros (None, Bool) would rename what they declare.
#include "zem_editor_model/templates.hpp"
#include "zem_gamesys/scene_file/document.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

using testing::find_mark;
using testing::wait_for_window;

using zem::testing::run_program;
using zem::testing::RunningProgram;
using zem::testing::start_program;

// A command's standard output.
using zem::testing::command_output;

bool window_gone(unsigned long id) {
  return command_output("xwininfo -id " + std::to_string(id) + " 2>&1").find("X Error") != std::string::npos;
}

using testing::xwininfo_field;

// Asks the window to close as a window manager's close button does.
void send_wm_delete(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

// Holds the compositing manager's selection of screen 0 while it lives, as a
// compositing manager would: the editor then makes its popups translucent.
class CompositorStandIn {
public:
  CompositorStandIn() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    owner_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False), owner_, CurrentTime);
    XSync(display_, False);
  }
  ~CompositorStandIn() {
    if (!display_) return;
    XDestroyWindow(display_, owner_);
    XCloseDisplay(display_);
  }
  CompositorStandIn(const CompositorStandIn&) = delete;
  CompositorStandIn& operator=(const CompositorStandIn&) = delete;
  bool owns() const {
    return display_ && XGetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False)) == owner_;
  }

private:
  Display* display_ = nullptr;
  Window owner_ = 0;
};

struct Rgb {
  int r, g, b;
};

class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(1920, 1200);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb.emplace(std::move(*server));
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    setenv("ZEM_VALIDATION", "1", 1);
    setenv("ZEM_MARKS_FILE", marks().c_str(), 1);
    unsetenv("ZEM_FIXTURE_FAIL_POPUP");
  }
  void TearDown() override {
    if (window_manager > 0) {
      kill(window_manager, SIGTERM);
      waitpid(window_manager, nullptr, 0);
    }
    unsetenv("ZEM_VALIDATION");
    unsetenv("ZEM_MARKS_FILE");
    unsetenv("XDG_CONFIG_HOME");
  }

  std::filesystem::path marks() const { return tmp.path() / "marks.txt"; }

  void start_window_manager() {
    window_manager = fork();
    if (window_manager == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    // openbox owns the screen's window-manager selection once it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           command_output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The validation layer's complaints in a run's outputs.
  static std::vector<std::string> complaints(const zem::testing::RunResult& run) {
    std::vector<std::string> found;
    std::istringstream lines(run.out + run.err);
    std::string line;
    while (std::getline(lines, line))
      if (line.find("vulkan:") != std::string::npos || line.find("Validation") != std::string::npos)
        found.push_back(line);
    return found;
  }

  // Clicks the main window's widget of that mark once it has settled.
  void click_mark(unsigned long window, std::string_view name) {
    ASSERT_TRUE(testing::click_mark(marks(), window, name)) << "no mark " << name;
  }

  zem::testing::TempDir tmp{"zem-shell"};
  std::optional<zem_graphics::testing::XvfbServer> xvfb;
  pid_t window_manager = -1;
};

Rgb pixel(const zem_resource::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

TEST_F(ShellTest, TheScreenshotShowsTheWholeWindowInTheThemesBackground) {
  struct Case {
    const char* theme_file;  // theme.txt, or none
    std::vector<std::string> options;
    Rgb background;
  };
  const Case cases[] = {
      {nullptr, {}, {24, 23, 28}},
      {"light\n", {}, {244, 243, 248}},
      {"light\n", {"--dark"}, {24, 23, 28}},
  };
  // A project, so that the start page does not cover the window: the
  // header, the left dock's margin and the status bar show the fill (the
  // central area shows the scene).
  const auto project = tmp.path() / "themed";
  NewProjectOptions options;
  options.title = "Themed";
  options.kind = ProjectTemplate::Starter3d;
  ASSERT_TRUE(create_project_from_template(project, options));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme_file ? c.theme_file : "no theme.txt");
    const auto settings = tmp.path() / "config" / "zem";
    std::filesystem::create_directories(settings);
    std::filesystem::remove(settings / "theme.txt");
    if (c.theme_file) std::ofstream(settings / "theme.txt") << c.theme_file;
    std::vector<std::string> args = {project.string(), "--screenshot", "o.png", "--frames", "5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::filesystem::remove(tmp.path() / "o.png");
    const auto run = run_program(ZEM_EDITOR_PROGRAM, args, tmp.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(complaints(run), std::vector<std::string>{});
    EXPECT_NE((run.out + run.err).find("screenshot written to o.png"), std::string::npos) << run.out << run.err;
    std::ifstream in(tmp.path() / "o.png", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = zem_resource::decode_image(bytes);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 1480u);
    EXPECT_EQ(image->height, 900u);
    for (auto [x, y] : {std::pair{20u, 20u}, std::pair{10u, 450u}, std::pair{1460u, 880u}}) {
      const Rgb p = pixel(*image, x, y);
      EXPECT_NEAR(p.r, c.background.r, 2) << x << "," << y;
      EXPECT_NEAR(p.g, c.background.g, 2) << x << "," << y;
      EXPECT_NEAR(p.b, c.background.b, 2) << x << "," << y;
    }
  }
}

TEST_F(ShellTest, FailuresEndWithStatusOneAndTheirReason) {
  const auto bogus = run_program(ZEM_EDITOR_PROGRAM, {"--screenshot", "x.bogus"}, tmp.path());
  EXPECT_EQ(bogus.status, 1);
  EXPECT_NE(bogus.err.find("zem-editor: "), std::string::npos) << bogus.err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x.bogus"));

  const auto no_display =
      run_program(ZEM_EDITOR_PROGRAM, {}, tmp.path(), {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
  EXPECT_EQ(no_display.status, 1);
  EXPECT_NE(no_display.err.find("zem-editor: creating event loop: neither WAYLAND_DISPLAY nor WAYLAND_SOCKET nor "
                                "DISPLAY is set."),
            std::string::npos)
      << no_display.err;
}

TEST_F(ShellTest, TheMainWindowIsTitledAndClassedAndEndsOnAClose) {
  RunningProgram editor = start_program(ZEM_EDITOR_PROGRAM, {}, tmp.path());
  const auto window = wait_for_window("^Zem .*untitled");
  ASSERT_TRUE(window);
  const std::string props = command_output("xprop -id " + std::to_string(*window) + " WM_CLASS _NET_WM_NAME");
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"zem-editor\", \"dev.zem.Editor\""), std::string::npos) << props;
  EXPECT_NE(props.find("\"Zem — No project — untitled.zscene\""), std::string::npos) << props;
  send_wm_delete(*window);
  const auto run = editor.wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(complaints(run), std::vector<std::string>{});
}

TEST_F(ShellTest, APopupOpensAsItsKindSaysMovesByItsTopStripAndClosesOnRequest) {
  start_window_manager();
  std::optional<CompositorStandIn> compositor(std::in_place);
  ASSERT_TRUE(compositor->owns());
  RunningProgram shell = start_program(ZEM_EDITOR_SHELL_FIXTURE, {}, tmp.path());
  const auto main_window = wait_for_window("^Zem .*untitled");
  ASSERT_TRUE(main_window);
  click_mark(*main_window, "popup_4");
  const auto popup = wait_for_window("^Zem$");
  ASSERT_TRUE(popup);
  EXPECT_EQ(xwininfo_field(*popup, "Width"), 860);
  EXPECT_EQ(xwininfo_field(*popup, "Height"), 620);
  EXPECT_EQ(xwininfo_field(*popup, "Depth"), 32);
  const std::string props = command_output("xprop -id " + std::to_string(*popup) + " WM_CLASS");
  EXPECT_NE(props.find("\"zem-editor-popup\", \"dev.zem.Editor\""), std::string::npos) << props;

  // A drag from the top strip moves the window; one from the close corner does not.
  auto drag_from = [&](int x, int y) {
    const int left = xwininfo_field(*popup, "Absolute upper-left X");
    const int top = xwininfo_field(*popup, "Absolute upper-left Y");
    const std::string cmd = "xdotool mousemove --sync " + std::to_string(left + x) + " " + std::to_string(top + y) +
                            " mousedown 1 sleep 0.5 mousemove --sync " + std::to_string(left + x + 150) + " " +
                            std::to_string(top + y + 120) + " sleep 0.5 mouseup 1 sleep 0.5";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return std::pair{xwininfo_field(*popup, "Absolute upper-left X") - left,
                     xwininfo_field(*popup, "Absolute upper-left Y") - top};
  };
  // The window manager may still be taking the new window in: a first drag
  // that moved nothing is tried again.
  auto moved = drag_from(860 - 100, 10);
  for (int i = 0; i < 3 && moved == std::pair{0, 0}; ++i) moved = drag_from(860 - 100, 10);
  EXPECT_EQ(moved, (std::pair{150, 120}));
  const auto still = drag_from(860 - 20, 10);
  EXPECT_EQ(still, (std::pair{0, 0}));

  send_wm_delete(*popup);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!window_gone(*popup) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(window_gone(*popup));

  // Without a compositing manager nothing could show through: the next
  // popup takes the screen's usual visual.
  compositor.reset();
  std::optional<unsigned long> opaque;
  click_mark(*main_window, "popup_4");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!opaque && std::chrono::steady_clock::now() < until) {
    const std::string ids = command_output("xdotool search --onlyvisible --name '^Zem$' 2>/dev/null");
    if (!ids.empty()) opaque = std::stoul(ids);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(opaque);
  EXPECT_EQ(xwininfo_field(*opaque, "Depth"), 24);

  send_wm_delete(*main_window);
  const auto run = shell.wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(complaints(run), std::vector<std::string>{});
}

TEST_F(ShellTest, AFailingPopupEndsTheEditorAfterCopyingTheUnsavedScene) {
  setenv("ZEM_FIXTURE_FAIL_POPUP", "4", 1);
  RunningProgram shell = start_program(ZEM_EDITOR_SHELL_FIXTURE, {}, tmp.path());
  const auto main_window = wait_for_window("^Zem .*untitled");
  ASSERT_TRUE(main_window);
  click_mark(*main_window, "popup_4");
  const auto run = shell.wait();
  unsetenv("ZEM_FIXTURE_FAIL_POPUP");
  EXPECT_EQ(run.status, 1) << run.err;
  const auto recovery = tmp.path() / "config" / "zem" / "recovery";
  std::vector<std::filesystem::path> copies;
  if (std::filesystem::exists(recovery))
    for (const auto& entry : std::filesystem::directory_iterator(recovery)) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u) << run.err;
  EXPECT_NE(run.err.find("unsaved scene copied to " + copies[0].string()), std::string::npos) << run.err;
  EXPECT_NE(zem::testing::slurp(copies[0]).find("Unsaved"), std::string::npos);
  // The failure line comes after the copies are named.
  EXPECT_LT(run.err.find("unsaved scene copied"), run.err.find("zem-editor: uploading"));
}

// The project named on the command line with a generated terrain: a close
// saves it, also when it was made before Play; a save that cannot be made
// still closes, leaving a copy in the recovery folder.
TEST_F(ShellTest, ACloseSavesTheSceneOrLeavesARecoveryCopy) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string title;
    bool block_save;
  };
  const Case cases[] = {
      {"edited", {"--terrain"}, "Zem \u2014 Fixture \u2014 main.zscene \u2022", false},
      {"playing", {"--terrain", "--play"}, "Zem \u2014 Fixture \u2014 main.zscene", false},
      {"save blocked", {"--terrain"}, "Zem \u2014 Fixture \u2014 main.zscene \u2022", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto project = tmp.path() / "fixture";
    const auto recovery = tmp.path() / "config" / "zem" / "recovery";
    std::filesystem::remove_all(project);
    std::filesystem::remove_all(recovery);
    NewProjectOptions options;
    options.title = "Fixture";
    options.kind = ProjectTemplate::Empty3d;
    ASSERT_TRUE(create_project_from_template(project, options));
    const std::string before = zem::testing::slurp(project / "main.zscene");

    std::vector<std::string> args = {"fixture"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunningProgram editor = start_program(ZEM_EDITOR_PROGRAM, args, tmp.path());
    const auto window = wait_for_window("^Zem .*Fixture");
    ASSERT_TRUE(window);
    // The title follows the frames: wait for the one the scene calls for.
    std::string props;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      props = command_output("xprop -id " + std::to_string(*window) + " _NET_WM_NAME");
      if (props.find("\"" + c.title + "\"") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(props.find("\"" + c.title + "\""), std::string::npos) << props;
    if (c.block_save) {
      std::filesystem::remove(project / "main.zscene");
      std::filesystem::create_directories(project / "main.zscene" / "inside");
    }
    send_wm_delete(*window);
    const auto run = editor.wait();
    EXPECT_EQ(run.status, 0) << run.err;

    std::vector<std::filesystem::path> copies;
    if (std::filesystem::exists(recovery))
      for (const auto& entry : std::filesystem::directory_iterator(recovery)) copies.push_back(entry.path());
    const std::filesystem::path written = c.block_save ? (copies.empty() ? "" : copies[0]) : project / "main.zscene";
    if (c.block_save) {
      ASSERT_EQ(copies.size(), 1u) << run.err;
      EXPECT_NE(run.err.find("unsaved scene copied to " + copies[0].string()), std::string::npos) << run.err;
      EXPECT_TRUE(std::filesystem::is_directory(project / "main.zscene"));
    } else {
      EXPECT_TRUE(copies.empty());
      EXPECT_NE(zem::testing::slurp(written), before);
    }
    auto scene = zem_gamesys::scene_file::parse_scene_file(zem::testing::slurp(written));
    ASSERT_TRUE(scene) << scene.error().to_string();
    const auto terrain = std::find_if(scene->entities.begin(), scene->entities.end(),
                                      [](const auto& e) { return e.terrain.has_value(); });
    ASSERT_NE(terrain, scene->entities.end()) << "the terrain is in the saved scene";
    EXPECT_EQ(terrain->transform.translation.y, -0.5f);
    EXPECT_TRUE(std::any_of(terrain->terrain->heights.begin(), terrain->terrain->heights.end(), [](float h) {
      return h != 0.0f;
    })) << "generated hills";
  }
}

// A main scene that does not load: the editor says so over the empty scene,
// and objects added there (the start-up terrain) are not lost on close: the
// close asks for a new scene to keep them in, or lets them go when told.
// The file that did not load keeps its bytes either way.
TEST_F(ShellTest, ACloseKeepsWhatWasAddedToASceneThatDidNotLoad) {
  start_window_manager();
  struct Case {
    const char* name;
    const char* button;
    bool kept;
  };
  for (const Case& c :
       {Case{"saved as a new scene", "new_scene_save", true}, Case{"let go", "new_scene_discard", false}}) {
    SCOPED_TRACE(c.name);
    const auto project = tmp.path() / "fixture";
    std::filesystem::remove_all(project);
    std::filesystem::remove(marks());
    NewProjectOptions options;
    options.title = "Fixture";
    options.kind = ProjectTemplate::Empty3d;
    ASSERT_TRUE(create_project_from_template(project, options));
    const std::string broken = "{\"version\": 1, \"entities\": [";
    std::ofstream(project / "main.zscene", std::ios::binary | std::ios::trunc) << broken;

    RunningProgram editor = start_program(ZEM_EDITOR_PROGRAM, {"fixture", "--terrain"}, tmp.path());
    const auto window = wait_for_window("^Zem .*Fixture");
    ASSERT_TRUE(window);
    // The notice stands inside the window, above its status bar.
    std::optional<ImRect> notice;
    testing::eventually([&] { return (notice = find_mark(marks(), "scene_load_notice")).has_value(); });
    ASSERT_TRUE(notice) << "no notice of the scene that did not load";
    EXPECT_GE(notice->Min.y, 0.0f);
    EXPECT_LE(notice->Max.y, static_cast<float>(xwininfo_field(*window, "Height") - 40));

    send_wm_delete(*window);
    const auto popup = testing::wait_for_popup();
    ASSERT_TRUE(popup) << "closing asks first";
    EXPECT_TRUE(editor.running());
    EXPECT_TRUE(testing::click_mark(marks(), *popup, c.button));
    EXPECT_TRUE(testing::eventually([&] { return !editor.running(); })) << "the editor closes after the answer";
    const auto run = editor.wait();
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(zem::testing::slurp(project / "main.zscene"), broken);
    ASSERT_EQ(std::filesystem::exists(project / "scenes/main-kept.zscene"), c.kept);
    if (!c.kept) continue;
    auto scene = zem_gamesys::scene_file::parse_scene_file(zem::testing::slurp(project / "scenes/main-kept.zscene"));
    ASSERT_TRUE(scene) << scene.error().to_string();
    EXPECT_TRUE(std::any_of(scene->entities.begin(), scene->entities.end(), [](const auto& e) {
      return e.terrain.has_value();
    })) << "the terrain added after the failed load is kept";
  }
}

}  // namespace
}  // namespace zem_editor
