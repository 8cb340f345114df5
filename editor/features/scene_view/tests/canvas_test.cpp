// The Canvas tool: stroke thinning against shapely's own Douglas–Peucker
// simplification (run at test time through Debian's Python), and the path
// and collider outlines read back from the recorded draw lists.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/ext/matrix_projection.hpp>
#include <glm/geometric.hpp>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/testing/draw_primitives.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_scene_view/canvas.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::physics::PathFollow;
using zem_render::draw::RenderView;

const ImVec2 kCanvasScreen{1280.0f, 720.0f};

// ---- simplify_stroke against shapely ----

struct Stroke {
  std::string name;
  float tolerance;
  std::vector<glm::vec3> points;  // on the level plane y = 0.5
};

std::vector<Stroke> reference_strokes() {
  std::vector<Stroke> strokes;
  const auto on_ground = [](float x, float z) { return glm::vec3(x, 0.5f, z); };
  Stroke straight{"straight", 0.01f, {}};
  for (int i = 0; i < 50; ++i) straight.points.push_back(on_ground(0.25f * i, -0.5f * i));
  strokes.push_back(straight);
  // A zigzag whose teeth grow past the tolerance halfway.
  Stroke zigzag{"zigzag", 0.05f, {}};
  for (int i = 0; i < 400; ++i)
    zigzag.points.push_back(on_ground(0.1f * i, (i % 2 ? 1.0f : -1.0f) * 0.0004f * static_cast<float>(i)));
  strokes.push_back(zigzag);
  const auto spiral = [&](std::string name, int n, float turns, float radius, float tolerance) {
    Stroke s{std::move(name), tolerance, {}};
    for (int i = 0; i < n; ++i) {
      const double f = static_cast<double>(i) / (n - 1);
      const double a = 2.0 * 3.14159265358979 * turns * f;
      s.points.push_back(
          on_ground(static_cast<float>(radius * f * std::cos(a)), static_cast<float>(radius * f * std::sin(a))));
    }
    return s;
  };
  strokes.push_back(spiral("spiral", 2000, 5.0f, 10.0f, 0.01f));
  strokes.push_back(spiral("spiral, coarse", 400, 2.0f, 3.0f, 0.2f));
  strokes.push_back(spiral("spiral of 100,000 points", 100000, 20.0f, 50.0f, 0.01f));
  // Equal teeth: nearly every section splits next to one of its ends, so a
  // recursive thinning would go thousands of calls deep.
  Stroke teeth{"equal teeth", 0.1f, {}};
  for (int i = 0; i <= 6000; ++i) teeth.points.push_back(on_ground(0.01f * static_cast<float>(i), i % 2 ? 1.0f : 0.0f));
  strokes.push_back(teeth);
  return strokes;
}

// shapely's LineString.simplify(tolerance, preserve_topology=False) of
// every stroke, as (x, z) pairs, by Debian's Python.
std::vector<std::vector<std::pair<double, double>>> shapely_simplify(const std::vector<Stroke>& strokes,
                                                                     const fs::path& dir) {
  {
    std::ofstream in(dir / "strokes.txt");
    for (const Stroke& s : strokes) {
      // Each 32-bit value exactly, as the 64-bit number Python reads.
      in << fmt::format("{} {:.17g}\n", s.points.size(), static_cast<double>(s.tolerance));
      for (const glm::vec3& p : s.points)
        in << fmt::format("{:.17g} {:.17g}\n", static_cast<double>(p.x), static_cast<double>(p.z));
    }
    std::ofstream(dir / "simplify.py") << R"(import sys
from shapely.geometry import LineString
rows = open(sys.argv[1]).read().split("\n")
out = open(sys.argv[2], "w")
i = 0
while i < len(rows) and rows[i]:
    n, tol = rows[i].split()
    n = int(n)
    pts = [tuple(float(v) for v in r.split()) for r in rows[i + 1:i + 1 + n]]
    i += 1 + n
    kept = LineString(pts).simplify(float(tol), preserve_topology=False).coords
    out.write(str(len(kept)) + "\n")
    for x, y in kept:
        out.write(repr(x) + " " + repr(y) + "\n")
)";
  }
  const std::string cmd = fmt::format("{} '{}' '{}' '{}'", ZEM_DEBIAN_PYTHON3, (dir / "simplify.py").string(),
                                      (dir / "strokes.txt").string(), (dir / "kept.txt").string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::vector<std::pair<double, double>>> out;
  std::ifstream kept(dir / "kept.txt");
  std::size_t n = 0;
  while (kept >> n) {
    std::vector<std::pair<double, double>> points(n);
    for (auto& [x, z] : points) kept >> x >> z;
    out.push_back(std::move(points));
  }
  return out;
}

