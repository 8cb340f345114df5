// Sync settings as objects store them, the send filter's rate limit and
// thresholds, and the remote track's delay, interpolation and extrapolation.
#include <gtest/gtest.h>

#include <cmath>

#include "zem_json/reader.hpp"
#include "zem_realtime/sync.hpp"

namespace zem_realtime {
namespace {

// Parses a literal for the tests. Malformed text is reported with its content but does not stop
// the calling test.
zem_json::Value json(std::string_view text) {
  zem_json::Reader r(text);
  zem_json::Value v;
  EXPECT_TRUE(r.read_any(v) && r.finish()) << text;
  return v;
}

TEST(RealtimeSyncRecord, ReadsObjectsAndArraysAndRefusesBadValues) {
  RealtimeSync defaults;
  RealtimeSync pos_only;
  pos_only.rotation = false;
  RealtimeSync tuned;
  tuned.rate = 5;
  tuned.scope = SyncScope::World;
  tuned.lifetime = Lifetime::Persistent;
  tuned.per_player = true;

  struct Case {
    const char* text;
    // nullopt means that the whole record is refused, not just the bad field.
    std::optional<RealtimeSync> expected;
  };
  // Unknown keys are skipped and absent ones keep their defaults. The array form fills fields by
  // position, so the false in [true, false] lands on rotation. 4294967296 is 2^32, one more than a
  // 32-bit unsigned rate can hold, and scope names are case-sensitive.
  const Case cases[] = {
      {"{}", defaults},
      {R"({"colour": 3})", defaults},
      {R"({"rate": 5, "scope": "world", "lifetime": {"persistent": null}, "per_player": true})", tuned},
      {"[true, false]", pos_only},
      {"[]", defaults},
      {R"({"rate": -1})", std::nullopt},
      {R"({"rate": 1.0})", std::nullopt},
      {R"({"rate": 4294967296})", std::nullopt},
      {R"({"scope": "global"})", std::nullopt},
      {R"({"scope": "World"})", std::nullopt},
      {R"({"scope": {"world": 1}})", std::nullopt},
      {R"({"position": 1})", std::nullopt},
      {"[true,true,false,false,true,0,true,false,\"sector\",\"temporary\",false,false,false,true]", std::nullopt},
      {"null", std::nullopt},
      {"\"realtime\"", std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_realtime_sync(json(c.text)), c.expected) << c.text;

  zem_json::Object extra;
  // A missing key and an unreadable value both give none, while an empty object gives the
  // defaults.
  EXPECT_FALSE(realtime_sync_of(extra));
  extra["realtime"] = json("{}");
  EXPECT_EQ(realtime_sync_of(extra), defaults);
  extra["realtime"] = json("12");
  EXPECT_FALSE(realtime_sync_of(extra));

  EXPECT_EQ(spawn_flags(defaults), 0x04);
  EXPECT_EQ(spawn_flags(tuned), 0x01);
  RealtimeSync all = tuned;
  all.transferable = true;
  all.per_player = false;
  // `all` differs from `tuned` only in transferable and per_player; together these add 0x06 to the
  // 0x01 above.
  EXPECT_EQ(spawn_flags(all), 0x07);
}

// Keeps the send state between calls, so the result of each `at` depends on what earlier calls let
// through. Tests move the object by changing the fields; scale and velocity stay constant.
struct Filter {
  SyncSendState state;
  RealtimeSync settings;
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  std::optional<TransformFields> at(double now, std::uint32_t default_rate = 20) {
    return select_transform_changes(state, settings, default_rate, position, rotation, glm::vec3(1.0f), glm::vec3(0.0f),
                                    now);
  }
};

TEST(TransformSyncFilter, RateLimitFollowsSettingThenDefaultThenOne) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t default_rate;
    double interval;
  };
  // The interval is one second divided by the rate in force: 1/20 = 0.05 and 1/5 = 0.2. A zero
  // setting falls back to the default rate, and a zero default to one update per second.
  const Case cases[] = {{0, 20, 0.05}, {0, 0, 1.0}, {5, 20, 0.2}, {5, 0, 0.2}};
  for (const auto& c : cases) {
    Filter f;
    f.settings.rate = c.rate;
    // The first update passes at once and starts the interval measured below.
    ASSERT_TRUE(f.at(1.0, c.default_rate));
    f.position.x = 5.0f;  // always moving
    // Ten microseconds early is refused, while half a microsecond early passes, which leaves room
    // for rounding in the clock values.
    EXPECT_FALSE(f.at(1.0 + c.interval - 0.00001, c.default_rate)) << c.interval;
    EXPECT_TRUE(f.at(1.0 + c.interval - 0.0000005, c.default_rate)) << c.interval;  // within a microsecond
  }
}

TEST(TransformSyncFilter, FirstUpdateAndThresholds) {
  Filter f;
  auto first = f.at(0.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->flags(), 0x03);  // position and rotation, even without movement

  // Creeping by 0.0004 per check goes out on the third check, position only.
  double t = 0.0;
  // Movement is measured from the last position sent, not the last one checked: the offsets are
  // 0.0004, 0.0008 and 0.0012, and only the third crosses the threshold. Comparing with the
  // previous check would never send such a slow drift.
  for (int i = 1; i <= 3; ++i) {
    t += 0.1;
    f.position.x += 0.0004f;
    auto r = f.at(t);
    if (i < 3)
      EXPECT_FALSE(r) << i;
    else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->flags(), 0x01);
    }
  }
  // The negated quaternion is no change.
  f.rotation = -f.rotation;
  EXPECT_FALSE(f.at(t += 0.1));
  f.rotation = glm::angleAxis(0.1f, glm::vec3(0, 1, 0));
  // Position has not moved since it was last sent, so only the rotation bit is set.
  auto turned = f.at(t += 0.1);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->flags(), 0x02);

  Filter off;
  off.settings.position = off.settings.rotation = false;
  // With both parts switched off, even the first update is withheld.
  EXPECT_FALSE(off.at(0.0));
  off.position.x = 9.0f;
  EXPECT_FALSE(off.at(5.0));
}

