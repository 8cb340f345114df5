// The sound an object plays.
#pragma once

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::audio {

// Holds the playback settings of one object's sound as plain data, with a table that ties each
// member to its JSON key. The rolloff choice is stored by name through json_enum, whose names
// follow the enumerator order, so the two lists must change together. Nothing here checks ranges
// or that min_distance stays below max_distance.
enum class Rolloff : std::uint8_t { Linear, Inverse, Smooth };
constexpr auto json_enum(Rolloff) { return zem_json::EnumInfo<3>{"Rolloff", {"Linear", "Inverse", "Smooth"}}; }

struct AudioSource {
  static constexpr std::string_view kTypeName = "zem_gamesys::audio::AudioSource";
  std::string clip;
  float volume = 1.0f;
  float pitch = 1.0f;
  bool looping = false;
  bool play_on_start = true;
  bool spatial = false;
  float min_distance = 1.0f;
  float max_distance = 20.0f;
  Rolloff rolloff = Rolloff::Inverse;
  friend bool operator==(const AudioSource&, const AudioSource&) = default;
  // The keys are separate string literals, so renaming a member leaves the stored key as it was.
  static constexpr auto kFields = std::tuple{field("clip", &AudioSource::clip),
                                             field("volume", &AudioSource::volume),
                                             field("pitch", &AudioSource::pitch),
                                             field("looping", &AudioSource::looping),
                                             field("play_on_start", &AudioSource::play_on_start),
                                             field("spatial", &AudioSource::spatial),
                                             field("min_distance", &AudioSource::min_distance),
                                             field("max_distance", &AudioSource::max_distance),
                                             field("rolloff", &AudioSource::rolloff)};
};

}  // namespace zem_gamesys::audio
