#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_types.hpp"
#include "zem_ecs/world.hpp"

namespace zem_ecs {
namespace {

using zem_ecs_test::Label;
using zem_ecs_test::Marker;
using zem_ecs_test::Tracked;

// One step of a run of changes to a set.
enum class Op { Insert, Remove };
struct Step {
  Op op;
  Entity e;
};

std::vector<Entity> dense(const SparseSet<Label>& set) {
  auto d = set.dense_entities();
  return {d.begin(), d.end()};
}

TEST(SparseSet, InsertFarIndexGrowsSlotsExactly) {
  SparseSet<Label> set;
  EXPECT_EQ(set.sparse_pages(), 0u);
  set.insert(Entity{1000, 0}, Label{"far"});
  ASSERT_EQ(set.sparse_length(), 1001u);
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(set.slot(i).present, 0u) << i;
  EXPECT_EQ(set.slot(1000).present, 1u);
  EXPECT_EQ(set.size(), 1u);
}

// Indices on pages far apart, on page edges and in the gap between them.
TEST(SparseSet, PagesAreMadeOnlyWhereIndicesLand) {
  constexpr std::uint32_t kPage = SparseSet<Label>::kPageSize;
  SparseSet<Label> set;
  const std::uint32_t far = 40 * kPage + 3;
  const Entity held[] = {{0, 0}, {kPage - 1, 2}, {kPage, 1}, {far, 5}};
  for (Entity e : held) set.insert(e, Label{std::to_string(e.index)});
  EXPECT_EQ(set.sparse_pages(), 3u);
  EXPECT_EQ(set.sparse_length(), std::size_t{far} + 1);
  for (Entity e : held) {
    ASSERT_NE(set.get(e), nullptr) << e;
    EXPECT_EQ(set.get(e)->text, std::to_string(e.index));
    EXPECT_FALSE(set.contains(Entity{e.index, e.generation + 1})) << e;
  }
  for (std::uint32_t index : {1u, kPage + 1, 2 * kPage, 20 * kPage, far - 1, far + 1, 1000 * kPage})
    EXPECT_FALSE(set.contains(Entity{index, 0})) << index;
  EXPECT_FALSE(set.remove(Entity{20 * kPage, 0}));
  EXPECT_EQ(set.sparse_pages(), 3u);
  // Removing from the first page moves the far entity's value into the hole.
  EXPECT_EQ(set.remove(Entity{0, 0})->text, "0");
  EXPECT_EQ(*set.lookup(Entity{far, 5}), 0u);
  EXPECT_EQ(set.get(Entity{far, 5})->text, std::to_string(far));
  EXPECT_EQ(set.sparse_length(), std::size_t{far} + 1);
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
  EXPECT_EQ(set.sparse_length(), 3u);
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
  EXPECT_EQ(set.slot(0).present, 0u);
}

TEST(SparseSet, RemovingOnlyOrLastValueLeavesItsSlotAbsent) {
  SparseSet<Label> set;
  set.insert(Entity{4, 0}, Label{"only"});
  EXPECT_EQ(set.remove(Entity{4, 0})->text, "only");
  EXPECT_EQ(set.slot(4).present, 0u);
  set.insert(Entity{1, 0}, Label{"a"});
  set.insert(Entity{2, 0}, Label{"b"});
  set.remove(Entity{2, 0});
  EXPECT_EQ(set.slot(2).present, 0u);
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

// Whether the set reports its dense order ascending: never when it does not
// ascend (a query would skip its sort), and still after appends in order,
// removing the last or second-to-last entity, a newer generation taking a
// slot over, or emptying the set.
TEST(SparseSet, AscendingDenseOrderIsReportedOnlyWhenItHolds) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool ascending_at_end;
  };
  const Entity a{1, 0}, b{2, 0}, c{3, 0}, d{4, 0};
  const std::vector<Case> cases = {
      {"ascending inserts", {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}}, true},
      {"descending insert", {{Op::Insert, b}, {Op::Insert, a}}, false},
      {"older generation of a higher index after", {{Op::Insert, Entity{5, 3}}, {Op::Insert, Entity{6, 0}}}, true},
      {"remove last", {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}, {Op::Remove, c}}, true},
      {"remove second to last", {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}, {Op::Remove, b}}, true},
      {"remove first", {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}, {Op::Remove, a}}, false},
      {"remove first of four",
       {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}, {Op::Insert, d}, {Op::Remove, a}},
       false},
      {"emptied then ascending",
       {{Op::Insert, b}, {Op::Insert, a}, {Op::Remove, a}, {Op::Remove, b}, {Op::Insert, a}, {Op::Insert, b}},
       true},
      {"newer generation in place", {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}, {Op::Insert, {2, 7}}}, true},
      {"absent and stale removals", {{Op::Insert, a}, {Op::Insert, b}, {Op::Remove, d}, {Op::Remove, {1, 9}}}, true},
      {"broken stays broken",
       {{Op::Insert, a}, {Op::Insert, b}, {Op::Insert, c}, {Op::Remove, a}, {Op::Insert, d}, {Op::Remove, d}},
       false},
  };
  for (const Case& k : cases) {
    SparseSet<Label> set;
    for (const Step& s : k.steps) {
      if (s.op == Op::Insert)
        set.insert(s.e, Label{});
      else
        set.remove(s.e);
      const auto order = set.dense_entities();
      EXPECT_TRUE(!set.dense_sorted() || std::is_sorted(order.begin(), order.end())) << k.name;
    }
    EXPECT_EQ(set.dense_sorted(), k.ascending_at_end) << k.name;
  }
}

