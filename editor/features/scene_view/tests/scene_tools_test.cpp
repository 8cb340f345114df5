// The Scene View's scene tools as rows: asked highest priority first while
// active, a Stop keeping the pointer from the rest, overlays drawn while
// active, floating bars every frame, and a tool that covers the view
// drawing in place of the scene. Probe tools beside the view's own record
// what they were asked. The Release key leaves the Canvas through a command
// row of the view's.
#include "zem_editor_scene_view/feature.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/scene_frame.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_kit/testing/scripted_input.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/headless.hpp"

namespace zem_editor {
namespace {

// What the probes answer and what they saw, in order.
struct Probes {
  static constexpr std::string_view kTypeName = "zem_editor::SceneToolProbes";
  std::vector<std::string> inactive;  // marks of the probes that do not apply
  std::string stops;                  // the mark of the probe that keeps the pointer
  std::vector<std::string> asked, overlays, bars;
  bool covers = false;  // the covering probe applies
  bool places = false;  // the placing probe stands in for the armed kind
};

Probes& probes(EditorContext& ctx) { return ctx.state<Probes>(); }
const Probes& probes(const EditorContext& ctx) { return ctx.state<Probes>(); }

constexpr std::string_view kMarks[] = {"high", "middle", "low"};

template <std::size_t I>
bool probe_active(const EditorContext& ctx) {
  return std::ranges::find(probes(ctx).inactive, kMarks[I]) == probes(ctx).inactive.end();
}
template <std::size_t I>
Took probe_pointer(EditorContext& ctx) {
  probes(ctx).asked.emplace_back(kMarks[I]);
  return probes(ctx).stops == kMarks[I] ? Took::Stop : Took::Pass;
}
template <std::size_t I>
void probe_overlay(EditorContext& ctx) {
  probes(ctx).overlays.emplace_back(kMarks[I]);
}
template <std::size_t I>
void probe_bar(EditorContext& ctx) {
  probes(ctx).bars.emplace_back(kMarks[I]);
}

// Listed out of order: the registry orders them. The lowest is below the
// view's own tools.
constexpr SceneToolSpec kProbes[] = {
    {.priority = 700,
     .mark = kMarks[1],
     .active = probe_active<1>,
     .pointer = probe_pointer<1>,
     .overlay = probe_overlay<1>,
     .floating_bar = probe_bar<1>},
    {.priority = 800,
     .mark = kMarks[0],
     .active = probe_active<0>,
     .pointer = probe_pointer<0>,
     .overlay = probe_overlay<0>,
     .floating_bar = probe_bar<0>},
    {.priority = 10,
     .mark = kMarks[2],
     .active = probe_active<2>,
     .pointer = probe_pointer<2>,
     .overlay = probe_overlay<2>,
     .floating_bar = probe_bar<2>},
    {.priority = 900,
     .mark = "cover",
     .active = [](const EditorContext& ctx) { return probes(ctx).covers; },
     .overlay = [](EditorContext& ctx) { probes(ctx).overlays.emplace_back("cover"); },
     .covers_view = true},
};

// Before the view's placement, as the terrain's stitched slot is: it draws
// the armed kind's stand-in and places it on the click.
constexpr SceneToolSpec kPlacer[] = {
    {.priority = 500,
     .mark = "placer",
     .active = [](const EditorContext& ctx) { return probes(ctx).places && ctx.view().scene.armed.has_value(); },
     .pointer =
         [](EditorContext& ctx) {
           SceneFrame& frame = ctx.view().scene;
           frame.ghost_drawn = true;
           if (view_clicked(frame.pointer, ImGuiMouseButton_Left)) frame.placed = true;
           return Took::Pass;
         }},
};

void install_probes(FeatureRegistry& registry) {
  registry.add(kProbes);
  registry.add(kPlacer);
}

class SceneTools : public testing::OpenedCubeFixture {
protected:
  void SetUp() override {
    OpenedCubeFixture::SetUp();
    const EditorFeature list[] = {scene_view_feature(), {"probes", {}, install_probes}};
    ASSERT_TRUE(registry.install(list));
    states = FeatureStates(registry);
    ctx.lend_states(states);
    ctx.install_state(Probes{});
    ctx.set_gui(&gui);
  }

  void draw_frame() {
    Probes& p = probes(ctx);
    p.asked.clear();
    p.overlays.clear();
    p.bars.clear();
    zem_gui::run_frame(gui, ImVec2(900.0f, 600.0f), [&] { scene_game_view(ctx); });
  }

