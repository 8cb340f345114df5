// The interface's actions in the real editor under a private Xvfb server
// with openbox: the theme toggle, creating a project through the New
// Project wizard, and the folder chooser coming from zenity when no portal
// runs on the session bus.
//
// Run: ctest --preset dev -L display -R UiActionsWindow (needs Xvfb,
// openbox, xdotool, ImageMagick's import, zenity, dbus-daemon).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_graphics/testing/window_manager.hpp"
#include "zem_graphics/testing/xvfb.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::click_mark;
using testing::wait_for_window;
using zem::testing::command_output;
using zem::testing::slurp;
using zem_graphics::testing::compare_region_to_color;
using zem_graphics::testing::ImageView;
using zem_graphics::testing::Region;

// Waits up to 60 s until `ready` holds.
template <typename F>
bool eventually(F&& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

struct Capture {
  std::vector<std::uint8_t> pixels;  // RGB
  std::uint32_t width = 0, height = 0;
};

// The window's content as the X server shows it.
std::optional<Capture> capture(unsigned long window, const fs::path& scratch) {
  const std::string size = command_output(fmt::format("xdotool getwindowgeometry {}", window));
  const std::size_t at = size.find("Geometry: ");
  if (at == std::string::npos) return std::nullopt;
  Capture c;
  c.width = static_cast<std::uint32_t>(std::stoul(size.substr(at + 10)));
  c.height = static_cast<std::uint32_t>(std::stoul(size.substr(size.find('x', at) + 1)));
  const fs::path file = scratch / "window.rgb";
  if (std::system(fmt::format("import -window {} -depth 8 rgb:{}", window, file.string()).c_str()) != 0)
    return std::nullopt;
  const std::string bytes = slurp(file);
  c.pixels.assign(bytes.begin(), bytes.end());
  if (c.pixels.size() != std::size_t{c.width} * c.height * 3) return std::nullopt;
  return c;
}

// Public: the shared steps below act on it.
class UiActionsWindow : public ::testing::Test {
public:
  void SetUp() override {
    auto server = zem_graphics::testing::XvfbServer::start(1920, 1200);
    ASSERT_TRUE(server) << server.error().to_string();
    xvfb_.emplace(std::move(*server));
    auto manager = zem_graphics::testing::WindowManager::start();
    ASSERT_TRUE(manager) << manager.error().to_string();
    wm_.emplace(std::move(*manager));
    setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    setenv("HOME", (tmp_.path() / "home").c_str(), 1);
    fs::create_directories(tmp_.path() / "home");
    setenv("ZEM_MARKS_FILE", marks().c_str(), 1);
  }
  void TearDown() override {
    program_.reset();
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    unsetenv("ZEM_MARKS_FILE");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (home_) setenv("HOME", home_->c_str(), 1);
    wm_.reset();
    xvfb_.reset();
  }

  fs::path marks() const { return tmp_.path() / "marks.txt"; }

  fs::path make_project(const std::string& folder, const std::string& title) const {
    NewProjectOptions options;
    options.title = title;
    options.kind = ProjectTemplate::Starter3d;
    auto made = create_project_from_template(tmp_.path() / folder, options);
    EXPECT_TRUE(made) << made.error().to_string();
    return fs::canonical(tmp_.path() / folder);
  }

  void start(const std::string& program, const std::vector<std::string>& args) {
    program_.emplace(zem::testing::start_program(program, args, tmp_.path()));
  }

  // A private session bus for the file choosers: the system's session bus
  // set-up, which starts the desktop portal on demand, or one that starts
  // nothing, where zenity answers.
  void start_session_bus(bool with_services) {
    std::string config = "--session";
    if (!with_services) {
      const fs::path file = tmp_.path() / "bus.conf";
      std::ofstream(file) << "<busconfig><type>session</type><listen>unix:tmpdir=" << tmp_.path().string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
      config = "--config-file=" + file.string();
    }
    const std::string out = command_output("dbus-daemon " + config + " --fork --print-address=1 --print-pid=1");
    const std::size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    setenv("DBUS_SESSION_BUS_ADDRESS", out.substr(0, nl).c_str(), 1);
    bus_pid_ = static_cast<pid_t>(std::stol(out.substr(nl + 1)));
  }

  std::string first_recent_line() const {
    const std::string text = slurp(tmp_.path() / "config/zem/recent.txt");
    return text.substr(0, text.find('\n'));
  }

  zem::testing::TempDir tmp_{"zem-ui-actions"};
  std::optional<std::string> home_ =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  std::optional<zem_graphics::testing::XvfbServer> xvfb_;
  std::optional<zem_graphics::testing::WindowManager> wm_;
  std::optional<zem::testing::RunningProgram> program_;
  pid_t bus_pid_ = -1;
};

TEST_F(UiActionsWindow, TheThemeToggleLightensTheDockAndWritesLight) {
  const fs::path project = make_project("theme", "Theme Game");
  start(ZEM_EDITOR_PROGRAM, {project.string()});
  const auto window = wait_for_window("Theme Game");
  ASSERT_TRUE(window) << "no editor window";

  struct Strip {
    const char* what;
    Region region;
  };
  const auto strips = [](std::uint32_t h) {
    return std::vector<Strip>{
        {"header", {0, 0, 20, 64}}, {"status bar", {0, h - 40, 20, 40}}, {"left dock", {0, 65, 20, h - 40 - 1 - 65}}};
  };
  const auto check = [&](std::array<std::uint8_t, 3> color) {
    const auto shot = capture(*window, tmp_.path());
    if (!shot) return false;
    const ImageView view{shot->pixels, shot->width, shot->height, 3};
    for (const Strip& s : strips(shot->height)) {
      if (!compare_region_to_color(view, s.region, color, 2).matches()) return false;
    }
    return true;
  };
  ASSERT_TRUE(eventually([&] { return check({24, 23, 28}); })) << "dark at first";
  ASSERT_TRUE(click_mark(marks(), *window, "theme_toggle"));
  const fs::path theme = tmp_.path() / "config/zem/theme.txt";
  ASSERT_TRUE(eventually([&] { return slurp(theme) == "light"; })) << slurp(theme);
  // The choice is written after the frame of the click was presented.
  const auto shot = capture(*window, tmp_.path());
  ASSERT_TRUE(shot);
  const ImageView view{shot->pixels, shot->width, shot->height, 3};
  for (const Strip& s : strips(shot->height)) {
    const auto difference = compare_region_to_color(view, s.region, {244, 243, 248}, 2);
    EXPECT_TRUE(difference.matches()) << s.what << ": " << difference.describe();
  }
}

TEST_F(UiActionsWindow, TheNewProjectWizardCreatesAndOpensAStarter) {
  // From an open project: the start page covers the header otherwise.
  const fs::path before = make_project("before", "Before Game");
  start(ZEM_EDITOR_PROGRAM, {before.string()});
  const auto window = wait_for_window("Before Game");
  ASSERT_TRUE(window) << "no editor window";
  ASSERT_TRUE(testing::click_menu_entry(marks(), *window, "project_menu", "new_project_menu"));
  // The wizard opens in a window of its own.
  const auto wizard = testing::wait_for_popup();
  ASSERT_TRUE(wizard) << "no wizard window";
  // The window manager gives the new window the focus; a focus change that
  // came after the click into the field would end the field's editing.
  ASSERT_TRUE(testing::wait_for_keyboard(marks(), *wizard)) << "the wizard never took the keyboard";
  ASSERT_TRUE(click_mark(marks(), *wizard, "new_project_name"));
  // Typed into the focused window, as a person would: the suggested name
  // goes, a key at a time.
  ASSERT_EQ(std::system("xdotool key --delay 30 End"), 0);
  ASSERT_EQ(std::system("xdotool key --delay 30 --repeat 30 BackSpace"), 0);
  ASSERT_EQ(std::system("xdotool type --delay 30 'Typed Game'"), 0);
  ASSERT_TRUE(click_mark(marks(), *wizard, "create_project"));

  const fs::path created = tmp_.path() / "home/Zem Projects/Typed Game";
  ASSERT_TRUE(eventually([&] { return fs::exists(created / "zem.project"); }))
      << command_output("ls '" + created.parent_path().string() + "'");
  EXPECT_TRUE(wait_for_window("Typed Game")) << "the title names the project";
  EXPECT_TRUE(fs::is_regular_file(created / "main.zscene"));
  EXPECT_TRUE(fs::is_regular_file(created / "scripts/spinner.x"));
  ASSERT_TRUE(eventually([&] { return first_recent_line() == fs::canonical(created).string(); }))
      << first_recent_line();
}

// A recent folder whose name holds byte 0xFF opens from the start page:
// that exact folder, not one named with its replacement character.
TEST_F(UiActionsWindow, ARecentFolderWithAByteThatIsNotUtf8OpensThatFolder) {
  const fs::path odd = make_project("odd\xFF", "Odd Byte Game");
  make_project("odd\xEF\xBF\xBD", "Replacement Game");
  fs::create_directories(tmp_.path() / "config/zem");
  std::ofstream(tmp_.path() / "config/zem/recent.txt", std::ios::binary) << odd.native();
  start(ZEM_EDITOR_PROGRAM, {});
  const auto window = wait_for_window("Zem");
  ASSERT_TRUE(window) << "no editor window";
  ASSERT_TRUE(click_mark(marks(), *window, "start_recent_0"));
  EXPECT_TRUE(wait_for_window("Odd Byte Game")) << "the title names the project";
  ASSERT_TRUE(eventually([&] { return first_recent_line() == odd.native(); })) << first_recent_line();
}

// Opens the shell's folder chooser twice, cancelling each time: nothing
// changes, and the shell goes on drawing after each answer. `asker` names
// the program that must be showing the chooser.
void cancel_twice(UiActionsWindow& t, unsigned long window, const std::string& asker);

TEST_F(UiActionsWindow, ZenityAsksWhenNoPortalRunsAndCancelChangesNothing) {
  start_session_bus(false);
  start(ZEM_EDITOR_SHELL_FIXTURE, {});
  const auto window = wait_for_window("No project");
  ASSERT_TRUE(window) << "no shell window";
  cancel_twice(*this, *window, "zenity");
}

TEST_F(UiActionsWindow, ThePortalAsksWhenItRunsAndCancelChangesNothing) {
  start_session_bus(true);
  start(ZEM_EDITOR_SHELL_FIXTURE, {});
  const auto window = wait_for_window("No project");
  ASSERT_TRUE(window) << "no shell window";
  cancel_twice(*this, *window, "xdg-desktop-portal-gtk");
}

// A folder typed into the chooser, as a person would, switches the shell to
// that project. The trailing "/" makes the chooser enter the folder, so
// Return answers with the folder itself. The chooser completes a lone
// subfolder's name into the field, as a person would then delete; a
// second subfolder with another first letter leaves nothing to complete.
void type_a_folder(UiActionsWindow& t, unsigned long window, const fs::path& project, const std::string& title);

TEST_F(UiActionsWindow, AFolderTypedIntoZenitySwitchesToThatProject) {
  const fs::path project = make_project("typed", "Typed Folder Game");
  start_session_bus(false);
  start(ZEM_EDITOR_SHELL_FIXTURE, {});
  const auto window = wait_for_window("No project");
  ASSERT_TRUE(window) << "no shell window";
  type_a_folder(*this, *window, project, "Typed Folder Game");
}

TEST_F(UiActionsWindow, AFolderTypedIntoThePortalSwitchesToThatProject) {
  const fs::path project = make_project("typed", "Portal Folder Game");
  start_session_bus(true);
  start(ZEM_EDITOR_SHELL_FIXTURE, {});
  const auto window = wait_for_window("No project");
  ASSERT_TRUE(window) << "no shell window";
  type_a_folder(*this, *window, project, "Portal Folder Game");
}

// Makes the chooser the active window, then sends it `keys` (xdotool's
// words: "key Escape", "type '/'"). xdotool's own --sync waits without end
// when the window manager passes over an activation request, which a busy
// machine showed once; the request is repeated until the chooser is the
// active window instead.
int send_to_chooser(unsigned long chooser, const std::string& keys) {
  const std::string id = std::to_string(chooser);
  const bool active = eventually([&] {
    std::system(fmt::format("xdotool windowactivate {} >/dev/null 2>&1", chooser).c_str());
    std::string now = command_output("xdotool getactivewindow 2>/dev/null");
    while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) now.pop_back();
    return now == id;
  });
  if (!active) return -1;
  return std::system(fmt::format("xdotool {}", keys).c_str());
}

