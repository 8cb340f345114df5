/*
 * Exercises build_adjacency, which turns flat xyz floats and a triangle index list into welded
 * triangles, edge records, bounds and a fault report, and coarse_grid_indices, which thins a
 * square vertex grid. Small hand-made meshes pin exact report counts, while imported models check
 * properties that hold whatever the vertex count. An edge record is read throughout as start
 * vertex, end vertex, first face, second face, with NO_FACE in the last slot marking an open edge.
 * The model tests skip themselves when the model directory is absent.
 */
#include "zem_shadow/adjacency.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "zem_resource/model.hpp"

namespace zem_shadow {
namespace {

// A unit cube with 4 vertices per face (24 in all), counter-clockwise from
// outside.
struct SplitCube {
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
};

SplitCube split_cube() {
  SplitCube c;
  const float faces[6][4][3] = {
      {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}, {{-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}},
      {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}}, {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}};
  for (std::uint32_t f = 0; f < 6; ++f) {
    for (auto& v : faces[f]) c.positions.insert(c.positions.end(), {v[0], v[1], v[2]});
    // Each face adds four vertices of its own, so its first index is 4 * f. The quad is cut along
    // the diagonal b to b + 2, and both halves keep the winding of the face.
    const std::uint32_t b = 4 * f;
    c.indices.insert(c.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  return c;
}

TEST(Adjacency, SplitCubeWeldsToClosedMesh) {
  const SplitCube cube = split_cube();
  const MeshAdjacency a = build_adjacency(cube.positions, cube.indices);
  EXPECT_EQ(a.report, (AdjacencyReport{12, 0, 0, 0, 0, 8}));
  // 12 cube edges plus one diagonal for each of the 6 faces give 18. Without welding, the faces
  // would share no vertices and every outer edge would be open.
  ASSERT_EQ(a.edges.size(), 18u);
  for (const auto& e : a.edges) {
    EXPECT_NE(e[3], NO_FACE);
    EXPECT_NE(e[2], e[3]);
  }
  EXPECT_EQ(a.bounds_min, (std::array<float, 3>{-1, -1, -1}));
  EXPECT_EQ(a.bounds_max, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(to_string(a.report),
            "AdjacencyReport { input_triangles: 12, degenerate_triangles: 0, open_edges: 0, nonmanifold_edges: 0, "
            "flipped_pairs: 0, welded_vertices: 8 }");
}

TEST(Adjacency, SmallMeshesReportTheirFaults) {
  // Six points, numbered 0 to 5. Points 0, 1 and 5 lie on the x axis, which supplies the collinear
  // case, and 6 is the first index out of range.
  const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 2, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> indices;
    AdjacencyReport report;
    std::size_t edges;
    std::size_t triangles;
  };
  // Reports list input triangles, degenerate triangles, open edges, nonmanifold edges, flipped
  // pairs and welded vertices. Two faces share a record only if they run along the edge in
  // opposite directions. In the flipped case both run 1 to 2, so each keeps its own open record: 6
  // edges, not 5. Three faces on one edge likewise stay apart, giving 9. Triangles dropped for a
  // repeated index or collinear corners still count their welded vertices, but one with an index
  // out of range adds none.
  const std::vector<Case> cases = {
      {"single triangle", {0, 1, 2}, {1, 0, 3, 0, 0, 3}, 3, 1},
      {"shared edge, consistent", {0, 1, 2, 2, 1, 3}, {2, 0, 4, 0, 0, 4}, 5, 2},
      {"shared edge, flipped", {0, 1, 2, 1, 2, 3}, {2, 0, 6, 0, 1, 4}, 6, 2},
      {"three faces on one edge", {0, 1, 2, 1, 0, 3, 0, 1, 4}, {3, 0, 9, 1, 0, 5}, 9, 3},
      {"repeated index", {0, 0, 1}, {1, 1, 0, 0, 0, 2}, 0, 0},
      {"collinear corners", {0, 1, 5}, {1, 1, 0, 0, 0, 3}, 0, 0},
      {"index past the end", {0, 1, 6}, {1, 1, 0, 0, 0, 0}, 0, 0},
      {"both faces of one triangle, trailing index ignored", {0, 1, 2, 0, 2, 1, 4}, {2, 0, 0, 0, 0, 3}, 3, 2},
      {"empty", {}, {0, 0, 0, 0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshAdjacency a = build_adjacency(p, c.indices);
    EXPECT_EQ(a.report, c.report);
    EXPECT_EQ(a.edges.size(), c.edges);
    EXPECT_EQ(a.triangles.size(), c.triangles);
  }
  // The single triangle's edges run along its winding with one face.
  const MeshAdjacency one = build_adjacency(p, std::vector<std::uint32_t>{0, 1, 2});
  // Comparing as sets leaves the order of the records free. The last edge is 2 to 0, not 0 to 2,
  // so direction must survive and endpoints may not be sorted.
  const std::set<std::array<std::uint32_t, 4>> expected = {{0, 1, 0, NO_FACE}, {1, 2, 0, NO_FACE}, {2, 0, 0, NO_FACE}};
  EXPECT_EQ((std::set<std::array<std::uint32_t, 4>>(one.edges.begin(), one.edges.end())), expected);
}

TEST(Adjacency, NonFinitePositionsAreSkippedNotWelded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, nan, 0, 0};
  const MeshAdjacency a = build_adjacency(p, std::vector<std::uint32_t>{0, 1, 2, 0, 1, 3});
  // Both triangles run 0 to 1, so keeping the second would change the edge counts. Three open
  // edges and no flipped pair show that it was dropped whole.
  EXPECT_EQ(a.report, (AdjacencyReport{2, 1, 3, 0, 0, 3}));
  const MeshAdjacency none = build_adjacency(p, std::vector<std::uint32_t>{3, 3, 3});
  EXPECT_EQ(none.report, (AdjacencyReport{1, 1, 0, 0, 0, 0}));
  // With no usable vertex the bounds must come out as zeros, not as infinities or the NaN input.
  EXPECT_EQ(none.bounds_max, (std::array<float, 3>{0, 0, 0}));
}

// Models from Debian's assimp test models, read through the engine's own
// importer.
std::vector<zem_resource::ImportedMesh> import_model(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto dir = path.parent_path();
  // Companion files are looked up by bare file name beside the model, so any directory part in the
  // requested name is ignored. A file that can't be opened is returned as an error for the
  // importer to handle.
  auto read = [dir](std::string_view name) -> zem::Result<std::vector<unsigned char>> {
    std::ifstream f(dir / std::filesystem::path(name).filename(), std::ios::binary);
    if (!f) return zem::fail("no file {}", name);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  auto meshes = zem_resource::import_gltf_model(path.filename().string(), bytes, read);
  EXPECT_TRUE(meshes.has_value()) << (meshes ? "" : meshes.error().message());
  return meshes ? *meshes : std::vector<zem_resource::ImportedMesh>{};
}

const std::filesystem::path kModels = "/usr/share/assimp/models";

TEST(Adjacency, ClosedTestModelsHaveEulerCharacteristicTwo) {
  for (const char* name : {"OBJ/box.obj", "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "OBJ/spider.obj"}) {
    SCOPED_TRACE(name);
    // GTEST_SKIP returns from the test body, so the first model not found also ends the loop for
    // those after it.
    if (!std::filesystem::exists(kModels / name)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const auto meshes = import_model(kModels / name);
    ASSERT_FALSE(meshes.empty());
    const auto& m = meshes.front();
    std::vector<float> p;
    for (const auto& v : m.positions) p.insert(p.end(), {v.x, v.y, v.z});
    const MeshAdjacency a = build_adjacency(p, m.indices);
    EXPECT_EQ(a.report.open_edges, 0u);
    EXPECT_EQ(a.report.nonmanifold_edges, 0u);
    EXPECT_EQ(a.report.flipped_pairs, 0u);
    // Signed 64-bit values are needed because v - e is usually negative, as in the split cube: 8 -
    // 18 + 12 = 2. A sum of 2 holds for one closed surface without holes through it; a second
    // separate shell would add another 2.
    const std::int64_t v = a.report.welded_vertices, e = a.edges.size(), f = a.triangles.size();
    EXPECT_EQ(v - e + f, 2);
  }
}

TEST(Adjacency, OpenTestModelReportsItsBorder) {
  const auto path = kModels / "OBJ/concave_polygon.obj";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const auto meshes = import_model(path);
  ASSERT_FALSE(meshes.empty());
  std::vector<float> p;
  for (const auto& v : meshes.front().positions) p.insert(p.end(), {v.x, v.y, v.z});
  const MeshAdjacency a = build_adjacency(p, meshes.front().indices);
  EXPECT_GT(a.report.open_edges, 0u);
  // Recounts the open edges from the records, so the report and the edge list can't drift apart.
  std::uint32_t open = 0;
  for (const auto& e : a.edges) open += e[3] == NO_FACE ? 1 : 0;
  EXPECT_EQ(open, a.report.open_edges);
}

TEST(CoarseGrid, KeepsEveryStepAndTheLastLine) {
  struct Case {
    std::uint32_t resolution, step;
    std::size_t indices;
  };
  for (const Case& c :
       {Case{5, 2, 24}, Case{5, 3, 24}, Case{5, 4, 6}, Case{5, 0, 96}, Case{1, 1, 0}, Case{0, 3, 0}, Case{2, 7, 6}}) {
    SCOPED_TRACE(testing::Message() << c.resolution << " step " << c.step);
    EXPECT_EQ(coarse_grid_indices(c.resolution, c.step).size(), c.indices);
  }
  // Indices refer to the full grid as row * 5 + column, so 15 is row 3, column 0. The last cells
  // are narrower, spanning 3 to 4, and the order of the triangles is fixed too.
  EXPECT_EQ(coarse_grid_indices(5, 3), (std::vector<std::uint32_t>{0,  15, 3,  3,  15, 18, 3,  18, 4,  4,  18, 19,
                                                                   15, 20, 18, 18, 20, 23, 18, 23, 19, 19, 23, 24}));
  // The grid is a closed-up sheet: one open border, no flipped pair.
  std::vector<float> p;
  for (int r = 0; r < 5; ++r) {
    // Vertices go in row by row to match the row * 5 + column numbering of the indices.
    for (int c = 0; c < 5; ++c) p.insert(p.end(), {float(c), 0.0f, float(r)});
  }
  const MeshAdjacency a = build_adjacency(p, coarse_grid_indices(5, 2));
  EXPECT_EQ(a.report.flipped_pairs, 0u);
  // Step 2 keeps 3 x 3 vertices, so each of the four sides has 2 border edges.
  EXPECT_EQ(a.report.open_edges, 8u);
}

}  // namespace
}  // namespace zem_shadow
