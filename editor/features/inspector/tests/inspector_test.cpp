// The Inspector panel in an open project: the card order, the header and
// its tags, the card header's switch and removal, the card actions and the
// way edits reach the World and the undo history.
#include "zem_editor_inspector/inspector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_inspector/testing/inspector_fixture.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_fog/fog.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_particles/particles.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using testing::InspectorFixture;
using zem_ecs::Entity;
using zem_gamesys::DisabledFeatures;
using zem_gamesys::Tags;
using zem_gamesys::physics::Collider;
using zem_gamesys::physics::RigidBody;

// NaN compares false against everything, itself included, so a range check written with plain
// comparisons can miss it. The range test below therefore uses it next to ordinary out-of-range
// numbers.
constexpr float kInspectorNaN = std::numeric_limits<float>::quiet_NaN();

class Inspector : public InspectorFixture {
protected:
  // Every component of the inspector's cards but the rig and terrain ones.
  Entity select_everything() {
    // No InterfaceAttachment is inserted, yet the order test expects section_camera_interface to
    // stand after the camera, so that card has to appear without an attachment.
    const Entity e = select_new("Everything");
    world().insert(e, default_model());
    world().insert(e, default_sprite());
    world().insert(e, default_particle_emitter());
    world().insert(e, default_fog_emitter());
    world().insert(e, default_camera());
    world().insert(e, default_light());
    world().insert(e, zem_gamesys::shadow::ShadowCaster{});
    world().insert(e, default_shadow_settings());
    world().insert(e, default_collider(std::nullopt));
    world().insert(e, default_rigid_body());
    world().insert(e, default_path_follow());
    world().insert(e, default_audio_source(false));
    world().insert(e, default_post_volume());
    world().insert(e, zem_gamesys::bridge::Diagram{});
    world().insert(e, default_script());
    return e;
  }
  std::vector<std::string> disabled(Entity e) {
    // A missing component and an empty list both come back as an empty vector. Tests that care
    // whether the component itself is gone ask has<DisabledFeatures> instead.
    auto d = world().get<DisabledFeatures>(e);
    return d ? d->names : std::vector<std::string>{};
  }
  // Clicks where no widget stands, taking the keyboard focus away.
  void click_nowhere() { panel.click_at(ImVec2(panel.size.x - 4.0f, panel.size.y - 4.0f)); }
};

TEST_F(Inspector, CardsStandInTheirOrder) {
  select_everything();
  // The panel is made far taller than its cards need, so that they are all laid out in one frame
  // and their positions can be compared without scrolling.
  panel.size = ImVec2(560.0f, 9000.0f);
  panel.frame();
  // The header controls stand inside the panel, right of the title.
  const ImRect remove = *panel.rect("section_remove_model"), off = *panel.rect("section_disabled_model");
  EXPECT_LE(remove.Max.x, panel.size.x);
  EXPECT_LT(off.Max.x, remove.Min.x);
  EXPECT_GT(off.Min.x, panel.rect("section_title_model")->Max.x);
  const std::vector<std::string> order = {
      "inspector_enabled",        "inspector_tags",     "section_transform",     "section_model",
      "section_sprite",           "section_particles",  "section_fog",           "section_camera",
      "section_camera_interface", "section_light",      "section_shadow_caster", "section_shadow_settings",
      "section_collider",         "section_rigid_body", "section_path",          "section_audio",
      "section_post_volume",      "section_diagram",    "section_script",        "add_component_menu"};
  // Starts above the panel's top edge, so the first entry passes even at y = 0. After that each
  // entry must start strictly lower than the one before; two on the same row would fail.
  float last = -1.0f;
  for (const std::string& name : order) {
    const auto r = panel.rect(name);
    // An assertion rather than an expectation, because the rectangle is dereferenced right below.
    ASSERT_TRUE(r) << name;
    EXPECT_GT(r->Min.y, last) << name << " stands below the one before";
    last = r->Min.y;
  }
  EXPECT_FALSE(panel.rect("add_physics_row")) << "the object has a body";
  const ImRect name = *panel.rect("inspector_name"), box = *panel.rect("inspector_enabled");
  // Two vertical spans overlap when each starts before the other ends: a name at 10..30 and a box
  // at 12..28 pass, since 10 < 28 and 30 > 12. The next check adds that the name is to the right.
  EXPECT_TRUE(name.Min.y < box.Max.y && name.Max.y > box.Min.y) << "the name stands beside the enable box";
  EXPECT_GT(panel.rect("inspector_name")->Min.x, panel.rect("inspector_enabled")->Max.x);
}