// The thinning run on a thread with a 256 KiB stack: a recursive one would
// run out of it on the deep strokes of the table.
std::vector<glm::vec3> simplify_on_small_stack(const Stroke& stroke) {
  struct Job {
    const Stroke* stroke;
    std::vector<glm::vec3> out;
  } job{&stroke, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->out = simplify_stroke(j->stroke->points, j->stroke->tolerance);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(made, 0);
  if (made == 0) pthread_join(thread, nullptr);
  return job.out;
}

TEST(SimplifyStroke, EqualsShapelysSimplification) {
  zem::testing::TempDir dir("zem-simplify");
  const std::vector<Stroke> strokes = reference_strokes();
  const auto expected = shapely_simplify(strokes, dir.path());
  ASSERT_EQ(expected.size(), strokes.size());
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    SCOPED_TRACE(strokes[k].name);
    const std::vector<glm::vec3> got = simplify_on_small_stack(strokes[k]);
    ASSERT_EQ(got.size(), expected[k].size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The kept points are input points: exactly equal as numbers.
      EXPECT_EQ(static_cast<double>(got[i].x), expected[k][i].first) << i;
      EXPECT_EQ(static_cast<double>(got[i].z), expected[k][i].second) << i;
      EXPECT_EQ(got[i].y, 0.5f);
    }
  }
  EXPECT_EQ(simplify_stroke(strokes[0].points, 0.01f).size(), 2u) << "a straight stroke keeps its ends";
}

