// Rig editing in the headless lane: the rig mode panel, the inspector's
// "Create rig", Rig and Rig volume cards, their drop-down lists and the
// Animation timeline, each driven through its widget marks over a small
// rigged model in the editor's World.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_inverse.hpp>

#include "draw_primitives.hpp"
#include "zem_base/siphash.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_inspector/inspector.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_editor_rig/rig_state.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_rigg/clip.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_rigg/edit.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigClip;
using zem_gamesys::rig::RigShape;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;
using zem_scene::Transform;

// Sets the position alone; rotation and scale keep the defaults of Transform.
Transform at(float x, float y, float z) {
  Transform t;
  t.translation = {x, y, z};
  return t;
}

// Hero [Model, Rig] with Spine and Spine > Neck, both spheres, bound; the
// volumes stand apart from their rest pose only where a test moves them.
class RigTools : public ::testing::Test {
protected:
  const ImVec2 kWide{1600.0f, 900.0f};

  // Binding stores each volume's rest relative to the rig and needs current global transforms, so
  // propagate_transforms runs before bind_rig_volumes. Hero stands at height 1, Spine 0.5 above it
  // and Neck 0.3 above Spine: Neck is at 1.8 in the world, and its rest is 0.8 above Hero.
  RigTools() {
    ctx_.lend_states(states_);
    ctx_.set_gui(&panel.gui);
    testing::plain_drawing(panel.gui);
    hero = zem_scene::spawn_named(world(), "Hero", at(0, 1, 0));
    world().insert(hero, zem_gamesys::Model{});
    world().insert(hero, new_rig());
    spine = zem_rigg::spawn_rig_volume(world(), hero, "Spine", RigSphere{0.1f}, at(0, 0.5f, 0));
    neck = zem_rigg::spawn_rig_volume(world(), spine, "Neck", RigSphere{0.05f}, at(0, 0.3f, 0));
    zem_scene::propagate_transforms(world());
    zem_rigg::bind_rig_volumes(world(), hero);
  }

  zem_ecs::World& world() { return state_.app->world; }
  // Returns a copy, so a test calls it again after each click to see the new state; edits go
  // through get_mut instead.
  Rig rig() { return *world().get_cloned<Rig>(hero); }
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  std::string name_of(Entity e) { return object_display_name(world(), e); }
  std::optional<Entity> parent_of(Entity e) {
    auto p = world().get<zem_scene::Parent>(e);
    return p ? std::optional<Entity>(p->entity) : std::nullopt;
  }
  // The volume's rest, and its placement now, relative to the rig.
  glm::mat4 rest_of(Entity v) { return *world().get<RigVolume>(v)->rest; }
  // Works from GlobalTransform, so after a Transform is changed the transforms must be propagated
  // before this tells the new place. It is in the same space as rest, which lets near compare the
  // two directly.
  glm::mat4 placement_of(Entity v) {
    return glm::inverse(world().get<zem_scene::GlobalTransform>(hero)->matrix) *
           world().get<zem_scene::GlobalTransform>(v)->matrix;
  }
  // Draws the inspector with transforms propagated after each frame, as
  // the editor's frame does.
  void inspect(bool pose_step = false) {
    // pose_step here is the parameter, copied into the lambda; it hides the member of the same
    // name, which show_panel uses. The step is written again before every draw, so it stays as the
    // test asked.
    panel.draw = [this, pose_step] {
      states_.get<RigState>().rig_posing = pose_step;
      inspector_panel(ctx_);
      zem_scene::propagate_transforms(world());
    };
  }
  // The panel's and the timeline's rows are wider than the inspector.
  void show_panel() {
    panel.size = kWide;
    // The three flags are the fixture's members, which the panel changes and the tests read back.
    // The target is worked out anew on each draw, so a changed selection counts from the next
    // frame. Unlike inspect, this doesn't propagate transforms.
    panel.draw = [this] {
      rig_mode_panel(state_, selected_rig_target(state_), pose_step, show_weights, show_timeline);
    };
  }
  void show_timeline_of(Entity rig) {
    panel.size = kWide;
    panel.draw = [this, rig] { rig_timeline(state_, timeline, rig); };
  }

  EditorState state_ = new_editor_state();
  // The Inspector draws the program's cards, the rig's among them.
  FeatureStates states_{editor_registry()};
  // Takes state_, so it must be declared after it. view_ isn't handed to it: what the cards do
  // reaches the view only where a test calls follow_document.
  EditorContext ctx_{editor_registry(), state_};
  EditorView view_;
  testing::InspectorPanel panel;
  Entity hero, spine, neck;
  bool pose_step = false, show_weights = false, show_timeline = false;
  RigTimelineState timeline;
};

// Compares entry by entry; the margin of 1e-5 absorbs the rounding of the inverse and the product
// in placement_of.
bool near(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (std::fabs(a[c][r] - b[c][r]) > 1e-5f) return false;
  return true;
}

// ---------------------------------------------------------------- panel

TEST_F(RigTools, PanelOffersARigForAnUnriggedModelOnly) {
  const Entity rock = zem_scene::spawn_named(world(), "Rock", Transform{});
  world().insert(rock, zem_gamesys::Model{});
  state_.selection = rock;
  state_.rig_mode = true;
  show_panel();
  ASSERT_TRUE(panel.shows("rig_panel_create"));
  EXPECT_FALSE(panel.shows("rig_step_fit")) << "only RIGG and the offer without a target";
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_create"));
  // The rig must land on the selected model itself. The checks after it rely on the selection
  // staying on Rock, as the panel finds its target from there.
  const std::optional<Rig> made = world().get_cloned<Rig>(rock);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->enabled && made->preserve_volume);
  EXPECT_TRUE(made->clips.empty() && made->poses.empty() && made->autoplay.empty());
  EXPECT_TRUE(panel.shows("rig_step_fit")) << "the model is the target the next frame";
  EXPECT_TRUE(panel.shows("rig_panel_humanoid")) << "a rig without volumes offers the preset";
}

