#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_types.hpp"
#include "zem_ecs/world.hpp"

namespace zem_ecs {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;
using zem_ecs_test::Label;
using zem_ecs_test::Marker;
using zem_ecs_test::Position;

constexpr std::string_view kNumberedNames[] = {
    "zem_test::N0",  "zem_test::N1",  "zem_test::N2",  "zem_test::N3",  "zem_test::N4",  "zem_test::N5",
    "zem_test::N6",  "zem_test::N7",  "zem_test::N8",  "zem_test::N9",  "zem_test::N10", "zem_test::N11",
    "zem_test::N12", "zem_test::N13", "zem_test::N14", "zem_test::N15", "zem_test::N16", "zem_test::N17",
    "zem_test::N18", "zem_test::N19", "zem_test::N20", "zem_test::N21", "zem_test::N22", "zem_test::N23"};
template <int N>
struct Numbered {
  static constexpr std::string_view kTypeName = kNumberedNames[N];
  int value = N;
};

class ComponentAccess : public testing::Test {
protected:
  World world;
  Entity spawn_with(std::string text) {
    Entity e = world.spawn_entity();
    world.insert(e, Label{std::move(text)});
    return e;
  }
};

TEST_F(ComponentAccess, NeverInsertedTypeIsAbsentEverywhereAndGetsNoStorage) {
  Entity e = world.spawn_entity();
  EXPECT_FALSE(world.get<Position>(e));
  EXPECT_FALSE(world.get_mut<Position>(e));
  EXPECT_FALSE(world.has<Position>(e));
  EXPECT_FALSE(world.get_cloned<Position>(e));
  EXPECT_FALSE(world.remove<Position>(e));
  EXPECT_TRUE(world.iter<Position>().empty());
  EXPECT_TRUE(world.query<Position>().empty());
  int visits = 0;
  world.view<const Position>().each([&](Entity, const Position&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(world.storage<Position>(), nullptr);
}

TEST_F(ComponentAccess, InsertOnDeadEntityPanicsAndCreatesNoStorage) {
  Entity e = world.spawn_entity();
  world.despawn_entity(e);
  EXPECT_THAT([&] { world.insert(e, Position{}); },
              ThrowsMessage<zem::Panic>("insert zem_test::Position on dead entity 0v0"));
  EXPECT_EQ(world.storage<Position>(), nullptr);
  Entity reused = world.spawn_entity();
  ASSERT_EQ(reused.index, e.index);
  EXPECT_THROW(world.insert(e, Position{}), zem::Panic);
  EXPECT_EQ(world.storage<Position>(), nullptr);
}

TEST_F(ComponentAccess, InsertMessagePrintsGeneration) {
  for (int round = 0; round < 3; ++round) {
    std::vector<Entity> made;
    for (int i = 0; i < 13; ++i) made.push_back(world.spawn_entity());
    for (auto it = made.rbegin(); it != made.rend(); ++it) world.despawn_entity(*it);
  }
  EXPECT_THAT(
      [&] {
        world.insert(Entity{12, 3}, Label{});
      },
      ThrowsMessage<zem::Panic>("insert zem_test::Label on dead entity 12v3"));
}

TEST_F(ComponentAccess, SecondInsertReturnsFirstValue) {
  Entity e = spawn_with("first");
  auto previous = world.insert(e, Label{"second"});
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->text, "first");
  EXPECT_EQ(world.storage<Label>()->len(), 1u);
  EXPECT_EQ(world.get<Label>(e)->text, "second");
}

TEST_F(ComponentAccess, HandlesOfDifferentTypesCoexistAndSameTypeConflicts) {
  Entity e = spawn_with("a");
  world.insert(e, Position{1, 2});
  auto label = world.get<Label>(e);
  auto label_again = world.get<Label>(e);
  auto position = world.get_mut<Position>(e);
  ASSERT_TRUE(label && label_again && position);
  position->x = 5;
  EXPECT_THAT([&] { (void)world.get_mut<Label>(e); },
              ThrowsMessage<zem::Panic>(HasSubstr("zem_test::Label is already in use")));
  EXPECT_THAT([&] { (void)world.get<Position>(e); },
              ThrowsMessage<zem::Panic>(HasSubstr("zem_test::Position is already held for writing")));
  EXPECT_THROW((void)world.has<Position>(e), zem::Panic);
  EXPECT_THROW((void)world.query<Position>(), zem::Panic);
  position.reset();
  EXPECT_EQ(world.get<Position>(e)->x, 5);
}

TEST_F(ComponentAccess, AbsentValueReleasesTheAccessItTook) {
  Entity a = spawn_with("a");
  Entity b = world.spawn_entity();
  EXPECT_FALSE(world.get<Label>(b));
  EXPECT_FALSE(world.get_mut<Label>(b));
  EXPECT_EQ(world.storage<Label>()->access().count(), 0);
  EXPECT_TRUE(world.get_mut<Label>(a));
}

// The guard against dangling references: a structural change to a storage
// while any handle or walk into it is out is refused with a panic and
// changes nothing.
TEST_F(ComponentAccess, StructuralChangeWhileHandleIsOutPanics) {
  Entity a = spawn_with("a");
  Entity b = spawn_with("b");
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* message;
  };
  std::vector<Case> cases = {
      {"insert new", [&] { world.insert(world.spawn_entity(), Label{"c"}); },
       "access conflict: insert zem_test::Label while a handle to it is held"},
      {"replace", [&] { world.insert(b, Label{"b2"}); },
       "access conflict: insert zem_test::Label while a handle to it is held"},
      {"remove", [&] { world.remove<Label>(b); },
       "access conflict: remove zem_test::Label while a handle to it is held"},
      {"despawn", [&] { world.despawn_entity(b); }, "access conflict: zem_test::Label is already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto held = world.get<Label>(a);
      EXPECT_THAT(c.change, ThrowsMessage<zem::Panic>(HasSubstr(c.message)));
      EXPECT_EQ(held->text, "a");
    }
    {
      auto walk = world.iter<Label>();
      EXPECT_THROW(c.change(), zem::Panic);
    }
    {
      auto walk = world.iter_mut<Label>();
      EXPECT_THROW(c.change(), zem::Panic);
    }
    EXPECT_EQ(world.storage<Label>()->len(), 2u);
    EXPECT_TRUE(world.is_alive(b));
    EXPECT_EQ(world.get<Label>(b)->text, "b");
  }
  // Structural changes to other types stay allowed while a handle is held.
  auto held = world.get<Label>(a);
  world.insert(b, Position{});
  EXPECT_TRUE(world.remove<Position>(b));
}

TEST_F(ComponentAccess, RefusedDespawnLeavesEntityWhole) {
  Entity e = spawn_with("e");
  world.insert(e, Position{});
  world.insert(e, Marker{});
  auto held = world.get<Marker>(e);
  EXPECT_THROW(world.despawn_entity(e), zem::Panic);
  EXPECT_TRUE(world.has<Label>(e));
  EXPECT_TRUE(world.has<Position>(e));
  EXPECT_TRUE(world.is_alive(e));
}

TEST_F(ComponentAccess, StaleHandleWhoseIndexIsReusedFindsNothing) {
  Entity old = spawn_with("old");
  world.despawn_entity(old);
  Entity now = spawn_with("now");
  ASSERT_EQ(now.index, old.index);
  EXPECT_FALSE(world.remove<Label>(old));
  EXPECT_FALSE(world.has<Label>(old));
  EXPECT_EQ(world.get<Label>(now)->text, "now");
}

TEST_F(ComponentAccess, IterIsDenseOrderAndQueryIsEntityOrder) {
  std::vector<Entity> e;
  for (int i = 0; i < 10; ++i) e.push_back(world.spawn_entity());
  for (int i : {5, 2, 9}) world.insert(e[i], Position{float(i), 0});
  std::vector<Entity> walked;
  for (auto [entity, pos] : world.iter<Position>()) {
    walked.push_back(entity);
    EXPECT_EQ(pos.x, float(entity.index));
  }
  EXPECT_EQ(walked, (std::vector<Entity>{e[5], e[2], e[9]}));
  EXPECT_EQ(world.query<Position>(), (std::vector<Entity>{e[2], e[5], e[9]}));
}

TEST_F(ComponentAccess, IterAfterRemovingFirstVisitsFormerThirdFirst) {
  Entity a = spawn_with("a");
  Entity b = spawn_with("b");
  Entity c = spawn_with("c");
  world.remove<Label>(a);
  std::vector<Entity> walked;
  for (auto [entity, label] : world.iter<Label>()) walked.push_back(entity);
  EXPECT_EQ(walked, (std::vector<Entity>{c, b}));
}

TEST_F(ComponentAccess, IterMutWritesAndCreatesStorage) {
  EXPECT_EQ(world.storage<Position>(), nullptr);
  {
    auto walk = world.iter_mut<Position>();
    EXPECT_TRUE(walk.empty());
  }
  EXPECT_NE(world.storage<Position>(), nullptr);
  Entity e = world.spawn_entity();
  world.insert(e, Position{1, 1});
  for (auto [entity, pos] : world.iter_mut<Position>()) pos.x += 1;
  EXPECT_EQ(world.get<Position>(e)->x, 2);
}

// Every storage stays reachable by its type as more types arrive and the
// World's table of storages grows.
TEST_F(ComponentAccess, ManyComponentTypesEachFindTheirOwnStorage) {
  Entity e = world.spawn_entity();
  Entity other = world.spawn_entity();
  [&]<int... N>(std::integer_sequence<int, N...>) {
    (world.insert(e, Numbered<N>{}), ...);
    (world.insert(other, Numbered<N>{N * 10}), ...);
    EXPECT_TRUE(((world.get<Numbered<N>>(e)->value == N) && ...));
    EXPECT_TRUE(((world.get<Numbered<N>>(other)->value == N * 10) && ...));
    EXPECT_TRUE(((world.storage<Numbered<N>>()->len() == 2) && ...));
    EXPECT_TRUE(((world.query<Numbered<N>, Numbered<23 - N>>() == std::vector<Entity>{e, other}) && ...));
  }(std::make_integer_sequence<int, 24>{});
  EXPECT_TRUE(world.despawn_entity(e));
  EXPECT_EQ(world.storage<Numbered<17>>()->entities(), std::vector<Entity>{other});
}

TEST_F(ComponentAccess, QueryPicksSmallestStorageAndKeepsEntitiesInAll) {
  std::vector<Entity> all;
  for (int i = 0; i < 1000; ++i) {
    Entity e = world.spawn_entity();
    world.insert(e, Position{});
    all.push_back(e);
  }
  Entity lonely = world.spawn_entity();
  world.insert(all[700], Label{"x"});
  world.insert(lonely, Label{"y"});
  world.insert(all[3], Label{"z"});
  EXPECT_EQ((world.query<Position, Label>()), (std::vector<Entity>{all[3], all[700]}));
  EXPECT_EQ((world.query<Label, Position>()), (std::vector<Entity>{all[3], all[700]}));
  world.insert(all[3], Marker{});
  EXPECT_EQ((world.query<Position, Label, Marker>()), (std::vector<Entity>{all[3]}));
  EXPECT_TRUE((world.query<Position, zem_ecs_test::Tracked>().empty()));
}

TEST_F(ComponentAccess, ViewJoinsTypesWhateverTheirDenseOrder) {
  std::vector<Entity> e;
  for (int i = 0; i < 6; ++i) e.push_back(world.spawn_entity());
  for (int i : {0, 1, 2, 3, 4}) world.insert(e[i], Position{float(i), 0});
  for (int i : {4, 2, 0, 5}) world.insert(e[i], Label{std::to_string(i)});
  std::vector<Entity> seen;
  world.view<Position, const Label>().each([&](Entity entity, Position& p, const Label& l) {
    EXPECT_EQ(std::to_string(int(p.x)), l.text);
    p.y = 1;
    seen.push_back(entity);
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<Entity>{e[0], e[2], e[4]}));
  EXPECT_EQ(world.get<Position>(e[2])->y, 1);
  EXPECT_EQ(world.get<Position>(e[1])->y, 0);
}

// Large enough for whole blocks: aligned runs take the fast path, runs that
// a removal knocked out of line take the lookup path; both must agree with
// the list query.
TEST_F(ComponentAccess, ViewAgreesWithQueryAcrossAlignedAndBrokenBlocks) {
  std::vector<Entity> e;
  for (int i = 0; i < 3000; ++i) {
    e.push_back(world.spawn_entity());
    world.insert(e.back(), Position{float(i), 0});
    if (i % 997 != 5) world.insert(e.back(), Label{std::to_string(i)});
  }
  world.remove<Label>(e[1200]);  // moves the last Label into the middle
  world.remove<Position>(e[40]);
  std::vector<Entity> seen;
  world.view<const Position, const Label>().each([&](Entity entity, const Position& p, const Label& l) {
    EXPECT_EQ(std::to_string(int(p.x)), l.text);
    seen.push_back(entity);
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (world.query<Position, Label>()));
  EXPECT_EQ(seen.size(), 3000u - 4 - 1 - 1);  // 5, 1002, 1999, 2996 never had a Label
  int markers = 0;
  for (int i = 0; i < 3000; i += 3) world.insert(e[i], Marker{});
  world.view<const Marker, Position>().each([&](const Marker&, Position& p) {
    EXPECT_EQ(int(p.x) % 3, 0);
    ++markers;
  });
  EXPECT_EQ(markers, 1000);  // e[40], without Position, is not among them
}

// The change count of a type's storage: every operation that may write,
// add or remove a value of the type moves it on; reading leaves it as it
// was; other types' operations do not touch it.
TEST_F(ComponentAccess, ChangeCountMovesOnWithEveryPossibleWriteOnly) {
  EXPECT_EQ(world.changes<Position>(), 0u);  // no storage yet
  const Entity held = world.spawn_entity();
  const Entity other = world.spawn_entity();
  world.insert(held, Position{1, 2});
  world.insert(other, Label{"x"});
  struct Case {
    const char* name;
    std::function<void()> run;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"get", [&] { (void)world.get<Position>(held); }, false},
      {"get of an absent value", [&] { (void)world.get<Position>(other); }, false},
      {"has", [&] { (void)world.has<Position>(held); }, false},
      {"iter", [&] { (void)world.iter<Position>(); }, false},
      {"view for reading", [&] { world.view<const Position>().each([](const Position&) {}); }, false},
      {"query and get through it", [&] { (void)world.query<Position>().get<Position>(held); }, false},
      {"another type's writes", [&] { world.get_mut<Label>(other)->text = "y"; }, false},
      {"get_mut", [&] { (void)world.get_mut<Position>(held); }, true},
      {"get_mut of an absent value", [&] { (void)world.get_mut<Position>(other); }, true},
      {"query get_mut", [&] { (void)world.query<Position>().get_mut<Position>(held); }, true},
      {"making a query list", [&] { (void)world.query<Position, Label>(); }, false},
      {"query get_mut of an absent value", [&] { (void)world.query<Position>().get_mut<Position>(other); }, true},
      {"query get_mut of another type", [&] { (void)world.query<Label, Position>().get_mut<Label>(other); }, false},
      {"query get_mut of each listed entity in turn",
       [&] {
         const auto list = world.query<Position>();
         for (Entity x : list) list.get_mut<Position>(x)->x += 1;
       },
       true},
      {"view for writing", [&] { world.view<Position>().each([](Position&) {}); }, true},
      {"iter_mut", [&] { (void)world.iter_mut<Position>(); }, true},
      {"insert", [&] { world.insert(other, Position{}); }, true},
      {"remove", [&] { (void)world.remove<Position>(other); }, true},
      {"despawn of a holder", [&] { world.despawn_entity(held); }, true},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = world.changes<Position>();
    c.run();
    if (c.changes)
      EXPECT_GT(world.changes<Position>(), before) << c.name;
    else
      EXPECT_EQ(world.changes<Position>(), before) << c.name;
  }
}

// The whole World's stamp: any possible write of any storage or resource,
// a new storage and every insertion, replacement or removal of a resource
// move it on; reads do not, nor writes of a resource left out.
TEST_F(ComponentAccess, ChangeStampMovesOnWithAnyPossibleWriteAnywhere) {
  const Entity held = world.spawn_entity();
  world.insert(held, Position{1, 2});
  world.insert_resource(zem_ecs_test::Clock{});
  world.insert_resource(zem_ecs_test::Tracked{});
  const TypeKey ignored[] = {type_key<zem_ecs_test::Clock>()};
  struct Case {
    const char* name;
    std::function<void()> run;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"reading a component", [&] { (void)world.get<Position>(held); }, false},
      {"reading a resource", [&] { (void)world.try_resource<zem_ecs_test::Tracked>(); }, false},
      {"writing a resource left out", [&] { world.resource_mut<zem_ecs_test::Clock>()->elapsed += 1; }, false},
      {"spawning a bare entity", [&] { (void)world.spawn_entity(); }, false},
      {"writing a component", [&] { world.get_mut<Position>(held)->x = 3; }, true},
      {"a component of a new type", [&] { world.insert(held, Label{"x"}); }, true},
      {"writing a resource", [&] { (void)world.resource_mut<zem_ecs_test::Tracked>(); }, true},
      {"inserting a new resource", [&] { world.insert_resource(zem_ecs_test::Physics{}); }, true},
      // Both cells count 0 writes: only the replacement itself can show.
      {"replacing a resource never written", [&] { world.insert_resource(zem_ecs_test::Physics{}); }, true},
      {"removing a resource", [&] { (void)world.remove_resource<zem_ecs_test::Physics>(); }, true},
      {"replacing a resource left out", [&] { world.insert_resource(zem_ecs_test::Clock{}); }, true},
      {"despawning a holder", [&] { world.despawn_entity(held); }, true},
  };
  for (const Case& c : cases) {
    const ChangeStamp before = world.change_stamp(ignored);
    c.run();
    if (c.changes)
      EXPECT_NE(world.change_stamp(ignored), before) << c.name;
    else
      EXPECT_EQ(world.change_stamp(ignored), before) << c.name;
  }
}

