// Spawning documents into a World and collecting them back: the fixture
// round trip against a golden text, placement of duplicates, refused
// documents and despawning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include "kitchen_sink.hpp"
#include "support.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace {

using namespace zem_gamesys;
using namespace zem_gamesys::scene_file;
using zem_ecs::Entity;
using zem_ecs::World;
using zem_scene::Children;
using zem_scene::Name;
using zem_scene::RootOrder;

// Checks both directions between scene documents and a World: spawn_scene turns records into
// entities, and collect_scene or collect_current_scene turns entities back into records. The
// handles spawn_scene returns stand in the order of the document's records, so the tests pick
// entities by index. Most documents are built in place with record(); the larger ones come from a
// fixture file and from kitchen_sink(). Duplicating and despawning are then tried on hierarchies
// made the same way, looking at parent links, the order of children and RootOrder.
const std::string kTestData = ZEM_TEST_DATA;

// Reads the name without a check, so the entity must be alive and have a Name.
std::string name_of(const World& w, Entity e) { return w.get<Name>(e)->text; }

std::vector<std::string> names_of(const World& w, const std::vector<Entity>& list) {
  std::vector<std::string> out;
  for (Entity e : list) out.push_back(name_of(w, e));
  return out;
}

// Takes the order as given and moves no other root, so the caller picks a number that is still
// free.
Entity root(World& w, const char* name, std::uint32_t order) {
  Entity e = zem_scene::spawn_named(w, name, {});
  w.insert(e, RootOrder{order});
  return e;
}

// The parent is the id of another record, not its index in the document. Leaving it out makes the
// record a root.
EntityData record(std::uint32_t id, std::string name, std::optional<std::uint32_t> parent = std::nullopt) {
  EntityData d;
  d.id = id;
  d.name = std::move(name);
  d.parent = parent;
  return d;
}

// Set ZEM_UPDATE_GOLDEN=1 to rewrite the golden text after a deliberate
// change of the format.
TEST(SpawnScene, FixtureSpawnsIntoAWorldWithRootsAndCollectsToTheGoldenText) {
  auto scene = parse_scene_file(gamesys_test::read_file(kTestData + "/fixture.zscene"));
  ASSERT_TRUE(scene) << scene.error().to_string();

  World world;
  // These take the orders 0 and 1, so the roots of the fixture have to start at 2.
  root(world, "Existing 0", 0);
  root(world, "Existing 1", 1);
  auto spawned = spawn_scene(world, *scene);
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  ASSERT_EQ(spawned->size(), 6u);
  const Entity lamp = (*spawned)[0], house = (*spawned)[1], ground = (*spawned)[2];
  const Entity hidden = (*spawned)[3], hidden_camera = (*spawned)[4], door = (*spawned)[5];

  // New roots numbered after the two present, in document order; the
  // child listed before its parent is linked, children in document order.
  EXPECT_EQ(world.get<RootOrder>(house)->value, 2u);
  EXPECT_EQ(world.get<RootOrder>(ground)->value, 3u);
  EXPECT_EQ(world.get<RootOrder>(hidden)->value, 4u);
  EXPECT_FALSE(world.has<RootOrder>(lamp));
  EXPECT_EQ(world.get<Children>(house)->entities, (std::vector<Entity>{lamp, door}));
  EXPECT_EQ(zem_scene::children_of(world, hidden), std::vector<Entity>{hidden_camera});

  // The terrain grid is kept as written (three heights for a 2x2 grid:
  // terrain_grid() refuses it at every use); the size is raised to 0.1.
  auto terrain = world.get_cloned<terrain::Terrain>(ground);
  ASSERT_TRUE(terrain);
  EXPECT_EQ(terrain->resolution, 2u);
  EXPECT_EQ(terrain->heights, (std::vector<float>{1.5f, 2.25f, 3.0f}));
  EXPECT_FLOAT_EQ(terrain->size, 0.1f);

  // Extra keys, disabled features and the inactive subtree come through.
  EXPECT_EQ(world.get<ExtraData>(house)->entries.at("terrain_stitch_group"), zem_json::Value(3));
  EXPECT_TRUE(world.has<zem_scene::Inactive>(hidden));
  EXPECT_FALSE(world.has<zem_scene::Inactive>(door));  // "enabled": true inserts nothing
  EXPECT_FALSE(zem_scene::is_active_in_hierarchy(world, hidden_camera));
  // The camera's own entity is not the inactive one; it is ruled out because its parent is.
  EXPECT_EQ(active_camera(world), std::nullopt);

  // Transforms are propagated: the lamp sits 2.5 up in the scaled house.
  glm::vec4 lamp_at = world.get<zem_scene::GlobalTransform>(lamp)->matrix[3];
  // Column 3 of a glm matrix holds the translation, here the lamp's place in the world after its
  // parent's transform is applied.
  EXPECT_NEAR(lamp_at.x, 4.0f, 1e-5f);
  EXPECT_NEAR(lamp_at.y, 5.0f, 1e-5f);
  EXPECT_NEAR(lamp_at.z, -2.0f, 1e-5f);

  const std::string text = write_scene_file(collect_current_scene(world));
  const std::string golden_path = kTestData + "/fixture_collected.zscene";
  // The temporary stream is closed at the end of this statement, so the read below sees the full
  // new text and an update run compares the text with itself. Binary mode keeps the line endings
  // as they are.
  if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << text;
  EXPECT_EQ(text, gamesys_test::read_file(golden_path));

  // Spawning the collected document again gives the same document back.
  auto again = parse_scene_file(text);
  ASSERT_TRUE(again);
  World second;
  // Spawns into an empty world, so the text can only match if ids, order and values all come out
  // of a second pass unchanged.
  ASSERT_TRUE(spawn_scene(second, *again));
  EXPECT_EQ(write_scene_file(collect_current_scene(second)), text);
}

