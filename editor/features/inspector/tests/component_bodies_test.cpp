/*
 * Drives the Inspector's component bodies as a user would and checks what ends up in the
 * component. A test sets a panel's draw callback to one body, runs frames by typing, clicking or
 * choosing on a marked field, and reads the stored value back. Drawing alone can change data,
 * since out-of-range values are pulled in when their row is shown, so several tests run a frame
 * with no input and compare before and after. The callbacks capture the test's locals by
 * reference, so those have to outlive the panel's last frame.
 */
#include "zem_editor_inspector/component_bodies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/testing/inspector_panel.hpp"
#include "zem_editor_kit/write_back.hpp"
#include "zem_fog/fog.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_particles/particles.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_rigg/edit.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using testing::InspectorPanel;
using zem_ecs::Entity;
using zem_gamesys::shadow::ShadowCaster;
using zem_gamesys::shadow::ShadowSettings;
using zem_scene::Transform;

// Stands for a broken stored number. It compares unequal even to itself, so a test that expects it
// to survive has to compare bits.
constexpr float kBodiesNaN = std::numeric_limits<float>::quiet_NaN();

// One object in a World of its own, and a panel drawing a body for it.
struct Body {
  // Declared before the object, whose initializer spawns from this world. Members are built in the
  // order they are declared, so swapping the two would use the world before it exists.
  zem_ecs::World world;
  Entity object = world.spawn_entity();
  InspectorPanel panel;
};

// ---------------------------------------------------------------- Transform

TEST(TransformBody, TypedRotationIsStoredAsAQuaternionAndShownAnew) {
  // A quaternion keeps no count of turns, so the typed 200 degrees comes back as 200 - 360 = -160,
  // the same rotation about X.
  Body b;
  b.world.insert(b.object, Transform{});
  b.panel.draw = [&] { transform_inspector(b.world, b.object, std::nullopt); };
  b.panel.type_number("inspector_rotation_x", "200");
  const glm::quat q = b.world.get<Transform>(b.object)->rotation;
  const glm::vec3 shown = euler_degrees(q);
  EXPECT_NEAR(shown.x, -160.0f, 1e-3f);
  EXPECT_NEAR(shown.y, 0.0f, 1e-3f);
  EXPECT_NEAR(shown.z, 0.0f, 1e-3f);
  // q and -q are the same rotation, so the dot product may be 1 or -1; the absolute value accepts
  // both.
  EXPECT_NEAR(std::abs(glm::dot(q, glm::angleAxis(glm::radians(200.0f), glm::vec3(1, 0, 0)))), 1.0f, 1e-6f);
}

// Checks the axis order against a product of three single-axis turns, then checks the way back to
// degrees.
TEST(TransformBody, EulerAnglesAreIntrinsicXThenYThenZ) {
  // Y stays within 90 degrees either way and X and Z within 180. Beyond that another triple
  // describes the same rotation, and the way back could return that one instead.
  const std::vector<glm::vec3> angles = {{10, 20, 30}, {-45, 80, 120}, {170, -30, -100}, {0, 0, 0}};
  for (const glm::vec3& a : angles) {
    const glm::quat q = rotation_from_euler_degrees(a);
    const glm::quat want = glm::angleAxis(glm::radians(a.x), glm::vec3(1, 0, 0)) *
                           glm::angleAxis(glm::radians(a.y), glm::vec3(0, 1, 0)) *
                           glm::angleAxis(glm::radians(a.z), glm::vec3(0, 0, 1));
    EXPECT_NEAR(std::abs(glm::dot(q, want)), 1.0f, 1e-6f);
    const glm::vec3 back = euler_degrees(q);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], a[i], 2e-3f) << i;
  }
}