TEST_F(Inspector, NothingSelectedShowsTheEmptyState) {
  panel.frame();
  EXPECT_TRUE(panel.rect("inspector_empty"));
  EXPECT_FALSE(panel.rect("add_component_menu"));
  // A despawned selection is no selection.
  const Entity e = select_new("Gone");
  EXPECT_FALSE(panel.shows("inspector_empty"));
  // The selection still holds the handle of the despawned entity, so the panel has to ask the
  // World whether it is alive and not just whether a selection is set.
  world().despawn_entity(e);
  EXPECT_TRUE(panel.shows("inspector_empty"));
}

TEST_F(Inspector, AddPhysicsGivesAColliderOnlyObjectADynamicBody) {
  const Entity e = select_new("Crate");
  world().insert(e, default_collider(std::nullopt));
  panel.frame();
  // The row is offered for a collider without a body. Once the click has inserted the body, the
  // row gives way to the rigid body card, as the last two checks require.
  const auto row = panel.rect("add_physics_row");
  ASSERT_TRUE(row);
  EXPECT_GT(row->Min.y, panel.rect("section_collider")->Min.y);
  EXPECT_FALSE(panel.rect("section_rigid_body"));

  panel.click("add_physics_row");
  const auto body = world().get_cloned<RigidBody>(e);
  ASSERT_TRUE(body);
  // Compared with the fixture's own constant and not with default_rigid_body(), so a change to
  // either the button's body or the menu's default has to be made knowingly.
  EXPECT_EQ(*body, testing::kAddedBody);
  EXPECT_TRUE(card("rigid_body"));
  EXPECT_FALSE(panel.rect("add_physics_row"));
}

TEST_F(Inspector, TagsAreCommittedWhenTheFieldLetsGo) {
  struct Case {
    const char* typed;
    std::vector<std::string> stored;  // empty: no Tags
  };
  // The text is split at commas, each part is trimmed and blank parts are dropped: "Enemy, ,
  // Pickup " gives "Enemy", " " and " Pickup ", of which two names remain. When no name remains,
  // the component is removed and not stored with an empty list.
  const Case cases[] = {
      {"Enemy, , Pickup ", {"Enemy", "Pickup"}},
      {"  Boss  ", {"Boss"}},
      {",, ,", {}},
      {"", {}},
  };
  const Entity e = select_new("Tagged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Puts the same stored tags back for each case, since the case before has replaced or removed
    // them. The field must pick up this outside change before it is edited again.
    world().insert(e, Tags{{"Old"}});
    // Select the whole text and type over it.
    panel.click("inspector_tags");
    // The frame between press and release lets the text field see the select-all shortcut while
    // the modifier is held. The modifier is then cleared, so that Backspace arrives as a plain
    // key.
    panel.gui.modifiers(true, false, false, false);
    panel.gui.key(zem_gui::Key::A, true);
    panel.frame();
    panel.gui.key(zem_gui::Key::A, false);
    panel.gui.modifiers(false, false, false, false);
    // Backspace empties the field explicitly instead of relying on typed text to replace the
    // selection. The case that types nothing needs this, or "Old" would stay in the field.
    panel.gui.key(zem_gui::Key::Backspace, true);
    panel.frame();
    panel.gui.key(zem_gui::Key::Backspace, false);
    panel.gui.text_input(c.typed);
    panel.frame();
    EXPECT_EQ(world().get<Tags>(e)->names, std::vector<std::string>{"Old"}) << "nothing is stored while typing";
    // Losing the keyboard focus is what commits the text, so the stored value may change here and
    // not earlier.
    click_nowhere();
    if (c.stored.empty()) {
      EXPECT_FALSE(world().has<Tags>(e));
    } else {
      ASSERT_TRUE(world().has<Tags>(e));
      EXPECT_EQ(world().get<Tags>(e)->names, c.stored);
    }
  }
}

