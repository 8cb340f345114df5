// The triangle mesh of a terrain height field, with the ground colour
// (sand, grass, rock, snow by height and slope) baked into its vertices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "zem_gamesys/terrain.hpp"

namespace zem_render {

// The terrain shaders' vertex input, also used by meshes that carry their
// own vertex colours.
struct TerrainVertex {
  glm::vec3 position{0.0f};  // local space
  glm::vec3 normal{0.0f};
  glm::vec2 uv{0.0f};
  glm::vec3 color{0.0f};  // linear
  friend bool operator==(const TerrainVertex&, const TerrainVertex&) = default;
};
static_assert(sizeof(TerrainVertex) == 44);
static_assert(offsetof(TerrainVertex, normal) == 12);
static_assert(offsetof(TerrainVertex, uv) == 24);
static_assert(offsetof(TerrainVertex, color) == 32);

struct TerrainMesh {
  std::vector<TerrainVertex> vertices;  // resolution^2, row after row
  std::vector<std::uint32_t> indices;   // 6 x (resolution - 1)^2
};

// Empty for a terrain whose grid is unusable (resolution below 2 or a
// height list of the wrong length), so nothing is drawn.
TerrainMesh terrain_mesh(const zem_gamesys::terrain::Terrain& terrain);

// sRGB to linear for one channel value.
float srgb_to_linear(float c);

}  // namespace zem_render
