// A scene with every record of the format at values other than its defaults.
#pragma once

#include "zem_gamesys/scene_file/scene_file.hpp"

namespace zem_gamesys::scene_file::test_data {

// Returns three entities: the root carries one of each attachment the scene uses, while "Child"
// and "Cylinder" hold the shape and camera alternatives that cannot sit in the root at the same
// time, such as the sphere and cylinder colliders. scene_file_test.cpp compares this scene with
// two stored documents, the golden text and its array form, so a changed value here needs both of
// them renewed.
inline SceneFile kitchen_sink() {
  SceneFile s;
  EntityData root;
  root.id = 0;
  // A quote, a backslash, a letter outside ASCII and a tab: the characters that make a JSON writer
  // choose between escaping and passing through.
  root.name = "Root \"quoted\" \\ é\t";
  root.enabled = false;
  root.disabled = {"Physics", "fog"};
  root.transform.translation = {1.5f, -2.0f, 0.1f};
  // glm::quat takes w first, while the document writes w last (the identity is 0, 0, 0, 1). This
  // is a quarter turn about Y: w and y are both 0.7071068, the cosine and sine of 45 degrees.
  root.transform.rotation = glm::quat(0.7071068f, 0.0f, 0.7071068f, 0.0f);
  root.transform.scale = {2.0f, 2.0f, 0.5f};
  root.camera = Camera{Orthographic{12.0f, 0.1f, 250.0f}, {0.1f, 0.2f, 0.3f, 0.5f}, false};
  root.interface = InterfaceAttachment{"ui/hud.xui"};
  Model m;
  m.mesh = MeshKind::Torus;
  m.mesh_asset = "models/ship.glb";
  m.animation = "Fly";
  m.animation_speed = -0.5f;
  m.animation_loop = false;
  m.animation_enabled = false;
  m.color = {0.25f, 0.5f, 0.75f, 0.875f};
  m.texture = "textures/ship.png";
  m.fragment_shader = "shaders/glow.wgsl";
  m.unlit = true;
  m.visible = false;
  root.model = m;
  // Records filled by position follow the member order of their struct. Reordering members there
  // shifts the values here, and silently so where neighbours share a type.
  root.sprite = Sprite{{2.0f, 3.0f}, {0.5f, 0.5f, 0.5f, 0.25f}, "sprites/a.png", true, true, false};
  particles::ParticleEmitter pe;
  pe.enabled = false;
  pe.rate = 20000.0f;
  pe.burst = 7;
  pe.lifetime = 3.5f;
  pe.speed = 0.0f;
  pe.direction = {1.0f, 0.0f, 0.0f};
  pe.spread_degrees = 180.0f;
  pe.gravity = {0.0f, -9.81f, 0.0f};
  pe.size = 0.05f;
  pe.color = {0.1f, 0.9f, 0.3f, 0.6f};
  pe.texture = "textures/spark.png";
  root.particle_emitter = pe;
  fog::FogEmitter fe;
  fe.enabled = false;
  fe.kind = fog::FogKind::Radiance;
  fe.rate = 3.0f;
  fe.burst = 0;
  fe.lifetime = 60.0f;
  fe.size = 12.5f;
  fe.size_variation = 1.0f;
  fe.drift = {-1.0f, 0.0f, 2.0f};
  fe.turbulence = 20.0f;
  fe.density = 1.0f;
  fe.shadow_samples = 32;
  fe.shadow_softness = 0.0f;
  fe.color = {1.0f, 0.0f, 0.0f, 0.5f};
  fe.texture = "textures/cloud.png";
  root.fog_emitter = fe;
  Light l;
  l.kind = LightKind::Spot;
  // Zero range and the 500 degree cone lie outside what collect_lights passes on (it gives 0.1 and
  // at most 170), yet the round trip expects them back untouched. Clamping belongs to light
  // collection, not to the file.
  l.range = 0.0f;
  l.cone_angle = 500.0f;
  l.cast_shadows = false;
  l.cast_rays = true;
  l.cast_volumetric_shadows = true;
  l.shadow_bias = 0.001f;
  l.shadow_strength = 4.0f;
  l.volumetric_shadow_strength = 8.0f;
  l.color = {0.5f, 0.25f, 1.0f};
  l.intensity = 3.0f;
  l.shadow.technique = ShadowTechnique::RayTraced;
  l.shadow.intensity = 0.5f;
  l.shadow.max_distance = 100.0f;
  l.shadow.extrusion_distance = 50.0f;
  l.shadow.quality = ShadowQuality::Low;
  l.shadow.dynamic_updates = false;
  l.shadow.static_caching = false;
  l.shadow.caster_layers = 4294967295u;
  l.shadow.receiver_layers = 3;
  l.shadow.volume_bias = 0.05f;
  l.shadow.debug = ShadowDebug::BackFaces;
  l.shadow.soft = SoftShadow{true, 1.5f, 8};
  root.light = l;
  Script sc;
  sc.path = "scripts/player.x";
  sc.values["Speed"] = FieldValue(std::in_place_index<2>, 2.0);
  // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 does not fit
  // a signed 64-bit literal before the minus is applied.
  sc.values["count"] = FieldValue(std::in_place_index<1>, std::int64_t{-9223372036854775807 - 1});
  sc.values["alive"] = FieldValue(std::in_place_index<0>, true);
  sc.values["home"] = FieldValue(std::in_place_index<3>, std::array<double, 3>{1.5, 0.0, -2.0});
  sc.values["label"] = FieldValue(std::in_place_index<4>, std::string("hi\n"));
  // Under ordinary comparison -0.0 equals 0.0, so comparing scenes would not notice a lost sign.
  // The comparison of the written text does.
  sc.values["zero"] = FieldValue(std::in_place_index<2>, -0.0);
  root.script = sc;
  root.collider = physics::Collider{physics::CapsuleShape{2.0f, 0.5f}, {0.0f, 1.0f, 0.0f}, true, -1.0f, 2.0f, 255};
  root.rigid_body = physics::RigidBody{physics::BodyKind::Kinematic, 5.0f, 0.0f, 0.5f, 0.25f, true, true, true};
  root.path = physics::PathFollow{
      {{0, 0, 0}, {1, 2, 3}, {-4.5f, 0.25f, 1e-7f}}, -2.0f, physics::PathLoop::PingPong, false, false, false};
  terrain::Terrain t;
  t.size = 16.0f;
  t.resolution = 3;
  // Nine heights for a 3 by 3 grid. None has more than three decimals because the writer rounds
  // heights to thousandths: 0.1234 would come back as 0.123 and the round trip would no longer be
  // equal.
  t.heights = {0.0f, 0.123f, -0.5f, 1.0f, 2.25f, 0.001f, -3.0f, 7.5f, 10.0f};
  t.sand = {0.1f, 0.2f, 0.3f, 0.4f};
  t.grass = {0.5f, 0.6f, 0.7f, 0.8f};
  t.rock = {0.9f, 0.8f, 0.7f, 0.6f};
  t.snow = {0.5f, 0.4f, 0.3f, 0.2f};
  t.sand_height = 1.0f;
  t.snow_height = 20.0f;
  t.collide = false;
  root.terrain = t;
  root.audio =
      audio::AudioSource{"sounds/file.wav", 2.0f, 0.5f, true, false, true, 30.0f, 10.0f, audio::Rolloff::Smooth};
  post::PostVolume pv;
  pv.shape = post::VolumeShape::Sphere;
  pv.affect = post::VolumeAffect::Objects;
  pv.priority = -2147483647 - 1;
  pv.blend_distance = 0.0f;
  pv.weight = 0.5f;
  pv.effects.color = {post::Override::On, 0.5f, 1.5f, -1.0f};
  pv.effects.exposure = {post::Override::Off, 1.5f, post::Tonemap::None};
  pv.effects.glow = {post::Override::On, 2.0f, 0.25f, 0.75f};
  pv.effects.focus = {post::Override::On, 5.0f, 1.0f, 0.5f};
  pv.effects.ambient = {post::Override::Off, 1.0f, 2.0f, post::AoQuality::High};
  pv.effects.image = {post::Override::On, false, 0.75f};
  pv.effects.fog = {post::Override::On, 0.05f, {0.5f, 0.6f, 0.7f}, 0.25f, 200.0f, 0, 2.0f, 3.0f};
  root.post_volume = pv;
  root.diagram = bridge::Diagram{"diagrams/lift.zdiagram"};
  rig::Rig rg;
  rg.enabled = false;
  rg.preserve_volume = false;
  rig::RigClip clip;
  clip.name = "Walk";
  clip.length = 1.5f;
  clip.looping = false;
  // The second track has no keys, and further down come a clip of pure defaults and a pose without
  // entries, so empty lists are covered at each level of the rig.
  clip.tracks = {rig::RigTrack{"Spine_01",
                               {rig::RigKey{0.0f, {0, 0, 0}, glm::quat(1, 0, 0, 0), {1, 1, 1}},
                                rig::RigKey{0.5f, {0, 0.25f, 0}, glm::quat(0.5f, 0.5f, 0.5f, 0.5f), {1, 2, 1}}}},
                 rig::RigTrack{"Empty", {}}};
  rg.clips = {clip, rig::RigClip{}};
  rg.autoplay = "Walk";
  rg.poses = {rig::RigPose{"T", {rig::PoseEntry{"Spine_01", {1, 2, 3, 0, 0, 0, 1, 1, 1, 1}}}},
              rig::RigPose{"None", {}}};
  root.rig = rg;
  // glm matrices are given column by column, so the last four numbers (1, 2, 3, 1) are the
  // translation.
  root.rig_volume = rig::RigVolume{rig::RigBox{{0.4f, 0.6f, 0.2f}},
                                   3.0f,
                                   0.0f,
                                   glm::mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1),
                                   {"Spine_02", "Hand.L"}};
  root.shadow_caster = shadow::ShadowCaster{false, false, 65536};
  root.shadow_settings = shadow::ShadowSettings{SceneShadowTechnique::Volume, 0, 64 * 65536, 0};
  root.tags = {"player", "player", "realtime"};
  root.extra.entries["cinematic"] = zem_json::Object{{"shots", zem_json::Array{1, 2.5, "x", nullptr}}};
  // Keys are case sensitive: "Name" is not the fixed "name" and so lives among the extra entries.
  // An extra key spelled exactly like a fixed one would be dropped on writing and break the round
  // trip.
  root.extra.entries["Name"] = "capital";
  root.extra.entries["terrain_stitch_group"] = "group-a";
  s.entities.push_back(root);

  EntityData child;
  child.id = 1;
  child.name = "Child";
  // Refers to the root by its id.
  child.parent = 0;
  // An explicit true differs from an unset value, since the field is optional, and has to survive
  // as such.
  child.enabled = true;
  child.collider = physics::Collider{physics::SphereShape{0.25f}, {}, false, 0.6f, 0.1f, 3};
  // No matrix and no names here, in contrast to the root's volume, so both states of the optional
  // matrix are written.
  child.rig_volume = rig::RigVolume{rig::RigCapsule{0.05f, 0.3f}, 1.0f, 0.15f, std::nullopt, {}};
  child.camera = Camera{Perspective{60.0f, 0.1f, 100.0f}, {0, 0, 0, 1}, true};
  s.entities.push_back(child);

  EntityData other;
  other.id = 2;
  other.name = "Cylinder";
  other.collider = physics::Collider{physics::CylinderShape{3.0f, 1.0f}, {}, false, 0.6f, 0.1f, 0};
  other.rig_volume = rig::RigVolume{rig::RigSphere{0.2f}, 1.0f, 0.15f, std::nullopt, {}};
  s.entities.push_back(other);
  return s;
}

}  // namespace zem_gamesys::scene_file::test_data
