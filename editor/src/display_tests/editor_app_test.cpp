// The application object in this process, under a private Xvfb server on the
// software driver: frames on an injected clock (time steps, the figure, the
// title, the screenshot's frame, the idle wait) and a dropped file reaching
// the main window's GUI feeder.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>

#include "in_process.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_input/input.hpp"
#include "zem_scene/components.hpp"

// Last: the window system's headers define short names as macros.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace zem_editor {
namespace {

// An interface that draws nothing and keeps what the feeder hands over.
class RecordingInterface final : public EditorInterface {
public:
  void build_main_ui(zem_gui::Context&, EditorApp& app) override {
    ++frames;
    for (auto& drop : app.gui_window_state->take_drops()) drops.push_back(drop);
    if (!drops.empty() || frames > 40) app.exit_requested = true;
  }
  std::vector<const PopupSpec*> open_popups() const override { return {}; }
  void popup_window_ui(zem_gui::Context&, EditorApp&, const PopupSpec&) override {}
  void close_popup(const PopupSpec&, EditorState&) override {}
  void apply_ui_actions(EditorApp&) override {}

  int frames = 0;
  std::vector<std::string> drops;
};

// The Scene View's hand-over while playing, reduced to its rule: a left
// click gives the game the input, a right click takes it back.
class GameViewInterface final : public EditorInterface {
public:
  void build_main_ui(zem_gui::Context&, EditorApp& app) override {
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) app.views.game_input = true;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) app.views.game_input = false;
  }
  std::vector<const PopupSpec*> open_popups() const override { return {}; }
  void popup_window_ui(zem_gui::Context&, EditorApp&, const PopupSpec&) override {}
  void close_popup(const PopupSpec&, EditorState&) override {}
  void apply_ui_actions(EditorApp&) override {}
};

class EditorAppTest : public testing::InProcessEditor {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InProcessEditor::SetUp());
    auto gui = std::make_shared<zem_gui::Context>();
    install_fonts(*gui);
    auto ui = std::make_unique<RecordingInterface>();
    recording = ui.get();
    app.emplace(new_editor_state(), std::move(ui), std::move(gui), StartupOptions{}, std::nullopt);
    app->now = [this] { return clock; };
    app->clock.frame_clock = clock;
    app->resumed();
    ASSERT_FALSE(app->fatal_error) << app->fatal_error->to_string();
    ASSERT_TRUE(app->renderer);
  }

  zem::testing::TempDir tmp{"zem-editor-app"};
  RecordingInterface* recording = nullptr;
};

TEST_F(EditorAppTest, FramesOnAnInjectedClock) {
  using namespace std::chrono_literals;
  // A 2 s frame advances the game by 0.25 s.
  clock += 2s;
  ASSERT_TRUE(app->frame_update());
  EXPECT_EQ(app->last_title, "Zem \u2014 No project \u2014 untitled.zscene");
  // Idle (once the GUI's first frames settled): no frame is due, and the
  // background work is looked at within half a second, without drawing.
  for (int i = 0; i < 5 && app->next().poll; ++i) ASSERT_TRUE(app->frame_update());
  EXPECT_FALSE(app->next().poll);
  EXPECT_FALSE(app->next().wait_seconds);
  EXPECT_FALSE(app->wake_at());
  EXPECT_LE(app->poll_at() - clock, 500ms);

  // Four frames of 0.125 s: 8 frames per second.
  app->clock = FrameClock{};
  app->clock.frame_clock = clock;
  for (int i = 0; i < 4; ++i) {
    clock += 125ms;
    ASSERT_TRUE(app->frame_update());
  }
  EXPECT_FLOAT_EQ(app->figures.fps, 8.0f);

  // A changed scene marks the title while editing only: the frame records
  // the new object as an undo step, which the saved scene then differs from.
  add_object(app->state, ObjectKind::Cube);
  ASSERT_TRUE(app->frame_update());
  EXPECT_EQ(app->last_title, "Zem \u2014 No project \u2014 untitled.zscene \u2022");
  app->state.playing = true;
  ASSERT_TRUE(app->frame_update());
  EXPECT_EQ(app->last_title, "Zem \u2014 No project \u2014 untitled.zscene");
  EXPECT_TRUE(app->next().poll) << "a playing game draws continuously";
  app->state.playing = false;
}

