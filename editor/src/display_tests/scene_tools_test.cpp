// The scene-view tools in a real window under a private Xvfb server with
// openbox, driven by xdotool at the editor's widget marks: a Ctrl-drag of
// the gizmo's x arrow, a path drawn with the Canvas tool, two cinematics
// from the cinematic menu, and the post-processing preview switched off
// and on. What was edited is read back from the saved scene.
//
// Run: ctest --preset dev -L display -R SceneToolsWindow (needs Xvfb,
// openbox, xdotool, ImageMagick).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/ext/matrix_projection.hpp>

#include "window_lane.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_graphics/testing/image_compare.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace scene_file = zem_gamesys::scene_file;
using Shot = testing::Screenshot;

// The gizmo's axis colours over a dark backdrop.
constexpr std::array<std::uint8_t, 3> kXColour{255, 155, 176};
constexpr std::array<std::uint8_t, 3> kYColour{168, 240, 198};

class SceneToolsWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Scene Tools"));
    auto opened = open_project(state_, project_);
    if (opened) view_opened_project(view_, state_);
    ASSERT_TRUE(opened) << opened.error().to_string();
    scene_file_ = project_ / fs::path(*state_.scene_path);
  }
  Shot shot() {
    auto taken = capture();
    return taken ? std::move(*taken) : Shot{};
  }
  scene_file::SceneFile saved_scene() const {
    std::ifstream in(scene_file_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto scene = scene_file::parse_scene_file(text);
    EXPECT_TRUE(scene) << scene.error().to_string();
    return scene.value_or(scene_file::SceneFile{});
  }
  // Saves through the header's button and waits for the file to change.
  scene_file::SceneFile save() {
    const auto before = fs::last_write_time(scene_file_);
    click("header_save");
    for (int i = 0; i < 100 && fs::last_write_time(scene_file_) == before; ++i) pause(100);
    return saved_scene();
  }
  const scene_file::EntityData* entity(const scene_file::SceneFile& scene, std::string_view name) const {
    const auto it = std::ranges::find_if(scene.entities, [&](const auto& e) { return e.name == name; });
    return it == scene.entities.end() ? nullptr : &*it;
  }
  // Pixels within the tolerance of a colour inside a rectangle.
  static int count_near(const Shot& s, const ImRect& r, std::array<std::uint8_t, 3> rgb, int tolerance) {
    int n = 0;
    for (int y = std::max(0, static_cast<int>(r.Min.y)); y < std::min<int>(s.image.height, static_cast<int>(r.Max.y));
         ++y)
      for (int x = std::max(0, static_cast<int>(r.Min.x)); x < std::min<int>(s.image.width, static_cast<int>(r.Max.x));
           ++x)
        n += s.near(x, y, rgb, tolerance);
    return n;
  }
  // The box around the gizmo's arrows, from their marks.
  std::optional<ImRect> gizmo_box() const {
    std::optional<ImRect> box;
    for (const char* name : {"gizmo_x_base", "gizmo_x_tip", "gizmo_y_tip", "gizmo_z_tip"}) {
      const auto r = testing::find_mark(marks(), name);
      if (!r) continue;
      if (!box) box = *r;
      box->Add(*r);
    }
    if (box) box->Expand(24.0f);
    return box;
  }
  void move_to(ImVec2 p) const {
    xdotool(fmt::format("mousemove --window {} {} {}", window_, static_cast<int>(p.x), static_cast<int>(p.y)));
    wait_frames();
  }

  EditorState state_ = new_editor_state();
  EditorView view_;  // as the editor sets it on opening the project
  fs::path scene_file_;
};

TEST_F(SceneToolsWindow, CtrlDragOfTheXArrowSnapsAndLightsTheGizmo) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Cube"}));
  const std::optional<ImRect> tip = wait_mark("gizmo_x_tip");
  ASSERT_TRUE(tip) << "no gizmo on the selected Cube";
  wait_frames(3);
  const double x_before = entity(saved_scene(), "Cube")->transform.translation.x;
  const std::optional<ImRect> box = gizmo_box();
  ASSERT_TRUE(box);
  const Shot idle = shot();
  const int y_idle = count_near(idle, *box, kYColour, 12);
  ASSERT_GT(y_idle, 20) << "the y arrow in its colour";

  // Ctrl held, pressed on the x tip, moved 100 pixels right in steps.
  const ImVec2 from = testing::find_mark(marks(), "gizmo_x_tip")->GetCenter();
  xdotool("keydown ctrl");
  move_to(from);
  xdotool("mousedown 1");
  wait_frames();
  for (int k = 1; k <= 10; ++k) move_to(ImVec2(from.x + 10.0f * static_cast<float>(k), from.y));
  wait_frames(3);
  const Shot held = shot();
  const std::optional<ImRect> dragged_box = gizmo_box();
  xdotool("mouseup 1");
  xdotool("keyup ctrl");
  wait_frames();
  ASSERT_TRUE(dragged_box);
  // The dragged arrow keeps its full colour; the others fade.
  EXPECT_GT(count_near(held, *dragged_box, kXColour, 12), 20);
  EXPECT_LT(count_near(held, *dragged_box, kYColour, 12), y_idle / 10) << "the y arrow faded while x is dragged";

  const scene_file::SceneFile scene = save();
  const auto* cube = entity(scene, "Cube");
  ASSERT_TRUE(cube);
  const double x = cube->transform.translation.x;
  EXPECT_NE(x, x_before);
  EXPECT_EQ(std::fmod(x * 2.0, 1.0), 0.0) << "a multiple of 0.5: " << x;
}

