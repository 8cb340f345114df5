#include "zem_editor_kit/model_placement.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zem_base/testing/scoped_env.hpp"
#include "zem_core/console.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_model/testing/import_fixture.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_ecs::Entity;

// The objects of the editor's World named `name`.
std::vector<Entity> objects_named(const EditorState& state, std::string_view name) {
  std::vector<Entity> out;
  const zem_ecs::World& world = state.app->world;
  // Entities without a Name are skipped. Returning the full list lets a test tell "not placed"
  // from "placed twice".
  for (Entity e : world.alive_entities())
    if (auto n = world.get<zem_scene::Name>(e); n && n->text == name) out.push_back(e);
  return out;
}

// Looks in the editor's own file list, not on disk, so it also shows whether that list was brought
// up to date.
bool listed(const EditorState& state, std::string_view path) {
  return std::find(state.files.begin(), state.files.end(), path) != state.files.end();
}

std::vector<std::string> console_lines(const EditorState& state, std::string_view source, std::uint8_t level) {
  std::vector<std::string> out;
  // The level must match exactly; the tests below use 1 for warnings and 2 for errors.
  for (const auto& line : state.app->world.resource<zem_core::Console>()->lines)
    if (line.source == source && line.level == level) out.push_back(line.text);
  return out;
}

// ------------------------------------------------------------ model objects

TEST(AssetObjectName, TheFileStemOrTheFallback) {
  struct Case {
    std::string_view path;
    std::string_view name;
  };
  // Only the last extension is dropped, and a dot that starts the name does not begin one. A path
  // with no file name gives the fallback, as does the last case, whose lone 0xE9 byte is not valid
  // UTF-8.
  const Case cases[] = {
      {"models/chair/chair.zmodel", "chair"},
      {"sprites/hero.walk.png", "hero.walk"},
      {"models/.hidden", ".hidden"},
      {"models/.tree.obj", ".tree"},
      {"tree", "tree"},
      {"models/", "Model"},
      {"", "Model"},
      {"models/caf\xE9.obj", "Model"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_object_name(c.path, "Model"), c.name) << c.path;
}

class ModelObjects : public testing::ProjectFixture {
protected:
  void SetUp() override {
    open();
    put("models/tri.obj", testing::kPlainObj);
  }
};

TEST_F(ModelObjects, AnObjIsPlacedAsANewSelectedObjectAndFramed) {
  EditorView view;
  // Framing is cleared so that a value found later can only have come from placing the model.
  view.camera.framing.reset();
  const std::size_t roots = zem_scene::count_root_entities(state_.app->world);
  ASSERT_TRUE(add_model_object(state_, view, "models/tri.obj"));

  const auto placed = objects_named(state_, "tri");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(state_.selection, placed[0]);
  EXPECT_EQ(zem_scene::count_root_entities(state_.app->world), roots + 1);
  // A new object goes after the existing roots, so it is the last one.
  EXPECT_EQ(zem_scene::root_entities(state_.app->world).back(), placed[0]);
  zem_gamesys::Model expected;
  // The mesh kind stays Cube even though a mesh asset is set. The whole component is compared, so
  // the fields not assigned here must hold their defaults.
  expected.mesh = zem_gamesys::MeshKind::Cube;
  expected.mesh_asset = "models/tri.obj";
  expected.color = {1.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(state_.app->world.get_cloned<zem_gamesys::Model>(placed[0]), expected);

  // Framed around the model's own bounds: the triangle (0,0,0) (1,0,0)
  // (0,1,0) placed at the object's position.
  ASSERT_TRUE(view.camera.framing);
  // glm stores matrices by column, so column 3 is the translation. The triangle's box runs from
  // (0,0,0) to (1,1,0), which puts its centre at (0.5, 0.5, 0) from there.
  const glm::vec3 at = state_.app->world.get<zem_scene::GlobalTransform>(placed[0])->matrix[3];
  const glm::vec3 centre = view.camera.framing->centre;
  EXPECT_NEAR(centre.x, at.x + 0.5f, 1e-4f);
  EXPECT_NEAR(centre.y, at.y + 0.5f, 1e-4f);
  EXPECT_NEAR(centre.z, at.z, 1e-4f);
}

TEST_F(ModelObjects, RefusalsCreateNothing) {
  EditorView view;
  // The face refers to vertices 1 to 3 but the file defines none, so it is read and then rejected
  // while loading.
  put("models/broken.obj", "f 1 2 3\n");
  put("models/bad/bad.zmodel", "{}");
  struct Case {
    std::string_view path;
    bool playing;
    bool project;
    std::string error;
  };
  const std::string root = project_.string();
  const Case cases[] = {
      // Refused before any file is read.
      {"models/none.obj", true, true, "Stop play mode before placing a model"},
      {"models/none.obj", false, false, "No project open"},
      // The readers' own messages.
      {"models/none.obj", false, true, "reading " + root + "/models/none.obj: No such file or directory"},
      {"../outside.obj", false, true, "resource path `../outside.obj` must stay inside the project"},
      {"models/broken.obj", false, true, "loading " + root + "/models/broken.obj: OBJ line 1: face index out of range"},
      {"models/bad/bad.zmodel", false, true,
       "reading imported model manifest: missing field `materials` at line 1 column 2"},
  };
  const std::size_t before = state_.app->world.alive_entities().size();
  const auto selection = state_.selection;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The project is held here while a case runs without one, and moved back so that the next case
    // starts from an open project.
    auto project = state_.project;
    if (!c.project) state_.project.reset();
    state_.playing = c.playing;
    auto placed = add_model_object(state_, view, c.path);
    state_.playing = false;
    state_.project = std::move(project);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().to_string(), c.error);
    // The count covers all entities, so an object left half built by a refusal would show up even
    // without a name.
    EXPECT_EQ(state_.app->world.alive_entities().size(), before);
    EXPECT_EQ(state_.selection, selection);
  }
}

