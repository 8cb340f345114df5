/*
 * Runs the Scene View without a window: a fixture opens a project, draws frames through a headless
 * GUI, feeds it scripted pointer and key events, and reads the outcome back from the shared state.
 * Drawing a frame fills view_record with the view's rectangle, which the tests then use to aim
 * clicks and to turn world points into screen points, so a frame has to come before any aiming.
 * Results are checked in the world's entities, the selection, the armed placement, the camera and
 * the named rectangles (marks) the widgets leave behind. The last test draws the whole main window
 * instead, because dropped files enter there.
 */
#include "zem_editor_scene_view/scene_view.hpp"
#include "panel_fixture.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "scripted_input.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/main_window.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_ecs::Entity;
using zem_render::draw::Ray;

// Tolerance in world units for positions that went through a projection and back; also the slack
// on the 2D pan bound.
constexpr float kEps = 1e-3f;

// Compares axis by axis, so a failure shows which one is off. The failure is reported at these
// lines, not at the caller, so callers in a loop rely on SCOPED_TRACE to tell the cases apart.
void expect_near(const glm::vec3& a, const glm::vec3& b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// The view drawn headlessly over an editor state, with scripted input.
class View : public testing::PanelFixture {
protected:
  // The fonts have to be in place before the first frame lays out any text.
  View() { install_fonts(gui); }

  // One GUI frame with the view inside it. Input queued on gui beforehand takes effect here, so a
  // test that sends an event directly must call this before it checks the result.
  void frame(float delta = 1.0f / 60.0f) {
    zem_gui::run_frame(
        gui, kScreen,
        [&] {
          if (source) {
            // A stand-in for the asset browser: a button whose drag carries a path.
            ImGui::Button("asset", ImVec2(120.0f, 30.0f));
            if (ImGui::BeginDragDropSource()) {
              // The payload is the bare characters of the path with no terminating zero, so its
              // length travels only in the size argument.
              ImGui::SetDragDropPayload(kAssetDragPayload, source->data(), source->size());
              // ImGui wants this call only when BeginDragDropSource returned true, hence its place
              // inside the branch.
              ImGui::EndDragDropSource();
            }
          }
          scene_game_view(context());
        },
        delta);
  }
  // One second is longer than ImGui's default double-click time of 0.3 s, so two clicks with a
  // settle between them count as two single clicks.
  void settle() { frame(1.0f); }
  void click(ImVec2 at, int button = 0) { input.click(at, button); }
  // The scripted drag leaves the button down at the end point; the release that follows is what
  // completes a drop or ends a camera drag.
  void drag(ImVec2 from, ImVec2 to, int button = 0, int steps = 4) {
    input.drag_to(from, to, button, steps);
    input.release(button);
  }
  // Looks up the rectangle a widget recorded under this name. Tests read an empty result as "not
  // drawn", so it is an answer here and not an error.
  std::optional<ImRect> mark(std::string_view name) const {
    const auto it = gui.marks().find(zem_gui::mark_id(name));
    if (it == gui.marks().end()) return std::nullopt;
    return it->second;
  }
  // Where a world point shows in the view.
  ImVec2 screen_of(const glm::vec3& p) const {
    // Uses the aspect ratio of the current view rectangle, so the result matches the picture of
    // the latest frame. The lower bound of 1 keeps the division defined for a rectangle without
    // height.
    const auto vp = zem_render::draw::camera_view_proj(
        editor_view_projection(view_record.camera.camera,
                               view_record.view_rect.GetWidth() / std::max(view_record.view_rect.GetHeight(), 1.0f)));
    // The projection's result is dereferenced unchecked: p has to be a point that the camera can
    // project, such as an object in front of it.
    return *project_to_screen(vp, view_record.view_rect, p);
  }
  // Keeps the order in which the world lists its entities. Callers count before and after an
  // action and take back() as the new object, which relies on a new entity being listed after
  // older ones of the same name.
  std::vector<Entity> named(std::string_view name) const {
    std::vector<Entity> found;
    for (Entity e : state_.app->world.alive_entities())
      if (auto n = state_.app->world.get<zem_scene::Name>(e); n && n->text == name) found.push_back(e);
    return found;
  }
  // Reads the local translation, which equals the world position only for an object without a
  // transformed parent. The entity must have a Transform, since the pointer is not checked.
  glm::vec3 position(Entity e) const { return state_.app->world.get<zem_scene::Transform>(e)->translation; }
  // Takes the first entity with a Model. ASSERT macros cannot be used in a function that returns a
  // value, so a missing model is recorded as a failure and the test carries on with a default
  // entity.
  Entity model_entity() const {
    for (Entity e : state_.app->world.alive_entities())
      if (state_.app->world.has<zem_gamesys::Model>(e)) return e;
    ADD_FAILURE() << "no model in the fixture";
    return {};
  }

  const ImVec2 kScreen{900.0f, 640.0f};
  // While set, frame() also draws the draggable button, and its drag carries this path. Left
  // empty, the view is drawn alone.
  std::optional<std::string> source;
  // The callback lets the scripted input draw frames between its events, so a press, a move and a
  // release can be seen one after the other.
  testing::ScriptedInput input{gui, [this] { frame(); }};
};

TEST_F(View, ClickSelectsTheCubeEmptySpaceClearsPlayingGivesTheKeyboard) {
  open();
  // Fills view_rect, which screen_of needs to place the click.
  frame();
  const Entity cube = model_entity();
  // In a GLM matrix the fourth column holds the translation, so this is the cube's origin in world
  // space.
  const glm::vec3 at = glm::vec3(state_.app->world.get<zem_scene::GlobalTransform>(cube)->matrix[3]);
  click(screen_of(at));
  EXPECT_EQ(state_.selection, cube);
  // Keeps the next click from pairing with the previous one as a double-click.
  settle();
  click(ImVec2(view_record.view_rect.Min.x + 5.0f, view_record.view_rect.Min.y + 5.0f));
  EXPECT_FALSE(state_.selection.has_value());

  // Select the cube again, so that the same corner click that has just cleared the selection would
  // show up if it still did so during play.
  state_.selection = cube;
  state_.playing = true;
  settle();
  click(ImVec2(view_record.view_rect.Min.x + 5.0f, view_record.view_rect.Min.y + 5.0f));
  EXPECT_EQ(state_.selection, cube) << "a click while playing never selects";
  EXPECT_TRUE(view_record.game_keyboard);
  // A press outside the view takes the keyboard back.
  click(ImVec2(view_record.view_rect.Max.x + 1.0f, view_record.view_rect.Min.y - 1.0f));
  EXPECT_FALSE(view_record.game_keyboard);
}

// Goes the whole way for each kind: a secondary click opens the menu, its entry arms the placement
// and shows the ghost, and the next click in the view creates the object and disarms.
TEST_F(View, PlacementFromTheMenuLandsOnTheGround) {
  open();
  struct Case {
    const char* mark;
    const char* name;
    bool two_d;
    float lift;  // the placed height (3D y) above the ground point's plane
  };
  // The 2D row leaves its lift unused, because there the expected position is the ground point as
  // it is.
  const Case cases[] = {
      {"viewport_add_plane", "Plane", false, 0.0f},
      {"viewport_add_pyramid", "Pyramid", false, 0.5f},
      {"viewport_add_plane", "Plane", true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.two_d ? " in 2D" : " in 3D"));
    // The camera carries over from the previous case, so it is toggled only when its mode differs
    // from the one wanted.
    if (view_record.camera.camera.two_d != c.two_d) toggle_two_d(view_record.camera.camera);
    settle();
    const ImVec2 menu_at = view_record.view_rect.GetCenter();
    click(menu_at, 1);
    // One more frame, so that the opened menu has been drawn and its entries have marks to find.
    frame();
    const std::optional<ImRect> entry = mark(c.mark);
    ASSERT_TRUE(entry);
    click(entry->GetCenter());
    EXPECT_TRUE(ui.feature_states.get<SceneViewState>().placement.has_value());
    EXPECT_TRUE(mark("viewport_placement_ghost"));
    // Counted, not assumed to be zero: the third case places a second Plane, so it starts from at
    // least one and expects one more.
    const std::size_t before = named(c.name).size();
    // Whole points: the GUI library rounds the pointer down.
    const ImVec2 at(std::floor(view_record.view_rect.Min.x + view_record.view_rect.GetWidth() * 0.4f),
                    std::floor(view_record.view_rect.Min.y + view_record.view_rect.GetHeight() * 0.6f));
    // Worked out before the click, with the same pointer position and camera that the click will
    // use.
    const glm::vec3 ground = ground_point_under_pointer(view_record, at);
    settle();
    click(at);
    EXPECT_FALSE(ui.feature_states.get<SceneViewState>().placement.has_value());
    const std::vector<Entity> placed = named(c.name);
    ASSERT_EQ(placed.size(), before + 1);
    glm::vec3 expected = ground;
    // In 3D only the height is replaced: a Pyramid clicked over ground (2, 0, 3) is expected at
    // (2, 0.5, 3), standing on the plane and not sunk halfway into it.
    if (!c.two_d) expected.y = c.lift;
    expect_near(position(placed.back()), expected);
  }
  // Escape drops an armed kind.
  ui.feature_states.get<SceneViewState>().placement = ObjectKind::Cube;
  // This event is sent directly, so the frame below is what lets the view react to it.
  gui.key_event(zem_gui::KeyEvent{
      .key = zem_gui::NamedKey::Escape, .pressed = true, .repeat = false, .modifiers = {}, .scancode = -1});
  frame();
  EXPECT_FALSE(ui.feature_states.get<SceneViewState>().placement.has_value());
}