TEST_F(RigTools, PanelStepsFlagsAndDone) {
  state_.selection = hero;
  state_.rig_mode = true;
  show_panel();
  EXPECT_FALSE(panel.shows("rig_panel_select_mesh")) << "the mesh is selected already";
  EXPECT_FALSE(panel.shows("rig_panel_reset_pose")) << "Fit step";
  EXPECT_FALSE(panel.shows("rig_panel_humanoid")) << "the rig has volumes";

  // The clicks build on one another: turning the timeline on also sets the Pose step, a second
  // click turns off the timeline alone, and Fit then has a step to leave.
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_step_animation"));
  EXPECT_TRUE(show_timeline);
  EXPECT_TRUE(pose_step) << "the timeline wants the Pose step";
  EXPECT_TRUE(panel.shows("rig_panel_reset_pose"));
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_step_animation"));
  EXPECT_FALSE(show_timeline);
  EXPECT_TRUE(pose_step) << "turning the timeline off stays in Pose";
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_step_fit"));
  EXPECT_FALSE(pose_step);
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_step_weights"));
  EXPECT_TRUE(show_weights);

  // A volume keeps the target; "Select mesh" goes back to the model.
  state_.selection = neck;
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_select_mesh"));
  EXPECT_EQ(state_.selection, hero);

  ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_done"));
  EXPECT_FALSE(state_.rig_mode);
  EXPECT_TRUE(show_weights) << "leaving keeps the flags";
}

TEST_F(RigTools, PanelMirrorAndResetPose) {
  state_.selection = hero;
  state_.rig_mode = true;
  // Reset pose is drawn in the Pose step only, so the test starts there.
  pose_step = true;
  show_panel();
  // Disabled without a selected volume: a click reports nothing.
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_mirror"));
  // A mirror that ran and was refused would leave kMirrorRefused in the status, as it does for
  // Spine below. An empty status therefore means that the click did nothing.
  EXPECT_EQ(status(), "");
  state_.selection = spine;
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_mirror"));
  EXPECT_EQ(status(), kMirrorRefused);

  world().get_mut<Transform>(neck)->translation = {0.4f, 0.0f, 0.0f};
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_reset_pose"));
  // The panel's draw doesn't propagate, and placement_of would otherwise still see Neck where it
  // was before the reset.
  zem_scene::propagate_transforms(world());
  EXPECT_TRUE(near(placement_of(neck), rest_of(neck)));
}

TEST_F(RigTools, SphereJointThreeTimesChainsFromTheSelection) {
  // A rig of its own without volumes; a non-volume named Sphere elsewhere
  // does not take the name.
  zem_scene::spawn_named(world(), "Sphere", Transform{});
  const Entity body = zem_scene::spawn_named(world(), "Body", Transform{});
  world().insert(body, zem_gamesys::Model{});
  world().insert(body, new_rig());
  state_.selection = body;
  state_.rig_mode = true;
  show_panel();
  // Each new volume becomes the selection, and the next one hangs under the selected volume. Three
  // clicks therefore give a chain, Body > Sphere > Sphere_2 > Sphere_3, and not three siblings.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(panel.click("rig_panel_add_volume"));
    ASSERT_NO_FATAL_FAILURE(panel.click("add_volume_sphere"));
  }
  const std::vector<Entity> volumes = rig_volume_list(world(), body);
  ASSERT_EQ(volumes.size(), 3u);
  const char* names[] = {"Sphere", "Sphere_2", "Sphere_3"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(name_of(volumes[i]), names[i]);
    EXPECT_EQ(parent_of(volumes[i]), i == 0 ? body : volumes[i - 1]);
    // No mesh is cached here: 0.15 above the parent each time.
    EXPECT_EQ(world().get<Transform>(volumes[i])->translation, glm::vec3(0.0f, 0.15f, 0.0f));
    const RigVolume& v = *world().get<RigVolume>(volumes[i]);
    EXPECT_EQ(v.shape, RigShape(RigSphere{0.08f}));
    EXPECT_EQ(v.influence, 1.0f);
    EXPECT_EQ(v.falloff, 0.15f);
    // Adding a volume doesn't bind it, so it has no rest yet, and calling rest_of on it would read
    // an empty optional.
    EXPECT_FALSE(v.rest);
  }
  EXPECT_EQ(state_.selection, volumes[2]);
  EXPECT_FALSE(panel.shows("rig_panel_humanoid")) << "gone once the rig has a volume";
}

TEST_F(RigTools, AddedVolumeUnderTheRigSitsAtTheCachedMeshCentre) {
  const Entity body = zem_scene::spawn_named(world(), "Body", Transform{});
  zem_gamesys::Model model;
  world().insert(body, model);
  world().insert(body, new_rig());
  auto mesh = std::make_shared<zem_rigg::RigMesh>();
  // The centre of these bounds is (0, 1, 0): the sides cancel out in x and z, and the middle of 0
  // and 2 is 1. That differs from the 0.15 used without a mesh, so the two rules can't be
  // confused.
  mesh->bounds_min = {-1.0f, 0.0f, -0.5f};
  mesh->bounds_max = {1.0f, 2.0f, 0.5f};
  if (!world().try_resource<zem_rigg::RigRuntime>()) world().insert_resource(zem_rigg::RigRuntime{});
  // The cache is keyed by the model, so the entry must be made from the same Model value that Body
  // carries.
  world().try_resource_mut<zem_rigg::RigRuntime>()->meshes[zem_rigg::rig_mesh_key(model)].mesh = mesh;
  state_.selection = body;
  const Entity box = add_rig_volume(state_, body, RigBox{glm::vec3(0.3f, 0.25f, 0.2f)}, "Box");
  EXPECT_EQ(world().get<Transform>(box)->translation, glm::vec3(0.0f, 1.0f, 0.0f));
  // The first box is selected by now, so this one hangs under it and uses the offset from the
  // parent, although the mesh is cached. The call returns the volume that it also selects.
  EXPECT_EQ(add_rig_volume(state_, body, RigBox{}, "Box"), *state_.selection);
  EXPECT_EQ(world().get<Transform>(*state_.selection)->translation, glm::vec3(0.0f, 0.15f, 0.0f))
      << "under a volume: 0.15 above it";
}

