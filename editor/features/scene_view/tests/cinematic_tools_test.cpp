// The cinematic tools over a project with a stand-in "zem.cinematics"
// Circuit installed: new cinematics and shots with the Circuit's defaults,
// shots framed like the Scene View under turned and scaled cinematics, the
// listing order, the component lookup and the menu's entries.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "zem_circuit/lock.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/testing/scripted_input.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/testing/project_fixture.hpp"
#include "zem_editor_scene_view/cinematic_tools.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/resources.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gui/headless.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"
#include "zem_scene/transform.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::scene_file::ExtraData;
using zem_json::Object;
using zem_json::Value;

// The components as the real Circuit declares them, with display names
// that differ from their ids.
constexpr const char* kComponents = R"(
[[component]]
id = "cinematic"
name = "Cinematic director"

[[component.fields]]
key = "letterbox"
type = "boolean"
default = true

[[component.fields]]
key = "fade_in"
type = "number"
default = 0.5

[[component]]
id = "cinematic_shot"
name = "Cinematic shot"

[[component.fields]]
key = "duration"
type = "number"
default = 3

[[component.fields]]
key = "transition"
type = "string"
default = "cut"
)";

// Fixture for every test here: a project on disk with one installed Circuit, opened in state_, and
// helpers that read back what the tools left in the world.
class Cinematics : public testing::ProjectFixture {
public:
  // The same view is handed to the tools and read by eye(), so a test moves this camera before it
  // creates the shot it checks.
  EditorView view_;

protected:
  // The manifest and the lock are on disk before open() runs, and the load is checked last, so a
  // Circuit that cannot be read fails here and not later as missing defaults.
  void SetUp() override {
    fs::create_directories(project_ / "circuits" / "zem.cinematics");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(project_ / "circuits" / "zem.cinematics" / "circuit.toml")
        << zem_circuit_install::testing::circuit_toml("zem.cinematics", "1.0.0", false) << kComponents;
    zem_circuit::Lock lock;
    lock.circuit = {{"zem.cinematics", "1.0.0", std::string(64, 'c'), "registry", true}};
    ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
    open();
    ASSERT_EQ(load_project_circuits(state_).size(), 1u) << "the stand-in Circuit reads";
  }
  World& world() { return state_.app->world; }
  // Returns a null Value both for an entity without ExtraData and for a key that is absent. The
  // result is a reference, so use it before the component is replaced.
  const Value& extra(Entity e, std::string_view key) {
    // Static because the function returns a reference to it, which has to outlive the call.
    static const Value none;
    const auto data = world().get<ExtraData>(e);
    if (!data) return none;
    const auto it = data->entries.find(key);
    return it == data->entries.end() ? none : it->second;
  }
  // Dereferences without a check: the entity must carry a Name.
  std::string name(Entity e) { return world().get<zem_scene::Name>(e)->text; }
  // Walks the whole subtree, not just direct children, and recognises a shot by its
  // "cinematic_shot" entry. It does not use cinematic_shot_count, so the two can be compared.
  std::vector<Entity> shots(Entity cinematic) {
    std::vector<Entity> out;
    for (Entity e : zem_scene::collect_descendants(world(), cinematic))
      if (!extra(e, "cinematic_shot").is_null()) out.push_back(e);
    return out;
  }
  // Where the editor camera stands and looks.
  glm::vec3 eye() const { return editor_eye(view_.camera); }
  // Reads the world matrix: column 3 is the position, minus column 2 the viewing direction, and
  // the length of column 0 the scale along X. Callers do not propagate transforms after adding a
  // shot, so the tools must leave this matrix current.
  void expect_framed_like_the_view(Entity shot) {
    const glm::mat4 m = world().get<zem_scene::GlobalTransform>(shot)->matrix;
    const glm::vec3 at(m[3]);
    EXPECT_LT(glm::distance(at, eye()), 1e-3f);
    const glm::vec3 ahead = glm::normalize(-glm::vec3(m[2]));
    // A dot product of 0.99999 allows about 0.26 degrees between the two directions.
    EXPECT_GT(glm::dot(ahead, glm::normalize(view_.camera.target - eye())), 0.99999f);
    // Under a parent scaled to 2.5 this holds only if the shot's own scale is 0.4, since 2.5 × 0.4
    // = 1.
    EXPECT_NEAR(glm::length(glm::vec3(m[0])), 1.0f, 1e-4f) << "scale 1 in the world";
  }
};