TEST(RemoteTrack, MergesPartsAndKeepsThirtyTwoSamples) {
  RemoteTrack track;
  TransformFields p;
  p.position = glm::vec3(1, 2, 3);
  push_remote_sample(track, p, 0.0);
  TransformFields v;
  v.velocity = glm::vec3(1, 0, 0);
  push_remote_sample(track, v, 0.1);
  // A sample carrying only a velocity still becomes a full history entry; the parts it lacks come
  // from the latest known values.
  ASSERT_EQ(track.history.size(), 2u);
  EXPECT_EQ(track.history[1].position, glm::vec3(1, 2, 3));  // last known position
  EXPECT_EQ(track.history[1].velocity, glm::vec3(1, 0, 0));
  EXPECT_EQ(track.history[1].rotation, glm::quat(1, 0, 0, 0));

  // Non-finite parts from the peer are ignored.
  TransformFields bad;
  bad.position = glm::vec3(NAN, 0, 0);
  // One infinite component discards the whole scale, so the latest scale stays unset.
  bad.scale = glm::vec3(2, INFINITY, 2);
  push_remote_sample(track, bad, 0.2);
  EXPECT_EQ(*track.latest.position, glm::vec3(1, 2, 3));
  EXPECT_FALSE(track.latest.scale);

  for (int i = 0; i < 40; ++i) push_remote_sample(track, p, 1.0 + i);
  EXPECT_EQ(track.history.size(), 32u);
  // The pushes carry times 1 to 40; keeping the newest 32 leaves 9 to 40, so the front is 9.
  EXPECT_DOUBLE_EQ(track.history.front().time, 1.0 + 8);
}

TEST(RemoteTrack, ShowsTheObjectOneTenthOfASecondBehind) {
  RemoteTrack track;
  TransformFields a;
  a.position = glm::vec3(0, 0, 0);
  a.velocity = glm::vec3(2, 0, 0);
  push_remote_sample(track, a, 1.0);

  EXPECT_FALSE(sample_remote_track({}, true, 1.0));
  // One sample: held until 100 ms passed, then moved along its velocity
  // for at most 0.25 s.
  EXPECT_EQ(sample_remote_track(track.history, true, 1.05)->first, glm::vec3(0, 0, 0));
  // The shown time is 1.2 - 0.1 = 1.1, which is 0.1 s past the sample; at 2 units per second that
  // gives 0.2.
  EXPECT_NEAR(sample_remote_track(track.history, true, 1.2)->first.x, 0.2f, 1e-5f);
  // The shown time is 1.9 s past the sample, but the cap of 0.25 s limits the movement to 0.5.
  EXPECT_NEAR(sample_remote_track(track.history, true, 3.0)->first.x, 0.5f, 1e-5f);
  // With the flag false the last sample is held, however old it is.
  EXPECT_EQ(sample_remote_track(track.history, false, 3.0)->first, glm::vec3(0, 0, 0));

  TransformFields b;
  b.position = glm::vec3(10, 0, 0);
  b.rotation = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  push_remote_sample(track, b, 2.0);
  const auto mid = sample_remote_track(track.history, false, 1.6);  // t = 1.5, halfway
  ASSERT_TRUE(mid);
  EXPECT_NEAR(mid->first.x, 5.0f, 1e-4f);
  const glm::quat half = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  // A quaternion and its negation are the same rotation, so the absolute dot product is compared
  // with 1. Halfway through a turn of 1 radian is 0.5.
  EXPECT_NEAR(std::fabs(glm::dot(mid->second, half)), 1.0f, 1e-5f);
}

}  // namespace
}  // namespace zem_realtime