// ---------------------------------------------------------------- cards

TEST_F(RigTools, CreateRigOnAModelEntersRigMode) {
  const Entity rock = zem_scene::spawn_named(world(), "Rock", Transform{});
  world().insert(rock, zem_gamesys::Model{});
  state_.selection = rock;
  // Canvas mode, the 2D camera and the sculpt brush are turned on beforehand, so that entering rig
  // mode has something to turn off.
  state_.canvas_mode = true;
  view_.camera.two_d = true;
  state_.terrain_brush.mode = SculptMode::Raise;
  inspect();
  state_.playing = true;
  EXPECT_FALSE(panel.shows("create_rig")) << "not while playing";
  state_.playing = false;
  ASSERT_NO_FATAL_FAILURE(panel.click("create_rig"));
  const std::optional<Rig> made = world().get_cloned<Rig>(rock);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, new_rig());
  EXPECT_TRUE(state_.rig_mode);
  EXPECT_FALSE(state_.canvas_mode);
  // Creating the rig changes state_ alone; the camera in view_ takes up the new mode when
  // follow_document runs.
  follow_document(view_, state_);
  EXPECT_FALSE(view_.camera.two_d) << "the view leaves 2D for rig mode";
  EXPECT_EQ(state_.terrain_brush.mode, SculptMode::Off);
  EXPECT_FALSE(panel.shows("create_rig"));
  EXPECT_TRUE(panel.shows("section_rig")) << "the Rig card instead";
}

TEST_F(RigTools, PoseNameIsSavedTrimmedAndApplied) {
  state_.selection = hero;
  inspect();
  // Spaces alone count as no name. The button is clicked all the same, to show that it stores
  // nothing.
  ASSERT_NO_FATAL_FAILURE(panel.type_text("rig_pose_name", "   "));
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_save_pose"));
  EXPECT_TRUE(rig().poses.empty()) << "a blank name keeps Save pose disabled";

  ASSERT_NO_FATAL_FAILURE(panel.type_text("rig_pose_name", "  wave "));
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_save_pose"));
  ASSERT_EQ(rig().poses.size(), 1u);
  EXPECT_EQ(rig().poses[0].name, "wave");
  EXPECT_EQ(status(), "Saved pose wave");

  world().get_mut<Transform>(neck)->translation = {0.5f, 0.5f, 0.5f};
  // Clears "Saved pose wave", which would otherwise still stand there when the test checks that
  // applying says nothing.
  state_.status.reset();
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_pose_apply_wave"));
  // An exact comparison: applying must bring back the stored numbers themselves, not values near
  // them.
  EXPECT_EQ(world().get<Transform>(neck)->translation, glm::vec3(0.0f, 0.3f, 0.0f));
  EXPECT_EQ(status(), "") << "applying says nothing";
}

TEST_F(RigTools, RigCardSwitchesAndPlayOnStart) {
  RigClip walk;
  walk.name = "Walk";
  world().get_mut<Rig>(hero)->clips.push_back(walk);
  // Starts from a name that no clip has, so the card must cope with an autoplay that points
  // nowhere and still let another be chosen.
  world().get_mut<Rig>(hero)->autoplay = "Gone";
  state_.selection = hero;
  inspect();
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_deform_mesh"));
  EXPECT_FALSE(rig().enabled);
  ASSERT_NO_FATAL_FAILURE(panel.choose("inspector_rig_play_on_start", "Walk"));
  EXPECT_EQ(rig().autoplay, "Walk");
  ASSERT_NO_FATAL_FAILURE(panel.choose("inspector_rig_play_on_start", "None"));
  EXPECT_EQ(rig().autoplay, "");
  EXPECT_FALSE(panel.shows("rig_card_humanoid")) << "the rig has volumes";
  EXPECT_TRUE(panel.shows("rig_card_edit_in_rig_mode"));
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_card_edit_in_rig_mode"));
  EXPECT_TRUE(state_.rig_mode);
  EXPECT_FALSE(panel.shows("rig_card_edit_in_rig_mode"));
}

TEST_F(RigTools, ShapeButtonsConvertAtTheSameRadius) {
  // A radius of 0.2 becomes a box with edges of 0.4, and that box becomes a capsule of radius 0.2
  // again. The length of 1 is lost on the way: the new capsule gets 0.6, three times its radius.
  world().get_mut<RigVolume>(spine)->shape = RigCapsule{0.2f, 1.0f};
  state_.selection = spine;
  inspect();
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_rig_volume_shape"));
  ASSERT_NO_FATAL_FAILURE(panel.click("volume_shape_box"));
  EXPECT_EQ(world().get<RigVolume>(spine)->shape, RigShape(RigBox{glm::vec3(0.4f)}));
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_rig_volume_shape"));
  ASSERT_NO_FATAL_FAILURE(panel.click("volume_shape_capsule"));
  // A pointer into the component itself, so it is read before the panel is drawn again.
  const auto* capsule = std::get_if<RigCapsule>(&world().get<RigVolume>(spine)->shape);
  ASSERT_TRUE(capsule);
  EXPECT_FLOAT_EQ(capsule->radius, 0.2f);
  EXPECT_FLOAT_EQ(capsule->length, 0.6f);
  EXPECT_TRUE(panel.shows("inspector_rig_length"));
  EXPECT_FALSE(panel.shows("inspector_rig_size_x"));
}

