// The terrain's triangle mesh with its ground colour baked in: sand below
// the sand line, grass above it, rock on steep slopes, snow on flat ground
// above the snow line.
#include "zem_render/terrain_mesh.hpp"

#include <algorithm>
#include <cmath>

namespace zem_render {
namespace {

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

TerrainMesh terrain_mesh(const zem_gamesys::terrain::Terrain& terrain) {
  TerrainMesh mesh;
  // A broken grid (resolution below 2, heights of the wrong length) gives
  // no mesh rather than reads past the height list.
  const auto grid = zem_gamesys::terrain::terrain_grid(terrain);
  if (!grid) return mesh;
  const std::uint32_t n = grid->resolution;
  const float c_size = grid->spacing;
  const float half = terrain.size / 2.0f;
  const float two_c = 2.0f * c_size;
  const float last = static_cast<float>(n - 1);
  mesh.vertices.reserve(static_cast<std::size_t>(n) * n);
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) {
      const float y = grid->at(r, c);
      const float left = grid->at(r, c == 0 ? 0 : c - 1);
      const float right = grid->at(r, std::min(c + 1, n - 1));
      const float back = grid->at(r == 0 ? 0 : r - 1, c);
      const float front = grid->at(std::min(r + 1, n - 1), c);
      const float sx = (left - right) / two_c;
      const float sz = (back - front) / two_c;
      const float len = std::sqrt(sx * sx + 1.0f + sz * sz);
      const glm::vec3 normal{sx / len, 1.0f / len, sz / len};
      const float f = normal.y;
      const float g = smoothstep(terrain.sand_height, terrain.sand_height + 0.5f, y);
      const float k = smoothstep(0.82f, 0.62f, f);
      const float s = smoothstep(0.55f, 0.75f, f) * smoothstep(terrain.snow_height, terrain.snow_height + 1.0f, y);
      const glm::vec4 ground = g * terrain.grass + (1.0f - g) * terrain.sand;
      const glm::vec4 colour = s * terrain.snow + (1.0f - s) * (k * terrain.rock + (1.0f - k) * ground);
      TerrainVertex v;
      v.position = {c_size * static_cast<float>(c) - half, y, c_size * static_cast<float>(r) - half};
      v.normal = normal;
      v.uv = {static_cast<float>(c) / last, static_cast<float>(r) / last};
      v.color = {srgb_to_linear(colour.r), srgb_to_linear(colour.g), srgb_to_linear(colour.b)};
      mesh.vertices.push_back(v);
    }
  }
  mesh.indices.reserve(6 * static_cast<std::size_t>(n - 1) * (n - 1));
  for (std::uint32_t r = 0; r + 1 < n; ++r) {
    for (std::uint32_t c = 0; c + 1 < n; ++c) {
      const std::uint32_t i = r * n + c;
      mesh.indices.insert(mesh.indices.end(), {i, i + n, i + 1, i + 1, i + n, i + n + 1});
    }
  }
  return mesh;
}

}  // namespace zem_render