TEST(TransformBody, TouchingAFieldWithoutMovingKeepsTheQuaternionBitForBit) {
  Body b;
  Transform t;
  // An arbitrary rotation: converting it to degrees and back would be likely to change its last
  // bits, which the comparison below would catch.
  t.rotation = glm::normalize(glm::quat(0.7f, 0.11f, -0.33f, 0.29f));
  t.translation = {kBodiesNaN, 1.0f, 2.0f};
  b.world.insert(b.object, t);
  b.panel.draw = [&] { transform_inspector(b.world, b.object, std::nullopt); };
  // The first frame runs before the count is taken, so anything written merely by showing the body
  // isn't blamed on the presses.
  b.panel.frame();
  const auto before = b.world.changes<Transform>();
  for (const char* field : {"inspector_rotation_x", "inspector_rotation_y", "inspector_rotation_z"})
    b.panel.press_without_moving(field);
  const Transform after = *b.world.get<Transform>(b.object);
  // Compared by bits because a tiny drift must fail here, and because the NaN in the translation
  // below would fail an ordinary comparison.
  EXPECT_TRUE(same_bits(after.rotation, t.rotation));
  EXPECT_TRUE(same_bits(after.translation, t.translation)) << "an unranged NaN stays as it is";
  // The change count also catches a write that stores the same value again, which the comparisons
  // above can't see.
  EXPECT_EQ(b.world.changes<Transform>(), before) << "nothing was written";
}

TEST(TransformBody, ScaleHasNoRange) {
  Body b;
  b.world.insert(b.object, Transform{});
  b.panel.draw = [&] { transform_inspector(b.world, b.object, std::nullopt); };
  // A negative scale mirrors the object and zero flattens it; both are stored as typed, and the
  // untouched X stays 1.
  b.panel.type_number("inspector_scale_y", "-2");
  b.panel.type_number("inspector_scale_z", "0");
  EXPECT_EQ(b.world.get<Transform>(b.object)->scale, glm::vec3(1.0f, -2.0f, 0.0f));
}

// A rig of three chained volumes in the editor's World.
struct RigChain {
  // Declared before the world reference, which is bound to the world inside this state.
  EditorState state = new_editor_state();
  zem_ecs::World& world = state.app->world;
  Entity rig, shoulder, elbow, hand;
  RigChain() {
    Transform place;
    // The rig is moved and scaled so that mixing up local and world positions would show in the
    // results.
    place.translation = {1, 2, 3};
    place.scale = glm::vec3(1.5f);
    rig = zem_scene::spawn_named(world, "Rigged", place);
    world.insert(rig, zem_gamesys::Model{});
    world.insert(rig, zem_gamesys::rig::Rig{});
    // Each volume is the parent of the next, and its offset is local to that parent. Both links
    // are 0.5 long, the second because 0.4 and 0.3 make a right triangle with 0.5; the rig's scale
    // of 1.5 turns them into 0.75 in the world.
    shoulder = zem_rigg::spawn_rig_volume(world, rig, "Shoulder", zem_gamesys::rig::RigSphere{0.1f}, at(0, 1, 0));
    elbow = zem_rigg::spawn_rig_volume(world, shoulder, "Elbow", zem_gamesys::rig::RigSphere{0.1f}, at(0.5f, 0, 0));
    hand = zem_rigg::spawn_rig_volume(world, elbow, "Hand", zem_gamesys::rig::RigSphere{0.1f}, at(0.4f, -0.3f, 0));
    // Binding comes after all three volumes exist. The propagation that follows fills in the world
    // matrices, which position() reads.
    zem_rigg::bind_rig_volumes(world, rig);
    zem_scene::propagate_transforms(world);
  }
  static Transform at(float x, float y, float z) {
    Transform t;
    t.translation = {x, y, z};
    return t;
  }
  // The fourth column of the matrix is the world translation. It is as fresh as the last
  // propagate_transforms call.
  glm::vec3 position(Entity e) const { return glm::vec3(world.get<zem_scene::GlobalTransform>(e)->matrix[3]); }
};