TEST(RigShapeConversion, RadiusCarriesOverAndStaysPositive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    RigShape from;
    std::string_view to;
    RigShape want;
  };
  // The first box gives 0.2, half its edge of 0.4. A zero edge, a negative radius and NaN all end
  // at a radius of 0.001, which makes a box with edges of 0.002, so no conversion yields a shape
  // without size.
  for (const Case& c : {
           Case{RigBox{glm::vec3(0.4f, 1.0f, 2.0f)}, "Sphere", RigSphere{0.2f}},
           Case{RigSphere{0.2f}, "Capsule", RigCapsule{0.2f, 0.6f}},
           Case{RigSphere{0.25f}, "Box", RigBox{glm::vec3(0.5f)}},
           Case{RigBox{glm::vec3(0.0f, 1.0f, 1.0f)}, "Sphere", RigSphere{0.001f}},
           Case{RigCapsule{-3.0f, 1.0f}, "Sphere", RigSphere{0.001f}},
           Case{RigSphere{nan}, "Box", RigBox{glm::vec3(0.002f)}},
       }) {
    SCOPED_TRACE(std::string(rig_shape_name(c.from)) + " to " + std::string(c.to));
    const RigShape got = convert_rig_shape(c.from, c.to);
    // Both variants must hold the same kind before the visit below, since std::get throws on
    // another one.
    ASSERT_EQ(got.index(), c.want.index());
    std::visit(
        [&](const auto& g) {
          using S = std::decay_t<decltype(g)>;
          const S& w = std::get<S>(c.want);
          // Compared kind by kind rather than with ==, so that the numbers may differ by float
          // rounding.
          if constexpr (std::is_same_v<S, RigSphere>) {
            EXPECT_FLOAT_EQ(g.radius, w.radius);
          }
          if constexpr (std::is_same_v<S, RigCapsule>) {
            EXPECT_FLOAT_EQ(g.radius, w.radius);
            EXPECT_FLOAT_EQ(g.length, w.length);
          }
          if constexpr (std::is_same_v<S, RigBox>) {
            for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g.size[i], w.size[i]);
          }
        },
        got);
  }
}

TEST_F(RigTools, PickingTheCurrentShapeKindChangesNothing) {
  // The edges all differ: converting through a radius would make them equal, so an unchanged box
  // shows that no conversion ran.
  world().get_mut<RigVolume>(spine)->shape = RigBox{glm::vec3(0.1f, 0.7f, 0.3f)};
  state_.selection = spine;
  inspect();
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_rig_volume_shape"));
  ASSERT_NO_FATAL_FAILURE(panel.click("volume_shape_box"));
  EXPECT_EQ(world().get<RigVolume>(spine)->shape, RigShape(RigBox{glm::vec3(0.1f, 0.7f, 0.3f)}));
}

TEST_F(RigTools, FollowReparentsThenRebindsTheWholeRig) {
  const Entity hip = zem_rigg::spawn_rig_volume(world(), hero, "Hip", RigSphere{0.1f}, at(0.2f, 0, 0));
  const Entity knee = zem_rigg::spawn_rig_volume(world(), hip, "Knee", RigSphere{0.1f}, at(0, -0.4f, 0));
  zem_scene::propagate_transforms(world());
  zem_rigg::bind_rig_volumes(world(), hero);
  // Spine moved after binding: its rest is stale until the rig is bound
  // again.
  world().get_mut<Transform>(spine)->translation = {0.0f, 0.6f, 0.0f};
  zem_scene::propagate_transforms(world());
  // Confirms that Spine's rest really is out of date; otherwise the check after the reparenting
  // would pass without any new binding.
  ASSERT_FALSE(near(rest_of(spine), placement_of(spine)));

  state_.selection = hip;
  state_.rig_mode = true;
  inspect(false);
  // Opens the list and leaves it open, unlike choose, so that its entries can be looked at before
  // one is picked.
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_rig_volume_follow"));
  EXPECT_TRUE(panel.rect("choice_Spine") && panel.rect("choice_Neck") && panel.rect("choice_None"));
  EXPECT_FALSE(panel.rect("choice_Hip") || panel.rect("choice_Knee")) << "never itself or a volume below it";
  ASSERT_NO_FATAL_FAILURE(panel.click("choice_Neck"));
  EXPECT_EQ(parent_of(hip), neck);
  // The moved volume is added behind the children its new parent already has.
  EXPECT_EQ(zem_scene::children_of(world(), neck).back(), hip);
  EXPECT_EQ(parent_of(knee), hip);
  // Spine matters most here: it took no part in the reparenting, so its rest can match again only
  // if the whole rig was bound, not just the moved branch.
  for (Entity v : {spine, neck, hip, knee}) {
    SCOPED_TRACE(name_of(v));
    EXPECT_TRUE(near(rest_of(v), placement_of(v))) << "every volume's rest taken again";
  }
  // In the Pose step the parent is a fixed line, not a choice.
  inspect(true);
  EXPECT_FALSE(panel.shows("inspector_rig_volume_follow"));
}

TEST_F(RigTools, FollowNoneHangsTheVolumeUnderTheModel) {
  state_.selection = neck;
  state_.rig_mode = true;
  inspect(false);
  // "None" means following no other volume. The parent becomes the model with the Rig, not
  // nothing, so the volume stays within its rig.
  ASSERT_NO_FATAL_FAILURE(panel.choose("inspector_rig_volume_follow", "None"));
  EXPECT_EQ(parent_of(neck), hero);
  // Already under the model: "None" again changes nothing.
  const std::vector<Entity> children = zem_scene::children_of(world(), hero);
  ASSERT_NO_FATAL_FAILURE(panel.choose("inspector_rig_volume_follow", "None"));
  EXPECT_EQ(zem_scene::children_of(world(), hero), children);
}

