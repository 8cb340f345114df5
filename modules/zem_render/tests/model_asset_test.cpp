/*
 * Checks the imported model format from both ends: spoiled manifests and mesh files must give a
 * fixed error text, and what the writer puts out must load again. The file-based tests each write
 * into a TempProject of their own and hand its resources to the function under test, so they share
 * no state. The manifest and triangle helpers supply valid input that a case then spoils. The
 * later tests cover path recognition, the choice of a clip's frame by time, and a cache that
 * reloads a model when its file changes.
 */
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zem_render/mesh.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_render/model_cache.hpp"
#include "zem_render/testing/temp_project.hpp"

namespace {

namespace ma = zem_render::model_asset;
using zem_render::MeshVertex;
using zem_render::testing::TempProject;

constexpr const char* kMaterial =
    R"({"color":[1,1,1,1],"texture":null,"blended":false,"unlit":false,"cutoff":0,"roughness":0.5,"metallic":0,"emission":[0,0,0],"double_sided":false})";

// Doubled braces are fmt's escape for literal ones. `extra` goes in verbatim before the closing
// brace, so it must bring its own leading comma.
std::string manifest(const std::string& materials, const std::string& frames, const std::string& clips = "[]",
                     const std::string& bounds = "[[0,0,0],[1,1,1]]", const std::string& extra = "") {
  return fmt::format(R"({{"materials":{},"frames":{},"clips":{},"rest":0,"bounds":{}{}}})", materials, frames, clips,
                     bounds, extra);
}

// Only z differs between calls, so different z values give different mesh bytes and equal ones
// give identical bytes, which the sharing test relies on.
std::vector<MeshVertex> triangle(float z = 0.0f) {
  return {{{0, 0, z}, {0, 0, 1}, {0, 0}}, {{1, 0, z}, {0, 0, 1}, {1, 0}}, {{0, 1, z}, {0, 0, 1}, {0, 1}}};
}

// `error` is only the start of the expected message, so a case can leave out the column or the
// parser's own wording.
struct ManifestCase {
  const char* name;
  std::string text;
  std::string error;
};

TEST(ModelAssetErrors, ManifestChecksInOrder) {
  const std::string m = fmt::format("[{}]", kMaterial);
  const std::string two_frames = R"([["a.mesh"],["a.mesh"]])";
  std::string no_roughness = kMaterial;
  // The erased text must match kMaterial character for character: if find returned npos, erase
  // would throw std::out_of_range.
  no_roughness.erase(no_roughness.find(R"("roughness":0.5,)"), std::string(R"("roughness":0.5,)").size());
  // In the overflow case first + count is 18446744073709551615 + 2, which wraps to 1 in 64 bits
  // and would pass a plain comparison with the 2 frames. The case before it fails without
  // wrapping, since 1 + 2 = 3. No a.mesh is ever written here, so each error has to come from the
  // manifest alone.
  const ManifestCase cases[] = {
      {"missing roughness", manifest("[" + no_roughness + "]", R"([["a.mesh"]])"),
       "reading imported model manifest: missing field `roughness` at line 1 column"},
      {"key twice", R"({"materials":[],"materials":[]})",
       "reading imported model manifest: duplicate field `materials` at line 1 column"},
      {"not json", "{", "reading imported model manifest: "},
      {"trailing text", manifest(m, R"([["a.mesh"]])") + " x", "reading imported model manifest: "},
      {"bounds of one corner", manifest(m, R"([["a.mesh"]])", "[]", "[[0,0,0]]"), "reading imported model manifest: "},
      {"only nulls", manifest(m, "[[null],[null]]"), "empty imported model"},
      {"no materials", manifest("[]", R"([["a.mesh"]])"), "empty imported model"},
      {"minimum above maximum", manifest(m, R"([["a.mesh"]])", "[]", "[[0,2,0],[1,1,1]]"),
       "invalid imported model bounds"},
      {"slot missing", manifest(m + "", R"([["a.mesh"],[]])"), "invalid material slots"},
      {"clip count 0", manifest(m, two_frames, R"([{"name":"a","fps":10,"first":0,"count":0}])"),
       "invalid animation clip"},
      {"clip fps 0", manifest(m, two_frames, R"([{"name":"a","fps":0,"first":0,"count":1}])"),
       "invalid animation clip"},
      {"clip past the end", manifest(m, two_frames, R"([{"name":"a","fps":10,"first":1,"count":2}])"),
       "invalid animation clip"},
      {"clip overflows", manifest(m, two_frames, R"([{"name":"a","fps":10,"first":18446744073709551615,"count":2}])"),
       "invalid animation clip"},
      {"mesh name climbs out", manifest(m, R"([["../a.mesh"]])"), "invalid imported model file name"},
      {"mesh name with folder", manifest(m, R"([["sub/a.mesh"]])"), "invalid imported model file name"},
      {"absolute mesh name", manifest(m, R"([["/a.mesh"]])"), "invalid imported model file name"},
      {"texture name empty",
       manifest(R"([{"color":[1,1,1,1],"texture":"","roughness":0.5,"metallic":0,"emission":[0,0,0]}])",
                R"([["a.mesh"]])"),
       "invalid imported model file name"},
      {"texture climbs out",
       manifest(R"([{"color":[1,1,1,1],"texture":"../t.png","roughness":0.5,"metallic":0,"emission":[0,0,0]}])",
                R"([["a.mesh"]])"),
       "invalid imported model file name"},
  };
  TempProject project;
  for (const auto& c : cases) {
    project.write("models/m/geometry.zmodel", c.text);
    auto asset = ma::read_model_asset(project.resources(), "models/m/geometry.zmodel");
    ASSERT_FALSE(asset) << c.name;
    EXPECT_EQ(asset.error().to_string().substr(0, c.error.size()), c.error)
        << c.name << ": " << asset.error().to_string();
  }
}

TEST(ModelAssetErrors, MeshFilesGeometryAndPaths) {
  TempProject project;
  const std::string m = fmt::format("[{}]", kMaterial);
  project.write("models/m/geometry.zmodel", manifest(m, R"([["a.mesh"]])"));
  project.write("bad.obj", "v 1 2\n");
  auto nan_triangle = triangle();
  nan_triangle[1].uv.y = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<unsigned char> mesh;  // content of models/m/a.mesh; empty: no file
    std::string path;
    std::string error;
  };
  // Three vertices of eight 4-byte floats take 96 bytes, so 95 is one short. Zero bytes counts as
  // bad triangle data, not as an empty mesh. The last two rows hold a good a.mesh, so their errors
  // can only come from the path.
  const Case cases[] = {
      {"95 bytes", std::vector<unsigned char>(95), "models/m/geometry.zmodel", "invalid triangle data in a.mesh"},
      {"0 bytes", std::vector<unsigned char>{}, "models/m/geometry.zmodel", "invalid triangle data in a.mesh"},
      {"NaN", ma::mesh_file_bytes(nan_triangle), "models/m/geometry.zmodel", "invalid vertex in a.mesh"},
      {"OBJ that does not parse", ma::mesh_file_bytes(triangle()), "bad.obj",
       "loading bad.obj: OBJ line 1: missing coordinate"},
      {"path leaving the project", ma::mesh_file_bytes(triangle()), "../outside.obj",
       "resource path `../outside.obj` must stay inside the project"},
  };
  for (const auto& c : cases) {
    project.write_bytes("models/m/a.mesh", c.mesh);
    auto g = ma::load_model_geometry(project.resources(), c.path);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error().to_string(), c.error) << c.name;
  }
  // The loop leaves a valid a.mesh behind. With it gone and the manifest still good, the failure
  // must come from the mesh file, and the message must name its path within the project.
  std::filesystem::remove(project.root() / "models/m/a.mesh");
  auto missing = ma::load_model_geometry(project.resources(), "models/m/geometry.zmodel");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("models/m/a.mesh"), std::string::npos) << missing.error().to_string();

  // Index limits, which no test file could reach.
  EXPECT_EQ(ma::next_index_range(4294967296ull, 3).error().message(), "number too large to fit in target type");
  EXPECT_EQ(ma::next_index_range(0, 4294967296ull).error().message(), "number too large to fit in target type");
  // 4294967293 + 3 = 4294967296 is one more than 32 bits hold; 4294967292 + 3 = 4294967295 just
  // fits, and the call returns the start of the range.
  EXPECT_EQ(ma::next_index_range(4294967295ull - 2, 3).error().message(), "imported mesh exceeds index limits");
  EXPECT_EQ(ma::next_index_range(4294967295ull - 3, 3).value(), 4294967292u);
}

