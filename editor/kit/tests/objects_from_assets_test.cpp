// Sprites and sounds placed from project files, an object's sound, Fabs
// saved from objects, and the texts panels show for objects.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_gamesys/audio.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/post.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace gs = zem_gamesys;
using zem_ecs::Entity;

// The project is opened in SetUp, so state_ already has an app and a world when the helpers run.
// named builds on add_object rather than a bare spawn, because the tests write to the Transform
// that such an object comes with.
class ObjectsFromAssets : public testing::ProjectFixture {
protected:
  void SetUp() override { open(); }
  zem_ecs::World& world() { return state_.app->world; }
  // An absent status reads as an empty string. Tests that must see that nothing was reported look
  // at state_.status itself.
  std::string status() const { return state_.status ? state_.status->text : std::string(); }
  Entity named(std::string name) {
    const Entity e = add_object(state_, ObjectKind::Entity);
    (void)world().insert(e, zem_scene::Name{std::move(name)});
    return e;
  }
};

// A label follows a fixed precedence among components, not the order they were added in. The pairs
// show it: Light beats Model and Camera beats Light when inserted second, while PostVolume beats
// Script, AudioSource beats PostVolume and Sprite beats Model when inserted first.
TEST_F(ObjectsFromAssets, LabelsAndNamesFollowTheFirstComponentThatDecides) {
  const Entity bare = world().spawn_entity();
  const Entity light_model = world().spawn_entity();
  (void)world().insert(light_model, gs::Model{});
  (void)world().insert(light_model, gs::Light{});
  const Entity camera_light = world().spawn_entity();
  (void)world().insert(camera_light, gs::Light{});
  (void)world().insert(camera_light, gs::Camera{});
  const Entity script = world().spawn_entity();
  (void)world().insert(script, gs::Script{});
  const Entity volume = world().spawn_entity();
  (void)world().insert(volume, gs::post::PostVolume{});
  (void)world().insert(volume, gs::Script{});
  const Entity sound = world().spawn_entity();
  (void)world().insert(sound, gs::audio::AudioSource{});
  (void)world().insert(sound, gs::post::PostVolume{});
  // The empty Name must count as no name at all, so the expected display name is the fallback
  // "Entity" rather than a blank.
  const Entity sprite = world().spawn_entity();
  (void)world().insert(sprite, gs::Sprite{});
  (void)world().insert(sprite, gs::Model{});
  (void)world().insert(sprite, zem_scene::Name{""});
  const Entity hero = world().spawn_entity();
  (void)world().insert(hero, zem_scene::Name{"Hero"});

  struct Case {
    Entity entity;
    std::string_view label;
    std::string_view name;
  };
  const Case cases[] = {
      {bare, "EMPTY", "Entity"},    {light_model, "LIGHT", "Entity"}, {camera_light, "CAMERA", "Entity"},
      {script, "SCRIPT", "Entity"}, {volume, "VOLUME", "Entity"},     {sound, "SOUND", "Entity"},
      {sprite, "SPRITE", "Entity"}, {hero, "EMPTY", "Hero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(object_kind_label(world(), c.entity), c.label) << c.name;
    EXPECT_EQ(object_display_name(world(), c.entity), c.name);
  }
}

// The name is the last path part without its last extension: "sprites/hero.walk.png" gives
// "hero.walk.png" and then "hero.walk", so an earlier dot stays in the name.
TEST_F(ObjectsFromAssets, SpritesAndSoundsAreNamedAfterTheirFileAndPlaced) {
  const Entity hero = add_sprite_object(state_, "sprites/hero.walk.png", glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(state_.selection, hero);
  EXPECT_EQ(object_display_name(world(), hero), "hero.walk");
  // Comparing the whole component also checks that nothing but the texture differs from a default
  // Sprite.
  EXPECT_EQ(world().get_cloned<gs::Sprite>(hero), (gs::Sprite{.texture = "sprites/hero.walk.png"}));
  EXPECT_EQ(world().get<zem_scene::Transform>(hero)->translation, glm::vec3(1.0f, 2.0f, 3.0f));

  // Cutting the extension off ".png" would leave nothing, so the whole file name is kept.
  const Entity hidden = add_sprite_object(state_, "sprites/.png");
  EXPECT_EQ(object_display_name(world(), hidden), ".png");
  // A path that ends in a slash has no file name to use, so the name falls back to the kind of
  // object.
  const Entity nameless = add_sprite_object(state_, "sprites/");
  EXPECT_EQ(object_display_name(world(), nameless), "Sprite");

  // The upper-case extension is dropped from the name, but the clip below keeps the path exactly
  // as it was given.
  const Entity theme = add_sound_object(state_, "sounds/Theme.MP3", glm::vec3(0.0f, 0.0f, -4.0f));
  EXPECT_EQ(state_.selection, theme);
  EXPECT_EQ(object_display_name(world(), theme), "Theme");
  auto source = world().get_cloned<gs::audio::AudioSource>(theme);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->clip, "sounds/Theme.MP3");
  EXPECT_EQ(world().get<zem_scene::Transform>(theme)->translation, glm::vec3(0.0f, 0.0f, -4.0f));
  EXPECT_EQ(object_display_name(world(), add_sound_object(state_, "")), "Sound");
}

TEST_F(ObjectsFromAssets, ObjectSoundsAreSpatialExceptOnCameras) {
  const Entity camera = add_object(state_, ObjectKind::Camera);
  const Entity box = named("Box");
  const Entity speaker = add_sound_object(state_, "sounds/old.wav");
  // A volume set by hand gives the later change of clip something it could lose.
  world().get_mut<gs::audio::AudioSource>(speaker)->volume = 0.25f;

  set_object_sound(state_, camera, "sounds/a.wav");
  EXPECT_EQ(world().get_cloned<gs::audio::AudioSource>(camera),
            (gs::audio::AudioSource{.clip = "sounds/a.wav", .spatial = false}));
  // The speaker was added last and sounds select what they add, so finding the camera selected
  // shows that setting a sound selects its object.
  EXPECT_EQ(state_.selection, camera);
  EXPECT_EQ(status(), object_display_name(world(), camera) + " now plays sounds/a.wav");

  set_object_sound(state_, box, "sounds/b.wav");
  EXPECT_EQ(world().get_cloned<gs::audio::AudioSource>(box),
            (gs::audio::AudioSource{.clip = "sounds/b.wav", .spatial = true}));
  EXPECT_EQ(status(), "Box now plays sounds/b.wav");

  // An existing source keeps its settings; only the clip changes.
  set_object_sound(state_, speaker, "sounds/new.wav");
  auto kept = world().get_cloned<gs::audio::AudioSource>(speaker);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->clip, "sounds/new.wav");
  EXPECT_EQ(kept->volume, 0.25f);

  // A stale handle is left alone.
  const Entity gone = named("Gone");
  // From here on the handle refers to an entity that no longer exists.
  ASSERT_TRUE(world().despawn_entity(gone));
  // The earlier calls leave a status behind, which would hide whether the call on the stale handle
  // reports anything.
  state_.status.reset();
  set_object_sound(state_, gone, "sounds/c.wav");
  EXPECT_FALSE(state_.status);
}

