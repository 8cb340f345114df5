/*
 * Tests the project templates, from the name typed for a script to the finished folder. Projects
 * are made in a temporary folder with create_project_from_template and read back through the
 * project loader, the scene parser, the script checker and the diagram validator, so a template is
 * judged by what is on disk. The starter scene read from disk is also compared with what
 * starter_scene builds, which keeps the two the same. The last test covers refusal, where what was
 * there before must stay untouched.
 */
#include "zem_editor_model/templates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "zem_base/testing/temp_dir.hpp"
#include "zem_diagram/validate.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_script/systems.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace gs = zem_gamesys;

// Separators end a word, the first character of each word is upper-cased and the rest stays as
// typed: "enemy-ai 2" gives Enemy, Ai and 2, while "camelCase_name" keeps its inner C. A result
// that would begin with one of 0-9 gets Script in front, and input with no usable character
// becomes plain Script. The literal of the last case is split because the hex escape would
// otherwise take the b as a further digit.
TEST(ScriptTypeName, WordsBecomeOneTypeName) {
  struct Case {
    const char* typed;
    const char* name;
  } cases[] = {
      {"my player", "MyPlayer"},
      {"enemy-ai 2", "EnemyAi2"},
      {"3d thing", "Script3dThing"},
      {"!!!", "Script"},
      {"", "Script"},
      {"straße", "Straße"},
      {"ß", "SS"},           // as Python's str.upper has it
      {"ŉ wort", "ʼNWort"},  // one character, two after upper-casing
      {"élan vital", "ÉlanVital"},
      {"ǆungla", "Ǆungla"},  // upper, not title case
      {"名前 スクリプト", "名前スクリプト"},
      {"٣ rings", "٣Rings"},  // a digit, but not one of 0-9
      {"camelCase_name", "CamelCaseName"},
      {"a\xFF"
       "b",
       "AB"},  // an invalid byte separates words
  };
  for (const auto& c : cases) EXPECT_EQ(script_type_name(c.typed), c.name) << c.typed;
}

class TemplatesTest : public ::testing::Test {
protected:
  zem::testing::TempDir dir_{"zem-templates"};
};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so the failure shows up in whatever the caller checks next.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

gs::scene_file::SceneFile main_scene(const fs::path& root) {
  auto scene = gs::scene_file::parse_scene_file(read(root / "main.zscene"));
  // The message is evaluated only when the check fails, so error() is not called on a good result.
  // A scene that does not parse comes back empty, and the caller can go on without touching a
  // missing value.
  EXPECT_TRUE(scene) << scene.error().to_string();
  return scene ? *scene : gs::scene_file::SceneFile{};
}

// The paths are relative to root with forward slashes, so they compare directly with the literals
// in the tests. Folders are left out, but dot files are included.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

TEST_F(TemplatesTest, EveryTemplateMakesAProjectThatOpens) {
  struct Case {
    ProjectTemplate kind;
    std::set<std::string> files;
    // The expected entities in scene order; an entity's id must equal its position here.
    std::vector<std::string> names;
  } cases[] = {
      {ProjectTemplate::Starter3d, {"zem.project", "main.zscene", "scripts/spinner.x"}, {"Camera", "Sun", "Cube"}},
      {ProjectTemplate::Empty3d, {"zem.project", "main.zscene"}, {"Camera", "Sun"}},
      {ProjectTemplate::Explorer3d,
       {"zem.project", "main.zscene", "scripts/FreeCamera.x"},
       {"Camera", "Sun", "Terrain"}},
      {ProjectTemplate::DiagramStarter,
       {"zem.project", "main.zscene", "diagrams/lift.zdiagram"},
       {"Camera", "Sun", "Lift", "Floor"}},
      {ProjectTemplate::Starter2d, {"zem.project", "main.zscene", "scripts/player.x"}, {"Camera", "Ground", "Player"}},
      {ProjectTemplate::Empty2d, {"zem.project", "main.zscene"}, {"Camera"}},
  };
  for (const auto& c : cases) {
    // The table is indexed by enum value, so a row has to sit at the place of its kind. The check
    // of info.kind catches one that does not.
    const TemplateInfo& info = project_templates()[static_cast<std::size_t>(c.kind)];
    SCOPED_TRACE(std::string(info.label));
    EXPECT_EQ(info.kind, c.kind);
    const fs::path root = dir_.path() / "games" / std::string(info.label);  // parents created
    // The blanks and the newline around the title must be gone from the stored config.
    NewProjectOptions options{"  My Game \n", 1920, 1080, false, c.kind};
    auto made = create_project_from_template(root, options);
    ASSERT_TRUE(made) << made.error().to_string();

    auto opened = zem_resource::load_project(root);
    ASSERT_TRUE(opened) << opened.error().to_string();
    // Starts from the defaults, so the comparisons below also expect default values in the fields
    // not set here.
    zem_resource::ProjectConfig want;
    want.project.title = "My Game";
    want.display.width = 1920;
    want.display.height = 1080;
    want.physics.enabled = false;
    EXPECT_EQ(opened->config, want);
    EXPECT_EQ(made->config, want);
    // The sets must match exactly, so an extra file fails as well as a missing one.
    EXPECT_EQ(files_under(root), c.files);

    auto scene = main_scene(root);
    EXPECT_EQ(scene.version, 1u);
    // Stops the test on a mismatch, since the loop uses positions in c.names to index the scene.
    ASSERT_EQ(scene.entities.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto& e = scene.entities[i];
      EXPECT_EQ(e.id, i);
      EXPECT_EQ(e.name, c.names[i]);
      EXPECT_EQ(e.parent, std::nullopt);
      EXPECT_EQ(e.enabled, std::nullopt);
      EXPECT_TRUE(e.tags.empty() && e.disabled.empty());
    }
    // Every script a template writes is x the parser accepts.
    for (const std::string& file : c.files) {
      if (!file.ends_with(".x")) continue;
      // check_script returns the problem it found, so an empty result means the script was
      // accepted.
      auto problem = zem_script::check_script(file, read(root / file));
      EXPECT_FALSE(problem) << file << ": " << problem->message << " at " << problem->line << ":" << problem->column;
    }
  }
}

