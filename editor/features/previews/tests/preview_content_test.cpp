// What the Preview view's worker builds from real project files: the kind
// chosen by extension, pictures fitted into 2048 pixels, waveforms, model
// triangles under their budget, Fabs, text cut at a character boundary, and
// the messages of files that cannot be shown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/model_preview.hpp"
#include "zem_editor_model/testing/tool_inputs.hpp"
#include "zem_editor_previews/asset_preview.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_render/mesh.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::quoted;
using testing::run_tool;

// The icon and box tests skip themselves when their sample file is absent. Nothing checks for the
// font first, and copying a missing file throws a filesystem error that fails its test.
constexpr const char* kAdwaitaPng = "/usr/share/icons/Adwaita/512x512/places/folder-open.png";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoxGlb = "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";

// An OBJ of `count` separate triangles side by side.
std::string obj_of_triangles(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Triangles stand in rows of 300, so i = 301 starts at (1, 1). Small whole coordinates stay
    // exact as floats, and 24000 triangles span 300 by 80, which makes x the longest side.
    const float x = static_cast<float>(i % 300), y = static_cast<float>(i / 300);
    text += fmt::format("v {} {} 0\nv {} {} 0\nv {} {} 0\n", x, y, x + 1, y, x, y + 1);
  }
  // OBJ indices count from 1, and no two triangles share a vertex: triangle 0 uses 1 2 3, triangle
  // 1 uses 4 5 6.
  for (int i = 0; i < count; ++i) text += fmt::format("f {} {} {}\n", i * 3 + 1, i * 3 + 2, i * 3 + 3);
  return text;
}

// The stereo frames ffmpeg decodes from a sound file.
std::size_t decoded_frames(const fs::path& file) {
  // Raw 16-bit stereo goes to wc, which counts its bytes. A mono source is also spread to two
  // channels, so the size of a frame does not depend on the file. -nostdin keeps ffmpeg from
  // reading the test's own input.
  const std::string command = "ffmpeg -nostdin -v error -i " + quoted(file) + " -f s16le -ac 2 - | wc -c";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A shell that cannot start counts as 0 frames, the same answer as for a file with no decoded
  // sound.
  if (!pipe) return 0;
  std::size_t bytes = 0;
  if (std::fscanf(pipe, "%zu", &bytes) != 1) bytes = 0;
  ::pclose(pipe);
  // Two channels of two bytes each make a frame: 400 bytes are 100 frames.
  return bytes / 4;
}

// Every test works in a temporary folder of its own. The helpers write files there by short name,
// and build() passes the same name to the preview builder through a Resources rooted at that
// folder.
class PreviewContentTest : public ::testing::Test {
protected:
  // The view carries its own length, so zero bytes inside it are written too. The temporary stream
  // closes at the end of the statement, so the whole file is on disk before a build reads it. The
  // stream creates no folders: a name with a subfolder needs that folder made first.
  void put(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
  }
  void copy(const fs::path& from, const std::string& name) {
    fs::copy_file(from, dir_.path() / name, fs::copy_options::overwrite_existing);
  }
  // A fatal assertion returns only from this helper. A failed command is recorded with its text,
  // and the calling test still runs on to its next check.
  void tool(const std::string& command) { ASSERT_TRUE(run_tool(command)) << command; }
  // Cuts the tone by sample count rather than by time, so a lossless file holds exactly `frames`
  // frames. The extension of `name` picks the encoder.
  void ffmpeg_sound(const std::string& name, int frames) {
    tool(
        fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -af "
                    "atrim=end_sample={} {}",
                    frames, quoted(dir_.path() / name)));
  }
  zem::Result<PreviewContent> build(std::string_view path) { return build_asset_preview(resources_, path); }
  // Goes through the scene file writer, so the tests set fields and do not spell out the format.
  void put_fab(const std::string& name, const zem_gamesys::scene_file::SceneFile& fab) {
    put(name, zem_gamesys::scene_file::write_scene_file(fab));
  }

  // Must stay declared before resources_, whose initialiser reads its path. Members are destroyed
  // in reverse order, so the folder also outlives the Resources.
  zem::testing::TempDir dir_{"zem-preview-content"};
  zem_resource::Resources resources_{dir_.path()};
};

