/*
 * Turns a terrain's grid into finite heights and their range, from which build_entry makes the
 * height field and its vertical shift.
 */
#include "terrain_input.hpp"

#include <algorithm>
#include <cmath>

namespace zem_collider {

std::optional<TerrainSamples> terrain_samples(const zem_gamesys::terrain::Terrain& terrain) {
  auto grid = zem_gamesys::terrain::terrain_grid(terrain);
  if (!grid) return std::nullopt;
  TerrainSamples out;
  out.heights.reserve(grid->heights.size());
  for (float h : grid->heights) out.heights.push_back(std::isfinite(h) ? h : 0.0f);
  // Runs after the replacement above, because a NaN would break the ordering.
  auto [lo, hi] = std::minmax_element(out.heights.begin(), out.heights.end());
  out.min_height = *lo;
  out.max_height = *hi;
  return out;
}

}  // namespace zem_collider