TEST_F(Cinematics, NewCinematicsAndShotsCarryTheCircuitsDefaults) {
  view_.camera.target = glm::vec3(1.0f, 0.5f, -2.0f);
  const Entity first = new_cinematic(state_, view_);
  EXPECT_EQ(name(first), "Cinematic");
  EXPECT_EQ(state_.selection, first) << "the cinematic, not its shot";
  // The cinematic stays at the origin although the view looks elsewhere; only its shot follows the
  // camera.
  EXPECT_EQ(world().get<zem_scene::Transform>(first)->translation, glm::vec3(0.0f));
  // The whole object is compared, so a surplus key fails as well as a missing one. "name" is not a
  // field of the manifest; the tool adds it.
  EXPECT_EQ(extra(first, "cinematic"),
            Value(Object{{"fade_in", Value(0.5)}, {"letterbox", Value(true)}, {"name", Value("Cinematic")}}));
  const std::vector<Entity> first_shots = shots(first);
  ASSERT_EQ(first_shots.size(), 1u);
  EXPECT_EQ(name(first_shots[0]), "Shot 1");
  // The manifest writes the default as 3, not 3.0, and it is expected to arrive as an integer.
  EXPECT_EQ(extra(first_shots[0], "cinematic_shot"),
            Value(Object{{"duration", Value(std::uint64_t{3})}, {"transition", Value("cut")}}))
      << "the first shot has no blend";
  EXPECT_FALSE(world().get<zem_gamesys::Camera>(first_shots[0])->active) << "it does not take over the game view";
  expect_framed_like_the_view(first_shots[0]);

  EXPECT_EQ(name(new_cinematic(state_, view_)), "Cinematic 2");
  EXPECT_EQ(name(new_cinematic(state_, view_)), "Cinematic 3");

  // Three cinematics with a shot each exist by now, yet the new one is "Shot 2": numbering looks
  // only at the cinematic passed in, which is no longer the selected one.
  const std::optional<Entity> second = add_cinematic_shot(state_, view_, first);
  ASSERT_TRUE(second);
  EXPECT_EQ(name(*second), "Shot 2");
  // The manifest's default is "cut", so the tool overrides it for a shot that follows another.
  EXPECT_EQ(extra(*second, "cinematic_shot").find("transition")->as_string(), "blend");
  EXPECT_EQ(state_.selection, *second);
  EXPECT_EQ(shots(first).size(), 2u);
  EXPECT_EQ(cinematic_shot_count(world(), first), 2u);
}