// The list query keeps whole blocks where the storages hold the same
// entities at the same positions and looks the others up one by one; both
// must give exactly the entities holding every type, ascending.
TEST_F(ComponentAccess, QueryAgreesWithMembershipAcrossAlignedAndBrokenBlocks) {
  std::vector<Entity> e;
  for (int i = 0; i < 2000; ++i) {
    e.push_back(world.spawn_entity());
    world.insert(e.back(), Position{});
    if (i % 301 != 7) world.insert(e.back(), Label{});
    if (i % 2 == 0) world.insert(e.back(), Marker{});
  }
  world.remove<Label>(e[600]);  // the last Label moves into the middle
  world.remove<Position>(e[1500]);
  world.despawn_entity(e[20]);
  Entity reused = world.spawn_entity();  // e[20]'s index, a new generation
  world.insert(reused, Position{});
  world.insert(reused, Label{});
  auto expected = [&](auto... holds) {
    std::vector<Entity> out;
    for (Entity x : world.alive_entities())
      if ((holds(x) && ...)) out.push_back(x);
    return out;
  };
  auto position = [&](Entity x) { return world.has<Position>(x); };
  auto label = [&](Entity x) { return world.has<Label>(x); };
  auto marker = [&](Entity x) { return world.has<Marker>(x); };
  const auto two = expected(position, label);
  EXPECT_EQ(two.size(), 2000u - 7 - 1 - 1);  // 7 never had a Label; 600, 1500 lost one; 20 came back
  EXPECT_EQ((world.query<Position, Label>()), two);
  EXPECT_EQ((world.query<Label, Position>()), two);
  EXPECT_EQ((world.query<Marker, Position, Label>()), expected(position, label, marker));
  EXPECT_EQ((world.query<Position, Marker>()), expected(position, marker));
}

