/*
 * Tests the logic behind the asset list: how files are grouped and filtered, what a click on a
 * file does, how Fabs are placed, and how a rename begins. The grouping and rename tests call
 * plain functions on small tables. The click test registers its own rows and reads the status text
 * to see which one ran. The Fab tests use a project fixture, since they save, read and spawn real
 * objects.
 */
#include "zem_editor_assets/assets_panel.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zem_core/console.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

using zem_ecs::Entity;

// The groups' names with their file counts, in order.
std::vector<std::pair<std::string, std::size_t>> shown(const std::vector<AssetGroup>& groups) {
  // Reduces each group to its label and count, so that a failed comparison prints something
  // readable.
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const AssetGroup& g : groups) out.emplace_back(std::string(g.kind->label), g.files.size());
  return out;
}

TEST(AssetGroups, WhatShowsForAFilter) {
  using Shown = std::vector<std::pair<std::string, std::size_t>>;
  // Eight files, of which the unfiltered case counts seven: "zem.project" belongs to no group.
  const std::vector<std::string> starter{"LEVEL.ZSCENE", "main.zscene",    "music/theme.ogg",  "notes.md",
                                         "scripts/a.x",  "sounds/hit.wav", "sprites/hero.png", "zem.project"};
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string search;  // as typed in the header
    Shown groups;
  };
  // Without a filter, Scenes, Scripts, Interface and Models show even when empty, while the other
  // groups need a file. With a filter, only groups with a match remain. "sounds" also finds
  // "music/theme.ogg", whose path lacks the word, because the group's name counts. "hero theme"
  // finds nothing, as the two words sit in different files.
  const Case cases[] = {
      {"no files", {}, "", {{"Scenes", 0}, {"Scripts", 0}, {"Interface", 0}, {"Models", 0}}},
      {"spaces count as no filter", {}, "   ", {{"Scenes", 0}, {"Scripts", 0}, {"Interface", 0}, {"Models", 0}}},
      {"every kind in order, capitals included",
       starter,
       "",
       {{"Scenes", 2}, {"Scripts", 1}, {"Interface", 0}, {"Sprites", 1}, {"Models", 0}, {"Sounds", 2}, {"Data", 1}}},
      {"nothing matches", starter, "zzz", {}},
      {"a word of the path, any case", starter, "Level", {{"Scenes", 1}}},
      {"a group's name finds its files", starter, "sounds", {{"Sounds", 2}}},
      {"two words: one in the group's name, one in the path", starter, "sounds hit", {{"Sounds", 1}}},
      {"two words both needed", starter, "hero theme", {}},
  };
  for (const Case& c : cases) {
    // The search goes through object_filter_text first, which is why a search of spaces can be
    // expected to act like an empty one.
    EXPECT_EQ(shown(asset_groups(c.files, object_filter_text(c.search))), c.groups) << c.what;
  }
}

TEST(AssetGroups, RowsPointIntoTheFileListInItsOrder) {
  const std::vector<std::string> files{"b.x", "a/c.x", "d.png"};
  const std::vector<AssetGroup> groups = asset_groups(files, "");
  // Scripts is second because the empty Scenes group still comes first.
  ASSERT_EQ(groups[1].kind->label, "Scripts");
  ASSERT_EQ(groups[1].files.size(), 2u);
  // Compares addresses, not text: the groups point into the caller's list, which has to stay alive
  // and unchanged while they are in use.
  EXPECT_EQ(groups[1].files[0], &files[0]);
  EXPECT_EQ(groups[1].files[1], &files[1]);
}

TEST(UsableModel, ObjFilesAndImportedManifestsOnly) {
  EXPECT_TRUE(usable_model("models/crate.obj"));
  // The extension is matched in any case.
  EXPECT_TRUE(usable_model("models/CRATE.OBJ"));
  EXPECT_TRUE(usable_model("models/chair/chair.zmodel"));
  EXPECT_FALSE(usable_model("models/chair.glb"));
  EXPECT_FALSE(usable_model("models/chair.fbx"));
}

// ---- A click by the kinds' rows ----

// A kind whose row opens its files takes the click; the others go to the
// Preview.
TEST(AssetClick, AKindWithItsOwnOpenerIsNotPreviewed) {
  static constexpr AssetKindSpec kRows[] = {
      {.kind = AssetKind::Data,
       .open = [](EditorContext& ctx,
                  std::string_view path) { set_status_text(ctx.doc(), "opened " + std::string(path)); }},
  };
  // A document that takes every file, as the Preview does.
  static constexpr DocumentSpec kPreview[] = {
      {.tab_title = "Preview",
       .mark = "open_preview",
       .is_open = [](const EditorContext&) { return false; },
       .open_path =
           [](EditorContext& ctx, std::string_view path) {
             set_status_text(ctx.doc(), "previewed " + std::string(path));
             return true;
           }},
  };
  FeatureRegistry registry;
  registry.add(kRows);
  registry.add(kPreview);
  EditorState state = new_editor_state();
  EditorContext ctx(registry, state);
  // Only Data has a row with an opener here, so the script and the sprite fall through to the
  // Preview document.
  const std::pair<std::string, std::string> cases[] = {
      {"notes.md", "opened notes.md"},
      {"scripts/a.x", "previewed scripts/a.x"},
      {"sprites/b.png", "previewed sprites/b.png"},
  };
  for (const auto& [path, status] : cases) {
    apply_asset_click(ctx, AssetClick{file_kind(path), path, false});
    ASSERT_TRUE(state.status) << path;
    EXPECT_EQ(state.status->text, status);
  }
}

