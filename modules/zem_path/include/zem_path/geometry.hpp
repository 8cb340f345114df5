// Two small geometric operations shared by path following, the rig and the
// editor's scene view: the polyline an object follows along a PathFollow,
// and the signed distance of a point from a rig volume's shape.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "zem_gamesys/physics.hpp"
#include "zem_gamesys/rig.hpp"

namespace zem_path {

// The path's polyline: its points as they are unless "smooth" is set and
// there are more than two, else a uniform Catmull-Rom curve through every
// point with 2 to 32 samples per segment (4 per unit of length). A "Loop"
// path whose ends lie within 0.001 of each other is closed.
std::vector<glm::vec3> sample_path_points(const zem_gamesys::physics::PathFollow& path);

// Control point i of the curve: indices wrap over the n - 1 distinct points
// of a closed curve (its last point repeats the first) and are clamped to
// the ends of an open one. `points` must not be empty.
glm::vec3 path_point_at(bool closed, std::span<const glm::vec3> points, std::int64_t i);

// Signed distance from the shape (centred on the volume's origin, a
// capsule along local Y) to a point in the volume's space; negative inside.
float rig_volume_distance(const zem_gamesys::rig::RigShape& shape, const glm::vec3& point);

}  // namespace zem_path
