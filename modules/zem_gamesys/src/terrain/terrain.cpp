// Built with -ffp-contract=off: every float expression below is evaluated
// exactly in the order written, so generated heights and brush results are
// the same bits on every build.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "zem_gamesys/terrain.hpp"

namespace zem_gamesys::terrain {

namespace {

// The 64-bit FNV-1a constants. terrain_content_hash feeds in 32 bits per step where the standard
// takes a byte, so its values differ from those of a plain FNV-1a.
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ULL;

// The exact bit pattern, which tells 0.0 from -0.0.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Float to integer conversions that saturate (not-a-number gives 0).
std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast because converting an out-of-range float is undefined.
  // 2147483648 is 2^31, the first float past the range; the largest int32 has no exact float form.
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint32_t saturate_u32(float v) {
  // Negative input gives 0, so a brush reaching over the low edge of the grid starts at the first
  // row or column.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Cubic ease (3 - 2t) t^2.
float ease(float t) { return (3.0f - 2.0f * t) * (t * t); }

// Pseudo-random value of a lattice point, the same for the same arguments. The arithmetic wraps at
// 32 bits by design. The low 24 bits are kept and divided by 2^24 - 1, so the result runs from 0
// to 1 with both ends possible, and the integer fits a float exactly.
float lattice_value(std::uint32_t i, std::uint32_t k, std::uint32_t s) {
  std::uint32_t n = (i * 0x8DA6B343u) ^ s ^ (k * 0xD8163841u);
  n = n ^ (n >> 13);
  n = n * 0x5BD1E995u;
  return static_cast<float>((n ^ (n >> 15)) & 0xFFFFFFu) / 16777215.0f;
}

// Sums six octaves of value noise. Each octave doubles the frequency, scales the amplitude by gain
// and shifts the seed, so that octaves do not repeat each other's lattice values.
float noise_height(float px, float pz, std::uint32_t seed, float f0, float gain) {
  std::uint32_t s = seed * 0xCB1AB31Fu;
  float a = 1.0f;
  float f = f0;
  float sum = 0.0f;
  float total = 0.0f;
  for (int octave = 0; octave < 6; ++octave) {
    const float x = px * f;
    const float z = pz * f;
    const float x_floor = std::floor(x);
    const float z_floor = std::floor(z);
    // Lattice coordinates wrap as unsigned 32-bit values, also at i + 1.
    const auto xi = static_cast<std::uint32_t>(saturate_i32(x_floor));
    const auto zi = static_cast<std::uint32_t>(saturate_i32(z_floor));
    // The eased fraction has zero slope at 0 and 1, so neighbouring cells join without a crease at
    // the lattice lines.
    const float wx = ease(x - x_floor);
    const float wz = ease(z - z_floor);
    const float near_row = lerp(lattice_value(xi, zi, s), lattice_value(xi + 1u, zi, s), wx);
    const float far_row = lerp(lattice_value(xi, zi + 1u, s), lattice_value(xi + 1u, zi + 1u, s), wx);
    sum += lerp(near_row, far_row, wz) * a;
    total += a;
    a *= gain;
    f *= 2.0f;
    s = s - 1091904527u;
  }
  // Dividing by the summed amplitudes brings m back to 0 .. 1. Squaring flattens the low ground: m
  // = 1 gives 1.45, m = 0.5 gives 0.4 - 0.15 = 0.25, and m below about 0.306 is cut to 0.
  const float m = sum / total;
  return std::fmax(m * m * 1.6f - 0.15f, 0.0f);
}

// Bilinear value at grid coordinates (gx columns, gz rows); none outside
// 0 .. resolution - 1 (inclusive; not-a-number is outside).
template <typename F>
std::optional<float> bilinear(const TerrainGrid<F>& g, float gx, float gz) {
  // Needs a resolution of at least 1, as 0 - 1 would wrap to a huge value.
  const float last = static_cast<float>(g.resolution - 1);
  if (!(gx >= 0.0f && gx <= last && gz >= 0.0f && gz <= last)) return std::nullopt;
  const float gx_floor = std::floor(gx);
  const float gz_floor = std::floor(gz);
  const std::uint32_t cf = saturate_u32(gx_floor);
  const std::uint32_t rf = saturate_u32(gz_floor);
  const std::uint32_t c0 = std::min(cf, g.resolution - 1);
  // On the last column cf + 1 would lie outside the grid. The clamp makes c1 equal to c0 there,
  // and tx is 0, so the edge sample comes back unchanged; rows work alike.
  const std::uint32_t c1 = std::min(cf + 1, g.resolution - 1);
  const std::uint32_t r0 = std::min(rf, g.resolution - 1);
  const std::uint32_t r1 = std::min(rf + 1, g.resolution - 1);
  const float tx = gx - gx_floor;
  const float tz = gz - gz_floor;
  // Blends along the columns in both rows, then between the rows. Heights 0 and 4 at tx 0.25 give
  // 1; rows of 1 and 3 at tz 0.5 give 2.
  const float a = g.at(r0, c0) + (g.at(r0, c1) - g.at(r0, c0)) * tx;
  const float b = g.at(r1, c0) + (g.at(r1, c1) - g.at(r1, c0)) * tx;
  return a + (b - a) * tz;
}

template <typename F>
std::optional<float> height_at(const TerrainGrid<F>& g, float x, float z) {
  // The terrain is centred on its origin: with size 100 and spacing 1, x = -50 is column 0 and x =
  // 0 is column 50.
  const float half = g.size / 2.0f;
  return bilinear(g, (x + half) / g.spacing, (z + half) / g.spacing);
}

// Lowest and highest height, skipping those that are not a number (the
// comparisons are false for them); (largest float, its negative) when none
// is a number. Eight independent lanes keep the scan at memory speed.
std::pair<float, float> height_range(std::span<const float> heights) {
  constexpr std::size_t kLanes = 8;
  std::array<float, kLanes> lo;
  std::array<float, kLanes> hi;
  lo.fill(std::numeric_limits<float>::max());
  hi.fill(-std::numeric_limits<float>::max());
  std::size_t i = 0;
  for (; i + kLanes <= heights.size(); i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float h = heights[i + k];
      lo[k] = h < lo[k] ? h : lo[k];
      hi[k] = h > hi[k] ? h : hi[k];
    }
  }
  // The rest, fewer than eight heights, goes into lane 0. Of 19 heights, two rounds above take 16
  // and this loop takes 3.
  for (; i < heights.size(); ++i) {
    const float h = heights[i];
    lo[0] = h < lo[0] ? h : lo[0];
    hi[0] = h > hi[0] ? h : hi[0];
  }
  float low = lo[0];
  float high = hi[0];
  for (std::size_t k = 1; k < kLanes; ++k) {
    low = lo[k] < low ? lo[k] : low;
    high = hi[k] > high ? hi[k] : high;
  }
  return {low, high};
}

}  // namespace

std::uint64_t terrain_content_hash(const Terrain& t) {
  // The size's bits fill the upper half and the resolution the lower, so they do not overlap.
  std::uint64_t h = kFnvBasis ^ ((static_cast<std::uint64_t>(bits(t.size)) << 32) + t.resolution);
  for (float v : t.heights) h = (h ^ bits(v)) * kFnvPrime;
  for (const glm::vec4* colour : {&t.sand, &t.grass, &t.rock, &t.snow}) {
    for (int i = 0; i < 4; ++i) h = (h ^ bits((*colour)[i])) * kFnvPrime;
  }
  // A field that is not mixed in above or here can change without changing the hash, so a new one
  // that matters must be added.
  return ((static_cast<std::uint64_t>(bits(t.snow_height)) << 20) ^ bits(t.sand_height) ^ h) * 31u;
}

void generate_terrain_heights(Terrain& terrain, std::uint32_t seed, float height, float roughness, float offset_x,
                              float offset_z) {
  // The grid is a view of terrain.heights, so writing through g changes the terrain. Without a
  // usable grid the terrain is left as it is.
  auto grid = terrain_grid(terrain);
  if (!grid) return;
  const TerrainGrid<float>& g = *grid;
  // Maps roughness 0 .. 1 to a gain of 0.35 .. 0.65; a higher gain lets the fine octaves count for
  // more.
  const float gain = std::clamp(roughness, 0.0f, 1.0f) * 0.3f + 0.35f;
  // 0.015625 is 1/64, so the terrain spans 3 * sqrt(size / 64) cells of the first octave: 3 at
  // size 64 and 6 at size 256. Larger terrains thus get more hills, but also wider ones.
  const float f0 = std::sqrt(0.015625f * g.size) * 3.0f / std::fmax(g.size, 1.0f);
  for (std::uint32_t r = 0; r < g.resolution; ++r) {
    // Positions count from the grid's corner, not its centre. With an offset of one whole size, a
    // second terrain of equal settings continues this one at the shared edge, apart from rounding.
    const float pz = static_cast<float>(r) * g.spacing + offset_z;
    for (std::uint32_t c = 0; c < g.resolution; ++c) {
      const float px = static_cast<float>(c) * g.spacing + offset_x;
      g.at(r, c) = noise_height(px, pz, seed, f0, gain) * height;
    }
  }
}

void apply_terrain_brush(Terrain& terrain, TerrainBrushMode mode, float x, float z, float radius, float strength,
                         float target_height) {
  auto grid = terrain_grid(terrain);
  if (!grid) return;
  const TerrainGrid<float>& g = *grid;
  const float half = g.size / 2.0f;
  // A radius below one cell is widened to the spacing, so a brush inside the grid cannot fall
  // between the samples and do nothing.
  const float r = radius > g.spacing ? radius : g.spacing;  // also replaces not-a-number
  const std::uint32_t last = g.resolution - 1;
  // The block of samples the brush may touch, clamped to the grid. A brush past the far edge gives
  // lo > hi and returns; one before the near edge leaves row or column 0, whose samples the
  // distance test then rejects.
  const std::uint32_t c_lo = saturate_u32(std::floor((x - r + half) / g.spacing));
  const std::uint32_t c_hi = std::min(saturate_u32(std::ceil((x + r + half) / g.spacing)), last);
  const std::uint32_t r_lo = saturate_u32(std::floor((z - r + half) / g.spacing));
  const std::uint32_t r_hi = std::min(saturate_u32(std::ceil((z + r + half) / g.spacing)), last);
  if (c_lo > c_hi || r_lo > r_hi) return;

  std::vector<float> before;
  // Smoothing reads neighbours from a copy, since samples already changed in this pass would
  // otherwise feed into the next ones. In the other modes the copy is empty, and old must not be
  // read.
  if (mode == TerrainBrushMode::Smooth) before.assign(g.heights.begin(), g.heights.end());
  const TerrainGrid<const float> old{before, g.resolution, g.size, g.spacing};

  for (std::uint32_t rr = r_lo; rr <= r_hi; ++rr) {
    for (std::uint32_t cc = c_lo; cc <= c_hi; ++cc) {
      const float dx = static_cast<float>(cc) * g.spacing - half - x;
      const float dz = static_cast<float>(rr) * g.spacing - half - z;
      const float d = std::sqrt(dx * dx + dz * dz) / r;
      if (!(d < 1.0f)) continue;  // outside the radius, or a position that is not a number
      // Full strength at the centre, fading to none at the rim. Halfway out, d = 0.5 gives (3 - 1)
      // * 0.25 = 0.5 times the strength.
      const float w = ease(1.0f - d) * strength;
      float& h = g.at(rr, cc);
      switch (mode) {
        case TerrainBrushMode::Raise:
          h = h + w;
          break;
        case TerrainBrushMode::Lower:
          h = h - w;
          break;
        case TerrainBrushMode::Flatten:
          // Clamping w to 1 lets a strong brush land on the target without overshooting; Raise and
          // Lower use w as it is.
          h = h + (target_height - h) * std::clamp(w, 0.0f, 1.0f);
          break;
        case TerrainBrushMode::Smooth: {
          // At the border the sample itself stands in for the neighbour that is not there.
          const float right = old.at(rr, std::min(cc + 1, last));
          const float left = old.at(rr, cc == 0 ? 0 : cc - 1);
          const float above = old.at(rr == 0 ? 0 : rr - 1, cc);
          const float below = old.at(std::min(rr + 1, last), cc);
          const float avg = (right + left + above + below) / 4.0f;
          h = h + (avg - h) * std::clamp(w, 0.0f, 1.0f);
          break;
        }
      }
    }
  }
}

std::optional<float> terrain_height_at(const Terrain& terrain, float x, float z) {
  auto grid = terrain_grid(terrain);
  if (!grid) return std::nullopt;
  return height_at(*grid, x, z);
}

// Clips the ray to the terrain's bounding box, marches through it in half-cell steps until a point
// lies on or under the surface, then narrows the crossing down. The ray is given in the terrain's
// centred coordinates. The direction is normalised here, so max_distance and the result are
// lengths whatever its scale.
std::optional<float> raycast_terrain(const Terrain& terrain, const glm::vec3& origin, const glm::vec3& direction,
                                     float max_distance) {
  auto grid = terrain_grid(terrain);
  if (!grid) return std::nullopt;
  const TerrainGrid<const float>& g = *grid;

  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  const float inverse = 1.0f / length;
  // A zero vector gives an infinite inverse and an endless one gives 0; isnormal refuses both, as
  // well as NaN.
  if (!(std::isnormal(inverse) && inverse > 0.0f)) return std::nullopt;
  const glm::vec3 dir(direction.x * inverse, direction.y * inverse, direction.z * inverse);

  const auto [lo, hi] = height_range(g.heights);
  if (lo > hi) return std::nullopt;  // no height is a number: nothing to hit
  const float half = g.size / 2.0f;
  // The margin of 0.01 gives flat ground, where lo equals hi, a box with some thickness.
  const glm::vec3 box_min(-half, lo - 0.01f, -half);
  const glm::vec3 box_max(half, hi + 0.01f, half);

  // Keeps the latest entry and the earliest exit over the three axes. Starting from 0 and
  // max_distance leaves out what lies behind the origin or too far off.
  float t_in = 0.0f;
  float t_out = max_distance;
  for (int axis = 0; axis < 3; ++axis) {
    // With almost no movement along an axis the division is useless: the ray either stays between
    // the two planes or misses the box.
    if (std::fabs(dir[axis]) >= 1e-8f) {
      const float t1 = (box_min[axis] - origin[axis]) / dir[axis];
      const float t2 = (box_max[axis] - origin[axis]) / dir[axis];
      t_in = std::max(t_in, std::min(t1, t2));
      t_out = std::min(t_out, std::max(t1, t2));
    } else if (origin[axis] < box_min[axis] || origin[axis] > box_max[axis]) {
      return std::nullopt;
    }
  }
  if (t_out < t_in) return std::nullopt;

  // Height of the point at t above the surface; none off the square.
  auto clearance = [&](float t) -> std::optional<float> {
    const glm::vec3 p(origin.x + dir.x * t, origin.y + dir.y * t, origin.z + dir.z * t);
    auto h = height_at(g, p.x, p.z);
    if (!h) return std::nullopt;
    return p.y - *h;
  };

  auto start = clearance(t_in);
  if (!start) return std::nullopt;
  // t_in is 0 when the origin is inside the box. A ray that enters through a side of the box below
  // ground level hits at that point.
  if (*start < 0.0f) return t_in;  // the ray starts under the surface

  // The lower limit keeps a very fine grid from making the steps vanishingly small.
  const float step = std::max(g.spacing / 2.0f, 0.001f);
  float t = t_in;
  while (t < t_out) {
    const float t_prev = t;
    t = std::min(t + step, t_out);
    // Far from the origin a step can vanish in rounding: go straight to the end.
    if (t == t_prev) t = t_out;
    auto c = clearance(t);
    if (!c) return std::nullopt;
    if (*c <= 0.0f) {
      float a = t_prev;
      float b = t;
      // The crossing lies between a, above the surface, and b, on or under it. Sixteen halvings
      // shrink the gap 65536 times: a step of 0.5 ends at about 0.000008.
      for (int i = 0; i < 16; ++i) {
        const float mid = (a + b) * 0.5f;
        auto m = clearance(mid);
        if (m && *m > 0.0f)
          a = mid;
        else
          b = mid;
      }
      return (a + b) * 0.5f;
    }
  }
  return std::nullopt;
}

void resize_terrain(Terrain& terrain, std::uint32_t requested) {
  const std::uint32_t n = std::clamp(requested, Terrain::kMinResolution, Terrain::kMaxResolution);
  auto old = terrain_grid(std::as_const(terrain));
  // Only a usable grid of the right size is left alone. A terrain without one gets flat zero
  // heights, even if its resolution field already equals n.
  if (old && n == old->resolution) return;

  // The cast keeps n * n from being worked out in 32 bits.
  std::vector<float> heights(static_cast<std::size_t>(n) * n, 0.0f);
  if (old) {
    const float size = terrain.size;
    const float new_spacing = size / static_cast<float>(n - 1);
    // Old-grid coordinate of new sample i, in this order of operations.
    std::vector<float> coord(n);
    // The grid is square, so one list serves rows and columns. From 3 to 5 samples at size 4, the
    // spacing goes from 2 to 1 and the coordinates are 0, 0.5, 1, 1.5, 2, so every second sample
    // falls on an old one.
    for (std::uint32_t i = 0; i < n; ++i) {
      coord[i] = (static_cast<float>(i) * new_spacing - size / 2.0f + size / 2.0f) / old->spacing;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t k = 0; k < n; ++k) {
        heights[static_cast<std::size_t>(i) * n + k] = bilinear(*old, coord[k], coord[i]).value_or(0.0f);
      }
    }
  }
  // Replaced only now, because old is a view of the former heights. The two fields change
  // together, as the heights hold resolution * resolution values.
  terrain.heights = std::move(heights);
  terrain.resolution = n;
}

}  // namespace zem_gamesys::terrain