// Reading through the query list: the values of exactly the listed handles,
// whether an entity sits where the last one found suggests or elsewhere (a
// removal moved it), and none for a handle whose index was reused after the
// list was made.
TEST_F(ComponentAccess, QueryListReadsTheValuesOfExactlyItsHandles) {
  std::vector<Entity> e;
  for (int i = 0; i < 600; ++i) {
    e.push_back(spawn_with(std::to_string(i)));
    world.insert(e.back(), Position{float(i), 0});
  }
  world.remove<Label>(e[10]);  // the last Label moves into its place
  world.remove<Position>(e[300]);
  const auto list = world.query<Position, Label>();
  ASSERT_EQ(list.size(), 598u);
  for (Entity x : list) {
    auto label = list.get<Label>(x);
    auto position = list.get_mut<Position>(x);
    ASSERT_TRUE(label && position);
    EXPECT_EQ(label->text, std::to_string(int(position->x)));
    position->y = 1;
  }
  EXPECT_EQ(world.get<Position>(e[599])->y, 1);
  EXPECT_FALSE(list.get<Label>(e[10]));
  EXPECT_FALSE(list.get_mut<Position>(e[300]));
  EXPECT_EQ(world.storage<Position>()->access().count(), 0);

  // The list holds no access: the World may change after it was made.
  const Entity old = list[0];
  world.despawn_entity(old);
  const Entity reused = world.spawn_entity();
  ASSERT_EQ(reused.index, old.index);
  world.insert(reused, Position{7, 7});
  world.insert(reused, Label{"new"});
  EXPECT_FALSE(list.get<Label>(old));
  EXPECT_FALSE(list.get_mut<Position>(old));
  EXPECT_EQ(list.get<Position>(reused)->x, 7);
  EXPECT_EQ(std::as_const(world).query<Label>().get<Label>(reused)->text, "new");

  // A type without storage: an empty list, and nothing to read of that type.
  const auto none = world.query<Position, zem_ecs_test::Tracked>();
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.get<zem_ecs_test::Tracked>(reused));
  EXPECT_EQ(world.storage<zem_ecs_test::Tracked>(), nullptr);
}

