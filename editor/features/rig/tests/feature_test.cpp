// The rig feature's rows as the shell reads them: the --rig start-up, the
// Animation timeline's panel row and the hooks around each frame's panels,
// over the feature's own record and a rigged cube of the fixture project.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <imgui.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_rig/feature.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_editor_rig/rig_state.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

class RigRows : public testing::OpenedCubeFixture {
protected:
  void SetUp() override {
    OpenedCubeFixture::SetUp();
    const EditorFeature features[] = {rig_feature()};
    if (auto installed = registry.install(features); !installed) ADD_FAILURE() << installed.error().to_string();
    records = FeatureStates(registry);
    ctx.lend_states(records);
    // The hooks ask the GUI whether a pointer button is held.
    ImGui::SetCurrentContext(gui);
  }
  void TearDown() override {
    ImGui::DestroyContext(gui);
    ImGui::SetCurrentContext(nullptr);
  }

  RigState& rig() { return records.get<RigState>(); }

  // The cube with a rig and one volume, the volume selected.
  Entity rig_the_cube() {
    const Entity body = cube();
    (void)world().insert(body, new_rig());
    volume = add_rig_volume(state_, body, zem_gamesys::rig::RigSphere{0.4f}, "Bone");
    return body;
  }

  void run_hooks(FramePhase phase) {
    for (const FrameHook* hook : registry.frame_hooks())
      if (hook->phase == phase) hook->run(ctx);
  }

  FeatureRegistry registry;
  FeatureStates records;
  EditorContext ctx{registry, state_};
  ImGuiContext* gui = ImGui::CreateContext();
  Entity volume;
};

// --rig enters Rig mode at the step it names; without it nothing changes.
TEST_F(RigRows, TheStartUpOptionPicksTheStep) {
  const struct {
    std::optional<std::string> rig;
    bool rig_mode, pose_step, show_weights, show_timeline;
  } cases[] = {
      {std::nullopt, false, false, false, false}, {"fit", true, false, false, false},
      {"pose", true, true, false, false},         {"weights", true, true, true, false},
      {"animate", true, true, false, true},
  };
  ASSERT_EQ(registry.project_hooks().size(), 1u);
  const ProjectHooks& hooks = *registry.project_hooks()[0];
  ASSERT_TRUE(hooks.startup);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rig.value_or("none"));
    state_.rig_mode = false;
    rig() = RigState{};
    StartupOptions options;
    options.rig = c.rig;
    hooks.startup(ctx, options);
    EXPECT_EQ(state_.rig_mode, c.rig_mode);
    EXPECT_EQ(rig().rig_posing, c.pose_step);
    EXPECT_EQ(rig().rig_show_weights, c.show_weights);
    EXPECT_EQ(rig().rig_show_timeline, c.show_timeline);
  }
}

// The timeline is offered in the Pose step of a previewed rig only, and
// shows by the record's own flag.
TEST_F(RigRows, TheTimelineIsOfferedInThePoseStepOfAPreviewedRig) {
  const PanelSpec* timeline = registry.find_panel("rig_timeline");
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(timeline->slot, PanelSlot::Bottom);
  ASSERT_TRUE(timeline->available);
  ASSERT_TRUE(timeline->visible);
  rig_the_cube();
  const struct {
    const char* what;
    bool rig_mode, pose_step, playing, available;
  } cases[] = {
      {"pose step", true, true, false, true},
      {"fit step", true, false, false, false},
      {"outside Rig mode", false, true, false, false},
      {"while playing", true, true, true, false},
  };
  for (const auto& c : cases) {
    state_.rig_mode = c.rig_mode;
    state_.playing = c.playing;
    rig().rig_posing = c.pose_step;
    EXPECT_EQ(timeline->available(ctx), c.available) << c.what;
  }
  state_.playing = false;
  timeline->visible(ctx) = true;
  EXPECT_TRUE(rig().rig_show_timeline);
  rig().rig_show_timeline = false;
  EXPECT_FALSE(timeline->visible(ctx));
}

// In the Fit step a volume the panels move marks its rig; the rig waits
// while a pointer button is held and is bound again once none is. The
// preview the world reads follows the record.
TEST_F(RigRows, AVolumeMovedInTheFitStepBindsItsRigOnceThePointerIsUp) {
  const Entity body = rig_the_cube();
  state_.rig_mode = true;
  rig().rig_show_weights = true;
  const auto frame = [&](float x, bool held) {
    run_hooks(FramePhase::BeforePanels);
    EXPECT_TRUE(rig().rig_fitting);
    zem_scene::Transform moved = *world().get<zem_scene::Transform>(volume);
    moved.translation.x = x;
    (void)world().insert(volume, moved);
    ImGui::GetIO().MouseDown[0] = held;
    run_hooks(FramePhase::AfterPanels);
    EXPECT_FALSE(rig().rig_fitting);
  };
  frame(0.3f, true);
  EXPECT_EQ(rig().pending_rig_bind, body);
  frame(0.3f, false);
  EXPECT_FALSE(rig().pending_rig_bind);

  auto preview = world().try_resource<zem_rigg::RigPreview>();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->on(body));
  EXPECT_TRUE(preview->fitting);
  EXPECT_TRUE(preview->show_weights);
  EXPECT_EQ(preview->selected, volume);
}

// The Rig key enters Rig mode on a model and leaves it again; a running
// game refuses it.
TEST_F(RigRows, TheRigKeyTogglesRigModeWhileTheGameIsStopped) {
  const CommandSpec* key = nullptr;
  for (const CommandSpec* c : registry.commands())
    if (c->mark == "rig") key = c;
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key, Shortcut::Rig);
  ASSERT_TRUE(key->when);
  EXPECT_TRUE(key->when(ctx));
  state_.selection = cube();
  const struct {
    const char* what;
    bool playing, before, after;
  } cases[] = {
      {"enters", false, false, true},
      {"leaves", false, true, false},
      {"refused while playing", true, false, false},
  };
  for (const auto& c : cases) {
    state_.playing = c.playing;
    state_.rig_mode = c.before;
    key->run(ctx);
    EXPECT_EQ(state_.rig_mode, c.after) << c.what;
  }
}

// The Pose step takes no snapshot: moving a volume there poses the rig.
TEST_F(RigRows, ThePoseStepTakesNoSnapshot) {
  rig_the_cube();
  state_.rig_mode = true;
  rig().rig_posing = true;
  run_hooks(FramePhase::BeforePanels);
  EXPECT_FALSE(rig().rig_fitting);
  run_hooks(FramePhase::AfterPanels);
  EXPECT_FALSE(rig().pending_rig_bind);
  auto preview = world().try_resource<zem_rigg::RigPreview>();
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->fitting);
}

}  // namespace
}  // namespace zem_editor
