// The Scene View in a real window under a private Xvfb server with openbox,
// driven by xdotool at the widget marks: picking the cube, the status dot,
// placing a Plane from the view's menu, the keyboard border while playing,
// the running game drawn into the view, and nothing of the editor drawn
// over the game's picture.
//
// Run: ctest --preset dev -L display -R SceneViewWindow (needs Xvfb,
// openbox, xdotool, ImageMagick).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glm/ext/matrix_projection.hpp>
#include <glm/geometric.hpp>

#include "window_lane.hpp"
#include "zem_base/testing/run_program.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_model/templates.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_graphics/testing/image_compare.hpp"
#include "zem_graphics/testing/window_manager.hpp"
#include "zem_graphics/testing/xvfb.hpp"
#include "zem_render/view.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::find_mark;
using testing::wait_for_window;
using zem_ecs::Entity;
using zem_graphics::testing::ImageView;
using Shot = testing::Screenshot;

constexpr std::array<std::uint8_t, 3> kDarkAccent{152, 117, 245};

class SceneViewWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EditorWindowTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(make_project("Scene View Game"));
    // The same project opened here gives the camera the editor starts with.
    auto opened = open_project(state_, project_);
    if (opened) view_opened_project(editor_view_, state_);
    ASSERT_TRUE(opened) << opened.error().to_string();
  }
  // The window now; an empty image (and a failed test) when none came.
  Shot shot() {
    auto taken = capture();
    return taken ? std::move(*taken) : Shot{};
  }
  // Starts the editor and finds its view, leaving no kind armed.
  void start_on_view() {
    ASSERT_NO_FATAL_FAILURE(start_editor());
    view_ = scene_view_rect();
    ASSERT_GT(view_.GetWidth(), 100.0f);
  }
  zem_render::draw::RenderView editor_view(const ImRect& view) const {
    return editor_view_projection(editor_view_.camera, view.GetWidth() / std::max(view.GetHeight(), 1.0f));
  }
  Entity cube() const {
    for (Entity e : state_.app->world.alive_entities())
      if (state_.app->world.has<zem_gamesys::Model>(e)) return e;
    ADD_FAILURE() << "no cube in the starter";
    return {};
  }
  glm::vec3 cube_position() const {
    return glm::vec3(state_.app->world.get<zem_scene::GlobalTransform>(cube())->matrix[3]);
  }
  // Where GLM projects a world point into the view (the projection's y
  // already grows downward).
  static ImVec2 project(const zem_render::draw::RenderView& v, const ImRect& view, const glm::vec3& p) {
    const glm::vec3 s =
        glm::projectZO(p, v.view, v.projection, glm::vec4(view.Min.x, view.Min.y, view.GetWidth(), view.GetHeight()));
    return ImVec2(s.x, s.y);
  }

  EditorState state_ = new_editor_state();
  EditorView editor_view_;  // as the editor sets it on opening the project
  ImRect view_;
};