// Lists and their reads over entities whose indices span several sparse
// pages, for storages that line up, that hold a subset, that were filled in
// another order, and that lost values to removals and despawns: the list is
// exactly the entities holding both types, ascending, and reading through it
// gives each entity's own values.
TEST_F(ComponentAccess, QueryListsAcrossSparsePages) {
  constexpr std::uint32_t kPage = SparseSet<Label>::kPageSize;
  const int count = static_cast<int>(3 * kPage + 17);
  struct Case {
    const char* name;
    std::function<bool(int)> labelled;  // which entities get a Label
    bool reversed;                      // Labels inserted from the last entity down
    bool churn;                         // removals and a despawn with reuse afterwards
  };
  const std::vector<Case> cases = {
      {"aligned", [](int) { return true; }, false, false},
      {"every third", [](int i) { return i % 3 == 0; }, false, false},
      {"reversed", [](int) { return true; }, true, false},
      {"aligned with churn", [](int) { return true; }, false, true},
      {"every third reversed with churn", [](int i) { return i % 3 == 0; }, true, true},
  };
  for (const Case& c : cases) {
    World w;
    std::vector<Entity> e;
    for (int i = 0; i < count; ++i) {
      e.push_back(w.spawn_entity());
      w.insert(e.back(), Position{float(i), 0});
    }
    for (int k = 0; k < count; ++k) {
      const int i = c.reversed ? count - 1 - k : k;
      if (c.labelled(i)) w.insert(e[i], Label{std::to_string(i)});
    }
    if (c.churn) {
      w.remove<Label>(e[0]);
      w.remove<Position>(e[kPage]);
      w.remove<Label>(e[2 * kPage + 3]);
      w.despawn_entity(e[kPage - 1]);
      const Entity reused = w.spawn_entity();  // e[kPage - 1]'s index
      w.insert(reused, Label{std::to_string(kPage - 1)});
      w.insert(reused, Position{float(kPage - 1), 0});
    }
    std::vector<Entity> expected;
    for (Entity x : w.alive_entities())
      if (w.has<Position>(x) && w.has<Label>(x)) expected.push_back(x);
    ASSERT_FALSE(expected.empty()) << c.name;
    const auto list = w.query<Position, Label>();
    EXPECT_EQ(static_cast<const std::vector<Entity>&>(list), expected) << c.name;
    EXPECT_EQ((w.query<Label, Position>()), expected) << c.name;
    for (Entity x : list) {
      auto label = list.get<Label>(x);
      auto position = list.get_mut<Position>(x);
      ASSERT_TRUE(label && position) << c.name << " " << x;
      ASSERT_EQ(label->text, std::to_string(int(position->x))) << c.name << " " << x;
    }
    EXPECT_EQ(w.storage<Position>()->access().count(), 0) << c.name;
    EXPECT_EQ(w.storage<Label>()->access().count(), 0) << c.name;
  }
}

