#include <gtest/gtest.h>

#include "test_types.hpp"
#include "zem_ecs/world.hpp"

namespace zem_ecs {
namespace {

using zem_ecs_test::Label;
using zem_ecs_test::Marker;
using zem_ecs_test::Tracked;

std::vector<Entity> dense(const SparseSet<Label>& set) {
  auto d = set.dense_entities();
  return {d.begin(), d.end()};
}

TEST(SparseSet, InsertFarIndexGrowsSlotsExactly) {
  SparseSet<Label> set;
  EXPECT_EQ(set.sparse_slots().capacity(), 0u);
  set.insert(Entity{1000, 0}, Label{"far"});
  ASSERT_EQ(set.sparse_slots().size(), 1001u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(set.sparse_slots()[i].present, 0u) << i;
  EXPECT_EQ(set.sparse_slots()[1000].present, 1u);
  EXPECT_EQ(set.size(), 1u);
}

TEST(SparseSet, SecondInsertForSameHandleReturnsFirstValueInPlace) {
  SparseSet<Label> set;
  set.insert(Entity{0, 0}, Label{"a"});
  set.insert(Entity{7, 0}, Label{"first"});
  auto previous = set.insert(Entity{7, 0}, Label{"second"});
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->text, "first");
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(*set.lookup(Entity{7, 0}), 1u);
  EXPECT_EQ(set.get(Entity{7, 0})->text, "second");
}

TEST(SparseSet, InsertForNewerGenerationTakesSlotOverAndDestroysOldValue) {
  SparseSet<Tracked> set;
  Tracked old;
  std::weak_ptr<int> old_token = old.token;
  set.insert(Entity{3, 0}, Tracked{});
  set.insert(Entity{5, 1}, std::move(old));
  auto result = set.insert(Entity{5, 2}, Tracked{});
  EXPECT_FALSE(result);
  EXPECT_TRUE(old_token.expired());
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(*set.lookup(Entity{5, 2}), 1u);
  EXPECT_EQ(set.dense_entities()[1], (Entity{5, 2}));
  EXPECT_EQ(set.get(Entity{5, 1}), nullptr);
}

TEST(SparseSet, RemovingAbsentStaleOrFarHandlesChangesNothing) {
  SparseSet<Label> set;
  set.insert(Entity{2, 1}, Label{"x"});
  EXPECT_FALSE(set.remove(Entity{50, 0}));
  EXPECT_FALSE(set.remove(Entity{1, 0}));
  EXPECT_FALSE(set.remove(Entity{2, 0}));
  EXPECT_EQ(set.sparse_slots().size(), 3u);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_FALSE(set.contains(Entity{2, 0}));
  EXPECT_EQ(set.get(Entity{2, 2}), nullptr);
}

TEST(SparseSet, RemoveFirstOfThreeMovesLastIntoItsPlace) {
  SparseSet<Label> set;
  set.insert(Entity{0, 0}, Label{"a"});
  set.insert(Entity{1, 0}, Label{"b"});
  set.insert(Entity{2, 0}, Label{"c"});
  EXPECT_EQ(set.remove(Entity{0, 0})->text, "a");
  EXPECT_EQ(dense(set), (std::vector<Entity>{{2, 0}, {1, 0}}));
  EXPECT_EQ(*set.lookup(Entity{2, 0}), 0u);
  EXPECT_EQ(set.sparse_slots()[0].present, 0u);
}

TEST(SparseSet, RemovingOnlyOrLastValueLeavesItsSlotAbsent) {
  SparseSet<Label> set;
  set.insert(Entity{4, 0}, Label{"only"});
  EXPECT_EQ(set.remove(Entity{4, 0})->text, "only");
  EXPECT_EQ(set.sparse_slots()[4].present, 0u);
  set.insert(Entity{1, 0}, Label{"a"});
  set.insert(Entity{2, 0}, Label{"b"});
  set.remove(Entity{2, 0});
  EXPECT_EQ(set.sparse_slots()[2].present, 0u);
  EXPECT_EQ(dense(set), (std::vector<Entity>{{1, 0}}));
}

TEST(SparseSet, RemoveThenInsertAppendsAtTheEnd) {
  SparseSet<Label> set;
  set.insert(Entity{0, 0}, Label{"a"});
  set.insert(Entity{1, 0}, Label{"b"});
  set.insert(Entity{2, 0}, Label{"c"});
  set.remove(Entity{1, 0});
  set.insert(Entity{1, 0}, Label{"b2"});
  EXPECT_EQ(dense(set), (std::vector<Entity>{{0, 0}, {2, 0}, {1, 0}}));
}

TEST(SparseSet, MarkerKeepsOnlyEntitiesAndReportsReplacement) {
  SparseSet<Marker> set;
  EXPECT_FALSE(set.insert(Entity{0, 0}, Marker{}));
  EXPECT_TRUE(set.insert(Entity{0, 0}, Marker{}));
  set.insert(Entity{3, 0}, Marker{});
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.remove(Entity{0, 0}));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains(Entity{3, 0}));
}

TEST(StorageInterface, EntitiesIsACopyInDenseOrder) {
  World world;
  Entity a = world.spawn_entity();
  Entity b = world.spawn_entity();
  world.insert(b, Label{"b"});
  world.insert(a, Label{"a"});
  const Storage* storage = world.storage<Label>();
  std::vector<Entity> copy = storage->entities();
  world.remove<Label>(b);
  EXPECT_EQ(copy, (std::vector<Entity>{b, a}));
  EXPECT_EQ(storage->entities(), (std::vector<Entity>{a}));
  world.remove<Label>(a);
  EXPECT_TRUE(storage->entities().empty());
}

TEST(StorageInterface, ConflictingAccessPanicsAndLeavesSetUnchanged) {
  World world;
  Entity a = world.spawn_entity();
  world.insert(a, Label{"a"});
  Storage* storage = const_cast<ComponentStorage<Label>*>(world.storage<Label>());
  {
    auto reader = world.get<Label>(a);
    EXPECT_THROW(storage->remove_entity(a.index, a.generation), zem::Panic);
    EXPECT_THROW(storage->remove_entity(9, 0), zem::Panic);
    EXPECT_TRUE(storage->contains(a.index, a.generation));
  }
  {
    auto writer = world.get_mut<Label>(a);
    EXPECT_THROW(storage->contains(a.index, a.generation), zem::Panic);
    EXPECT_THROW(storage->len(), zem::Panic);
  }
  EXPECT_EQ(storage->access().count(), 0);
  storage->remove_entity(a.index, a.generation);
  EXPECT_EQ(storage->len(), 0u);
}

}  // namespace
}  // namespace zem_ecs