// Runs of inserts and removals around page edges, checked after every step
// against a plain map of what the set should hold: each held handle is found
// at a dense position whose entity is that handle, with its own value; no
// other generation of its index and no index without a value is found; the
// sparse length and page count follow the highest index; and the set never
// claims an ascending order it does not have.
TEST(SparseSet, PagedSlotsAgreeWithAModelAcrossPageEdges) {
  constexpr std::uint32_t kPage = SparseSet<Label>::kPageSize;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Entity last_of_first{kPage - 1, 0}, first_of_second{kPage, 0}, last_of_second{2 * kPage - 1, 3};
  const Entity far{7 * kPage + 5, 1}, zero{0, 0};
  const std::vector<Case> cases = {
      {"both sides of an edge",
       {{Op::Insert, last_of_first}, {Op::Insert, first_of_second}, {Op::Remove, last_of_first}}},
      {"far page first, then the gap stays without pages",
       {{Op::Insert, far}, {Op::Insert, zero}, {Op::Insert, last_of_second}, {Op::Remove, far}}},
      {"removal moves a value from another page into the hole",
       {{Op::Insert, zero}, {Op::Insert, first_of_second}, {Op::Insert, far}, {Op::Remove, zero}}},
      {"reuse of an index by a newer generation across pages",
       {{Op::Insert, first_of_second},
        {Op::Insert, far},
        {Op::Remove, first_of_second},
        {Op::Insert, Entity{kPage, 1}},
        {Op::Insert, Entity{kPage, 2}}}},
      {"stale and absent removals on every page",
       {{Op::Insert, last_of_second},
        {Op::Remove, Entity{last_of_second.index, 2}},
        {Op::Remove, first_of_second},
        {Op::Remove, Entity{100 * kPage, 0}}}},
      {"emptied and filled again",
       {{Op::Insert, far},
        {Op::Insert, zero},
        {Op::Remove, far},
        {Op::Remove, zero},
        {Op::Insert, zero},
        {Op::Insert, first_of_second}}},
  };
  for (const Case& k : cases) {
    SparseSet<Label> set;
    std::map<std::uint32_t, std::pair<Entity, std::string>> model;
    std::uint32_t highest = 0;
    bool any = false;
    int step = 0;
    for (const Step& s : k.steps) {
      const std::string text = std::to_string(step++);
      if (s.op == Op::Insert) {
        set.insert(s.e, Label{text});
        model[s.e.index] = {s.e, text};
        highest = any ? std::max(highest, s.e.index) : s.e.index;
        any = true;
      } else {
        auto it = model.find(s.e.index);
        const bool held = it != model.end() && it->second.first == s.e;
        EXPECT_EQ(set.remove(s.e).has_value(), held) << k.name << " step " << step;
        if (held) model.erase(it);
      }
      ASSERT_EQ(set.size(), model.size()) << k.name;
      for (const auto& [index, held] : model) {
        const auto position = set.lookup(held.first);
        ASSERT_TRUE(position) << k.name << " " << held.first;
        EXPECT_EQ(set.dense_entities()[*position], held.first) << k.name;
        EXPECT_EQ(set.get(held.first)->text, held.second) << k.name;
        EXPECT_FALSE(set.contains(Entity{index, held.first.generation + 1})) << k.name;
        const SparseSlot slot = set.slot(index);
        EXPECT_EQ(slot.present, 1u) << k.name;
        EXPECT_EQ(slot.position, *position) << k.name;
        EXPECT_EQ(slot.generation, held.first.generation) << k.name;
      }
      for (std::uint32_t index : {0u, kPage - 1, kPage, kPage + 1, 2 * kPage - 1, 7 * kPage + 5, 100 * kPage})
        if (!model.contains(index)) {
          EXPECT_FALSE(set.contains(Entity{index, 0})) << k.name << " " << index;
          EXPECT_EQ(set.slot(index).present, 0u) << k.name << " " << index;
        }
      const auto order = set.dense_entities();
      EXPECT_TRUE(!set.dense_sorted() || std::is_sorted(order.begin(), order.end())) << k.name;
    }
    EXPECT_EQ(set.sparse_length(), std::size_t{highest} + 1) << k.name;
    std::set<std::uint32_t> pages;
    for (const Step& s : k.steps)
      if (s.op == Op::Insert) pages.insert(s.e.index / kPage);
    EXPECT_EQ(set.sparse_pages(), pages.size()) << k.name;
  }
}

