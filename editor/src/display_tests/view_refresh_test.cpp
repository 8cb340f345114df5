// Which frames draw the 3D views' images again, in this process under a
// private Xvfb server on the software driver, with the editor's own
// interface: each thing a view shows draws its image once when it changes,
// a frame in which only the GUI changed draws none, an idle editor looks at
// its background work without drawing; and what the images hold (the grid,
// the theme's backdrop, the game's interface in the Game View, the
// volume-shadow figures).
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "in_process.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/editor_app.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zem_ecs::Entity;

class ViewRefresh : public testing::InProcessEditor {
protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(InProcessEditor::SetUp());
  }
  void TearDown() override {
    set_light_theme(false);
    InProcessEditor::TearDown();
    unsetenv("XDG_CONFIG_HOME");
  }

  // A project made from a template in the test's folder.
  fs::path make_project(const std::string& name, ProjectTemplate kind = ProjectTemplate::Starter3d) {
    NewProjectOptions options;
    options.title = name;
    options.kind = kind;
    auto made = create_project_from_template(tmp.path() / name, options);
    EXPECT_TRUE(made) << made.error().to_string();
    return fs::canonical(tmp.path() / name);
  }
  // The editor with its own interface on the project, its first frames
  // drawn and settled.
  void start(const fs::path& project) {
    gui = std::make_shared<zem_gui::Context>();
    install_fonts(*gui);
    apply_theme(*gui, false);
    app.emplace(new_editor_state(), main_window_interface(editor_ui_new(editor_registry()), ShellState{}), gui,
                StartupOptions{}, project);
    app->now = [this] { return clock; };
    app->clock.frame_clock = clock;
    app->resumed();
    ASSERT_FALSE(app->fatal_error) << app->fatal_error->to_string();
    ASSERT_TRUE(app->renderer);
    settle();
    ASSERT_TRUE(app->scene_view_drawn()) << "the central view was drawn";
  }
  void set_light_theme(bool light) {
    if (gui) apply_theme(*gui, light);
  }
  // Frames, the clock stepping 50 ms each, until no frame is due (the
  // GUI's own later frames included); how many view images they drew.
  std::uint64_t settle(int most = 400) {
    const std::uint64_t before = app->views_drawn();
    for (int i = 0; i < most; ++i) {
      clock += 50ms;
      SDL_Event event;
      while (SDL_PollEvent(&event)) app->window_event(event);
      auto drawn = app->frame_update();
      EXPECT_TRUE(drawn) << drawn.error().to_string();
      if (!drawn || (!app->next().poll && !app->wake_at())) break;
    }
    return app->views_drawn() - before;
  }
  Entity named(std::string_view name) const {
    const auto found = zem_scene::find_by_name(app->state.app->world, name);
    EXPECT_TRUE(found) << "no " << name;
    return found.value_or(Entity{});
  }
  // The central view's image as the last drawing left it, RGBA rows.
  zem_render::vulkan::TargetPixels image() {
    auto pixels = app->renderer->read_back(*app->scene_target->image);
    EXPECT_TRUE(pixels) << pixels.error().to_string();
    return pixels ? std::move(*pixels) : zem_render::vulkan::TargetPixels{};
  }

  zem::testing::TempDir tmp{"zem-view-refresh"};
  std::shared_ptr<zem_gui::Context> gui;
};

// The mean colour of a region of an image.
std::array<int, 3> mean(const zem_render::vulkan::TargetPixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                        std::uint32_t y1) {
  std::array<long, 3> sum{};
  long n = 0;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += p.bytes[(std::size_t{y} * p.width + x) * 4 + c];
  n = std::max(n, 1L);
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

// The median luminance of a region: what most of it shows, whatever thin
// text lies over a part.
int median_luminance(const zem_render::vulkan::TargetPixels& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                     std::uint32_t y1) {
  std::vector<int> values;
  for (std::uint32_t y = y0; y < y1 && y < p.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
      const std::uint8_t* px = &p.bytes[(std::size_t{y} * p.width + x) * 4];
      values.push_back((2126 * px[0] + 7152 * px[1] + 722 * px[2]) / 10000);
    }
  if (values.empty()) return -1;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Pixels of the lower half that differ by more than `tolerance` in a channel.
std::size_t lower_half_differences(const zem_render::vulkan::TargetPixels& a, const zem_render::vulkan::TargetPixels& b,
                                   int tolerance) {
  if (a.width != b.width || a.height != b.height) return ~std::size_t{0};
  std::size_t n = 0;
  for (std::size_t i = std::size_t{a.height / 2} * a.width * 4; i + 3 < a.bytes.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a.bytes[i + c]) - int(b.bytes[i + c])) > tolerance) {
        ++n;
        break;
      }
  return n;
}