TEST_F(TemplatesTest, SceneValuesAreTheStarterOnes) {
  // A new scene from the starter is the scene of a new 3D Starter project.
  ASSERT_TRUE(
      create_project_from_template(dir_.path() / "starter", {"Game", 1280, 720, true, ProjectTemplate::Starter3d}));
  EXPECT_EQ(main_scene(dir_.path() / "starter").entities, starter_scene());

  const auto scene = starter_scene();
  const auto& camera = scene[0];
  EXPECT_EQ(camera.transform.translation, glm::vec3(0.0f, 2.4f, 7.0f));
  // The camera looks along its local -Z. The dot product of two unit vectors is 1 when they point
  // the same way, so this checks that the camera aims at (0, 0.6, 0), which from (0, 2.4, 7) is
  // the direction of (0, -1.8, -7).
  const glm::vec3 forward = camera.transform.rotation * glm::vec3(0, 0, -1);
  const glm::vec3 toward = glm::normalize(glm::vec3(0.0f, 0.6f, 0.0f) - camera.transform.translation);
  EXPECT_NEAR(glm::dot(forward, toward), 1.0f, 1e-6f);
  ASSERT_TRUE(camera.camera);
  EXPECT_EQ(camera.camera->projection, gs::Projection(gs::Perspective{50.0f, 0.05f, 500.0f}));
  EXPECT_EQ(camera.camera->clear_color, glm::vec4(0.063f, 0.063f, 0.09f, 1.0f));

  const auto& sun = scene[1];
  ASSERT_TRUE(sun.light);
  EXPECT_EQ(sun.light->kind, gs::LightKind::Directional);
  EXPECT_EQ(sun.light->color, glm::vec3(1.0f, 0.97f, 0.94f));
  EXPECT_EQ(sun.light->shadow.caster_layers, 65535u);
  EXPECT_EQ(sun.light->shadow.volume_bias, 0.01f);
  // 0.6 rad of yaw, then -0.9 rad of pitch about the turned X axis.
  const glm::vec3 sun_forward = sun.transform.rotation * glm::vec3(0, 0, -1);
  // Yaw about Y leaves the height alone, so y comes from the pitch: sin(-0.9) is about -0.783. The
  // pitch leaves cos(0.9), about 0.622, of horizontal length, and the yaw turns that towards -X,
  // giving x as -0.565 * 0.622, about -0.351.
  EXPECT_NEAR(sun_forward.y, std::sin(-0.9f), 1e-6f);
  EXPECT_NEAR(sun_forward.x, -std::sin(0.6f) * std::cos(-0.9f), 1e-6f);

  const auto& cube = scene[2];
  EXPECT_EQ(cube.transform.translation, glm::vec3(0.0f, 0.75f, 0.0f));
  EXPECT_EQ(cube.transform.scale, glm::vec3(1.2f));
  ASSERT_TRUE(cube.model && cube.script);
  EXPECT_EQ(cube.model->color, glm::vec4(0.76f, 0.66f, 1.0f, 1.0f));
  EXPECT_EQ(cube.script->path, "scripts/spinner.x");
  EXPECT_TRUE(cube.script->values.empty());

  const auto explorer = terrain_starter_scene();
  ASSERT_TRUE(explorer[0].script);
  EXPECT_EQ(explorer[0].script->path, "scripts/FreeCamera.x");
  EXPECT_EQ(explorer[0].transform.translation, glm::vec3(0.0f, 9.0f, 22.0f));
  ASSERT_TRUE(explorer[2].terrain);
  const auto& terrain = *explorer[2].terrain;
  EXPECT_EQ(terrain.resolution, 129u);
  ASSERT_EQ(terrain.heights.size(), 129u * 129u);
  // Generates the heights again in a copy with the same resolution. Equal results pin the
  // arguments the scene was built with and show that generation is repeatable.
  gs::terrain::Terrain seeded = terrain;
  gs::terrain::generate_terrain_heights(seeded, 7, 7.0f, 0.55f, 0.0f, 0.0f);
  EXPECT_EQ(seeded.heights, terrain.heights);
  // With 129 samples to a side, index 129 * 64 + 64 = 8320 is the middle one. The comparison above
  // would also pass if generation left everything at zero; this rules that out.
  EXPECT_NE(terrain.heights[129 * 64 + 64], 0.0f);

  const auto diagram = diagram_starter_scene();
  ASSERT_EQ(diagram.size(), 4u);
  ASSERT_TRUE(diagram[2].diagram && diagram[3].model);
  EXPECT_EQ(diagram[2].diagram->graph, "diagrams/lift.zdiagram");
  EXPECT_EQ(diagram[3].model->mesh, gs::MeshKind::Plane);
  EXPECT_EQ(diagram[3].transform.scale, glm::vec3(8.0f, 1.0f, 8.0f));
}