TEST_F(PreviewContentTest, PicturesFitIn2048PixelsAndKeepTheirShape) {
  if (!fs::is_regular_file(kAdwaitaPng)) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  // The icon in every raster format of the preview (QOI from ffmpeg, which
  // ImageMagick 6 does not write), and stretched past the preview size.
  struct Case {
    // `options` go to convert between input and output; the size below is the one expected after
    // fitting, not the file's own.
    std::string file, options;
    std::uint32_t width, height;
  };
  // The upper-case JPG checks that the extension's case does not matter. ICO gets 256 pixels, the
  // format's usual largest side. The "!" lets convert ignore the icon's shape: 3000x1500 must
  // shrink by 2048 / 3000 to 2048x1024, while 2048x2048 sits exactly on the limit and must stay as
  // it is.
  const std::vector<Case> cases = {
      {"icon.png", "", 512, 512},
      {"icon.JPG", "", 512, 512},
      {"icon.jpeg", "", 512, 512},
      {"icon.gif", "", 512, 512},
      {"icon.bmp", "", 512, 512},
      {"icon.ico", "-resize 256x256", 256, 256},
      {"icon.tif", "", 512, 512},
      {"icon.tiff", "-compress lzw", 512, 512},
      {"icon.tga", "", 512, 512},
      {"icon.dds", "-define dds:compression=dxt5 -define dds:mipmaps=0", 512, 512},
      {"icon.hdr", "", 512, 512},
      {"icon.pnm", "", 512, 512},
      {"icon.pbm", "", 512, 512},
      {"icon.pgm", "", 512, 512},
      {"icon.ppm", "", 512, 512},
      {"icon.qoi", "", 512, 512},
      {"icon.webp", "", 512, 512},
      {"wide.png", "-resize 3000x1500!", 2048, 1024},
      {"square.png", "-resize 2048x2048!", 2048, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The options column is not used on this branch, so a QOI case can only have the icon's own
    // size.
    if (c.file.ends_with(".qoi"))
      tool(fmt::format("/usr/bin/ffmpeg -nostdin -v error -y -i {} -pix_fmt rgba {}", quoted(kAdwaitaPng),
                       quoted(dir_.path() / c.file)));
    else
      tool(fmt::format("convert {} {} {}", quoted(kAdwaitaPng), c.options, quoted(dir_.path() / c.file)));
    auto built = build(c.file);
    ASSERT_TRUE(built) << c.file << ": " << built.error().to_string();
    // get_if gives null for another kind of content, so the failure names the file where std::get
    // would throw.
    const auto* image = std::get_if<ImageContent>(&built->kind);
    ASSERT_NE(image, nullptr) << c.file;
    // A build ends with pixels in memory: they wait in `pending`, and the texture is still unset.
    ASSERT_TRUE(image->pending.has_value());
    EXPECT_FALSE(image->texture.has_value());
    EXPECT_EQ(image->pending->width, c.width) << c.file;
    EXPECT_EQ(image->pending->height, c.height) << c.file;
    // Four bytes per pixel with no row padding: 512 x 512 gives 1048576 bytes.
    EXPECT_EQ(image->pending->pixels.size(), std::size_t{c.width} * c.height * 4) << c.file;
  }

  // An Adwaita SVG at the size rsvg-convert draws it.
  constexpr const char* kAdwaitaSvg = "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg";
  // A plain return, not a skip: the raster checks above have already run and should count as a
  // pass.
  if (!fs::is_regular_file(kAdwaitaSvg)) return;
  copy(kAdwaitaSvg, "icon.svg");
  tool(fmt::format("rsvg-convert -o {} {}", quoted(dir_.path() / "icon-drawn.png"), quoted(kAdwaitaSvg)));
  // The reference drawing is read by the same image loader, and only the two sizes are compared,
  // not the pixels.
  auto drawn = load_image_preview(resources_, "icon-drawn.png");
  ASSERT_TRUE(drawn) << drawn.error().to_string();
  auto svg = build("icon.svg");
  ASSERT_TRUE(svg) << svg.error().to_string();
  const auto& raster = *std::get<ImageContent>(svg->kind).pending;
  EXPECT_EQ(raster.width, drawn->width);
  EXPECT_EQ(raster.height, drawn->height);
}

TEST_F(PreviewContentTest, ReducedPictureMatchesImageMagicksTriangleFilter) {
  // A smooth gradient reduced by both must agree closely everywhere.
  tool(fmt::format("convert -size 3000x1500 gradient:red-blue {}", quoted(dir_.path() / "big.png")));
  // The reference has the size the preview must choose for 3000x1500, so the two pictures can be
  // compared byte by byte.
  tool(fmt::format("convert {} -filter Triangle -resize 2048x1024! {}", quoted(dir_.path() / "big.png"),
                   quoted(dir_.path() / "expected.png")));
  auto built = build("big.png");
  ASSERT_TRUE(built) << built.error().to_string();
  const PreviewImage& ours = *std::get<ImageContent>(built->kind).pending;
  auto expected = load_image_preview(resources_, "expected.png");
  ASSERT_TRUE(expected) << expected.error().to_string();
  ASSERT_EQ(ours.width, expected->width);
  // The largest difference in any single channel. Widening to int first keeps the subtraction
  // signed.
  int worst = 0;
  for (std::size_t i = 0; i < ours.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int{ours.pixels[i]} - int{expected->pixels[i]}));
  // 3 steps of 255 leave room for different rounding in the two filters, but not for a shifted or
  // differently weighted picture.
  EXPECT_LE(worst, 3);
}

