// Test helper: a World as the engine assembly leaves it for the audio
// module (Resources, Console, Time, the sound command queue, ObjectVoices
// and Audio), with helpers to place sound sources and run frames.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

#include <glm/vec3.hpp>

#include "zem_audio/audio.hpp"
#include "zem_core/console.hpp"
#include "zem_core/time.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_resource/resources.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_audio::testing {

class GameWorld {
public:
  void build_world(const std::filesystem::path& project, bool output) {
    world.insert_resource(zem_resource::Resources(project));
    world.insert_resource(zem_core::Console{});
    world.insert_resource(zem_core::Time{});
    world.insert_resource(zem_gamesys::audio::SoundCommands{});
    world.insert_resource(zem_gamesys::audio::ObjectVoices{});
    Audio a;
    a.output_enabled = output;
    world.insert_resource(std::move(a));
  }

  Audio& audio() { return *world.resource_mut<Audio>(); }
  Mixer& mixer() { return audio().mixer->mixer; }

  zem_ecs::Entity source(const std::string& clip, glm::vec3 at = glm::vec3(0.0f), bool looping = false) {
    zem_scene::Transform t;
    t.translation = at;
    const zem_ecs::Entity e = zem_scene::spawn_named(world, "source", t);
    AudioSource s;
    s.clip = clip;
    s.looping = looping;
    world.insert(e, s);
    return e;
  }

  void command(zem_gamesys::audio::SoundCommand c) {
    world.resource_mut<zem_gamesys::audio::SoundCommands>()->commands.push_back(std::move(c));
  }

  // One frame of `dt` seconds.
  void frame(float dt = 0.0f) {
    world.resource_mut<zem_core::Time>()->raw_delta = dt;
    update_audio(world);
  }

  std::unordered_set<zem_ecs::Entity> playing() { return world.resource<zem_gamesys::audio::ObjectVoices>()->entities; }

  zem_ecs::World world;
};

}  // namespace zem_audio::testing