// A probe guesses each entity's dense position from the last one it found
// and must answer exactly as lookup does whether the guess lands on the
// entity, on another entity, on another generation of the same index, or
// past the end, and whatever order the walk takes. So must the set's own
// guess (find_near), which a run's lookups take.
TEST(SparseSet, ProbeFindsWhatLookupFindsWhereverItsGuessLands) {
  constexpr std::uint32_t kPage = SparseSet<Label>::kPageSize;
  struct Case {
    const char* name;
    std::vector<Step> steps;  // builds the set
    std::vector<Entity> walk;
  };
  auto run = [](std::uint32_t from, std::uint32_t to) {
    std::vector<Step> steps;
    for (std::uint32_t i = from; i < to; ++i) steps.push_back({Op::Insert, Entity{i, 0}});
    return steps;
  };
  auto with = [](std::vector<Step> steps, std::vector<Step> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const std::vector<Case> cases = {
      {"every other entity of a full run", run(0, 20), {{0, 0}, {2, 0}, {4, 0}, {10, 0}, {19, 0}}},
      {"walked backwards", run(0, 20), {{19, 0}, {12, 0}, {3, 0}, {0, 0}}},
      {"a run starting past zero", run(100, 120), {{100, 0}, {105, 0}, {119, 0}, {120, 0}}},
      {"older and newer generations at the guessed place",
       with(run(0, 8), {{Op::Insert, Entity{5, 1}}}),  // takes position 5 over in place
       {{4, 0}, {5, 0}, {4, 0}, {5, 1}, {6, 0}, {4, 0}, {5, 2}}},
      {"a gap puts another entity at the guess",
       with(run(0, 10), {{Op::Remove, Entity{3, 0}}, {Op::Insert, Entity{30, 0}}}),
       {{1, 0}, {3, 0}, {4, 0}, {9, 0}, {30, 0}, {31, 0}}},
      {"guesses past the end and on missing pages",
       with(run(kPage - 3, kPage + 2), {{Op::Insert, Entity{5 * kPage, 0}}}),
       {{kPage - 3, 0}, {kPage + 1, 0}, {kPage + 2, 0}, {3 * kPage, 0}, {5 * kPage, 0}, {0, 0}}},
      {"the walk's own entities in its order, with gaps in their indices",
       {{Op::Insert, Entity{3, 0}},
        {Op::Insert, Entity{9, 2}},
        {Op::Insert, Entity{4, 0}},
        {Op::Insert, Entity{40, 1}}},
       {{3, 0}, {9, 2}, {4, 0}, {40, 1}, {41, 0}, {40, 1}}},
      {"an empty set", {}, {{0, 0}, {1, 0}}},
  };
  for (const Case& k : cases) {
    SparseSet<Label> set;
    for (const Step& s : k.steps) {
      if (s.op == Op::Insert)
        set.insert(s.e, Label{std::to_string(s.e.index)});
      else
        set.remove(s.e);
    }
    SparseSet<Label>::Probe probe(set);
    for (Entity e : k.walk) {
      std::uint32_t position = 0;
      const bool found = probe.find(e, position);
      std::uint32_t near = 0;
      const bool found_near = set.find_near(e, near);
      const auto expected = set.lookup(e);
      ASSERT_EQ(found, expected.has_value()) << k.name << " " << e;
      ASSERT_EQ(found_near, expected.has_value()) << k.name << " " << e;
      if (found) {
        EXPECT_EQ(position, *expected) << k.name << " " << e;
        EXPECT_EQ(near, *expected) << k.name << " " << e;
      }
    }
  }
}

// A snapshot of a set's dense entities reads the set's own array until the
// set changes it; every change that puts another entity (or none) at a dense
// position hands the array over first, so the snapshot keeps exactly what it
// saw while the set goes on with its change. Replacing a value in place
// changes no position and hands nothing over. Snapshots taken while nothing
// changed are one and the same.
TEST(SparseSet, SnapshotsKeepTheEntitiesTheySawThroughEveryChange) {
  struct Case {
    const char* name;
    std::function<void(SparseSet<Label>&)> change;
    std::vector<Entity> after;  // the set's dense entities afterwards
    bool moves;                 // layout_changes() moves on
  };
  const Entity a{0, 0}, b{1, 0}, c{2, 0}, d{3, 0};
  const std::vector<Case> cases = {
      {"append",
       [&](auto& set) {
         set.insert(Entity{9, 0}, Label{"9"});
       },
       {a, b, c, d, {9, 0}},
       true},
      {"remove from the middle", [&](auto& set) { set.remove(b); }, {a, d, c}, true},
      {"remove the last", [&](auto& set) { set.remove(d); }, {a, b, c}, true},
      {"newer generation takes a slot over",
       [&](auto& set) {
         set.insert(Entity{2, 1}, Label{"2v1"});
       },
       {a, b, {2, 1}, d},
       true},
      {"value replaced in place", [&](auto& set) { set.insert(c, Label{"again"}); }, {a, b, c, d}, false},
      {"moved into another set", [&](auto& set) { SparseSet<Label> other(std::move(set)); }, {}, true},
      {"another set moved in",
       [&](auto& set) {
         SparseSet<Label> other;
         other.insert(Entity{7, 0}, Label{"7"});
         set = std::move(other);
       },
       {{7, 0}},
       true},
  };
  for (const Case& c : cases) {
    SparseSet<Label> set;
    for (Entity e : {a, b, Entity{2, 0}, d}) set.insert(e, Label{std::to_string(e.index)});
    const std::uint64_t layout = set.layout_changes();
    SharedSnapshot first = set.snapshot_entities();
    SharedSnapshot second = set.snapshot_entities();
    EXPECT_EQ(first.data(), set.dense_entities().data()) << c.name << ": read in place";
    EXPECT_EQ(second.data(), first.data()) << c.name << ": shared while nothing changed";
    c.change(set);
    EXPECT_EQ(std::vector<Entity>(first.entities().begin(), first.entities().end()),
              (std::vector<Entity>{a, b, Entity{2, 0}, d}))
        << c.name;
    EXPECT_EQ(dense(set), c.after) << c.name;
    EXPECT_EQ(set.layout_changes() != layout, c.moves) << c.name;
    const SharedSnapshot later = set.snapshot_entities();
    EXPECT_EQ(std::vector<Entity>(later.entities().begin(), later.entities().end()), c.after) << c.name;
    if (c.moves) {
      EXPECT_NE(later.data(), first.data()) << c.name;
    }
  }
}

// The set may outlive its readers and its readers the set: a reader that
// let go first leaves nothing behind for the set's next change, and a set
// destroyed first gives its array to the readers still holding it.
TEST(SparseSet, SnapshotReadersAndTheirSetMayEndInEitherOrder) {
  auto set = std::make_unique<SparseSet<Label>>();
  for (std::uint32_t i = 0; i < 100; ++i) set->insert(Entity{i, 0}, Label{});
  { const SharedSnapshot gone = set->snapshot_entities(); }
  set->remove(Entity{5, 0});  // nobody reads any more: no hand-over to a dead snapshot
  SharedSnapshot copy;
  {
    const SharedSnapshot held = set->snapshot_entities();
    copy = held;
  }
  ASSERT_EQ(copy.size(), 99u);
  set.reset();
  ASSERT_EQ(copy.size(), 99u);
  EXPECT_EQ(copy.entities()[0], (Entity{0, 0}));
  EXPECT_EQ(copy.entities()[5], (Entity{99, 0}));  // the last moved into 5's place before the snapshot
  EXPECT_EQ(copy.entities()[98], (Entity{98, 0}));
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