// Every change a view shows draws its image once and no more; a frame that
// changes only the GUI, or nothing, draws none.
TEST_F(ViewRefresh, EachThingAViewShowsDrawsItOnceAndNothingElseDraws) {
  ASSERT_NO_FATAL_FAILURE(start(make_project("game")));
  const fs::path other = make_project("other");
  zem_ecs::World* world = &app->state.app->world;
  const Entity cube = named("Cube");
  const Entity camera = named("Camera");
  std::vector<fs::path> recent;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::uint64_t draws;  // view images drawn until the editor settles
  };
  const Case cases[] = {
      {"nothing", [] {}, 0},
      {"the pointer moving over the panels", [&] { gui->pointer_moved(ImVec2(120.0f, 300.0f)); }, 0},
      {"the pointer leaving", [&] { gui->pointer_left(); }, 0},
      {"the camera", [&] { orbit_editor_camera(app->view().camera, 40.0f, 0.0f); }, 1},
      {"an edit of the scene", [&] { world->get_mut<zem_scene::Transform>(cube)->translation.x += 1.0f; }, 1},
      {"a new object", [&] { add_object(app->state, ObjectKind::Sphere); }, 1},
      {"the selection", [&] { app->state.selection = cube; }, 1},
      {"the selection gone", [&] { app->state.selection.reset(); }, 1},
      {"the grid toggle", [&] { app->state.grid = false; }, 1},
      {"the wireframe toggle", [&] { app->state.wireframe = true; }, 1},
      {"the lighting toggle", [&] { app->state.lighting = false; }, 1},
      {"the post-volume toggle", [&] { app->state.volumes = false; }, 1},
      {"2D", [&] { toggle_two_d(app->view().camera); }, 1},
      {"the light theme", [&] { set_light_theme(true); }, 1},
      {"the dark theme", [&] { set_light_theme(false); }, 1},
      {"the game camera", [&] { app->state.game_camera = true; }, 1},
      {"back to the editor camera", [&] { app->state.game_camera = false; }, 1},
      {"the window's size", [&] { SDL_SetWindowSize(app->window, 1300, 860); }, 1},
      // Selecting a camera adds its preview: the view (outline) and the
      // preview are drawn.
      {"a camera selected", [&] { app->state.selection = camera; }, 2},
      {"the previewed camera moved", [&] { world->get_mut<zem_scene::Transform>(camera)->translation.y += 1.0f; }, 2},
      {"another project", [&] { ASSERT_TRUE(app->switch_project(other, recent)); }, 1},
  };
  for (const Case& c : cases) {
    c.change();
    world = &app->state.app->world;
    EXPECT_EQ(settle(), c.draws) << c.what;
    EXPECT_EQ(settle(), 0u) << c.what << ": drawn again with nothing changed";
  }
}

