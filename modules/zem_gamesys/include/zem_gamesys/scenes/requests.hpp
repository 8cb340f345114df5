// Scene switching while a game runs: scripts queue requests, the system
// scene_requests carries them out at the end of the frame, keeps the list
// of loaded scenes and reports what happened as events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_ecs/entity.hpp"

namespace zem_ecs {
class World;
}

namespace zem_gamesys::scenes {

// The stored numbers are part of the script interface.
enum class SceneRequestKind : std::uint8_t {
  Load = 0,          // replace every loaded scene by the given one
  LoadAdditive = 1,  // add the scene unless one with that path is loaded
  Unload = 2,        // remove one added scene
};

struct SceneRequest {
  SceneRequestKind kind = SceneRequestKind::Load;
  std::string path;  // as the script gave it
  friend bool operator==(const SceneRequest&, const SceneRequest&) = default;
};

// Oldest first.
struct SceneRequests {
  static constexpr std::string_view kTypeName = "zem_gamesys::scenes::SceneRequests";
  std::vector<SceneRequest> queue;
};

struct LoadedScene {
  std::string path;                       // normalised; "" for the scene loaded before any request
  std::vector<zem_ecs::Entity> entities;  // as spawning returned them
  friend bool operator==(const LoadedScene&, const LoadedScene&) = default;
};

// The first entry is the main scene, the others were added, in order.
struct LoadedScenes {
  static constexpr std::string_view kTypeName = "zem_gamesys::scenes::LoadedScenes";
  std::vector<LoadedScene> scenes;
};

struct SceneLoaded {
  std::string path;
  bool additive = false;
  friend bool operator==(const SceneLoaded&, const SceneLoaded&) = default;
};
struct SceneUnloaded {
  std::string path;
  friend bool operator==(const SceneUnloaded&, const SceneUnloaded&) = default;
};
struct SceneFailed {
  std::string path;
  std::string message;  // the error and its causes, joined by ": "
  friend bool operator==(const SceneFailed&, const SceneFailed&) = default;
};
using SceneEvent = std::variant<SceneLoaded, SceneUnloaded, SceneFailed>;

// This frame's events, in the order they arose; emptied in stage First.
struct SceneEvents {
  static constexpr std::string_view kTypeName = "zem_gamesys::scenes::SceneEvents";
  std::vector<SceneEvent> events;
};

// Appends to SceneRequests; dropped silently when the resource is absent.
void push_scene_request(zem_ecs::World& world, SceneRequest request);

// The system (stage Last, play only): takes the whole queue and carries the
// requests out in order. The first run records everything the World holds
// as the scene loaded before any request (path ""). Read and spawn failures
// become Failed events and error log records ("scene {}: {}"), never stop
// the system; a scene whose document can't be spawned is refused before the
// loaded scenes are touched.
void scene_requests(zem_ecs::World& world);

}  // namespace zem_gamesys::scenes
