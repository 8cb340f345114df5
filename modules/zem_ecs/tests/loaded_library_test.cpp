// Storages are found by type name, so code in a loaded library that names
// the same component type reaches the same storage as the program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "../test_plugin/plugin_api.hpp"

namespace {

using zem_ecs_test::Score;

TEST(LoadedLibrary, SeesTheProgramsStorageForTheSameNamedType) {
  void* lib = dlopen(ZEM_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto insert = reinterpret_cast<ZemTestInsertScore>(dlsym(lib, "zem_test_insert_score"));
  auto read = reinterpret_cast<ZemTestReadScore>(dlsym(lib, "zem_test_read_score"));
  ASSERT_NE(insert, nullptr);
  ASSERT_NE(read, nullptr);
  {
    zem_ecs::World world;
    const zem_ecs::Entity a = world.spawn_entity();
    const zem_ecs::Entity b = world.spawn_entity();
    world.insert(a, Score{7});
    EXPECT_EQ(read(world, a), 7);  // the library reads what the program wrote
    insert(world, b, 11);
    auto from_library = world.get<Score>(b);  // and the program what it wrote
    ASSERT_TRUE(from_library);
    EXPECT_EQ(from_library->value, 11);
    from_library = {};
    EXPECT_EQ(world.query<Score>().size(), 2u);
  }
  dlclose(lib);
}

struct SameName {
  static constexpr std::string_view kTypeName = "zem_test::Score";
};

TEST(TypeKeys, FollowTheNameAlone) {
  using Other = SameName;
  EXPECT_EQ(zem_ecs::type_key<Score>(), zem_ecs::type_key<Other>());
  EXPECT_NE(zem_ecs::type_key<Score>().hash, zem_ecs::type_name_hash("zem_test::Scores"));
}

}  // namespace
