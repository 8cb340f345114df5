// The main pass's pure geometry: the grid's placement and the size of a
// terrain's grass grid.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "vulkan.hpp"
#include "vulkan_internal.hpp"
#include "zem_gamesys/terrain.hpp"

namespace zem_render::vulkan {
namespace {}  // namespace

glm::mat4 grid_model(std::uint8_t plane, float grid_fade, const glm::vec3& camera) {
  const float s = grid_fade * 2.5f;
  // Rounding moves the grid with the camera in whole units, so its lines stay at fixed world
  // positions instead of sliding along: a camera at x 3.4 gives 3.
  const float rx = std::round(camera.x), ry = std::round(camera.y), rz = std::round(camera.z);
  if (plane == draw::kGridXY) {
    // The plane mesh turned -90 degrees about x so that it faces +z, with
    // cos 90 degrees as f32 arithmetic gives it.
    const float c90 = std::cos(1.5707964f);
    // The offset of -0.001 puts the XY grid just behind z = 0, so that it doesn't share a depth
    // with things lying exactly on that plane.
    return glm::mat4(glm::vec4(s, 0, 0, 0), glm::vec4(0, c90, 1, 0), glm::vec4(0, -s, s * c90, 0),
                     glm::vec4(rx, ry, -0.001f, 1));
  }
  return glm::mat4(glm::vec4(s, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, s, 0), glm::vec4(rx, 0, rz, 1));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> grass_grid_counts(float spacing,
                                                                         const zem_gamesys::terrain::Terrain& terrain,
                                                                         const glm::mat4& world) {
  if (!std::isfinite(terrain.size) || terrain.size <= 0.0f || terrain.resolution < 2) return std::nullopt;
  if (!std::isfinite(spacing) || spacing <= 0.0f || !finite_matrix(world)) return std::nullopt;
  // Written as a negated comparison so that a NaN determinant is refused as well as a flattened
  // matrix.
  if (!(std::abs(glm::determinant(world)) > 1e-10f)) return std::nullopt;
  const double sx = glm::length(glm::vec3(world[0]));
  const double sz = glm::length(glm::vec3(world[2]));
  const double cx = std::max(std::ceil(double(terrain.size) * sx / spacing), 1.0);
  const double cz = std::max(std::ceil(double(terrain.size) * sz / spacing), 1.0);
  if (std::isinf(cx) || std::isinf(cz)) return std::nullopt;
  // Both counts shrink by the same factor once the grid exceeds 16384 cells. A size of 200 with
  // spacing 1 and no scale gives 200 x 200 = 40000, u = 1.5625, and so 128 x 128 = 16384.
  const double u = std::max(std::sqrt(cx * cz / 16384.0), 1.0);
  const auto columns = static_cast<std::uint32_t>(std::clamp(std::floor(cx / u), 1.0, 16384.0));
  // The integer division keeps columns * rows within 16384 even for a long strip: 16384 columns
  // leave room for one row.
  const auto rows = static_cast<std::uint32_t>(std::clamp(std::floor(cz / u), 1.0, double(16384 / columns)));
  return std::pair{columns, rows};
}

}  // namespace zem_render::vulkan
