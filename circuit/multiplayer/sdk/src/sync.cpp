/*
 * Parses the JSON settings that say how an object is synchronised, picks the transform fields
 * worth sending, and replays received transforms slightly in the past. When sending,
 * select_transform_changes compares current values with those last sent, which SyncSendState keeps
 * between calls, so each object needs a state of its own. When receiving, push_remote_sample
 * merges partial updates into complete samples in a RemoteTrack, and sample_remote_track reads
 * that history at 0.1 before the given time. Sample times and `now` must therefore come from the
 * same clock.
 */
#include "zem_realtime/sync.hpp"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

namespace zem_realtime {

namespace {

bool read_bool(const zem_json::Value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.as_bool();
  return true;
}

bool read_rate(const zem_json::Value& v, std::uint32_t& out) {
  // A number held under any other type is refused, not converted, and so is one too large for 32
  // bits.
  if (v.type() != zem_json::Value::Type::U64) return false;
  if (v.as_u64() > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(v.as_u64());
  return true;
}

// A variant named by a string, or by the only key of an object whose value
// is null.
template <typename E>
bool read_variant(const zem_json::Value& v, const char* first, const char* second, E& out) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object().begin()->second.is_null()) {
    name = &v.as_object().begin()->first;
  }
  if (!name) return false;
  // The first name gives the enumerator with value 0 and the second the one with value 1, so
  // callers must pass the names in the order of the enum's values.
  if (*name == first)
    out = static_cast<E>(0);
  else if (*name == second)
    out = static_cast<E>(1);
  else
    return false;
  return true;
}

// Reads field number `index` (declared order) from `v`.
bool read_field(RealtimeSync& s, std::size_t index, const zem_json::Value& v) {
  switch (index) {
    case 0:
      return read_bool(v, s.position);
    case 1:
      return read_bool(v, s.rotation);
    case 2:
      return read_bool(v, s.scale);
    case 3:
      return read_bool(v, s.velocity);
    case 4:
      return read_bool(v, s.animation);
    case 5:
      return read_rate(v, s.rate);
    case 6:
      return read_bool(v, s.interpolate);
    case 7:
      return read_bool(v, s.extrapolate);
    case 8:
      return read_variant(v, "sector", "world", s.scope);
    case 9:
      return read_variant(v, "temporary", "persistent", s.lifetime);
    case 10:
      return read_bool(v, s.transferable);
    case 11:
      return read_bool(v, s.sculpt);
    case 12:
      return read_bool(v, s.per_player);
    default:
      return false;
  }
}

// A name's place here is the index that read_field switches on: "rate" is entry 5 and case 5. Both
// lists must change together, and the array form of the settings depends on the same order.
constexpr const char* kFieldNames[] = {"position",     "rotation",    "scale",       "velocity", "animation",
                                       "rate",         "interpolate", "extrapolate", "scope",    "lifetime",
                                       "transferable", "sculpt",      "per_player"};
constexpr std::size_t kFieldCount = std::size(kFieldNames);

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const glm::quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

template <typename T>
void merge(std::optional<T>& into, const std::optional<T>& part) {
  // One NaN or infinite component drops the whole part, and the earlier value stays.
  if (part && finite(*part)) into = *part;
}

glm::quat slerp_shorter(const glm::quat& from, glm::quat to, float r) {
  float d = glm::dot(from, to);
  // A quaternion and its negation are the same rotation, so flipping one end when the dot product
  // is negative takes the shorter way round.
  if (d < 0.0f) {
    to = -to;
    d = -d;
  }
  glm::quat q;
  // Near d = 1 the sine of the angle approaches zero and the division below would break down.
  // Blending linearly and normalising avoids that, and also keeps a d rounded above 1 away from
  // acos.
  if (d > 1.0f - 1.0f / 8388608.0f) {
    q = from * (1.0f - r) + to * r;
    return q / glm::length(q);
  }
  const float theta = std::acos(d);
  return (from * std::sin((1.0f - r) * theta) + to * std::sin(r * theta)) / std::sin(theta);
}

}  // namespace

// Fields that are absent keep their defaults and unknown keys are ignored, but one field of the
// wrong type refuses the whole value. An array fills the fields in declared order and may stop
// early; more than 13 entries are refused.
std::optional<RealtimeSync> read_realtime_sync(const zem_json::Value& value) {
  RealtimeSync s;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (const auto* v = value.find(kFieldNames[i]); v && !read_field(s, i, *v)) return std::nullopt;
    return s;
  }
  if (value.is_array()) {
    const auto& a = value.as_array();
    if (a.size() > kFieldCount) return std::nullopt;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!read_field(s, i, a[i])) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

// An absent "realtime" entry and an invalid one both give nullopt, so the caller can't tell them
// apart.
std::optional<RealtimeSync> realtime_sync_of(const zem_json::Object& extra) {
  const auto it = extra.find("realtime");
  if (it == extra.end()) return std::nullopt;
  return read_realtime_sync(it->second);
}

