// Conversions through the real Blender of the machine (Debian's package):
// sample models from assimp-testmodels, checked against the imported model
// reader and against the triangle counts of assimp's own info tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_base/testing/temp_dir.hpp"
#include "zem_editor_model/model_import.hpp"
#include "zem_render/model_asset.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace ma = zem_render::model_asset;

// Runs real conversions: each test hands a sample file to import_model with a fresh project
// folder, then judges what landed there. Successful imports are mostly read back through the model
// reader, and the static samples also have their triangle counts compared with an external tool's.
// The shell helpers supply those outside facts, the face count and the Blender version, which
// picks the outcome the FBX test expects. The samples and both command-line programs must be
// installed; a missing one shows up as a failure, not a skip.
const fs::path kModels = "/usr/share/assimp/models";

// The text goes through a shell, so callers can quote and redirect. The exit status is dropped: a
// command that fails or cannot start is seen only as empty or unexpected text.
std::string command_output(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string text;
  if (!pipe) return text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) text.append(buf, n);
  return text;
}

// "Faces: N" of `assimp info`.
std::size_t assimp_triangles(const fs::path& model) {
  std::istringstream lines(command_output("assimp info '" + model.string() + "' 2>&1"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Faces:")) return std::stoul(line.substr(6));
  // Marks the test failed without stopping it; the 0 only lets the caller's comparison go on.
  ADD_FAILURE() << "assimp info printed no face count for " << model;
  return 0;
}

// Blender's major and minor version, from "Blender 3.4.1".
std::pair<int, int> blender_version() {
  std::istringstream in(command_output("blender --version 2>/dev/null"));
  std::string word;
  int major = 0, minor = 0;
  char dot = 0;
  in >> word >> major >> dot >> minor;
  // With "Blender 3.4.1" the reads take "Blender", 3, the dot and 4, leaving ".1" unread. Empty
  // output fails the first read, so both numbers stay 0.
  return {major, minor};
}

class BlenderTest : public ::testing::Test {
protected:
  BlenderTest() {
    fs::create_directories(dir_.path() / "project");
    // canonical() needs an existing path, so the folder is created first.
    project_ = fs::canonical(dir_.path() / "project");
  }
  zem::testing::TempDir dir_{"zem-blender"};
  zem::testing::ScopedEnv blender_{"ZEM_BLENDER", std::nullopt};  // "blender" on PATH
  fs::path project_;
};

// All cases share one project and their order matters: the glTF and GLB files have the same stem,
// so the second import must land in "BoxTextured-2" beside the first.
TEST_F(BlenderTest, SampleModelsConvertIntoAssetsTheReaderAccepts) {
  struct Case {
    fs::path source;
    std::string model;
    bool textured;
  } cases[] = {
      {kModels / "glTF2/BoxTextured-glTF/BoxTextured.gltf", "models/BoxTextured/BoxTextured.zmodel", true},
      {kModels / "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "models/BoxTextured-2/BoxTextured-2.zmodel", true},
      {kModels / "OBJ/cube_usemtl.obj", "models/cube_usemtl/cube_usemtl.zmodel", false},
      {kModels / "STL/Wuson.stl", "models/Wuson/Wuson.zmodel", false},
  };
  const zem_resource::Resources project(project_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto imported = import_model(c.source, project_);
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_EQ(*imported, c.model);
    auto asset = ma::read_model_asset(project, c.model);
    ASSERT_TRUE(asset) << asset.error().to_string();
    // A static model: one frame, no clips, rest 0.
    ASSERT_EQ(asset->frames.size(), 1u);
    EXPECT_TRUE(asset->clips.empty());
    EXPECT_EQ(asset->rest, std::optional<std::uint64_t>(0));
    EXPECT_EQ(asset->frames[0].size(), asset->materials.size());
    auto geometry = ma::load_model_geometry(project, c.model);
    ASSERT_TRUE(geometry) << geometry.error().to_string();
    // Three vertices make one triangle here, so 36 vertices compare as 12 faces.
    EXPECT_EQ(geometry->vertices.size() / 3, assimp_triangles(c.source));
    if (c.textured) {
      ASSERT_TRUE(asset->materials[0].texture);
      auto image = project.read_image(ma::model_file_path(c.model, *asset->materials[0].texture));
      ASSERT_TRUE(image) << image.error().to_string();
      EXPECT_GT(image->width, 0u);
    }
    EXPECT_FALSE(fs::exists(project_ / fs::path(c.model).parent_path() / "import.py"));
  }
  std::set<std::string> hidden;
  // Looked at once after all imports: no dot-named entry may remain directly under models.
  for (const auto& e : fs::directory_iterator(project_ / "models"))
    if (e.path().filename().string().starts_with(".")) hidden.insert(e.path().filename().string());
  EXPECT_TRUE(hidden.empty());
}

TEST_F(BlenderTest, ASkinnedAnimationBakesItsClipAndARestFrame) {
  const fs::path source = kModels / "glTF2/simple_skin/simple_skin.gltf";
  auto imported = import_model(source, project_);
  ASSERT_TRUE(imported) << imported.error().to_string();
  const zem_resource::Resources project(project_);
  auto asset = ma::read_model_asset(project, *imported);
  ASSERT_TRUE(asset) << asset.error().to_string();
  ASSERT_EQ(asset->clips.size(), 1u);
  const ma::Clip& clip = asset->clips[0];
  EXPECT_EQ(clip.first, 1u);  // after the display frame
  EXPECT_GT(clip.count, 2u);
  EXPECT_LE(clip.fps, 24.0 + 1e-9);
  // The rest pose follows the clips.
  EXPECT_EQ(asset->rest, std::optional<std::uint64_t>(clip.first + clip.count));
  // Frame 0 is for display, the clip starts at 1 and the rest frame closes the list: a clip of 10
  // frames puts rest at 11 and makes 12 frames.
  EXPECT_EQ(asset->frames.size(), clip.first + clip.count + 1);
  // Unchanged geometry is stored once and named again by later frames.
  std::set<std::string> files;
  for (const auto& frame : asset->frames)
    for (const auto& f : frame)
      if (f) files.insert(*f);
  std::size_t on_disk = 0;
  for (const auto& e : fs::directory_iterator(project_ / fs::path(*imported).parent_path()))
    if (e.path().extension() == ".mesh") ++on_disk;
  // Equal counts mean no mesh file lies there that no frame names.
  EXPECT_EQ(on_disk, files.size());
  EXPECT_LT(files.size(), asset->frames.size());
  auto geometry = ma::load_model_geometry(project, *imported);
  ASSERT_TRUE(geometry) << geometry.error().to_string();
  EXPECT_EQ(geometry->frames.size(), asset->frames.size());
}

TEST_F(BlenderTest, FormatsThisBlenderCannotConvertSaySoInOneSentence) {
  const auto [major, minor] = blender_version();
  // Without this stop, an unread version of 0.0 would be taken for an old Blender below.
  ASSERT_GT(major, 0) << "blender --version printed no version";
  const fs::path source = kModels / "FBX/box.fbx";
  auto imported = import_model(source, project_);
  // 4.5 and 5.0 must import; 3.4 and 4.4 go on to the refusal checks.
  if (major > 4 || (major == 4 && minor >= 5)) {
    EXPECT_TRUE(imported) << imported.error().to_string();
    return;
  }
  ASSERT_FALSE(imported);
  const std::string text = imported.error().to_string();
  EXPECT_TRUE(text.starts_with("Could not import " + source.string() + ". ")) << text;
  // The searched text ends after the minor number, so a patch number may follow it.
  EXPECT_NE(text.find("This needs Blender 4.5 or newer (found " + std::to_string(major) + "." + std::to_string(minor)),
            std::string::npos)
      << text;
  // is_empty() throws on a missing path, so the refused import must leave the models folder
  // present, with nothing in it.
  EXPECT_TRUE(fs::is_empty(project_ / "models"));
}

}  // namespace
}  // namespace zem_editor