TEST_F(EditorAppTest, TheScreenshotIsWrittenOnTheThresholdFrameAndEndsTheLoop) {
  struct Case {
    std::uint32_t frames;
    std::uint32_t taken_on;
  };
  for (const Case& c : {Case{1, 3}, Case{6, 6}}) {
    const auto path = tmp.path() / ("shot-" + std::to_string(c.frames) + ".png");
    app->startup.screenshot = path;
    app->startup.frames = c.frames;
    app->exit_requested = false;
    app->frames_rendered = 0;
    std::uint32_t written_on = 0;
    for (int i = 0; i < 20 && !app->exit_requested; ++i) {
      ASSERT_TRUE(app->frame_update());
      if (!written_on && std::filesystem::exists(path)) written_on = app->frames_rendered;
      if (!app->exit_requested) {
        EXPECT_TRUE(app->next().poll) << "a pending screenshot draws continuously";
      }
    }
    EXPECT_EQ(written_on, c.taken_on);
    EXPECT_TRUE(app->exit_requested);
    EXPECT_FALSE(app->startup.screenshot) << "one screenshot only";
  }
}

TEST_F(EditorAppTest, ADroppedFileReachesTheMainWindowsFeeder) {
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup("/tmp/dropped model.glb");
  drop.drop.windowID = SDL_GetWindowID(app->window);
  ASSERT_EQ(SDL_PushEvent(&drop), 1) << SDL_GetError();
  app->now = [] { return std::chrono::steady_clock::now(); };
  ASSERT_TRUE(app->run());
  EXPECT_FALSE(app->fatal_error);
  EXPECT_EQ(recording->drops, std::vector<std::string>{"/tmp/dropped model.glb"});
}

// Keys pressed right after the click that hands the game the input, before
// any frame took that click, reach the game; the keys it held are let go
// when the interface takes the input back, though their releases go to the
// interface alone.
TEST_F(EditorAppTest, TheGameHearsTheKeysAfterTheClickThatGaveItTheInput) {
  app->ui = std::make_unique<GameViewInterface>();
  zem_ecs::World& world = app->state.app->world;
  if (!world.try_resource<zem_input::Input>()) world.insert_resource(zem_input::Input{});
  app->state.playing = true;
  const Uint32 id = SDL_GetWindowID(app->window);
  auto button = [&](bool down, Uint8 which) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = which;
    e.button.clicks = 1;
    e.button.x = 400;
    e.button.y = 300;
    app->window_event(e);
  };
  auto key = [&](bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.keysym.sym = SDLK_w;
    e.key.keysym.scancode = SDL_SCANCODE_W;
    app->window_event(e);
  };
  auto held = [&] { return world.resource<zem_input::Input>()->held; };
  auto frames = [&] {
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(app->frame_update());
  };
  button(true, SDL_BUTTON_LEFT);
  button(false, SDL_BUTTON_LEFT);
  key(true);
  frames();
  EXPECT_TRUE(app->views.game_input);
  EXPECT_EQ(held(), zem_input::NameSet{zem_input::normalize_key_name("KeyW")})
      << "the click itself stays the interface's";

  button(true, SDL_BUTTON_RIGHT);
  button(false, SDL_BUTTON_RIGHT);
  frames();
  EXPECT_FALSE(app->views.game_input);
  EXPECT_TRUE(held().empty());
  key(false);
  key(true);
  frames();
  EXPECT_TRUE(held().empty()) << "keys go to the interface alone";
  app->state.playing = false;
}

// A click that comes with the focus change it causes (a dialog that just
// opened, on a busy machine: both are read in one go) is a click.
TEST_F(EditorAppTest, TheClickThatFocusesTheWindowReachesTheGui) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(app->window, &info)) << SDL_GetError();
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  Display* display = info.info.x11.display;
  const ::Window window = info.info.x11.window;
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XEvent press{};
  press.xbutton.type = ButtonPress;
  press.xbutton.display = display;
  press.xbutton.window = window;
  press.xbutton.root = DefaultRootWindow(display);
  press.xbutton.x = 200;
  press.xbutton.y = 200;
  press.xbutton.button = Button1;
  press.xbutton.same_screen = True;
  XSendEvent(display, window, True, ButtonPressMask, &press);
  XSync(display, False);
  bool focused = false;
  bool pressed = false;
  SDL_Event event;
  SDL_PumpEvents();
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused = true;
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) pressed = true;
  }
  EXPECT_TRUE(pressed) << "the click was dropped" << (focused ? " (the focus came with it)" : "");
}

}  // namespace
}  // namespace zem_editor