TEST(SimplifyStroke, EdgeCases) {
  const glm::vec3 a(0.0f), b(1.0f, 0.25f, 0.0f), c(2.0f, 0.0f, 0.0f);
  const std::vector<glm::vec3> tooth{a, b, c};
  struct Case {
    const char* what;
    std::vector<glm::vec3> points;
    float tolerance;
    std::vector<glm::vec3> expected;
  };
  const Case cases[] = {
      {"empty", {}, 0.1f, {}},
      {"one point", {a}, 0.1f, {a}},
      {"two points", {a, c}, 0.1f, {a, c}},
      {"a point exactly at the tolerance is dropped", tooth, 0.25f, {a, c}},
      {"just beyond it stays", tooth, 0.2499f, tooth},
      // Ends together: the distance is the one from the first point.
      {"closed loop", {a, b, glm::vec3(0.0f, 0.0f, 1e-8f)}, 0.1f, {a, b, glm::vec3(0.0f, 0.0f, 1e-8f)}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    EXPECT_EQ(simplify_stroke(cs.points, cs.tolerance), cs.expected);
  }
}

// ---- Path and collider outlines ----

// A scene without a project, drawn through draw_canvas_paths alone.
struct OutlineScene {
  OutlineScene() {
    install_fonts(gui);
    testing::plain_drawing(gui);
  }
  zem_gui::Context gui;
  EditorState state = new_editor_state();
  const ImRect rect{0.0f, 0.0f, kCanvasScreen.x, kCanvasScreen.y};
  RenderView view = editor_view_projection(EditorCamera{}, kCanvasScreen.x / kCanvasScreen.y);

  testing::Primitives draw(const CanvasSketch& sketch = {}) {
    zem_gui::run_frame(gui, kCanvasScreen, [&] {
      draw_canvas_paths(Painter{ImGui::GetWindowDrawList(), &gui}, state, EditorCamera{}, sketch, rect, view, false);
    });
    return testing::read_primitives(gui.record());
  }
  ImVec2 screen(const glm::vec3& p) const {
    const glm::vec3 s =
        glm::projectZO(p, view.view, view.projection, glm::vec4(0.0f, 0.0f, kCanvasScreen.x, kCanvasScreen.y));
    return ImVec2(s.x, s.y);
  }
};

TEST(PathOutline, ArrowsStandOnEveryLongSegmentUpToTwelve) {
  const ImU32 accent = to_gui(Rgba{152, 117, 245});
  struct Case {
    int points;
    std::size_t arrows;
  };
  for (const Case& c : {Case{11, 10}, Case{24, 12}, Case{1, 0}}) {
    SCOPED_TRACE(c.points);
    OutlineScene scene;
    World& world = scene.state.app->world;
    const Entity e = zem_scene::spawn_named(world, "Walker", zem_scene::Transform{});
    PathFollow p;
    p.smooth = false;
    for (int i = 0; i < c.points; ++i) p.points.emplace_back(-3.0f + 0.3f * i, 0.5f, (i % 2) * 0.3f);
    (void)world.insert(e, p);
    zem_scene::propagate_transforms(world);
    scene.state.selection = e;
    const testing::Primitives drawn = scene.draw();
    std::size_t arrows = 0;
    for (const auto& f : drawn.fills_of(accent)) arrows += f.points.size() == 3;
    EXPECT_EQ(arrows, c.arrows);
    std::size_t path = 0, ring = 0;
    for (const auto& l : drawn.segments_of(accent)) {
      path += std::abs(l.width - 2.5f) < 0.01f;
      ring += std::abs(l.width - 1.5f) < 0.01f;
    }
    EXPECT_EQ(path, static_cast<std::size_t>(c.points - 1));
    EXPECT_GE(ring, 8u) << "the end ring, also on a path of one point";
  }
}

TEST(ColliderOutline, SphereUnderScaleAndTheToggle) {
  OutlineScene scene;
  World& world = scene.state.app->world;
  zem_scene::Transform placed{{0.5f, 1.0f, -1.0f}};
  placed.scale = {2.0f, 1.0f, 3.0f};
  const Entity e = zem_scene::spawn_named(world, "Ball", placed);
  zem_gamesys::physics::Collider collider;
  collider.shape = zem_gamesys::physics::SphereShape{1.0f};
  (void)world.insert(e, collider);
  zem_scene::propagate_transforms(world);
  const ImU32 solid = to_gui(Rgba{138, 240, 192});
  const ImU32 faint = to_gui(faded(Rgba{138, 240, 192}, 0.4f));

  // Selected: three circles of radius 3 (the largest scale), 32 segments
  // each, drawn as polylines (whose points, unlike single lines', the GUI
  // library does not move by half a point).
  scene.state.selection = e;
  scene.state.colliders = false;
  const testing::Primitives selected = scene.draw();
  const auto lines = selected.segments_of(solid);
  ASSERT_EQ(lines.size(), 96u);
  std::vector<ImVec2> expected;
  for (int axis = 0; axis < 3; ++axis)
    for (int i = 0; i <= 32; ++i) {
      const float t = static_cast<float>(i) / 32.0f * 6.2831855f;
      const float c = 3.0f * std::cos(t), s = 3.0f * std::sin(t);
      const glm::vec3 local = axis == 0 ? glm::vec3(0, c, s) : axis == 1 ? glm::vec3(c, 0, s) : glm::vec3(c, s, 0);
      expected.push_back(scene.screen(placed.translation + local));
    }
  for (const auto& l : lines) {
    EXPECT_NEAR(l.width, 1.5f, 0.01f);
    float nearest = 1e9f;
    for (const ImVec2& p : expected) nearest = std::min(nearest, testing::distance(l.a, p));
    EXPECT_LT(nearest, 0.02f);
  }

  // Not selected: only with the toggle, thinner and fainter; a trigger in
  // its own colour.
  scene.state.selection.reset();
  EXPECT_TRUE(scene.draw().segments_of(faint).empty());
  scene.state.colliders = true;
  const auto unselected = scene.draw().segments_of(faint);
  ASSERT_EQ(unselected.size(), 96u);
  EXPECT_NEAR(unselected[0].width, 1.0f, 0.01f);
  world.get_mut<zem_gamesys::physics::Collider>(e)->trigger = true;
  EXPECT_EQ(scene.draw().segments_of(to_gui(faded(Rgba{255, 208, 138}, 0.4f))).size(), 96u);
}

TEST(ColliderOutline, AShortCapsuleLooksLikeASphere) {
  OutlineScene scene;
  World& world = scene.state.app->world;
  const Entity e = zem_scene::spawn_named(world, "Pill", zem_scene::Transform{{0.0f, 1.0f, 0.0f}});
  zem_gamesys::physics::Collider collider;
  collider.shape = zem_gamesys::physics::CapsuleShape{.height = 0.8f, .radius = 0.5f};  // under twice the radius
  (void)world.insert(e, collider);
  zem_scene::propagate_transforms(world);
  scene.state.selection = e;
  const auto lines = scene.draw().segments_of(to_gui(Rgba{138, 240, 192}));
  // Two rings, four side lines (of no length) and four half circles.
  ASSERT_EQ(lines.size(), 2u * 32u + 4u + 4u * 16u);
  // Every end lies on a circle of radius 0.5 about the centre: the ring
  // about y at the centre's height, or one of the two vertical circles.
  const glm::vec3 centre(0.0f, 1.0f, 0.0f);
  std::vector<glm::vec3> sphere;
  circle_points(sphere, 0.5f, 1, 0.0f, glm::mat3(1.0f), centre, {0, 32});
  circle_points(sphere, 0.5f, 0, 0.0f, glm::mat3(1.0f), centre, {0, 32});
  circle_points(sphere, 0.5f, 2, 0.0f, glm::mat3(1.0f), centre, {0, 32});
  for (const auto& l : lines) {
    for (const ImVec2 end : {l.a, l.b}) {
      float nearest = 1e9f;
      for (const glm::vec3& p : sphere) nearest = std::min(nearest, testing::distance(end, scene.screen(p)));
      EXPECT_LT(nearest, 0.05f);
    }
  }
}

}  // namespace
}  // namespace zem_editor