// Things that move by themselves keep drawing until they rest: the camera
// easing towards a framing goal, a particle burst's preview, play.
TEST_F(ViewRefresh, WhatMovesDrawsEveryFrameUntilItRests) {
  ASSERT_NO_FATAL_FAILURE(start(make_project("game")));
  zem_ecs::World& world = app->state.app->world;
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"framing",
       [&] {
         start_framing(app->view().camera, FramingGoal{{3.0f, 0.5f, 2.0f}, 4.0f, 10.0f});
       },
       [] {}},
      {"a particle burst",
       [&] {
         zem_gamesys::particles::ParticleEmitter burst;
         burst.rate = 0.0f;
         burst.burst = 32;
         burst.lifetime = 0.5f;
         world.insert(zem_scene::spawn_named(world, "Sparks", {}), burst);
       },
       [] {}},
      {"play", [&] { start_play(app->state); }, [&] { stop_play(app->state); }},
  };
  for (const Case& c : cases) {
    c.start();
    std::uint64_t drawn = 0;
    for (int i = 0; i < 4; ++i) drawn += settle(1);
    EXPECT_EQ(drawn, 4u) << c.what << ": a frame each";
    EXPECT_TRUE(app->next().poll) << c.what;
    c.stop();
    settle();
    EXPECT_FALSE(app->next().poll) << c.what << " came to rest";
    EXPECT_EQ(settle(), 0u) << c.what << ": drawn again at rest";
  }
}

// Idle, the editor looks at its background work without drawing; a project
// file the view shows that changes on disk is drawn once.
TEST_F(ViewRefresh, IdleLooksWithoutDrawingAndAChangedTextureIsDrawnOnce) {
  const fs::path project = make_project("game");
  const auto picture = [&](const char* colour, int seconds_later) {
    const fs::path file = project / "paint.png";
    ASSERT_EQ(std::system(fmt::format("convert -size 8x8 xc:{} png:{}", colour, file.string()).c_str()), 0);
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_later));
  };
  picture("red", 0);
  ASSERT_NO_FATAL_FAILURE(start(project));
  const Entity cube = named("Cube");
  app->state.app->world.get_mut<zem_gamesys::Model>(cube)->texture = "paint.png";
  EXPECT_EQ(settle(), 1u);
  const std::uint64_t drawn = app->views_drawn();

  clock += 2s;
  EXPECT_FALSE(app->idle_poll()) << "nothing changed";
  picture("blue", 10);
  // The renderer takes in a changed file at most every 0.7 s of its own
  // clock: this waits that out, and the editor's clock passes its own look.
  std::this_thread::sleep_for(800ms);
  clock += 2s;
  EXPECT_TRUE(app->idle_poll()) << "the texture changed on disk";
  EXPECT_EQ(app->views_drawn(), drawn) << "looking draws nothing";
  EXPECT_EQ(settle(), 1u);
  clock += 2s;
  EXPECT_FALSE(app->idle_poll());
}

// What the Scene View shows around the scene: the grid on the ground (the
// xy plane in 2D) while the toggle is on, the studio backdrop in the dark
// theme and the light theme's background (white for a camera that keeps
// the default colour).
TEST_F(ViewRefresh, TheSceneViewShowsTheGridAndTheThemesBackground) {
  ASSERT_NO_FATAL_FAILURE(start(make_project("game", ProjectTemplate::Empty3d)));
  const auto drawn = [&] {
    settle();
    return image();
  };
  const auto grid_on = drawn();

  app->state.grid = false;
  const auto grid_off = drawn();
  EXPECT_GT(lower_half_differences(grid_on, grid_off, 6), grid_on.width * grid_on.height / 100)
      << "the grid's lines show on the ground";
  // Above the faded grid, the backdrop's violet gradient, from (21, 20, 32)
  // at the edges to (64, 52, 91) in the middle, where the view record's
  // own background is a plain (16, 16, 23).
  const auto top = mean(grid_off, grid_off.width / 2 - 4, 2, grid_off.width / 2 + 4, 10);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(top[c], 18) << "channel " << c;
    EXPECT_LE(top[c], 95) << "channel " << c;
  }
  EXPECT_GT(top[2], top[1] + 8) << "violet";

  toggle_two_d(app->view().camera);
  const auto flat_off = drawn();
  app->state.grid = true;
  const auto flat_on = drawn();
  EXPECT_GT(lower_half_differences(flat_on, flat_off, 6), flat_on.width * flat_on.height / 100)
      << "the 2D grid shows on the xy plane";

  toggle_two_d(app->view().camera);
  set_light_theme(true);
  const auto light = drawn();
  const auto light_top = mean(light, light.width / 2 - 4, 2, light.width / 2 + 4, 10);
  for (int c = 0; c < 3; ++c) EXPECT_GE(light_top[c], 250) << "channel " << c;
}