TEST_F(SceneViewWindow, PickDotPlacePlayAndKeyboardBorder) {
  ASSERT_NO_FATAL_FAILURE(start_on_view());
  const ImRect view = view_;

  // The status dot's middle is the accent (the dark theme at start).
  const Shot before = shot();
  EXPECT_TRUE(before.near(static_cast<int>(view.Min.x) + 22, static_cast<int>(view.Min.y) + 24, kDarkAccent, 6));

  // A click where GLM projects the cube selects it: one Objects row takes
  // the selected fill, the rest of the left dock stays as it was.
  const ImVec2 at = project(editor_view(view), view, cube_position());
  click_at(static_cast<int>(at.x), static_cast<int>(at.y));
  // The Inspector fills in beside the row: frames, not time, tell when the
  // selection is drawn.
  wait_frames(4);
  const Shot selected = shot();
  const std::optional<ImRect> tab = find_mark(marks(), "objects_tab");
  ASSERT_TRUE(tab);
  int first = -1, last = -1;
  for (int y = static_cast<int>(tab->Max.y) + 4; y < static_cast<int>(view.Max.y); ++y) {
    for (int x = 0; x < static_cast<int>(view.Min.x) - 12; ++x) {
      const std::array<std::uint8_t, 3> was{before.at(x, y, 0), before.at(x, y, 1), before.at(x, y, 2)};
      if (!selected.near(x, y, was, 4)) {
        if (first < 0) first = y;
        last = y;
      }
    }
  }
  ASSERT_GE(first, 0) << "no Objects row changed";
  EXPECT_LE(last - first, 26) << "one row, 24 points high, changed";

  // The view's menu arms a Plane; a click places it where GLM's unProject
  // meets the ground.
  click_at(static_cast<int>(view.GetCenter().x), static_cast<int>(view.GetCenter().y), 3);
  click("viewport_add_plane");
  const int px = static_cast<int>(view.Min.x + view.GetWidth() * 0.45f);
  const int py = static_cast<int>(view.Min.y + view.GetHeight() * 0.7f);
  click_at(px, py);
  const zem_render::draw::RenderView v = editor_view(view);
  const glm::vec4 viewport(view.Min.x, view.Min.y, view.GetWidth(), view.GetHeight());
  const glm::vec3 near = glm::unProjectZO(glm::vec3(px, py, 0.0f), v.view, v.projection, viewport);
  const glm::vec3 far = glm::unProjectZO(glm::vec3(px, py, 1.0f), v.view, v.projection, viewport);
  const glm::vec3 dir = glm::normalize(far - near);
  const glm::vec3 expected = near + dir * (-near.y / dir.y);
  click("header_save");
  wait_frames(3);
  std::ifstream in(project_ / fs::path(*state_.scene_path), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto scene = zem_gamesys::scene_file::parse_scene_file(text);
  ASSERT_TRUE(scene) << scene.error().to_string();
  const auto plane = std::ranges::find_if(scene->entities, [](const auto& e) { return e.name == "Plane"; });
  ASSERT_NE(plane, scene->entities.end());
  EXPECT_NEAR(plane->transform.translation.x, expected.x, 0.02f);
  EXPECT_NEAR(plane->transform.translation.y, 0.0f, 1e-4f);
  EXPECT_NEAR(plane->transform.translation.z, expected.z, 0.02f);

  // Playing: a click on the view gives the game the keyboard and the
  // border turns to the accent.
  click("header_play");
  wait_frames(3);
  // The 1-point stroke is spread over two pixels, so it shows as the
  // accent's violet (blue well above green) blended with what lies beneath,
  // where the quiet border is a grey.
  const auto border_is_accent = [&](const Shot& shot) {
    const int y = static_cast<int>(view.GetCenter().y);
    for (int x = static_cast<int>(view.Min.x) - 1; x <= static_cast<int>(view.Min.x) + 1; ++x)
      if (shot.at(x, y, 2) > 120 && shot.at(x, y, 2) - shot.at(x, y, 1) > 50) return true;
    return false;
  };
  EXPECT_FALSE(border_is_accent(shot()));
  click_at(static_cast<int>(view.GetCenter().x), static_cast<int>(view.GetCenter().y));
  // The frame that takes the click hands the game the input; the next one
  // draws the border.
  wait_frames(3);
  EXPECT_TRUE(border_is_accent(shot()));
}

TEST_F(SceneViewWindow, TheStartersCubeSpinsWhilePlaying) {
  ASSERT_NO_FATAL_FAILURE(start_on_view());
  click("header_play");
  pause(1500);
  // The game's picture, beside the editor's bars.
  const std::optional<ImRect> image = wait_mark("game_image");
  ASSERT_TRUE(image);
  const ImRect view = *image;
  // Play looks through the game's camera.
  const auto game = zem_render::draw::active_camera_view(state_.app->world, view.GetWidth() / view.GetHeight());
  ASSERT_TRUE(game);
  const ImVec2 at = project(*game, view, cube_position());
  const Shot a = shot();
  // Half a second of spin, drawn.
  pause(500);
  wait_frames(2);
  const Shot b = shot();
  const ImageView va{a.image.pixels, a.image.width, a.image.height, 4};
  const ImageView vb{b.image.pixels, b.image.width, b.image.height, 4};
  const zem_graphics::testing::Region region{static_cast<std::uint32_t>(at.x - 30.0f),
                                             static_cast<std::uint32_t>(at.y - 30.0f), 60, 60};
  EXPECT_FALSE(zem_graphics::testing::compare_images(va, vb, 8, region).matches())
      << "the cube's region did not change";
}

// A HUD whose panels fill the game's four corners, its top centre and its
// bottom centre, each in a colour of its own: while playing, before the
// first click gives the game the keyboard, each shows whole (nothing of
// the editor is drawn over the game's picture) and none of the editor's
// marks in the view lies on the picture.
TEST_F(SceneViewWindow, NothingOfTheEditorCoversTheGamesPictureWhilePlaying) {
  struct Panel {
    const char* id;
    const char* anchor;
    int width, height;  // in the document's points
    std::array<std::uint8_t, 3> rgb;
    ImVec2 from, to;  // where to look, as fractions of the view
  };
  const Panel panels[] = {
      {"top_left", "top-left", 160, 60, {255, 0, 0}, {0.0f, 0.0f}, {0.34f, 0.34f}},
      {"top_centre", "top", 200, 60, {255, 0, 255}, {0.25f, 0.0f}, {0.75f, 0.34f}},
      {"top_right", "top-right", 160, 60, {0, 255, 0}, {0.66f, 0.0f}, {1.0f, 0.34f}},
      {"bottom_left", "bottom-left", 160, 60, {0, 0, 255}, {0.0f, 0.66f}, {0.34f, 1.0f}},
      {"bottom_centre", "bottom", 480, 40, {0, 255, 255}, {0.25f, 0.66f}, {0.75f, 1.0f}},
      {"bottom_right", "bottom-right", 160, 60, {255, 255, 0}, {0.66f, 0.66f}, {1.0f, 1.0f}},
  };
  std::string hud = "<interface width=\"1280\" height=\"720\">\n";
  for (const Panel& p : panels)
    hud += fmt::format(
        "  <panel id=\"{}\" anchor=\"{}\" x=\"0px\" y=\"0px\" width=\"{}px\" height=\"{}px\" "
        "style=\"background: #{:02x}{:02x}{:02x}; border-radius: 0px\" />\n",
        p.id, p.anchor, p.width, p.height, p.rgb[0], p.rgb[1], p.rgb[2]);
  hud += "</interface>\n";
  fs::create_directories(project_ / "ui");
  std::ofstream(project_ / "ui/corners.xui", std::ios::binary) << hud;
  const fs::path scene_file = project_ / fs::path(*state_.scene_path);
  auto scene = zem_gamesys::scene_file::parse_scene_file(zem::testing::slurp(scene_file));
  ASSERT_TRUE(scene) << scene.error().to_string();
  bool camera = false;
  for (auto& e : scene->entities)
    if (e.camera && e.camera->active) {
      e.interface = zem_gamesys::InterfaceAttachment{"ui/corners.xui"};
      camera = true;
    }
  ASSERT_TRUE(camera) << "no active camera in the starter";
  std::ofstream(scene_file, std::ios::binary | std::ios::trunc) << zem_gamesys::scene_file::write_scene_file(*scene);

  ASSERT_NO_FATAL_FAILURE(start_on_view());
  click("header_play");

  // Where a panel's colour shows in its part of the view, and whether every
  // pixel inside that box (two pixels in from its edges, where the image's
  // filtering blends) is the colour.
  struct Found {
    ImRect box;
    bool whole = false;
  };
  const auto is = [](const Shot& s, int x, int y, const std::array<std::uint8_t, 3>& rgb) {
    return s.near(x, y, rgb, 40);
  };
  const auto find = [&](const Shot& s, const Panel& p) -> std::optional<Found> {
    const int x0 = static_cast<int>(view_.Min.x + view_.GetWidth() * p.from.x);
    const int x1 = std::min(static_cast<int>(view_.Min.x + view_.GetWidth() * p.to.x), int(s.image.width));
    const int y0 = static_cast<int>(view_.Min.y + view_.GetHeight() * p.from.y);
    const int y1 = std::min(static_cast<int>(view_.Min.y + view_.GetHeight() * p.to.y), int(s.image.height));
    int min_x = x1, min_y = y1, max_x = -1, max_y = -1;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (is(s, x, y, p.rgb)) {
          min_x = std::min(min_x, x), max_x = std::max(max_x, x);
          min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    if (max_x < 0) return std::nullopt;
    Found f{ImRect(float(min_x), float(min_y), float(max_x + 1), float(max_y + 1)), true};
    for (int y = min_y + 2; y <= max_y - 2 && f.whole; ++y)
      for (int x = min_x + 2; x <= max_x - 2 && f.whole; ++x) f.whole = is(s, x, y, p.rgb);
    return f;
  };
  // The game's first frames with its interface.
  std::optional<Shot> shown;
  ASSERT_TRUE(testing::eventually(
      [&] {
        wait_frames(2);
        shown = shot();
        for (const Panel& p : panels)
          if (!find(*shown, p)) return false;
        return true;
      },
      60))
      << "the HUD never showed";
  wait_frames(4);
  const Shot s = shot();
  const std::optional<ImRect> image = find_mark(marks(), "game_image");
  EXPECT_TRUE(image) << "no mark of the game's image";
  // The interface is drawn at one scale: each panel shows its document
  // size times that scale, none cut short by something over an edge.
  std::vector<Found> found;
  std::vector<float> scales;
  for (const Panel& p : panels) {
    const std::optional<Found> f = find(s, p);
    ASSERT_TRUE(f) << p.id << " is hidden";
    found.push_back(*f);
    scales.push_back(f->box.GetWidth() / static_cast<float>(p.width));
    scales.push_back(f->box.GetHeight() / static_cast<float>(p.height));
  }
  std::ranges::sort(scales);
  const float scale = scales[scales.size() / 2];
  for (std::size_t i = 0; i < std::size(panels); ++i) {
    const Panel& p = panels[i];
    const Found& f = found[i];
    SCOPED_TRACE(p.id);
    EXPECT_TRUE(f.whole) << "something is drawn over the panel at " << f.box.Min.x << ", " << f.box.Min.y;
    EXPECT_NEAR(f.box.GetWidth(), scale * static_cast<float>(p.width), 3.0f);
    EXPECT_NEAR(f.box.GetHeight(), scale * static_cast<float>(p.height), 3.0f);
    if (!image) continue;
    // Flush against the edges of the game's image that its anchor names.
    const std::string_view anchor = p.anchor;
    if (anchor.starts_with("top")) {
      EXPECT_NEAR(f.box.Min.y, image->Min.y, 2.0f);
    }
    if (anchor.starts_with("bottom")) {
      EXPECT_NEAR(f.box.Max.y, image->Max.y, 2.0f);
    }
    if (anchor.ends_with("left")) {
      EXPECT_NEAR(f.box.Min.x, image->Min.x, 2.0f);
    }
    if (anchor.ends_with("right")) {
      EXPECT_NEAR(f.box.Max.x, image->Max.x, 2.0f);
    }
  }
  if (!image) return;
  // The editor's chip, hint, view controls and toolbar beside the picture.
  const std::string text = zem::testing::slurp(marks());
  for (const char* name :
       {"scene_view_banner", "scene_view_keyboard_hint", "scene_view_view_controls", "scene_view_toolbar"}) {
    SCOPED_TRACE(name);
    const std::optional<ImRect> widget = testing::mark_in(text, name);
    ASSERT_TRUE(widget) << "not drawn";
    EXPECT_FALSE(widget->Overlaps(*image)) << "over the game's picture";
  }
}

}  // namespace
}  // namespace zem_editor
