// Path polylines and rig-volume distances.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "zem_path/geometry.hpp"

namespace {

using zem_gamesys::physics::PathFollow;
using zem_gamesys::physics::PathLoop;
using namespace zem_path;

// Smoothing is on by default here because most cases check the curve; only the copy test turns it
// off.
PathFollow path(std::vector<glm::vec3> points, PathLoop mode, bool smooth = true) {
  PathFollow p;
  p.points = std::move(points);
  p.mode = mode;
  p.smooth = smooth;
  return p;
}

void expect_near(const glm::vec3& a, const glm::vec3& b, float tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(SamplePathPoints, CollinearPointsStayOnTheLineWithStepsByLength) {
  // Segments of length 8 and 0.3: 32 and 2 samples.
  const auto samples = sample_path_points(path({{0, 0, 0}, {8, 0, 0}, {8.3f, 0, 0}}, PathLoop::Once));
  // The first point is counted once, then each segment adds its own samples including its end, so
  // the first segment ends at index 32.
  ASSERT_EQ(samples.size(), 1u + 32u + 2u);
  EXPECT_EQ(samples.front(), glm::vec3(0, 0, 0));
  expect_near(samples[32], {8, 0, 0}, 1e-5f, "end of the first segment");
  expect_near(samples.back(), {8.3f, 0, 0}, 1e-5f, "last point");
  for (const auto& s : samples) {
    EXPECT_EQ(s.y, 0.0f);
    EXPECT_EQ(s.z, 0.0f);
  }
  // Segment of length 1.1: ceil(4.4) = 5 samples.
  EXPECT_EQ(sample_path_points(path({{0, 0, 0}, {1.1f, 0, 0}, {2, 0, 0}}, PathLoop::Once)).size(), 1u + 5u + 4u);
}

// Smoothing needs at least three points. With two or none, the points come back unchanged even
// though smooth is set.
TEST(SamplePathPoints, UnsmoothedOrShortPathsAreCopies) {
  const std::vector<glm::vec3> three = {{0, 0, 0}, {1, 2, 3}, {4, 0, 1}};
  EXPECT_EQ(sample_path_points(path(three, PathLoop::Once, false)), three);
  const std::vector<glm::vec3> two = {{0, 0, 0}, {1, 2, 3}};
  EXPECT_EQ(sample_path_points(path(two, PathLoop::Loop)), two);
  EXPECT_TRUE(sample_path_points(path({}, PathLoop::Once)).empty());
}

TEST(SamplePathPoints, ClosedLoopIsSymmetricAndOtherModesStayOpen) {
  const std::vector<glm::vec3> square = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}, {0, 0, 0}};
  const auto loop = sample_path_points(path(square, PathLoop::Loop));
  // Each side has length 2, which gives 4 * 2 = 8 samples.
  ASSERT_EQ(loop.size(), 1u + 4u * 8u);
  expect_near(loop.back(), square[0], 1e-5f, "closed curve ends at its start");
  // Closed: the corner's neighbourhood mirrors across the diagonal through it,
  // and every segment bulges outward the same way.
  for (std::size_t j = 1; j < 8; ++j) {
    // Sample j after the corner and sample j before it must swap x and z. This works only if the
    // first segment takes (0, 0, 2) as its previous point, which also pulls its start towards
    // negative z.
    const glm::vec3 first = loop[j];      // segment 0, from (0,0,0) to (2,0,0)
    const glm::vec3 last = loop[32 - j];  // segment 3, back towards (0,0,0)
    EXPECT_NEAR(first.x, last.z, 1e-5f);
    EXPECT_NEAR(first.z, last.x, 1e-5f);
    EXPECT_LT(first.z, 0.0f) << "closed curve bulges outside the square";
  }
  // PingPong: open, the end tangents follow the clamped end points.
  const auto open = sample_path_points(path(square, PathLoop::PingPong));
  ASSERT_EQ(open.size(), loop.size());
  // An open path repeats (0, 0, 0) as the previous point, so its start tangent lacks the pull
  // towards negative z.
  EXPECT_NE(open[1], loop[1]);
  // With the open curve's first segment, P0 is the first point itself.
  const glm::vec3 p0 = square[0], p1 = square[0], p2 = square[1], p3 = square[2];
  // Eight samples on the side put the first of them at t = 1/8.
  const float t = 1.0f / 8.0f;
  const glm::vec3 expected = 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t * t +
                                     (3.0f * p1 - p0 - 3.0f * p2 + p3) * t * t * t);
  expect_near(open[1], expected, 1e-6f, "clamped start");

  // Ends 0.002 apart: open even in Loop mode.
  std::vector<glm::vec3> almost = square;
  // The limit for a closed path is 0.001, so this gap must keep it open.
  almost.back() = {0.002f, 0, 0};
  const auto near_loop = sample_path_points(path(almost, PathLoop::Loop));
  // Once is never closed, so it serves as the reference. Both calls then do the same arithmetic
  // and the tolerance can be zero.
  expect_near(near_loop[1], sample_path_points(path(almost, PathLoop::Once))[1], 0.0f, "open");
}

