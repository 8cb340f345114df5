// The Inspector in a real window under a private Xvfb server with openbox,
// on the software driver, driven by xdotool at the widget marks: a particle
// emitter added from the Add component menu draws orange particles above
// the cube, the enable box switches the object off with its notice, tags
// typed into the field become one undo entry, and the header's Save writes
// what the cards hold.
//
// Run: ctest --preset dev -L display -R InspectorWindow (needs Xvfb,
// openbox, xdotool, ImageMagick's import).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glm/ext/matrix_projection.hpp>

#include "window_lane.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;
using Shot = testing::Screenshot;
using testing::find_mark;

class InspectorWindow : public testing::EditorWindowTest {
protected:
  void SetUp() override {
    // A taller screen than the others use, so that every card of the test
    // fits the Inspector once the window is made taller.
    ASSERT_NO_FATAL_FAILURE(start_display(1600, 1700));
    ASSERT_NO_FATAL_FAILURE(make_project("Inspector Game"));
    auto opened = open_project(state_, project_);
    if (opened) view_opened_project(view_, state_);
    ASSERT_TRUE(opened) << opened.error().to_string();
  }

  Shot shot() {
    auto taken = capture();
    return taken ? std::move(*taken) : Shot{};
  }
  // Where a world point shows in the view once the start-up framing of the
  // selected cube has ended.
  ImVec2 project(const ImRect& view, const glm::vec3& p) const {
    const auto v = editor_view_projection(camera_, view.GetWidth() / std::max(view.GetHeight(), 1.0f));
    const glm::vec3 s =
        glm::projectZO(p, v.view, v.projection, glm::vec4(view.Min.x, view.Min.y, view.GetWidth(), view.GetHeight()));
    return ImVec2(s.x, s.y);
  }
  // Pixels of a region that read as the emitter's orange (red well above
  // blue, green between), whatever the blending left of their alpha.
  static int orange_pixels(const Shot& s, const ImRect& region) {
    int n = 0;
    for (int y = std::max(0, static_cast<int>(region.Min.y)); y < static_cast<int>(region.Max.y); ++y)
      for (int x = std::max(0, static_cast<int>(region.Min.x)); x < static_cast<int>(region.Max.x); ++x) {
        const int r = s.at(x, y, 0), g = s.at(x, y, 1), b = s.at(x, y, 2);
        if (r > 150 && r - b > 70 && g > b && r - g > 15) ++n;
      }
    return n;
  }
  // The Cube of the scene as the header's Save wrote it.
  std::optional<sf::EntityData> saved_cube() {
    click("header_save");
    wait_frames(3);
    return testing::saved_object(project_ / fs::path(*state_.scene_path), "Cube");
  }

  EditorState state_ = new_editor_state();
  EditorView view_;  // as the editor sets it on opening the project
  EditorCamera camera_;
};