// Reading through a list while the World changes under it. Position and
// Label are inserted together, so the list's positions are the sets' own
// until something moves a value: a removal moves the last value into the
// gap, a re-insert appends, a despawn and reuse gives the index a new
// generation, a reinsertion of every Label reverses their order. Each change
// is made at one step of the walk; every read before and after it must give
// exactly the walked entity's own values, or none once it lost them, and a
// write must land on that entity's value. The list keeps what it listed.
TEST_F(ComponentAccess, ListReadsStayExactWhileTheWorldChangesDuringTheWalk) {
  constexpr int kCount = 40;
  struct Held {
    std::optional<float> x;
    std::optional<std::string> text;
  };
  using Model = std::map<Entity, Held>;
  struct Case {
    const char* name;
    int at;  // the step of the walk at which the change is made
    std::function<void(World&, const std::vector<Entity>&, Entity walked, Model&)> change;
  };
  auto lose_label = [](World& w, Entity x, Model& m) {
    w.remove<Label>(x);
    m[x].text.reset();
  };
  const std::vector<Case> cases = {
      {"the walked entity loses its Label (the last Label moves into its place)", 5,
       [&](World& w, const auto&, Entity walked, Model& m) { lose_label(w, walked, m); }},
      {"a later entity loses its Label", 5,
       [&](World& w, const auto& e, Entity, Model& m) { lose_label(w, e[20], m); }},
      {"the first entity, already read, loses its Label", 5,
       [&](World& w, const auto& e, Entity, Model& m) { lose_label(w, e[0], m); }},
      {"the last entity loses its Position (nothing moves)", 5,
       [&](World& w, const auto& e, Entity, Model& m) {
         w.remove<Position>(e[kCount - 1]);
         m[e[kCount - 1]].x.reset();
       }},
      {"a later entity is despawned", 5,
       [&](World& w, const auto& e, Entity, Model& m) {
         w.despawn_entity(e[10]);
         m[e[10]] = Held{};
       }},
      {"the walked entity's Label is removed and inserted again", 5,
       [&](World& w, const auto&, Entity walked, Model& m) {
         w.remove<Label>(walked);
         w.insert(walked, Label{"again"});
         m[walked].text = "again";
       }},
      {"a later entity is despawned and its index reused", 5,
       [&](World& w, const auto& e, Entity, Model& m) {
         w.despawn_entity(e[12]);
         const Entity reused = w.spawn_entity();
         w.insert(reused, Position{100, 0});
         w.insert(reused, Label{"100"});
         m[e[12]] = Held{};
       }},
      {"a new entity holding both is added", 5,
       [&](World& w, const auto&, Entity, Model&) {
         const Entity added = w.spawn_entity();
         w.insert(added, Position{200, 0});
         w.insert(added, Label{"200"});
       }},
      {"a later Label is replaced in place", 5,
       [&](World& w, const auto& e, Entity, Model& m) {
         w.insert(e[20], Label{"replaced"});
         m[e[20]].text = "replaced";
       }},
      {"every Label is inserted again, in reverse order", 0,
       [&](World& w, const auto& e, Entity, Model&) {
         for (Entity x : e) w.remove<Label>(x);
         for (int i = kCount - 1; i >= 0; --i) w.insert(e[i], Label{std::to_string(i)});
       }},
  };
  for (const Case& c : cases) {
    World w;
    std::vector<Entity> e;
    Model model;
    for (int i = 0; i < kCount; ++i) {
      e.push_back(w.spawn_entity());
      w.insert(e.back(), Position{float(i), 0});
      w.insert(e.back(), Label{std::to_string(i)});
      model[e.back()] = Held{float(i), std::to_string(i)};
    }
    const auto list = w.query<Position, Label>();
    ASSERT_EQ(list, e) << c.name;
    int step = 0;
    for (Entity x : list) {
      if (step++ == c.at) c.change(w, e, x, model);
      const Held& want = model[x];
      auto label = list.get<Label>(x);
      auto position = list.get_mut<Position>(x);
      ASSERT_EQ(label ? std::optional(label->text) : std::nullopt, want.text) << c.name << " at " << x;
      ASSERT_EQ(position ? std::optional(position->x) : std::nullopt, want.x) << c.name << " at " << x;
      if (position) position->y = 1;
    }
    EXPECT_EQ(list, e) << c.name;
    for (Entity x : e) {
      if (model[x].x) {
        EXPECT_EQ(w.get<Position>(x)->y, 1) << c.name << " " << x;
      }
    }
    EXPECT_EQ(w.storage<Position>()->access().count(), 0) << c.name;
    EXPECT_EQ(w.storage<Label>()->access().count(), 0) << c.name;
  }
}

