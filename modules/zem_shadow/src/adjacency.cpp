/*
 * Turns an indexed triangle list into kept faces and an edge list, and builds index lists for
 * coarser vertex grids. The adjacency pass first measures the bounds of the usable vertices, since
 * the weld cell and the area threshold both derive from their extent. It then welds corners, drops
 * unusable triangles and records three directed edge uses per kept face. Sorting those uses by
 * welded vertex pair brings the faces around one edge together, so a single sweep can pair them
 * and fill the report. Welded numbers serve for matching; the output keeps the caller's vertex
 * numbers.
 */
#include "zem_shadow/adjacency.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace zem_shadow {

namespace {

struct WeldKey {
  std::int64_t x, y, z;
  friend bool operator==(const WeldKey&, const WeldKey&) = default;
};

struct WeldKeyHash {
  std::size_t operator()(const WeldKey& k) const noexcept {
    // Unsigned arithmetic lets the products wrap without undefined behaviour; keys whose hashes
    // collide are still told apart by WeldKey equality.
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(k.y) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.z) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    return static_cast<std::size_t>(h);
  }
};

// Nearest integer, halves away from zero, saturated; NaN gives 0.
std::int64_t cell_index(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Both bounds are 2^63; converting a double at or beyond the int64 range is undefined, so these
  // returns must come before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// One directed side of a kept triangle. start and end are the caller's indices, while pair and
// forward come from welded ones, so faces with split vertices still match.
struct EdgeUse {
  std::uint64_t pair;  // smaller welded index << 32 | larger
  std::uint32_t triangle;
  std::uint32_t start;
  std::uint32_t end;
  bool forward;
};

}  // namespace

MeshAdjacency build_adjacency(std::span<const float> positions, std::span<const std::uint32_t> indices) {
  MeshAdjacency out;
  const std::size_t vertex_count = positions.size() / 3;
  auto valid = [&](std::uint32_t i) {
    return i < vertex_count && std::isfinite(positions[3 * std::size_t{i}]) &&
           std::isfinite(positions[3 * std::size_t{i} + 1]) && std::isfinite(positions[3 * std::size_t{i} + 2]);
  };

  bool any = false;
  std::array<float, 3> lo{}, hi{};
  for (std::uint32_t i : indices) {
    if (!valid(i)) continue;
    for (int a = 0; a < 3; ++a) {
      const float v = positions[3 * std::size_t{i} + a];
      lo[a] = any ? std::min(lo[a], v) : v;
      hi[a] = any ? std::max(hi[a], v) : v;
    }
    any = true;
  }
  const auto triangle_count = static_cast<std::uint32_t>(indices.size() / 3);
  out.report.input_triangles = triangle_count;
  // With no usable vertex the bounds stay zero and each whole triangle counts as degenerate; empty
  // input reports zeros.
  if (!any) {
    out.report.degenerate_triangles = triangle_count;
    return out;
  }
  out.bounds_min = lo;
  out.bounds_max = hi;

  // The 1e-6 floor keeps the cell size above zero when all usable vertices coincide, as weld
  // divides by it. Subtracting in double avoids float overflow on huge meshes.
  const double extent = std::max({double(hi[0]) - lo[0], double(hi[1]) - lo[1], double(hi[2]) - lo[2], 1e-6});
  const double cell = extent * 1e-6;
  const double area_limit = (extent * 1e-7) * (extent * 1e-7);

  std::unordered_map<WeldKey, std::uint32_t, WeldKeyHash> welds;
  welds.reserve(indices.size());
  // Numbers cells 0, 1, 2, ... in order of first sight. With extent 2 the cell is 2e-6, so x = 1.0
  // falls in cell 500000. Close points on either side of a rounding boundary stay separate.
  auto weld = [&](std::uint32_t i) {
    const WeldKey key{cell_index(positions[3 * std::size_t{i}] / cell),
                      cell_index(positions[3 * std::size_t{i} + 1] / cell),
                      cell_index(positions[3 * std::size_t{i} + 2] / cell)};
    auto [it, inserted] = welds.try_emplace(key, static_cast<std::uint32_t>(welds.size()));
    return it->second;
  };
  auto point = [&](std::uint32_t i) {
    return std::array<double, 3>{positions[3 * std::size_t{i}], positions[3 * std::size_t{i} + 1],
                                 positions[3 * std::size_t{i} + 2]};
  };

  std::vector<EdgeUse> uses;
  uses.reserve(std::size_t{triangle_count} * 3);
  out.triangles.reserve(triangle_count);
  for (std::uint32_t t = 0; t < triangle_count; ++t) {
    const std::uint32_t a = indices[3 * std::size_t{t}], b = indices[3 * std::size_t{t} + 1],
                        c = indices[3 * std::size_t{t} + 2];
    if (!valid(a) || !valid(b) || !valid(c)) {
      ++out.report.degenerate_triangles;
      continue;
    }
    const std::uint32_t wa = weld(a), wb = weld(b), wc = weld(c);
    const auto p0 = point(a), p1 = point(b), p2 = point(c);
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double area2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Distinct welded corners can still be collinear, hence the extra area test. area2 is the
    // squared length of the cross product, so the limit is squared too.
    if (wa == wb || wb == wc || wa == wc || area2 <= area_limit) {
      ++out.report.degenerate_triangles;
      continue;
    }
    // Faces are numbered by position in out.triangles, not by input triangle, because skipped
    // triangles leave no gap.
    const auto face = static_cast<std::uint32_t>(out.triangles.size());
    out.triangles.push_back({a, b, c});
    auto use = [&](std::uint32_t s, std::uint32_t e, std::uint32_t ws, std::uint32_t we) {
      // Going from welded 7 to 3 gives the pair (3, 7) with forward false; a neighbour wound the
      // same way runs 3 to 7 with forward true.
      const std::uint64_t pair = (std::uint64_t{std::min(ws, we)} << 32) | std::max(ws, we);
      uses.push_back({pair, face, s, e, ws < we});
    };
    use(a, b, wa, wb);
    use(b, c, wb, wc);
    use(c, a, wc, wa);
  }

  // Stable: uses under one pair keep the order in which they were recorded.
  std::stable_sort(uses.begin(), uses.end(), [](const EdgeUse& x, const EdgeUse& y) { return x.pair < y.pair; });
  out.edges.reserve(uses.size() / 2 + 1);
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i + 1;
    while (j < uses.size() && uses[j].pair == uses[i].pair) ++j;
    const std::size_t n = j - i;
    const EdgeUse& u1 = uses[i];
    if (n == 1) {
      out.edges.push_back({u1.start, u1.end, u1.triangle, NO_FACE});
      ++out.report.open_edges;
    } else if (n == 2 && u1.forward != uses[i + 1].forward) {
      out.edges.push_back({u1.start, u1.end, u1.triangle, uses[i + 1].triangle});
    } else {
      // Uses that can't be paired each become an open edge with their own face. Three faces on one
      // edge add 3 open and 1 non-manifold; two running the same way add 2 open and 1 flipped
      // pair.
      for (std::size_t k = i; k < j; ++k) out.edges.push_back({uses[k].start, uses[k].end, uses[k].triangle, NO_FACE});
      out.report.open_edges += static_cast<std::uint32_t>(n);
      if (n == 2) {
        ++out.report.flipped_pairs;
      } else {
        out.report.nonmanifold_edges += static_cast<std::uint32_t>(n - 2);
      }
    }
    i = j;
  }
  out.report.welded_vertices = static_cast<std::uint32_t>(welds.size());
  return out;
}