TEST(TransformBody, ARigVolumePositionEditDragsItsChain) {
  RigChain c;
  // The link lengths are measured before the edit, as what the drag has to preserve.
  const float upper = glm::distance(c.position(c.shoulder), c.position(c.elbow));
  const float lower = glm::distance(c.position(c.elbow), c.position(c.hand));
  InspectorPanel panel([&] {
    transform_inspector(c.world, c.hand, c.rig);
    // Propagated inside the draw callback, so the world positions checked below already include
    // the edit.
    zem_scene::propagate_transforms(c.world);
  });
  // The new local position, through the parent's world matrix, is where
  // the volume goes; its parents follow at their link lengths.
  const glm::vec3 target =
      glm::vec3(c.world.get<zem_scene::GlobalTransform>(c.elbow)->matrix * glm::vec4(2.0f, -0.3f, 0.0f, 1.0f));
  // X alone is typed, so Y keeps its -0.3. The target was worked out beforehand because the drag
  // moves the elbow whose matrix it uses. In the rig's units it lies about 2.5 from the shoulder
  // while the two links reach 1.0, so the shoulder has to move as well.
  panel.type_number("inspector_position_x", "2");
  EXPECT_NEAR(glm::distance(c.position(c.hand), target), 0.0f, 1e-4f) << "one typed number is one drag";
  EXPECT_NEAR(glm::distance(c.position(c.shoulder), c.position(c.elbow)), upper, 1e-5f);
  EXPECT_NEAR(glm::distance(c.position(c.elbow), c.position(c.hand)), lower, 1e-5f);
  EXPECT_NE(c.world.get<Transform>(c.elbow)->translation, RigChain::at(0.5f, 0, 0).translation)
      << "the parent volume was pulled along";
}

// ---------------------------------------------------------------- Camera

TEST(CameraBody, AKindSwitchGivesTheFixedDefaults) {
  Body b;
  // None of the three numbers is a default, so the check after switching there and back tells
  // defaults from remembered values.
  b.world.insert(b.object, zem_gamesys::Camera{zem_gamesys::Perspective{70.0f, 0.2f, 900.0f}});
  b.panel.draw = [&] { camera_inspector(b.world, b.object); };
  b.panel.click("inspector_2d_ortho");
  EXPECT_EQ(b.world.get<zem_gamesys::Camera>(b.object)->projection,
            (zem_gamesys::Projection{zem_gamesys::Orthographic{10.0f, -100.0f, 100.0f}}))
      << "the orthographic near of -100 is neither shown nor clamped";
  // Switching back doesn't bring back the 70, 0.2 and 900 from the start; they were lost with the
  // first switch.
  b.panel.click("inspector_perspective");
  EXPECT_EQ(b.world.get<zem_gamesys::Camera>(b.object)->projection,
            (zem_gamesys::Projection{zem_gamesys::Perspective{50.0f, 0.05f, 500.0f}}));
}

TEST(CameraBody, ClipPlanesArePulledIntoTheirRanges) {
  Body b;
  // The near plane of 0 lies below its range and the far plane of 200000 above it. One frame
  // without input is enough to pull in both.
  b.world.insert(b.object, zem_gamesys::Camera{zem_gamesys::Perspective{50.0f, 0.0f, 200000.0f}});
  b.panel.draw = [&] { camera_inspector(b.world, b.object); };
  b.panel.frame();
  EXPECT_EQ(b.world.get<zem_gamesys::Camera>(b.object)->projection,
            (zem_gamesys::Projection{zem_gamesys::Perspective{50.0f, 0.001f, 100000.0f}}));
}

// ---------------------------------------------------------------- shadows

TEST(ShadowSettingsBody, BudgetInMegabytes) {
  // The results follow from 16 bytes per vertex: 4194304 * 16 is exactly 64 MB, and 100000 * 16 is
  // about 1.53 MB, shown as 2. The largest count needs a product wider than 32 bits to come out as
  // 65536.
  EXPECT_EQ(vertex_budget_megabytes(4194304), 64u);
  EXPECT_EQ(vertex_budget_megabytes(100000), 2u);
  EXPECT_EQ(vertex_budget_megabytes(98304), 2u) << "1.5 MB rounds away from zero";
  EXPECT_EQ(vertex_budget_megabytes(0xffffffffu), 65536u);

  ShadowSettings settings;
  InspectorPanel panel([&] { shadow_settings_inspector(settings); });
  panel.frame();
  // Showing a rounded number of megabytes must not write that number back, or opening the section
  // would alter the budget.
  EXPECT_EQ(settings.vertex_budget, 4194304u) << "64 MB shown, nothing written";
  panel.type_number("inspector_budget", "65");
  // One megabyte holds 65536 vertices, and 65 * 65536 = 4259840.
  EXPECT_EQ(settings.vertex_budget, 4259840u);

  settings.vertex_budget = 100000;  // 1.53 MB: below the slider's 4
  panel.frame();
  // Raised to the slider's lowest step: 4 * 65536 = 262144.
  EXPECT_EQ(settings.vertex_budget, 262144u);
  settings.caster_budget = 0;
  settings.max_volume_lights = 9;
  panel.frame();
  EXPECT_EQ(settings.caster_budget, 1u);
  EXPECT_EQ(settings.max_volume_lights, 4u);
}