TEST_F(SceneToolsWindow, TheCanvasToggleAndAStraightDragMakeAPath) {
  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Cube"}));
  // The gizmo's centre is where the Cube shows, once the camera has
  // finished framing the selection.
  ASSERT_TRUE(wait_mark("gizmo_x_base"));
  wait_idle();
  const std::optional<ImRect> centre = testing::find_mark(marks(), "gizmo_x_base");
  ASSERT_TRUE(centre);
  const ImVec2 cube = centre->GetCenter();
  click("toggle_canvas");
  ASSERT_TRUE(wait_mark("canvas_view_plane")) << "the Canvas panel shows";
  wait_frames(3);
  const Shot before = shot();
  std::vector<ImVec2> stroke;
  for (int k = 0; k <= 10; ++k) stroke.emplace_back(cube.x + 15.0f * static_cast<float>(k), cube.y);
  drag(stroke);
  wait_frames(3);
  const Shot after = shot();
  // The status notice at the window's top centre.
  const zem_graphics::testing::Region notice{static_cast<std::uint32_t>(after.image.width / 2 - 60), 80, 120, 16};
  EXPECT_FALSE(zem_graphics::testing::compare_images(before.view(), after.view(), 8, notice).matches())
      << "no status notice";

  const scene_file::SceneFile scene = save();
  const auto* saved = entity(scene, "Cube");
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->path) << "no PathFollow saved";
  EXPECT_EQ(saved->path->points.size(), 2u);
  EXPECT_EQ(saved->path->speed, 3.0f);
  EXPECT_TRUE(saved->path->playing);
}

TEST_F(SceneToolsWindow, NewCinematicTwiceMakesTwoCinematicsWithShots) {
  // A stand-in for the cinematics Circuit, so that the view shows its menu.
  const fs::path circuit = project_ / "circuits" / "zem.cinematics";
  fs::create_directories(circuit / "runtime");
  std::ofstream(circuit / "runtime" / "main.x") << "";
  std::ofstream(circuit / "circuit.toml") << R"(schema = 1

[circuit]
id = "zem.cinematics"
name = "Cinematics"
publisher = "zem"
description = "Camera sequences."
version = "1.0.0"
license = "MIT"
zem = ">=0.1.0"
platforms = ["linux"]

[entry]
runtime = ["runtime/main.x"]
)";
  zem_circuit::Lock lock;
  lock.circuit = {{"zem.cinematics", "1.0.0", std::string(64, 'c'), "registry", true}};
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
  ASSERT_NO_FATAL_FAILURE(start_editor());
  click_menu("cinematic_menu", "cinematic_new");
  wait_frames(3);
  click_menu("cinematic_menu", "cinematic_new");
  wait_frames(3);

  const scene_file::SceneFile scene = save();
  std::vector<std::string> names;
  for (const auto& e : scene.entities) {
    if (!e.extra.entries.contains("cinematic")) continue;
    names.push_back(e.name);
    int shots = 0;
    for (const auto& child : scene.entities)
      shots += child.parent == e.id && child.extra.entries.contains("cinematic_shot") && child.camera.has_value();
    EXPECT_EQ(shots, 1) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Cinematic", "Cinematic 2"}));
}

TEST_F(SceneToolsWindow, TheVolumesToggleTurnsAGreyingVolumeOffAndOn) {
  // A Global volume that takes every colour away.
  scene_file::SceneFile scene = saved_scene();
  scene_file::EntityData grey;
  grey.name = "Grey";
  for (const auto& e : scene.entities) grey.id = std::max(grey.id, e.id + 1);
  zem_gamesys::post::PostVolume volume;
  volume.shape = zem_gamesys::post::VolumeShape::Global;
  volume.effects.color.mode = zem_gamesys::post::Override::On;
  volume.effects.color.saturation = 0.0f;
  grey.post_volume = volume;
  scene.entities.push_back(grey);
  std::ofstream(scene_file_, std::ios::binary | std::ios::trunc) << scene_file::write_scene_file(scene);

  ASSERT_NO_FATAL_FAILURE(start_editor());
  const ImRect view = scene_view_rect();
  ASSERT_GT(view.GetWidth(), 100.0f);
  wait_frames(3);
  // Where GLM puts the Cube in the view.
  const auto camera = editor_view_projection(view_.camera, view.GetWidth() / view.GetHeight());
  glm::vec3 cube(0.0f);
  for (const auto& e : scene.entities)
    if (e.name == "Cube") cube = e.transform.translation;
  const glm::vec3 s = glm::projectZO(cube, camera.view, camera.projection,
                                     glm::vec4(view.Min.x, view.Min.y, view.GetWidth(), view.GetHeight()));
  // How far the Cube's middle is from grey: the largest channel less the smallest.
  const auto colourfulness = [&](const Shot& shot) {
    const std::array<int, 3> m = shot.mean(static_cast<int>(s.x) - 10, static_cast<int>(s.y) - 10, 20, 20);
    return std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]});
  };
  EXPECT_LE(colourfulness(shot()), 6) << "grey while the volumes are previewed";
  click("toggle_volumes");
  wait_frames(3);
  EXPECT_GE(colourfulness(shot()), 30) << "the Cube's violet without the volume";
  click("toggle_volumes");
  wait_frames(3);
  EXPECT_LE(colourfulness(shot()), 6) << "grey again";
}

}  // namespace
}  // namespace zem_editor