  FeatureRegistry registry;
  FeatureStates states;
  EditorContext ctx{registry, state_};
  zem_gui::Context gui;
};

TEST_F(SceneTools, AreAskedHighestFirstUntilOneStops) {
  struct Case {
    const char* what;
    std::vector<std::string> inactive;
    std::string stops;
    std::vector<std::string> asked, overlays;
  };
  const Case cases[] = {
      {"every probe passes", {}, "", {"high", "middle", "low"}, {"high", "middle", "low"}},
      {"the middle one stops", {}, "middle", {"high", "middle"}, {"high", "middle", "low"}},
      {"the first one stops", {}, "high", {"high"}, {"high", "middle", "low"}},
      {"an inactive one is passed over", {"middle"}, "", {"high", "low"}, {"high", "low"}},
      {"an inactive one cannot stop", {"high"}, "high", {"middle", "low"}, {"middle", "low"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probes(ctx).inactive = c.inactive;
    probes(ctx).stops = c.stops;
    draw_frame();
    EXPECT_EQ(probes(ctx).asked, c.asked);
    EXPECT_EQ(probes(ctx).overlays, c.overlays);
    EXPECT_EQ(probes(ctx).bars, (std::vector<std::string>{"high", "middle", "low"})) << "bars show active or not";
  }
}

TEST_F(SceneTools, TheToolsReadTheArmedKind) {
  // The view's placement passes the pointer on while a kind is armed, and
  // the tools read the armed kind from the frame.
  ctx.state<SceneViewState>().placement = ObjectKind::Cube;
  draw_frame();
  EXPECT_EQ(probes(ctx).asked, (std::vector<std::string>{"high", "middle", "low"}));
  EXPECT_EQ(ctx.view().scene.armed, ObjectKind::Cube) << "the tools see the armed kind";
  ctx.state<SceneViewState>().placement.reset();
  draw_frame();
  EXPECT_EQ(ctx.view().scene.armed, std::nullopt);
}

TEST_F(SceneTools, AToolBeforeThePlacementMayPlaceTheArmedKindInItsStead) {
  struct Case {
    const char* what;
    bool placer;
    std::uint64_t added;
  };
  const Case cases[] = {
      {"the view places the kind itself", false, 1},
      {"a tool placed it: the view adds nothing", true, 0},
  };
  zem_editor::testing::ScriptedInput input(gui, [this] { draw_frame(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probes(ctx).places = c.placer;
    ctx.state<SceneViewState>().placement = ObjectKind::Cube;
    draw_frame();
    const std::uint64_t before = state_.app->world.live_count();
    input.click(ctx.view().view_rect.GetCenter());
    EXPECT_FALSE(ctx.state<SceneViewState>().placement.has_value()) << "the click disarms the view";
    EXPECT_EQ(state_.app->world.live_count() - before, c.added);
  }
}

TEST_F(SceneTools, ACoveringToolDrawsInPlaceOfTheScene) {
  probes(ctx).covers = true;
  ctx.state<SceneViewState>().placement = ObjectKind::Cube;
  ctx.view().camera_preview.request = zem_ecs::Entity{3, 1};
  draw_frame();
  EXPECT_EQ(probes(ctx).overlays, (std::vector<std::string>{"cover"}));
  EXPECT_TRUE(probes(ctx).asked.empty()) << "no tool is asked for the pointer";
  EXPECT_TRUE(probes(ctx).bars.empty()) << "no bar over a covered view";
  EXPECT_FALSE(ctx.state<SceneViewState>().placement.has_value()) << "the armed kind is let go";
  EXPECT_FALSE(ctx.view().camera_preview.request.has_value());
  EXPECT_GT(ctx.view().scene.pointer.rect.GetWidth(), 0.0f) << "the covering tool is given the view's room";

  probes(ctx).covers = false;
  draw_frame();
  EXPECT_EQ(probes(ctx).overlays, (std::vector<std::string>{"high", "middle", "low"}));
}

// The key loop reads the Release key for every row that releases and runs
// each of them: the view's one row holds the key only with the Canvas on and
// leaves it off either way.
TEST_F(SceneTools, TheReleaseKeyLeavesTheCanvasThroughOneRow) {
  std::vector<const CommandSpec*> releasing;
  for (const CommandSpec* c : registry.commands())
    if (c->releases) releasing.push_back(c);
  ASSERT_EQ(releasing.size(), 1u);
  const CommandSpec& row = *releasing.front();
  EXPECT_EQ(row.key, Shortcut::Release);
  for (const bool canvas : {true, false}) {
    SCOPED_TRACE(canvas ? "Canvas on" : "Canvas off");
    state_.canvas_mode = canvas;
    state_.rig_mode = !canvas;
    ASSERT_TRUE(row.when);
    EXPECT_EQ(row.when(ctx), canvas);
    row.run(ctx);
    EXPECT_FALSE(state_.canvas_mode);
    EXPECT_EQ(state_.rig_mode, !canvas) << "only the Canvas is left";
  }
}

}  // namespace
}  // namespace zem_editor