TEST(ModelAsset, WriterOutputReadsBackSharingIdenticalMeshes) {
  TempProject project;
  ma::Material red;
  red.color = {1, 0, 0, 1};
  red.texture = "texture-0.ztex";
  ma::Material glass;
  glass.blended = true;
  std::vector<ma::BakedFrame> frames(4);
  frames[0].slots = {triangle(0), std::nullopt};
  frames[1].slots = {triangle(1), triangle(2)};
  frames[2].slots = {triangle(0), std::nullopt};  // same bytes as frame 0
  frames[3].slots = {triangle(-1), triangle(2)};
  auto written = ma::write_model_asset(project.resources(), "models/m/geometry.zmodel", {red, glass}, frames,
                                       {ma::Clip{"Walk", 10.0, 1, 3}}, 0, {});
  ASSERT_TRUE(written) << written.error().to_string();
  // A mesh file is named after the frame and slot that first held its bytes, so slot 1 of frame 3
  // points to frame-1-1.mesh.
  EXPECT_EQ(written->frames[2][0], written->frames[0][0]);
  EXPECT_EQ(written->frames[0][0], "frame-0-0.mesh");
  EXPECT_EQ(written->frames[3][1], "frame-1-1.mesh");
  // The corners span all frames, not just the rest frame: z runs from -1 in frame 3 to 2 in slot 1
  // of frames 1 and 3.
  EXPECT_EQ(written->bounds[0], glm::vec3(0, 0, -1));
  EXPECT_EQ(written->bounds[1], glm::vec3(1, 1, 2));
  const std::string text = *project.resources().read_text("models/m/geometry.zmodel");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_LT(text.find("\"materials\""), text.find("\"frames\""));
  EXPECT_LT(text.find("\"rest\""), text.find("\"bounds\""));
  EXPECT_LT(text.find("\"bounds\""), text.find("\"warnings\""));

  auto g = ma::load_model_geometry(project.resources(), "models/m/geometry.zmodel");
  ASSERT_TRUE(g) << g.error().to_string();
  // Four distinct meshes of three vertices each: frame 2 reuses frame 0's range.
  EXPECT_EQ(g->vertices.size(), 12u);
  ASSERT_EQ(g->frames.size(), 4u);
  // A part holds its slot, first index and index count. An empty slot yields no part, so frame 0
  // has one, while frame 1 places its two new meshes at 3 and 6.
  EXPECT_EQ(g->frames[0], (std::vector<zem_render::MeshPart>{{0, 0, 3}}));
  EXPECT_EQ(g->frames[2], g->frames[0]);
  EXPECT_EQ(g->frames[1], (std::vector<zem_render::MeshPart>{{0, 3, 3}, {1, 6, 3}}));
  EXPECT_EQ(g->frames[3][1], g->frames[1][1]);
  // Indices count through the whole shared vertex array instead of restarting at 0 for each mesh.
  for (std::size_t k = 0; k < g->indices.size(); ++k) EXPECT_EQ(g->indices[k], k);
  std::vector<std::string> textures;
  // Texture names are resolved against the manifest's folder; the untextured glass material adds
  // no entry.
  ma::material_texture_paths(*g->asset, "models/m/geometry.zmodel", textures);
  EXPECT_EQ(textures, std::vector<std::string>{"models/m/texture-0.ztex"});

  EXPECT_FALSE(ma::write_model_asset(project.resources(), "models/e/geometry.zmodel", {red},
                                     std::vector<ma::BakedFrame>{{{std::nullopt}}}, {}, std::nullopt, {}));
}

