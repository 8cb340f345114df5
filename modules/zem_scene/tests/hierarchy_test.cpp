#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_scene {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::ThrowsMessage;

class Hierarchy : public testing::Test {
protected:
  World world;
  Entity make(std::string_view name) { return spawn_named(world, name, Transform{}); }
  std::vector<Entity> kids(Entity e) { return children_of(world, e); }
};

TEST_F(Hierarchy, SpawnNamedHasNameTransformAndItsMatrix) {
  Transform t;
  t.translation = {1, 2, 3};
  t.scale = {2, 2, 2};
  Entity e = spawn_named(world, "Crate", t);
  EXPECT_EQ(world.get<Name>(e)->text, "Crate");
  EXPECT_EQ(*world.get<Transform>(e), t);
  EXPECT_EQ(world.get<GlobalTransform>(e)->matrix, transform_to_matrix(t));
  EXPECT_FALSE(world.has<Parent>(e));
  EXPECT_FALSE(world.has<RootOrder>(e));
}

TEST_F(Hierarchy, CyclesAreRefusedAndChangeNothing) {
  Entity a = make("a");
  Entity b = make("b");
  Entity c = make("c");
  ASSERT_TRUE(set_parent(world, b, a, 0));
  ASSERT_TRUE(set_parent(world, c, b, 0));
  EXPECT_FALSE(set_parent(world, a, a, 0));
  EXPECT_FALSE(set_parent(world, a, c, 0));
  EXPECT_FALSE(world.has<Parent>(a));
  EXPECT_THAT(kids(a), ElementsAre(b));
  EXPECT_THAT(kids(b), ElementsAre(c));
  EXPECT_THAT(kids(c), IsEmpty());
  EXPECT_FALSE(world.has<Children>(c));
}

TEST_F(Hierarchy, ChildIndexInsertsOrAppends) {
  Entity p = make("p");
  Entity a = make("a"), b = make("b"), c = make("c"), d = make("d");
  set_parent(world, a, p, 0);
  set_parent(world, b, p, 5);
  set_parent(world, c, p, 0);
  set_parent(world, d, p, 1);
  EXPECT_THAT(kids(p), ElementsAre(c, d, a, b));
}

TEST_F(Hierarchy, MovingWithinSameParentRemovesFirst) {
  Entity p = make("p");
  Entity a = make("a"), b = make("b"), c = make("c");
  for (Entity e : {a, b, c}) set_parent(world, e, p, 99);
  ASSERT_TRUE(set_parent(world, a, p, 2));
  EXPECT_THAT(kids(p), ElementsAre(b, c, a));
}

TEST_F(Hierarchy, ReparentingMovesBetweenLists) {
  Entity p = make("p"), q = make("q"), e = make("e");
  set_parent(world, e, p, 0);
  ASSERT_TRUE(set_parent(world, e, q, 0));
  EXPECT_FALSE(world.has<Children>(p));
  EXPECT_THAT(kids(q), ElementsAre(e));
  EXPECT_EQ(world.get<Parent>(e)->entity, q);
}

TEST_F(Hierarchy, RemoveParentOnRootDoesNothingAndDropsEveryListing) {
  Entity p = make("p"), e = make("e"), other = make("other");
  remove_parent(world, p);
  EXPECT_FALSE(world.has<Parent>(p));
  set_parent(world, e, p, 0);
  set_parent(world, other, p, 1);
  world.get_mut<Children>(p)->entities.push_back(e);  // listed twice
  remove_parent(world, e);
  EXPECT_THAT(kids(p), ElementsAre(other));
  remove_parent(world, other);
  EXPECT_FALSE(world.has<Children>(p));
}

// A dead parent is refused before anything changes: the entity keeps its
// old place instead of becoming an orphan outside every tree.
TEST_F(Hierarchy, DeadParentIsRefusedBeforeAnythingChanges) {
  Entity old_parent = make("old");
  Entity e = make("e");
  Entity dead = make("dead");
  set_parent(world, e, old_parent, 0);
  world.despawn_entity(dead);
  EXPECT_THAT([&] { set_parent(world, e, dead, 0); },
              ThrowsMessage<zem::Panic>(fmt::format("insert zem_scene::Children on dead entity {}", dead)));
  EXPECT_EQ(world.get<Parent>(e)->entity, old_parent);
  EXPECT_THAT(kids(old_parent), ElementsAre(e));

  Entity root = make("root");
  EXPECT_THROW(set_parent(world, root, dead, 0), zem::Panic);
  EXPECT_THAT(root_entities(world), testing::Contains(root));

  Entity gone = make("gone");
  world.despawn_entity(gone);
  EXPECT_THAT([&] { set_parent(world, gone, root, 0); },
              ThrowsMessage<zem::Panic>(fmt::format("insert zem_scene::Parent on dead entity {}", gone)));
  EXPECT_FALSE(world.has<Children>(root));
}

