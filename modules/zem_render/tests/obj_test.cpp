/*
 * Pins down how OBJ text becomes a list of triangles with unshared vertices, and which message
 * each kind of bad line gives. Short strings go to parse_obj, and whole error texts or exact
 * vertices are compared; the last test goes through load_obj_file, which adds the path and reports
 * unreadable files apart from bad contents. Faces are resolved as their lines are reached, so a
 * face can use only positions given above it. A bad line ends the parse, while degenerate
 * triangles are dropped and matter only if no others are left.
 */
#include <string>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "zem_render/model_asset.hpp"
#include "zem_render/testing/temp_project.hpp"

namespace {

using zem_render::model_asset::load_obj_file;
using zem_render::model_asset::parse_obj;

constexpr const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

struct ObjErrorCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST(ObjErrors, EveryFailureNamesItsLine) {
  const std::string tri = kTriangle;
  const std::string full = tri + "vt 0 0\nvn 0 0 1\n";  // lines 1-5
  // With three positions, -1 is the last and -3 the first, so -4 is out of range. 1e39 is above
  // the largest 32-bit float, about 3.4e38. NaN and -Infinity are read as numbers and then
  // refused, while 0x10 is not read at all. In 9/1/1/1 the position index is checked before the
  // number of parts, so the range error wins. A text without a usable face has no single line to
  // blame, so its message has no number.
  const ObjErrorCase cases[] = {
      {"index zero", tri + "f 0 1 2\n", "OBJ line 4: face index out of range"},
      {"position of a later line", tri + "f 1 2 4\nv 0 0 1\n", "OBJ line 4: face index out of range"},
      {"negative before the first", tri + "f -4 1 2\n", "OBJ line 4: face index out of range"},
      {"two coordinates", "v 0 0\n", "OBJ line 1: missing coordinate"},
      {"one texture coordinate", "vt 0.5\n", "OBJ line 1: missing coordinate"},
      {"normal short", "vn 1 0\n", "OBJ line 1: missing coordinate"},
      {"not a number", "v 0 0 abc\n", "OBJ line 1: invalid float literal"},
      {"sign without digits", "v 0 0 +\n", "OBJ line 1: invalid float literal"},
      {"hex is not decimal", "v 0 0 0x10\n", "OBJ line 1: invalid float literal"},
      {"beyond 32-bit range", "v 1 2 1e39\n", "OBJ line 1: non-finite coordinate"},
      {"nan", "v 1 2 NaN\n", "OBJ line 1: non-finite coordinate"},
      {"infinity", "v 1 2 -Infinity\n", "OBJ line 1: non-finite coordinate"},
      {"letters in index", tri + "f 1 2 x\n", "OBJ line 4: invalid face index: invalid digit found in string"},
      {"empty position part", tri + "f /1 2 3\n",
       "OBJ line 4: invalid face index: cannot parse integer from empty string"},
      {"lone minus", tri + "f - 2 3\n", "OBJ line 4: invalid face index: invalid digit found in string"},
      {"too large", tri + "f 99999999999999999999 2 3\n",
       "OBJ line 4: invalid face index: number too large to fit in target type"},
      {"too small", tri + "f -99999999999999999999 2 3\n",
       "OBJ line 4: invalid face index: number too small to fit in target type"},
      {"four parts", full + "f 1/1/1/1 2 3\n", "OBJ line 6: invalid face corner"},
      {"trailing slash after three parts", full + "f 1/1/1/ 2 3\n", "OBJ line 6: invalid face corner"},
      {"bad position before extra part", full + "f 9/1/1/1 2 3\n", "OBJ line 6: face index out of range"},
      {"bad texture index", full + "f 1/2 2 3\n", "OBJ line 6: face index out of range"},
      {"bad normal index", full + "f 1//2 2 3\n", "OBJ line 6: face index out of range"},
      {"two corners", tri + "f 1 2\n", "OBJ line 4: face needs at least three corners"},
      {"collinear only", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", "OBJ contains no non-degenerate faces"},
      {"no faces", tri, "OBJ contains no non-degenerate faces"},
      {"empty text", "", "OBJ contains no non-degenerate faces"},
      {"line numbers count comments and blanks", "# a\n# b\n\n# c\nf 1 2 3\n", "OBJ line 5: face index out of range"},
      {"CRLF lines count the same", "v 0 0 0\r\nv 1 0\r\n", "OBJ line 2: missing coordinate"},
  };
  for (const auto& c : cases) {
    auto mesh = parse_obj(c.text);
    ASSERT_FALSE(mesh.has_value()) << c.name;
    EXPECT_EQ(mesh.error().to_string(), c.error) << c.name;
  }
}

TEST(ObjReading, TriangleGetsFaceNormalAndZeroTextureCoordinates) {
  // Three spellings of one face: counted from the first position, counted back from the last, and
  // with an empty texture part.
  for (const std::string face : {"f 1 2 3", "f -3 -2 -1", "f 1/ 2/ 3/"}) {
    auto mesh = parse_obj(std::string(kTriangle) + face + "\n");
    ASSERT_TRUE(mesh) << face << ": " << mesh.error().to_string();
    ASSERT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    for (const auto& v : mesh->vertices) {
      EXPECT_EQ(v.normal, glm::vec3(0, 0, 1));
      // A missing uv stays (0, 0); the flip of v applied to given coordinates would have made it
      // (0, 1).
      EXPECT_EQ(v.uv, glm::vec2(0, 0));
    }
    EXPECT_EQ(mesh->vertices[1].position, glm::vec3(1, 0, 0));
  }
}

TEST(ObjReading, QuadFansAroundFirstCornerAndSkipsDegenerateTriangles) {
  // The quad 1 2 3 4 becomes 1 2 3 and 1 3 4, with corners 1 and 3 stored twice. The collinear
  // face causes no error because other triangles remain.
  auto mesh = parse_obj("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nf 1 2 3 4\nf 1 2 5\n");
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->vertices.size(), 6u);  // the collinear second face emits nothing
  const glm::vec3 expected[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh->vertices[i].position, expected[i]);
  EXPECT_EQ(mesh->indices.back(), 5u);
}

TEST(ObjReading, CornerTextureCoordinatesAndNormals) {
  // Keywords the parser does not use are skipped, capital V among them, as are a fourth coordinate
  // and text after #. If the comment were read, f 9 9 9 would fail with an index out of range.
  const std::string text = std::string(kTriangle) +
                           "vt 0.25 0.75\nvn 0 0 5\nvn 0 0 0\n"
                           "f 1/1/1 2//1 3/1/\n"
                           "f 1//2 2 3  # comment: f 9 9 9\n"
                           "V 1 2 3\nusemtl x\nmtllib y.mtl\no a\ng b\ns 1\nl 1 2\nvp 0.5\n"
                           "v 1 2 3 4\n";
  auto mesh = parse_obj(text);
  ASSERT_TRUE(mesh) << mesh.error().to_string();
  ASSERT_EQ(mesh->vertices.size(), 6u);
  // v is turned over on reading: 1 - 0.75 = 0.25.
  EXPECT_EQ(mesh->vertices[0].uv, glm::vec2(0.25f, 0.25f));
  EXPECT_EQ(mesh->vertices[0].normal, glm::vec3(0, 0, 1));   // length 5 scaled
  EXPECT_EQ(mesh->vertices[1].uv, glm::vec2(0, 0));          // 2//1: normal, no uv
  EXPECT_EQ(mesh->vertices[2].uv, glm::vec2(0.25f, 0.25f));  // 3/1/: uv, no normal
  EXPECT_EQ(mesh->vertices[3].normal, glm::vec3(0, 0, 1));   // zero normal: face normal
}

TEST(ObjReading, UnicodeWhiteSpaceSeparatesTokensAndCrlfEndsLines) {
  auto mesh = parse_obj("v\u00a00 0 0\r\nv 1\u20030 0\r\nv 0\t1 0\r\nf 1 2 3");
  ASSERT_TRUE(mesh) << mesh.error().to_string();
  EXPECT_EQ(mesh->vertices[2].position, glm::vec3(0, 1, 0));
}

TEST(ObjFile, DebianBoxModelAndReadErrors) {
  const std::filesystem::path box = "/usr/share/assimp/models/OBJ/box.obj";
  ASSERT_TRUE(std::filesystem::exists(box)) << "assimp-testmodels is installed by scripts/install-deps";
  auto mesh = load_obj_file(box);
  ASSERT_TRUE(mesh) << mesh.error().to_string();
  EXPECT_EQ(mesh->vertices.size(), 36u);  // six quads, two triangles each
  for (const auto& v : mesh->vertices) EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-6f);

  zem_render::testing::TempProject project;
  auto missing = load_obj_file(project.root() / "missing.obj");
  ASSERT_FALSE(missing);
  // Only the last context is compared, so the test does not depend on the wording of the cause.
  EXPECT_EQ(missing.error().contexts().back(), "reading " + (project.root() / "missing.obj").string());
  project.write("bad.obj", "v 1 2\n");
  auto bad = load_obj_file(project.root() / "bad.obj");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "loading " + (project.root() / "bad.obj").string() + ": OBJ line 1: missing coordinate");
  const unsigned char latin1[] = {'v', ' ', 0xe9, '\n'};
  project.write_bytes("latin1.obj", latin1);
  auto not_utf8 = load_obj_file(project.root() / "latin1.obj");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().contexts().back(), "reading " + (project.root() / "latin1.obj").string());
}

}  // namespace