std::uint8_t spawn_flags(const RealtimeSync& s) {
  return static_cast<std::uint8_t>((s.lifetime == Lifetime::Persistent ? kSpawnPersistent : 0) |
                                   (s.transferable ? kSpawnTransferable : 0) | (s.per_player ? 0 : kSpawnShared));
}

std::optional<TransformFields> select_transform_changes(SyncSendState& state, const RealtimeSync& settings,
                                                        std::uint32_t default_rate, const glm::vec3& position,
                                                        const glm::quat& rotation, const glm::vec3& scale,
                                                        const glm::vec3& velocity, double now) {
  if (state.last_send_time) {
    // The object's own rate wins, then the default, then 1, so the division below never sees zero.
    // At rate 20 the wait is 0.05 less a microsecond, which keeps rounding in `now` from holding
    // back a send that is due.
    const std::uint32_t rate = settings.rate != 0 ? settings.rate : (default_rate != 0 ? default_rate : 1);
    if (now - *state.last_send_time < 1.0 / rate - 0.000001) return std::nullopt;
  }
  TransformFields out;
  // The first send carries every enabled field without comparing. If none is enabled nothing is
  // recorded, and the next call comes through here again.
  if (!state.has_last) {
    if (settings.position) out.position = position;
    if (settings.rotation) out.rotation = rotation;
    if (settings.scale) out.scale = scale;
    if (settings.velocity) out.velocity = velocity;
    if (out.flags() == 0) return std::nullopt;
    state.last_position = position;
    state.last_rotation = rotation;
    state.last_scale = scale;
    state.last_velocity = velocity;
    state.has_last = true;
    state.last_send_time = now;
    return out;
  }
  // Distances are measured from the last sent value, not the last seen one, so slow drift adds up:
  // steps of 0.0004 go out on the third, at 0.0012.
  if (settings.position && glm::distance(state.last_position, position) > 0.001f) out.position = position;
  // The absolute value treats a quaternion and its negation as equal. The threshold corresponds to
  // a turn of about 0.02 radians.
  if (settings.rotation && 1.0f - std::fabs(glm::dot(state.last_rotation, rotation)) > 0.00005f)
    out.rotation = rotation;
  if (settings.scale && glm::distance(state.last_scale, scale) > 0.001f) out.scale = scale;
  if (settings.velocity && glm::distance(state.last_velocity, velocity) > 0.01f) out.velocity = velocity;
  if (out.flags() == 0) return std::nullopt;
  // Only fields that go out move their reference value. Updating the others too would lose small
  // changes for good. The send time also moves only here, so a call that finds no change doesn't
  // use up the interval.
  if (out.position) state.last_position = position;
  if (out.rotation) state.last_rotation = rotation;
  if (out.scale) state.last_scale = scale;
  if (out.velocity) state.last_velocity = velocity;
  state.last_send_time = now;
  return out;
}

void push_remote_sample(RemoteTrack& track, const TransformFields& update, double time) {
  merge(track.latest.position, update.position);
  merge(track.latest.rotation, update.rotation);
  merge(track.latest.scale, update.scale);
  merge(track.latest.velocity, update.velocity);
  merge(track.latest.extra_vector, update.extra_vector);
  TransformSample s;
  // Each sample is complete even if the update held one field: the rest comes from the latest
  // known values, or identity and zero before any arrived. Scale and the extra vector stay in
  // `latest` and don't enter the history.
  s.rotation = track.latest.rotation.value_or(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
  s.position = track.latest.position.value_or(glm::vec3(0.0f));
  s.velocity = track.latest.velocity.value_or(glm::vec3(0.0f));
  s.time = time;
  track.history.push_back(s);
  while (track.history.size() > kTrackSamples) track.history.pop_front();
}

std::optional<std::pair<glm::vec3, glm::quat>> sample_remote_track(const std::deque<TransformSample>& history,
                                                                   bool extrapolate, double now) {
  if (history.empty()) return std::nullopt;
  const double t = now - 0.1;
  const auto& oldest = history.front();
  if (oldest.time >= t) return std::pair{oldest.position, oldest.rotation};
  const auto& newest = history.back();
  if (t >= newest.time) {
    // Past the newest sample the position runs on along its velocity for at most 0.25. With the
    // newest at 10.0 and now at 10.5, t is 10.4 and the 0.4 is cut to 0.25. Rotation is held.
    const float d = extrapolate ? static_cast<float>(std::min(t - newest.time, 0.25)) : 0.0f;
    return std::pair{newest.position + newest.velocity * d, newest.rotation};
  }
  // Here t lies after the oldest sample and before the newest, so there are at least two and the
  // search stops inside the deque. With samples at 1.0 and 1.2 and now at 1.25, t is 1.15 and r is
  // 0.75.
  std::size_t next = 1;
  while (next < history.size() && !(history[next].time > t)) ++next;
  const auto& a = history[next - 1];
  const auto& b = history[next];
  const auto r = static_cast<float>((t - a.time) / std::max(b.time - a.time, 0.000001));
  return std::pair{a.position * (1.0f - r) + b.position * r, slerp_shorter(a.rotation, b.rotation, r)};
}

}  // namespace zem_realtime