TEST_F(Hierarchy, FindByNameIsExactAndFollowsStorageOrder) {
  Entity first = make("Lamp");
  Entity second = make("Lamp");
  Entity third = make("Desk");
  EXPECT_EQ(find_by_name(world, "Lamp"), first);
  EXPECT_FALSE(find_by_name(world, "lamp"));
  EXPECT_FALSE(find_by_name(world, "Lamp "));
  // Removing the first Name moves the last entry (Desk) into its place; the
  // second Lamp is still found.
  world.remove<Name>(first);
  EXPECT_EQ(find_by_name(world, "Lamp"), second);
  // Named again, the first Lamp goes to the end; removing Desk (now at the
  // front) moves it into first place, so it is found again.
  world.insert(first, Name{"Lamp"});
  world.remove<Name>(third);
  EXPECT_EQ(find_by_name(world, "Lamp"), first);
  World empty;
  EXPECT_FALSE(find_by_name(empty, "x"));
}

TEST_F(Hierarchy, RootOrderComesFirstThenEntityOrder) {
  Entity a = make("a"), b = make("b"), c = make("c"), d = make("d");
  Entity max = make("max");
  world.insert(a, RootOrder{2});
  world.insert(c, RootOrder{0});
  world.insert(max, RootOrder{4294967295u});
  Entity child = make("child");
  set_parent(world, child, d, 0);
  Entity no_transform = world.spawn_entity();
  world.insert(no_transform, RootOrder{1});
  EXPECT_THAT(root_entities(world), ElementsAre(c, a, b, d, max));
}

TEST_F(Hierarchy, EntityWhoseParentDiedIsNotARootAndCountsAsActive) {
  Entity p = make("p"), e = make("e");
  set_parent(world, e, p, 0);
  world.despawn_entity(p);
  EXPECT_THAT(root_entities(world), ElementsAre());
  EXPECT_TRUE(is_active_in_hierarchy(world, e));
}

TEST_F(Hierarchy, InactiveAncestorSwitchesSubtreeOff) {
  Entity g = make("g"), p = make("p"), c = make("c");
  set_parent(world, p, g, 0);
  set_parent(world, c, p, 0);
  EXPECT_TRUE(is_active_in_hierarchy(world, c));
  world.insert(g, Inactive{});
  EXPECT_FALSE(is_active_in_hierarchy(world, c));
  EXPECT_FALSE(is_active_in_hierarchy(world, g));
}

TEST_F(Hierarchy, DespawnRecursiveRemovesSubtreeAndDetaches) {
  Entity a = make("a"), b = make("b"), c = make("c"), sibling = make("s");
  set_parent(world, b, a, 0);
  set_parent(world, c, b, 0);
  set_parent(world, sibling, a, 1);
  despawn_recursive(world, b);
  EXPECT_FALSE(world.is_alive(b));
  EXPECT_FALSE(world.is_alive(c));
  EXPECT_THAT(kids(a), ElementsAre(sibling));
  set_parent(world, sibling, b = make("b2"), 0);
  despawn_recursive(world, sibling);
  EXPECT_FALSE(world.has<Children>(b));
  despawn_recursive(world, c);  // dead handle: nothing
  EXPECT_EQ(world.live_count(), 2u);
}

TEST_F(Hierarchy, CollectDescendantsIsPreOrder) {
  Entity r = make("r"), a = make("a"), a1 = make("a1"), a2 = make("a2"), b = make("b"), b1 = make("b1");
  set_parent(world, a, r, 0);
  set_parent(world, b, r, 1);
  set_parent(world, a1, a, 0);
  set_parent(world, a2, a, 1);
  set_parent(world, b1, b, 0);
  EXPECT_THAT(collect_descendants(world, r), ElementsAre(r, a, a1, a2, b, b1));
  Entity dead{99, 0};
  EXPECT_THAT(collect_descendants(world, dead), ElementsAre(dead));
}

TEST_F(Hierarchy, DeepChainNeedsNoCallStack) {
  // Built upwards (each new entity becomes the parent of the current top) so
  // the cycle test stays short while the chain grows 20000 deep.
  const Entity last = make("deepest");
  Entity root = last;
  for (int i = 0; i < 20000; ++i) {
    Entity above = make("n");
    set_parent(world, root, above, 0);
    root = above;
  }
  EXPECT_EQ(collect_descendants(world, root).size(), 20001u);
  world.insert(root, Inactive{});
  EXPECT_FALSE(is_active_in_hierarchy(world, last));
  despawn_recursive(world, root);
  EXPECT_EQ(world.live_count(), 0u);
}

TEST_F(Hierarchy, ParentCycleWrittenDirectlyIsReportedNotLoopedOn) {
  Entity a = make("a"), b = make("b");
  world.insert(a, Parent{b});
  world.insert(b, Parent{a});
  Entity c = make("c");
  EXPECT_THROW(is_active_in_hierarchy(world, a), zem::Panic);
  EXPECT_THROW(set_parent(world, c, a, 0), zem::Panic);
}

TEST_F(Hierarchy, OperationsRefuseWhileCallerHoldsConflictingAccess) {
  Entity p = make("p"), q = make("q"), e = make("e");
  set_parent(world, e, p, 0);
  auto held = world.get<Parent>(e);
  EXPECT_THROW(set_parent(world, e, q, 0), zem::Panic);
  EXPECT_EQ(held->entity, p);
  held.reset();
  EXPECT_TRUE(set_parent(world, e, q, 0));
}

}  // namespace
}  // namespace zem_scene
