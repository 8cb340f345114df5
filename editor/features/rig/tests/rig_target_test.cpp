#include "zem_editor_rig/rig_target.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "zem_gamesys/components.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;
using zem_gamesys::Model;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigBox;
using zem_gamesys::rig::RigCapsule;
using zem_gamesys::rig::RigSphere;
using zem_gamesys::rig::RigVolume;
using zem_render::MeshKind;
using zem_render::draw::OverlayMesh;
using zem_render::draw::RenderView;

// A scene with rigs in every arrangement the target walk distinguishes:
//   Skeleton [Rig]                 no Model
//     LooseBone [sphere]
//   Body [Model, Rig]
//     Arm [capsule]
//       Hand [sphere]
//     Prop [Model]                 not rigged
//       PropBone [box]
//     Hybrid [Model, sphere]       a model that is also a volume
//     Ghost [sphere]               no GlobalTransform
//   Statue [Model, Rig]            no volumes
//   Rock [Model]
//   Crate [Model, box, Rig]
//   Empty
class RigScene : public ::testing::Test {
protected:
  RigScene() {
    state_.app = std::make_unique<zem_core::App>();
    Entity skeleton = add("Skeleton", {});
    world().insert(skeleton, Rig{});
    volume(add("LooseBone", {}, skeleton), RigSphere{0.1f});

    zem_scene::Transform body_at;
    body_at.translation = {0.0f, 1.0f, 0.0f};
    Entity body = add("Body", body_at);
    world().insert(body, Model{});
    world().insert(body, Rig{});
    zem_scene::Transform arm_at;
    arm_at.translation = {1.0f, 0.0f, 0.0f};
    arm_at.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    Entity arm = add("Arm", arm_at, body);
    volume(arm, RigCapsule{0.1f, 0.6f});
    volume(add("Hand", {}, arm), RigSphere{0.05f});
    Entity prop = add("Prop", {}, body);
    world().insert(prop, Model{});
    volume(add("PropBone", {}, prop), RigBox{{1.0f, 2.0f, 3.0f}});
    Entity hybrid = add("Hybrid", {}, body);
    world().insert(hybrid, Model{});
    volume(hybrid, RigSphere{0.2f});
    volume(add("Ghost", {}, body), RigSphere{0.3f});

    Entity statue = add("Statue", {});
    world().insert(statue, Model{});
    world().insert(statue, Rig{});
    world().insert(add("Rock", {}), Model{});
    Entity crate = add("Crate", {});
    world().insert(crate, Model{});
    world().insert(crate, Rig{});
    volume(crate, RigBox{{0.5f, 0.5f, 0.5f}});
    add("Empty", {});

    zem_scene::propagate_transforms(world());
    world().remove<zem_scene::GlobalTransform>(named("Ghost"));
  }

  zem_ecs::World& world() { return state_.app->world; }
  Entity named(const std::string& name) { return names_.at(name); }

  Entity add(const std::string& name, const zem_scene::Transform& at, std::optional<Entity> parent = {}) {
    Entity e = zem_scene::spawn_named(world(), name, at);
    if (parent) zem_scene::set_parent(world(), e, *parent, 1000);
    names_[name] = e;
    return e;
  }
  void volume(Entity e, zem_gamesys::rig::RigShape shape) {
    RigVolume v;
    v.shape = shape;
    world().insert(e, std::move(v));
  }

  std::string name_of(std::optional<Entity> e) {
    if (!e) return "";
    for (const auto& [name, entity] : names_)
      if (entity == *e) return name;
    return "?";
  }

  // The scene view as the frame fills it before the rig overlay.
  RenderView framed_view() {
    RenderView view;
    if (state_.selection && !state_.playing) view.selected = zem_scene::collect_descendants(world(), *state_.selection);
    return view;
  }

  EditorState state_;
  std::map<std::string, Entity> names_;
};

struct Shape {
  MeshKind kind;
  bool selected_color;
  friend bool operator==(const Shape&, const Shape&) = default;
};

std::vector<Shape> shapes_of(const RenderView& view) {
  std::vector<Shape> out;
  for (const OverlayMesh& m : view.overlays) {
    EXPECT_TRUE(m.color == kSelectedVolumeColor || m.color == kOtherVolumeColor);
    out.push_back({m.kind, m.color == kSelectedVolumeColor});
  }
  return out;
}

