/*
 * Carries out queued requests to load, add and unload scenes. push_scene_request only queues;
 * scene_requests takes the whole queue, handles it in order, logs the failures and appends the
 * events to SceneEvents. LoadedScenes keeps the entities that belong to each path, with the main
 * scene at the front.
 */
#include "zem_gamesys/scenes/requests.hpp"

#include <algorithm>
#include <utility>

#include "zem_base/log.hpp"
#include "zem_ecs/world.hpp"
#include "zem_gamesys/gamesys.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_gamesys/scene_file/spawn.hpp"

namespace zem_gamesys::scenes {
namespace {

using zem_ecs::World;
namespace sf = zem_gamesys::scene_file;

// The document at a normalised path, read and checked so that spawning it
// cannot fail.
zem::Result<sf::SceneFile> load_spawnable(World& world, const std::string& path) {
  auto scene = sf::load_scene_path(world, path);
  if (!scene) return scene;
  // load removes the old scenes before it spawns the new one, so duplicate ids and unknown parents
  // have to be found here.
  if (auto ok = sf::check_scene_links(*scene); !ok) return zem::fail(std::move(ok.error()));
  return scene;
}

void load(World& world, const std::string& path, std::vector<SceneEvent>& events) {
  // Read before anything is removed: a missing or broken file reports SceneFailed and leaves the
  // current scenes in place.
  auto scene = load_spawnable(world, path);
  if (!scene) {
    events.push_back(SceneFailed{path, scene.error().to_string()});
    return;
  }
  // Empties the list and releases the resource before the world is changed; the despawning works
  // on the local copy.
  std::vector<LoadedScene> taken = std::exchange(world.resource_mut<LoadedScenes>()->scenes, {});
  for (const LoadedScene& old : taken) sf::despawn_scene_entities(world, old.entities);
  for (const LoadedScene& old : taken) {
    // The scene made from the world's first contents has an empty path and is removed without an
    // event.
    if (!old.path.empty()) events.push_back(SceneUnloaded{old.path});
  }
  auto spawned = sf::spawn_scene(world, *scene);
  if (!spawned) {
    events.push_back(SceneFailed{path, spawned.error().to_string()});
    return;
  }
  world.resource_mut<LoadedScenes>()->scenes = {LoadedScene{path, std::move(*spawned)}};
  events.push_back(SceneLoaded{path, false});
}

void load_additive(World& world, const std::string& path, std::vector<SceneEvent>& events) {
  {
    // A path that is already loaded, as main scene or added, is skipped without an event. The
    // scope releases the resource before the spawn.
    auto loaded = world.resource<LoadedScenes>();
    if (std::any_of(loaded->scenes.begin(), loaded->scenes.end(), [&](const LoadedScene& s) { return s.path == path; }))
      return;
  }
  auto scene = load_spawnable(world, path);
  if (!scene) {
    events.push_back(SceneFailed{path, scene.error().to_string()});
    return;
  }
  auto spawned = sf::spawn_scene(world, *scene);
  if (!spawned) {
    events.push_back(SceneFailed{path, spawned.error().to_string()});
    return;
  }
  world.resource_mut<LoadedScenes>()->scenes.push_back(LoadedScene{path, std::move(*spawned)});
  events.push_back(SceneLoaded{path, true});
}

void unload(World& world, const std::string& path, std::vector<SceneEvent>& events) {
  LoadedScene removed;
  {
    auto loaded = world.resource_mut<LoadedScenes>();
    auto& scenes = loaded->scenes;
    // Fewer than two entries means there is nothing beside the main scene; the test also keeps
    // begin() + 1 valid for an empty list.
    if (scenes.size() < 2) return;
    // The main scene is never unloaded this way.
    auto it = std::find_if(scenes.begin() + 1, scenes.end(), [&](const LoadedScene& s) { return s.path == path; });
    if (it == scenes.end()) return;
    // Moved out and erased within the scope, so the resource is free again when the entities are
    // despawned.
    removed = std::move(*it);
    scenes.erase(it);
  }
  sf::despawn_scene_entities(world, removed.entities);
  events.push_back(SceneUnloaded{path});
}

}  // namespace

void push_scene_request(World& world, SceneRequest request) {
  // A world without the SceneRequests resource drops the request silently.
  if (auto queue = world.try_resource_mut<SceneRequests>()) queue->queue.push_back(std::move(request));
}

void scene_requests(World& world) {
  std::vector<SceneRequest> requests;
  {
    auto queue = world.try_resource_mut<SceneRequests>();
    if (!queue || queue->queue.empty()) return;
    // Swapping in an empty queue means that requests pushed from here on wait for the next run.
    requests = std::exchange(queue->queue, {});
  }
  // At the first request, whatever the world holds becomes the main scene under an empty path. A
  // later Load can then remove it, while no request can name it, since normalised paths end in
  // ".zscene".
  if (!world.resource_cell<LoadedScenes>()) {
    LoadedScenes initial;
    initial.scenes.push_back(LoadedScene{"", hierarchy_order(world)});
    world.insert_resource(std::move(initial));
  }

  std::vector<SceneEvent> events;
  for (const SceneRequest& request : requests) {
    // LoadedScenes is searched by exact text, so all requests must use one spelling.
    const std::string path = sf::normalize_scene_path(request.path);
    switch (request.kind) {
      case SceneRequestKind::Load:
        load(world, path, events);
        break;
      case SceneRequestKind::LoadAdditive:
        load_additive(world, path, events);
        break;
      case SceneRequestKind::Unload:
        unload(world, path, events);
        break;
    }
  }

  auto log = zem::log::target("zem_gamesys::scenes");
  for (const SceneEvent& event : events) {
    if (const auto* failed = std::get_if<SceneFailed>(&event))
      log->error("scene {}: {}", failed->path, failed->message);
  }
  // Unlike the queue, SceneEvents is required here. Events are appended, so those already in the
  // list stay.
  auto out = world.resource_mut<SceneEvents>();
  out->events.insert(out->events.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

}  // namespace zem_gamesys::scenes