TEST_F(Inspector, ATagEditLeftBySelectingAnotherObjectIsCommittedWhenShownAgain) {
  const Entity a = select_new("A");
  // Spawned without being selected, so that A stays the selection while its tags are typed.
  const Entity b = zem_scene::spawn_named(world(), "B", zem_scene::Transform{});
  panel.click("inspector_tags");
  panel.gui.text_input("Alpha");
  panel.frame();
  state_.selection = b;
  // Several frames pass with B shown, so that neither the frame of the switch nor a later one
  // writes the pending text to the wrong object.
  for (int i = 0; i < 3; ++i) panel.frame();
  EXPECT_FALSE(world().has<Tags>(a));
  EXPECT_FALSE(world().has<Tags>(b)) << "the edit belongs to A";
  // The pending text has been kept together with the object it was typed for. Showing A again is
  // what finally writes it, and one frame is enough.
  state_.selection = a;
  panel.frame();
  ASSERT_TRUE(world().has<Tags>(a));
  EXPECT_EQ(world().get<Tags>(a)->names, std::vector<std::string>{"Alpha"});
}

TEST_F(Inspector, EnableBoxAndTheSwitchedOffNotices) {
  const Entity parent = select_new("Parent");
  const Entity child = zem_scene::spawn_named(world(), "Child", zem_scene::Transform{});
  zem_scene::set_parent(world(), child, parent, 0);
  // The parent link alone must not cause a notice; it takes an Inactive object in the chain.
  EXPECT_FALSE(panel.shows("inspector_disabled_notice"));
  panel.click("inspector_enabled");
  EXPECT_TRUE(world().has<zem_scene::Inactive>(parent));
  EXPECT_TRUE(panel.shows("inspector_disabled_notice"));

  // The child's own box stays ticked; its notice names the parent.
  state_.selection = child;
  // The notice follows the effective state, which includes ancestors, while the Inactive component
  // sits only on the object that was switched. Copying it to children would lose track of which of
  // them were switched off themselves.
  EXPECT_TRUE(panel.shows("inspector_disabled_notice"));
  EXPECT_FALSE(world().has<zem_scene::Inactive>(child));

  // The box acts on the selected object, so the parent has to be selected again before it can be
  // switched back on.
  state_.selection = parent;
  panel.click("inspector_enabled");
  EXPECT_FALSE(world().has<zem_scene::Inactive>(parent));
  EXPECT_FALSE(panel.shows("inspector_disabled_notice"));
}

TEST_F(Inspector, TheHeaderSwitchAndTheMenuSwitchOneFeatureName) {
  const Entity e = select_new("Box");
  world().insert(e, default_model());
  // The list already holds a name of another feature, and the object has no body to go with it.
  // The switch must append and remove just its own name: Physics, then Physics and Model, then
  // Physics again.
  world().insert(e, DisabledFeatures{{"Physics"}});
  panel.click("section_disabled_model");
  EXPECT_EQ(disabled(e), (std::vector<std::string>{"Physics", "Model"}));
  EXPECT_TRUE(world().has<zem_gamesys::Model>(e)) << "switching off keeps the component";
  panel.click("section_disabled_model");
  EXPECT_EQ(disabled(e), std::vector<std::string>{"Physics"});

  // The same through the title's menu, on an object with no other name:
  // switching on again removes the emptied list.
  world().remove<DisabledFeatures>(e);
  // The menu entry exists only while the menu is open, so the title is right-clicked first.
  right_click("section_title_model");
  panel.click("section_menu_switch");
  EXPECT_EQ(disabled(e), std::vector<std::string>{"Model"});
  // The header switch undoes what the menu did, which works only if both write the same feature
  // name.
  panel.click("section_disabled_model");
  EXPECT_FALSE(world().has<DisabledFeatures>(e));
}