TEST_F(PreviewContentTest, FontsSoundsAndVideosByExtension) {
  copy(kDejaVu, "sans.TTF");
  // The two lengths lie on either side of 256 frames: 100 frames keep one peak each, while 1000
  // must be grouped.
  for (const char* format : {"wav", "flac", "ogg"}) {
    ffmpeg_sound(fmt::format("short.{}", format), 100);
    ffmpeg_sound(fmt::format("long.{}", format), 1000);
  }
  tool(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x36:rate=24 -t 0.5 {}",
                   quoted(dir_.path() / "clip.mp4")));

  auto font = build("sans.TTF");
  ASSERT_TRUE(font) << font.error().to_string();
  // A font is shown as a picture of sample text, so it arrives as the same content kind as an
  // image file.
  const auto& sample = std::get<ImageContent>(font->kind);
  EXPECT_EQ(sample.pending->width, 960u);
  EXPECT_EQ(sample.pending->height, 288u);

  // One peak per chunk of ceil(frames / 256). Vorbis decodes to other frame
  // counts than were encoded (as ffmpeg itself decodes them): its counts
  // come from ffmpeg.
  const auto peaks_of = [](std::size_t frames) {
    // For 1000 frames the chunk is 1255 / 256 = 4, and 1003 / 4 gives 250 peaks. The lower limit
    // of 1 matters for 0 frames, where the next line would otherwise divide by zero.
    const std::size_t chunk = std::max<std::size_t>(1, (frames + 255) / 256);
    return (frames + chunk - 1) / chunk;
  };
  const std::vector<std::pair<std::string, std::size_t>> sounds = {
      {"short.wav", 100}, {"short.flac", 100}, {"short.ogg", peaks_of(decoded_frames(dir_.path() / "short.ogg"))},
      {"long.wav", 250},  {"long.flac", 250},  {"long.ogg", peaks_of(decoded_frames(dir_.path() / "long.ogg"))},
  };
  for (const auto& [file, peaks] : sounds) {
    SCOPED_TRACE(file);
    auto sound = build(file);
    ASSERT_TRUE(sound) << file << ": " << sound.error().to_string();
    const auto* audio = std::get_if<AudioPreview>(&sound->kind);
    ASSERT_NE(audio, nullptr) << file;
    EXPECT_EQ(audio->peaks.size(), peaks) << file;
    // A silent or undecoded waveform would have the right number of peaks too; this asks for real
    // signal in them.
    EXPECT_GT(*std::max_element(audio->peaks.begin(), audio->peaks.end()), 0.05f) << file;
    // One frame at 44100 Hz lasts about 2.3e-5 s, so this tolerance catches a duration that is off
    // by a single frame.
    EXPECT_NEAR(audio->duration, static_cast<double>(decoded_frames(dir_.path() / file)) / 44100.0, 1e-5);
  }

  auto video = build("clip.mp4");
  ASSERT_TRUE(video) << video.error().to_string();
  const auto& clip = std::get<VideoContent>(video->kind);
  // Both sides must be canonical, because the temporary folder itself may be reached through a
  // symbolic link.
  EXPECT_EQ(clip.path, fs::canonical(dir_.path() / "clip.mp4"));
  // Building only records which file to play: there is no playback yet and no status message to
  // show.
  EXPECT_FALSE(clip.playback);
  EXPECT_TRUE(clip.status.empty());
}

