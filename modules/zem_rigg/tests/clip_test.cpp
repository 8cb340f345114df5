/*
 * Checks clip sampling, key editing, playback and stored poses. The sampling and key tests work on
 * bare tracks and clips, while the playback and pose tests share a small world with one rig, one
 * arm volume and two clips. There the clock is set by hand before the rigs are animated, and the
 * result is read back from the arm's local Transform. Playback state stays in the RigRuntime
 * resource between calls, so the steps within a test build on one another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "rig_fixture.hpp"
#include "zem_core/time.hpp"
#include "zem_rigg/clip.hpp"

namespace {

using namespace rig_test;
using zem_gamesys::rig::Rig;
using zem_gamesys::rig::RigClip;
using zem_gamesys::rig::RigKey;
using zem_gamesys::rig::RigTrack;

glm::quat about_y(float degrees) { return glm::angleAxis(glm::radians(degrees), glm::vec3(0, 1, 0)); }

// The keys start at 1 rather than 0, so sampling has to subtract the first key's time. Each
// checked channel covers a different range, which would expose a mix-up between them.
RigTrack two_keys() {
  RigTrack track{"Arm", {}};
  track.keys.push_back({1.0f, {0, 0, 0}, about_y(0), {1, 1, 1}});
  track.keys.push_back({3.0f, {4, -2, 8}, about_y(90), {3, 1, 1}});
  return track;
}

// A turn by a about Y has y = sin(a / 2) and w = cos(a / 2), hence the doubled atan2. It holds
// only for pure Y rotations, and the sign matters: q at 90 degrees gives 90, but -q gives -270.
float angle_about_y(const glm::quat& q) { return glm::degrees(2.0f * std::atan2(q.y, q.w)); }

TEST(SampleRigTrack, KeysEasingAndSlerp) {
  // A track without keys has nothing to sample and yields an empty result, not a default
  // transform.
  EXPECT_FALSE(zem_rigg::sample_rig_track(RigTrack{}, 0.0f));
  const RigTrack track = two_keys();
  // The easing is 3u^2 - 2u^3 over the fraction between two keys. For t = 1.5 the fraction is (1.5
  // - 1) / 2 = 0.25, and 0.1875 - 0.03125 = 0.15625. Times outside the keys hold the nearest one.
  struct Case {
    float t;
    float u;  // eased fraction, worked out by hand
  };
  // Before, at and after the keys; midpoint 0.5 stays 0.5; 0.25 eases to 0.15625.
  const Case cases[] = {{0.0f, 0.0f},     {1.0f, 0.0f}, {1.5f, 0.15625f}, {2.0f, 0.5f},
                        {2.5f, 0.84375f}, {3.0f, 1.0f}, {9.0f, 1.0f}};
  for (const Case& c : cases) {
    const auto s = zem_rigg::sample_rig_track(track, c.t);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->translation.x, 4.0f * c.u, 1e-5f) << c.t;
    EXPECT_NEAR(s->translation.z, 8.0f * c.u, 1e-5f) << c.t;
    EXPECT_NEAR(s->scale.x, 1.0f + 2.0f * c.u, 1e-5f) << c.t;
    EXPECT_NEAR(angle_about_y(s->rotation), 90.0f * c.u, 1e-3f) << c.t;  // slerp: angle linear in u
    EXPECT_NEAR(glm::length(s->rotation), 1.0f, 1e-6f);
  }
}

TEST(SampleRigTrack, TakesTheShorterArc) {
  RigTrack track{"Arm", {}};
  track.keys.push_back({0.0f, {}, about_y(10), {1, 1, 1}});
  // -q of 350 degrees: the same rotation as -10, stored on the far side.
  track.keys.push_back({1.0f, {}, -about_y(-10), {1, 1, 1}});
  // Both stored quaternions have a negative dot product, so blending them as they stand would go
  // the long way, from 10 up to 350 degrees, and pass 180 at the middle. Flipping one sign first
  // gives the midpoint 0.
  const auto s = zem_rigg::sample_rig_track(track, 0.5f);
  const glm::quat expected = about_y(0);
  // The absolute value accepts q and -q, which are the same rotation.
  EXPECT_NEAR(std::abs(glm::dot(s->rotation, expected)), 1.0f, 1e-6f);
}

TEST(SetRigKey, ReplacesNearKeysAndKeepsOrder) {
  RigClip clip;
  clip.tracks.clear();
  Transform a = at(1, 0, 0), b = at(2, 0, 0), c = at(3, 0, 0);
  zem_rigg::set_rig_key(clip, "Arm", a, 1.0f);
  // Inserted after the key at 1.0 but earlier in time, so the track must place it by time and not
  // append it.
  zem_rigg::set_rig_key(clip, "Arm", b, 0.5f);
  zem_rigg::set_rig_key(clip, "Arm", c, 1.0004f);  // replaces the key at 1.0
  zem_rigg::set_rig_key(clip, "Arm", a, 1.002f);   // a second key
  zem_rigg::set_rig_key(clip, "Leg", a, 0.0f);
  ASSERT_EQ(clip.tracks.size(), 2u);
  const auto& keys = clip.tracks[0].keys;
  // 1.0004 is 0.0004 from the key at 1.0 and takes its place, time included. 1.002 is 0.0016 from
  // the replaced key's new time and stays separate.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].time, 0.5f);
  EXPECT_EQ(keys[1].time, 1.0004f);
  EXPECT_EQ(keys[1].translation.x, 3.0f);
  EXPECT_EQ(keys[2].time, 1.002f);
}

TEST(ClipKeyTimes, MergesCloseTimes) {
  RigClip clip;
  clip.tracks = {RigTrack{"A", {RigKey{1.0f}, RigKey{0.0012f}}}, RigTrack{"B", {RigKey{0.0006f}, RigKey{0.0f}}},
                 RigTrack{"C", {}}};
  // The sorted times are 0, 0.0006, 0.0012 and 1. 0.0006 is too close to the kept 0 and is
  // dropped; 0.0012 is measured against that kept 0, not against the dropped time, and survives.
  // Comparing plain neighbours would lose it too.
  EXPECT_EQ(zem_rigg::clip_key_times(clip), (std::vector<float>{0.0f, 0.0012f, 1.0f}));
  zem_rigg::drop_empty_tracks(clip.tracks);
  ASSERT_EQ(clip.tracks.size(), 2u);
  EXPECT_EQ(clip.tracks[1].volume, "B");
}

// A rig whose arm slides from x = 0 to x = 2 in two seconds, once as a loop and once as a clip
// that holds its end.
struct Animated : RigWorld {
  Entity rig_entity, arm;
  Animated() {
    world.insert_resource(zem_core::Time{});
    rig_entity = rig();
    arm = zem_rigg::spawn_rig_volume(world, rig_entity, "Arm", RigSphere{0.1f}, {});
    RigClip loop{"Wave", 2.0f, true, {}};
    zem_rigg::set_rig_key(loop, "Arm", at(0, 0, 0), 0.0f);
    zem_rigg::set_rig_key(loop, "Arm", at(2, 0, 0), 2.0f);
    // Copied after the keys are set, so both clips move alike and differ only in name and looping.
    RigClip once = loop;
    once.name = "Once";
    once.looping = false;
    auto r = world.get_mut<Rig>(rig_entity);
    r->clips = {loop, once};
    r->autoplay = "Wave";
  }
  float arm_x() { return world.get<Transform>(arm)->translation.x; }
  // Sets absolute time, so a test may also step backwards. No transforms are propagated here;
  // arm_x() reads the local value.
  void run_at(double elapsed) {
    world.resource_mut<zem_core::Time>()->elapsed = elapsed;
    zem_rigg::animate_rigs(world);
  }
};

TEST(AnimateRigs, LoopingAndHoldingClips) {
  Animated a;
  a.run_at(10.0);  // starts the autoplay clip
  EXPECT_EQ(a.world.resource<zem_rigg::RigRuntime>()->playing.at(a.rig_entity).started, 10.0);
  // 13.5 - 10 = 3.5 seconds of play wrap to 1.5 in the two-second loop, a fraction of 0.75 that
  // eases to 0.84375, so x is 1.6875.
  a.run_at(13.5);  // 1.5 into the loop: eased 1.5 / 2
  const float u = 0.75f;
  EXPECT_NEAR(a.arm_x(), 2.0f * (3 - 2 * u) * u * u, 1e-5f);

  // Only the name changes; the start stays at 10, so time 12.5 is 2.5 seconds in and past the end
  // of the clip.
  a.world.resource_mut<zem_rigg::RigRuntime>()->playing.at(a.rig_entity).clip = "Once";
  a.run_at(12.5);
  EXPECT_NEAR(a.arm_x(), 2.0f, 1e-6f);  // held at its end

  // A clip name that matches nothing leaves the rig still, entry kept.
  a.world.resource_mut<zem_rigg::RigRuntime>()->playing.at(a.rig_entity).clip = "Missing";
  // 7 lies outside the clip's range of 0 to 2, so any write by the animation would show.
  a.world.get_mut<Transform>(a.arm)->translation.x = 7.0f;
  a.run_at(14.0);
  EXPECT_EQ(a.arm_x(), 7.0f);
  EXPECT_EQ(a.world.resource<zem_rigg::RigRuntime>()->playing.size(), 1u);

  // Stopping play lets the next play start the autoplay anew.
  zem_rigg::stop_rig_playback(a.world);
  a.run_at(20.0);
  EXPECT_EQ(a.world.resource<zem_rigg::RigRuntime>()->playing.at(a.rig_entity).started, 20.0);
}

TEST(RigPoses, SaveApplyKeyAndReset) {
  Animated a;
  a.world.get_mut<Transform>(a.arm)->translation = {1, 2, 3};
  zem_rigg::save_rig_pose(a.world, a.rig_entity, "Up");
  zem_rigg::save_rig_pose(a.world, a.rig_entity, "Other");
  zem_rigg::save_rig_pose(a.world, a.rig_entity, "Up");
  {
    auto r = a.world.get<Rig>(a.rig_entity);
    ASSERT_EQ(r->poses.size(), 2u);
    // Saving under an existing name replaces that pose and leaves it last, so the list does not
    // grow.
    EXPECT_EQ(r->poses.back().name, "Up");
  }
  // A stored rotation that is not unit length comes back normalised.
  a.world.get_mut<Rig>(a.rig_entity)->poses.back().volumes[0].values[6] = 2.0f;
  a.world.get_mut<Transform>(a.arm)->translation = {0, 0, 0};
  EXPECT_TRUE(zem_rigg::apply_rig_pose(a.world, a.rig_entity, "Up"));
  EXPECT_FALSE(zem_rigg::apply_rig_pose(a.world, a.rig_entity, "Down"));
  EXPECT_EQ(a.world.get<Transform>(a.arm)->translation, glm::vec3(1, 2, 3));
  EXPECT_NEAR(glm::length(a.world.get<Transform>(a.arm)->rotation), 1.0f, 1e-6f);

  zem_rigg::key_rig_pose(a.world, a.rig_entity, "Wave", 1.0f);
  // The keys at 0 and 2 were there already; keying the pose adds the one at 1 between them.
  EXPECT_EQ(zem_rigg::clip_key_times(a.world.get<Rig>(a.rig_entity)->clips[0]), (std::vector<float>{0, 1, 2}));
  EXPECT_FALSE(zem_rigg::pose_rig_at(a.world, a.rig_entity, "Missing", 0.0f));

  // Rest is where the volume first stood; reset puts it back there.
  zem_rigg::bind_rig_volumes(a.world, a.rig_entity);
  a.world.get_mut<Transform>(a.arm)->translation = {9, 9, 9};
  zem_rigg::reset_rig_pose(a.world, a.rig_entity);
  EXPECT_NEAR(glm::distance(a.world.get<Transform>(a.arm)->translation, glm::vec3(1, 2, 3)), 0.0f, 1e-5f);
  // No propagation is called here, so the reset itself has to leave the world matrix up to date.
  EXPECT_NEAR(glm::distance(world_position(a.world, a.arm), glm::vec3(1, 2, 3)), 0.0f, 1e-5f);
}

}  // namespace
