// The Post-Processing Volume, Physics, Collider, Path and Diagram bodies on
// working copies, as their host hands them over, and putting a texture on
// the selection.
#include "zem_editor_inspector/component_bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

using testing::InspectorPanel;
using zem_gamesys::physics::Collider;
using zem_gamesys::physics::CylinderShape;
using zem_gamesys::physics::RigidBody;
using zem_gamesys::physics::SphereShape;
using zem_gamesys::post::Override;
using zem_gamesys::post::PostVolume;
using zem_gamesys::post::VolumeShape;

// A body drawn over a copy that the test keeps.
template <typename T>
struct Copy {
  // The draw callbacks hold this by reference, so a Copy must stay where it is once draw is set.
  // Being declared before the panel, it also outlives it.
  T value;
  InspectorPanel panel;
};

TEST(PostVolumeBody, GlobalHidesAffectAndBlendButKeepsThem) {
  Copy<PostVolume> v{PostVolume{}, {}};
  // Objects and 7 are set by hand so that they can be compared after the click: choosing Global
  // may hide the two rows but must not reset what they edit.
  v.value.affect = zem_gamesys::post::VolumeAffect::Objects;
  v.value.blend_distance = 7.0f;
  v.panel.draw = [&] { post_volume_section_body(v.value); };
  EXPECT_TRUE(v.panel.shows("inspector_objects_inside"));
  EXPECT_TRUE(v.panel.rect("inspector_blend"));
  // A volume doesn't start out as Global, which is why both rows could be seen above.
  v.panel.click("volume_shape_global");
  EXPECT_EQ(v.value.shape, VolumeShape::Global);
  EXPECT_FALSE(v.panel.shows("inspector_objects_inside"));
  EXPECT_FALSE(v.panel.rect("inspector_blend"));
  EXPECT_EQ(v.value.affect, zem_gamesys::post::VolumeAffect::Objects);
  EXPECT_EQ(v.value.blend_distance, 7.0f);
}

// A fresh volume's glow isn't on, so its rows begin hidden. The intensity is set before the first
// frame and must come through both On and Off unchanged, so that switching an effect off loses no
// settings.
TEST(PostVolumeBody, AGroupShowsItsRowsOnlyWhileOn) {
  Copy<PostVolume> v{PostVolume{}, {}};
  v.value.effects.glow.intensity = 3.5f;
  v.panel.draw = [&] { post_volume_section_body(v.value); };
  EXPECT_FALSE(v.panel.shows("inspector_intensity"));
  v.panel.click("fx_glow_on");
  EXPECT_EQ(v.value.effects.glow.mode, Override::On);
  EXPECT_TRUE(v.panel.rect("inspector_intensity")) << "the rows show in the click's frame";

  // "Off" hides them in the frame of its click; the values stay.
  v.panel.click("fx_glow_off");
  EXPECT_EQ(v.value.effects.glow.mode, Override::Off);
  EXPECT_FALSE(v.panel.rect("inspector_intensity"));
  EXPECT_EQ(v.value.effects.glow.intensity, 3.5f);
}

TEST(PostVolumeBody, ShadowSamplesAreWholeAndWithinOneTo32) {
  // Each pair is the stored number and the number after drawing: 0 rises to 1, 40 falls to 32, and
  // 7 and 1 are in range and stay.
  for (const auto& [stored, shown] : {std::pair{0u, 1u}, std::pair{40u, 32u}, std::pair{7u, 7u}, std::pair{1u, 1u}}) {
    SCOPED_TRACE(stored);
    Copy<PostVolume> v{PostVolume{}, {}};
    // The fog must be on, since a group's rows are drawn only then, and it is the drawing of the
    // row that corrects the number.
    v.value.effects.fog.mode = Override::On;
    v.value.effects.fog.shadow_samples = stored;
    v.panel.draw = [&] { post_volume_section_body(v.value); };
    // One frame with no input is enough: the body writes the corrected count back into the copy as
    // it draws.
    v.panel.frame();
    EXPECT_EQ(v.value.effects.fog.shadow_samples, shown);
  }
}