// ------------------------------------------------------------ imports

// A project opened in the editor, a model file outside it, and the
// stand-in Blender that converts it.
class ModelImports : public testing::ProjectFixture {
protected:
  void SetUp() override {
    open();
    // The source sits outside the project folder, so a model found inside the project later must
    // have been put there by the import.
    fs::create_directories(dir_.path() / "outside");
    std::ofstream(dir_.path() / "outside/chair.glb") << "glb";
    blender_ = script("blender", stand_in_.copy_asset());
  }

  fs::path script(const std::string& name, std::string_view body) const {
    return testing::write_script(dir_.path() / "bin", name, body);
  }

  // Polls as the frame does until every queued import has come back.
  bool poll_until_done() {
    // Remembers an arrival from any round, since the last poll alone may have nothing to report.
    bool arrived = false;
    // At most 6000 rounds of 10 ms, about a minute, so a stuck conversion ends the wait instead of
    // hanging the test. If no import was ever started the loop does not run.
    for (int i = 0; i < 6000 && state_.model_import && state_.model_import->pending > 0; ++i) {
      // poll_imports stands on the left of || so that it is called on every round; the other way
      // round, polling would stop after the first arrival.
      arrived = poll_imports(state_, view_) || arrived;
      if (state_.model_import->pending > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return arrived;
  }

  fs::path chair() const { return dir_.path() / "outside/chair.glb"; }

  EditorView view_;

  // dir_ belongs to the base fixture and is therefore built before this member uses it.
  testing::StandInBlender stand_in_{dir_.path()};
  fs::path blender_;
};

TEST_F(ModelImports, AModelQueuedWhileASceneIsOpenIsPlacedThereWhenItArrives) {
  EditorView view;
  zem::testing::ScopedEnv blender("ZEM_BLENDER", blender_.string());
  ASSERT_EQ(state_.scene_path, "main.zscene");
  EXPECT_FALSE(poll_imports(state_, view)) << "nothing started, nothing arrives";

  ASSERT_TRUE(import_model_file(state_, chair(), true));
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "Importing chair.glb…");
  // Queueing places nothing by itself; the object appears once a poll collects the result.
  EXPECT_TRUE(objects_named(state_, "chair").empty());

  EXPECT_TRUE(poll_until_done());
  const std::string model = "models/chair/chair.zmodel";
  EXPECT_TRUE(fs::is_regular_file(project_ / model));
  EXPECT_TRUE(listed(state_, model));
  EXPECT_EQ(state_.status->text, model + " is available under Assets → Models");
  const auto placed = objects_named(state_, "chair");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(state_.selection, placed[0]);
  EXPECT_EQ(state_.app->world.get<zem_gamesys::Model>(placed[0])->mesh_asset, model);
  // The manifest's warnings reach the Console when the model is placed.
  EXPECT_EQ(console_lines(state_, "models", 1), std::vector<std::string>{"a warning"});
  // A result is handed over once, so a further poll has nothing to report.
  EXPECT_FALSE(poll_imports(state_, view));

  // Without placement the model is only imported.
  ASSERT_TRUE(import_model_file(state_, chair(), false));
  poll_until_done();
  EXPECT_TRUE(listed(state_, "models/chair-2/chair-2.zmodel"));
  EXPECT_TRUE(objects_named(state_, "chair-2").empty());
}

TEST_F(ModelImports, AResultForASceneNoLongerOpenOrWhilePlayingIsOnlyImported) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", blender_.string());
  struct Case {
    const char* what;
    void (*after_queueing)(EditorState&);
    const char* model;
  };
  // Both cases import the same file into the same project, so the second result is named
  // "chair-2"; reordering the cases would swap the expected paths.
  const Case cases[] = {
      {"another scene opened", [](EditorState& s) { new_scene(s, "other.zscene"); }, "models/chair/chair.zmodel"},
      {"playing", [](EditorState& s) { start_play(s); }, "models/chair-2/chair-2.zmodel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(import_model_file(state_, chair(), true));
    // The state changes after queueing but before the first poll, so the result always meets the
    // changed state.
    c.after_queueing(state_);
    EXPECT_TRUE(poll_until_done());
    EXPECT_TRUE(listed(state_, c.model));
    ASSERT_TRUE(state_.status);
    EXPECT_EQ(state_.status->text, std::string(c.model) + " is available under Assets → Models");
    EXPECT_TRUE(objects_named(state_, "chair").empty());
    EXPECT_TRUE(objects_named(state_, "chair-2").empty());
  }
  // The last case leaves play mode running through its checks, so it is stopped here.
  stop_play(state_);
}

TEST_F(ModelImports, AResultForAnotherProjectIsDroppedAndErrorsAreReported) {
  zem::testing::ScopedEnv blender("ZEM_BLENDER", blender_.string());
  ASSERT_TRUE(import_model_file(state_, chair(), true));
  NewProjectOptions options;
  options.title = "Other";
  ASSERT_TRUE(create_project_from_template(dir_.path() / "other", options));
  ASSERT_TRUE(open_project(state_, dir_.path() / "other"));
  // Opening a project may set a status of its own; clearing it means that one found after polling
  // came from the import.
  state_.status.reset();
  const std::size_t errors = state_.app->world.resource<zem_core::Console>()->errors;

  // A dropped result still counts as an arrival and lowers the pending count, otherwise this wait
  // would run to its limit.
  EXPECT_TRUE(poll_until_done());
  // project_ still names the first project's folder, although the editor now has the other one
  // open.
  EXPECT_TRUE(fs::is_regular_file(project_ / "models/chair/chair.zmodel")) << "imported into the first project";
  EXPECT_FALSE(listed(state_, "models/chair/chair.zmodel"));
  EXPECT_FALSE(state_.status);
  EXPECT_TRUE(objects_named(state_, "chair").empty());
  EXPECT_EQ(state_.app->world.resource<zem_core::Console>()->errors, errors);

  // A failed conversion is reported with the file it was for.
  zem::testing::ScopedEnv failing("ZEM_BLENDER", script("failing", "exit 3\n").string());
  ASSERT_TRUE(import_model_file(state_, chair(), true));
  EXPECT_TRUE(poll_until_done());
  ASSERT_TRUE(state_.status);
  EXPECT_TRUE(state_.status->text.starts_with("importing " + chair().string() + ": ")) << state_.status->text;
  // The failure goes to both the status and the Console with the same text.
  EXPECT_EQ(console_lines(state_, "editor", 2).back(), state_.status->text);
  EXPECT_TRUE(objects_named(state_, "chair").empty());
}

TEST_F(ModelImports, ImportsAreRefusedWithoutAProjectOrAModelFile) {
  std::ofstream(dir_.path() / "outside/chair.zip") << "zip";
  EXPECT_EQ(import_model_file(state_, dir_.path() / "outside/chair.zip", true).error().to_string(),
            "Zem can import OBJ, GLB, GLTF, FBX, USDZ and STL model files");
  // The zip was refused while a project was open, and the next call uses an accepted file type, so
  // each refusal has a single cause.
  state_.project.reset();
  EXPECT_EQ(import_model_file(state_, chair(), true).error().to_string(), "Open a project before importing a model");
  EXPECT_FALSE(state_.model_import) << "no worker started for a refused import";
}

}  // namespace
}  // namespace zem_editor