TEST_F(Cinematics, AShotUnderATurnedScaledCinematicLooksFromTheEyeAtTheTarget) {
  const Entity cinematic = new_cinematic(state_, view_);
  // A copy, edited and inserted again below. It is reused for the zero scale, which keeps the same
  // translation and rotation.
  auto placed = *world().get<zem_scene::Transform>(cinematic);
  placed.translation = glm::vec3(3.0f, -1.0f, 2.0f);
  // angleAxis expects a unit axis, hence the normalize.
  placed.rotation = glm::angleAxis(0.8f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f)));
  // Uniform: a shot's Transform cannot undo the shear of a turned child
  // under a stretched parent.
  placed.scale = glm::vec3(2.5f);
  (void)world().insert(cinematic, placed);
  // Inserting a Transform changes only the local placement; without this step the cinematic's
  // world matrix would still describe the old one.
  zem_scene::propagate_transforms(world());
  view_.camera.yaw = -1.1f;
  view_.camera.pitch = 0.3f;
  const std::optional<Entity> shot = add_cinematic_shot(state_, view_, cinematic);
  ASSERT_TRUE(shot);
  expect_framed_like_the_view(*shot);

  // A cinematic scaled to 0 gets no shot: nothing is created and the
  // status line says why.
  placed.scale = glm::vec3(0.0f);
  (void)world().insert(cinematic, placed);
  // With a scale of 0 the world matrix has no inverse, so no local Transform could bring a shot
  // back to scale 1.
  zem_scene::propagate_transforms(world());
  // Counted just before the call, so an entity left behind by the refused attempt would show.
  const std::uint64_t live = world().live_count();
  EXPECT_FALSE(add_cinematic_shot(state_, view_, cinematic));
  EXPECT_EQ(world().live_count(), live);
  ASSERT_TRUE(state_.status);
  EXPECT_EQ(state_.status->text, "Can't add a shot: Cinematic is scaled to 0");
}

TEST_F(Cinematics, ListedByLowerCasedNameInEntityOrderOnTies) {
  // Spawns a cinematic by hand, with separate object and settings names, so the listing shows
  // which of the two it used.
  const auto cinematic = [&](std::string_view object, Value settings_name) {
    const Entity e = zem_scene::spawn_named(world(), object, zem_scene::Transform{});
    ExtraData data;
    data.entries["cinematic"] = Value(Object{{"name", std::move(settings_name)}});
    (void)world().insert(e, data);
    return e;
  };
  const Entity beta = cinematic("x", Value("beta"));
  // Spawned before "alpha": both lower-case to the same text, so this one must come first.
  const Entity upper = cinematic("x", Value("Alpha"));
  const Entity lower = cinematic("x", Value("alpha"));
  // Full Unicode lower-casing: "É" and "é" are one letter here, so entity
  // order decides (a byte comparison would put "É" first).
  const Entity small_e = cinematic("x", Value("\u00E9mile"));
  const Entity capital_e = cinematic("x", Value("\u00C9mile"));
  // A name of spaces counts as none, so the object's name is listed and sorted instead.
  const Entity blank = cinematic("Gamma object", Value("  "));
  // A settings name that is not text also falls back to the object's name.
  const Entity not_text = cinematic("Delta object", Value(std::uint64_t{7}));
  // Has ExtraData but no "cinematic" entry, so it must stay out of the list.
  const Entity plain = zem_scene::spawn_named(world(), "no cinematic", zem_scene::Transform{});
  (void)world().insert(plain, ExtraData{{{"terrain_stitch_group", Value("g")}}});

  std::vector<std::pair<Entity, std::string>> listed;
  for (const CinematicEntry& e : list_cinematics(state_)) listed.emplace_back(e.entity, e.name);
  const std::vector<std::pair<Entity, std::string>> expected{
      {upper, "Alpha"},        {lower, "alpha"},        {beta, "beta"},           {not_text, "Delta object"},
      {blank, "Gamma object"}, {small_e, "\u00E9mile"}, {capital_e, "\u00C9mile"}};
  EXPECT_EQ(listed, expected);
}

