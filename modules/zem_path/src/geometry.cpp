/*
 * Turns the control points of a path into a polyline and measures how far a point lies from a rig
 * volume. For a smooth path, sample_path_points walks the segments, takes each one's four curve
 * points from path_point_at and its sample count from segment_steps, and evaluates a Catmull-Rom
 * curve between them. The functions hold no state.
 */
#include "zem_path/geometry.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace zem_path {

namespace {

using zem_gamesys::physics::PathFollow;
using zem_gamesys::physics::PathLoop;

// Samples per segment: 4 per unit of length, 2 to 32 (2 when not a number).
std::uint32_t segment_steps(const glm::vec3& a, const glm::vec3& b) {
  const float steps = std::ceil(4.0f * glm::length(a - b));
  // Must come before the cast, since converting a float that is not a number to an integer is
  // undefined. An infinite length is clamped to 32.
  if (std::isnan(steps)) return 2;
  return static_cast<std::uint32_t>(std::clamp(steps, 2.0f, 32.0f));
}

// Gives p1 at t = 0 and p2 at t = 1; p0 and p3 only shape the tangents.
glm::vec3 catmull_rom(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                 (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

}  // namespace

// Needs at least one point. In a closed path the last point repeats the first, so indices wrap
// with period n - 1: with 4 points, -1 gives index 2 and 3 gives index 0.
glm::vec3 path_point_at(bool closed, std::span<const glm::vec3> points, std::int64_t i) {
  const auto n = static_cast<std::int64_t>(points.size());
  if (closed && n > 1) {
    const std::int64_t m = n - 1;
    return points[static_cast<std::size_t>(((i % m) + m) % m)];
  }
  return points[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))];
}

std::vector<glm::vec3> sample_path_points(const PathFollow& path) {
  const std::vector<glm::vec3>& points = path.points;
  const std::size_t n = points.size();
  if (!path.smooth || n <= 2) return points;

  const bool closed = path.mode == PathLoop::Loop && glm::length(points.front() - points.back()) < 0.001f;
  // Only the first point is seeded; each segment then adds its samples from j = 1, so shared
  // points appear once.
  std::vector<glm::vec3> out{points.front()};
  for (std::size_t s = 0; s + 1 < n; ++s) {
    const auto i = static_cast<std::int64_t>(s);
    const glm::vec3 p0 = path_point_at(closed, points, i - 1);
    const glm::vec3 p1 = path_point_at(closed, points, i);
    const glm::vec3 p2 = path_point_at(closed, points, i + 1);
    const glm::vec3 p3 = path_point_at(closed, points, i + 2);
    const std::uint32_t steps = segment_steps(p1, p2);
    for (std::uint32_t j = 1; j <= steps; ++j) {
      out.push_back(catmull_rom(p0, p1, p2, p3, static_cast<float>(j) / static_cast<float>(steps)));
    }
  }
  return out;
}

// Signed distance, negative inside, with p relative to the centre of the shape. A capsule runs
// along Y, and its length leaves out the round caps.
float rig_volume_distance(const zem_gamesys::rig::RigShape& shape, const glm::vec3& p) {
  using namespace zem_gamesys::rig;
  if (const auto* sphere = std::get_if<RigSphere>(&shape)) return glm::length(p) - sphere->radius;
  if (const auto* capsule = std::get_if<RigCapsule>(&shape)) {
    const float half = capsule->length / 2.0f;
    // fmin/fmax keep a negative or not-a-number length defined.
    const float y = p.y - std::fmin(std::fmax(p.y, -half), half);
    return std::sqrt(p.x * p.x + y * y + p.z * p.z) - capsule->radius;
  }
  const auto& box = std::get<RigBox>(shape);
  const glm::vec3 q = glm::abs(p) - box.size / 2.0f;
  const glm::vec3 outside = glm::max(q, glm::vec3(0.0f));
  // fmax skips a component that is not a number.
  const float inside = std::fmin(std::fmax(std::fmax(q.x, q.y), q.z), 0.0f);
  return glm::length(outside) + inside;
}

}  // namespace zem_path