// A query made again after a change sees the World as it is then, though
// the one before it found the sets lined up: each change below leaves the
// sets' sizes alone or keeps the first set's order ascending, so a join
// that trusted what it found before would list the wrong entities or read
// another entity's value. Position, Label and N0 are inserted together (the
// sets line up), over more than one block of the join.
TEST_F(ComponentAccess, QueriesMadeAgainAfterAChangeSeeTheWorldAsItIsThen) {
  constexpr int kCount = 600;
  using Third = Numbered<0>;
  struct Case {
    const char* name;
    std::function<void(World&, const std::vector<Entity>&)> change;
  };
  const std::vector<Case> cases = {
      {"a Label removed and inserted again (it moves to the end)",
       [](World& w, const auto& e) {
         w.remove<Label>(e[0]);
         w.insert(e[0], Label{"0"});
       }},
      {"the last Position removed and a new entity given only a Position",
       [](World& w, const auto& e) {
         w.remove<Position>(e[kCount - 1]);
         const Entity added = w.spawn_entity();
         w.insert(added, Position{float(kCount), 0});
       }},
      {"the last Label removed and a new entity given only a Label",
       [](World& w, const auto& e) {
         w.remove<Label>(e[kCount - 1]);
         const Entity added = w.spawn_entity();
         w.insert(added, Label{std::to_string(kCount)});
       }},
      {"only the third type's values swapped around",
       [](World& w, const auto& e) {
         w.remove<Third>(e[1]);
         w.insert(e[1], Third{1});
       }},
      {"a Label replaced in place (nothing moves)", [](World& w, const auto& e) { w.insert(e[5], Label{"5"}); }},
      {"an entity despawned and its index reused",
       [](World& w, const auto& e) {
         w.despawn_entity(e[3]);
         const Entity reused = w.spawn_entity();
         w.insert(reused, Position{3, 0});
         w.insert(reused, Label{"3"});
         w.insert(reused, Third{3});
       }},
      {"every Label removed and inserted again in the same order",
       [](World& w, const auto& e) {
         for (Entity x : e) w.remove<Label>(x);
         for (int i = 0; i < kCount; ++i) w.insert(e[i], Label{std::to_string(i)});
       }},
  };
  // Lists the World's entities holding every type of the list and reads
  // each one's own values through the list and through a run of it.
  auto check = [](World& w, const char* name, auto make, auto three) {
    constexpr bool kThree = decltype(three)::value;
    std::vector<Entity> expected;
    for (Entity x : w.alive_entities())
      if (w.has<Position>(x) && w.has<Label>(x) && (!kThree || w.has<Third>(x))) expected.push_back(x);
    const auto list = make(w);
    EXPECT_EQ(static_cast<const std::vector<Entity>&>(list), expected) << name;
    // The entity's values, read through `from` (the list or its run).
    auto read = [&](const auto& from, Entity x) {
      auto label = from.template get<Label>(x);
      auto position = from.template get<Position>(x);
      ASSERT_TRUE(label && position) << name << " " << x;
      ASSERT_EQ(label->text, std::to_string(int(position->x))) << name << " " << x;
      if constexpr (kThree) {
        auto third = from.template get<Third>(x);
        ASSERT_TRUE(third) << name << " " << x;
        ASSERT_EQ(float(third->value), position->x) << name << " " << x;
      }
    };
    for (Entity x : list) read(list, x);
    if constexpr (kThree) {
      const auto run = list.template run<const Label, const Third, const Position>();
      for (Entity x : run) read(run, x);
    } else {
      const auto run = list.template run<const Label, const Position>();
      for (Entity x : run) read(run, x);
    }
  };
  for (const Case& c : cases) {
    World w;
    std::vector<Entity> e;
    for (int i = 0; i < kCount; ++i) {
      e.push_back(w.spawn_entity());
      w.insert(e.back(), Position{float(i), 0});
      w.insert(e.back(), Label{std::to_string(i)});
      w.insert(e.back(), Third{i});
    }
    for (int round = 0; round < 2; ++round) {  // before the change, and after it
      check(
          w, c.name, [](World& v) { return v.query<Position, Label>(); }, std::false_type{});
      check(
          w, c.name, [](World& v) { return v.query<Label, Position>(); }, std::false_type{});
      check(
          w, c.name, [](World& v) { return v.query<Label, Third, Position>(); }, std::true_type{});
      if (round == 0) c.change(w, e);
    }
  }

  // The same where the smallest set is held by the others at other
  // positions (N0 on every other entity): a change takes an entity of the
  // smallest set from another set, or gives the smallest set an entity the
  // others lack.
  const std::vector<Case> sparse_cases = {
      {"a Label taken from an entity holding N0", [](World& w, const auto& e) { w.remove<Label>(e[2]); }},
      {"the last N0 moved to a new entity holding nothing else",
       [](World& w, const auto& e) {
         w.remove<Third>(e[kCount - 2]);
         w.insert(w.spawn_entity(), Third{kCount});
       }},
  };
  for (const Case& c : sparse_cases) {
    World w;
    std::vector<Entity> e;
    for (int i = 0; i < kCount; ++i) {
      e.push_back(w.spawn_entity());
      w.insert(e.back(), Position{float(i), 0});
      w.insert(e.back(), Label{std::to_string(i)});
      if (i % 2 == 0) w.insert(e.back(), Third{i});
    }
    for (int round = 0; round < 2; ++round) {
      check(
          w, c.name, [](World& v) { return v.query<Label, Third, Position>(); }, std::true_type{});
      check(
          w, c.name, [](World& v) { return v.query<Third, Position, Label>(); }, std::true_type{});
      if (round == 0) c.change(w, e);
    }
  }

  // A set found lined up with one type is compared again in a join with
  // another, though that one's set has seen as many changes.
  World w;
  std::vector<Entity> e;
  for (int i = 0; i < kCount; ++i) {
    e.push_back(w.spawn_entity());
    w.insert(e.back(), Position{float(i), 0});
    w.insert(e.back(), Label{std::to_string(i)});
  }
  for (int i = 1; i < kCount; ++i) w.insert(e[i], Third{i});
  w.insert(w.spawn_entity(), Third{kCount});  // as many Thirds as Labels, the last one alone
  ASSERT_EQ((w.query<Position, Label>()), e);
  const std::vector<Entity> labelled_thirds(e.begin() + 1, e.end());
  EXPECT_EQ((w.query<Third, Label>()), labelled_thirds);
}