// Runs both mask widgets on a copy of the mask and clicks the button marked 3, which belongs to
// bit 2, value 4.
TEST(LayerMasks, AClickFlipsOneLayerAndHighBitsStay) {
  struct Case {
    bool caster_section;  // layer_mask_buttons under "object_layers", else layer_mask_field
    std::uint32_t mask;
    std::uint32_t want;
  };
  // Bit 20 lies above the sixteen layers a new light has switched on; it has to come through a
  // click unchanged.
  const std::uint32_t high = 1u << 20;
  // The first case sets the bit, 1 becoming 5; the second clears it, 5 becoming 1; the third
  // clears it with all 32 bits set, leaving 0xfffffffb.
  const std::vector<Case> cases = {
      {true, 1u | high, 5u | high},
      {false, 0b101u | high, 0b001u | high},
      {true, 0xffffffffu, 0xfffffffbu},
  };
  for (const Case& c : cases) {
    std::uint32_t mask = c.mask;
    InspectorPanel panel([&] {
      if (c.caster_section) {
        layer_mask_buttons("object_layers", mask);
      } else {
        layer_mask_field("light_caster_layers", mask);
      }
    });
    panel.click(c.caster_section ? "inspector_object_layers_3" : "inspector_light_caster_layers_3");
    EXPECT_EQ(mask, c.want) << c.mask;
  }
}

TEST(ShadowsBody, TheTransparencyNoteFollowsTheModelsAlpha) {
  // The two values sit on either side of the switch: the note shows at 0.998 and is gone at 0.999.
  for (const auto& [alpha, shown] : {std::pair{0.998f, true}, std::pair{0.999f, false}}) {
    Body b;
    zem_gamesys::Model model;
    model.color.a = alpha;
    b.world.insert(b.object, model);
    ShadowCaster caster;
    bool note_shown = false;
    b.panel.draw = [&] { shadow_caster_inspector(b.world, b.object, caster); };
    b.panel.frame();
    // The note's text is the last thing drawn: find it among the recorded
    // draw commands' vertices by its colour.
    const ImU32 muted = to_gui(inspector_colors().muted);
    for (const auto& list : b.panel.gui.record())
      for (const ImDrawVert& v : list->VtxBuffer) note_shown |= v.col == muted;
    EXPECT_EQ(note_shown, shown) << alpha;
  }
}

