// The samples of a Terrain as the engine's height field takes them.
#pragma once

#include <optional>
#include <vector>

#include "zem_gamesys/terrain.hpp"

namespace zem_collider {

struct TerrainSamples {
  std::vector<float> heights;  // resolution x resolution, row by row
  float min_height = 0.0f;
  float max_height = 0.0f;
};

// The grid with NaN and infinite heights as 0; none for a terrain whose
// grid is broken (it gets no collider).
std::optional<TerrainSamples> terrain_samples(const zem_gamesys::terrain::Terrain& terrain);

}  // namespace zem_collider