// ---- Fabs ----

class Fabs : public testing::ProjectFixture {
public:
  // Handed to place_fab in the test that calls it directly. The click test uses the view of its
  // own context instead.
  EditorView view_;
};

TEST_F(Fabs, ADoubleClickedFabIsPlacedAtTheCameraTargetAndSelected) {
  open();
  // A Fab made from an object with a child.
  const Entity door = add_object(state_, ObjectKind::Cube);
  state_.app->world.get_mut<zem_scene::Name>(door)->text = "Door";
  add_object(state_, ObjectKind::Light, door);
  auto saved = save_as_fab(state_, door);
  ASSERT_TRUE(saved) << saved.error().to_string();
  // With the original gone, an object named "Door" can only have come from the Fab.
  delete_object(state_, door);
  refresh_file_list(state_, true);
  FeatureRegistry registry;
  EditorContext ctx(registry, state_);
  // Away from the origin, so a Fab left at its default place would fail the check on its
  // translation.
  ctx.view().camera.camera.target = {3.0f, 0.0f, -2.0f};
  const FileKind* fabs = file_kind(saved->path);
  ASSERT_TRUE(fabs);
  apply_asset_click(ctx, AssetClick{fabs, saved->path, false});
  // The selection may be empty or point at the deleted object, so both are ruled out before the
  // name is read.
  EXPECT_FALSE(state_.selection && state_.app->world.is_alive(*state_.selection) &&
               state_.app->world.get<zem_scene::Name>(*state_.selection)->text == "Door")
      << "one click previews";
  apply_asset_click(ctx, AssetClick{fabs, saved->path, true});
  ASSERT_TRUE(state_.selection);
  const zem_ecs::World& world = state_.app->world;
  EXPECT_EQ(world.get<zem_scene::Name>(*state_.selection)->text, "Door");
  EXPECT_EQ(world.get<zem_scene::Transform>(*state_.selection)->translation, glm::vec3(3.0f, 0.0f, -2.0f));
  // The light added under the door has to be saved and placed along with it.
  EXPECT_EQ(zem_scene::children_of(world, *state_.selection).size(), 1u);
  const std::vector<Entity> roots = zem_scene::root_entities(world);
  // The door was deleted and another root added, so a gap or a repeated number in the order would
  // show up here.
  for (std::size_t i = 0; i < roots.size(); ++i)
    EXPECT_EQ(world.get<zem_scene::RootOrder>(roots[i])->value, i) << "roots numbered in order";
}

TEST_F(Fabs, EmptyBrokenAndPlayingFabsAreReported) {
  // A well-formed scene file with no objects in it, in contrast to the next one, which cannot be
  // parsed.
  put("fabs/empty.zfab", zem_gamesys::scene_file::write_scene_file({}));
  put("fabs/broken.zfab", "{ not json");
  open();
  // Compared once at the end, so it covers all three refusals together.
  const std::size_t before = state_.app->world.live_count();
  const auto error_after = [&](std::string_view path) {
    place_fab(state_, view_, path);
    auto console = state_.app->world.try_resource<zem_core::Console>();
    // Takes the newest console line, which relies on place_fab having written at least one.
    return console->lines.back().text;
  };
  EXPECT_EQ(error_after("fabs/empty.zfab"), "That Fab is empty");
  // The exact message is left open. As the line before it was the one for an empty Fab, this also
  // shows that a new line was written.
  EXPECT_NE(error_after("fabs/broken.zfab"), "That Fab is empty");
  state_.playing = true;
  // The same empty file now gives a different message, so play mode is checked before the contents
  // matter.
  EXPECT_EQ(error_after("fabs/empty.zfab"), "Stop play mode before placing a Fab");
  EXPECT_EQ(state_.app->world.live_count(), before) << "nothing spawned";
}

// ---- Rename ----

TEST(BeginAssetRename, StartsFromTheStem) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // Only the last suffix goes, so "a/b.tar.gz" starts from "b.tar". A name that begins with its
  // only dot is kept whole, and a dot at the end is dropped.
  const Case cases[] = {
      {"scripts/player.x", "player"},
      {"scenes/.hidden", ".hidden"},
      {"a/b.tar.gz", "b.tar"},
      {"notes", "notes"},
      {"scripts/..", ""},
      {"dots.", "dots"},
  };
  for (const Case& c : cases) {
    AssetsState assets;
    // Starts from a rename of another file, with the focus off and an error showing, so each field
    // checked below has to be replaced. Unlike open_rename_modal, this function clears the error.
    assets.rename = RenameModal{"old.x", "old", false};
    assets.rename_error = "taken";
    begin_asset_rename(assets, c.path);
    ASSERT_TRUE(assets.rename);
    EXPECT_EQ(assets.rename->path, c.path);
    EXPECT_EQ(assets.rename->name, c.stem) << c.path;
    EXPECT_TRUE(assets.rename->focus_name);
    EXPECT_FALSE(assets.rename_error);
  }
}

}  // namespace
}  // namespace zem_editor