// Saving moves only the root to the origin. Its scale and the child's translation, which is
// relative to the parent, stay as they are. The colon becomes an underscore in the file name and
// in the INVOKE name, while the entity inside the file is still called "Door: red".
TEST_F(ObjectsFromAssets, FabsHoldTheObjectAtTheOriginWithItsChildren) {
  const Entity door = named("Door: red");
  world().get_mut<zem_scene::Transform>(door)->translation = glm::vec3(5.0f, 6.0f, 7.0f);
  world().get_mut<zem_scene::Transform>(door)->scale = glm::vec3(2.0f);
  const Entity knob = add_object(state_, ObjectKind::Sphere, door);
  (void)world().insert(knob, zem_scene::Name{"Knob"});
  world().get_mut<zem_scene::Transform>(knob)->translation = glm::vec3(0.5f, 0.0f, 0.0f);

  auto saved = save_as_fab(state_, door);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(*saved, (FabSave{"fabs/Door_ red.zfab", false}));
  EXPECT_EQ(status(), "Saved fabs/Door_ red.zfab: place it from Assets → Fabs, or spawn it with INVOKE(\"Door_ red\")");
  // The project's file list must know the new file as soon as the save returns, with no rescan in
  // between.
  EXPECT_NE(std::find(state_.files.begin(), state_.files.end(), "fabs/Door_ red.zfab"), state_.files.end());

  auto fab = gs::scene_file::parse_scene_file(read("fabs/Door_ red.zfab"));
  ASSERT_TRUE(fab) << fab.error().to_string();
  // The checks below index both entities, so a wrong count has to end the test here.
  ASSERT_EQ(fab->entities.size(), 2u);
  EXPECT_EQ(fab->entities[0].name, "Door: red");
  EXPECT_EQ(fab->entities[0].transform.translation, glm::vec3(0.0f));
  EXPECT_EQ(fab->entities[0].transform.scale, glm::vec3(2.0f));
  EXPECT_EQ(fab->entities[1].name, "Knob");
  // Parents are linked by the id stored in the file, not by position in the list.
  EXPECT_EQ(fab->entities[1].parent, std::optional<std::uint32_t>(fab->entities[0].id));
  EXPECT_EQ(fab->entities[1].transform.translation, glm::vec3(0.5f, 0.0f, 0.0f));
  EXPECT_EQ(world().get<zem_scene::Transform>(door)->translation, glm::vec3(5.0f, 6.0f, 7.0f)) << "scene untouched";
}