TEST_F(RigTools, MirrorNeedsAnLRTwin) {
  struct Case {
    const char* selected;
    const char* other;  // another volume of the rig, or none
    bool mirrored;
  };
  // A twin has the same name with L_ and R_ exchanged. L_Arm with L_Leg is refused because both
  // are on one side, and R_Hand shows that it works from right to left too.
  for (const Case& c : {Case{"Spine", nullptr, false}, Case{"L_Arm", nullptr, false}, Case{"L_Arm", "L_Leg", false},
                        Case{"L_Arm", "R_Arm", true}, Case{"R_Hand", "L_Hand", true}}) {
    SCOPED_TRACE(std::string(c.selected) + (c.other ? std::string(" with ") + c.other : std::string()));
    const Entity v = zem_rigg::spawn_rig_volume(world(), hero, c.selected, RigSphere{0.1f}, at(0.3f, 0.2f, 0.1f));
    std::optional<Entity> other;
    if (c.other) other = zem_rigg::spawn_rig_volume(world(), hero, c.other, RigSphere{0.2f}, at(-1, -1, -1));
    zem_scene::propagate_transforms(world());
    // A copy, taken before the click, so that a refused mirror can be shown to have left the other
    // volume alone.
    const Transform other_before = other ? *world().get<Transform>(*other) : Transform{};
    state_.selection = v;
    // Clears the refusal of the case before, which would otherwise be taken for this one's.
    state_.status.reset();
    inspect();
    ASSERT_NO_FATAL_FAILURE(panel.click("rig_volume_mirror"));
    EXPECT_EQ(status(), c.mirrored ? "" : kMirrorRefused);
    if (other) {
      const Transform now = *world().get<Transform>(*other);
      EXPECT_EQ(now != other_before, c.mirrored);
      if (c.mirrored) {
        // The selected volume is the source and its twin is overwritten: x goes from 0.3 to -0.3,
        // and the twin's radius of 0.2 becomes the source's 0.1.
        EXPECT_NEAR(now.translation.x, -0.3f, 1e-5f);
        EXPECT_EQ(world().get<RigVolume>(*other)->shape, RigShape(RigSphere{0.1f}));
      }
    }
    // L_Arm appears in three cases, so both volumes are removed; a leftover R_Arm or L_Arm would
    // change what the next case finds.
    zem_scene::despawn_recursive(world(), v);
    if (other) zem_scene::despawn_recursive(world(), *other);
  }
}

TEST_F(RigTools, RemovingAVolumeDeletesItsSubtreeAndSelectsTheRig) {
  state_.selection = spine;
  inspect();
  ASSERT_NO_FATAL_FAILURE(panel.click("section_remove_rig_volume"));
  EXPECT_FALSE(world().is_alive(spine));
  EXPECT_FALSE(world().is_alive(neck));
  // The selected entity no longer exists, so the selection must move to one that does; the rig
  // keeps the editor on the same model.
  EXPECT_EQ(state_.selection, hero);
}

TEST_F(RigTools, VolumeCardRowsFollowTheMode) {
  state_.selection = neck;
  world().get_mut<RigVolume>(neck)->links = {"Spine"};
  // The Pose step stays set for the whole test, so the differences between the checks come from
  // rig_mode and playing alone.
  inspect(true);
  EXPECT_TRUE(panel.shows("rig_volume_rig_mode")) << "outside Rig mode";
  EXPECT_FALSE(panel.shows("inspector_rig_volume_follow")) << "outside Rig mode the parent is a line";
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_volume_rig_mode"));
  EXPECT_TRUE(state_.rig_mode);
  EXPECT_FALSE(panel.shows("rig_volume_rig_mode"));
  EXPECT_TRUE(panel.shows("rig_volume_mirror"));
  state_.playing = true;
  EXPECT_FALSE(panel.shows("section_rig_volume")) << "no Rig volume card while playing";
}

TEST_F(RigTools, PropertySlidersStoreOnlyUserEdits) {
  // A falloff outside the slider's range stays as it is until edited.
  world().get_mut<RigVolume>(spine)->falloff = 3.0f;
  state_.selection = spine;
  inspect();
  // Drawing by itself must not write the value back clamped, so several frames pass without input.
  for (int i = 0; i < 3; ++i) panel.frame();
  EXPECT_EQ(world().get<RigVolume>(spine)->falloff, 3.0f);
  ASSERT_NO_FATAL_FAILURE(panel.type_number("inspector_rig_influence", "0.25"));
  EXPECT_FLOAT_EQ(world().get<RigVolume>(spine)->influence, 0.25f);
  // Editing one slider must not store its neighbours' values along with its own.
  EXPECT_EQ(world().get<RigVolume>(spine)->falloff, 3.0f);
}

// ---------------------------------------------------------------- lists

TEST(RigChoices, PlayOnStartAndFollowLists) {
  testing::InspectorPanel panel;
  std::string autoplay = "Jump";
  std::vector<RigClip> clips(2);
  clips[0].name = "Idle";
  clips[1].name = "Jump";
  bool changed = false;
  panel.draw = [&] {
    choice("autoplay", autoplay.empty() ? "None" : autoplay, -1.0f, [&] {
      // The call stands to the left of || on purpose: with changed first, a true value would skip
      // the call, and the list would no longer be drawn.
      changed = play_on_start_choices(autoplay, clips) || changed;
      return false;
    });
  };
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_autoplay"));
  ASSERT_NO_FATAL_FAILURE(panel.click("choice_Jump"));
  // Picking the entry that is already set closes the list without reporting a change, so the
  // caller has nothing to store.
  EXPECT_FALSE(changed) << "the current clip again";
  ASSERT_NO_FATAL_FAILURE(panel.choose("inspector_autoplay", "None"));
  EXPECT_TRUE(changed);
  EXPECT_EQ(autoplay, "");
}

