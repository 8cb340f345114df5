#include "zem_gamesys/scenes/requests.hpp"

#include "zem_ecs/world.hpp"

namespace zem_gamesys::scenes {

void push_scene_request(zem_ecs::World& world, SceneRequest request) {
  if (auto queue = world.try_resource_mut<SceneRequests>()) queue->queue.push_back(std::move(request));
}

}  // namespace zem_gamesys::scenes