// What the chooser's focused field holds, copied out through the
// clipboard. The chooser answers the copy only once it has handled every
// key sent before it, so this also waits until it has: it handles keys at
// its own pace, and a key that comes while it opens its location field is
// not seen there.
std::string chooser_field(unsigned long chooser) {
  const std::string unset = "zem-field-not-copied";
  std::system(("printf %s " + unset + " | xclip -selection clipboard -i >/dev/null 2>&1").c_str());
  if (send_to_chooser(chooser, "key ctrl+a ctrl+c") != 0) return {};
  std::string text = unset;
  eventually([&] {
    text = command_output("xclip -selection clipboard -o 2>/dev/null");
    return text != unset;
  });
  return text;
}

void type_a_folder(UiActionsWindow& t, unsigned long window, const fs::path& project, const std::string& title) {
  fs::create_directories(project / "assets");
  ASSERT_TRUE(click_mark(t.marks(), window, "open_project_dialog"));
  const auto chooser = wait_for_window("Open a Zem project folder");
  ASSERT_TRUE(chooser) << "no chooser";
  // Typing a "/" opens the chooser's location field with it; as a person
  // would, the rest is typed once the field is there, over the selected "/".
  ASSERT_EQ(send_to_chooser(*chooser, "type '/'"), 0);
  ASSERT_EQ(chooser_field(*chooser), "/");
  ASSERT_EQ(send_to_chooser(*chooser, fmt::format("type --delay 40 '{}/'", project.string())), 0);
  ASSERT_EQ(chooser_field(*chooser), project.string() + "/");
  ASSERT_EQ(send_to_chooser(*chooser, "key Return"), 0);
  EXPECT_TRUE(wait_for_window(title)) << "the title names the project";
  ASSERT_TRUE(eventually([&] { return t.first_recent_line() == project.string(); })) << t.first_recent_line();
}

void cancel_twice(UiActionsWindow& t, unsigned long window, const std::string& asker) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(click_mark(t.marks(), window, "open_project_dialog"));
    const auto chooser = wait_for_window("Open a Zem project folder");
    ASSERT_TRUE(chooser) << "no chooser";
    EXPECT_FALSE(command_output("pgrep -f " + asker).empty()) << asker << " asks";
    ASSERT_EQ(send_to_chooser(*chooser, "key Escape"), 0);
    ASSERT_TRUE(eventually([&] { return command_output("xdotool search --onlyvisible --name 'Open a Zem'").empty(); }));
    EXPECT_FALSE(fs::exists(t.tmp_.path() / "config/zem/recent.txt"));
  }
  EXPECT_TRUE(wait_for_window("No project")) << "still no project";
}

}  // namespace
}  // namespace zem_editor
