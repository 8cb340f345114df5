/*
 * Runs the deform system on small rigs and checks what it writes to the shared Deformed resource.
 * A rig's mesh is cached by source, its rest pose is captured on the first frame and its vertices
 * are skinned again when an input changes, which the tests follow through the revision number.
 * Further tests cover disabled rigs, link lengths, a failure halfway, files that appear or change
 * on disk, and the installed systems.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <glm/geometric.hpp>

#include "rig_fixture.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_core/app.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_resource/resources.hpp"
#include "zem_rigg/module.hpp"

namespace {

using namespace rig_test;
using zem_gamesys::rig::Rig;

// Two volumes in a line: the root at y = -0.25 and the tip 0.5 above it, at y = 0.25. The link
// length of 0.5 is what the length test expects back.
struct OneBone : RigWorld {
  Entity rig_entity, root, tip;
  OneBone() {
    rig_entity = rig(at(0, 0, 0), zem_gamesys::MeshKind::Cylinder);
    root = zem_rigg::spawn_rig_volume(world, rig_entity, "Root", RigSphere{0.3f}, at(0, -0.25f, 0));
    tip = zem_rigg::spawn_rig_volume(world, root, "Tip", RigSphere{0.3f}, at(0, 0.5f, 0));
  }
};

TEST(DeformRigs, CapturesRestThenProducesOnlyOnChange) {
  OneBone r;
  // The volumes have no rest yet; this frame captures it from where they stand, which is why the
  // output equals the source mesh.
  r.frame();
  EXPECT_TRUE(r.world.get<RigVolume>(r.tip)->rest.has_value());
  const auto* first = r.deformed(r.rig_entity);
  ASSERT_NE(first, nullptr);
  const auto& mesh = *r.world.resource<zem_rigg::RigRuntime>()->meshes.at("builtin:Cylinder").mesh;
  ASSERT_EQ(first->vertices.size(), mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {  // at rest: the rest mesh
    ASSERT_NEAR(glm::distance(first->vertices[i].position, mesh.vertices[i].position), 0.0f, 1e-6f) << i;
    ASSERT_NEAR(glm::distance(first->vertices[i].normal, mesh.vertices[i].normal), 0.0f, 1e-6f) << i;
  }
  EXPECT_EQ(first->parts.size(), 1u);
  EXPECT_FALSE(first->colors.has_value());
  // Kept as a copy, because later frames may rewrite the entry that first points to.
  const auto revision = first->revision;
  r.frame();
  // Nothing moved, so the frame must not produce a new mesh; a raised revision would signal a
  // change that did not happen.
  EXPECT_EQ(r.deformed(r.rig_entity)->revision, revision);

  // Turning the tip changes the mesh; the weights stay.
  r.world.get_mut<Transform>(r.tip)->rotation = glm::angleAxis(0.5f, glm::vec3(1, 0, 0));
  r.frame();
  EXPECT_GT(r.deformed(r.rig_entity)->revision, revision);
  EXPECT_NE(r.deformed(r.rig_entity)->vertices, mesh.vertices);

  // The weight view colours the mesh.
  *r.world.resource_mut<zem_rigg::RigPreview>() = {true, r.rig_entity, r.tip, true, false};
  r.frame();
  ASSERT_TRUE(r.deformed(r.rig_entity)->colors.has_value());
  // One colour for each vertex, in step with the position array.
  EXPECT_EQ(r.deformed(r.rig_entity)->colors->size(), mesh.vertices.size());
}

TEST(DeformRigs, DisabledRigLosesOnlyItsOwnEntry) {
  OneBone r;
  const Entity other = r.world.spawn_entity();
  // An entry owned by someone else in the same resource. 77 is a marker that shows whether the
  // system touched it.
  r.world.resource_mut<zem_render::draw::Deformed>()->meshes[other].revision = 77;
  r.frame();
  ASSERT_NE(r.deformed(r.rig_entity), nullptr);
  zem_gamesys::set_feature_disabled(r.world, r.rig_entity, "rig", true);
  r.frame();
  EXPECT_EQ(r.deformed(r.rig_entity), nullptr);
  // The cached weights go together with the output, so nothing of the disabled rig lingers in the
  // runtime.
  EXPECT_TRUE(r.world.resource<zem_rigg::RigRuntime>()->skins.empty());
  ASSERT_NE(r.deformed(other), nullptr);
  EXPECT_EQ(r.deformed(other)->revision, 77u);
}

TEST(DeformRigs, KeepsLinkLengthsUnlessFitting) {
  OneBone r;
  r.frame();
  // Something outside the rig moved but was not propagated yet.
  const Entity bystander = zem_scene::spawn_named(r.world, "Bystander", at(1, 1, 1));
  // Left unpropagated on purpose: its world matrix still says (1, 1, 1), and a propagation of the
  // whole world would turn it into (5, 5, 5).
  r.world.get_mut<Transform>(bystander)->translation = {5, 5, 5};

  r.world.get_mut<Transform>(r.tip)->translation = {0, 2, 0};
  // Called directly instead of through frame(), so that only the system's own propagation is seen.
  zem_rigg::deform_rigs(r.world);
  // The tip was pulled to 2 along the link; the direction is kept and the length returns to 0.5.
  // In the world that is -0.25 + 0.5 = 0.25.
  EXPECT_NEAR(r.world.get<Transform>(r.tip)->translation.y, 0.5f, 1e-6f);
  EXPECT_NEAR(world_position(r.world, r.tip).y, 0.25f, 1e-6f);        // the rig's subtree was propagated
  EXPECT_EQ(world_position(r.world, bystander), glm::vec3(1, 1, 1));  // nothing else

  *r.world.resource_mut<zem_rigg::RigPreview>() = {true, r.rig_entity, std::nullopt, false, true};
  r.world.get_mut<Transform>(r.tip)->translation = {0, 2, 0};
  r.frame();
  // While fitting, volumes may be placed freely, so the stretched link of 2 is left as it is.
  EXPECT_EQ(r.world.get<Transform>(r.tip)->translation.y, 2.0f);
}

TEST(DeformRigs, PutsItsResourcesBackWhenItFails) {
  OneBone r;
  r.frame();
  {
    // A borrow held across the system makes its Transform access fail.
    auto held = r.world.get_mut<Transform>(r.tip);
    EXPECT_THROW(zem_rigg::deform_rigs(r.world), zem::Panic);
  }
  // The inner scope has released the borrow by now. The resources must be present again and the
  // last good mesh still there, or one failed frame would break the ones after it.
  EXPECT_TRUE(r.world.try_resource<zem_rigg::RigRuntime>());
  EXPECT_TRUE(r.world.try_resource<zem_render::draw::Deformed>());
  EXPECT_NE(r.deformed(r.rig_entity), nullptr);
}

// Gives each test its own folder under the system's temporary directory, named after the seed and
// the test so that tests do not share files.
class ImportedRig : public ::testing::Test {
protected:
  std::filesystem::path root;
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("zem_rigg_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The seed can repeat between runs, so leftovers of an aborted run are removed first.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "models");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  // An OBJ of `triangles` triangles, stamped `age` seconds in the past.
  void write_obj(int triangles, int age) {
    const auto path = root / "models" / "arm.obj";
    {
      std::ofstream out(path);
      for (int i = 0; i < triangles; ++i) out << "v " << i << " 0 0\nv " << i << " 1 0\nv " << i + 1 << " 0 0\n";
      // OBJ indices start at 1 and no corners are shared, so the second triangle is "f 4 5 6" and
      // n triangles give 3n vertices.
      for (int i = 0; i < triangles; ++i) out << "f " << 3 * i + 1 << " " << 3 * i + 2 << " " << 3 * i + 3 << "\n";
    }
    // Stamped after the stream has closed, since its final write would reset the time. Explicit
    // ages keep two quick writes apart even on a file system with coarse timestamps.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
  }
};

TEST_F(ImportedRig, LateFileIsPickedUpAndReimportReplacesTheMesh) {
  RigWorld r;
  r.world.insert_resource(zem_resource::Resources(root));
  const Entity rig = r.rig();
  r.world.get_mut<zem_gamesys::Model>(rig)->mesh_asset = "models/arm.obj";
  {
    // The capture is limited to this scope. A missing file is only a warning and produces no
    // entry, and the rig must try again on a later frame.
    zem::testing::LogCapture log("zem_rigg");
    r.frame();  // not there yet
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines().front().starts_with("warning|rig: ")) << log.lines().front();
  }
  EXPECT_EQ(r.deformed(rig), nullptr);

  write_obj(1, 100);
  r.frame();
  ASSERT_NE(r.deformed(rig), nullptr);
  EXPECT_EQ(r.deformed(rig)->vertices.size(), 3u);
  const auto& cached = r.world.resource<zem_rigg::RigRuntime>()->meshes.at("models/arm.obj");
  EXPECT_EQ(cached.mesh->bounds_max, glm::vec3(1, 1, 0));

  // The path is the same but the stamp is 50 seconds newer than the first, which marks the cached
  // mesh as outdated.
  write_obj(2, 50);  // imported again
  r.frame();
  ASSERT_NE(r.deformed(rig), nullptr);
  EXPECT_EQ(r.deformed(rig)->vertices.size(), 6u);
  // The weights must be rebuilt with the mesh: three old weights cannot serve six vertices.
  EXPECT_EQ(r.world.resource<zem_rigg::RigRuntime>()->skins.at(rig).weights.size(), 6u);
}

TEST(RiggModule, InstallsResourcesAndSystems) {
  zem_core::App app;
  zem_rigg::install_rigg(app);
  EXPECT_TRUE(app.world.try_resource<zem_rigg::RigRuntime>());
  EXPECT_TRUE(app.world.try_resource<zem_rigg::RigPreview>());
  EXPECT_TRUE(app.world.try_resource<zem_render::draw::Deformed>());
  std::vector<std::pair<std::string, bool>> systems;
  for (const auto& stage : app.schedule())
    for (const auto& s : stage.systems) systems.emplace_back(s.name, s.play_only);
  // The order matters: animation writes the transforms that the deform system then reads. Only the
  // animation is limited to play, so edits to a rig still show while nothing is playing.
  EXPECT_EQ(systems, (std::vector<std::pair<std::string, bool>>{{"animate_rigs", true}, {"deform_rigs", false}}));
}

}  // namespace