TEST(LightShadowBlock, RowsFollowTechniqueSceneAndCastShadows) {
  using zem_gamesys::SceneShadowTechnique;
  using zem_gamesys::ShadowTechnique;
  struct Case {
    ShadowTechnique technique;
    SceneShadowTechnique scene;
    bool cast;
    // Whether the row that offers to cast shadows is expected, and whether the shadow volume rows
    // are. No case below expects both.
    bool cast_row, volume_rows;
  };
  // A light's own technique counts before the scene's, which matters under Inherit. The volume
  // rows need Volume as the resulting technique and a light that casts; with casting off, the cast
  // row takes their place. A scene set to Disabled shows the cast row either way.
  const std::vector<Case> cases = {
      {ShadowTechnique::Disabled, SceneShadowTechnique::Volume, true, false, false},
      {ShadowTechnique::Inherit, SceneShadowTechnique::PerLight, false, false, false},
      {ShadowTechnique::Inherit, SceneShadowTechnique::Disabled, true, true, false},
      {ShadowTechnique::Inherit, SceneShadowTechnique::Disabled, false, true, false},
      {ShadowTechnique::Inherit, SceneShadowTechnique::ShadowMap, false, true, false},
      {ShadowTechnique::Inherit, SceneShadowTechnique::ShadowMap, true, false, false},
      {ShadowTechnique::Inherit, SceneShadowTechnique::Volume, true, false, true},
      {ShadowTechnique::Inherit, SceneShadowTechnique::Volume, false, true, false},
      {ShadowTechnique::Volume, SceneShadowTechnique::PerLight, false, true, false},
      {ShadowTechnique::Volume, SceneShadowTechnique::PerLight, true, false, true},
      {ShadowTechnique::RayTraced, SceneShadowTechnique::PerLight, true, false, false},
  };
  for (const Case& c : cases) {
    zem_gamesys::Light light;
    light.shadow.technique = c.technique;
    light.cast_shadows = c.cast;
    ShadowSettings scene;
    scene.technique = c.scene;
    InspectorPanel panel([&] { light_shadow_settings(light, scene); });
    panel.frame();
    // Names the failing case by its numbers: light technique, scene technique and whether it
    // casts.
    const std::string which = std::to_string(static_cast<int>(c.technique)) + "/" +
                              std::to_string(static_cast<int>(c.scene)) + "/" + std::to_string(c.cast);
    EXPECT_EQ(panel.rect("inspector_cast_shadows").has_value(), c.cast_row) << which;
    EXPECT_EQ(panel.rect("inspector_distance").has_value(), c.volume_rows) << which;
    // The technique choice has to stay in each case, or a light set to Disabled could not be
    // changed back.
    EXPECT_TRUE(panel.rect("inspector_light_shadow_technique")) << which;
  }
}

TEST(LightShadowBlock, VolumeParametersStayInRange) {
  zem_gamesys::Light light;
  light.shadow.technique = zem_gamesys::ShadowTechnique::Volume;
  // Above the limit of 8 on purpose, to see when the value is pulled in.
  light.shadow.soft.samples = 12;
  ShadowSettings scene;
  InspectorPanel panel([&] { light_shadow_settings(light, scene); });
  panel.frame();
  // A value is pulled in by its own row, so while the row is hidden the 12 stays in the light.
  EXPECT_EQ(light.shadow.soft.samples, 12u) << "the Size row is hidden while soft shadows are off";
  panel.type_number("inspector_distance", "150000");
  EXPECT_EQ(light.shadow.max_distance, 100000.0f);
  panel.type_number("inspector_volume_bias", "-1");
  EXPECT_EQ(light.shadow.volume_bias, 0.0f);
  panel.click("inspector_soft_(area_light)");
  EXPECT_TRUE(light.shadow.soft.enabled);
  // The click switches soft shadows on; one more frame makes sure the Size row has been drawn and
  // has limited the samples to 8.
  panel.frame();
  EXPECT_EQ(light.shadow.soft.samples, 8u);
  panel.choose("inspector_light_shadow_debug", "Caster bounds");
  EXPECT_EQ(light.shadow.debug, zem_gamesys::ShadowDebug::Bounds);
}

TEST(LightBody, KindDecidesTheRowsAndStoredValuesStay) {
  Body b;
  zem_gamesys::Light light;
  light.kind = zem_gamesys::LightKind::Spot;
  // Below the range of the cone row, which raises it to 1 the first time the spot light is shown.
  light.cone_angle = 0.0f;
  // Off from the start, so the last check can tell that changing the kind doesn't switch shadows
  // back on.
  light.cast_shadows = false;
  b.world.insert(b.object, light);
  b.panel.draw = [&] { light_inspector(b.world, b.object); };
  b.panel.frame();
  EXPECT_EQ(b.world.get<zem_gamesys::Light>(b.object)->cone_angle, 1.0f);
  EXPECT_TRUE(b.panel.rect("inspector_cone"));
  b.panel.choose("inspector_light_kind", "Point (Orb)");
  // Draws the body again after the choice, so the rows checked below belong to the point light.
  b.panel.frame();
  EXPECT_EQ(b.world.get<zem_gamesys::Light>(b.object)->kind, zem_gamesys::LightKind::Point);
  EXPECT_TRUE(b.panel.rect("inspector_range"));
  EXPECT_FALSE(b.panel.rect("inspector_cone"));
  EXPECT_FALSE(b.world.get<zem_gamesys::Light>(b.object)->cast_shadows);
}