TEST_F(TemplatesTest, TheLiftDiagramAndThePlayerScriptAreComplete) {
  const fs::path root = dir_.path() / "diagram";
  ASSERT_TRUE(create_project_from_template(root, {"Game", 1280, 720, true, ProjectTemplate::DiagramStarter}));
  auto graph = zem_diagram::read_diagram_json(read(root / "diagrams/lift.zdiagram"));
  ASSERT_TRUE(graph) << graph.error().to_string();
  // Adds one failure for each issue, so a broken diagram shows all its problems in one run.
  for (const auto& issue : zem_diagram::validate_diagram(*graph, zem_diagram::GameData{}))
    ADD_FAILURE() << issue.message << (issue.node ? " on node " + std::to_string(*issue.node) : "");
  ASSERT_EQ(graph->nodes.size(), 3u);
  EXPECT_EQ(graph->nodes[1].inputs.at("destination"), zem_diagram::Value(glm::vec3(0.0f, 2.5f, 0.0f)));
  ASSERT_EQ(graph->links.size(), 2u);
  EXPECT_EQ(graph->links[1], (zem_diagram::Link{{2, "completed"}, {3, "exec"}}));

  const fs::path game2d = dir_.path() / "2d";
  ASSERT_TRUE(create_project_from_template(game2d, {"Game", 1280, 720, true, ProjectTemplate::Starter2d}));
  const std::string player = read(game2d / "scripts/player.x");
  EXPECT_TRUE(
      player.starts_with("# Player: attach this script to an entity in the inspector.\nTAKE Transform, Input, Time\n"));
  EXPECT_NE(player.find("CREATE Player["), std::string::npos);
  EXPECT_NE(player.find("DISPLAY[\"Player ready\"]"), std::string::npos);
  // No literal NAME may be left where the type name Player belongs.
  EXPECT_EQ(player.find("NAME"), std::string::npos);
  // The typed name becomes Straße2, so the parser must also accept a type name with a letter
  // outside ASCII.
  EXPECT_FALSE(zem_script::check_script("scripts/x.x", new_script_text(script_type_name("straße 2"))));
}

TEST_F(TemplatesTest, AFolderThatHoldsAnythingIsRefused) {
  const fs::path root = dir_.path() / "taken";
  fs::create_directories(root);
  // A single dot file is enough for the folder to count as not empty. The temporary stream closes
  // at the end of the statement, so the text is on disk before the call.
  std::ofstream(root / ".hidden") << "keep me";
  auto made = create_project_from_template(root, {"Game", 1280, 720, true, ProjectTemplate::Starter3d});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), root.string() + " isn't empty. Pick a new folder name.");
  // The refusal has to come before anything is written, or template files would appear next to
  // this one.
  EXPECT_EQ(files_under(root), std::set<std::string>{".hidden"});
  EXPECT_EQ(read(root / ".hidden"), "keep me");

  // A file where the folder should be cannot be listed.
  std::ofstream(dir_.path() / "file") << "x";
  EXPECT_FALSE(create_project_from_template(dir_.path() / "file", {"Game", 1280, 720, true, ProjectTemplate::Empty2d}));
  EXPECT_EQ(read(dir_.path() / "file"), "x");
}

}  // namespace
}  // namespace zem_editor