TEST_F(Cinematics, ComponentValuesById_ThenByName) {
  const auto manifest = [](std::string_view components) {
    // An EXPECT, because an ASSERT cannot return from a lambda that yields a value; on failure an
    // empty manifest lets the test go on.
    auto m = zem_circuit::parse_manifest(zem_circuit_install::testing::circuit_toml("zem.cinematics", "1.0.0", false) +
                                         std::string(components));
    EXPECT_TRUE(m) << m.error().to_string();
    return m.value_or(zem_circuit::Manifest{});
  };
  const std::vector<zem_circuit::Manifest> real{manifest(kComponents)};
  EXPECT_EQ(cinematic_component_values(real, "cinematic_shot"),
            (Object{{"duration", Value(std::uint64_t{3})}, {"transition", Value("cut")}}))
      << "by id, whatever the display name";
  // No id has this text, so the display name matches and gives the two fields letterbox and
  // fade_in.
  EXPECT_EQ(cinematic_component_values(real, "Cinematic director").size(), 2u) << "by name when no id matches";
  EXPECT_TRUE(cinematic_component_values(real, "camera").empty());
  EXPECT_TRUE(cinematic_component_values({}, "cinematic").empty()) << "without the Circuit";
  const std::vector<zem_circuit::Manifest> other{manifest(kComponents)};
  std::vector<zem_circuit::Manifest> renamed = other;
  // Only the Circuit's id changes and the components stay the same, so the empty result comes from
  // the id alone.
  renamed[0].circuit.id = "acme.films";
  EXPECT_TRUE(cinematic_component_values(renamed, "cinematic").empty()) << "only the cinematics Circuit counts";
}

TEST_F(Cinematics, CommandsQueueForTheRuntime) {
  ASSERT_TRUE(world().try_resource<zem_gamesys::CinematicControl>()) << "the engine inserts it";
  // Starts from an empty queue, so the comparison below sees just these two commands, in the order
  // sent.
  world().resource_mut<zem_gamesys::CinematicControl>()->commands.clear();
  send_cinematic_command(state_, zem_gamesys::PlayCinematic{"Intro"});
  send_cinematic_command(state_, zem_gamesys::SkipCinematic{});
  EXPECT_EQ(
      world().resource<zem_gamesys::CinematicControl>()->commands,
      (std::vector<zem_gamesys::CinematicCommand>{zem_gamesys::PlayCinematic{"Intro"}, zem_gamesys::SkipCinematic{}}));
  (void)world().remove_resource<zem_gamesys::CinematicControl>();
  send_cinematic_command(state_, zem_gamesys::StopCinematic{});  // dropped, no fault
}

// The menu drawn in an open popup, as the cinematic menu button shows it.
TEST_F(Cinematics, TheMenuCreatesCinematicsOnlyWhileStopped) {
  zem_gui::Context gui;
  install_fonts(gui);
  // Tracks whether the popup was asked to open, so OpenPopup is not repeated each frame; it is
  // reset once the popup is found closed.
  bool opened = false;
  const auto frame = [&] {
    zem_gui::run_frame(gui, ImVec2(900.0f, 700.0f), [&] {
      if (!opened) ImGui::OpenPopup("cinematics");
      opened = true;
      if (ImGui::BeginPopup("cinematics")) {
        cinematic_toolbar(std::nullopt, state_, view_);
        ImGui::EndPopup();
      } else {
        opened = false;
      }
    });
  };
  testing::ScriptedInput input(gui, frame);
  // Two frames, because a popup closed by an earlier click is only noticed in the first, which
  // clears the flag; the second opens and draws it again, recording the button's mark.
  const auto click_new = [&] {
    frame();
    frame();
    const auto it = gui.marks().find(zem_gui::mark_id("cinematic_new"));
    ASSERT_NE(it, gui.marks().end());
    input.click(it->second.GetCenter());
  };
  state_.playing = true;
  click_new();
  EXPECT_TRUE(list_cinematics(state_).empty()) << "disabled while playing";
  state_.playing = false;
  state_.game_camera = true;
  click_new();
  ASSERT_EQ(list_cinematics(state_).size(), 1u);
  EXPECT_FALSE(state_.game_camera) << "back to the Scene View";
  click_new();
  // Sorted by name, "Cinematic" comes before "Cinematic 2", so index 1 is the newer one.
  const std::vector<CinematicEntry> two = list_cinematics(state_);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].name, "Cinematic 2");
  for (const CinematicEntry& c : two) EXPECT_EQ(cinematic_shot_count(world(), c.entity), 1u);
}

}  // namespace
}  // namespace zem_editor