TEST(SpawnScene, EveryComponentRecordSurvivesSpawningAndCollecting) {
  const SceneFile sink = test_data::kitchen_sink();
  World world;
  auto spawned = spawn_scene(world, sink);
  ASSERT_TRUE(spawned) << spawned.error().to_string();
  SceneFile expected = sink;
  expected.entities[1].enabled.reset();  // true is never written back
  // Compares whole documents, so a component that either direction leaves out shows up as a
  // difference, as long as the sample document fills it in.
  EXPECT_EQ(collect_current_scene(world), expected);
}

TEST(SpawnScene, TerrainGridIsSpawnedAsWrittenWithASizeOfAtLeastATenth) {
  struct Case {
    std::uint32_t resolution;
    std::vector<float> heights;
    float size;
    std::uint32_t want_resolution;
    std::size_t want_heights;
    float want_size;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Sizes 0, 0.05 and not-a-number all become 0.1, while 8 stays. The not-a-number row matters
  // because every comparison with it is false: std::max(size, 0.1f) would hand it through
  // unchanged. The heights never match the resolution squared, and still neither of them is
  // corrected.
  const Case cases[] = {
      {0, {1, 2, 3}, 0.0f, 0, 3, 0.1f},
      {1, {}, 0.05f, 1, 0, 0.1f},
      {5000, {}, nan, 5000, 0, 0.1f},
      {3, std::vector<float>(12, 1.0f), 8.0f, 3, 12, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    SceneFile scene{1, {record(0, "ground")}};
    terrain::Terrain t;
    t.resolution = c.resolution;
    t.heights = c.heights;
    t.size = c.size;
    scene.entities[0].terrain = t;
    World world;
    auto spawned = spawn_scene(world, scene);
    ASSERT_TRUE(spawned);
    auto kept = world.get<terrain::Terrain>(spawned->front());
    EXPECT_EQ(kept->resolution, c.want_resolution);
    ASSERT_EQ(kept->heights.size(), c.want_heights);
    EXPECT_EQ(kept->heights, c.heights);
    EXPECT_EQ(kept->size, c.want_size);
    EXPECT_EQ(scene.entities[0].terrain->heights, c.heights);  // the document keeps its values
  }
}

TEST(SpawnScene, RefusedDocumentsGiveTheSameErrorFromTheCheckAndFromSpawning) {
  struct Case {
    const char* what;
    std::vector<EntityData> records;
    const char* message;
    // Refusing a document does not undo the spawning: all three records of the first case and both
    // of the second remain as entities. A caller that wants an untouched world has to run
    // check_scene_links first, which gives the same error without needing a World.
    std::size_t left_in_world;
  };
  const Case cases[] = {
      {"duplicate id", {record(7, "a"), record(8, "b"), record(7, "c")}, "duplicate entity id 7 in scene", 3},
      {"unknown parent", {record(1, "a"), record(3, "b", 9)}, "entity 3 has unknown parent 9", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneFile scene{1, c.records};
    auto checked = check_scene_links(scene);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), c.message);
    World world;
    auto spawned = spawn_scene(world, scene);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().to_string(), c.message);
    EXPECT_EQ(world.live_count(), c.left_in_world);  // nothing spawned is removed
  }
  // Record 1 names parent 2, which is listed after it. This is valid, so ids have to be looked up
  // over the whole document and not just among the records already passed.
  EXPECT_TRUE(check_scene_links(SceneFile{1, {record(1, "a", 2), record(2, "b")}}));
}