// ---------------------------------------------------------------- timeline

TEST_F(RigTools, PlusStartsAClipFromTheCurrentPose) {
  show_timeline_of(hero);
  for (const char* refused : {"", "   "}) {
    ASSERT_NO_FATAL_FAILURE(panel.type_text("rig_new_clip", refused));
    ASSERT_NO_FATAL_FAILURE(panel.click("rig_add_clip"));
    EXPECT_TRUE(rig().clips.empty()) << "'" << refused << "'";
  }
  ASSERT_NO_FATAL_FAILURE(panel.type_text("rig_new_clip", " Walk "));
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_add_clip"));
  ASSERT_EQ(rig().clips.size(), 1u);
  // A copy: rig() returns a temporary, and a reference to its clip would dangle after this line.
  const RigClip walk = rig().clips[0];
  EXPECT_EQ(walk.name, "Walk");
  EXPECT_EQ(walk.length, 2.0f);
  EXPECT_TRUE(walk.looping);
  ASSERT_EQ(walk.tracks.size(), 2u) << "a track per volume";
  for (const auto& track : walk.tracks) {
    ASSERT_EQ(track.keys.size(), 1u) << track.volume;
    // The clip starts with one key at 0 in each track, which holds the volumes where they stood
    // when it was made.
    EXPECT_EQ(track.keys[0].time, 0.0f);
  }
  EXPECT_EQ(timeline.selected_clip, "Walk");
  // The field is emptied after a success, so the same name has to be typed again to try for a
  // duplicate.
  EXPECT_EQ(timeline.new_clip_name, "");
  // The same name again is refused.
  ASSERT_NO_FATAL_FAILURE(panel.type_text("rig_new_clip", "Walk"));
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_add_clip"));
  EXPECT_EQ(rig().clips.size(), 1u);
}

TEST(RigTimelineTime, PlaybackAdvancesWrapsAndStops) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float time, dt, length;
    bool looping;
    float want;
    bool stopped;
  };
  // 1.95 + 0.1 passes the end at 2: a looping clip goes on at 0.05, another one holds 2 and stops.
  // A negative or NaN length counts as 0. An infinite one has no end, so 5 + 0.1 is simply 5.1. A
  // looping clip never reports a stop, not even at length 0.
  for (const Case& c : {
           Case{1.95f, 0.1f, 2.0f, true, 0.05f, false},
           Case{1.95f, 0.1f, 2.0f, false, 2.0f, true},
           Case{0.5f, 0.5f, 2.0f, true, 0.6f, false},  // a long frame advances 0.1 only
           Case{0.0f, 0.1f, 0.0f, true, 0.0f, false},  // wrapped by 0.001: held in [0, 0]
           Case{0.0f, 0.1f, -1.0f, false, 0.0f, true},
           Case{5.0f, 0.1f, inf, false, 5.1f, false},
           Case{0.5f, 0.1f, nan, true, 0.0f, false},
       }) {
    SCOPED_TRACE(::testing::Message() << c.time << " + " << c.dt << " of " << c.length
                                      << (c.looping ? " looping" : ""));
    // Starts as the opposite of what is expected, so the function must write the flag in both
    // directions; one that left it untouched would fail every case.
    bool stopped = !c.stopped;
    EXPECT_NEAR(advance_clip_time(c.time, c.dt, c.length, c.looping, stopped), c.want, 1e-5f);
    EXPECT_EQ(stopped, c.stopped);
  }
}

TEST(RigTimelineTime, JumpsClampIntoTheClip) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float t, length, want;
  };
  // Times are held between 0 and the length, where a negative or NaN length counts as 0 and an
  // infinite one sets no upper bound. A NaN time becomes 0, while an infinite one becomes the
  // clip's end.
  for (const Case& c :
       {Case{2.5f, 2.0f, 2.0f}, Case{-1.0f, 2.0f, 0.0f}, Case{1.0f, 2.0f, 1.0f}, Case{5.0f, -1.0f, 0.0f},
        Case{nan, 2.0f, 0.0f}, Case{3.0f, nan, 0.0f}, Case{3.0f, inf, 3.0f}, Case{inf, 2.0f, 2.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.t << " in " << c.length);
    EXPECT_EQ(clamp_clip_time(c.t, c.length), c.want);
  }
}

TEST(RigTimelineTime, RulerTicksStandTwoPointsApartAtLeast) {
  // Quarter seconds serve up to 8 s and whole seconds at 9 s, on a strip with plenty of room. On
  // 40 points the 0.25 step is doubled: 0.5 s out of 8 s gives 2.5 points between ticks.
  EXPECT_EQ(ruler_step(2.0f, 500.0f), 0.25f);
  EXPECT_EQ(ruler_step(8.0f, 500.0f), 0.25f);
  EXPECT_EQ(ruler_step(9.0f, 500.0f), 1.0f);
  EXPECT_EQ(ruler_step(8.0f, 40.0f), 0.5f) << "16 ticks of 0.25 s would stand 1.25 points apart";
  for (float length : {1e9f, 600.0f, 3e38f}) {
    // Points between two ticks are width times step over length. For 1e9 s on 500 points, the step
    // must therefore be at least 4e6 s to keep them 2 points apart.
    const float step = ruler_step(length, 500.0f);
    EXPECT_GE(500.0f * step / length, 2.0f) << length;
  }
}

