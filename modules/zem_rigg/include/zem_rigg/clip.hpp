// Key frames of rig clips, the play-mode clip player and saved poses.
// Volumes are matched to tracks and pose entries by their Name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zem_ecs/world.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_scene/components.hpp"

namespace zem_rigg {

using zem_ecs::Entity;
using zem_ecs::World;

// The track's placement at t: held before the first and after the last key,
// eased (smoothstep) between keys, rotations along the shorter arc. None
// without keys.
std::optional<zem_scene::Transform> sample_rig_track(const zem_gamesys::rig::RigTrack& track, float t);

// Adds a key at t to the volume's track (made when missing), or overwrites
// the key less than 0.001 away. Keys stay sorted by time.
void set_rig_key(zem_gamesys::rig::RigClip& clip, std::string_view volume, const zem_scene::Transform& transform,
                 float t);

// Every key time of the clip, sorted, times closer than 0.001 merged.
std::vector<float> clip_key_times(const zem_gamesys::rig::RigClip& clip);

void drop_empty_tracks(std::vector<zem_gamesys::rig::RigTrack>& tracks);

// Volume Name -> volume; the later volume wins a shared name.
std::unordered_map<std::string, Entity> volumes_by_name(const World& world, Entity rig);

// Plays each rig's clip (stage Update, play only); starts the autoplay
// clips once per play.
void animate_rigs(World& world);

// Empties the playing clips, so the next play starts the autoplay clips anew.
void stop_rig_playback(World& world);

// Sets the volumes to the clip's samples at t; false without Rig or clip.
bool pose_rig_at(World& world, Entity rig, std::string_view clip, float t);
// Keys every named volume's Transform into the clip at t.
void key_rig_pose(World& world, Entity rig, std::string_view clip, float t);
// Saves the volumes' Transforms as a pose (replacing one of the same name;
// the saved pose goes last).
void save_rig_pose(World& world, Entity rig, std::string_view pose);
bool apply_rig_pose(World& world, Entity rig, std::string_view pose);
// Puts every volume with a rest matrix back at its rest placement.
void reset_rig_pose(World& world, Entity rig);

}  // namespace zem_rigg