TEST(SpawnScene, SelfParentAndCyclesStayUnlinkedWithoutRootOrder) {
  World world;
  // Parents that exist but cannot be linked are no error, unlike an unknown parent. Links are made
  // in record order: 4 to itself is skipped, A goes under B, and then B under A is skipped.
  auto spawned = spawn_scene(world, SceneFile{1, {record(4, "self", 4), record(1, "A", 2), record(2, "B", 1)}});
  ASSERT_TRUE(spawned);
  const Entity self = (*spawned)[0], a = (*spawned)[1], b = (*spawned)[2];
  EXPECT_FALSE(world.has<zem_scene::Parent>(self));
  EXPECT_FALSE(world.has<RootOrder>(self));
  EXPECT_EQ(world.get<zem_scene::Parent>(a)->entity, b);  // A linked first
  EXPECT_FALSE(world.has<zem_scene::Parent>(b));          // B would close the cycle
  EXPECT_FALSE(world.has<RootOrder>(b));
  // Having no parent is enough to be listed as a root, even without a RootOrder; A is missing
  // because it hangs under B.
  EXPECT_EQ(names_of(world, zem_scene::root_entities(world)), (std::vector<std::string>{"self", "B"}));
}

TEST(SpawnScene, EmptyDocumentStillPropagatesTransforms) {
  World world;
  Entity e = root(world, "moved", 0);
  // Changing the local transform leaves GlobalTransform as it was until transforms are propagated,
  // so the check below fails if an empty document makes spawn_scene return early.
  world.get_mut<zem_scene::Transform>(e)->translation = {1, 2, 3};
  auto spawned = spawn_scene(world, SceneFile{});
  ASSERT_TRUE(spawned);
  EXPECT_TRUE(spawned->empty());
  EXPECT_EQ(world.get<zem_scene::GlobalTransform>(e)->matrix[3], glm::vec4(1, 2, 3, 1));
}

TEST(CollectScene, RootsAreWrittenWithoutParentAndIdsRunOverTheWholeCall) {
  World world;
  auto spawned = spawn_scene(
      world,
      SceneFile{1, {record(0, "A"), record(1, "A1", 0), record(2, "A2", 0), record(3, "B"), record(4, "B1", 3)}});
  ASSERT_TRUE(spawned);
  const Entity a1 = (*spawned)[1], b = (*spawned)[3];
  world.get_mut<zem_scene::Transform>(a1)->translation = {5, 0, 0};
  // A1 sits below A in the world, but A and A2 are not reached from these two roots and are left
  // out.
  const Entity roots[] = {a1, b};
  auto records = collect_scene(world, roots);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "A1");
  EXPECT_EQ(records[0].parent, std::nullopt);  // a root, though it has a parent in the world
  EXPECT_EQ(records[0].transform.translation, glm::vec3(5, 0, 0));
  // Ids are given out anew and run on from one root to the next: A1 is 0, B is 1 and B1 is 2. B1
  // therefore names parent 1, although B had id 3 in the document it was spawned from.
  EXPECT_EQ(records[1].id, 1u);
  EXPECT_EQ(records[2].name, "B1");
  EXPECT_EQ(records[2].id, 2u);
  EXPECT_EQ(records[2].parent, 1u);
}