TEST_F(Inspector, RemovingASwitchedOffCardSwitchesItsFeatureOn) {
  struct Case {
    const char* key;
    const char* feature;
    std::function<void(zem_ecs::World&, Entity)> add;
    std::function<bool(const zem_ecs::World&, Entity)> has;
  };
  // Wraps one component value into two type-erased functions, so that components of different
  // types fit in one table. The value is captured by copy because the functions outlive this call,
  // and the check uses the same type that was inserted.
  const auto component = [](auto value) {
    using T = decltype(value);
    return std::pair{
        std::function<void(zem_ecs::World&, Entity)>([value](zem_ecs::World& w, Entity e) { w.insert(e, value); }),
        std::function<bool(const zem_ecs::World&, Entity)>(
            [](const zem_ecs::World& w, Entity e) { return w.has<T>(e); })};
  };
  const auto make = [&](const char* key, const char* feature, auto value) {
    auto [add, has] = component(value);
    return Case{key, feature, add, has};
  };
  // The card key and the feature name are separate columns because they don't follow from each
  // other: the rigid_body card switches "Physics" and the shadow_caster card switches "Shadows".
  const std::vector<Case> cases = {
      make("model", "Model", default_model()),
      make("sprite", "Sprite", default_sprite()),
      make("particles", "Particles", default_particle_emitter()),
      make("fog", "Fog", default_fog_emitter()),
      make("camera", "Camera", default_camera()),
      make("light", "Light", default_light()),
      make("shadow_caster", "Shadows", zem_gamesys::shadow::ShadowCaster{}),
      make("shadow_settings", "ShadowSettings", default_shadow_settings()),
      make("collider", "Collider", default_collider(std::nullopt)),
      make("rigid_body", "Physics", default_rigid_body()),
      make("path", "Path", default_path_follow()),
      make("audio", "Audio", default_audio_source(false)),
      make("post_volume", "PostVolume", default_post_volume()),
      make("diagram", "Diagram", zem_gamesys::bridge::Diagram{}),
      make("script", "Script", default_script()),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Entity e = select_new(c.key);
    c.add(world(), e);
    // Stored in another case than the card's name: still the same feature.
    std::string name = c.feature;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
    // This is the only name in the list, for example "MODEL". Removing the card must find it
    // regardless of case and then drop the emptied component; otherwise the same component added
    // again later would start switched off.
    zem_gamesys::set_feature_disabled(world(), e, name, true);
    panel.click("section_remove_" + std::string(c.key));
    EXPECT_FALSE(c.has(world(), e));
    EXPECT_FALSE(world().has<DisabledFeatures>(e));
    EXPECT_FALSE(card(c.key));
  }
}

TEST_F(Inspector, CameraRemovalKeepsTheInterfaceAndAnEmptyPathRemovesIt) {
  put("interfaces/hud.xui", "<ui></ui>\n");
  // The asset chooser offers files from the editor's list, so the list is refreshed after the file
  // is written and before it is chosen below.
  refresh_file_list(state_, true);
  const Entity e = select_new("Eye");
  world().insert(e, default_camera());
  world().insert(e, zem_gamesys::InterfaceAttachment{"interfaces/hud.xui"});
  panel.click("section_remove_camera");
  EXPECT_FALSE(world().has<zem_gamesys::Camera>(e));
  EXPECT_TRUE(world().has<zem_gamesys::InterfaceAttachment>(e));

  // The attachment has survived the camera's removal, so with a camera back in place "None" has
  // something to remove. Choosing the file afterwards must create the component anew.
  world().insert(e, default_camera());
  panel.choose("inspector_camera_interface_asset", "None");
  EXPECT_FALSE(world().has<zem_gamesys::InterfaceAttachment>(e));
  panel.choose("inspector_camera_interface_asset", "interfaces/hud.xui");
  EXPECT_EQ(world().get<zem_gamesys::InterfaceAttachment>(e)->asset, "interfaces/hud.xui");
}

TEST_F(Inspector, AModelWithoutCasterShowsTheShadowsDefaultsAndAnEditAddsTheCaster) {
  const Entity e = select_new("Rock");
  world().insert(e, default_model());
  panel.frame();
  ASSERT_TRUE(panel.rect("section_shadow_caster"));
  // There is no component yet, so there is nothing to remove or switch off, and the card shows
  // neither control until an edit has added the caster.
  EXPECT_FALSE(panel.rect("section_remove_shadow_caster"));
  EXPECT_FALSE(panel.rect("section_disabled_shadow_caster"));
  EXPECT_FALSE(world().has<zem_gamesys::shadow::ShadowCaster>(e)) << "drawing the defaults adds nothing";
  panel.click("inspector_object_layers_3");
  ASSERT_TRUE(world().has<zem_gamesys::shadow::ShadowCaster>(e));
  // The added caster starts from the defaults shown and not from an empty mask: bit 0 was already
  // set, and layer 3 adds bit 2, so 1 + 4 = 5.
  EXPECT_EQ(world().get<zem_gamesys::shadow::ShadowCaster>(e)->layers, 0b101u);
  EXPECT_TRUE(panel.shows("section_remove_shadow_caster"));
}

