// A library loaded at run time, built with hidden symbols as loaded code
// usually is: it reaches the loading program's World through its own copy of
// the entity store's templates.
#include "plugin_api.hpp"

using zem_ecs_test::Score;

extern "C" __attribute__((visibility("default"))) void zem_test_insert_score(zem_ecs::World& world, zem_ecs::Entity e,
                                                                             int value) {
  world.insert(e, Score{value});
}

extern "C" __attribute__((visibility("default"))) int zem_test_read_score(const zem_ecs::World& world,
                                                                          zem_ecs::Entity e) {
  auto score = world.get<Score>(e);
  return score ? score->value : -1;
}