TEST_F(PreviewContentTest, TextIsCutBeforeASplitCharacterAndAZeroByteMakesItBinary) {
  // 262143 ASCII bytes, then "é": the limit falls inside the character.
  std::string text(262143, 'a');
  text += "\xC3\xA9";
  // Pads the file to 307200 bytes, well past the 262144 the preview reads, so text really is left
  // out after the cut.
  text += std::string(300 * 1024 - text.size(), 'b');
  put("notes.md", text);
  // The length is given because a string built from the literal alone would end at the zero byte.
  put("zero.txt", std::string("ab\0cd", 5));
  // A name that is only a leading dot and a word has no extension, so the kind must come from the
  // content and fall back to plain text.
  put(".hidden", "plain words");

  auto cut = build("notes.md");
  ASSERT_TRUE(cut) << cut.error().to_string();
  const auto& shown = std::get<TextPreview>(cut->kind);
  // One byte short of the limit: the first half of the split character is dropped, not shown as
  // broken text.
  EXPECT_EQ(shown.text, std::string(262143, 'a'));
  EXPECT_TRUE(shown.truncated);
  EXPECT_EQ(shown.kind, TextKind::Markdown);

  auto zero = build("zero.txt");
  ASSERT_TRUE(zero) << zero.error().to_string();
  const auto& binary = std::get<BinaryPreview>(zero->kind);
  // All five bytes are kept, the zero and those after it included, and `more` is false because
  // nothing was left out.
  EXPECT_EQ(binary.bytes.size(), 5u);
  EXPECT_FALSE(binary.more);

  auto hidden = build(".hidden");
  ASSERT_TRUE(hidden) << hidden.error().to_string();
  EXPECT_EQ(std::get<TextPreview>(hidden->kind).kind, TextKind::Plain);
}

TEST_F(PreviewContentTest, ModelsKeepAboutTwentyFourThousandTrianglesInTheUnitCube) {
  struct Case {
    int triangles;
    std::size_t kept;
  };
  // One triangle in n is kept, n being the count divided by 24000 and rounded up. 24000 gives n =
  // 1 and 48000 gives n = 2, both keeping 24000. One more triangle makes n = 3, and 48001 / 3
  // rounded up is 16001, so the kept count drops sharply just past a multiple.
  for (const Case c : {Case{24000, 24000}, Case{48000, 24000}, Case{48001, 16001}}) {
    const std::string name = fmt::format("grid{}.obj", c.triangles);
    put(name, obj_of_triangles(c.triangles));
    auto built = build(name);
    ASSERT_TRUE(built) << name << ": " << built.error().to_string();
    const auto& model = std::get<ModelContent>(built->kind);
    EXPECT_EQ(model.source_triangles, static_cast<std::uint64_t>(c.triangles)) << name;
    EXPECT_EQ(model.triangles.size(), c.kept) << name;
    // The longest side is scaled to run from -1 to 1 and the shorter ones stay inside, so the
    // largest absolute coordinate must be 1. A smaller value would mean a model not scaled up, a
    // larger one a model outside the cube.
    float largest = 0.0f;
    for (const auto& t : model.triangles)
      for (const auto& v : t.vertices)
        for (float x : v) largest = std::max(largest, std::abs(x));
    EXPECT_NEAR(largest, 1.0f, 1e-5f) << name;
  }
}

