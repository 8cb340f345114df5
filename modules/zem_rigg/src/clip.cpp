/*
 * Samples, edits and plays key-framed clips, and stores named poses, by reading and writing the
 * Transforms of a rig's volumes. In play, animate_rigs turns elapsed time into clip time and calls
 * pose_rig_at, which samples the tracks and writes each result to the volume of the same name.
 * key_rig_pose and save_rig_pose go the other way, from the volumes into the Rig. Functions copy
 * what they need out of a component or resource before they walk or change the world. Sampling
 * relies on keys being sorted by time, which set_rig_key maintains.
 */
#include "zem_rigg/clip.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "util.hpp"
#include "zem_core/time.hpp"
#include "zem_rigg/deform.hpp"
#include "zem_scene/transform.hpp"

namespace zem_rigg {

using zem_gamesys::rig::PoseEntry;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigClip;
using zem_gamesys::rig::RigKey;
using zem_gamesys::rig::RigPose;
using zem_gamesys::rig::RigTrack;
using zem_gamesys::rig::RigVolume;
using zem_scene::Transform;

namespace {

// The comparisons with this are strict: for a time of 1.0, a key at 1.0005 is the same key and one
// at 1.002 is another.
constexpr float kSameKey = 0.001f;

Transform key_transform(const RigKey& k) { return {k.translation, k.rotation, k.scale}; }

// std::stable_sort needs a strict weak ordering, which a plain < on floats no longer is once a NaN
// is among the times.
bool time_less(float a, float b) { return detail::total_order_key(a) < detail::total_order_key(b); }

glm::quat slerp_short(const glm::quat& q0, glm::quat q1, float u) {
  float d = glm::dot(q0, q1);
  // q and -q are the same rotation; flipping one when the dot product is negative picks the
  // shorter way round.
  if (d < 0.0f) {
    q1 = -q1;
    d = -d;
  }
  glm::quat r;
  // For nearly equal rotations sin(theta) goes to zero and the division below would blow up, so
  // they are blended linearly. A dot product rounded above 1 also lands here and never reaches
  // acos. The final normalize restores unit length.
  if (std::abs(d) > 0.9999999f) {
    r = q0 * (1.0f - u) + q1 * u;
  } else {
    const float theta = std::acos(std::abs(d));
    r = (q0 * std::sin((1.0f - u) * theta) + q1 * std::sin(u * theta)) / std::sin(theta);
  }
  return glm::normalize(r);
}

// The first clip wins a shared name. The pointer leads into rig.clips, so it is valid only while
// that vector is unchanged.
const RigClip* find_clip(const Rig& rig, std::string_view name) {
  for (const RigClip& c : rig.clips)
    if (c.name == name) return &c;
  return nullptr;
}

// (name, Transform) of every volume that has both, in volume order.
std::vector<std::pair<std::string, Transform>> named_placements(const World& world, Entity rig) {
  std::vector<std::pair<std::string, Transform>> out;
  for (Entity v : rig_volumes(world, rig)) {
    auto name = world.get<zem_scene::Name>(v);
    auto transform = world.get<Transform>(v);
    if (name && transform) out.emplace_back(name->text, *transform);
  }
  return out;
}

}  // namespace

std::optional<Transform> sample_rig_track(const RigTrack& track, float t) {
  const auto& keys = track.keys;
  if (keys.empty()) return std::nullopt;
  if (keys.size() == 1 || t <= keys.front().time) return key_transform(keys.front());
  if (t >= keys.back().time) return key_transform(keys.back());
  // For t strictly between the first and last key this finds the first key later than t, so a key
  // before it exists too.
  auto k1 = std::upper_bound(keys.begin(), keys.end(), t, [](float v, const RigKey& k) { return v < k.time; });
  const RigKey& b = *k1;
  const RigKey& a = *(k1 - 1);
  float u = std::clamp((t - a.time) / std::max(b.time - a.time, 0.000001f), 0.0f, 1.0f);
  // With keys at 1 and 3 and t = 1.5, u is 0.25 and becomes (3 - 0.5) * 0.0625 = 0.156, a slow
  // start out of the key.
  u = (3.0f - 2.0f * u) * u * u;
  Transform out;
  out.translation = a.translation * (1.0f - u) + b.translation * u;
  out.scale = a.scale * (1.0f - u) + b.scale * u;
  out.rotation = slerp_short(a.rotation, b.rotation, u);
  return out;
}

void set_rig_key(RigClip& clip, std::string_view volume, const Transform& transform, float t) {
  auto track =
      std::find_if(clip.tracks.begin(), clip.tracks.end(), [&](const RigTrack& tr) { return tr.volume == volume; });
  if (track == clip.tracks.end()) {
    clip.tracks.push_back({std::string(volume), {}});
    // push_back may reallocate and invalidate the old iterator, so it is taken anew.
    track = clip.tracks.end() - 1;
  }
  const RigKey key{t, transform.translation, transform.rotation, transform.scale};
  for (RigKey& k : track->keys) {
    // The whole key is replaced, its time included, so it shifts to exactly t.
    if (std::abs(k.time - t) < kSameKey) {
      k = key;
      return;
    }
  }
  track->keys.push_back(key);
  std::stable_sort(track->keys.begin(), track->keys.end(),
                   [](const RigKey& a, const RigKey& b) { return time_less(a.time, b.time); });
}

std::vector<float> clip_key_times(const RigClip& clip) {
  std::vector<float> all;
  for (const RigTrack& track : clip.tracks)
    for (const RigKey& k : track.keys) all.push_back(k.time);
  std::stable_sort(all.begin(), all.end(), time_less);
  std::vector<float> out;
  // Each time is compared with the last one kept, not with its neighbour: 0, 0.0008 and 0.0016
  // give 0 and 0.0016. The negated test keeps NaN times, for which the comparison is false.
  for (float t : all)
    if (out.empty() || !(std::abs(t - out.back()) < kSameKey)) out.push_back(t);
  return out;
}

void drop_empty_tracks(std::vector<RigTrack>& tracks) {
  std::erase_if(tracks, [](const RigTrack& t) { return t.keys.empty(); });
}

std::unordered_map<std::string, Entity> volumes_by_name(const World& world, Entity rig) {
  std::unordered_map<std::string, Entity> out;
  for (Entity v : rig_volumes(world, rig))
    if (auto name = world.get<zem_scene::Name>(v)) out.insert_or_assign(name->text, v);
  return out;
}

void animate_rigs(World& world) {
  double elapsed = 0.0;
  if (auto time = world.try_resource<zem_core::Time>()) elapsed = time->elapsed;
  // A copy, so that the runtime handle is released before pose_rig_at changes the world.
  std::vector<std::pair<Entity, PlayingClip>> playing;
  {
    auto runtime = world.try_resource_mut<RigRuntime>();
    if (!runtime) return;
    // The flag is set even when no rig qualifies, so a rig added or enabled later in the same play
    // does not autoplay. `enabled` is checked only at this start; the loop below does not look at
    // it.
    if (!runtime->autoplay_started) {
      runtime->autoplay_started = true;
      for (auto [e, rig] : world.iter<Rig>())
        if (rig.enabled && !rig.autoplay.empty())
          runtime->playing.insert_or_assign(e, PlayingClip{rig.autoplay, elapsed});
    }
    playing.assign(runtime->playing.begin(), runtime->playing.end());
  }
  for (const auto& [rig, entry] : playing) {
    float length = 0.0f;
    bool looping = false;
    {
      auto r = world.get<Rig>(rig);
      // A missing rig or clip is skipped for this frame, but its entry stays in the playing list.
      if (!r) continue;
      const RigClip* clip = find_clip(*r, entry.clip);
      if (!clip) continue;
      // std::max would hand a NaN length through, hence the separate test. The floor of 0.001
      // keeps the divisor of fmod above zero.
      length = std::isnan(clip->length) ? 0.001f : std::max(clip->length, 0.001f);
      looping = clip->looping;
    }
    // The subtraction is done in double and only the small difference is narrowed, so long
    // sessions do not lose precision.
    const auto d = static_cast<float>(elapsed - entry.started);
    float t;
    if (looping) {
      // fmod keeps the sign of d, so a start later than now needs the correction: with length 2, d
      // = 5 gives 1 and d = -0.5 gives 1.5.
      t = std::fmod(d, length);
      if (t < 0.0f) t += length;
    } else {
      t = std::min(d, length);
    }
    pose_rig_at(world, rig, entry.clip, t);
  }
}

void stop_rig_playback(World& world) {
  if (auto runtime = world.try_resource_mut<RigRuntime>()) {
    runtime->playing.clear();
    runtime->autoplay_started = false;
  }
}

bool pose_rig_at(World& world, Entity rig, std::string_view clip_name, float t) {
  std::vector<std::pair<std::string, Transform>> samples;
  {
    auto r = world.get<Rig>(rig);
    if (!r) return false;
    const RigClip* clip = find_clip(*r, clip_name);
    if (!clip) return false;
    for (const RigTrack& track : clip->tracks)
      if (auto s = sample_rig_track(track, t)) samples.emplace_back(track.volume, *s);
  }
  const auto names = volumes_by_name(world, rig);
  for (const auto& [name, sample] : samples) {
    auto it = names.find(name);
    // Tracks without a matching volume are passed over, and the result is still true.
    if (it == names.end()) continue;
    if (auto tr = world.get_mut<Transform>(it->second)) *tr = sample;
  }
  return true;
}

void key_rig_pose(World& world, Entity rig, std::string_view clip_name, float t) {
  // Collected before the Rig is taken for writing, since the walk reads the world.
  const auto placements = named_placements(world, rig);
  auto r = world.get_mut<Rig>(rig);
  if (!r) return;
  auto clip = std::find_if(r->clips.begin(), r->clips.end(), [&](const RigClip& c) { return c.name == clip_name; });
  if (clip == r->clips.end()) return;
  // When volumes share a name, the later one overwrites the earlier one's key, the same winner as
  // in volumes_by_name.
  for (const auto& [name, transform] : placements) set_rig_key(*clip, name, transform, t);
}

void save_rig_pose(World& world, Entity rig, std::string_view pose_name) {
  const auto placements = named_placements(world, rig);
  auto r = world.get_mut<Rig>(rig);
  if (!r) return;
  RigPose pose{std::string(pose_name), {}};
  for (const auto& [name, t] : placements) {
    const glm::quat& q = t.rotation;
    // The ten values are translation, rotation as x, y, z, w, then scale; apply_rig_pose reads
    // them back by these positions, so both must change together.
    pose.volumes.push_back(
        {name,
         {t.translation.x, t.translation.y, t.translation.z, q.x, q.y, q.z, q.w, t.scale.x, t.scale.y, t.scale.z}});
  }
  std::erase_if(r->poses, [&](const RigPose& p) { return p.name == pose_name; });
  r->poses.push_back(std::move(pose));
}

bool apply_rig_pose(World& world, Entity rig, std::string_view pose_name) {
  std::vector<PoseEntry> entries;
  {
    auto r = world.get<Rig>(rig);
    if (!r) return false;
    auto pose = std::find_if(r->poses.begin(), r->poses.end(), [&](const RigPose& p) { return p.name == pose_name; });
    if (pose == r->poses.end()) return false;
    entries = pose->volumes;
  }
  const auto names = volumes_by_name(world, rig);
  for (const PoseEntry& e : entries) {
    auto it = names.find(e.volume);
    if (it == names.end()) continue;
    auto tr = world.get_mut<Transform>(it->second);
    if (!tr) continue;
    const auto& v = e.values;
    tr->translation = {v[0], v[1], v[2]};
    // The quaternion constructor takes w first, hence v[6] in front. Normalizing brings stored
    // values that are not quite unit length back to a rotation.
    tr->rotation = glm::normalize(glm::quat(v[6], v[3], v[4], v[5]));
    tr->scale = {v[7], v[8], v[9]};
  }
  return true;
}

void reset_rig_pose(World& world, Entity rig) {
  // The rig's global matrix must be current before it is read below.
  zem_scene::propagate_transforms(world);
  const glm::mat4 g = detail::global_matrix(world, rig);
  for (Entity v : rig_volumes(world, rig)) {
    std::optional<glm::mat4> rest;
    if (auto vol = world.get<RigVolume>(v)) rest = vol->rest;
    // A volume without a rest matrix keeps its local Transform and simply follows its parent.
    if (!rest) continue;
    // The rest matrix is relative to the rig, so g takes it to world space. Volumes come parents
    // first, so a child is placed against a parent already at rest and is not moved again by it.
    zem_scene::set_world_transform(world, v, g * *rest);
    // Only the rig's subtree moved: the next volume lands under its moved parent.
    propagate_rig_subtree(world, rig);
  }
}

}  // namespace zem_rigg