// ---------------------------------------------------------------- emitters

TEST(EmitterBodies, NumberRowsRoundAndClamp) {
  struct Case {
    // Picks which emitter's body is drawn; some field marks, such as the lifetime, exist in both.
    bool fog;
    const char* field;
    const char* typed;
    // Gives each field back as a float, so whole counts and fractions share one table.
    std::function<float(const Body&)> read;
    float want;
  };
  auto particles = [](const Body& b) { return *b.world.get<zem_gamesys::particles::ParticleEmitter>(b.object); };
  auto fog = [](const Body& b) { return *b.world.get<zem_gamesys::fog::FogEmitter>(b.object); };
  // Halves round up here, 12.5 to 13, while 12.4 goes to 12. The lowest lifetime differs between
  // the two kinds: 0.01 for particles and 0.05 for fog.
  const std::vector<Case> cases = {
      {false, "inspector_burst", "12.5", [&](const Body& b) { return float(particles(b).burst); }, 13.0f},
      {false, "inspector_burst", "12.4", [&](const Body& b) { return float(particles(b).burst); }, 12.0f},
      {false, "inspector_spread", "250", [&](const Body& b) { return particles(b).spread_degrees; }, 180.0f},
      {false, "inspector_lifetime", "0", [&](const Body& b) { return particles(b).lifetime; }, 0.01f},
      {true, "inspector_lifetime", "0", [&](const Body& b) { return fog(b).lifetime; }, 0.05f},
      {true, "inspector_shadow_samples", "40", [&](const Body& b) { return float(fog(b).shadow_samples); }, 16.0f},
      {true, "inspector_variation", "-3", [&](const Body& b) { return fog(b).size_variation; }, 0.0f},
  };
  for (const Case& c : cases) {
    // A new object for each case, so a value typed in one can't affect the next.
    Body b;
    bool restart = false;
    b.world.insert(b.object, zem_gamesys::particles::ParticleEmitter{});
    b.world.insert(b.object, zem_gamesys::fog::FogEmitter{});
    b.panel.draw = [&] {
      if (c.fog) {
        fog_emitter_inspector(b.world, b.object, {}, restart);
      } else {
        particle_emitter_inspector(b.world, b.object, {}, restart);
      }
    };
    b.panel.type_number(c.field, c.typed);
    EXPECT_EQ(c.read(b), c.want) << c.field << " " << c.typed;
  }
}

TEST(EmitterBodies, StoredValuesOutsideTheBoundsArePulledInWhenShown) {
  Body b;
  zem_gamesys::fog::FogEmitter low;
  low.shadow_samples = 0;
  // A NaN is neither below nor above a limit, so the row has to treat it specially; it ends up at
  // the lower bound of 0.
  low.density = kBodiesNaN;
  b.world.insert(b.object, low);
  bool restart = false;
  b.panel.draw = [&] { fog_emitter_inspector(b.world, b.object, {}, restart); };
  b.panel.frame();
  EXPECT_EQ(b.world.get<zem_gamesys::fog::FogEmitter>(b.object)->shadow_samples, 1u);
  EXPECT_EQ(b.world.get<zem_gamesys::fog::FogEmitter>(b.object)->density, 0.0f);
  // Put outside the range again behind the body's back, this time above it, to test the upper
  // limit of 16.
  b.world.get_mut<zem_gamesys::fog::FogEmitter>(b.object)->shadow_samples = 20;
  b.panel.frame();
  EXPECT_EQ(b.world.get<zem_gamesys::fog::FogEmitter>(b.object)->shadow_samples, 16u);
  // The count is taken after the value has been pulled in. A body that wrote the limit again in
  // each frame would keep raising it and mark the component as changed without end.
  const auto settled = b.world.changes<zem_gamesys::fog::FogEmitter>();
  b.panel.frame();
  EXPECT_EQ(b.world.changes<zem_gamesys::fog::FogEmitter>(), settled) << "pulled in once, then at rest";
}