// A list keeps the entities it listed whatever the World does afterwards,
// and so do its copies and the vector made from it; a list made later sees
// the World as it is then. Moving a list empties the source (its reads still
// look entities up). What a list listed stays readable after its World is
// gone.
TEST_F(ComponentAccess, ListsKeepWhatTheyListed) {
  std::vector<Entity> e;
  for (int i = 0; i < 10; ++i) {
    e.push_back(world.spawn_entity());
    world.insert(e.back(), Position{float(i), 0});
  }
  const auto list = world.query<Position>();
  const auto copy = list;
  const std::vector<Entity> as_vector = list;
  world.remove<Position>(e[3]);
  world.despawn_entity(e[5]);
  const Entity added = world.spawn_entity();  // e[5]'s index, a new generation
  world.insert(added, Position{});
  EXPECT_EQ(list, e);
  EXPECT_EQ(copy, e);
  EXPECT_EQ(as_vector, e);
  std::vector<Entity> now = {e[0], e[1], e[2], added, e[4], e[6], e[7], e[8], e[9]};
  std::sort(now.begin(), now.end());
  EXPECT_EQ(world.query<Position>(), now);

  auto moved = world.query<Position>();
  auto taken = std::move(moved);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  EXPECT_EQ(taken, now);
  EXPECT_TRUE(moved.get<Position>(added));  // reads still find the entity in the World

  auto other = std::make_unique<World>();
  const Entity kept = other->spawn_entity();
  other->insert(kept, Position{});
  const auto outliving = other->query<Position>();
  other.reset();
  EXPECT_EQ(outliving, std::vector<Entity>{kept});
}

// The list's handles take and check access like the World's, with the same
// messages.
TEST_F(ComponentAccess, QueryListHandlesAreCheckedLikeTheWorlds) {
  Entity e = spawn_with("a");
  world.insert(e, Position{});
  const auto list = world.query<Position, Label>();
  {
    auto writer = world.get_mut<Position>(e);
    EXPECT_THAT([&] { (void)list.get<Position>(e); },
                ThrowsMessage<zem::Panic>("access conflict: zem_test::Position is already held for writing"));
  }
  auto reader = list.get<Label>(e);
  EXPECT_THAT([&] { (void)list.get_mut<Label>(e); },
              ThrowsMessage<zem::Panic>("access conflict: zem_test::Label is already in use by 1 reader(s)"));
  EXPECT_THAT([&] { world.insert(e, Label{"b"}); },
              ThrowsMessage<zem::Panic>("access conflict: insert zem_test::Label while a handle to it is held"));
  reader.reset();
  EXPECT_TRUE(list.get_mut<Label>(e));
}

// A run of a list takes its access once, at its start, in the order named,
// with the messages a handle of the same kind gets; refused, it holds nothing.
TEST_F(ComponentAccess, QueryRunChecksItsAccessAtItsStart) {
  Entity e = spawn_with("a");
  world.insert(e, Position{});
  const auto list = world.query<Position, Label>();
  struct Case {
    const char* name;
    std::function<void()> hold_and_run;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"reading a type held for writing",
       [&] {
         auto writer = world.get_mut<Position>(e);
         (void)list.run<const Label, const Position>();
       },
       "access conflict: zem_test::Position is already held for writing"},
      {"writing a type held for reading",
       [&] {
         auto reader = world.get<Label>(e);
         (void)list.run<Position, Label>();
       },
       "access conflict: zem_test::Label is already in use by 1 reader(s)"},
      {"writing a type held for writing",
       [&] {
         auto writer = list.get_mut<Position>(e);
         (void)list.run<const Label, Position>();
       },
       "access conflict: zem_test::Position is already in use by a writer"},
      {"a second run writing a type the first reads",
       [&] {
         const auto first = list.run<const Label>();
         (void)list.run<Label>();
       },
       "access conflict: zem_test::Label is already in use by 1 reader(s)"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(c.hold_and_run, ThrowsMessage<zem::Panic>(c.message)) << c.name;
    EXPECT_EQ(world.storage<Position>()->access().count(), 0) << c.name;
    EXPECT_EQ(world.storage<Label>()->access().count(), 0) << c.name;
  }
  // Two runs that only read share their types.
  const auto reading = list.run<const Position, const Label>();
  EXPECT_NO_THROW((void)list.run<const Label>());
}

// While a run lives it holds its types as a view does: conflicting access
// and changes to them are refused with the usual messages; its end gives
// everything back, and only the types it writes count as changed.
TEST_F(ComponentAccess, QueryRunHoldsItsTypesUntilItEnds) {
  Entity e = spawn_with("a");
  world.insert(e, Position{});
  const auto list = world.query<Position, Label>();
  const std::uint64_t label_changes = world.changes<Label>();
  const std::uint64_t position_changes = world.changes<Position>();
  {
    const auto run = list.run<Position, const Label>();
    EXPECT_THAT([&] { (void)world.get<Position>(e); },
                ThrowsMessage<zem::Panic>("access conflict: zem_test::Position is already held for writing"));
    EXPECT_THAT([&] { (void)list.get_mut<Label>(e); },
                ThrowsMessage<zem::Panic>("access conflict: zem_test::Label is already in use by 1 reader(s)"));
    EXPECT_THAT([&] { world.insert(e, Label{"b"}); },
                ThrowsMessage<zem::Panic>("access conflict: insert zem_test::Label while a handle to it is held"));
    EXPECT_THAT([&] { (void)world.remove<Position>(e); },
                ThrowsMessage<zem::Panic>("access conflict: remove zem_test::Position while a handle to it is held"));
    EXPECT_THROW(world.despawn_entity(e), zem::Panic);
    EXPECT_TRUE(world.get<Label>(e));  // shared with the run
    for (Entity x : run) {
      run.get_mut<Position>(x)->x = 5;
      EXPECT_EQ(run.get<Label>(x)->text, "a");
      EXPECT_EQ(run.get<Position>(x)->x, 5);
    }
  }
  EXPECT_EQ(world.storage<Position>()->access().count(), 0);
  EXPECT_EQ(world.storage<Label>()->access().count(), 0);
  EXPECT_EQ(world.changes<Label>(), label_changes);
  EXPECT_GT(world.changes<Position>(), position_changes);
  EXPECT_EQ(world.get<Position>(e)->x, 5);
  EXPECT_TRUE(world.despawn_entity(e));
}