std::vector<std::uint32_t> coarse_grid_indices(std::uint32_t resolution, std::uint32_t step) {
  std::vector<std::uint32_t> out;
  if (resolution <= 1) return out;
  if (step == 0) step = 1;
  std::vector<std::uint32_t> lines;
  for (std::uint64_t v = 0; v < resolution; v += step) lines.push_back(static_cast<std::uint32_t>(v));
  if (lines.back() != resolution - 1) lines.push_back(resolution - 1);
  out.reserve((lines.size() - 1) * (lines.size() - 1) * 6);
  for (std::size_t r = 0; r + 1 < lines.size(); ++r) {
    const std::uint32_t r0 = lines[r], r1 = lines[r + 1];
    for (std::size_t c = 0; c + 1 < lines.size(); ++c) {
      const std::uint32_t c0 = lines[c], c1 = lines[c + 1];
      // The two triangles run their shared diagonal in opposite directions, which build_adjacency
      // needs to pair them.
      out.insert(out.end(), {c0 + resolution * r0, c0 + resolution * r1, c1 + resolution * r0, c1 + resolution * r0,
                             c0 + resolution * r1, c1 + resolution * r1});
    }
  }
  return out;
}

std::string to_string(const AdjacencyReport& r) {
  return fmt::format(
      "AdjacencyReport {{ input_triangles: {}, degenerate_triangles: {}, open_edges: {}, nonmanifold_edges: {}, "
      "flipped_pairs: {}, welded_vertices: {} }}",
      r.input_triangles, r.degenerate_triangles, r.open_edges, r.nonmanifold_edges, r.flipped_pairs, r.welded_vertices);
}

}  // namespace zem_shadow
