#include "terrain_input.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zem_collider {

std::optional<TerrainSamples> terrain_samples(const zem_gamesys::terrain::Terrain& terrain) {
  const std::uint32_t n = terrain.resolution;
  if (n < 2 || n > zem_gamesys::terrain::Terrain::kMaxResolution) return std::nullopt;
  TerrainSamples out;
  out.heights.assign(static_cast<std::size_t>(n) * n, 0.0f);
  std::size_t count = std::min(out.heights.size(), terrain.heights.size());
  for (std::size_t i = 0; i < count; ++i) {
    float h = terrain.heights[i];
    out.heights[i] = std::isfinite(h) ? h : 0.0f;
  }
  auto [lo, hi] = std::minmax_element(out.heights.begin(), out.heights.end());
  out.min_height = *lo;
  out.max_height = *hi;
  return out;
}

std::uint64_t terrain_hash(const zem_gamesys::terrain::Terrain& t) {
  constexpr std::uint64_t kPrime = 0x100000001B3ULL;
  auto bits = [](float f) { return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f)); };
  std::uint64_t h = 0xCBF29CE484222325ULL ^ ((bits(t.size) << 32) + t.resolution);
  for (float v : t.heights) h = (h ^ bits(v)) * kPrime;
  for (const glm::vec4* c : {&t.sand, &t.grass, &t.rock, &t.snow})
    for (int i = 0; i < 4; ++i) h = (h ^ bits((*c)[i])) * kPrime;
  return ((bits(t.snow_height) << 20) ^ bits(t.sand_height) ^ h) * 31;
}

}  // namespace zem_collider