TEST_F(PreviewContentTest, GlbBoxAndAssimpModelsReadDirectly) {
  if (!fs::is_regular_file(kBoxGlb)) GTEST_SKIP() << "assimp-testmodels is not installed";
  copy(kBoxGlb, "box.glb");
  copy("/usr/share/assimp/models/OBJ/box.obj", "box.obj");
  for (const char* file : {"box.glb", "box.obj"}) {
    auto built = build(file);
    ASSERT_TRUE(built) << file << ": " << built.error().to_string();
    const auto& model = std::get<ModelContent>(built->kind);
    EXPECT_EQ(model.source_triangles, 12u) << file;
    EXPECT_EQ(model.triangles.size(), 12u) << file;
    // A cube is equally long on each axis, so after scaling every coordinate of every corner is -1
    // or 1, not just the largest.
    for (const auto& t : model.triangles)
      for (const auto& v : t.vertices)
        for (float x : v) EXPECT_NEAR(std::abs(x), 1.0f, 1e-5f) << file;
  }
}

TEST_F(PreviewContentTest, AssimpSampleModelsBecomeTrianglesInTheUnitCube) {
  constexpr const char* kModels = "/usr/share/assimp/models";
  if (!fs::is_directory(kModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
  struct Case {
    std::string file;         // under the sample folder
    std::uint64_t triangles;  // as `assimp info` counts faces; 0 where it also counts lines
  };
  const std::vector<Case> cases = {
      {"OBJ/WusonOBJ.obj", 3732},
      {"OBJ/regr01.obj", 2710},
      {"OBJ/concave_polygon.obj", 64},
      {"OBJ/cube_usemtl.obj", 12},
      {"glTF2/BoxTextured-glTF/BoxTextured.gltf", 12},
      {"glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf", 12},
      {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path from = fs::path(kModels) / c.file;
    // A glTF file's buffers and an OBJ's materials lie beside it.
    fs::remove_all(dir_.path() / "model");
    // This copy has no overwrite option and fails on a file that already exists. The OBJ cases
    // share one source folder, so the previous case's copy has to be gone by now.
    fs::copy(from.parent_path(), dir_.path() / "model", fs::copy_options::recursive);
    auto built = build("model/" + from.filename().string());
    ASSERT_TRUE(built) << built.error().to_string();
    const auto& model = std::get<ModelContent>(built->kind);
    if (c.triangles != 0) {
      EXPECT_EQ(model.source_triangles, c.triangles);
      EXPECT_EQ(model.triangles.size(), c.triangles);
    } else {
      // Past the budget: every n-th triangle of each mesh.
      ASSERT_GT(model.source_triangles, 2 * kModelPreviewTriangles);
      // Division rounded up, as in the grid test. Each mesh rounds its own share up, so the sum
      // over the meshes cannot fall below the total divided by the stride.
      const std::uint64_t stride = (model.source_triangles + kModelPreviewTriangles - 1) / kModelPreviewTriangles;
      EXPECT_GE(model.triangles.size(), model.source_triangles / stride);
      EXPECT_LE(model.triangles.size(), kModelPreviewTriangles);
    }
    float largest = 0.0f;
    for (const auto& t : model.triangles)
      for (const auto& v : t.vertices)
        for (float x : v) largest = std::max(largest, std::abs(x));
    EXPECT_NEAR(largest, 1.0f, 1e-5f);
  }
}

TEST_F(PreviewContentTest, FabPlacesItsObjectsByTheirTransforms) {
  using zem_gamesys::scene_file::EntityData;
  zem_gamesys::scene_file::SceneFile fab;
  EntityData parent;
  parent.id = 1;
  parent.transform.translation = {10.0f, 0.0f, 0.0f};
  parent.model.emplace();
  parent.model->mesh = zem_gamesys::MeshKind::Quad;
  parent.model->color = {1.0f, 0.5f, 0.25f, 1.0f};
  // A child listed before its parent stands where its own transform says.
  EntityData early_child;
  early_child.id = 2;
  early_child.parent = 3;
  early_child.transform.translation = {0.0f, 5.0f, 0.0f};
  early_child.model.emplace();
  early_child.model->mesh = zem_gamesys::MeshKind::Quad;
  // Has no model, so it adds no triangles; it is here only to be the parent of an object listed
  // earlier.
  EntityData later_parent;
  later_parent.id = 3;
  later_parent.transform.translation = {100.0f, 0.0f, 0.0f};
  EntityData hidden;
  hidden.id = 4;
  hidden.model.emplace();
  // An invisible model must add nothing, which the exact triangle count below checks.
  hidden.model->visible = false;
  EntityData child;
  child.id = 5;
  child.parent = 1;
  child.transform.translation = {0.0f, 0.0f, 2.0f};
  child.model.emplace();
  // The mesh file is drawn in place of a built-in shape, and its own colour takes part in the
  // result.
  child.model->mesh_asset = "box.obj";
  child.model->color = {0.5f, 1.0f, 1.0f, 1.0f};
  // The order matters twice: it decides which parents are already placed when a child is reached,
  // and the triangles come out in it. The checks below index on that: parent's quad, early child's
  // quad, then the file model last.
  fab.entities = {parent, early_child, later_parent, hidden, child};
  put_fab("group.zfab", fab);
  put("box.obj", obj_of_triangles(1));

  auto built = build("group.zfab");
  ASSERT_TRUE(built) << built.error().to_string();
  const auto& model = std::get<ModelContent>(built->kind);
  const auto quad = zem_render::build_primitive_mesh(zem_gamesys::MeshKind::Quad);
  // Counted from the renderer's own quad, so the test does not fix how many triangles a quad has.
  const std::size_t quad_triangles = quad.indices.size() / 3;
  ASSERT_EQ(model.triangles.size(), quad_triangles * 2 + 1);
  EXPECT_EQ(model.source_triangles, quad_triangles * 2 + 1);
  // The parent's quad around x = 10 in its colour.
  for (std::size_t i = 0; i < quad_triangles; ++i) {
    // The quad reaches 0.5 to each side of its centre; the extra 0.01 is slack for rounding.
    EXPECT_NEAR(model.triangles[i].vertices[0][0], 10.0f, 0.51f);
    EXPECT_EQ(model.triangles[i].color, (std::array<float, 4>{1.0f, 0.5f, 0.25f, 1.0f}));
  }
  // The early child at y = 5, not moved by the parent listed after it.
  for (std::size_t i = quad_triangles; i < quad_triangles * 2; ++i) {
    // With its parent applied, the child would stand near x = 100.
    EXPECT_NEAR(model.triangles[i].vertices[0][0], 0.0f, 0.51f);
    EXPECT_NEAR(model.triangles[i].vertices[0][1], 5.0f, 0.51f);
  }
  // The file model: normalised, then placed under its parent at (10, 0, 2),
  // its colour multiplied by the object's.
  const PreviewTriangle& last = model.triangles.back();
  for (const auto& v : last.vertices) {
    // A normalised model reaches at most 1 from its centre, so x lies between 9 and 11. The
    // triangle is flat, so its z is exactly the child's offset of 2.
    EXPECT_NEAR(v[0], 10.0f, 1.001f);
    EXPECT_NEAR(v[2], 2.0f, 1e-5f);
  }
  // The same file built without a Fab gives its own material colour. The object's {0.5, 1, 1, 1}
  // then halves only the red.
  auto alone = render_model_preview(resources_, "box.obj");
  ASSERT_TRUE(alone) << alone.error().to_string();
  const auto& own = alone->triangles.front().color;
  EXPECT_EQ(last.color, (std::array<float, 4>{own[0] * 0.5f, own[1], own[2], own[3]}));
}

TEST_F(PreviewContentTest, FilesThatCannotBeShownSayWhy) {
  // Three equal points form a valid face, but their box has no size, so there is nothing to scale
  // by.
  put("flat.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n");
  // Two frames with no mesh in either, although the stated bounds are good: the failure must come
  // from the missing meshes.
  put("empty.zmodel",
      R"({"materials":[{"color":[1,1,1,1],"roughness":0.5,"metallic":0,"emission":[0,0,0]}],"frames":[[null],[null]],"clips":[],)"
      R"("bounds":[[0,0,0],[1,1,1]]})");
  zem_gamesys::scene_file::SceneFile hidden_only;
  hidden_only.entities.emplace_back();
  hidden_only.entities.back().model.emplace();
  hidden_only.entities.back().model->visible = false;
  put_fab("hidden.zfab", hidden_only);
  zem_gamesys::scene_file::SceneFile missing_model;
  missing_model.entities.emplace_back();
  missing_model.entities.back().model.emplace();
  // No such file is written, so the error has to name the model that the Fab asked for.
  missing_model.entities.back().model->mesh_asset = "gone.obj";
  put_fab("missing.zfab", missing_model);

  struct Case {
    std::string file, message;
  };
  const std::vector<Case> cases = {
      {"flat.obj", "The model has invalid or empty bounds"},
      {"empty.zmodel", "empty imported model"},
      {"hidden.zfab", "The Fab has no 3D model geometry to preview"},
      {"missing.zfab", "loading Fab model gone.obj"},
  };
  for (const Case& c : cases) {
    auto built = build(c.file);
    ASSERT_FALSE(built) << c.file;
    // Searches for a part of the text, since the full error may carry more context around the
    // message.
    EXPECT_NE(built.error().to_string().find(c.message), std::string::npos)
        << c.file << ": " << built.error().to_string();
  }
}

// A mesh file of one triangle: three 32-byte vertices (position, normal,
// texture coordinate).
std::string mesh_file(std::array<std::array<float, 3>, 3> positions) {
  std::string bytes;
  for (const auto& p : positions) {
    // Eight floats of four bytes make the 32-byte record. The normal points along +z and the
    // texture coordinate stays at zero.
    const float record[8] = {p[0], p[1], p[2], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return bytes;
}

TEST_F(PreviewContentTest, AnImportedModelShowsTheFirstFrameThatHasAMesh) {
  // The rest frame and the first two frames have no mesh file; the third
  // has one, in the second material's colour.
  fs::create_directories(dir_.path() / "walker");
  put("walker/third.zmesh", mesh_file({{{0, 0, 0}, {2, 0, 0}, {0, 4, 0}}}));
  put("walker/geometry.zmodel",
      R"({"materials":[{"color":[1,1,1,1],"roughness":0.5,"metallic":0,"emission":[0,0,0]},)"
      R"({"color":[0.25,0.5,0.75,1],"roughness":0.5,"metallic":0,"emission":[0,0,0]}],)"
      R"("frames":[[null,null],[null,null],[null,"third.zmesh"],[null,null]],"rest":3,"clips":[],)"
      R"("bounds":[[0,0,0],[2,4,0]]})");
  auto built = build("walker/geometry.zmodel");
  ASSERT_TRUE(built) << built.error().to_string();
  const auto& model = std::get<ModelContent>(built->kind);
  ASSERT_EQ(model.triangles.size(), 1u);
  EXPECT_EQ(model.source_triangles, 1u);
  // A frame has one mesh slot per material, so the mesh in slot 1 takes the colour of material 1.
  EXPECT_EQ(model.triangles[0].color, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
  // Centre (1, 2, 0), radius 2.
  EXPECT_EQ(model.triangles[0].vertices[0], (std::array<float, 3>{-0.5f, -1.0f, 0.0f}));
  // The y side of 4 is the longest, and half of it is the radius: (0, 4, 0) becomes ((0 - 1) / 2,
  // (4 - 2) / 2, 0) = (-0.5, 1, 0).
  EXPECT_EQ(model.triangles[0].vertices[2], (std::array<float, 3>{-0.5f, 1.0f, 0.0f}));
}

TEST_F(PreviewContentTest, AModelWhoseOnlyTriangleHasANaNCornerHasNoReadableTriangles) {
  // Two finite corners give bounds; the triangle itself cannot be drawn.
  // Positions only, (0, 0, 0), (2, 0, 0) and (NaN, 1, 0), in an inline buffer.
  put("broken.gltf",
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)"
      R"(AAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAADAfwAAgD8AAAAA"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,)"
      R"("count":3,"type":"VEC3","min":[0,0,0],"max":[2,1,0]}],"meshes":[{"primitives":[{"attributes":)"
      R"({"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})");
  auto built = build("broken.gltf");
  ASSERT_FALSE(built);
  // Not the message about bounds: the finite corners at x = 0 and x = 2 span a real box, and only
  // afterwards does no triangle remain.
  EXPECT_EQ(built.error().to_string(), "The model has no readable triangles");
}

TEST_F(PreviewContentTest, ATriangleWithANaNCornerIsSkippedAndLeftOutOfTheBounds) {
  // Two triangles; the second has a NaN corner. Written as a glTF whose
  // buffer is inline (positions only, no indices).
  put("nan.gltf",
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":72,"uri":"data:application/octet-stream;base64,)"
      R"(AAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAEAAAAAAAADAfwAAAAAAAAAAAACAPwAAgD8AAAAAAAAAAAAAgD8AAAAA"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":72}],"accessors":[{"bufferView":0,"componentType":5126,)"
      R"("count":6,"type":"VEC3","min":[0,0,0],"max":[2,2,0]}],"meshes":[{"primitives":[{"attributes":)"
      R"({"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})");
  auto built = build("nan.gltf");
  ASSERT_TRUE(built) << built.error().to_string();
  const auto& model = std::get<ModelContent>(built->kind);
  // The source count includes the skipped triangle, so it can exceed the number shown even when
  // the model is far below the budget.
  EXPECT_EQ(model.source_triangles, 2u);
  ASSERT_EQ(model.triangles.size(), 1u);
  // Bounds of the finite corners only: centre (1, 1, 0), radius 1.
  EXPECT_EQ(model.triangles[0].vertices[0], (std::array<float, 3>{-1.0f, -1.0f, 0.0f}));
  // The corner (2, 0, 0) less the centre (1, 1, 0). Had the NaN entered the bounds, it would have
  // spread through the centre and radius into this triangle too.
  EXPECT_EQ(model.triangles[0].vertices[1], (std::array<float, 3>{1.0f, -1.0f, 0.0f}));
}

TEST_F(PreviewContentTest, AModelWhosePositionsAreAllInfiniteHasNoBounds) {
  // Bounds come from the finite positions only: here there are none.
  if (!fs::is_regular_file("/usr/share/assimp/models/glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb"))
    GTEST_SKIP() << "assimp-testmodels is not installed";
  copy("/usr/share/assimp/models/glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", "inf.glb");
  auto built = build("inf.glb");
  ASSERT_FALSE(built);
  // The same message as for a model whose points all coincide: no finite position and no extent
  // are both refused at the bounds.
  EXPECT_EQ(built.error().to_string(), "The model has invalid or empty bounds");
}

}  // namespace
}  // namespace zem_editor