// With no choice given, a name taken by different bytes is reported and nothing is written.
// KeepBoth then picks a numbered name and Replace overwrites. The steps build on each other, since
// later ones compare with the files that earlier ones left.
TEST_F(ObjectsFromAssets, AFabNeverReplacesADifferentFileUnasked) {
  const Entity red = named("Door: red");
  ASSERT_TRUE(save_as_fab(state_, red));
  const fs::path file = project_ / "fabs/Door_ red.zfab";
  const std::string first = read("fabs/Door_ red.zfab");

  // The same bytes again: the file is not rewritten.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Moving the time back a whole day makes any rewrite show, however coarse the file system's
  // timestamps are.
  fs::last_write_time(file, old_time);
  auto again = save_as_fab(state_, red);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, (FabSave{"fabs/Door_ red.zfab", false}));
  EXPECT_EQ(fs::last_write_time(file), old_time);

  // "Door? red" filters to the same name: the caller is asked first.
  const Entity other = named("Door? red");
  // The two objects now differ in name and scale, so their saved bytes differ while their file
  // names clash.
  world().get_mut<zem_scene::Transform>(other)->scale = glm::vec3(3.0f);
  state_.status.reset();
  auto asked = save_as_fab(state_, other);
  // A conflict is not an error: the result holds a value whose path names the file in the way and
  // whose conflict flag is set.
  ASSERT_TRUE(asked) << asked.error().to_string();
  EXPECT_EQ(*asked, (FabSave{"fabs/Door_ red.zfab", true}));
  EXPECT_EQ(read("fabs/Door_ red.zfab"), first);
  EXPECT_FALSE(state_.status);

  auto both = save_as_fab(state_, other, FabConflict::KeepBoth);
  ASSERT_TRUE(both) << both.error().to_string();
  EXPECT_EQ(*both, (FabSave{"fabs/Door_ red-2.zfab", false}));
  EXPECT_EQ(read("fabs/Door_ red.zfab"), first);
  EXPECT_EQ(status(),
            "Saved fabs/Door_ red-2.zfab: place it from Assets → Fabs, or spawn it with INVOKE(\"Door_ red-2\")");
  const std::string second = read("fabs/Door_ red-2.zfab");
  EXPECT_NE(second, first);
  // Kept both again with the same bytes: the copy already made is used.
  auto both_again = save_as_fab(state_, other, FabConflict::KeepBoth);
  ASSERT_TRUE(both_again);
  EXPECT_EQ(both_again->path, "fabs/Door_ red-2.zfab");
  // The search for a free name stops at a numbered copy with equal bytes, so it never reaches -3.
  EXPECT_FALSE(fs::exists(project_ / "fabs/Door_ red-3.zfab"));

  auto replaced = save_as_fab(state_, other, FabConflict::Replace);
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_EQ(*replaced, (FabSave{"fabs/Door_ red.zfab", false}));
  // The first file now equals the -2 copy byte for byte, so the saved content does not depend on
  // the file's own name.
  EXPECT_EQ(read("fabs/Door_ red.zfab"), second);
}

TEST_F(ObjectsFromAssets, FabNamesAndRefusals) {
  // A name of blanks is refused, unlike a missing Name, which is saved under the fallback "Entity"
  // below.
  const Entity spaces = named("  ");
  auto refused = save_as_fab(state_, spaces);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Give the object a name first");

  const Entity unnamed = world().spawn_entity();
  (void)world().insert(unnamed, zem_scene::Transform{});
  auto entity = save_as_fab(state_, unnamed);
  ASSERT_TRUE(entity) << entity.error().to_string();
  EXPECT_EQ(entity->path, "fabs/Entity.zfab");

  // A folder in the way of the file: the error comes back, nothing is
  // written elsewhere.
  fs::create_directories(project_ / "fabs/Blocked.zfab");
  const Entity blocked = named("Blocked");
  // Replace really tries to write and fails on the folder. Ask stops before writing and reports
  // the folder as a conflict, just as it would a different file.
  for (FabConflict choice : {FabConflict::Replace, FabConflict::Ask}) {
    auto failed = save_as_fab(state_, blocked, choice);
    if (choice == FabConflict::Replace) {
      EXPECT_FALSE(failed);
    } else {
      ASSERT_TRUE(failed);
      EXPECT_TRUE(failed->conflict);
    }
  }
  EXPECT_TRUE(fs::is_directory(project_ / "fabs/Blocked.zfab"));

  // A new editor state has an app and a world but no project, so there is no folder to save a Fab
  // in.
  EditorState none = new_editor_state();
  const Entity loose = none.app->world.spawn_entity();
  auto no_project = save_as_fab(none, loose);
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().to_string(), "Open a project first");
}

}  // namespace
}  // namespace zem_editor