// The inputs work in both directions. The collider flag and the velocity tell the body what to
// show, and world_settings_request carries the button's click back to the host.
TEST(PhysicsBody, RowsFollowTheKindAndTheInputs) {
  Copy<RigidBody> b{RigidBody{}, {}};
  b.value.mass = 4.0f;
  PhysicsSectionInputs io;
  b.panel.draw = [&] { rigid_body_section_body(b.value, io); };
  EXPECT_TRUE(b.panel.shows("inspector_mass"));
  EXPECT_TRUE(b.panel.rect("inspector_needs_collider"));
  EXPECT_FALSE(b.panel.rect("inspector_velocity"));
  // A kinematic body hides its mass row, but the 4 stays stored for a change back to dynamic.
  b.panel.click("inspector_kinematic");
  EXPECT_FALSE(b.panel.shows("inspector_mass"));
  EXPECT_EQ(b.value.mass, 4.0f);
  // draw holds io by reference, so the next frame sees these changes: the collider hint goes away
  // and the velocity row appears.
  io.has_collider = true;
  io.velocity = glm::vec3(0.0f, -9.81f, 0.0f);
  EXPECT_FALSE(b.panel.shows("inspector_needs_collider"));
  EXPECT_TRUE(b.panel.rect("inspector_velocity"));
  b.panel.click("inspector_world_settings");
  EXPECT_TRUE(io.world_settings_request);
}

// Checks a wide and a narrow panel, so the three choices must fit or wrap instead of running past
// the edge.
TEST(PhysicsBody, TheKindChoicesStayWholeInANarrowPanel) {
  for (const float width : {560.0f, 240.0f}) {
    SCOPED_TRACE(width);
    Copy<RigidBody> b{RigidBody{}, {}};
    b.panel.size.x = width;
    PhysicsSectionInputs io;
    b.panel.draw = [&] { rigid_body_section_body(b.value, io); };
    b.panel.frame();
    // The usable right edge is the width less the window's padding; a padding of 8 would put it at
    // 232 in the 240 panel. The half pixel allowed below covers rounding.
    const float right = width - b.panel.gui.raw()->Style.WindowPadding.x;
    for (const char* name : {"inspector_dynamic", "inspector_kinematic", "inspector_static"}) {
      const auto r = b.panel.rect(name);
      // An ASSERT, because the next line reads the rectangle.
      ASSERT_TRUE(r) << name;
      EXPECT_LE(r->Max.x, right + 0.5f) << name;
    }
    // Static is the last of the three choices, and it must still take a click at the narrow width.
    b.panel.click("inspector_static");
    EXPECT_EQ(b.value.kind, zem_gamesys::physics::BodyKind::Static);
  }
}

// The speed is the vector's length: 3, 4, 0 gives the root of 9 + 16, which is 5.00. The two
// spaces before the bracket are part of the text.
TEST(PhysicsBody, VelocityReadsWithTwoDecimalsAndTheSpeed) {
  EXPECT_EQ(velocity_text({0.0f, -9.81f, 0.0f}), "0.00, -9.81, 0.00  (9.81 u/s)");
  EXPECT_EQ(velocity_text({3.0f, 4.0f, 0.0f}), "3.00, 4.00, 0.00  (5.00 u/s)");
}

TEST(ColliderBody, TheShapeListResetsSizesAndFitFollowsTheMesh) {
  Copy<Collider> c{Collider{}, {}};
  c.value.shape = SphereShape{3.0f};
  c.value.offset = {1.0f, 2.0f, 3.0f};
  std::optional<zem_gamesys::MeshKind> mesh;
  c.panel.draw = [&] { collider_section_body(c.value, mesh); };
  EXPECT_FALSE(c.panel.shows("inspector_fit_to_mesh")) << "no model, no fit";
  // The shape is a sphere already, yet choosing Sphere again still brings the size back from 3 to
  // 0.5.
  c.panel.choose("inspector_collider_shape", "Sphere");
  EXPECT_EQ(c.value.shape, (zem_gamesys::physics::ColliderShape(SphereShape{0.5f})));

  // draw reads mesh by reference, so setting it is what makes the fit button appear. Fitting to a
  // torus gives a cylinder of 0.3 and 0.5, the same as default_collider gives, and also sets the
  // offset of 1, 2, 3 back to zero.
  mesh = zem_gamesys::MeshKind::Torus;
  c.panel.click("inspector_fit_to_mesh");
  EXPECT_EQ(c.value.shape, (zem_gamesys::physics::ColliderShape(CylinderShape{0.3f, 0.5f})));
  EXPECT_EQ(c.value.offset, glm::vec3(0.0f));

  c.panel.choose("inspector_collider_shape", "Capsule");
  // A height of -1 is raised to 0.001, so a capsule never gets a zero or negative height from this
  // field. std::get throws if the choice above did not make a capsule.
  c.panel.type_number("inspector_height", "-1");
  EXPECT_EQ(std::get<zem_gamesys::physics::CapsuleShape>(c.value.shape).height, 0.001f);
}

