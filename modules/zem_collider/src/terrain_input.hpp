// What the collider takes from a Terrain: its samples as a height field and
// the hash that tells when it changed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zem_gamesys/terrain.hpp"

namespace zem_collider {

struct TerrainSamples {
  std::vector<float> heights;  // resolution x resolution, row by row
  float min_height = 0.0f;
  float max_height = 0.0f;
};

// The grid with missing samples and NaN heights as 0; none for a grid of
// fewer than two samples per side.
std::optional<TerrainSamples> terrain_samples(const zem_gamesys::terrain::Terrain& terrain);

std::uint64_t terrain_hash(const zem_gamesys::terrain::Terrain& terrain);

}  // namespace zem_collider