TEST(EmitterBodies, FogStyleButtonsSelectOneKind) {
  Body b;
  b.world.insert(b.object, zem_gamesys::fog::FogEmitter{});
  bool restart = false;
  b.panel.draw = [&] { fog_emitter_inspector(b.world, b.object, {}, restart); };
  b.panel.click("inspector_style_ghost");
  EXPECT_EQ(b.world.get<zem_gamesys::fog::FogEmitter>(b.object)->kind, zem_gamesys::fog::FogKind::Ghost);
  // A second click on the chosen style must leave it chosen: the buttons select one kind and don't
  // toggle.
  b.panel.click("inspector_style_ghost");
  EXPECT_EQ(b.world.get<zem_gamesys::fog::FogEmitter>(b.object)->kind, zem_gamesys::fog::FogKind::Ghost);
}

TEST(EmitterBodies, RestartDropsTheRuntimeStateEvenWhileNotEmitting) {
  for (bool fog : {false, true}) {
    Body b;
    zem_gamesys::particles::ParticleEmitter particles;
    particles.enabled = false;
    b.world.insert(b.object, particles);
    zem_gamesys::fog::FogEmitter clouds;
    clouds.enabled = false;
    b.world.insert(b.object, clouds);
    // Both runtime states are put in by hand, as no simulation runs here, so each pass can also
    // show that the other emitter's state is left alone.
    b.world.insert(b.object, zem_particles::ParticleState{});
    b.world.insert(b.object, zem_fog::FogState{});
    b.panel.draw = [&] {
      // Starts as false in each frame, so a request lasts for the frame of the click and the state
      // isn't dropped again afterwards.
      bool restart = false;
      if (fog) {
        fog_emitter_inspector(b.world, b.object, {}, restart);
        // The body merely raises the flag; dropping the state is up to the caller, here as in the
        // particle branch.
        if (restart) drop_fog_state(b.world, b.object);
      } else {
        particle_emitter_inspector(b.world, b.object, {}, restart);
        if (restart) drop_particle_state(b.world, b.object);
      }
    };
    b.panel.click("inspector_restart");
    // In the particle pass fog is false, so the particle state must be gone and the fog state
    // still there; the fog pass expects the reverse.
    EXPECT_EQ(b.world.has<zem_particles::ParticleState>(b.object), fog);
    EXPECT_EQ(b.world.has<zem_fog::FogState>(b.object), !fog);
  }
  // The particle button carries the mark outside tools look for.
  Body b;
  b.world.insert(b.object, zem_gamesys::particles::ParticleEmitter{});
  bool restart = false;
  b.panel.draw = [&] { particle_emitter_inspector(b.world, b.object, {}, restart); };
  EXPECT_TRUE(b.panel.shows("particles_restart"));
}

// ---------------------------------------------------------------- Audio Source