TEST(PathPointAt, WrapsClosedAndClampsOpen) {
  // The last point repeats the first, as in a closed path, so the wrap has period 3: -1 becomes 2,
  // 3 becomes 0 and 4 becomes 1.
  const std::vector<glm::vec3> pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(path_point_at(true, pts, -1), pts[2]);
  EXPECT_EQ(path_point_at(true, pts, 3), pts[0]);
  EXPECT_EQ(path_point_at(true, pts, 4), pts[1]);
  // Open paths stick to their ends: an index below 0 gives the first point and one past the end
  // gives the last.
  EXPECT_EQ(path_point_at(false, pts, -1), pts[0]);
  EXPECT_EQ(path_point_at(false, pts, 9), pts[3]);
}

TEST(RigVolumeDistance, Shapes) {
  using namespace zem_gamesys::rig;
  struct Case {
    RigShape shape;
    glm::vec3 point;
    float distance;
  };
  // Capsules list the radius before the length. Length 2 puts the segment ends at y = -1 and 1, so
  // (0, 3, 0) is 3 - 1 - 0.5 = 1.5 away. Box sizes are full edges: for size 2 the face is at 1,
  // and (2, 0, 0) is 1 away.
  const Case cases[] = {
      {RigSphere{1.0f}, {0, 0, 0}, -1.0f},
      {RigSphere{1.0f}, {0, 3, 4}, 4.0f},
      {RigCapsule{0.5f, 2.0f}, {0, 3, 0}, 1.5f},
      {RigCapsule{0.5f, 2.0f}, {2, 0.5f, 0}, 1.5f},
      {RigCapsule{0.5f, 2.0f}, {0, -1, 0}, -0.5f},
      {RigBox{{2, 2, 2}}, {2, 0, 0}, 1.0f},
      {RigBox{{2, 2, 2}}, {0, 0, 0}, -1.0f},
      {RigBox{{2, 2, 2}}, {4, 5, 1}, 5.0f},  // corner region: length(3, 4, 0)
      {RigBox{{2, 4, 6}}, {0, 1.5f, 0}, -0.5f},
  };
  for (const Case& c : cases) {
    // The index in the message tells which shape failed: the cases share one test and run on after
    // a failure.
    EXPECT_FLOAT_EQ(rig_volume_distance(c.shape, c.point), c.distance)
        << "shape " << c.shape.index() << " at " << c.point.x << "," << c.point.y << "," << c.point.z;
  }
  // A capsule of negative length stays defined: its segment shrinks to a point.
  EXPECT_FALSE(std::isnan(rig_volume_distance(RigCapsule{0.5f, -2.0f}, {0, 3, 0})));
}

}  // namespace