TEST_F(InspectorWindow, ParticlesTheEnableBoxTagsAndSave) {
  // The editor frames the selection at start; the same framing, run to its
  // end here, gives the camera to project with.
  const auto cube = zem_scene::find_by_name(state_.app->world, "Cube");
  ASSERT_TRUE(cube);
  state_.selection = *cube;
  frame_selection(view_, state_);
  for (int i = 0; i < 600; ++i) step_framing(view_.camera, 0.05f);
  camera_ = view_.camera;
  const glm::vec3 centre(state_.app->world.get<zem_scene::GlobalTransform>(*cube)->matrix[3]);

  ASSERT_NO_FATAL_FAILURE(start_editor({"--select", "Cube", "--dark"}));
  xdotool(fmt::format("windowsize {} 1480 1600", window_));
  ASSERT_TRUE(wait_mark("inspector_enabled"));
  pause(1500);
  const ImRect view = scene_view_rect();
  ASSERT_GT(view.GetWidth(), 100.0f);

  // Above the cube (half size 0.6 at scale 1.2) up to where the particles
  // climb, about as wide as the cube.
  const ImVec2 top = project(view, centre + glm::vec3(0.0f, 0.65f, 0.0f));
  const ImVec2 high = project(view, centre + glm::vec3(0.0f, 1.6f, 0.0f));
  const ImVec2 side = project(view, centre + glm::vec3(0.7f, 0.65f, 0.0f));
  const float half_width = std::max(std::abs(side.x - top.x), 30.0f);
  const ImRect above(ImVec2(top.x - half_width, high.y - 10.0f), ImVec2(top.x + half_width, top.y));
  ASSERT_GT(above.GetHeight(), 10.0f);
  ASSERT_GE(above.Min.y, view.Min.y);
  EXPECT_LT(orange_pixels(shot(), above), 3) << "nothing orange before the emitter";

  click_menu("add_component_menu", "add_particle_emitter");
  ASSERT_TRUE(wait_mark("particles_restart"));
  // The particles rise for a while; some frame shows them.
  int seen = 0;
  for (int attempt = 0; attempt < 20 && seen < 12; ++attempt) {
    wait_frames(3);
    seen = std::max(seen, orange_pixels(shot(), above));
  }
  EXPECT_GE(seen, 12) << "orange particles above the cube";
  click("particles_restart");

  click_menu("add_component_menu", "add_audio_source");
  click("audio_spatial");

  // Switching the object off shows the notice in its colour.
  EXPECT_FALSE(find_mark(marks(), "inspector_disabled_notice"));
  click("inspector_enabled");
  const auto notice = wait_mark("inspector_disabled_notice", 20);
  ASSERT_TRUE(notice) << "no notice";
  // The box's tooltip would cover the notice: the pointer rests elsewhere.
  xdotool(fmt::format("mousemove --window {} {} {}", window_, static_cast<int>(view.GetCenter().x),
                      static_cast<int>(view.Max.y) - 20));
  wait_frames(3);
  {
    const Shot s = shot();
    // The glyphs' cores are the notice colour; their edges blend it with
    // the card, keeping its warm hue.
    int exact = 0, warm = 0;
    for (int y = static_cast<int>(notice->Min.y); y < static_cast<int>(notice->Max.y); ++y)
      for (int x = static_cast<int>(notice->Min.x); x < static_cast<int>(notice->Max.x); ++x) {
        if (s.near(x, y, {255, 208, 138}, 24)) ++exact;
        const int r = s.at(x, y, 0), g = s.at(x, y, 1), b = s.at(x, y, 2);
        if (r > 120 && r - b > 50 && g - b > 25) ++warm;
      }
    EXPECT_GE(exact, 1) << "the notice's text is drawn in the dark theme's notice colour";
    EXPECT_GE(warm, 20) << "the notice's text is drawn in the dark theme's notice colour";
  }

  // Tags typed, then a click elsewhere: stored as one undo entry.
  click("inspector_tags");
  type("Enemy, , Pickup ");
  wait_frames(3);
  const auto tags = find_mark(marks(), "inspector_tags");
  ASSERT_TRUE(tags);
  click_at(static_cast<int>(tags->Min.x) - 12, static_cast<int>(tags->GetCenter().y));
  wait_frames(3);

  const auto saved = saved_cube();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tags, (std::vector<std::string>{"Enemy", "Pickup"}));
  EXPECT_EQ(saved->enabled, std::optional<bool>(false));
  ASSERT_TRUE(saved->particle_emitter);
  EXPECT_EQ(*saved->particle_emitter, default_particle_emitter()) << "the emitter's defaults";
  ASSERT_TRUE(saved->audio);
  EXPECT_FALSE(saved->audio->spatial);

  // One Undo takes the tags back, and only them.
  click("header_undo");
  wait_frames(3);
  const auto undone = saved_cube();
  ASSERT_TRUE(undone);
  EXPECT_TRUE(undone->tags.empty());
  EXPECT_EQ(undone->enabled, std::optional<bool>(false));
}

}  // namespace
}  // namespace zem_editor