TEST(AudioSourceBody, FalloffGainFollowsItsCurve) {
  using zem_gamesys::audio::Rolloff;
  struct Case {
    Rolloff rolloff;
    float min, max, distance, gain;
  };
  // With t as the part of the way left to the maximum, Linear gives t and Smooth t * t * (3 - 2t):
  // at 5.75 t is 14.25 / 19 = 0.75, and Smooth gives 0.84375. Inverse takes min / distance and
  // rescales it to reach 0 at the maximum: at 2 that is (0.5 - 0.05) / 0.95.
  const std::vector<Case> cases = {
      {Rolloff::Linear, 1, 20, 0.5f, 1.0f},
      {Rolloff::Linear, 1, 20, 5.75f, 0.75f},
      {Rolloff::Linear, 1, 20, 10.5f, 0.5f},
      {Rolloff::Linear, 1, 20, 20.0f, 0.0f},
      {Rolloff::Linear, 1, 20, 30.0f, 0.0f},
      {Rolloff::Smooth, 1, 20, 5.75f, 0.84375f},
      {Rolloff::Smooth, 1, 20, 10.5f, 0.5f},
      {Rolloff::Smooth, 1, 20, 15.25f, 0.15625f},
      {Rolloff::Inverse, 1, 20, 1.0f, 1.0f},
      {Rolloff::Inverse, 1, 20, 2.0f, 0.45f / 0.95f},
      {Rolloff::Inverse, 1, 20, 10.0f, 0.05f / 0.95f},
      {Rolloff::Inverse, 0, 20, 0.005f, 1.0f},  // min 0 starts falling at 0.01
      {Rolloff::Inverse, 0, 20, 0.02f, (0.5f - 0.0005f) / 0.9995f},
      {Rolloff::Linear, 5, 5, 5.005f, 0.5f},  // max no further than min + 0.01
  };
  for (const Case& c : cases) {
    zem_gamesys::audio::AudioSource s;
    s.spatial = true;
    s.rolloff = c.rolloff;
    s.min_distance = c.min;
    s.max_distance = c.max;
    EXPECT_NEAR(falloff_gain(s, c.distance), c.gain, 1e-4f)
        << static_cast<int>(c.rolloff) << " " << c.min << ".." << c.max << " at " << c.distance;
    // A sound that isn't spatial keeps full gain at each distance, including those past the
    // maximum.
    s.spatial = false;
    EXPECT_EQ(falloff_gain(s, c.distance), 1.0f);
  }
}

TEST(AudioSourceBody, DistancesVolumeAndPitchStayInRange) {
  zem_gamesys::audio::AudioSource source;
  source.spatial = true;
  source.min_distance = 1.0f;
  source.max_distance = 20.0f;
  // The volume and the pitch are both out of range, and the first frame sets them to 0 and 3
  // without input.
  source.volume = kBodiesNaN;
  source.pitch = 5.0f;
  AudioSourceInputs io;
  InspectorPanel panel([&] { audio_source_inspector(source, io); });
  panel.frame();
  EXPECT_EQ(source.volume, 0.0f);
  EXPECT_EQ(source.pitch, 3.0f);
  // The new minimum passes the maximum of 20, which is pushed along to stay 0.1 above it. The
  // typed value wins and isn't cut back.
  panel.type_number("inspector_min_dist", "50");
  EXPECT_EQ(source.min_distance, 50.0f);
  EXPECT_FLOAT_EQ(source.max_distance, 50.1f);
  panel.choose("inspector_audio_rolloff", "Linear");
  EXPECT_EQ(source.rolloff, zem_gamesys::audio::Rolloff::Linear);
  panel.click("audio_spatial");
  EXPECT_FALSE(source.spatial);
  EXPECT_FALSE(panel.shows("inspector_min_dist"));
  EXPECT_EQ(source.min_distance, 50.0f) << "hidden values stay";
}

TEST(AudioSourceBody, PlayControlsOnlyWhilePlaying) {
  zem_gamesys::audio::AudioSource source;
  source.clip = "sounds/a.wav";
  AudioSourceInputs io;
  // An entity made up for the test. The body isn't given a World, so the handle is merely carried
  // into the command.
  io.object = zem_ecs::Entity{3, 1};
  InspectorPanel panel([&] { audio_source_inspector(source, io); });
  EXPECT_FALSE(panel.shows("inspector_audio_play"));
  // The panel's callback reads io by reference, so this takes effect in the next frame it draws.
  io.game_playing = true;
  panel.click("inspector_audio_play");
  ASSERT_TRUE(io.play_request);
  EXPECT_EQ(*io.play_request, zem_gamesys::audio::SoundCommand{zem_gamesys::audio::PlaySource{io.object}});
  // Cleared so that the next check can't be met by the request left from the first click.
  io.play_request.reset();
  // The same button now has to ask for a stop, as the sound is already running.
  io.sound_playing = true;
  panel.click("inspector_audio_play");
  EXPECT_EQ(*io.play_request, zem_gamesys::audio::SoundCommand{zem_gamesys::audio::StopSource{io.object}});
}

}  // namespace
}  // namespace zem_editor