TEST(DuplicateSubtree, CopyOfAChildComesRightAfterIt) {
  World world;
  auto spawned = spawn_scene(world, SceneFile{1,
                                              {record(0, "P"), record(1, "c1", 0), record(2, "c2", 0),
                                               record(3, "c3", 0), record(4, "c2 child", 2)}});
  ASSERT_TRUE(spawned);
  const Entity p = (*spawned)[0], c2 = (*spawned)[2];
  // Changed after spawning, so the copy must be taken from the world as it is now.
  world.get_mut<zem_scene::Transform>(c2)->translation = {0, 7, 0};
  auto copy = duplicate_subtree(world, c2);
  ASSERT_TRUE(copy);
  EXPECT_EQ(names_of(world, zem_scene::children_of(world, p)), (std::vector<std::string>{"c1", "c2", "c2", "c3"}));
  EXPECT_EQ(zem_scene::children_of(world, p)[2], *copy);
  // The copy is a child like its source, so it must not carry an order among the roots.
  EXPECT_FALSE(world.has<RootOrder>(*copy));
  EXPECT_EQ(world.get<zem_scene::Transform>(*copy)->translation, glm::vec3(0, 7, 0));
  EXPECT_EQ(names_of(world, zem_scene::children_of(world, *copy)), std::vector<std::string>{"c2 child"});
}

TEST(DuplicateSubtree, CopyOfARootComesRightAfterItAmongTheRoots) {
  World world;
  for (std::uint32_t k = 0; k < 4; ++k) root(world, ("r" + std::to_string(k)).c_str(), k);
  const Entity r2 = zem_scene::root_entities(world)[2];
  auto copy = duplicate_subtree(world, r2);
  ASSERT_TRUE(copy);
  // The copy of r2 takes order 3, and the old r3 moves up to 4 to make room. Without the move, two
  // roots would share order 3.
  EXPECT_EQ(world.get<RootOrder>(*copy)->value, 3u);
  EXPECT_EQ(names_of(world, zem_scene::root_entities(world)), (std::vector<std::string>{"r0", "r1", "r2", "r2", "r3"}));
  EXPECT_EQ(world.get<RootOrder>(zem_scene::root_entities(world)[4])->value, 4u);

  // A stale handle copies as an empty root.
  Entity gone = root(world, "gone", 9);
  world.despawn_entity(gone);
  // A dead handle gives a new entity and no error, so a caller that doesn't want a blank one has
  // to check is_alive itself.
  auto blank = duplicate_subtree(world, gone);
  ASSERT_TRUE(blank);
  EXPECT_EQ(name_of(world, *blank), "");
  EXPECT_EQ(*world.get<zem_scene::Transform>(*blank), zem_scene::Transform{});
}

TEST(DespawnSceneEntities, RootsGoFirstAndMovedEntitiesAfter) {
  World world;
  Entity outside = root(world, "outside", 0);
  auto spawned = spawn_scene(world, SceneFile{1, {record(0, "root"), record(1, "child", 0), record(2, "moved")}});
  ASSERT_TRUE(spawned);
  const Entity moved = (*spawned)[2];
  // The entity now hangs under one that is not in the list. Walking down from the listed roots
  // would miss it, so it needs the later pass.
  zem_scene::set_parent(world, moved, outside, 0);
  // The child stands before its root on purpose: the list need not follow the hierarchy.
  const Entity list[] = {(*spawned)[1], (*spawned)[0], moved};
  despawn_scene_entities(world, list);
  for (Entity e : *spawned) EXPECT_FALSE(world.is_alive(e));
  EXPECT_TRUE(world.is_alive(outside));
  // The whole Children component goes with the last child; no empty list stays behind.
  EXPECT_FALSE(world.has<Children>(outside));
}

}  // namespace