// The view's menu opens on a plain secondary click only: not when the
// button steered the camera (a key for flying held, or a drag) between its
// press and its release; Escape closes it.
TEST_F(View, TheViewsMenuOpensOnAPlainSecondaryClickAndEscapeClosesIt) {
  open();
  settle();
  const ImVec2 at = view_record.view_rect.GetCenter();
  // Gives each key change a frame of its own, so a key pressed and let go again is still seen as
  // held in between.
  const auto key = [&](zem_gui::NamedKey k, bool down) {
    gui.key_event(zem_gui::KeyEvent{.key = k, .pressed = down, .repeat = false, .modifiers = {}, .scancode = -1});
    frame();
  };
  struct Case {
    const char* what;
    std::function<void()> between;  // while the secondary button is down
    bool opens;
  };
  const Case cases[] = {
      {"a plain click", [] {}, true},
      {"W held until the release",
       [&] {
         key(zem_gui::NamedKey::W, true);
         frame();
       },
       false},
      {"W pressed and let go before the release",
       [&] {
         key(zem_gui::NamedKey::W, true);
         key(zem_gui::NamedKey::W, false);
       },
       false},
      {"A and D held together (no flight, both keys for it)",
       [&] {
         key(zem_gui::NamedKey::A, true);
         key(zem_gui::NamedKey::D, true);
       },
       false},
      {"a drag",
       [&] {
         // Moves away and returns to the starting point, so press and release positions are equal.
         // Only the distance travelled tells this from a plain click.
         gui.pointer_moved(ImVec2(at.x + 40.0f, at.y + 10.0f));
         frame();
         gui.pointer_moved(at);
         frame();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input.press(at, 1);
    c.between();
    input.release(1);
    // The menu's entries are looked up only after this further frame, in the cases that expect
    // none as well.
    frame();
    EXPECT_EQ(mark("viewport_add_plane").has_value(), c.opens);
    // Keys let go, and any menu closed, for the next case.
    for (zem_gui::NamedKey k : {zem_gui::NamedKey::W, zem_gui::NamedKey::A, zem_gui::NamedKey::D})
      if (gui.input().key_down(k)) key(k, false);
    // Sent whether or not a menu opened, so every case ends in the same closed state.
    input.key(zem_gui::NamedKey::Escape);
    frame();
    EXPECT_FALSE(mark("viewport_add_plane")) << "Escape closes the menu";
  }
  // The Escape that closed the menu armed nothing and cancelled nothing.
  EXPECT_FALSE(ui.feature_states.get<SceneViewState>().placement.has_value());
}

// While the game runs, its image is all the view's picture: the banner,
// the keyboard hint, the view controls and the toolbar stand beside it,
// and the game's pointer and interface are measured on it.
TEST_F(View, WhilePlayingTheEditorsBarsStandBesideTheGamesImage) {
  open();
  settle();
  settle();
  // Taken while editing, because during play view_rect shrinks to the game's image and no longer
  // covers the bars.
  const ImRect whole = view_record.view_rect;
  EXPECT_FALSE(mark("game_image")) << "no game image while editing";
  state_.playing = true;
  state_.game_camera = true;
  for (int i = 0; i < 3; ++i) settle();
  const std::optional<ImRect> image = mark("game_image");
  ASSERT_TRUE(image);
  // The view rectangle has to follow the image, since pointer positions are measured against it; a
  // mismatch would shift the game's input.
  EXPECT_EQ(view_record.view_rect.Min.x, image->Min.x);
  EXPECT_EQ(view_record.view_rect.Max.y, image->Max.y);
  EXPECT_EQ(view_record.view_pixel_size, view_pixel_size(*image, 1.0f));
  EXPECT_TRUE(whole.Contains(*image));
  EXPECT_GT(image->GetHeight(), whole.GetHeight() * 0.7f) << "the bands are narrow";
  EXPECT_GE(image->GetWidth(), whole.GetWidth() - 2.0f) << "the image keeps the view's width";
  for (const char* name :
       {"scene_view_banner", "scene_view_keyboard_hint", "scene_view_view_controls", "scene_view_toolbar"}) {
    SCOPED_TRACE(name);
    const std::optional<ImRect> bar = mark(name);
    ASSERT_TRUE(bar);
    EXPECT_GT(bar->GetArea(), 0.0f);
    EXPECT_FALSE(bar->Overlaps(*image)) << "over the game's image";
    // Tests the bar's centre, so a bar whose edge touches the view's border still passes.
    EXPECT_TRUE(whole.Contains(bar->GetCenter())) << "beside it, within the view";
  }
  // A press in a band is outside the game: it takes the keyboard back.
  click(image->GetCenter());
  EXPECT_TRUE(view_record.game_keyboard);
  // The hint goes away once the game has the keyboard.
  EXPECT_FALSE(mark("scene_view_keyboard_hint"));
  // Four points above the image's top edge lies in the upper band, outside the game but still
  // inside the whole view.
  click(ImVec2(image->GetCenter().x, image->Min.y - 4.0f));
  EXPECT_FALSE(view_record.game_keyboard);
}

TEST_F(View, GameViewOutsidePlayDropsThePlacementAndIgnoresClicks) {
  open();
  // Armed directly, without the menu; a single frame with the game camera on has to drop it.
  ui.feature_states.get<SceneViewState>().placement = ObjectKind::Cube;
  state_.game_camera = true;
  frame();
  EXPECT_FALSE(ui.feature_states.get<SceneViewState>().placement.has_value());
  // Compared with whatever was selected before, so the test does not depend on what opening the
  // project selects.
  const std::optional<Entity> before = state_.selection;
  click(view_record.view_rect.GetCenter());
  EXPECT_EQ(state_.selection, before);
  EXPECT_FALSE(mark("viewport_placement_ghost"));
}

TEST_F(View, WheelAndDragsKeepTheCameraWithinItsLimits) {
  open();
  struct Case {
    const char* what;
    bool two_d;
    float wheel;  // notches
    bool invert;
    // A pointer to member lets one table check distance in 3D and height in 2D.
    float EditorCamera::*field;
    float expected;
  };
  // Positive notches zoom in and negative ones out; inverted, the same positive turn zooms out.
  // The amounts are meant to overshoot, so the camera ends exactly on a limit.
  const Case cases[] = {
      {"3D zoom in", false, 200.0f, false, &EditorCamera::distance, kMinDistance},
      {"3D zoom out", false, -400.0f, false, &EditorCamera::distance, kMaxDistance},
      {"3D inverted", false, 400.0f, true, &EditorCamera::distance, kMaxDistance},
      {"2D zoom in", true, 200.0f, false, &EditorCamera::height, kMinHeight},
      {"2D zoom out", true, -400.0f, false, &EditorCamera::height, kMaxHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_record.camera.camera = EditorCamera{};
    view_record.camera.camera.two_d = c.two_d;
    state_.controls.gestures.invert_scroll = c.invert;
    frame();
    // The wheel is meant for the view only while the pointer is over it.
    gui.pointer_moved(view_record.view_rect.GetCenter());
    // Splits the turn over ten frames, 200 notches becoming 20 a frame, so the limit must also
    // hold when more scrolling arrives after it is reached.
    for (int k = 0; k < 10; ++k) {
      gui.wheel(0.0f, c.wheel / 10.0f);
      frame();
    }
    EXPECT_FLOAT_EQ(view_record.camera.camera.*c.field, c.expected);
  }
  // The setting lives in the shared state and would otherwise reverse later scrolling in this
  // test.
  state_.controls.gestures.invert_scroll = false;

  // The orbit drag (right button by default) clamps the pitch; in 2D it pans.
  view_record.camera.camera = EditorCamera{};
  frame();
  const ImVec2 centre = view_record.view_rect.GetCenter();
  // Dragging down raises the pitch to its upper limit; the drag back up then crosses nearly the
  // full height of the view to reach the lower one.
  drag(centre, ImVec2(centre.x, view_record.view_rect.Max.y - 2.0f), 1, 8);
  EXPECT_FLOAT_EQ(view_record.camera.camera.pitch, kPitchLimit);
  settle();
  drag(ImVec2(centre.x, view_record.view_rect.Max.y - 2.0f), ImVec2(centre.x, view_record.view_rect.Min.y + 2.0f), 1,
       8);
  EXPECT_FLOAT_EQ(view_record.camera.camera.pitch, -kPitchLimit);
  // The travel is still readable after the release. The drag covers the view's height less 4
  // points, so for a view 500 points high that is 496 against the 450 asked for.
  EXPECT_GT(ui.feature_states.get<SceneViewState>().drag_travel, view_record.view_rect.GetHeight() * 0.9f);

  view_record.camera.camera = EditorCamera{};
  view_record.camera.camera.two_d = true;
  const glm::vec3 target = view_record.camera.camera.target;
  settle();
  drag(centre, ImVec2(centre.x + 60.0f, centre.y + 30.0f), 1, 6);
  // The first move only crosses the drag threshold; the rest pans.
  const float s = view_record.camera.camera.height / view_record.view_rect.GetHeight();
  // The scene follows the pointer, so the target moves the opposite way: dragging right lowers its
  // x, and dragging down raises its y because screen y grows downwards.
  EXPECT_LT(view_record.camera.camera.target.x, target.x);
  EXPECT_GT(view_record.camera.camera.target.y, target.y);
  EXPECT_LE(target.x - view_record.camera.camera.target.x, 60.0f * s + kEps);
  EXPECT_EQ(view_record.camera.camera.pitch, EditorCamera{}.pitch) << "no orbit in 2D";
}

TEST_F(View, TheSelectedCameraAsksForItsPreview) {
  open();
  Entity camera{};
  for (Entity e : state_.app->world.alive_entities())
    if (state_.app->world.has<zem_gamesys::Camera>(e)) camera = e;
  state_.selection = camera;
  frame();
  EXPECT_EQ(view_record.camera_preview.request, camera);
  // The preview's size follows from the view's width, and the requested picture is that size
  // rounded to whole pixels.
  const CameraPreviewSize size = camera_preview_size(view_record.view_rect.GetWidth());
  EXPECT_EQ(view_record.camera_preview.pixel_size,
            (std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(std::lround(size.width)),
                                          static_cast<std::uint32_t>(std::lround(size.height))}));
  EXPECT_TRUE(mark("camera_preview"));
  // The camera stays selected here, so it is play alone that withdraws the request and sets the
  // size to zero.
  state_.playing = true;
  frame();
  EXPECT_FALSE(view_record.camera_preview.request.has_value());
  EXPECT_EQ(view_record.camera_preview.pixel_size, (std::array<std::uint32_t, 2>{0, 0}));
  state_.playing = false;
  // With play stopped again, selecting an object that is not a camera must withdraw the request
  // too.
  state_.selection = model_entity();
  frame();
  EXPECT_FALSE(view_record.camera_preview.request.has_value());
}

TEST_F(View, ASoundDraggedFromTheAssetsBecomesASoundAtTheGroundPoint) {
  open();
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    state_.playing = playing;
    source = "sounds/ping.wav";
    // Draws the button before the drag presses on it, and parts this round's input from the last.
    settle();
    const std::size_t before = named("ping").size();
    const ImVec2 to(std::floor(view_record.view_rect.GetCenter().x) + 40.0f,
                    std::floor(view_record.view_rect.GetCenter().y) + 60.0f);
    drag(ImVec2(60.0f, 20.0f), to);
    const std::vector<Entity> sounds = named("ping");
    if (playing) {
      EXPECT_EQ(sounds.size(), before) << "a sound added while playing would be lost at Stop";
      continue;
    }
    ASSERT_EQ(sounds.size(), before + 1);
    expect_near(position(sounds.back()), ground_point_under_pointer(view_record, to));
    // The object takes the file's stem, "ping", as its name, while the clip keeps the full project
    // path.
    EXPECT_EQ(state_.app->world.get<zem_gamesys::audio::AudioSource>(sounds.back())->clip, "sounds/ping.wav");
  }
}

// Files dropped on the window from outside: a sound or a picture over the
// view becomes a Sound or a Sprite at the ground point unless the game
// plays (a picture the engine reads only once converted, with a PNG
// texture it reads); a file of a kind no row places (a text file) is only
// imported.
TEST_F(View, ASoundOrAPictureDroppedFromOutsideOverTheViewIsPlaced) {
  zem::testing::TempDir dir("zem-drop");
  const fs::path wav = dir.path() / "boom.wav";
  // Writes a 0.05 second mono tone with the sox command; where sox cannot run, the test stops
  // here.
  ASSERT_TRUE(testing::run_tool("sox -n -r 8000 -c 1 " + testing::quoted(wav) + " synth 0.05 sine 440"));
  const fs::path png = dir.path() / "dot.png";
  // Needs the Adwaita icon theme installed: without an error_code argument copy_file throws when
  // the source is missing, which fails the test.
  fs::copy_file("/usr/share/icons/Adwaita/48x48/places/folder-music.png", png);
  // The engine does not read an SVG as it is: it is placed as a PNG.
  const fs::path svg = dir.path() / "star.svg";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything reads it.
  std::ofstream(svg) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                     << R"(<polygon points="8,1 10,6 15,6 11,9 13,15 8,11 3,15 5,9 1,6 6,6" fill="#e0b020"/></svg>)";
  const fs::path text = dir.path() / "notes.txt";
  std::ofstream(text) << "notes\n";
  struct Case {
    fs::path file;
    std::string name;     // the placed object's
    std::string placed;   // the project path its component names; empty: nothing placed
    bool sprite = false;  // a Sprite, else a Sound
  };
  const Case cases[] = {
      {wav, "boom", "sounds/boom.wav"},
      {png, "dot", "sprites/dot.png", true},
      {svg, "star", "sprites/star.png", true},
      {text, "notes", ""},
  };
  open();
  const MonotonicTime now = std::chrono::steady_clock::now();
  // Takes the paths dropped in this one frame; an empty list draws an ordinary frame.
  const auto main_frame = [&](std::vector<std::string> dropped) {
    zem_gui::run_frame(gui, ImVec2(1280.0f, 800.0f), [&] {
      build_main_ui(gui, state_, ui, shell, view_record, {now, std::move(dropped)});
    });
  };
  for (const Case& c : cases) {
    for (const bool playing : {false, true}) {
      SCOPED_TRACE(c.file.filename().string() + (playing ? " playing" : " stopped"));
      state_.playing = playing;
      // Lays the window out in its new playing state first, so the pointer is aimed at a current
      // view_rect.
      main_frame({});
      const ImVec2 at(std::floor(view_record.view_rect.GetCenter().x) - 30.0f,
                      std::floor(view_record.view_rect.GetCenter().y) + 40.0f);
      gui.pointer_moved(at);
      // The drop carries only paths, so the pointer must already be known to stand over the view
      // when it arrives.
      main_frame({});
      const std::size_t before = named(c.name).size();
      const glm::vec3 ground = ground_point_under_pointer(view_record, at);
      main_frame({c.file.string()});
      const std::vector<Entity> objects = named(c.name);
      // The stopped round runs first and may leave an object behind; the playing round then has to
      // keep that count unchanged. The text file adds nothing in either.
      const bool placed = !playing && !c.placed.empty();
      ASSERT_EQ(objects.size(), before + (placed ? 1 : 0));
      if (!placed) continue;
      expect_near(position(objects.back()), ground);
      const zem_ecs::World& world = state_.app->world;
      if (c.sprite) {
        EXPECT_EQ(world.get<zem_gamesys::Sprite>(objects.back())->texture, c.placed);
      } else {
        EXPECT_EQ(world.get<zem_gamesys::audio::AudioSource>(objects.back())->clip, c.placed);
      }
    }
  }
}

}  // namespace
}  // namespace zem_editor