TEST_F(Inspector, RestartDropsTheLiveParticlesAndRemovalTheStateToo) {
  const Entity e = select_new("Sparks");
  world().insert(e, default_particle_emitter());
  // The live state is inserted by hand, as no simulation runs here to create it.
  world().insert(e, zem_particles::ParticleState{});
  panel.click("particles_restart");
  EXPECT_FALSE(world().has<zem_particles::ParticleState>(e));
  EXPECT_TRUE(world().has<zem_gamesys::particles::ParticleEmitter>(e));
  // The restart has dropped the state, so it is put back to give the removal something to clear.
  // Left behind, it would be live particles without an emitter.
  world().insert(e, zem_particles::ParticleState{});
  panel.click("section_remove_particles");
  EXPECT_FALSE(world().has<zem_gamesys::particles::ParticleEmitter>(e));
  EXPECT_FALSE(world().has<zem_particles::ParticleState>(e));
}

TEST_F(Inspector, CardRequestsReachTheEditorState) {
  const Entity e = select_new("Walker");
  world().insert(e, default_rigid_body());
  world().insert(e, default_path_follow());
  panel.click("inspector_world_settings");
  EXPECT_TRUE(state_.project_settings_requested);
  panel.click("inspector_sketch");
  EXPECT_TRUE(state_.canvas_mode);
  // The second click shows that this button sets the mode and does not toggle it, unlike the
  // diagram button below, whose second click hides the view again.
  panel.click("inspector_sketch");
  EXPECT_TRUE(state_.canvas_mode) << "Sketch only switches the tool on";

  world().insert(e, zem_gamesys::bridge::Diagram{});
  panel.click("inspector_diagram_view");
  EXPECT_TRUE(state_.diagram_visible);
  panel.click("inspector_diagram_view");
  EXPECT_FALSE(state_.diagram_visible);

  world().insert(e, zem_gamesys::Script{"scripts/spinner.x", {}});
  panel.click("inspector_script_edit");
  // Exactly one tab must be open, which also guards the index used on the next line.
  ASSERT_EQ(state_.code_tabs.size(), 1u);
  EXPECT_EQ(state_.code_tabs[0].path, "scripts/spinner.x");
}

TEST_F(Inspector, NewScriptNamesTheFileAfterTheObjectAndWritesOnlyInsideScripts) {
  struct Case {
    const char* object;
    const char* path;  // the script the object gets
  };
  // The second case resolves to this existing file, so its content shows at the end whether the
  // click overwrote it.
  put("scripts/evil.x", "keep me\n");
  // Names are lowered, spaces become underscores and leading parent steps are dropped, so
  // "../../evil" ends up as scripts/evil.x. A slash inside the name stays and makes a subfolder.
  const Case cases[] = {
      {"Enemy Boss", "scripts/enemy_boss.x"},
      {"../../evil", "scripts/evil.x"},
      {"a/b", "scripts/a/b.x"},
  };
  // Every file outside scripts/ before the clicks.
  const auto outside = [&] {
    std::set<std::string> files;
    // The walk starts at the fixture's directory and not at the scripts folder, so a file written
    // elsewhere in it is noticed. The prefix ends in a slash, so a sibling such as "scripts_old"
    // still counts as outside.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      if (entry.is_regular_file() && entry.path().string().find(project_.string() + "/scripts/") != 0)
        files.insert(entry.path().string());
    return files;
  };
  const std::set<std::string> before = outside();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const Entity e = select_new(c.object);
    world().insert(e, default_script());
    panel.click("inspector_new_script");
    ASSERT_TRUE(world().has<zem_gamesys::Script>(e));
    EXPECT_EQ(world().get<zem_gamesys::Script>(e)->path, c.path);
    EXPECT_TRUE(fs::is_regular_file(project_ / c.path));
  }
  EXPECT_EQ(new_script_name("Enemy Boss"), "enemy_boss");
  EXPECT_EQ(read("scripts/evil.x"), "keep me\n") << "an existing script is opened, never replaced";
  // The scene file is not saved by the clicks; nothing else appeared.
  EXPECT_EQ(outside(), before);
}