TEST_F(RigScene, TheTargetFollowsTheSelectionAndTheOverlayShowsItsVolumes) {
  constexpr MeshKind kCyl = MeshKind::Cylinder, kSph = MeshKind::Sphere, kCube = MeshKind::Cube;
  struct Case {
    const char* selection;  // "" none, "dead" a despawned entity
    bool rig_mode;
    bool playing;
    const char* target;
    bool can_enter;
    const char* status;
    bool keeps_highlight;
    const char* ghosted;
    std::vector<Shape> shapes;
  };
  const std::vector<Case> cases = {
      {"", false, false, "", false, "", true, "", {}},
      {"dead", true, false, "", false, "", true, "", {}},
      {"Empty", true, false, "", false, "", true, "", {}},
      // A rigged ancestor without a Model is no target.
      {"LooseBone", true, false, "", false, "", true, "", {}},
      // The walk stops at the nearest model, which has no rig.
      {"PropBone", true, false, "", false, "", true, "", {}},
      // A model that is also a volume is never walked up from.
      {"Hybrid", true, false, "", true, "Hybrid", true, "", {}},
      {"Rock", true, false, "", true, "Rock", true, "", {}},
      {"Crate", false, false, "Crate", true, "", true, "", {{kCube, true}}},
      // A rig without volumes: see-through, no highlight, no shapes.
      {"Statue", true, false, "Statue", true, "", false, "Statue", {}},
      // Outside Rig mode a selected capsule shows alone; the model shows nothing.
      {"Arm", false, false, "Body", true, "", true, "", {{kCyl, true}, {kSph, true}, {kSph, true}}},
      {"Body", false, false, "Body", true, "", true, "", {}},
      {"Hand", false, false, "Body", true, "", true, "", {{kSph, true}}},
      // In Rig mode every volume of the rig, depth first; Ghost has no
      // GlobalTransform and is skipped.
      {"Body",
       true,
       false,
       "Body",
       true,
       "",
       false,
       "Body",
       {{kCyl, false}, {kSph, false}, {kSph, false}, {kSph, false}, {kCube, false}, {kSph, false}}},
      {"Arm",
       true,
       false,
       "Body",
       true,
       "",
       false,
       "Body",
       {{kCyl, true}, {kSph, true}, {kSph, true}, {kSph, false}, {kCube, false}, {kSph, false}}},
      // While playing nothing is added and the mode is not offered.
      {"Arm", true, true, "Body", false, "", true, "", {}},
      {"Rock", false, true, "", false, "Rock", true, "", {}},
  };

  Entity dead = world().spawn_entity();
  world().insert(dead, Model{});
  world().insert(dead, Rig{});
  world().despawn_entity(dead);
  // The freed index is taken again by an entity of another generation.
  Entity reused = world().spawn_entity();
  world().insert(reused, Model{});
  world().insert(reused, Rig{});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selection) + (c.rig_mode ? " in Rig mode" : "") + (c.playing ? " playing" : ""));
    const std::string selection = c.selection;
    state_.selection = selection.empty()     ? std::nullopt
                       : selection == "dead" ? std::optional(dead)
                                             : std::optional(named(selection));
    state_.rig_mode = c.rig_mode;
    state_.playing = c.playing;

    EXPECT_EQ(name_of(selected_rig_target(state_)), c.target);
    EXPECT_EQ(can_enter_rig_mode(state_), c.can_enter);
    EXPECT_EQ(name_of(selection_rig_status(state_)), c.status);

    RenderView view = framed_view();
    const std::vector<Entity> highlight = view.selected;
    update_rig_mode(state_, view);
    if (c.keeps_highlight) {
      EXPECT_EQ(view.selected, highlight);
    } else {
      EXPECT_TRUE(view.selected.empty());
    }
    EXPECT_EQ(name_of(view.ghosted.empty() ? std::nullopt : std::optional(view.ghosted.front())), c.ghosted);
    EXPECT_LE(view.ghosted.size(), 1u);
    EXPECT_EQ(shapes_of(view), c.shapes);
  }
}

TEST_F(RigScene, ShapesArePlacedByTheVolumesWorldMatrix) {
  auto near = [](const glm::mat4& a, const glm::mat4& b) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (std::abs(a[i][j] - b[i][j]) > 1e-5f) return false;
    return true;
  };
  state_.rig_mode = true;
  state_.selection = named("Body");
  RenderView view;
  update_rig_mode(state_, view);
  ASSERT_EQ(view.overlays.size(), 6u);

  // The arm: at (1, 1, 0) in the world, its Y axis turned onto -X.
  const glm::mat4 arm = world().get<zem_scene::GlobalTransform>(named("Arm"))->matrix;
  const glm::mat4 turned = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.0f)) *
                           glm::mat4_cast(glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
  ASSERT_TRUE(near(arm, turned));
  // A capsule of radius 0.1 and length 0.6: a cylinder of its length and
  // two caps at its segment's ends, 0.3 along the local Y axis.
  EXPECT_TRUE(near(view.overlays[0].model, arm * glm::scale(glm::mat4(1.0f), glm::vec3(0.2f, 0.6f, 0.2f))));
  const glm::mat4 cap = glm::scale(glm::mat4(1.0f), glm::vec3(0.2f));
  EXPECT_TRUE(near(view.overlays[1].model, arm * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.3f, 0.0f)) * cap));
  EXPECT_TRUE(near(view.overlays[2].model, arm * glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.3f, 0.0f)) * cap));
  EXPECT_NEAR(view.overlays[1].model[3].x, 0.7f, 1e-5f);
  EXPECT_NEAR(view.overlays[2].model[3].x, 1.3f, 1e-5f);
  // A sphere's diameter and a box's full extents.
  const glm::mat4 hand = world().get<zem_scene::GlobalTransform>(named("Hand"))->matrix;
  EXPECT_TRUE(near(view.overlays[3].model, hand * glm::scale(glm::mat4(1.0f), glm::vec3(0.1f))));
  const glm::mat4 prop_bone = world().get<zem_scene::GlobalTransform>(named("PropBone"))->matrix;
  EXPECT_TRUE(near(view.overlays[4].model, prop_bone * glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f))));
}

}  // namespace
}  // namespace zem_editor