// Sketch only raises the flag that the host passed in, and the forty points stay as they are.
// Emptying them takes the separate clear button.
TEST(PathBody, SketchRaisesTheRequestAndClearEmptiesThePoints) {
  Copy<zem_gamesys::physics::PathFollow> p{{}, {}};
  p.value.points.assign(40, glm::vec3(1.0f));
  bool canvas = false;
  p.panel.draw = [&] { path_follow_section_body(p.value, canvas); };
  p.panel.click("inspector_sketch");
  EXPECT_TRUE(canvas);
  EXPECT_EQ(p.value.points.size(), 40u);
  p.panel.click("inspector_clear_points");
  EXPECT_TRUE(p.value.points.empty());
  p.panel.click("inspector_ping-pong");
  EXPECT_EQ(p.value.mode, zem_gamesys::physics::PathLoop::PingPong);
}

TEST(DiagramBody, NoneEmptiesTheGraphAndTheButtonFlipsTheView) {
  Copy<zem_gamesys::bridge::Diagram> d{{"diagrams/a.zdiagram"}, {}};
  const std::vector<std::string> files = {"diagrams/a.zdiagram", "diagrams/b.zdiagram"};
  bool view = false;
  // Made outside draw so that it lasts over the several frames a choice takes.
  Controls controls;
  d.panel.draw = [&] { diagram_section_body(d.value, files, view, controls); };
  d.panel.choose("inspector_diagram_graph", "diagrams/b.zdiagram");
  EXPECT_EQ(d.value.graph, "diagrams/b.zdiagram");
  // "None" is only the list's label; what gets stored is an empty path.
  d.panel.choose("inspector_diagram_graph", "None");
  EXPECT_EQ(d.value.graph, "");
  d.panel.click("inspector_diagram_view");
  EXPECT_TRUE(view);
}

// Walks one entity through the order of preference by taking its components away one at a time, so
// each step relies on the one before.
TEST(TextureAssignment, SpriteFirstThenModelElseTheStatusSaysWhy) {
  EditorState state = new_editor_state();
  zem_ecs::World& world = state.app->world;
  const auto status = [&] { return state.status ? state.status->text : std::string(); };

  apply_texture_to_selection(state, "sprites/a.png");
  EXPECT_EQ(status(), "Select a sprite or model first.");

  const zem_ecs::Entity both = zem_scene::spawn_named(world, "Both", zem_scene::Transform{});
  // With both components present only the sprite takes the texture, and the model's stays empty.
  world.insert(both, zem_gamesys::Sprite{});
  world.insert(both, zem_gamesys::Model{});
  state.selection = both;
  apply_texture_to_selection(state, "sprites/a.png");
  EXPECT_EQ(world.get<zem_gamesys::Sprite>(both)->texture, "sprites/a.png");
  EXPECT_EQ(world.get<zem_gamesys::Model>(both)->texture, "");
  EXPECT_EQ(status(), "Texture set to sprites/a.png");

  // Without the sprite, the same call on the same selection falls through to the model.
  world.remove<zem_gamesys::Sprite>(both);
  apply_texture_to_selection(state, "sprites/b.png");
  EXPECT_EQ(world.get<zem_gamesys::Model>(both)->texture, "sprites/b.png");

  // The entity is still alive and selected, so the status names the missing components instead of
  // asking for a selection.
  world.remove<zem_gamesys::Model>(both);
  apply_texture_to_selection(state, "sprites/c.png");
  EXPECT_EQ(status(), "The selected object has no Sprite or Model to put a texture on");

  // The selection still holds the removed entity; one that is no longer alive is treated like no
  // selection at all.
  world.despawn_entity(both);
  apply_texture_to_selection(state, "sprites/c.png");
  EXPECT_EQ(status(), "Select a sprite or model first.");
}

}  // namespace
}  // namespace zem_editor
