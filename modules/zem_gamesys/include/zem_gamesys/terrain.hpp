// Terrain height fields.
#pragma once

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
  static constexpr auto kFields = std::tuple{
      field("size", &Terrain::size), field("resolution", &Terrain::resolution),
      zem_json::field_via<HeightsCodec>("heights", &Terrain::heights), field("sand", &Terrain::sand),
      field("grass", &Terrain::grass), field("rock", &Terrain::rock), field("snow", &Terrain::snow),
      field("sand_height", &Terrain::sand_height), field("snow_height", &Terrain::snow_height),
      field("collide", &Terrain::collide)};

  // Keeps the grid indexable: resolution within kMinResolution ..
  // kMaxResolution and exactly resolution x resolution heights (padded with
  // zeros or cut), with a warning when it had to change anything.
  static void after_read(Terrain& t);
};

}  // namespace zem_gamesys::terrain
