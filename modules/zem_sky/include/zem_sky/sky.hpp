// The sky: three colour bands, a sun and, in space mode, stars, drawn by the
// renderer behind the scene. A game turns it on by giving one object a
// "sky" entry in its additional scene data; the project's circuits.lock
// must enable the Circuit "zem_sky". While the game plays, `sky_update`
// writes the renderer's SkyFrame; `sky_disable` switches it off whenever
// time stands still (the editor's scene view, a paused game).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <glm/vec3.hpp>

#include "zem_core/app.hpp"
#include "zem_ecs/world.hpp"
#include "zem_json/codec.hpp"

namespace zem_sky {

// The Circuit id in circuits.lock that switches the sky on.
inline constexpr std::string_view kSkyCircuitId = "zem_sky";
// The key of an object's additional scene data that holds its Sky.
inline constexpr std::string_view kSkyKey = "sky";

// The settings an object gives, as a JSON object or an array in field order.
struct Sky {
  static constexpr std::string_view kRecordName = "Sky";
  std::string mode = "procedural";  // "gradient" and "space" are recognised
  std::string top = "#14346e";      // hexadecimal RGB texts
  std::string horizon = "#9bb9e8";
  std::string bottom = "#080d1b";
  float time_of_day = 0.35f;  // fraction of a day
  float day_speed = 0.0f;     // day seconds per second of game time
  float stars = 0.35f;
  float intensity = 1.0f;
  friend bool operator==(const Sky&, const Sky&) = default;
  static constexpr auto kFields = std::tuple{zem_json::field("mode", &Sky::mode),
                                             zem_json::field("top", &Sky::top),
                                             zem_json::field("horizon", &Sky::horizon),
                                             zem_json::field("bottom", &Sky::bottom),
                                             zem_json::field("time_of_day", &Sky::time_of_day),
                                             zem_json::field("day_speed", &Sky::day_speed),
                                             zem_json::field("stars", &Sky::stars),
                                             zem_json::field("intensity", &Sky::intensity)};
};

enum class SkyMode : std::uint32_t { Procedural = 0, Gradient = 1, Space = 2 };

struct SkyState {
  static constexpr std::string_view kTypeName = "zem_sky::SkyState";
  static constexpr std::uint8_t kUndecided = 2;
  // 2 not yet settled, 0 the sky Circuit is off, 1 it is on; settled once
  // for the life of the application object.
  std::uint8_t sky_enabled = kUndecided;
  // How far the day has moved on from each frame's `time_of_day`, in days
  // (0..1): the sum of delta x day_speed / 86400 over the frames played.
  double day_advance = 0.0;
  // The last problem reported about the sky settings, so that a broken
  // value is reported once and not every frame.
  std::string reported;
};

// Inserts SkyState (undecided) and SkyFrame (its initial values), then
// registers "sky_update" (PostUpdate, only while playing) and "sky_disable"
// (Last, always).
void install_sky(zem_core::App& app);

// One frame of the sky while playing.
void sky_update(zem_ecs::World& world);
// Switches the sky off in a frame whose time delta is not positive.
void sky_disable(zem_ecs::World& world);

// The Sky an entity gives: none unless it is active in the hierarchy, its
// "sky" feature is on and its additional data holds a "sky" entry. An entry
// that does not read as a Sky gives the default Sky, with the reason in
// `problem` when asked for.
std::optional<Sky> sky_settings_of(const zem_ecs::World& world, zem_ecs::Entity entity, std::string* problem = nullptr);

// A hexadecimal RGB text ("#rrggbb"; white space and any number of leading
// '#' ignored, an optional '+') as linear channels 0..1, without any sRGB
// conversion; none when the text is not a hexadecimal 32-bit number.
std::optional<glm::vec3> read_sky_color(std::string_view text);
// The same, black for a text that does not read.
glm::vec3 parse_sky_color(std::string_view text);

// The fraction of the day 0..1 of a time of day moved on by `advance` days.
float wrap_day(double time_of_day);

}  // namespace zem_sky
