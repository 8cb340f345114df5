// What the entity store's tests share with the small library they load:
// one component type, declared in both images by name only.
#pragma once

#include <string_view>

#include "zem_ecs/world.hpp"

namespace zem_ecs_test {

struct Score {
  static constexpr std::string_view kTypeName = "zem_test::Score";
  int value = 0;
};

}  // namespace zem_ecs_test

extern "C" {
using ZemTestInsertScore = void (*)(zem_ecs::World&, zem_ecs::Entity, int);
using ZemTestReadScore = int (*)(const zem_ecs::World&, zem_ecs::Entity);
}