TEST_F(Inspector, BadFieldsArePulledInOnceAndThenLeftAlone) {
  // Out-of-range values come from a scene file, NaNs from the World.
  const Entity made = select_new("Bad");
  RigidBody body_in = default_rigid_body();
  body_in.mass = -5.0f;
  body_in.gravity_scale = 50.0f;
  world().insert(made, body_in);
  Collider collider_in = default_collider(std::nullopt);
  collider_in.shape = zem_gamesys::physics::SphereShape{0.0f};
  collider_in.restitution = 7.0f;
  world().insert(made, collider_in);
  zem_gamesys::post::PostVolume volume = default_post_volume();
  volume.priority = 5000;
  volume.weight = 3.0f;
  // The fog override is turned on so that its shadow_samples of 0 takes part in the check; it must
  // end at 1.
  volume.effects.fog.mode = zem_gamesys::post::Override::On;
  volume.effects.fog.shadow_samples = 0;
  world().insert(made, volume);
  zem_gamesys::physics::PathFollow path_in = default_path_follow();
  path_in.speed = -1.0f;
  world().insert(made, path_in);
  put("scenes/bad.zscene", zem_gamesys::scene_file::write_scene_file(current_scene()));
  ASSERT_TRUE(open_scene(state_, "scenes/bad.zscene"));
  // Opening the scene builds its entities anew, so the object is looked up by name and the handle
  // from before the save is not used again.
  const auto found = zem_scene::find_by_name(world(), "Bad");
  ASSERT_TRUE(found);
  const Entity e = *found;
  state_.selection = e;
  world().get_mut<Collider>(e)->friction = kInspectorNaN;
  world().get_mut<zem_gamesys::physics::PathFollow>(e)->smooth = true;
  world().get_mut<zem_gamesys::post::PostVolume>(e)->blend_distance = kInspectorNaN;

  // Counts writes per component type, not per field, which is what lets the test tell one combined
  // write from several.
  const auto counts = [&] {
    return std::array<std::uint64_t, 4>{world().changes<RigidBody>(), world().changes<Collider>(),
                                        world().changes<zem_gamesys::post::PostVolume>(),
                                        world().changes<zem_gamesys::physics::PathFollow>()};
  };
  // Taken after the direct writes above, so that only what the panel itself writes is counted.
  const auto before = counts();
  panel.size = ImVec2(560.0f, 9000.0f);
  panel.frame();
  const auto after = counts();
  // The collider has three bad fields and the volume four, yet each component may be written once.
  // The corrections must be gathered on a copy and stored together.
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] + 1) << "one write, component " << i;
  // The corrected values must pass the same check unchanged. A field that is corrected again on
  // each frame, as a NaN left in place would be, would keep raising the counts.
  for (int i = 0; i < 3; ++i) panel.frame();
  EXPECT_EQ(counts(), after) << "no writes once everything is in range";

  const RigidBody body = *world().get<RigidBody>(e);
  // Finite values go to the nearer limit: a mass of -5 rises to 0.001 and a gravity scale of 50
  // falls to 10.
  EXPECT_EQ(body.mass, 0.001f);
  EXPECT_EQ(body.gravity_scale, 10.0f);
  const Collider collider = *world().get<Collider>(e);
  // The radius is raised from 0 to a small positive value, and the shape must still be a sphere,
  // as std::get throws for any other alternative.
  EXPECT_EQ(std::get<zem_gamesys::physics::SphereShape>(collider.shape).radius, 0.001f);
  // NaN has no nearer limit; it becomes 0 here and for the blend distance below.
  EXPECT_EQ(collider.friction, 0.0f);
  EXPECT_EQ(collider.restitution, 1.0f);
  const auto post = *world().get<zem_gamesys::post::PostVolume>(e);
  EXPECT_EQ(post.priority, 1000);
  EXPECT_EQ(post.weight, 1.0f);
  EXPECT_EQ(post.blend_distance, 0.0f);
  EXPECT_EQ(post.effects.fog.shadow_samples, 1u);
  EXPECT_EQ(world().get<zem_gamesys::physics::PathFollow>(e)->speed, 0.01f);
}

}  // namespace
}  // namespace zem_editor
