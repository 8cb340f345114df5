// Per-object sync settings (the "realtime" entry of an object's extra data),
// the send filter that decides when a transform update goes out and what it
// carries, and the track that shows another player's object 100 ms in the
// past, interpolated between received samples.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "zem_json/value.hpp"
#include "zem_realtime/protocol.hpp"

namespace zem_realtime {

enum class SyncScope : std::uint8_t { Sector = 0, World = 1 };
enum class Lifetime : std::uint8_t { Temporary = 0, Persistent = 1 };

// Fields in declared order (the order of the array form).
struct RealtimeSync {
  bool position = true;
  bool rotation = true;
  bool scale = false;
  bool velocity = false;
  bool animation = true;
  std::uint32_t rate = 0;  // updates per second; 0: the caller's default
  bool interpolate = true;
  bool extrapolate = false;
  SyncScope scope = SyncScope::Sector;
  Lifetime lifetime = Lifetime::Temporary;
  bool transferable = false;
  bool sculpt = false;
  bool per_player = false;
  friend bool operator==(const RealtimeSync&, const RealtimeSync&) = default;
};

// An object (named fields, missing ones default, unknown keys ignored) or an
// array (fields in order, at most 13). Any error gives none.
std::optional<RealtimeSync> read_realtime_sync(const zem_json::Value& value);
// The "realtime" entry of an object's extra data, read as above.
std::optional<RealtimeSync> realtime_sync_of(const zem_json::Object& extra);

// The SpawnObject flags byte for these settings.
std::uint8_t spawn_flags(const RealtimeSync& settings);

// What was last sent for one local object.
struct SyncSendState {
  bool has_last = false;
  glm::quat last_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 last_position{0.0f};
  glm::vec3 last_scale{0.0f};
  glm::vec3 last_velocity{0.0f};
  std::optional<double> last_send_time;
};

// The parts to send now, or none (rate limit, or nothing changed beyond
// its threshold). Updates the state when it returns something.
std::optional<TransformFields> select_transform_changes(SyncSendState& state, const RealtimeSync& settings,
                                                        std::uint32_t default_rate, const glm::vec3& position,
                                                        const glm::quat& rotation, const glm::vec3& scale,
                                                        const glm::vec3& velocity, double now);

struct TransformSample {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  double time = 0.0;
  glm::vec3 position{0.0f};
  glm::vec3 velocity{0.0f};
};

inline constexpr std::size_t kTrackSamples = 32;

struct RemoteTrack {
  TransformFields latest;               // every part ever received, newest value each
  std::deque<TransformSample> history;  // at most 32, oldest first
};

// Merges the update into `latest` and records a sample of it. Parts with a
// non-finite component are ignored.
void push_remote_sample(RemoteTrack& track, const TransformFields& update, double time);

// Position and rotation to show at `now` (100 ms in the past), or none
// without samples.
std::optional<std::pair<glm::vec3, glm::quat>> sample_remote_track(const std::deque<TransformSample>& history,
                                                                   bool extrapolate, double now);

}  // namespace zem_realtime
