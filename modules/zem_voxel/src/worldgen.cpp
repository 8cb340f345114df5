/*
 * Builds a small voxel world from a seed and fills it one 16-block cube at a time. build_world_gen
 * draws the craters and asteroids once from a sequential random stream; generate_chunk then
 * rejects empty chunks with cheap box tests and runs terrain, plants, outpost and asteroids in
 * that order. The stages share one ChunkWriter, so a later stage replaces blocks of an earlier
 * one. Each block depends on the WorldGen and its world coordinates alone, which lets neighbouring
 * chunks be generated separately and still match at their borders.
 */
#include "zem_voxel/worldgen.hpp"
#include "angles.hpp"

#include <algorithm>
#include <array>
#include <cmath>

// Every expression here is evaluated in float, left to right as written:
// the golden values in the tests pin this exact order of operations.

namespace zem_voxel {

namespace {

// Successive powers of 2.03, rounded.
constexpr std::array<float, 4> kOctaveFactor = {1.0f, 2.03f, 4.1209f, 8.365426f};
constexpr std::array<float, 4> kOctaveWeight = {1.0f, 0.5f, 0.25f, 0.125f};
constexpr std::uint32_t kOctaveSeedStep = 1013;

// The lattice hash picks an entry by index, so reordering the rows changes every generated world.
constexpr std::array<std::array<float, 3>, 12> kGradients = {{
    {1, 1, 0},
    {-1, 1, 0},
    {1, -1, 0},
    {-1, -1, 0},
    {1, 0, 1},
    {-1, 0, 1},
    {1, 0, -1},
    {-1, 0, -1},
    {0, 1, 1},
    {0, -1, 1},
    {0, 1, -1},
    {0, -1, -1},
}};

// Goes from 0 to 1 with zero slope and curvature at both ends, so noise stays smooth across cell
// borders.
float fade(float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
float lerp(float a, float b, float t) { return a + t * (b - a); }

// Adds through unsigned because signed overflow is undefined. INT32_MAX + 1 becomes INT32_MIN,
// which can occur when gradient_noise passes a saturated cell index.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Dot product of the corner's hashed gradient with the offset from that corner to the sample
// point. It is zero at the corner itself.
float corner(std::uint32_t seed, std::int32_t ix, std::int32_t iy, std::int32_t iz, int cx, int cy, int cz, float fx,
             float fy, float fz) {
  const std::uint32_t h = lattice_hash(seed, wrapping_add(ix, cx), wrapping_add(iy, cy), wrapping_add(iz, cz)) % 12u;
  const auto& g = kGradients[h];
  return g[0] * (fx - static_cast<float>(cx)) + g[1] * (fy - static_cast<float>(cy)) +
         g[2] * (fz - static_cast<float>(cz));
}

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// Squared distance from a point to the chunk's block box.
float box_distance_sq(const glm::vec3& p, const glm::vec3& lo) {
  // Clamping finds the nearest point of the box on each axis. With lo.x = 0, p.x = 20 clamps to 16
  // and gives 4, while p.x = 5 gives 0.
  const float dx = p.x - std::clamp(p.x, lo.x, lo.x + 16.0f);
  const float dy = p.y - std::clamp(p.y, lo.y, lo.y + 16.0f);
  const float dz = p.z - std::clamp(p.z, lo.z, lo.z + 16.0f);
  return dx * dx + dy * dy + dz * dz;
}

glm::vec3 chunk_low_corner(ChunkCoord chunk) {
  // Widening to 64 bits before multiplying keeps extreme chunk coordinates from overflowing.
  return {static_cast<float>(std::int64_t{chunk.x} * 16), static_cast<float>(std::int64_t{chunk.y} * 16),
          static_cast<float>(std::int64_t{chunk.z} * 16)};
}

// Gate for terrain, plants and outpost together: a chunk outside this box gets none of them. The
// lower limit follows the underside formula in stage_terrain, where noise takes about 6, the
// constant 2 and the bowl haven_depth. Widen the box if any of those stages starts to reach
// further.
bool in_haven_box(const WorldGen& gen, const glm::vec3& lo) {
  const float h = 1.3f * gen.haven_radius;
  return lo.x <= h && lo.z <= h && lo.y <= 32.0f && lo.x + 16.0f >= -h && lo.z + 16.0f >= -h &&
         lo.y + 16.0f >= -8.0f - gen.haven_depth;
}

bool asteroid_touches(const Asteroid& a, const glm::vec3& lo) {
  // Same 1.35 factor as the cut-off in stage_asteroids, plus one block of slack. The two must
  // change together, or chunks holding the outer blocks of an asteroid would be skipped.
  const float reach = 1.35f * a.radius + 1.0f;
  return reach * reach >= box_distance_sq(a.center, lo);
}

glm::vec3 scaled(const glm::vec3& p, float k) { return {p.x * k, p.y * k, p.z * k}; }

// Writes into one chunk's array, remembering whether anything was written.
class ChunkWriter {
public:
  explicit ChunkWriter(glm::ivec3 origin) : origin_(origin), blocks_(new_block_array()) {}
  // World block coordinates; blocks outside the chunk are skipped.
  void put(std::int64_t x, std::int64_t y, std::int64_t z, BlockId id) {
    const std::int64_t lx = x - origin_.x, ly = y - origin_.y, lz = z - origin_.z;
    // Stages rely on this clipping to draw shapes that straddle a chunk border; each chunk keeps
    // its own part.
    if (lx < 0 || ly < 0 || lz < 0 || lx > 15 || ly > 15 || lz > 15) return;
    (*blocks_)[block_index(static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(lz))] = id;
    // Set for vacuum too, so a chunk that was only carved still yields an array.
    wrote_ = true;
  }
  // Gives the array away, so call it once, after the last put. Null stands for a chunk in which
  // nothing was written.
  BlockArrayPtr finish() {
    if (!wrote_) return nullptr;
    return std::move(blocks_);
  }

private:
  glm::ivec3 origin_;
  BlockArrayPtr blocks_;
  bool wrote_ = false;
};

// ---- Stage A: haven terrain ----

BlockId haven_block(const WorldGen& gen, float x, float c, float z, std::int64_t n, bool surface_row, bool moist) {
  const std::uint32_t s = gen.seed;
  const glm::vec3 p{x, c, z};
  // Puts the magma centre 0.4 of the depth below y = 0: a haven_depth of 30 centres it at y = -12.
  // The radius is 7 blocks, varied by about 2 through noise, and the test comes first so magma
  // wins over soil and ore.
  const float cy = c + 0.4f * gen.haven_depth;
  if (2.0f * gradient_noise(s ^ 0x3C3u, scaled(p, 0.2f)) + 7.0f > std::sqrt(x * x + cy * cy + z * z))
    return block::kCoreMagma;
  if (surface_row) return moist ? block::kStarMoss : block::kMoonDust;
  // Row 0 has already returned as surface, so this covers the three blocks beneath it.
  if (n < 4) return block::kRegolith;
  // Ore thresholds fall with depth until n = 15. For iron that is 0.504 at n = 4, 0.48 at n = 10
  // and 0.46 from n = 15 down.
  const float k = std::min(static_cast<float>(n) / 10.0f, 1.5f);
  // Where ore fields overlap, the earlier test wins: iron, then cobalt, then gold.
  if (gradient_noise(s ^ 0xE1u, scaled(p, 0.16f)) > 0.52f - 0.04f * k) return block::kIronOre;
  if (gradient_noise(s ^ 0xE2u, scaled(p, 0.2f)) > 0.62f - 0.06f * k) return block::kCobaltOre;
  if (gradient_noise(s ^ 0xE3u, scaled(p, 0.22f)) > 0.68f - 0.07f * k) return block::kGoldOre;
  return block::kBasalt;
}

void stage_terrain(const WorldGen& gen, glm::ivec3 origin, ChunkWriter& out) {
  const std::uint32_t s = gen.seed;
  for (int lz = 0; lz < 16; ++lz) {
    for (int lx = 0; lx < 16; ++lx) {
      const std::int64_t bx = std::int64_t{origin.x} + lx, bz = std::int64_t{origin.z} + lz;
      // Sampling at block centres also keeps r above zero, which haven_edge needs because it
      // divides by r.
      const float x = static_cast<float>(bx) + 0.5f;
      const float z = static_cast<float>(bz) + 0.5f;
      const float r = std::sqrt(x * x + z * z);
      const float edge = haven_edge(gen, x, z);
      // Written as a negated less-than so that a NaN edge also skips the column.
      if (!(r < edge)) continue;
      const float h = haven_height(gen, x, z);
      const float sr = r / edge;
      const float under = octave_noise(s ^ 0xD44u, {x * 0.06f, 0.0f, z * 0.06f}, 3);
      // A value above 1 would give pow a negative base and a NaN result.
      const float m = std::min(sr, 1.0f);
      // Bowl-shaped underside. With haven_depth 30 and no noise it lies at -32 under the centre
      // and rises to -2 at the rim.
      const float bottom = -6.0f * under / 1.75f - gen.haven_depth * std::pow(1.0f - m * m, 0.6f) - 2.0f;
      // The surface starts to drop at 82% of the way to the edge and is 7 blocks lower at the
      // edge. Halfway, at 91%, t is 0.5 and the drop is 1.75.
      const float t = std::clamp((sr - 0.82f) / 0.18f, 0.0f, 1.0f);
      const std::int64_t top = saturate_i32(std::floor(h - 7.0f * (t * t)));
      const bool moist = haven_moist(gen, x, z);
      for (int ly = 0; ly < 16; ++ly) {
        const std::int64_t y = std::int64_t{origin.y} + ly;
        const float c = static_cast<float>(y) + 0.5f;
        const std::int64_t n = top - y;
        if (y > top || c < bottom) continue;
        // Caves leave the top four blocks and at least three blocks above the underside intact, so
        // they never open through either face of their own column.
        if (n >= 4 && c > bottom + 3.0f) {
          const glm::vec3 q = scaled({x, c, z}, 0.045f);
          // Each noise is near zero along a winding sheet; requiring both leaves only the lines
          // where the sheets cross, which form tunnels.
          if (std::fabs(gradient_noise(s ^ 0x1C1u, q)) < 0.075f && std::fabs(gradient_noise(s ^ 0x2C2u, q)) < 0.075f)
            continue;
        }
        out.put(bx, y, bz, haven_block(gen, x, c, z, n, y == top, moist));
      }
    }
  }
}

// ---- Stage B: plants ----

void stage_plants(const WorldGen& gen, glm::ivec3 origin, ChunkWriter& out) {
  const std::uint32_t s = gen.seed;
  // Plants spread one block sideways, so columns just outside the chunk are visited too. Both
  // chunks reach the same decision from the seed and the column, and put keeps each one's share.
  for (std::int64_t bz = std::int64_t{origin.z} - 2; bz <= std::int64_t{origin.z} + 17; ++bz) {
    for (std::int64_t bx = std::int64_t{origin.x} - 2; bx <= std::int64_t{origin.x} + 17; ++bx) {
      const auto ix = static_cast<std::int32_t>(bx), iz = static_cast<std::int32_t>(bz);
      const float x = static_cast<float>(bx) + 0.5f;
      const float z = static_cast<float>(bz) + 0.5f;
      const float r = std::sqrt(x * x + z * z);
      const float u = unit_float(lattice_hash(s ^ 0xF00Du, ix, 0, iz));
      // The cheap hash test runs first, so most columns never reach the noise calls below.
      if (u > 0.03f || r < 14.0f) continue;
      // Must stay under the 0.82 where stage_terrain begins lowering the surface. Up to there the
      // plain haven_height gives the true top block, so plants stand on the ground.
      if (r > 0.8f * haven_edge(gen, x, z)) continue;
      const std::int64_t ground = saturate_i32(std::floor(haven_height(gen, x, z)));
      const std::uint32_t v = lattice_hash(s ^ 0xBEEFu, ix, 1, iz);
      const bool moist = haven_moist(gen, x, z);
      // One draw decides both density and kind: u = 0.01 grows a mushroom on moist ground and
      // nothing on dry ground.
      if (moist && u < 0.018f) {
        // The stalk is 3 to 6 blocks tall. With ground 10 and v & 3 equal to 2, the cap layer is
        // at 16 and the stalk fills 11 to 15.
        const std::int64_t cap = ground + 4 + (v & 3u);
        for (std::int64_t y = ground + 1; y < cap; ++y) out.put(bx, y, bz, block::kSporeStalk);
        for (int dz = -1; dz <= 1; ++dz)
          for (int dx = -1; dx <= 1; ++dx) out.put(bx + dx, cap, bz + dz, block::kGlowcap);
        out.put(bx, cap + 1, bz, block::kGlowcap);
      } else if (!moist && u < 0.006f) {
        // A crystal column is 2 to 4 blocks tall, with two single blocks beside its foot.
        for (std::int64_t y = ground + 1; y <= ground + 2 + (v % 3u); ++y) out.put(bx, y, bz, block::kVoidCrystal);
        out.put(bx + 1, ground + 1, bz, block::kVoidCrystal);
        out.put(bx, ground + 1, bz - 1, block::kVoidCrystal);
      }
    }
  }
}

// ---- Stage C: the outpost ----

struct Rule {
  // False leaves the block from earlier stages alone; true with vacuum digs it out. The two cases
  // must stay distinct.
  bool named = false;
  BlockId id = 0;
};
constexpr Rule set(BlockId id) { return {true, id}; }

Rule pad_block(int x, int y, int z) {
  const int ax = std::abs(x), az = std::abs(z);
  if (y == 2 || y == 3) return set(block::kBasalt);
  // Dark rim and a dark cross through the middle, plates elsewhere.
  if (y == 4) return set((ax == 6 || az == 6 || x == 0 || z == 0) ? block::kDarkHull : block::kHullPlate);
  // This corner carries a mast with a lamp at 12; the other three have a lamp at floor level. Rows
  // 13 and 14 above the mast fall through to the clearing below.
  if (x == -6 && z == -6) {
    if (y >= 5 && y <= 11) return set(block::kDarkHull);
    if (y == 12) return set(block::kLamp);
  } else if (ax == 6 && az == 6 && y == 5) {
    return set(block::kLamp);
  }
  // Clears ten layers over the pad, removing any terrain or plants written there.
  if (y >= 5 && y <= 14) return set(block::kVacuum);
  return {};
}

Rule habitat_block(int x, int y, int z) {
  const bool wall = z == 4 || z == -4 || x == 9 || x == 17;
  if (y == 2 || y == 3) return set(block::kBasalt);
  if (y == 4) return set(block::kDarkHull);
  if (y >= 5 && y <= 8) {
    if ((x == 9 || x == 17) && (z == 4 || z == -4)) return set(block::kDarkHull);
    if (wall) {
      // The doorway stays open even where the lamp pattern would fall.
      if (x == 9 && std::abs(z) <= 1 && (y == 5 || y == 6)) return set(block::kVacuum);
      // Along the z = 4 wall this puts lamps at x = 11 and 14. A remainder of zero also works for
      // negative sums.
      if (y == 6 && (x + z) % 3 == 0) return set(block::kLamp);
      return set(block::kHullPlate);
    }
    if (x == 13 && y == 8 && z == 0) return set(block::kLamp);
    return set(block::kVacuum);
  }
  if (y == 9) return set((x + z) % 2 == 0 ? block::kHullPlate : block::kDarkHull);
  if (y == 10) return set(x == 16 && z == 3 ? block::kDarkHull : block::kVacuum);
  if (y == 11) return set(x == 16 && z == 3 ? block::kLamp : block::kVacuum);
  if (y == 12) return set(block::kVacuum);
  return {};
}

// Splits the outpost into pad, walkway and habitat. Their x ranges (-6 to 6, 7 to 8, 9 to 17) do
// not overlap, and the walkway's open rows lead to the habitat doorway.
Rule outpost_block(int x, int y, int z) {
  if (std::abs(x) <= 6 && std::abs(z) <= 6) return pad_block(x, y, z);
  if ((x == 7 || x == 8) && std::abs(z) <= 1) {
    if (y == 2 || y == 3) return set(block::kBasalt);
    if (y == 4) return set(block::kDarkHull);
    if (y >= 5 && y <= 8) return set(block::kVacuum);
    return {};
  }
  if (x >= 9 && x <= 17 && std::abs(z) <= 4) return habitat_block(x, y, z);
  return {};
}

void stage_outpost(glm::ivec3 origin, ChunkWriter& out) {
  for (int ly = 0; ly < 16; ++ly)
    for (int lz = 0; lz < 16; ++lz)
      for (int lx = 0; lx < 16; ++lx) {
        const std::int64_t x = std::int64_t{origin.x} + lx, y = std::int64_t{origin.y} + ly,
                           z = std::int64_t{origin.z} + lz;
        // Rejecting far coordinates here makes the narrowing to int below lossless. The box must
        // grow if the outpost does.
        if (x < -7 || x > 20 || y < 2 || y > 16 || z < -7 || z > 7) continue;
        const Rule rule = outpost_block(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        if (rule.named) out.put(x, y, z, rule.id);
      }
}

// ---- Stage D: asteroids ----

struct AsteroidBlock {
  bool write = false;
  BlockId id = 0;
};

// d is the distance from the centre and e the depth below the bumpy surface, so crusts follow the
// surface while the magma core follows the centre.
AsteroidBlock asteroid_block(const WorldGen& gen, const Asteroid& a, const glm::vec3& c, float d, float e) {
  const std::uint32_t s = gen.seed, as = a.seed;
  switch (a.kind) {
    case AsteroidKind::Rocky:
      if (e < 1.0f) return {true, block::kMoonDust};
      if (e < 3.0f) return {true, block::kRegolith};
      if (a.radius > 9.0f && d < 0.22f * a.radius) return {true, block::kCoreMagma};
      // Same noise fields as haven_block; the three thresholds equal the ones it uses six blocks
      // down, where k is 0.6.
      if (gradient_noise(s ^ 0xE1u, scaled(c, 0.16f)) > 0.496f) return {true, block::kIronOre};
      if (gradient_noise(s ^ 0xE2u, scaled(c, 0.2f)) > 0.584f) return {true, block::kCobaltOre};
      if (gradient_noise(s ^ 0xE3u, scaled(c, 0.22f)) > 0.638f) return {true, block::kGoldOre};
      return {true, block::kBasalt};
    case AsteroidKind::Icy:
      if (e < 1.0f) return {true, block::kFrost};
      if (gradient_noise(as ^ 3u, scaled(c, 0.18f)) > 0.58f) return {true, block::kVoidCrystal};
      if (gradient_noise(as ^ 4u, scaled(c, 0.1f)) > 0.35f) return {true, block::kRegolith};
      return {true, block::kIce};
    case AsteroidKind::Metallic: {
      if (e < 1.0f) return {true, block::kRegolith};
      // Mixing in the asteroid's seed gives each metallic asteroid ore fields apart from those of
      // the haven.
      const std::uint32_t k = as ^ s;
      const BlockId rock = gradient_noise(as ^ 5u, scaled(c, 0.25f)) > 0.15f ? block::kBasalt : block::kIronOre;
      if (gradient_noise(k ^ 0xE1u, scaled(c, 0.16f)) > 0.46f) return {true, rock};
      if (gradient_noise(k ^ 0xE2u, scaled(c, 0.2f)) > 0.53f) return {true, block::kCobaltOre};
      if (gradient_noise(k ^ 0xE3u, scaled(c, 0.22f)) > 0.575f) return {true, block::kGoldOre};
      return {true, rock};
    }
    case AsteroidKind::Geode:
      if (e < 1.0f) return {true, block::kRegolith};
      if (e < 2.5f) return {true, block::kBasalt};
      // Crystal lines the shell solidly to depth 3.6 and in patches to 4.4. Deeper blocks are not
      // written at all, which leaves the geode hollow.
      if (e < 3.6f || (e < 4.4f && gradient_noise(as ^ 6u, scaled(c, 0.5f)) > 0.2f)) return {true, block::kVoidCrystal};
      return {};
  }
  return {};
}

void stage_asteroids(const WorldGen& gen, glm::ivec3 origin, const glm::vec3& lo, ChunkWriter& out) {
  for (const Asteroid& a : gen.asteroids) {
    if (!asteroid_touches(a, lo)) continue;
    const float limit = 1.35f * a.radius;
    for (int ly = 0; ly < 16; ++ly)
      for (int lz = 0; lz < 16; ++lz)
        for (int lx = 0; lx < 16; ++lx) {
          const std::int64_t x = std::int64_t{origin.x} + lx, y = std::int64_t{origin.y} + ly,
                             z = std::int64_t{origin.z} + lz;
          const glm::vec3 c{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(z) + 0.5f};
          const glm::vec3 v{c.x - a.center.x, c.y - a.center.y, c.z - a.center.z};
          const float d = length3(v.x, v.y, v.z);
          if (d > limit) continue;
          // Avoids dividing by zero for a block centred exactly on the asteroid.
          const float m = std::max(d, 0.0001f);
          // Normalising to a fixed length samples the noise on a sphere, so the large lumps depend
          // on direction only. The smaller ripple below uses world position instead.
          const glm::vec3 w{v.x / m * 1.8f, v.y / m * 1.8f, v.z / m * 1.8f};
          const float shape = 1.0f + 0.3f * octave_noise(a.seed, w, 3) / 1.75f;
          const float surface = (shape + 0.06f * gradient_noise(a.seed ^ 7u, scaled(c, 0.2f))) * a.radius;
          if (d > surface) continue;
          const AsteroidBlock b = asteroid_block(gen, a, c, d, surface - d);
          if (b.write) out.put(x, y, z, b.id);
        }
  }
}

}  // namespace

float gradient_noise(std::uint32_t seed, const glm::vec3& p) {
  const float flx = std::floor(p.x), fly = std::floor(p.y), flz = std::floor(p.z);
  // Saturating keeps huge inputs from an undefined float-to-int conversion. The fractions below
  // use the unsaturated floors.
  const std::int32_t ix = saturate_i32(flx), iy = saturate_i32(fly), iz = saturate_i32(flz);
  const float fx = p.x - flx, fy = p.y - fly, fz = p.z - flz;
  auto at = [&](int cx, int cy, int cz) { return corner(seed, ix, iy, iz, cx, cy, cz, fx, fy, fz); };
  const float ux = fade(fx), uy = fade(fy), uz = fade(fz);
  // The digits in the names are the y and z corners. Blending runs along x, then y, then z.
  const float x00 = lerp(at(0, 0, 0), at(1, 0, 0), ux);
  const float x10 = lerp(at(0, 1, 0), at(1, 1, 0), ux);
  const float x01 = lerp(at(0, 0, 1), at(1, 0, 1), ux);
  const float x11 = lerp(at(0, 1, 1), at(1, 1, 1), ux);
  const float y0 = lerp(x00, x10, uy);
  const float y1 = lerp(x01, x11, uy);
  return lerp(y0, y1, uz);
}

// The sum is not normalised. Counts above 4 are cut to the table size, and zero or less returns 0.
float octave_noise(std::uint32_t seed, const glm::vec3& p, int octaves) {
  float sum = 0.0f;
  for (int k = 0; k < octaves && k < 4; ++k) {
    const float f = kOctaveFactor[static_cast<std::size_t>(k)];
    sum += kOctaveWeight[static_cast<std::size_t>(k)] *
           gradient_noise(seed + kOctaveSeedStep * static_cast<std::uint32_t>(k), {p.x * f, p.y * f, p.z * f});
  }
  return sum;
}

WorldGen build_world_gen(std::uint32_t seed, float haven_radius, std::uint32_t asteroids, float field_radius) {
  WorldGen gen;
  gen.seed = seed;
  gen.haven_radius = haven_radius;
  gen.asteroid_count = asteroids;
  gen.field_radius = field_radius;
  gen.haven_depth = 0.75f * haven_radius;
  const float R = haven_radius;
  // All placement shares this stream, so adding, removing or reordering a draw changes everything
  // placed after it.
  SeqRandom rng(mix32(seed ^ 0x9E3779B9u));

  const std::int32_t craters = saturate_i32(std::floor(0.22f * R));
  for (std::int32_t i = 0; i < craters; ++i) {
    // Separate declarators are evaluated left to right, which fixes the draw order; function
    // arguments would not guarantee that.
    const float a = rng.next(), b = rng.next(), c = rng.next();
    const float angle = kTwoPi * a;
    const float distance = 0.25f * R + b * (0.8f * R - 0.25f * R);
    gen.craters.push_back({std::cos(angle) * distance, std::sin(angle) * distance, 4.0f + 6.0f * c});
  }

  {
    // This icy asteroid is added even when the requested count is zero, and takes index 0.
    const float angle = kTwoPi * rng.next();
    gen.asteroids.push_back({{2.6f * R * std::cos(angle), 28.0f, 2.6f * R * std::sin(angle)},
                             22.0f,
                             lattice_hash(seed, 9, 9, 9),
                             AsteroidKind::Icy});
  }

  if (asteroids >= 1) {
    const std::uint64_t max_attempts = std::uint64_t{40} * asteroids;
    // The comparison is <= because index 0 is the fixed asteroid: a request for 5 stops at size 6.
    // The attempt cap ends the loop when space runs out, possibly with fewer.
    for (std::uint64_t attempts = 0; gen.asteroids.size() <= asteroids && attempts < max_attempts; ++attempts) {
      const std::size_t t = gen.asteroids.size();
      // Slots 1 to 9 go close to the haven; t counts accepted asteroids, so a rejected attempt
      // retries the same slot.
      const bool near = t < 10;
      const float a = rng.next(), b = rng.next(), c = rng.next(), d = rng.next();
      const float angle = kTwoPi * a;
      // The 1.6 floor keeps the outer limit beyond the inner 1.4 even for a small field_radius.
      const float outer = near ? 1.9f * R : std::max(field_radius, 1.6f * R);
      const float inner = near ? 1.3f * R : 1.4f * R;
      const float distance = inner + b * (outer - inner);
      const float y = near ? -12.0f + 34.0f * c : -60.0f + 130.0f * c;
      const float radius = near ? 4.0f + d * 4.0f : 4.0f + d * 11.0f;
      const glm::vec3 center{std::cos(angle) * distance, y, std::sin(angle) * distance};
      if (length3(center.x, center.y, center.z) <= 1.25f * R + radius &&
          std::fabs(y - std::clamp(y, -0.75f * R, 16.0f)) <= radius + 8.0f)
        continue;
      if (std::sqrt(center.x * center.x + center.z * center.z) <= 1.15f * R + radius) continue;
      // Spacing allows for the older asteroid's bumps. Against the fixed one of radius 22, a
      // radius of 4 needs more than 28.6 + 4 + 6 = 38.6 blocks between centres.
      const bool crowded = std::any_of(gen.asteroids.begin(), gen.asteroids.end(), [&](const Asteroid& o) {
        return length3(center.x - o.center.x, center.y - o.center.y, center.z - o.center.z) <=
               1.3f * o.radius + radius + 6.0f;
      });
      if (crowded) continue;
      // Drawn only after acceptance, so a rejected attempt uses four draws and an accepted one
      // five.
      const float e = rng.next();
      AsteroidKind kind = AsteroidKind::Rocky;
      if (e < 0.48f)
        kind = AsteroidKind::Rocky;
      else if (e < 0.68f)
        kind = AsteroidKind::Icy;
      else if (e < 0.86f)
        kind = AsteroidKind::Metallic;
      else
        kind = radius >= 7.0f ? AsteroidKind::Geode : AsteroidKind::Rocky;
      gen.asteroids.push_back({center, radius, lattice_hash(seed, static_cast<std::int32_t>(t), 1, 2), kind});
    }
  }
  return gen;
}

// A cheap, cautious test: true may still lead to a null chunk from generate_chunk.
bool chunk_may_have_blocks(const WorldGen& gen, ChunkCoord chunk) {
  const glm::vec3 lo = chunk_low_corner(chunk);
  if (in_haven_box(gen, lo)) return true;
  return std::any_of(gen.asteroids.begin(), gen.asteroids.end(),
                     [&](const Asteroid& a) { return asteroid_touches(a, lo); });
}

float haven_height(const WorldGen& gen, float x, float z) {
  const float f1 = octave_noise((gen.seed ^ 0xA11u), {x * 0.018f, 0.0f, z * 0.018f}, 4);
  const float f2 = octave_noise((gen.seed ^ 0xB22u), {x * 0.07f, 0.0f, z * 0.07f}, 2);
  float height = 2.0f + 9.0f * f1 / 1.875f + 1.6f * f2 / 1.5f;
  for (const Crater& crater : gen.craters) {
    const float dx = x - crater.x, dz = z - crater.z;
    const float d = std::sqrt(dx * dx + dz * dz) / crater.radius;
    if (d < 1.0f) {
      // Bowl that meets the old ground at the crater's radius. A radius of 10 digs 4.5 blocks at
      // the centre.
      height -= 0.45f * crater.radius * (1.0f - d * d);
    } else if (d < 1.45f) {
      const float t = (d - 1.0f) / 0.45f;
      // Raised rim, zero at both ends so the ground has no step. It peaks at t = 0.25, where a
      // radius of 10 adds 0.9 blocks.
      height += 0.12f * crater.radius * std::min(4.0f * t, 1.0f) * (1.0f - t);
    }
  }
  // Flattens the ground to exactly 4 within 11 blocks of the origin, level with the outpost floor,
  // and hands over to the natural height by 20. Craters fade out with it.
  const float L = std::clamp((std::sqrt(x * x + z * z) - 11.0f) / 9.0f, 0.0f, 1.0f);
  const float w = L * L * (3.0f - 2.0f * L);
  return 4.0f * (1.0f - w) + height * w;
}

float haven_edge(const WorldGen& gen, float x, float z) {
  const float r = std::sqrt(x * x + z * z);
  // Needs a point away from the origin, since r = 0 would give NaN.
  const float dx = x / r, dz = z / r;
  // Sampling around a circle makes the coastline depend on direction only and close without a
  // seam.
  const float e = octave_noise(gen.seed ^ 0xC33u, {dx * 1.7f, dz * 1.7f, 0.0f}, 3);
  return gen.haven_radius * (1.0f + 0.22f * e / 1.75f);
}

bool haven_moist(const WorldGen& gen, float x, float z) {
  const float m = octave_noise(gen.seed ^ 0xE55u, {x * 0.025f, 0.0f, z * 0.025f}, 2);
  return m / 1.5f > 0.18f;
}

BlockArrayPtr generate_chunk(const WorldGen& gen, ChunkCoord chunk) {
  if (!chunk_may_have_blocks(gen, chunk)) return nullptr;
  const glm::vec3 lo = chunk_low_corner(chunk);
  const glm::ivec3 origin = chunk * 16;
  ChunkWriter out(origin);
  // Tested again because an asteroid alone may have let the chunk through.
  if (in_haven_box(gen, lo)) {
    // The order matters: plants are set on finished terrain, and the outpost then clears its own
    // space through both.
    stage_terrain(gen, origin, out);
    stage_plants(gen, origin, out);
    stage_outpost(origin, out);
  }
  stage_asteroids(gen, origin, lo, out);
  return out.finish();
}

}  // namespace zem_voxel
