// Mesh adjacency for shadow-volume extrusion: the usable triangles of a mesh
// and its edges with the one or two faces that share each, after welding
// coincident positions. Computed once per shadow-casting mesh.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zem_shadow {

inline constexpr std::uint32_t NO_FACE = 0xFFFFFFFFu;

// How clean a mesh is; a caster is closed when the open, non-manifold and
// flipped counts are all 0.
struct AdjacencyReport {
  std::uint32_t input_triangles = 0;
  std::uint32_t degenerate_triangles = 0;
  std::uint32_t open_edges = 0;
  std::uint32_t nonmanifold_edges = 0;
  std::uint32_t flipped_pairs = 0;
  std::uint32_t welded_vertices = 0;
  friend bool operator==(const AdjacencyReport&, const AdjacencyReport&) = default;
};

struct MeshAdjacency {
  std::vector<std::array<std::uint32_t, 3>> triangles;  // kept triangles, caller's vertex numbering
  std::vector<std::array<std::uint32_t, 4>> edges;      // start, end, first face, second face or NO_FACE
  AdjacencyReport report;
  std::array<float, 3> bounds_min{0.0f, 0.0f, 0.0f};
  std::array<float, 3> bounds_max{0.0f, 0.0f, 0.0f};
};

// Positions are three floats per vertex. Never fails: invalid indices,
// non-finite positions and degenerate triangles are counted and skipped.
MeshAdjacency build_adjacency(std::span<const float> positions, std::span<const std::uint32_t> indices);

// The triangles of a resolution x resolution vertex grid that keeps only
// rows and columns 0, step, 2 step, ... and the last one (step 0 counts as 1).
std::vector<std::uint32_t> coarse_grid_indices(std::uint32_t resolution, std::uint32_t step);

// "AdjacencyReport { input_triangles: 12, ... }", as the logs print it.
std::string to_string(const AdjacencyReport& report);
inline std::ostream& operator<<(std::ostream& out, const AdjacencyReport& r) { return out << to_string(r); }

}  // namespace zem_shadow