TEST_F(RigTools, TransportJumpsBetweenKeys) {
  RigClip clip;
  clip.name = "Wave";
  clip.length = 2.0f;
  world().get_mut<Rig>(hero)->clips.push_back(clip);
  for (float t : {0.0f, 0.5f, 1.0f}) zem_rigg::key_rig_pose(world(), hero, "Wave", t);
  show_timeline_of(hero);
  // The timeline is drawn once before the test sets its time; the test never picks a clip in it by
  // hand.
  panel.frame();
  // The time lies exactly on a key, so "previous" must look for a strictly earlier one, 0.5, and
  // not stay at 1.
  timeline.time = 1.0f;
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_timeline_previous"));
  EXPECT_FLOAT_EQ(timeline.time, 0.5f);
  timeline.time = 1.0f;
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_timeline_next"));
  EXPECT_FLOAT_EQ(timeline.time, 2.0f) << "no later key: the clip's end";
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_timeline_play"));
  EXPECT_TRUE(timeline.playing);
  // The time was 2, the clip's end. Play goes back to 0, and the frames drawn by the click may
  // already have moved it on a little, hence a bound and not an exact 0.
  EXPECT_LT(timeline.time, 0.2f) << "play at the end starts again";
  // Playback is stopped first; otherwise the next frames would carry the time away from the key at
  // 0.5 that is to be deleted.
  timeline.playing = false;
  timeline.time = 0.5f;
  ASSERT_NO_FATAL_FAILURE(panel.click("rig_timeline_delete_key"));
  EXPECT_EQ(zem_rigg::clip_key_times(rig().clips[0]), (std::vector<float>{0.0f, 1.0f}));
  ASSERT_NO_FATAL_FAILURE(panel.type_number("inspector_rig_clip_length", "4"));
  EXPECT_EQ(rig().clips[0].length, 4.0f);
  ASSERT_NO_FATAL_FAILURE(panel.click("inspector_loop"));
  EXPECT_FALSE(rig().clips[0].looping);
}

TEST_F(RigTools, AutoKeyKeysOnceAtRelease) {
  RigClip clip;
  clip.name = "Wave";
  world().get_mut<Rig>(hero)->clips.push_back(clip);
  zem_rigg::key_rig_pose(world(), hero, "Wave", 0.0f);
  show_timeline_of(hero);
  panel.frame();
  timeline.time = 1.0f;
  // Reads the key times from the World at each call, so the checks before, during and after the
  // drag don't see an old copy.
  const auto keys = [&] { return zem_rigg::clip_key_times(rig().clips[0]); };

  // An edit while auto key is off never keys later.
  world().get_mut<Transform>(neck)->translation.x = 0.2f;
  panel.frame();
  timeline.auto_key = true;
  panel.frame();
  EXPECT_EQ(keys(), std::vector<float>{0.0f});

  // A drag: nothing while the button is held, one key at release.
  const ImVec2 away(400.0f, 850.0f);
  // The test changes Neck itself; the button held over this spot only makes the gui report a drag
  // in progress.
  panel.gui.pointer_moved(away);
  panel.frame();
  panel.gui.pointer_button(0, true);
  panel.frame();
  for (float x : {0.3f, 0.4f, 0.5f}) {
    world().get_mut<Transform>(neck)->translation.x = x;
    panel.frame();
  }
  EXPECT_EQ(keys(), std::vector<float>{0.0f}) << "held";
  panel.gui.pointer_button(0, false);
  // More frames than one release needs: a pose that was keyed again in each frame would be noticed
  // here.
  panel.frame();
  panel.frame();
  panel.frame();
  EXPECT_EQ(keys(), (std::vector<float>{0.0f, 1.0f}));
  // Kept in a variable because the loop runs over tracks inside it; those of a temporary would be
  // gone before the loop body runs.
  const Rig after = rig();
  // Only Neck moved, yet every track has a second key: auto key stores the whole pose at the
  // timeline's time, 1.
  for (const auto& track : after.clips[0].tracks) EXPECT_EQ(track.keys.size(), 2u) << track.volume;
}

TEST_F(RigTools, HugeAndBrokenClipLengthsDrawBoundedRulers) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ImU32 muted = to_gui(inspector_colors().muted);
  for (float length : {1e9f, inf, nan, -5.0f, 0.0f, 2.0f}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    Rig r = new_rig();
    RigClip clip;
    clip.name = "Long";
    clip.length = length;
    r.clips.push_back(clip);
    world().insert(hero, r);
    zem_rigg::key_rig_pose(world(), hero, "Long", 0.0f);
    // A fresh state for each length, so that no time or clip choice carries over from the length
    // before.
    timeline = RigTimelineState{};
    show_timeline_of(hero);
    panel.frame();
    panel.frame();
    // Compares the bits, because NaN is unequal to itself and == would fail for it even when
    // nothing was changed.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(rig().clips[0].length), std::bit_cast<std::uint32_t>(length))
        << "drawing leaves the stored length";
    const testing::Primitives drawn = testing::read_primitives(panel.gui.record());
    // Ticks are counted as the line segments drawn in the muted colour.
    const std::size_t ticks = drawn.segments_of(muted).size();
    const float strip_width = panel.size.x;  // an upper bound of the strip's width
    // With ticks at least 2 points apart, a strip of 1600 points has room for 800 gaps, which
    // means 801 ticks at most. An unbounded ruler for 1e9 s would go far beyond that.
    EXPECT_LE(static_cast<float>(ticks), strip_width / 2.0f + 1.0f);
    // Neither NaN nor -5 passes this test, so for those lengths a ruler without ticks is accepted.
    if (length >= 0.0f) {
      EXPECT_GE(ticks, 1u) << "a tick at 0 at least";
    }
    EXPECT_TRUE(timeline.time >= 0.0f) << timeline.time;
  }
  // Scrubbing a clip whose stored length is negative holds the time at 0.
  world().get_mut<Rig>(hero)->clips[0].length = -5.0f;
  panel.frame();
  ASSERT_TRUE(panel.rect("rig_timeline_strip"));
  // The middle of the strip would be a time after 0 in a clip of normal length, so staying at 0
  // comes from the clamp and not from where the click landed.
  panel.click_at(panel.rect("rig_timeline_strip")->GetCenter());
  EXPECT_EQ(timeline.time, 0.0f);
}

