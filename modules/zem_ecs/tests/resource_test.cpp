/*
 * Checks how a World keeps one value per resource type, lends it through handles, and throws
 * zem::Panic when a request conflicts with a handle still held. Shared handles may overlap, an
 * exclusive one may not, and replacing or removing a resource needs its handles gone first.
 * ResourceScope takes the value out of the world for the length of a block, and its destructor
 * puts it back on normal exit and during unwinding, unless take() has emptied it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_types.hpp"
#include "zem_ecs/resource_scope.hpp"
#include "zem_ecs/world.hpp"

namespace zem_ecs {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;
using zem_ecs_test::Clock;
using zem_ecs_test::Physics;
using zem_ecs_test::Tracked;

TEST(Resources, AbsentResourceIsNoneOrMissingPanic) {
  World world;
  EXPECT_FALSE(world.try_resource<Clock>());
  EXPECT_FALSE(world.try_resource_mut<Clock>());
  EXPECT_EQ(world.resource_cell<Clock>(), nullptr);
  EXPECT_FALSE(world.remove_resource<Clock>());
  // The message carries the name zem_core::Time, not the C++ identifier Clock, so these strings
  // depend on that name.
  EXPECT_THAT([&] { (void)world.resource<Clock>(); }, ThrowsMessage<zem::Panic>("missing resource zem_core::Time"));
  EXPECT_THAT([&] { (void)world.resource_mut<Clock>(); }, ThrowsMessage<zem::Panic>("missing resource zem_core::Time"));
}

TEST(Resources, SecondInsertReplacesAndDestroysFirst) {
  World world;
  Tracked first;
  // Taken before the move, this watches the token without owning it. Since first stays in scope,
  // expiry also proves that the move left no share behind in it.
  std::weak_ptr<int> first_token = first.token;
  world.insert_resource(std::move(first));
  world.insert_resource(Tracked{});
  EXPECT_TRUE(first_token.expired());
  EXPECT_TRUE(world.try_resource<Tracked>());
}

TEST(Resources, RemoveTakesValueOutUntilInsertedAgain) {
  World world;
  world.insert_resource(Clock{2.5});
  auto taken = world.remove_resource<Clock>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->elapsed, 2.5);
  EXPECT_FALSE(world.try_resource<Clock>());
  EXPECT_THROW((void)world.resource<Clock>(), zem::Panic);
  world.insert_resource(*taken);
  // A reinserted value starts with no handles counted, which lets the exclusive borrow below
  // succeed.
  EXPECT_EQ(world.resource_cell<Clock>()->access().count(), 0);
  EXPECT_EQ(world.resource_mut<Clock>()->elapsed, 2.5);
}

TEST(Resources, SharedHandlesCoexistAndExclusiveConflicts) {
  World world;
  world.insert_resource(Clock{});
  world.insert_resource(Tracked{});
  {
    auto a = world.resource<Clock>();
    auto b = world.try_resource<Clock>();
    EXPECT_TRUE(a && b);
    // The try_ form returns empty only for an absent resource; a conflict still throws.
    EXPECT_THAT([&] { (void)world.try_resource_mut<Clock>(); },
                ThrowsMessage<zem::Panic>(HasSubstr("zem_core::Time is already in use")));
  }
  {
    auto clock = world.resource_mut<Clock>();
    // Access is tracked per resource, so holding Clock for writing does not block Tracked.
    auto other = world.resource_mut<Tracked>();
    clock->elapsed = 1;
    EXPECT_THAT([&] { (void)world.try_resource<Clock>(); },
                ThrowsMessage<zem::Panic>(HasSubstr("zem_core::Time is already held for writing")));
    // Fetching the cell is allowed while Clock is held for writing; it is borrow() that throws.
    ResourceCell<Clock>* cell = world.resource_cell<Clock>();
    ASSERT_NE(cell, nullptr);
    EXPECT_THROW((void)cell->borrow(), zem::Panic);
  }
  EXPECT_EQ(world.resource<Clock>()->elapsed, 1);
  EXPECT_TRUE(world.resource_mut<Clock>());
}

// The guard against dangling resource references: replacing or removing a
// resource while a handle to it is out is refused and changes nothing.
TEST(Resources, ReplacingOrRemovingWhileHandleIsOutPanics) {
  World world;
  world.insert_resource(Clock{7});
  auto held = world.resource<Clock>();
  EXPECT_THAT(
      [&] { world.insert_resource(Clock{8}); },
      ThrowsMessage<zem::Panic>("access conflict: insert_resource zem_core::Time while a handle to it is held"));
  EXPECT_THAT(
      [&] { (void)world.remove_resource<Clock>(); },
      ThrowsMessage<zem::Panic>("access conflict: remove_resource zem_core::Time while a handle to it is held"));
  // Still 7, not 8: the refused insert did not touch the stored value.
  EXPECT_EQ(held->elapsed, 7);
  held.reset();
  EXPECT_TRUE(world.remove_resource<Clock>());
}

TEST(ResourceScope, PutsBackOnNormalEnd) {
  World world;
  world.insert_resource(Physics{});
  {
    ResourceScope<Physics> physics(world);
    ASSERT_TRUE(physics);
    EXPECT_FALSE(world.try_resource<Physics>());
    *physics->bodies = 9;
    world.spawn_entity();
  }
  EXPECT_EQ(*world.resource<Physics>()->bodies, 9);
}

TEST(ResourceScope, PutsBackWhenThePanicUnwinds) {
  World world;
  world.insert_resource(Physics{});
  auto system = [&] {
    ResourceScope<Physics> physics(world);
    *physics->bodies = 4;
    // No entity was spawned here, so this insert panics after bodies was set to 4, and the scope's
    // destructor must carry that 4 back into the world.
    world.insert(Entity{42, 0}, Tracked{});  // dead entity: panics
  };
  EXPECT_THROW(system(), zem::Panic);
  auto physics = world.try_resource<Physics>();
  ASSERT_TRUE(physics);
  EXPECT_EQ(*physics->bodies, 4);
}

TEST(ResourceScope, AbsentResourceGivesEmptyScopeAndInsertsNothing) {
  World world;
  {
    ResourceScope<Physics> physics(world);
    EXPECT_FALSE(physics);
  }
  EXPECT_FALSE(world.try_resource<Physics>());
}

TEST(ResourceScope, TakeKeepsTheValueOut) {
  World world;
  world.insert_resource(Physics{});
  {
    ResourceScope<Physics> physics(world);
    // Once taken, the value belongs to this local and ends with the block, so the scope has
    // nothing to put back.
    auto value = physics.take();
    EXPECT_TRUE(value);
  }
  EXPECT_FALSE(world.try_resource<Physics>());
}

TEST(ResourceScope, CannotPutBackOverHeldReplacementDuringUnwindLogsInsteadOfCrashing) {
  World world;
  world.insert_resource(Physics{});
  // Declared outside the lambda so that it is still held when unwinding destroys the scope.
  // Putting the old value back then conflicts with this handle, and a panic escaping a destructor
  // during unwinding would end the program through std::terminate.
  Ref<Physics> replacement_handle;
  auto system = [&] {
    ResourceScope<Physics> physics(world);
    // This insert is accepted because the scope has already taken the first Physics out.
    world.insert_resource(Physics{});
    replacement_handle = world.resource<Physics>();
    zem::panic("boom");
  };
  EXPECT_THROW(system(), zem::Panic);
  EXPECT_TRUE(replacement_handle);
}

}  // namespace
}  // namespace zem_ecs
