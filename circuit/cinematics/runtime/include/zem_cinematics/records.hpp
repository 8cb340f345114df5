// The two records a cinematic is made of, kept in objects' ExtraData: the
// director (key "cinematic") and its shots (key "cinematic_shot", on camera
// objects below the director), how the runtime finds them in the World, and
// the Circuit switch read from circuits.lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zem_ecs/world.hpp"
#include "zem_json/codec.hpp"

namespace zem_cinematics {

using zem_ecs::Entity;
using zem_ecs::World;

inline constexpr std::string_view kDirectorKey = "cinematic";
inline constexpr std::string_view kShotKey = "cinematic_shot";

// Read from a JSON object (missing keys take the defaults, other keys are
// ignored) or an array of the values in field order.
struct Director {
  static constexpr std::string_view kRecordName = "Director";
  std::string name;  // blank: the object's Name
  bool play_on_start = false;
  bool letterbox = true;
  bool skippable = true;
  float fade_in = 0.6f;   // seconds
  float fade_out = 0.6f;  // seconds, before the end and back after it
  bool loop = false;
  friend bool operator==(const Director&, const Director&) = default;
  static constexpr auto kFields = std::tuple{zem_json::field("name", &Director::name),
                                             zem_json::field("play_on_start", &Director::play_on_start),
                                             zem_json::field("letterbox", &Director::letterbox),
                                             zem_json::field("skippable", &Director::skippable),
                                             zem_json::field("fade_in", &Director::fade_in),
                                             zem_json::field("fade_out", &Director::fade_out),
                                             zem_json::field("loop", &Director::loop)};
};

struct ShotSettings {
  static constexpr std::string_view kRecordName = "ShotSettings";
  float duration = 3.0f;           // seconds, used as at least 0.05
  std::string transition = "cut";  // "blend" (any ASCII case) blends, anything else cuts
  float blend = 1.0f;              // seconds
  std::string look_at;             // Name of the object to aim at; trimmed
  float zoom_to = 0.0f;            // degrees; above 0 the field of view moves to it
  std::string caption;
  float shake = 0.0f;
  friend bool operator==(const ShotSettings&, const ShotSettings&) = default;
  static constexpr auto kFields = std::tuple{
      zem_json::field("duration", &ShotSettings::duration), zem_json::field("transition", &ShotSettings::transition),
      zem_json::field("blend", &ShotSettings::blend),       zem_json::field("look_at", &ShotSettings::look_at),
      zem_json::field("zoom_to", &ShotSettings::zoom_to),   zem_json::field("caption", &ShotSettings::caption),
      zem_json::field("shake", &ShotSettings::shake)};
};

// The run-time view of one director.
struct DirectorEntry {
  Entity entity;
  std::string name;  // effective: the record's name unless blank, else the object's Name
  float fade_in = 0.6f;
  float fade_out = 0.6f;
  bool play_on_start = false;
  bool letterbox = true;
  bool skippable = true;
  bool loop = false;
  friend bool operator==(const DirectorEntry&, const DirectorEntry&) = default;
};

// The record T stored under `key` on the object: none when the object is
// not alive, not active in the hierarchy, has the feature named `key`
// switched off, has no ExtraData or no such key, or the value does not read
// as a T.
template <typename T>
std::optional<T> read_cinematic_record(const World& world, Entity entity, std::string_view key);

extern template std::optional<Director> read_cinematic_record<Director>(const World&, Entity, std::string_view);
extern template std::optional<ShotSettings> read_cinematic_record<ShotSettings>(const World&, Entity, std::string_view);

// Every object with a readable director record, in ascending entity order.
std::vector<DirectorEntry> collect_directors(const World& world);

// The first entry whose effective name equals `name` ignoring ASCII case
// (same byte length); the request is not trimmed.
const DirectorEntry* find_director(const std::vector<DirectorEntry>& directors, std::string_view name);

// The director's descendants in hierarchy order (the director itself left
// out) that have a Camera and a readable shot record: the playing order.
std::vector<Entity> shot_cameras(const World& world, Entity director);

}  // namespace zem_cinematics