// A run reads exactly the list's handles as the World holds them when the
// run starts, whatever changed since the list was made: values moved to
// other dense positions, removed, or an index reused by a newer entity.
TEST_F(ComponentAccess, QueryRunReadsTheValuesOfExactlyItsHandles) {
  std::vector<Entity> e;
  for (int i = 0; i < 6; ++i) {
    e.push_back(spawn_with(std::to_string(i)));
    world.insert(e.back(), Position{float(i), 0});
  }
  const auto list = world.query<Position, Label>();
  world.remove<Label>(e[1]);                   // the last Label moves into its place
  world.despawn_entity(e[4]);                  // gone
  const Entity reused = world.spawn_entity();  // e[4]'s index, a newer generation
  world.insert(reused, Label{"new"});
  world.insert(reused, Position{40, 0});
  {
    const auto run = list.run<Position, const Label>();
    std::vector<std::string> labels;
    std::vector<float> xs;
    for (Entity x : run) {
      auto label = run.get<Label>(x);
      auto position = run.get_mut<Position>(x);
      labels.push_back(label ? label->text : "-");
      xs.push_back(position ? position->x : -1);
      if (position) position->y = 1;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "-", "2", "3", "-", "5"}));
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 3, -1, 5}));
    // Entities met outside the run's own walk are found too.
    EXPECT_EQ(run.get<Label>(reused)->text, "new");
    EXPECT_EQ(run.get<Label>(e[5])->text, "5");
    EXPECT_FALSE(run.get<Position>(e[4]));
    EXPECT_EQ(run.get<Position>(e[3])->y, 1);
  }
  // A list whose positions still hold: reads before, during and after the
  // walk, of the entity given last and of others.
  World lined_up;
  std::vector<Entity> f;
  for (int i = 0; i < 5; ++i) {
    f.push_back(lined_up.spawn_entity());
    lined_up.insert(f.back(), Position{float(i), 0});
  }
  const auto fresh = lined_up.query<Position>();
  const auto run = fresh.run<const Position>();
  EXPECT_EQ(run.get<Position>(f[3])->x, 3);
  float sum = 0;
  for (Entity x : run) {
    sum += run.get<Position>(x)->x;
    EXPECT_EQ(run.get<Position>(f[1])->x, 1) << x;
  }
  EXPECT_EQ(sum, 0 + 1 + 2 + 3 + 4);
  EXPECT_EQ(run.get<Position>(f[2])->x, 2);
  EXPECT_FALSE(run.get<Position>(Entity{f[4].index, f[4].generation + 1}));  // a generation not held
}

// A run reads only the types it names, and writes only those it names
// without const; a list of a const World runs only for reading.
template <typename Run, typename T>
concept RunReads = requires(const Run& run, Entity e) { run.template get<T>(e); };
template <typename Run, typename T>
concept RunWrites = requires(const Run& run, Entity e) { run.template get_mut<T>(e); };
template <typename List, typename... Us>
concept ListRuns = requires(const List& list) { list.template run<Us...>(); };
using PositionLabelList = decltype(std::declval<World&>().query<Position, Label>());
using ReadOnlyList = decltype(std::declval<const World&>().query<Position, Label>());
using WritingRun = PositionLabelList::Run<Position, const Label>;
static_assert(RunReads<WritingRun, Position> && RunReads<WritingRun, Label>);
static_assert(RunWrites<WritingRun, Position>);
static_assert(!RunWrites<WritingRun, Label>);
static_assert(!RunReads<PositionLabelList::Run<const Label>, Position>);
static_assert(!RunWrites<PositionLabelList::Run<const Label>, Position>);
static_assert(ListRuns<ReadOnlyList, const Position, const Label>);

TEST_F(ComponentAccess, QueryRunOfAnAbsentTypeIsEmptyAndHoldsTheRest) {
  Entity e = spawn_with("a");
  const auto list = world.query<Label, Position>();  // Position has no storage
  const auto run = list.run<Label, const Position>();
  EXPECT_TRUE(run.empty());
  EXPECT_FALSE(run.get<Position>(e));
  EXPECT_EQ(run.get<Label>(e)->text, "a");
  EXPECT_THROW((void)world.get<Label>(e), zem::Panic);
  EXPECT_EQ(world.storage<Position>(), nullptr);
}

TEST_F(ComponentAccess, ViewHoldsAccessWhileItLives) {
  Entity e = spawn_with("a");
  world.insert(e, Position{});
  auto view = world.view<Position, const Label>();
  EXPECT_THROW((void)world.get<Position>(e), zem::Panic);
  EXPECT_NO_THROW((void)world.get<Label>(e));
  EXPECT_THROW(world.insert(e, Label{"b"}), zem::Panic);
  view.each([&](Position&, const Label&) { EXPECT_THROW(world.despawn_entity(e), zem::Panic); });
  EXPECT_THROW((void)(world.view<const Position>()), zem::Panic);
}

TEST_F(ComponentAccess, ViewThatFailsHalfwayReleasesWhatItTook) {
  Entity e = spawn_with("a");
  world.insert(e, Position{});
  auto writer = world.get_mut<Position>(e);
  EXPECT_THROW((void)(world.view<const Label, const Position>()), zem::Panic);
  EXPECT_EQ(world.storage<Label>()->access().count(), 0);
}

TEST_F(ComponentAccess, EmptyHandleDereferencePanics) {
  Ref<Label> empty;
  EXPECT_THROW((void)empty->text, zem::Panic);
}

}  // namespace
}  // namespace zem_ecs
