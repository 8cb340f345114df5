// Terrain height fields.
#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <type_traits>

#include <glm/vec3.hpp>

#include "zem_gamesys/components.hpp"

namespace zem_gamesys::terrain {

// Heights are written to the nearest thousandth (halves away from zero, in
// 32-bit arithmetic); the stored values are not changed.
struct HeightsCodec {
  static bool read(zem_json::Reader& r, std::vector<float>& out) {
    return zem_json::Codec<std::vector<float>>::read(r, out);
  }
  static float rounded(float h);
  template <typename W>
  static void write(W& w, const std::vector<float>& heights) {
    w.begin_array();
    for (float h : heights) w.f32(rounded(h));
    w.end_array();
  }
};

struct Terrain {
  static constexpr std::string_view kTypeName = "zem_gamesys::terrain::Terrain";
  // Samples per side the grid keeps when read; the editor offers the same.
  static constexpr std::uint32_t kMinResolution = 2;
  static constexpr std::uint32_t kMaxResolution = 1025;

  float size = 64.0f;
  std::uint32_t resolution = 129;
  std::vector<float> heights = std::vector<float>(129 * 129, 0.0f);  // row after row
  glm::vec4 sand{0.86f, 0.8f, 0.62f, 1.0f};
  glm::vec4 grass{0.42f, 0.62f, 0.36f, 1.0f};
  glm::vec4 rock{0.5f, 0.46f, 0.52f, 1.0f};
  glm::vec4 snow{0.96f, 0.96f, 1.0f, 1.0f};
  float sand_height = -0.6f;
  float snow_height = 7.0f;
  bool collide = true;
  friend bool operator==(const Terrain&, const Terrain&) = default;
  static constexpr auto kFields = std::tuple{field("size", &Terrain::size),
                                             field("resolution", &Terrain::resolution),
                                             zem_json::field_via<HeightsCodec>("heights", &Terrain::heights),
                                             field("sand", &Terrain::sand),
                                             field("grass", &Terrain::grass),
                                             field("rock", &Terrain::rock),
                                             field("snow", &Terrain::snow),
                                             field("sand_height", &Terrain::sand_height),
                                             field("snow_height", &Terrain::snow_height),
                                             field("collide", &Terrain::collide)};

  // The document's resolution and heights are kept exactly as read, even
  // when they disagree: every use goes through terrain_grid(), which refuses
  // a grid it cannot index, and a document opened and saved again keeps
  // every height.
};

// ---------------------------------------------------------------- operations
//
// All work in the terrain's own space: the square spans x and z from -size/2
// to +size/2, height is y, sample (row r, column c) lies at
// x = c * spacing - size/2, z = r * spacing - size/2 with
// spacing = size / (resolution - 1). Where the float arithmetic is written
// out in a fixed order the results are bit-identical on every build.

// The height grid as every operation reads or writes it. Present only when
// the terrain keeps its invariant (resolution >= 2 and exactly resolution^2
// heights), so an index (row, column) below resolution is always in range.
template <typename F>
struct TerrainGrid {
  std::span<F> heights;  // row after row
  std::uint32_t resolution = 0;
  float size = 0.0f;
  float spacing = 0.0f;  // size / (resolution - 1), in 32-bit floats
  F& at(std::uint32_t row, std::uint32_t column) const {
    return heights[static_cast<std::size_t>(row) * resolution + column];
  }
};

// The one validating accessor of a terrain's heights: none when resolution
// and heights disagree or resolution is below 2. Every terrain operation
// goes through it; such a broken terrain gives no height and no hit, and
// generation and brushes leave it unchanged.
template <typename T>
  requires std::same_as<std::remove_const_t<T>, Terrain>
auto terrain_grid(T& terrain) {
  using F = std::conditional_t<std::is_const_v<T>, const float, float>;
  std::optional<TerrainGrid<F>> grid;
  const std::uint32_t res = terrain.resolution;
  if (res < 2 || terrain.heights.size() != static_cast<std::size_t>(res) * res) return grid;
  grid.emplace(
      TerrainGrid<F>{std::span<F>(terrain.heights), res, terrain.size, terrain.size / static_cast<float>(res - 1)});
  return grid;
}

// A 64-bit hash of everything but "collide", in one pass without
// allocation: renderer, physics and grass rebuild when it changes.
std::uint64_t terrain_content_hash(const Terrain& terrain);

// Seeded value-noise hills (six octaves) of 0 .. 1.45 x height. Tiles that
// pass their offset from a shared origin continue one noise field.
void generate_terrain_heights(Terrain& terrain, std::uint32_t seed, float height, float roughness, float offset_x,
                              float offset_z);

enum class TerrainBrushMode : std::uint8_t { Raise = 0, Lower = 1, Smooth = 2, Flatten = 3 };

// One application of the sculpting brush at (x, z); cells at distance
// radius or more are untouched. A radius below one cell acts as one cell.
void apply_terrain_brush(Terrain& terrain, TerrainBrushMode mode, float x, float z, float radius, float strength,
                         float target_height);

// Bilinear height at (x, z); none outside the square (edges included).
std::optional<float> terrain_height_at(const Terrain& terrain, float x, float z);

// Distance along the normalised direction to the first crossing of the
// surface within max_distance; the distance where the ray enters the
// terrain's box when it starts under the surface; none for a zero direction
// or no crossing.
std::optional<float> raycast_terrain(const Terrain& terrain, const glm::vec3& origin, const glm::vec3& direction,
                                     float max_distance);

// Resamples the heights to clamp(requested, 2, 1025) samples per side,
// keeping size and colours. A broken terrain becomes a flat grid.
void resize_terrain(Terrain& terrain, std::uint32_t requested);

}  // namespace zem_gamesys::terrain