// ---------------------------------------------------------------- signature

TEST_F(RigTools, PoseSignatureIsSipHashOfTheVolumesTransformBits) {
  const std::uint64_t first = rig_pose_signature(state_, hero);
  EXPECT_EQ(rig_pose_signature(state_, hero), first);
  // The same values written again: the same pose.
  const Transform spine_at = *world().get<Transform>(spine);
  world().insert(spine, spine_at);
  EXPECT_EQ(rig_pose_signature(state_, hero), first);

  // The bytes, little-endian, volume after volume: SipHash-1-3 with zero
  // keys, whose empty-message value is the reference 0xd1fba762150c532c.
  std::vector<std::byte> bytes;
  // Ten floats of four bytes for each volume, 80 bytes in all. The parent comes before its child,
  // and the fields run translation, rotation x to w, then scale; another order would give another
  // hash.
  for (Entity v : {spine, neck}) {
    const Transform& t = *world().get<Transform>(v);
    for (float f : {t.translation.x, t.translation.y, t.translation.z, t.rotation.x, t.rotation.y, t.rotation.z,
                    t.rotation.w, t.scale.x, t.scale.y, t.scale.z}) {
      const auto u = std::bit_cast<std::uint32_t>(f);
      // Takes the lowest byte first whatever the machine's own order: 1.0f has the bits 0x3f800000
      // and is added as 00 00 80 3f.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::byte>((u >> (8 * i)) & 0xFF));
    }
  }
  EXPECT_EQ(first, zem::siphash13(bytes, 0, 0));
  // Ties the hash helper to its published value, so that the comparison above doesn't rest on a
  // helper that is wrong in the same way on both sides.
  EXPECT_EQ(zem::siphash13({}, 0, 0), 0xd1fba762150c532cULL);
  const Entity bare = zem_scene::spawn_named(world(), "Bare", Transform{});
  world().insert(bare, new_rig());
  EXPECT_EQ(rig_pose_signature(state_, bare), 0xd1fba762150c532cULL) << "no volumes: the empty message";

  // One bit of one scale.
  Transform changed = *world().get<Transform>(neck);
  // Flips the lowest bit, the smallest change a float can have. The signature works on bits
  // without any tolerance, so even this counts as another pose.
  changed.scale.y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(changed.scale.y) ^ 1u);
  world().insert(neck, changed);
  EXPECT_NE(rig_pose_signature(state_, hero), first);
}

// ---------------------------------------------------------------- frame

TEST_F(RigTools, FitMovesRebindOnceThePointerIsReleased) {
  state_.selection = hero;
  state_.rig_mode = true;
  // Taken before Neck moves, since the difference between this snapshot and the volumes as they
  // stand now is what marks the rig as moved.
  const RigVolumeSnapshot before = rig_volume_snapshot(world(), hero);
  world().get_mut<Transform>(neck)->translation = {0.2f, 0.3f, 0.0f};
  zem_scene::propagate_transforms(world());
  std::optional<Entity> pending;
  // The last argument says that the button is held: the move is noted in pending, and the binding
  // waits.
  rebind_moved_volumes(state_, before, pending, true);
  EXPECT_EQ(pending, hero);
  EXPECT_FALSE(near(rest_of(neck), placement_of(neck))) << "not while the button is held";
  // No snapshot is passed this time, so pending alone must carry the earlier move over to the
  // frame of the release, where the rig is bound and pending is cleared.
  rebind_moved_volumes(state_, std::nullopt, pending, false);
  EXPECT_FALSE(pending);
  EXPECT_TRUE(near(rest_of(neck), placement_of(neck)));
}

TEST_F(RigTools, PreviewPublishesTheModeAndStep) {
  struct Case {
    bool rig_mode, playing, pose_step, weights;
    const char* selected;
    bool active, fitting, show_weights, volume;
  };
  // The preview is active in rig mode while not playing, and fitting means active outside the Pose
  // step. The last case asks for weights while playing and still gets none; the first has a volume
  // selected but publishes none, because the preview is off.
  for (const Case& c : {
           Case{false, false, false, true, "Neck", false, false, false, false},
           Case{true, false, false, true, "Neck", true, true, true, true},
           Case{true, false, true, false, "Hero", true, false, false, false},
           Case{true, true, false, true, "Hero", false, false, false, false},
       }) {
    SCOPED_TRACE(::testing::Message() << c.selected << (c.rig_mode ? " rig mode" : "")
                                      << (c.playing ? " playing" : ""));
    state_.rig_mode = c.rig_mode;
    state_.playing = c.playing;
    state_.selection = std::string_view(c.selected) == "Neck" ? neck : hero;
    publish_rig_preview(state_, c.pose_step, c.weights);
    // The resource is expected in inactive cases too: publishing must overwrite the state of the
    // case before, not just leave it standing.
    const auto preview = world().try_resource<zem_rigg::RigPreview>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->active, c.active);
    EXPECT_EQ(preview->fitting, c.fitting);
    EXPECT_EQ(preview->show_weights, c.show_weights);
    EXPECT_EQ(preview->selected, c.volume ? std::optional<Entity>(neck) : std::nullopt);
    // An inactive preview makes no promise about its rig, so that field is checked in the active
    // cases alone.
    if (c.active) {
      EXPECT_EQ(preview->rig, hero);
    }
  }
}

}  // namespace
}  // namespace zem_editor
