/*
 * Exercises the model importer end to end and checks the parts it returns, or the text of the
 * error it fails with. Input comes either from sample models on disk, read by load_sample, or from
 * small documents built in memory by Doc or as OBJ text and passed through import_text. In both
 * cases the importer gets the model's bytes plus a callback for the other files it names, and
 * Files keeps a record of those requests. Results then go through shared checks:
 * expect_well_formed for array sizes and index range, expect_covers_polygon for the triangulation
 * of faces.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "zem_base/testing/log_capture.hpp"
#include "zem_resource/model.hpp"
#include "zem_resource/resources.hpp"

using namespace zem_resource;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Root of every sample path below. Names passed to load_sample are relative to it, which is why
// the expected errors start with names such as "OBJ/point_cloud.obj".
const fs::path kModels = "/usr/share/assimp/models";

// Loads a model of Debian's assimp-testmodels through Resources, as the
// editor's preview does.
zem::Result<std::vector<ImportedMesh>> load_sample(const std::string& rel) {
  Resources res(kModels);
  auto bytes = res.read_bytes(rel);
  if (!bytes) {
    // Records a test failure besides returning the error. Tests that expect the import to fail
    // would otherwise pass when the sample is merely not installed.
    ADD_FAILURE() << "sample model missing (scripts/install-deps installs assimp-testmodels): "
                  << bytes.error().to_string();
    return std::unexpected(bytes.error());
  }
  // The lambda holds its own copy of res. Files that the model refers to are thus looked up under
  // the same root as the model itself.
  return import_gltf_model(rel, *bytes, [res](std::string_view p) { return res.read_bytes(p); });
}

// A read callback over files held in memory, recording what was asked.
struct Files {
  // Content by full path, exactly as the importer asks for it: the model's folder joined with the
  // decoded name, as in "models/car/my data.bin".
  std::map<std::string, std::string> files;
  // Requests in order, failed ones included. They add up over all imports that share this object,
  // so a test that runs several looks at back().
  std::vector<std::string> asked;
  // The callback keeps a pointer to this object, so the Files must stay alive and in place for as
  // long as the callback is used.
  ReadCallback callback() {
    return [this](std::string_view p) -> zem::Result<std::vector<unsigned char>> {
      // Noted before the lookup, so that a request for an absent file is recorded too.
      asked.emplace_back(p);
      auto it = files.find(std::string(p));
      if (it == files.end()) return zem::fail("reading {}: not found", p);
      return std::vector<unsigned char>(it->second.begin(), it->second.end());
    };
  }
};

// The path serves as a name only: it picks the format, sets the folder for references and appears
// in errors. The model itself is taken from text and never looked up in files.
zem::Result<std::vector<ImportedMesh>> import_text(const std::string& path, const std::string& text, Files& files) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  return import_gltf_model(path, bytes, files.callback());
}

// Standard alphabet with "=" padding. Three bytes become four characters; a rest of one or two
// bytes is handled after the loop.
std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  // With five bytes the loop runs once and leaves i at 3, so i + 2 == 5 selects the two-byte
  // ending.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended, which
    // would set bits belonging to the neighbouring bytes.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    // Eight bits fill one character and two bits of the next, the rest being zero: "M" (0x4D)
    // gives 19 and 16, hence "TQ==".
    out += k[(v >> 18) & 63], out += k[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += k[(v >> 18) & 63], out += k[(v >> 12) & 63], out += k[(v >> 6) & 63], out += '=';
  }
  return out;
}

// The elements' bytes as they lie in memory. glTF buffers are little-endian, so the documents
// built from this are right on a little-endian host, and T has to be a plain number type.
template <typename T>
std::string raw(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// A small glTF document: one buffer with positions (and indices when given),
// one mesh whose primitives all use them, and the nodes the test adds.
struct Doc {
  // Open to the tests, which change it freely before text() is called; nothing is checked or fixed
  // up on the way out.
  json j;
  // The buffer before encoding. The URI in j is a copy made by the constructor, so whoever appends
  // here must write buffers[0] again with the new length and URI.
  std::string data;

  // Positions are flat x, y, z triples. Without indices the primitive has no "indices" entry at
  // all, which is a different case for the importer than an index list. Mode 4 is glTF's triangle
  // list.
  explicit Doc(const std::vector<float>& positions, const std::vector<std::uint16_t>& indices = {}, int primitives = 1,
               int mode = 4) {
    data = raw(positions);
    j = {{"asset", {{"version", "2.0"}}}, {"buffers", json::array()}, {"nodes", json::array()}};
    j["bufferViews"] = json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", data.size()}}});
    // Accessor 0 is the positions, tightly packed floats (5126). For nine floats that is a count
    // of 3 over a view of 36 bytes.
    j["accessors"] =
        json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", positions.size() / 3}, {"type", "VEC3"}}});
    json prim = {{"attributes", {{"POSITION", 0}}}, {"mode", mode}};
    if (!indices.empty()) {
      // Taken before the indices are appended, so it is where they start: 36 for a single
      // triangle. Floats come first, which keeps the 16-bit indices aligned.
      std::size_t offset = data.size();
      data += raw(indices);
      j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", indices.size() * 2}});
      j["accessors"].push_back(
          {{"bufferView", 1}, {"componentType", 5123}, {"count", indices.size()}, {"type", "SCALAR"}});
      // The number of the accessor just added. Accessor 1 and view 1 stay free when no indices are
      // given, and triangle_with_normals relies on that.
      prim["indices"] = 1;
    }
    j["meshes"] = json::array({{{"primitives", json::array()}}});
    // The copies are identical and share the accessors; a test that wants them to differ edits j
    // afterwards.
    for (int k = 0; k < primitives; ++k) j["meshes"][0]["primitives"].push_back(prim);
    // Comes last because both the length and the encoded URI must cover the indices appended
    // above.
    j["buffers"].push_back(
        {{"byteLength", data.size()}, {"uri", "data:application/octet-stream;base64," + base64(data)}});
  }
  // Returns the document so that calls can be chained. Nodes are numbered in the order of the
  // calls, and no scene is written: tests that need one set j["scenes"] themselves.
  Doc& node(json n) {
    j["nodes"].push_back(std::move(n));
    return *this;
  }
  std::string text() const { return j.dump(); }
};

// Counter-clockwise seen from +z, so its computed normal is (0, 0, 1).
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// Normals and texture coordinates must be there for every vertex, even when the source has none.
// That the index count is a multiple of three is not asked for, since trailing indices are kept. A
// failed ASSERT leaves only this function; the calling test goes on.
void expect_well_formed(const ImportedMesh& m) {
  ASSERT_EQ(m.normals.size(), m.positions.size()) << m.name;
  ASSERT_EQ(m.uvs.size(), m.positions.size()) << m.name;
  for (std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size()) << m.name;
}

}  // namespace

TEST(ModelSamples, BoxTexturedAsGltfGlbAndEmbeddedGiveEqualParts) {
  auto gltf = load_sample("glTF2/BoxTextured-glTF/BoxTextured.gltf");
  auto glb = load_sample("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
  auto embedded = load_sample("glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf");
  ASSERT_TRUE(gltf) << gltf.error().to_string();
  ASSERT_TRUE(glb) << glb.error().to_string();
  ASSERT_TRUE(embedded) << embedded.error().to_string();
  ASSERT_EQ(gltf->size(), 1u);
  // Compared exactly, without tolerance: the three forms are to go through the same steps on the
  // same numbers.
  for (const auto* other : {&*glb, &*embedded}) {
    ASSERT_EQ(other->size(), 1u);
    const ImportedMesh &a = gltf->front(), &b = other->front();
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.uvs, b.uvs);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.colour, b.colour);
  }
  const ImportedMesh& box = gltf->front();
  EXPECT_EQ(box.name, "Mesh");
  // Six sides with four corners of their own each make 24 vertices; six sides of two triangles
  // make 36 indices.
  EXPECT_EQ(box.positions.size(), 24u);
  EXPECT_EQ(box.indices.size(), 36u);
  EXPECT_EQ(box.colour, glm::vec4(1.0f));
  expect_well_formed(box);
  // The node's matrix turns the box: its corners stay at ±0.5.
  for (const glm::vec3& p : box.positions)
    EXPECT_NEAR(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 0.5f, 1e-5f);

  // The same image: a file beside the .gltf, the bytes of a buffer view in the
  // GLB, a data URI in the embedded form.
  EXPECT_EQ(box.texture.source, MeshTexture{MeshTexture::File{"glTF2/BoxTextured-glTF/CesiumLogoFlat.png"}}.source);
  // The embedded image is expected as the file's own encoded bytes plus its kind, so the bytes on
  // disk can be compared directly and no image is decoded.
  std::string png = zem_resource::testing::slurp(kModels / "glTF2/BoxTextured-glTF/CesiumLogoFlat.png");
  MeshTexture expected{MeshTexture::Embedded{std::vector<unsigned char>(png.begin(), png.end()), "png"}};
  EXPECT_EQ(glb->front().texture, expected);
  EXPECT_EQ(embedded->front().texture, expected);
}

TEST(ModelSamples, PointsAndLinesHaveNoTriangles) {
  for (const char* rel : {"OBJ/point_cloud.obj", "OBJ/testpoints.obj", "OBJ/testline.obj",
                          "glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_00.gltf"}) {
    auto r = load_sample(rel);
    ASSERT_FALSE(r) << rel;
    // Nothing to draw counts as an error that names the model, not as a successful import with an
    // empty list of parts.
    EXPECT_EQ(r.error().to_string(), std::string(rel) + ": the model has no triangles");
  }
}

TEST(ModelSamples, HostileFilesFailCleanly) {
  struct Case {
    const char* rel;
    const char* cause;
  } cases[] = {
      {"glTF2/IndexOutOfRange/IndexOutOfRange.gltf", "mesh 0 primitive 0 names vertex 255 of 24"},
      {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", "mesh 0 primitive 0 names vertex 65535 of 24"},
      {"glTF2/RecursiveNodes/RecursiveNodes.gltf", "node 0 is reached twice in the node hierarchy"},
  };
  for (const auto& c : cases) {
    auto r = load_sample(c.rel);
    ASSERT_FALSE(r) << c.rel;
    // The whole message is compared: the model's path, the format that was invalid, then the place
    // in the document with its numbers.
    EXPECT_EQ(r.error().to_string(), std::string(c.rel) + ": invalid glTF: " + c.cause);
  }
  auto missing = load_sample("glTF2/MissingBin/BoxTextured.gltf");
  // A buffer file that cannot be read fails the whole import. The last context being the
  // callback's own shows that the importer adds none after it.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().contexts().back(), "reading glTF2/MissingBin/BoxTextured0.bin");  // the callback's error
}

// Debian's sample of vertex arrays that are not whole triangles: a cube of
// 36 positions, the same with 35 (read without and with indices), and lines.
// The lines are left out; each truncated cube keeps its 35 indices, and its
// last two vertices, which make no triangle, get the upward normal.
TEST(ModelSamples, IncorrectVertexArraysLoadWithTheirTrailingIndices) {
  auto r = load_sample("glTF2/IncorrectVertexArrays/Cube.gltf");
  ASSERT_TRUE(r) << r.error().to_string();
  std::vector<std::string> names;
  for (const ImportedMesh& m : *r) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"TruncatedIndexedCube", "IndexedCube", "TruncatedCube", "Cube"}));
  ASSERT_EQ(r->size(), 4u);
  // The whole cube serves as the reference for the normals, as its first 33 corners are those of
  // the truncated ones.
  const ImportedMesh& cube = (*r)[3];
  ASSERT_EQ(cube.indices.size(), 36u);
  for (const ImportedMesh* truncated : {&(*r)[0], &(*r)[2]}) {
    SCOPED_TRACE(truncated->name);
    expect_well_formed(*truncated);
    ASSERT_EQ(truncated->indices.size(), 35u);
    ASSERT_EQ(truncated->positions.size(), 35u);
    // 35 indices hold 11 whole triangles, numbers 0 to 32; 33 and 34 are left over. The indices
    // must count up from zero whether or not the file had an index list.
    for (std::uint32_t k = 0; k < 35; ++k) {
      EXPECT_EQ(truncated->indices[k], k);
      const glm::vec3 want = k < 33 ? cube.normals[k] : glm::vec3(0, 1, 0);
      EXPECT_LT(glm::length(truncated->normals[k] - want), 1e-5f) << "normal " << k;
    }
  }
}

TEST(ModelSamples, EverySampleLoadsWellFormedPartsOrFailsNamingTheModel) {
  // Must stop the test here, since the directory iterator below throws when the folder does not
  // exist.
  ASSERT_TRUE(fs::is_directory(kModels)) << "sample models missing (scripts/install-deps installs assimp-testmodels)";
  int loaded = 0;
  for (const auto& e : fs::recursive_directory_iterator(kModels)) {
    std::string ext = e.path().extension().string();
    // Compared as written, in lower case, so a sample with an extension in capitals is passed over
    // by this walk.
    if (ext != ".gltf" && ext != ".glb" && ext != ".obj") continue;
    std::string rel = fs::relative(e.path(), kModels).string();
    if (rel.starts_with("glTF/")) continue;  // glTF 1.0, which this reader does not take
    auto r = load_sample(rel);
    if (!r) {
      std::string msg = r.error().to_string();
      // A sample may fail, but the message has to begin with the model's own path or with the file
      // that could not be read, so that a user can tell what is wrong.
      EXPECT_TRUE(msg.starts_with(rel + ": ") || msg.starts_with("reading ")) << msg;
      continue;
    }
    ++loaded;
    for (const ImportedMesh& m : *r) expect_well_formed(m);
  }
  // Since failures are accepted above, this lower bound keeps the test from passing when nearly
  // nothing loads.
  EXPECT_GT(loaded, 30);
}

TEST(ModelSamples, ObjMaterialsComeThroughTheCallback) {
  auto r = load_sample("OBJ/spider.obj");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->size(), 19u);
  const ImportedMesh& body = r->front();
  EXPECT_EQ(body.name, "HLeib01");
  EXPECT_NEAR(body.colour.r, 0.690196f, 1e-6f);
  EXPECT_NEAR(body.colour.a, 1.0f, 1e-6f);
  // ".\SpiderTex.jpg" in the library: backslashes become "/", the model's folder goes in front.
  EXPECT_EQ(body.texture, MeshTexture{MeshTexture::File{"OBJ/./SpiderTex.jpg"}});
  // The "./" stays inside the name and is not folded away, so the name must be usable with
  // Resources just as the part gives it.
  EXPECT_TRUE(Resources(kModels).exists("OBJ/./SpiderTex.jpg"));
  for (const ImportedMesh& m : *r) expect_well_formed(m);
}

TEST(ModelGltf, DispatchByExtension) {
  Files files;
  std::string doc = Doc(kTriangle).node({{"mesh", 0}}).text();
  // The extension is compared without regard to case. The document is JSON although the name says
  // GLB, so the content decides how the bytes are read.
  EXPECT_TRUE(import_text("a/B.GLB", doc, files));
  EXPECT_TRUE(import_text("x.Gltf", doc, files));
  auto fbx = import_text("a/model.fbx", doc, files);
  ASSERT_FALSE(fbx);
  EXPECT_EQ(fbx.error().to_string(), "a/model.fbx: unsupported model format (use .glb, .gltf or .obj)");
  // A name without a dot has no extension, even if it spells one.
  EXPECT_EQ(import_text("obj", doc, files).error().to_string(),
            "obj: unsupported model format (use .glb, .gltf or .obj)");
}

TEST(ModelGltf, BufferSources) {
  Files files;
  // Each case below changes its own copy of d.j, so the changes do not add up.
  Doc d(kTriangle);
  d.node({{"mesh", 0}});
  // A JSON file with a buffer that names no URI has no binary chunk to use.
  json no_uri = d.j;
  no_uri["buffers"][0].erase("uri");
  EXPECT_EQ(import_text("m.gltf", no_uri.dump(), files).error().to_string(), "GLB has no binary chunk");

  json plain = d.j;
  // Data URIs are taken in base64 only; plain text after the comma is refused even though its form
  // is legal.
  plain["buffers"][0]["uri"] = "data:application/octet-stream,AAAAAAAAAAAAAAAA";
  EXPECT_EQ(import_text("m.gltf", plain.dump(), files).error().to_string(), "unsupported data URI");
  json bad = d.j;
  bad["buffers"][0]["uri"] = "data:;base64,AA*A";
  // The "*" is outside both base64 alphabets. Such a character is an error and is not skipped as
  // white space is.
  EXPECT_EQ(import_text("m.gltf", bad.dump(), files).error().to_string(), "invalid base64 in data URI");

  // Base64 broken over lines, URL-safe alphabet, no padding.
  std::string b64 = base64(d.data);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The 36 bytes of the triangle encode to 48 characters, so both positions lie inside the text;
  // the second one counts the two characters put in by the first.
  b64.insert(10, "\r\n");
  b64.insert(30, "\n ");
  json lines = d.j;
  lines["buffers"][0]["uri"] = "data:application/gltf-buffer;base64," + b64;
  auto ok = import_text("m.gltf", lines.dump(), files);
  ASSERT_TRUE(ok) << ok.error().to_string();
  // The second corner lies behind the first inserted line break, so it comes out right only if the
  // white space is dropped before decoding.
  EXPECT_EQ(ok->front().positions[1], glm::vec3(1, 0, 0));

  // A file next to the model, its name percent-encoded.
  json external = d.j;
  external["buffers"][0]["uri"] = "my%20data.bin";
  // The key has a real space and the model's folder in front: the URI is decoded first and then
  // resolved against the folder of the .gltf.
  files.files["models/car/my data.bin"] = d.data;
  auto ext = import_text("models/car/car.gltf", external.dump(), files);
  ASSERT_TRUE(ext) << ext.error().to_string();
  EXPECT_EQ(files.asked.back(), "models/car/my data.bin");
  // The callback's message comes out unchanged, with no model path in front of it.
  external["buffers"][0]["uri"] = "gone.bin";
  EXPECT_EQ(import_text("models/car/car.gltf", external.dump(), files).error().to_string(),
            "reading models/car/gone.bin: not found");

  // A buffer shorter than it claims, and an accessor reaching past its view.
  json short_buf = d.j;
  // The URI decodes to 36 bytes, so a claim of 400 cannot be met. Only the last context is
  // compared, which leaves the wording of the cause free.
  short_buf["buffers"][0]["byteLength"] = 400;
  EXPECT_EQ(import_text("m.gltf", short_buf.dump(), files).error().contexts().back(), "m.gltf: invalid glTF");
  json past = d.j;
  // Four positions of 12 bytes need 48 bytes, while the view has 36.
  past["accessors"][0]["count"] = 4;
  auto r = import_text("m.gltf", past.dump(), files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().contexts().back(), "m.gltf: invalid glTF");
}

TEST(ModelGltf, PlacementNamesAndColours) {
  Files files;
  // Mirrored node: positions mirrored, second and third index swapped.
  auto mirrored =
      import_text("m.gltf", Doc(kTriangle, {0, 1, 2}).node({{"mesh", 0}, {"scale", {-1, 1, 1}}}).text(), files);
  ASSERT_TRUE(mirrored) << mirrored.error().to_string();
  EXPECT_EQ(mirrored->front().positions[1], glm::vec3(-1, 0, 0));
  // With x negated, the old order 0, 1, 2 would give the normal (-1, 0, 0) x (0, 1, 0) = (0, 0,
  // -1). Swapping the last two indices turns it back to +z.
  EXPECT_EQ(mirrored->front().indices, (std::vector<std::uint32_t>{0, 2, 1}));
  // Front faces stay front: the smooth normal still points to +z.
  EXPECT_NEAR(mirrored->front().normals[0].z, 1.0f, 1e-6f);

  Doc two(kTriangle, {}, 2);
  // The scene may name nodes 0 and 1 before they are added, because nothing reads the document
  // until text() is called.
  two.j["scenes"] = json::array({{{"nodes", {0, 1}}}});
  two.j["scene"] = 0;
  // The mesh has two primitives, so each node gives two parts, numbered after the node's name. The
  // node without any name falls back to "Part" and a number.
  two.node({{"mesh", 0}, {"name", "Wheel"}, {"translation", {0, 0, 5}}}).node({{"mesh", 0}});
  auto parts = import_text("m.gltf", two.text(), files);
  ASSERT_TRUE(parts) << parts.error().to_string();
  std::vector<std::string> names;
  for (const auto& p : *parts) names.push_back(p.name);
  // The last root is walked first.
  EXPECT_EQ(names, (std::vector<std::string>{"Part 1", "Part 2", "Wheel 1", "Wheel 2"}));
  EXPECT_EQ((*parts)[2].positions[0], glm::vec3(0, 0, 5));

  Doc coloured(kTriangle);
  // Base colours in glTF are linear and the part's colour is sRGB: 1.055 * 0.5^(1/2.4) - 0.055 is
  // about 0.7354. Alpha is no colour and stays at 0.5.
  coloured.j["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 0.5}}}}}});
  coloured.j["meshes"][0]["primitives"][0]["material"] = 0;
  coloured.j["meshes"][0]["name"] = "Hull";
  auto c = import_text("m.gltf", coloured.node({{"mesh", 0}}).text(), files);
  ASSERT_TRUE(c) << c.error().to_string();
  // The node has no name here, so the mesh's name is used, and a mesh with one primitive gets no
  // number behind it.
  EXPECT_EQ(c->front().name, "Hull");
  EXPECT_NEAR(c->front().colour.r, 0.7354f, 1e-4f);
  EXPECT_EQ(c->front().colour.a, 0.5f);
  // The document has no texture coordinates; the part still gets one zero pair for each vertex, as
  // expect_well_formed demands.
  EXPECT_EQ(c->front().uvs, std::vector<glm::vec2>(3, glm::vec2(0.0f)));
  EXPECT_EQ(c->front().texture, MeshTexture{});
}

TEST(ModelGltf, DegenerateAndLineOnlyGeometry) {
  Files files;
  // Three points on one line: the cross product is zero and has no direction to normalize, so the
  // vertices get the upward normal instead.
  auto degenerate = import_text("m.gltf", Doc({0, 0, 0, 1, 1, 1, 2, 2, 2}).node({{"mesh", 0}}).text(), files);
  ASSERT_TRUE(degenerate);
  EXPECT_EQ(degenerate->front().normals, std::vector<glm::vec3>(3, glm::vec3(0, 1, 0)));
  auto lines = import_text("m.gltf", Doc(kTriangle, {}, 1, 1).node({{"mesh", 0}}).text(), files);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().to_string(), "m.gltf: the model has no triangles");
}

// A triangle list whose index count is not a multiple of three imports: the
// trailing group of fewer than three indices stays in the part as it is,
// and neither the mirroring of triangles nor the smooth normals use it.
TEST(ModelGltf, ATrailingGroupOfFewerThanThreeIndicesIsKeptAndIgnored) {
  const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // kNone is the fallback for a vertex that no whole triangle uses. It differs from kFront, so a
  // normal wrongly computed from the trailing group shows up.
  const glm::vec3 kFront(0, 0, 1), kNone(0, 1, 0);
  // In "five indices" only 0, 1, 2 form a triangle; vertex 1 is named again in the rest but keeps
  // its +z normal, and vertex 3 gets the fallback. In "mirrored" the list 0, 1, 2, 3, 2 becomes 0,
  // 2, 1, 3, 2: the swap is done in the whole triangle and not in the rest. "two triangles" has no
  // rest and is the control, where all four vertices face front.
  struct Case {
    const char* what;
    std::vector<float> positions;
    std::vector<std::uint16_t> indices;  // empty: none in the file
    bool mirrored;
    std::vector<std::uint32_t> want_indices;
    std::vector<glm::vec3> want_normals;
  } cases[] = {
      {"one position", {0, 0, 0}, {}, false, {0}, {kNone}},
      {"four positions", kQuad, {}, false, {0, 1, 2, 3}, {kFront, kFront, kFront, kNone}},
      {"four indices", kQuad, {0, 1, 2, 3}, false, {0, 1, 2, 3}, {kFront, kFront, kFront, kNone}},
      {"five indices", kQuad, {0, 1, 2, 1, 3}, false, {0, 1, 2, 1, 3}, {kFront, kFront, kFront, kNone}},
      {"one index", kTriangle, {1}, false, {1}, {kNone, kNone, kNone}},
      {"mirrored", kQuad, {0, 1, 2, 3, 2}, true, {0, 2, 1, 3, 2}, {kFront, kFront, kFront, kNone}},
      {"two triangles", kQuad, {0, 1, 2, 2, 1, 3}, false, {0, 1, 2, 2, 1, 3}, {kFront, kFront, kFront, kFront}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files;
    json node = {{"mesh", 0}};
    if (c.mirrored) node["scale"] = {-1, 1, 1};
    auto parts = import_text("m.gltf", Doc(c.positions, c.indices).node(node).text(), files);
    ASSERT_TRUE(parts) << parts.error().to_string();
    ASSERT_EQ(parts->size(), 1u);
    const ImportedMesh& part = parts->front();
    expect_well_formed(part);
    EXPECT_EQ(part.indices, c.want_indices);
    ASSERT_EQ(part.normals.size(), c.want_normals.size());
    // Compared by distance, as mirrored and computed normals may differ in the last bits.
    for (std::size_t k = 0; k < part.normals.size(); ++k)
      EXPECT_LT(glm::length(part.normals[k] - c.want_normals[k]), 1e-6f) << "normal " << k;
  }
  // An index naming no position is still refused, in the trailing group too.
  Files files;
  // The 7 stands fourth, behind the only whole triangle, so the range check has to run over all
  // indices and not just those that form triangles.
  auto beyond = import_text("m.gltf", Doc(kTriangle, {0, 1, 2, 7}).node({{"mesh", 0}}).text(), files);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().to_string(), "m.gltf: invalid glTF: mesh 0 primitive 0 names vertex 7 of 3");
}

// Primitives of other modes are left out of a model that imports, and the
// import says which ones, once each, however many nodes use their mesh.
TEST(ModelGltf, LeftOutPrimitivesAreNamedInTheLog) {
  Doc d(kTriangle, {}, 1);
  // A copy, not a reference: adding to the array below may move its elements.
  json tri = d.j["meshes"][0]["primitives"][0];
  json& prims = d.j["meshes"][0]["primitives"];
  // Each mode except 4, which primitive 0 already has. They become primitives 1 to 6 in this
  // order, so modes 5 and 6 are primitives 5 and 6 while mode 0 is primitive 1.
  for (int mode : {0, 1, 2, 3, 5, 6}) {
    json p = tri;
    p["mode"] = mode;
    prims.push_back(p);
  }
  // Both nodes use the same mesh, so the six primitives are met twice, yet the log may name each
  // only once.
  d.node({{"mesh", 0}, {"name", "A"}}).node({{"mesh", 0}, {"name", "B"}});
  d.j["scenes"] = json::array({{{"nodes", {0, 1}}}});
  {
    // Each capture has a block of its own, so the second one starts without the warning of the
    // first.
    zem::testing::LogCapture log("zem_resource::model");
    Files files;
    auto parts = import_text("models/m.gltf", d.text(), files);
    ASSERT_TRUE(parts) << parts.error().to_string();
    // One triangle list under two nodes gives two parts; the left-out primitives add none.
    EXPECT_EQ(parts->size(), 2u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "warning|models/m.gltf: only triangle lists are imported; left out mesh 0 primitive 1 "
                               "(points), mesh 0 primitive 2 (lines), mesh 0 primitive 3 (a line loop), mesh 0 "
                               "primitive 4 (a line strip), mesh 0 primitive 5 (a triangle strip), mesh 0 primitive "
                               "6 (a triangle fan)"});
  }
  {
    // A model of triangle lists only says nothing; one of lines only fails
    // with its own error and nothing more.
    zem::testing::LogCapture log("zem_resource::model");
    Files files;
    EXPECT_TRUE(import_text("m.gltf", Doc(kTriangle).node({{"mesh", 0}}).text(), files));
    auto lines = import_text("m.gltf", Doc(kTriangle, {}, 2, 3).node({{"mesh", 0}}).text(), files);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().to_string(), "m.gltf: the model has no triangles");
    // The streamed front() is evaluated only when the check fails, and then there is at least one
    // line.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
}

TEST(ModelObj, ReaderRules) {
  Files files;
  // The texture path has a backslash and is relative to the library's folder; the "plain" material
  // has neither Kd nor d, which brings the defaults into play.
  files.files["models/ship/ship.mtl"] =
      "newmtl hull\nKd 1 0 0\nd 0.5\nmap_Kd textures\\hull.png\nnewmtl plain\nNs 10\n";
  auto ship = import_text("models/ship/ship.obj",
                          "mtllib ship.mtl\no Hull\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.25 0.1\nvt 1 0\n"
                          "usemtl hull\nf 1/1 2/2 3/2 4/2\no Deck\nusemtl plain\nf 1/1 2/1 3/1\nf 1/2 3/2 4/2\n",
                          files);
  ASSERT_TRUE(ship) << ship.error().to_string();
  // Only the library is requested. The texture is not read during the import; the part just
  // carries its path.
  EXPECT_EQ(files.asked, std::vector<std::string>{"models/ship/ship.mtl"});
  ASSERT_EQ(ship->size(), 2u);
  const ImportedMesh& hull = (*ship)[0];
  EXPECT_EQ(hull.name, "Hull");
  EXPECT_EQ(hull.indices.size(), 6u);  // a quad becomes two triangles
  // OBJ counts v from the bottom of the image and the part counts from the top, so 0.1 becomes 1 -
  // 0.1 = 0.9.
  EXPECT_EQ(hull.uvs[0], glm::vec2(0.25f, 0.9f));
  // Kd gives the three colour channels and d the alpha. Unlike the glTF base colour they are taken
  // over without conversion.
  EXPECT_EQ(hull.colour, glm::vec4(1, 0, 0, 0.5f));
  EXPECT_EQ(hull.texture, MeshTexture{MeshTexture::File{"models/ship/textures/hull.png"}});
  const ImportedMesh& deck = (*ship)[1];
  // Vertices 1 and 3 appear with two texture coordinates each: stored twice.
  EXPECT_EQ(deck.positions.size(), 6u);
  EXPECT_EQ(deck.colour, glm::vec4(0.8f, 0.8f, 0.8f, 1.0f));  // a material without Kd
  EXPECT_EQ(deck.texture, MeshTexture{});
  expect_well_formed(hull);
  EXPECT_NEAR(hull.normals[0].z, 1.0f, 1e-6f);  // smooth normals for a file without any

  auto no_library =
      import_text("plane.obj", "mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl hull\nf 1 2 3\n", files);
  // A missing material library does not stop an OBJ import, whereas a missing buffer stops a glTF
  // one. The part falls back to light grey and keeps its geometry.
  ASSERT_TRUE(no_library) << no_library.error().to_string();
  EXPECT_EQ(no_library->front().name, "Part 1");
  EXPECT_EQ(no_library->front().colour, glm::vec4(0.8f, 0.8f, 0.8f, 1.0f));
  EXPECT_EQ(no_library->front().uvs, std::vector<glm::vec2>(3, glm::vec2(0.0f)));

  // Index 9 with only three positions must end in an error, not in a read past the array.
  auto bad_index = import_text("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", files);
  ASSERT_FALSE(bad_index);
  EXPECT_EQ(bad_index.error().contexts().back(), "bad.obj: invalid OBJ");
}

TEST(ModelHelpers, Base64PercentAndNormals) {
  // Seven characters without padding still yield five bytes: the spare bits of the last character
  // are dropped.
  EXPECT_EQ(*decode_base64("aGVsbG8"), (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(*decode_base64("aG Vs\nbG8="), *decode_base64("aGVsbG8"));
  // The URL-safe pair "-" and "_" stands for "+" and "/", so both texts decode to the same bytes.
  EXPECT_EQ(*decode_base64("-_8"), *decode_base64("+/8"));
  EXPECT_EQ(decode_base64("a.b").error().to_string(), "invalid base64 in data URI");
  // An escape needs two hex digits. "%2F" becomes a slash, while "%zz" and the cut-off "%4" stay
  // as they are.
  EXPECT_EQ(percent_decode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
  // The byte 0xFF cannot occur in UTF-8, so it comes out as the replacement character U+FFFD,
  // which is three bytes long.
  EXPECT_EQ(percent_decode("%FF.bin"), "\xef\xbf\xbd.bin");
  std::vector<glm::vec3> pos = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}};
  // The fourth index has no partners and must not disturb the normal of vertex 0. No index names
  // vertex 3, so it gets the upward normal.
  auto n = smooth_normals(pos, std::vector<std::uint32_t>{0, 1, 2, 0});
  EXPECT_EQ(n[0], glm::vec3(0, 0, 1));
  EXPECT_EQ(n[3], glm::vec3(0, 1, 0));  // only in the trailing partial triangle
}

namespace {

// Twice the area of each triangle of a part, signed along `axis`.
std::vector<float> triangle_areas(const ImportedMesh& part, glm::vec3 axis) {
  std::vector<float> areas;
  // Steps over whole triangles only; one or two trailing indices are left out.
  for (std::size_t t = 0; t + 2 < part.indices.size(); t += 3) {
    const glm::vec3 a = part.positions[part.indices[t]], b = part.positions[part.indices[t + 1]],
                    c = part.positions[part.indices[t + 2]];
    // The axis must have length 1. The result is positive when the corners run counter-clockwise
    // seen from the tip of the axis: the triangle (0,0), (1,0), (0,1) gives 1 along +z, twice its
    // area of 0.5.
    areas.push_back(glm::dot(glm::cross(b - a, c - a), axis));
  }
  return areas;
}

// Every triangle faces the way the polygon does, and together they cover
// exactly its area (signed along `axis`): nothing lost, nothing outside,
// nothing covered twice.
void expect_covers_polygon(const ImportedMesh& part, glm::vec3 axis, float area, float tolerance) {
  const std::vector<float> areas = triangle_areas(part, axis);
  float sum = 0.0f, sum_abs = 0.0f;
  for (std::size_t t = 0; t < areas.size(); ++t) {
    // The factor turns the sign for a clockwise polygon, whose area is negative. A triangle of
    // zero area fails as well, so slivers along a bridge are not let through.
    EXPECT_GT(areas[t] * (area < 0.0f ? -1.0f : 1.0f), 0.0f) << "triangle " << t;
    sum += 0.5f * areas[t];
    sum_abs += 0.5f * std::abs(areas[t]);
  }
  EXPECT_NEAR(sum, area, tolerance);
  // The signed sum alone could still be right if one triangle covered too much and another, facing
  // backwards, took it away again. The sum of the sizes would then be too large.
  EXPECT_NEAR(sum_abs, std::abs(area), tolerance);
}

// One face over the given corners; `face` lists them (1-based), in order
// when empty.
std::string polygon_obj(const std::vector<glm::vec2>& corners, const std::vector<int>& face = {}) {
  std::string text;
  for (const glm::vec2& p : corners) text += fmt::format("v {} {} 0\n", p.x, p.y);
  text += "f";
  if (face.empty())
    for (std::size_t k = 0; k < corners.size(); ++k) text += fmt::format(" {}", k + 1);
  // Adds nothing when face is empty, so exactly one of the two loops writes the corners. Four
  // corners and no face give "f 1 2 3 4".
  for (int k : face) text += fmt::format(" {}", k);
  return text + "\n";
}

}  // namespace

TEST(ModelObj, FacesOfManyCornersKeepEveryTriangle) {
  std::vector<glm::vec2> gon66;
  for (int k = 0; k < 66; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / 66.0f;
    gon66.emplace_back(std::cos(a), std::sin(a));
  }
  // A square with a square hole, joined by a bridge from corner 1 to hole
  // corner 5: the face runs in along the bridge, round the hole and back.
  const std::vector<glm::vec2> holed = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {1, 3}, {3, 3}, {3, 1}};
  // Corners 1 and 5 occur twice, once for each direction along the bridge. The area is the square
  // of 16 less the hole of 4, that is 12.
  const std::vector<int> keyhole = {1, 5, 6, 7, 8, 5, 1, 2, 3, 4};
  // A rectangle with two holes, each on its own bridge; the second leaves
  // from a corner in the middle of the bottom edge.
  const std::vector<glm::vec2> two_holes = {{0, 0}, {8, 0}, {8, 4}, {0, 4}, {4, 0}, {1, 1}, {1, 3},
                                            {3, 3}, {3, 1}, {5, 1}, {5, 3}, {7, 3}, {7, 1}};
  // Corners 1, 6, 5 and 10 occur twice. The area is 8 * 4 less two holes of 4 each, that is 24.
  const std::vector<int> double_keyhole = {1, 6, 7, 8, 9, 6, 1, 5, 10, 11, 12, 13, 10, 5, 2, 3, 4};
  // A bridge to a triangular hole leaving from the middle of the outline's
  // top edge.
  const std::vector<glm::vec2> notched = {{0, 0}, {6, 0}, {6, 6}, {3, 6}, {0, 6}, {2, 2}, {4, 2}, {3, 4}};
  // Corners 4 and 8 occur twice. The hole has a base of 2 and a height of 2, so the area is 36 - 2
  // = 34.
  const std::vector<int> top_bridge = {1, 2, 3, 4, 8, 7, 6, 8, 4, 5};
  // The area is signed: positive for corners that run counter-clockwise seen from +z, negative for
  // the reversed keyhole.
  struct Case {
    const char* what;
    std::vector<glm::vec2> corners;
    std::vector<int> face;
    float area;
  };
  const Case cases[] = {
      {"hexagon",
       {{2, 0}, {1, 1.7320508f}, {-1, 1.7320508f}, {-2, 0}, {-1, -1.7320508f}, {1, -1.7320508f}},
       {},
       10.392305f},
      // An L shape: a fan from its first corner would cover the notch.
      {"concave L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {}, 3.0f},
      {"arrow", {{0, 0}, {4, 2}, {0, 4}, {1, 2}}, {}, 6.0f},
      {"66-gon", gon66, {}, 66.0f * 0.5f * std::sin(6.2831853f / 66.0f)},
      {"square with a corner on an edge", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, {}, 4.0f},
      {"keyhole", holed, keyhole, 12.0f},
      {"keyhole, clockwise", holed, std::vector<int>(keyhole.rbegin(), keyhole.rend()), -12.0f},
      {"two keyholes", two_holes, double_keyhole, 24.0f},
      {"keyhole from an edge's middle", notched, top_bridge, 34.0f},
  };
  Files files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = import_text("face.obj", polygon_obj(c.corners, c.face), files);
    ASSERT_TRUE(parts) << parts.error().to_string();
    ASSERT_EQ(parts->size(), 1u);
    // Counts the corners of the face, repeated ones included, and not the distinct points. The
    // keyhole has 8 points but 10 corners, so it must give 8 triangles and 24 indices.
    const std::size_t n = c.face.empty() ? c.corners.size() : c.face.size();
    EXPECT_EQ(parts->front().indices.size(), (n - 2) * 3);
    expect_covers_polygon(parts->front(), glm::vec3(0, 0, 1), c.area, 1e-4f);
  }
}

TEST(ModelSamples, PolygonsWithABridgeToAHoleKeepTheirArea) {
  // Both files hold one face of 66 corners in the plane x = -1.146: a ring
  // joined to a ring inside it by an edge that the face runs along twice.
  for (const char* rel : {"OBJ/concave_polygon.obj", "OBJ/space_in_material_name.obj"}) {
    SCOPED_TRACE(rel);
    if (!fs::exists(kModels / rel)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string text = zem_resource::testing::slurp(kModels / rel);
    // The polygon's own area, from its corners in the y-z plane.
    std::vector<glm::vec2> v;
    std::vector<int> face;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "v") {
        float x, y, z;
        words >> x >> y >> z;
        // With y and z as the two plane coordinates, a positive area faces +x, which matches the
        // axis (1, 0, 0) passed to the check below.
        v.emplace_back(y, z);
      } else if (kind == "f") {
        // stoi stops at the first character that is no digit, so a corner written as "12/3" gives
        // the position number 12.
        for (std::string corner; words >> corner;) face.push_back(std::stoi(corner));
      }
    }
    ASSERT_EQ(face.size(), 66u);
    float area = 0.0f;
    // The shoelace formula; the modulo closes the ring from the last corner to the first. The edge
    // that is run along in both directions cancels itself out, which leaves the ring's area
    // without the inner one.
    for (std::size_t k = 0; k < face.size(); ++k) {
      const glm::vec2 a = v[face[k] - 1], b = v[face[(k + 1) % face.size()] - 1];
      area += 0.5f * (a.x * b.y - a.y * b.x);
    }
    auto r = load_sample(rel);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 1u);
    // 66 corners make 64 triangles, repeated corners included.
    EXPECT_EQ(r->front().indices.size(), 64u * 3);
    expect_covers_polygon(r->front(), glm::vec3(1, 0, 0), area, 1e-3f);
  }
}

TEST(ModelObj, FacesOfMoreThan255CornersAreReadWhole) {
  // A 256-gon followed by a quad: the quad's corners come after all 256.
  std::string text;
  // 256 is the first corner count that does not fit in one byte. If it were cut short, corners
  // would be lost and the quad after it would be read from the wrong place.
  for (int k = 0; k < 256; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / 256.0f;
    text += fmt::format("v {} {} 0\n", std::cos(a), std::sin(a));
  }
  text += "v 3 0 0\nv 4 0 0\nv 4 1 0\nv 3 1 0\nf";
  for (int k = 1; k <= 256; ++k) text += fmt::format(" {}", k);
  text += "\nf 257 258 259 260\n";
  Files files;
  auto parts = import_text("big.obj", text, files);
  ASSERT_TRUE(parts) << parts.error().to_string();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(parts->front().positions.size(), 260u);
  // 254 triangles for the 256-gon and 2 for the quad.
  EXPECT_EQ(parts->front().indices.size(), 256u * 3);
  // The polygon of radius 1 has the area 256 / 2 * sin(2 pi / 256), and the quad adds 1. The quad
  // starts at x = 3, so the two do not overlap.
  expect_covers_polygon(parts->front(), glm::vec3(0, 0, 1), 128.0f * std::sin(6.2831853f / 256.0f) + 1.0f, 1e-3f);

  // assimp's box whose first side is one face of 936 corners (its square
  // drawn over and over): the five sides after it are all there.
  if (!fs::exists(kModels / "OBJ/box_longline.obj")) GTEST_SKIP() << "assimp-testmodels is not installed";
  auto box = load_sample("OBJ/box_longline.obj");
  ASSERT_TRUE(box) << box.error().to_string();
  ASSERT_EQ(box->size(), 1u);
  // The long face of 936 corners gives 934 triangles, each of the other five sides two.
  EXPECT_EQ(box->front().indices.size(), (934u + 5 * 2) * 3);
  for (glm::vec3 side : {glm::vec3(1, 0, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, -1, 0),
                         glm::vec3(0, 0, 1), glm::vec3(0, 0, -1)}) {
    float facing = 0.0f;
    // Only triangles facing this way count; those of the opposite side are negative and become 0.
    // The sum is tested as a lower bound because the repeated square covers its side more than
    // once.
    for (float a : triangle_areas(box->front(), side)) facing += 0.5f * std::max(a, 0.0f);
    EXPECT_GE(facing, 1.0f - 1e-4f) << "no side facing " << side.x << " " << side.y << " " << side.z;
  }
}

TEST(ModelObj, MaterialLibrariesOfOneLineAreAlternatives) {
  Files files;
  files.files["models/a.mtl"] = "newmtl red\nKd 1 0 0\n";
  // The first library does not exist, and the search goes on to the second. Red can only come from
  // a.mtl, as the fallback colour is grey.
  const std::string text = "mtllib missing.mtl a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
  auto parts = import_text("models/tri.obj", text, files);
  ASSERT_TRUE(parts) << parts.error().to_string();
  EXPECT_EQ(parts->front().colour, glm::vec4(1, 0, 0, 1));
}

namespace {

// A triangle facing +z, with normals, under one node.
Doc triangle_with_normals() {
  // Built without indices, so view 1 and accessor 1 are free for the normals.
  Doc doc(kTriangle);
  const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::size_t offset = doc.data.size();
  doc.data += raw(normals);
  doc.j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", normals.size() * 4}});
  doc.j["accessors"].push_back({{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
  doc.j["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 1;
  // Replaces the buffer written by the constructor, whose length and URI end before the normals.
  doc.j["buffers"][0] = {{"byteLength", doc.data.size()},
                         {"uri", "data:application/octet-stream;base64," + base64(doc.data)}};
  return doc;
}

}  // namespace

TEST(ModelGltf, NormalsOfATinyScaledRotatedNodeTurnWithTheNode) {
  // A quarter turn about x at a scale of 1e-5 (as in models authored in
  // centimetres and scaled down): +z normals must come out as -y.
  Doc doc = triangle_with_normals();
  // The rotation is a quaternion in the order x, y, z, w. The scale gives the matrix a determinant
  // of 1e-15, so code that took such a small value for zero would lose the rotation and fail here.
  doc.node({{"mesh", 0}, {"scale", {1e-5, 1e-5, 1e-5}}, {"rotation", {0.70710678, 0, 0, 0.70710678}}});
  Files files;
  auto parts = import_text("tiny.gltf", doc.text(), files);
  ASSERT_TRUE(parts) << parts.error().to_string();
  for (const glm::vec3& n : parts->front().normals) {
    EXPECT_NEAR(n.x, 0.0f, 1e-5f);
    EXPECT_NEAR(n.y, -1.0f, 1e-5f);
    EXPECT_NEAR(n.z, 0.0f, 1e-5f);
  }
}

TEST(ModelGltf, SparseAccessorsApplyTheirSubstitutions) {
  for (bool with_base : {true, false}) {
    SCOPED_TRACE(with_base ? "over a buffer view" : "over zeros");
    Doc doc(kTriangle);
    // Only the first value is used, as the count is 1. The indices start at byte 36, and the extra
    // 0 moves the floats after them from 38 to 40, a multiple of four.
    const std::vector<std::uint16_t> index = {1, 0};  // padded to four bytes
    const std::vector<float> value = {5, 0, 0};
    const std::size_t ioff = doc.data.size();
    doc.data += raw(index);
    const std::size_t voff = doc.data.size();
    doc.data += raw(value);
    doc.j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", ioff}, {"byteLength", 4}});
    doc.j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", voff}, {"byteLength", 12}});
    json& acc = doc.j["accessors"][0];
    acc["sparse"] = {
        {"count", 1}, {"indices", {{"bufferView", 1}, {"componentType", 5123}}}, {"values", {{"bufferView", 2}}}};
    // Without a view the accessor starts from zeros, so vertex 1 is still replaced while vertex 2
    // is (0, 0, 0) instead of (0, 1, 0). That difference tells the two passes apart.
    if (!with_base) acc.erase("bufferView");
    doc.j["buffers"][0] = {{"byteLength", doc.data.size()},
                           {"uri", "data:application/octet-stream;base64," + base64(doc.data)}};
    doc.node({{"mesh", 0}});
    Files files;
    auto parts = import_text("sparse.gltf", doc.text(), files);
    ASSERT_TRUE(parts) << parts.error().to_string();
    const auto& p = parts->front().positions;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1], glm::vec3(5, 0, 0));
    EXPECT_EQ(p[2], with_base ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 0));
  }
}

TEST(ModelGltf, DocumentWithoutScenesStartsFromNodesThatAreNoChild) {
  Doc doc(kTriangle);
  // Node 1 is a child of node 0, so only node 0 is a root. Starting from node 1 as well would give
  // a second Wheel at the origin, hence the check for exactly one part.
  doc.node({{"children", {1}}, {"translation", {0, 2, 0}}}).node({{"mesh", 0}, {"name", "Wheel"}});
  Files files;
  auto parts = import_text("noscene.gltf", doc.text(), files);
  ASSERT_TRUE(parts) << parts.error().to_string();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(parts->front().name, "Wheel");
  EXPECT_EQ(parts->front().positions[0], glm::vec3(0, 2, 0));  // placed under its parent, once
}

TEST(ModelGltf, UnsupportedVersionsExtensionsAndHostileOffsetsFailCleanly) {
  struct Case {
    const char* what;
    // Applied to a fresh document for each case, so every failure has a single cause.
    std::function<void(json&)> change;
    const char* message;
  };
  // The offsets are chosen so that unchecked 64-bit sums wrap to small numbers: 2^64 - 16 plus the
  // 36 bytes of the view gives 20, and 2^64 - 4 plus 36 gives 32, both of which would seem to fit.
  // The stride of 2^63 times 2, for the third vertex, wraps to 0.
  const Case cases[] = {
      {"glTF 1.0", [](json& j) { j["asset"]["version"] = "1.0"; }, "glTF version 1.0 is not supported"},
      {"Draco", [](json& j) { j["extensionsRequired"] = {"KHR_draco_mesh_compression"}; },
       "the glTF extension KHR_draco_mesh_compression is not supported"},
      {"quantized", [](json& j) { j["extensionsRequired"] = {"KHR_mesh_quantization"}; },
       "the glTF extension KHR_mesh_quantization is not supported"},
      {"view offset near 2^64", [](json& j) { j["bufferViews"][0]["byteOffset"] = 18446744073709551600ull; },
       "invalid glTF"},
      {"view length near 2^64", [](json& j) { j["bufferViews"][0]["byteLength"] = 18446744073709551600ull; },
       "invalid glTF"},
      {"accessor offset near 2^64", [](json& j) { j["accessors"][0]["byteOffset"] = 18446744073709551612ull; },
       "invalid glTF"},
      {"stride near 2^64", [](json& j) { j["bufferViews"][0]["byteStride"] = 9223372036854775808ull; }, "invalid glTF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc(kTriangle);
    doc.node({{"mesh", 0}});
    c.change(doc.j);
    Files files;
    auto parts = import_text("bad.gltf", doc.text(), files);
    ASSERT_FALSE(parts);
    // Looks for the message anywhere in the error, so the contexts around it and the detailed
    // cause may vary.
    EXPECT_NE(parts.error().to_string().find(c.message), std::string::npos) << parts.error().to_string();
  }
}