// The material leaves out texture, blended, unlit, cutoff and double_sided, the manifest has an
// unknown key, and loading still gives no warning. Equal corners are accepted: only a minimum
// above the maximum is an error. A manifest in the project root finds a.mesh in the root.
TEST(ModelAsset, LenientKeysAndRootFolder) {
  TempProject project;
  const std::string minimal = R"({"color":[1,1,1,1],"roughness":1,"metallic":0,"emission":[0,0,0]})";
  project.write("Tree.ZMODEL",
                manifest("[" + minimal + "]", R"([["a.mesh"]])", "[]", "[[1,1,1],[1,1,1]]", R"(,"extra":{"x":[1]})"));
  project.write_bytes("a.mesh", ma::mesh_file_bytes(triangle()));
  auto g = ma::load_model_geometry(project.resources(), "Tree.ZMODEL");
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_FALSE(g->asset->materials[0].texture);
  EXPECT_TRUE(g->asset->warnings.empty());
  EXPECT_EQ(g->asset->bounds[0], g->asset->bounds[1]);
}

// The extension of the last path component decides, whatever its case. A trailing slash or `/.` is
// ignored, `..` is not, and a name that is nothing but `.zmodel` does not count.
TEST(ModelAsset, ModelPathTest) {
  const std::pair<const char*, bool> cases[] = {
      {"models/a/geometry.zmodel", true},
      {"A.ZMODEL", true},
      {"a/b.zModel/", true},
      {"a.zmodel/.", true},
      {".zmodel", false},
      {"zmodel", false},
      {"a.zmodel.obj", false},
      {"a.obj", false},
      {"a.zmodel/..", false},
      {"/", false},
      {"", false},
      {"x/.zmodel//", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(ma::is_model_asset_path(path), expected) << path;
}

TEST(ModelAsset, ClipFrames) {
  const ma::Clip clip{"c", 1.0, 10, 3};
  struct Case {
    double seconds;
    bool looping;
    std::uint64_t frame;
  };
  // At 1 fps, 7 s is step 7: looping gives 7 % 3 = 1, frame 11, and holding gives the last frame,
  // 10 + 2 = 12. Negative and NaN times give the first frame. 1e30 does not fit in 64 bits and is
  // capped at the maximum, which is divisible by 3, so it loops to frame 10.
  const Case cases[] = {{7, true, 11},
                        {7, false, 12},
                        {-1, true, 10},
                        {std::nan(""), false, 10},
                        {2.999, true, 12},
                        {1e30, false, 12},
                        {1e30, true, 10 + (18446744073709551615ull % 3)}};
  for (const auto& c : cases) EXPECT_EQ(ma::clip_frame(clip, c.seconds, c.looping), c.frame) << c.seconds;
  // 10 frames at 10 fps: 2.35 s loops to the fourth frame; 5 s holds the last.
  EXPECT_EQ(ma::clip_frame({"w", 10.0, 4, 10}, 2.35, true), 7u);
  EXPECT_EQ(ma::clip_frame({"w", 10.0, 4, 10}, 5.0, false), 13u);
}

TEST(ModelCacheTest, ReloadsOnlyWhenTheFileChanges) {
  TempProject project;
  project.write("m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  zem_render::ModelCache cache;
  auto res = project.resources();
  const auto* first = cache.refresh(res, "m.obj");
  ASSERT_TRUE(first && first->geometry);
  const auto* geometry = first->geometry.get();
  EXPECT_EQ(cache.refresh(res, "m.obj")->geometry.get(), geometry);  // unchanged: not read again
  EXPECT_EQ(zem_render::cached_model(cache, res, "/m.obj"), geometry);
  project.write("m.obj", "v 1 2\n");
  // Both writes may fall within one tick of the file system clock, so the write time is pushed on
  // by hand for the change to be noticed.
  std::filesystem::last_write_time(
      project.root() / "m.obj", std::filesystem::last_write_time(project.root() / "m.obj") + std::chrono::seconds(5));
  // A failed reload still returns an entry, now with an error and no geometry; the earlier
  // geometry is not kept as a fallback.
  const auto* failed = cache.refresh(res, "m.obj");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->geometry);
  EXPECT_EQ(failed->error->to_string(), "loading m.obj: OBJ line 1: missing coordinate");
  EXPECT_EQ(zem_render::cached_model(cache, res, "m.obj"), nullptr);
  // A path outside the project gets no entry at all, unlike a file that fails to load.
  EXPECT_EQ(cache.refresh(res, "../m.obj"), nullptr);
  EXPECT_EQ(zem_render::cached_model(cache, res, "nothing.obj"), nullptr);
}

}  // namespace
