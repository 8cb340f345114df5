/*
 * Checks the texts and openers behind the asset dialogs without drawing a window. Most tests run a
 * table of paths or names through one helper, covering how a path splits into folder, stem and
 * extension and how a typed name becomes a scene path. The last one builds an editor state with no
 * project and expects the dialog for a new asset to stay closed.
 */
#include "zem_editor_assets/asset_dialogs.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {
namespace {

// ---- The dialogs' texts and openers ----

TEST(RenameStem, TheNameFieldStartsFromTheStem) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // Only the last suffix is cut off, a leading dot starts none, and a path that ends in a slash or
  // ".." has no stem.
  const Case cases[] = {
      {"scripts/enemy.x", "enemy"},
      {"scenes/level.backup.zscene", "level.backup"},
      {".env", ".env"},
      {"notes", "notes"},
      {"scripts/", ""},
      {"a/..", ""},
  };
  for (const Case& c : cases) {
    AssetsState assets;
    assets.rename_error = "kept";
    open_rename_modal(assets, c.path);
    ASSERT_TRUE(assets.rename);
    EXPECT_EQ(*assets.rename, (RenameModal{c.path, c.stem, true})) << c.path;
    EXPECT_EQ(assets.rename_error, "kept") << "the opener leaves the error";
  }
}

TEST(RenameTexts, ExtensionAndFolder) {
  struct Case {
    const char* path;
    const char* extension;
    const char* folder;
  };
  // The folder keeps its final slash, and "a/b/c.tar.gz" gives only ".gz" as its extension.
  const Case cases[] = {
      {"scripts/enemy.x", ".x", "scripts/"}, {"notes", "", ""},  {".env", "", ""},
      {"a/b/c.tar.gz", ".gz", "a/b/"},       {"a/..", "", "a/"}, {"main.zscene", ".zscene", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rename_extension_text(c.path), c.extension) << c.path;
    EXPECT_EQ(rename_folder_text(c.path), c.folder) << c.path;
  }
}

TEST(ReferenceNote, NoneOneAndMany) {
  EXPECT_EQ(reference_note(0), "");
  EXPECT_EQ(reference_note(1), " \u00b7 1 reference updated");
  EXPECT_EQ(reference_note(2), " \u00b7 2 references updated");
}

TEST(NewScenePath, NamesBecomeSlugsInScenes) {
  EXPECT_EQ(new_scene_path("Level 2.zscene"), "scenes/level_2.zscene");
  // Repeated suffixes are all removed before one is put back. Below, both dots and the slash of
  // "../x" turn into underscores, so the path stays under "scenes/".
  EXPECT_EQ(new_scene_path("boss.zscene.zscene"), "scenes/boss.zscene");
  EXPECT_EQ(new_scene_path("../x"), "scenes/___x.zscene");
  EXPECT_EQ(new_scene_path("a/b"), "scenes/a_b.zscene");
  EXPECT_EQ(new_scene_path(".zscene"), std::nullopt);
  EXPECT_EQ(new_scene_path(""), std::nullopt);
}

TEST(NewAssetOpener, RefusedWithoutAProject) {
  EditorState state = new_editor_state();
  FeatureRegistry registry;
  EditorContext ctx(registry, state);
  AssetsState& assets = ctx.install_state(AssetsState{});
  for (NewAssetKind kind : {NewAssetKind::Script, NewAssetKind::Scene, NewAssetKind::Interface}) {
    // Cleared each time, so every kind has to set the message itself.
    state.status.reset();
    open_new_asset_modal(ctx, kind);
    EXPECT_FALSE(assets.new_asset_name);
    ASSERT_TRUE(state.status);
    EXPECT_EQ(state.status->text, "Open or create a project first (Project menu)");
  }
}

}  // namespace
}  // namespace zem_editor
