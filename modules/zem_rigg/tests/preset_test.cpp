#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "rig_fixture.hpp"
#include "zem_rigg/preset.hpp"

namespace {

using namespace rig_test;
using zem_gamesys::rig::RigBox;
using zem_rigg::PresetVolume;

// Adds a failure and still returns the first volume, so a missing name does not stop the other
// checks. The list must not be empty, and the reference lives only as long as the list.
const PresetVolume& by_name(const std::vector<PresetVolume>& v, std::string_view name) {
  for (const auto& p : v)
    if (p.name == name) return p;
  ADD_FAILURE() << "no volume " << name;
  return v.front();
}

glm::vec3 pos(const PresetVolume& p) { return glm::vec3(p.placement[3]); }

void expect_near(const glm::vec3& a, const glm::vec3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Bounds (-0.5, 0, -0.25)..(0.5, 2, 0.25): h = 2, w = 1, arms down.
TEST(HumanoidPreset, WorkedExampleGivesItsVolumes) {
  const auto v = zem_rigg::humanoid_preset({-0.5f, 0.0f, -0.25f}, {0.5f, 2.0f, 0.25f});
  ASSERT_EQ(v.size(), 27u);
  const char* names[] = {"Hips",       "Spine_01",   "Spine_02", "Spine_03",   "Chest",      "Neck",    "Head",
                         "L_Shoulder", "L_UpperArm", "L_Elbow",  "L_Forearm",  "L_Wrist",    "L_Hand",  "L_Thigh",
                         "L_Knee",     "L_Shin",     "L_Ankle",  "R_Shoulder", "R_UpperArm", "R_Elbow", "R_Forearm",
                         "R_Wrist",    "R_Hand",     "R_Thigh",  "R_Knee",     "R_Shin",     "R_Ankle"};
  // The order is checked as well as the names, so adding or moving a volume means changing this
  // table.
  for (std::size_t i = 0; i < 27; ++i) EXPECT_EQ(v[i].name, names[i]);
  EXPECT_FALSE(v[0].parent.has_value());
  EXPECT_EQ(by_name(v, "Chest").parent, "Spine_03");
  EXPECT_EQ(by_name(v, "R_Thigh").parent, "Hips");
  EXPECT_EQ(by_name(v, "R_Shin").parent, "R_Knee");

  // The hips stand at 0.53 of the height: 0.53 * 2 = 1.06.
  expect_near(pos(by_name(v, "Hips")), {0, 1.06f, 0});
  EXPECT_FLOAT_EQ(std::get<RigSphere>(by_name(v, "Hips").shape).radius, 0.14f);
  EXPECT_NEAR(by_name(v, "Hips").falloff, 0.12f, 1e-6f);
  const auto& spine = by_name(v, "Spine_01");
  expect_near(pos(spine), {0, 1.17f, 0});
  EXPECT_NEAR(std::get<RigCapsule>(spine.shape).radius, 0.14f, 1e-6f);
  EXPECT_NEAR(std::get<RigCapsule>(spine.shape).length, 0.07f, 1e-6f);
  expect_near(pos(by_name(v, "L_Shoulder")), {-0.22f, 1.62f, 0});
  const auto& upper = by_name(v, "L_UpperArm");
  expect_near(pos(upper), {-0.27f, 1.45f, 0});
  EXPECT_NEAR(std::get<RigCapsule>(upper.shape).length, 0.2144f, 1e-4f);
  // The capsule's local Y runs down the arm. From the shoulder to the capsule's centre is (-0.05,
  // -0.17), of length 0.1772, which normalises to (-0.2822, -0.9594).
  expect_near(glm::vec3(upper.placement[1]), {-0.2822f, -0.9594f, 0}, 1e-4f);
  expect_near(pos(by_name(v, "L_Hand")), {-0.37f, 0.88f, 0});
  expect_near(pos(by_name(v, "R_Ankle")), {0.14f, 0.10f, 0});
  const auto& chest = std::get<RigBox>(by_name(v, "Chest").shape);
  expect_near(chest.size, {0.4f, 0.24f, 0.22f});
  EXPECT_NEAR(by_name(v, "Neck").falloff, 0.7f * 0.12f, 1e-6f);
}

TEST(HumanoidPreset, ArmLayoutFollowsWidth) {
  // Exactly 0.55 h wide: arms down.
  auto down = zem_rigg::humanoid_preset({-0.55f, 0, 0}, {0.55f, 2, 0});
  expect_near(pos(by_name(down, "R_Hand")), {0.37f, 0.88f, 0});
  // Very wide: the hands stop at 0.97 * 0.6 * h from the centre line.
  auto wide = zem_rigg::humanoid_preset({-3, 0, 0}, {3, 2, 0});
  expect_near(pos(by_name(wide, "L_Hand")), {-0.97f * 0.6f * 2, 0.79f * 2, 0});
  // Narrow T-pose: still spread to 0.97 * 0.3 * h.
  auto narrow = zem_rigg::humanoid_preset({-0.56f, 0, 0}, {0.56f, 2, 0});
  expect_near(pos(by_name(narrow, "R_Hand")), {0.97f * 0.3f * 2, 0.79f * 2, 0});
  // Floor at y = 5 and an off-centre model.
  auto raised = zem_rigg::humanoid_preset({1, 5, 2}, {2, 7, 4});
  // x and z come from the middle of the box and the height is measured from its floor: 5 + 1.06 =
  // 6.06.
  expect_near(pos(by_name(raised, "Hips")), {1.5f, 5 + 0.53f * 2, 3});
  // Degenerate height: raised to 0.001, sizes stay positive.
  auto flat = zem_rigg::humanoid_preset({0, 0, 0}, {0, 0, 0});
  EXPECT_GT(std::get<RigSphere>(flat[0].shape).radius, 0.0f);
}

TEST(HumanoidPreset, BuildsTheHierarchyAtThePlacements) {
  RigWorld w;
  const Entity rig = w.rig(at(3, 0, 1));
  const Entity group = zem_rigg::build_rig_volumes(w.world, rig, {-0.5f, 0, -0.25f}, {0.5f, 2, 0.25f});
  EXPECT_EQ(zem_scene::children_of(w.world, rig).back(), group);
  // The group only holds the volumes together; it is no volume itself, and rig_volumes has to look
  // through it to find the 27 below.
  EXPECT_FALSE(w.world.has<RigVolume>(group));
  const auto volumes = zem_rigg::rig_volumes(w.world, rig);
  ASSERT_EQ(volumes.size(), 27u);
  zem_scene::propagate_transforms(w.world);
  const auto preset = zem_rigg::humanoid_preset({-0.5f, 0, -0.25f}, {0.5f, 2, 0.25f});
  for (const Entity v : volumes) {
    const std::string name = w.world.get<zem_scene::Name>(v)->text;
    // Placements are in rig space, so the rig's own matrix goes in front. A match means the nested
    // local transforms multiply back to the intended places.
    const glm::mat4 expected = zem_scene::transform_to_matrix(at(3, 0, 1)) * by_name(preset, name).placement;
    const glm::mat4 actual = w.world.get<zem_scene::GlobalTransform>(v)->matrix;
    for (int c = 0; c < 4; ++c) expect_near(glm::vec3(actual[c]), glm::vec3(expected[c]), 1e-5f);
    // Building does not bind; the rest stays empty until a separate step sets it.
    EXPECT_FALSE(w.world.get<RigVolume>(v)->rest.has_value());
  }
}

struct FakeEditor : zem_rigg::RigEditorHost {
  zem_ecs::World* w;
  // The outer optional tells whether select was called at all, the inner one whether it chose an
  // entity or cleared the selection.
  std::optional<std::optional<Entity>> selection;
  std::string status;
  zem_ecs::World& world() override { return *w; }
  void select(std::optional<Entity> e) override { selection = e; }
  void set_status(std::string text) override { status = std::move(text); }
};

TEST(HumanoidPreset, ApplyWaitsForTheMeshThenBindsAndSelectsHips) {
  RigWorld w;
  const Entity rig = w.rig({}, zem_gamesys::MeshKind::Cylinder);
  FakeEditor editor;
  editor.w = &w.world;
  zem_rigg::apply_humanoid_preset(editor, rig);
  // No frame has run, so the rig's mesh is not cached and there are no bounds to fit. The command
  // only reports this: it neither selects nor spawns anything.
  EXPECT_EQ(editor.status, zem_rigg::kPresetStillLoading);
  EXPECT_FALSE(editor.selection.has_value());
  EXPECT_EQ(zem_scene::collect_descendants(w.world, rig).size(), 1u);

  w.frame();  // caches the mesh
  // A copy, since the next frame may rewrite the entry.
  const zem_render::draw::DeformedMesh before = *w.deformed(rig);
  zem_rigg::apply_humanoid_preset(editor, rig);
  EXPECT_EQ(editor.status, zem_rigg::kPresetAdded);
  // Tests both layers: select was called, and with an entity.
  ASSERT_TRUE(editor.selection && *editor.selection);
  EXPECT_EQ(w.world.get<zem_scene::Name>(**editor.selection)->text, "Hips");
  for (const Entity v : zem_rigg::rig_volumes(w.world, rig)) EXPECT_TRUE(w.world.get<RigVolume>(v)->rest.has_value());
  // Bound where they stand: the mesh does not move.
  w.frame();
  const auto* after = w.deformed(rig);
  ASSERT_EQ(after->vertices.size(), before.vertices.size());
  for (std::size_t i = 0; i < before.vertices.size(); ++i)
    expect_near(after->vertices[i].position, before.vertices[i].position, 1e-5f);
}

}  // namespace