// Above the sample's hills: while editing, time stands still and the sky
// switches itself off, so the Scene View shows the studio backdrop (never
// the black it showed before the view asked for a backdrop); while playing,
// the sky the Game View and the player show.
TEST_F(ViewRefresh, AboveTheSamplesHillsTheSceneViewShowsTheBackdropThenTheSky) {
  const fs::path sample = tmp.path() / "sample";
  fs::copy(fs::path(ZEM_SAMPLE_GAME), sample, fs::copy_options::recursive);
  ASSERT_NO_FATAL_FAILURE(start(fs::canonical(sample)));
  // Looking level: the upper part of the view is above every hill.
  app->view().camera.pitch = 0.0f;
  app->view().camera.distance = 4.0f;
  settle();
  const auto editing = image();
  ASSERT_GT(editing.width, 16u);
  const auto top = mean(editing, editing.width / 2 - 8, 2, editing.width / 2 + 8, 12);
  EXPECT_GT(top[0] + top[1] + top[2], 3 * 18) << "not black";
  EXPECT_GT(top[2], top[1] + 8) << "the backdrop's violet";

  start_play(app->state);
  for (int i = 0; i < 6; ++i) settle(1);
  const auto playing = image();
  const auto sky = mean(playing, playing.width / 2 - 8, 2, playing.width / 2 + 8, 12);
  EXPECT_GT(sky[2], sky[0] + 20) << "a blue sky";
  EXPECT_GT(sky[2], top[2] + 40) << "brighter than the backdrop";
  stop_play(app->state);
}

// The Game View of a playing game draws the game's interface over it as the
// player does: the sample's score panel at its place, scaled from the
// document's 1280 x 720 to the view.
TEST_F(ViewRefresh, TheGameViewDrawsTheGamesInterface) {
  const fs::path sample = tmp.path() / "sample";
  fs::copy(fs::path(ZEM_SAMPLE_GAME), sample, fs::copy_options::recursive);
  ASSERT_NO_FATAL_FAILURE(start(fs::canonical(sample)));
  start_play(app->state);
  for (int i = 0; i < 10; ++i) settle(1);
  const auto shown = image();
  ASSERT_GT(shown.width, 200u);
  const float s = std::min(shown.width / 1280.0f, shown.height / 720.0f);
  const auto at = [&](float points) { return static_cast<std::uint32_t>(points * s); };
  // The panel (#101820 at 80 %, blended in linear light over the sky, with
  // white text on it) from x 24 to 544 and y 24 to 88, and the sky beside.
  const int panel = median_luminance(shown, at(40), at(40), at(500), at(72));
  const int beside = median_luminance(shown, at(570), at(40), at(660), at(72));
  EXPECT_GT(beside, 150) << "the sky beside the panel";
  EXPECT_LT(panel, beside * 6 / 10) << "the panel darkens the sky";
  stop_play(app->state);
}

// The status bar's volume-shadow figures come from the view's drawing: a
// scene lit by a light with volume shadows gives them, one without none.
TEST_F(ViewRefresh, TheViewsVolumeFiguresReachTheInterface) {
  ASSERT_NO_FATAL_FAILURE(start(make_project("game")));
  EXPECT_FALSE(app->figures.shadow_stats) << "the starter's sun uses the shadow map";
  zem_ecs::World& world = app->state.app->world;
  for (auto [e, light] : world.iter_mut<zem_gamesys::Light>()) {
    light.cast_shadows = true;
    light.shadow.technique = zem_gamesys::ShadowTechnique::Volume;
  }
  settle();
  ASSERT_TRUE(app->figures.shadow_stats);
  EXPECT_EQ(app->figures.shadow_stats->lights, 1u);
  EXPECT_GE(app->figures.shadow_stats->casters, 1u) << "the cube casts";
}

}  // namespace
}  // namespace zem_editor
