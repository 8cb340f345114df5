// The Inspector drawn from the rows of every feature of the program: the
// cards and the Add component entries other features add (the rig's, the
// Diagram's, the Circuit components'), and an edit's undo step as the
// editor's frame records it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "scripted_input.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/testing/packages.hpp"
#include "zem_editor_features/features.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_inspector/inspector.hpp"
#include "zem_editor_inspector/testing/inspector_fixture.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gamesys/rig.hpp"
#include "zem_gamesys/scene_file/document.hpp"
#include "zem_json/value.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
namespace sf = zem_gamesys::scene_file;
using zem_ecs::Entity;

// Drives the Inspector built from editor_registry() with scripted clicks and drags, then checks
// the world, the editor state or the saved scene data. A test selects an object, finds a control
// by the name the panel gives its rectangle, and acts on it through frames. The fixture's state_,
// panel and project_ are shared by the helpers, so the Circuit tests write their manifest and lock
// into project_ before the Add component menu is opened.
class ProgramInspector : public testing::InspectorFixture {
protected:
  ProgramInspector() : InspectorFixture(editor_registry()) {}
};

TEST_F(ProgramInspector, ADragIsOneUndoStep) {
  const Entity e = select_new("Dragged");
  frame();
  // Counted after the object exists and has been drawn, so whatever creating and selecting it
  // recorded stays out of the comparison.
  const std::size_t steps = state_.undo_stack.size();
  const auto field = panel.rect("inspector_position_x");
  ASSERT_TRUE(field);
  testing::ScriptedInput input(panel.gui, [&] { frame(); });
  // drag_to leaves the button down, which lets the next check look at the stack in the middle of
  // the drag.
  input.drag_to(field->GetCenter(), ImVec2(field->GetCenter().x + 60.0f, field->GetCenter().y), 0, 6);
  EXPECT_EQ(state_.undo_stack.size(), steps) << "nothing is recorded while the button is held";
  input.release();
  // A frame has to run with the button up before counting, because the step is recorded by a frame
  // and not by the edit itself.
  frame();
  EXPECT_EQ(state_.undo_stack.size(), steps + 1);
  const float moved = world().get<zem_scene::Transform>(e)->translation.x;
  EXPECT_GT(moved, 0.5f);
  undo(state_);
  // Found by name again instead of through e, so the check holds even if undo brings the object
  // back as another entity.
  const auto again = zem_scene::find_by_name(world(), "Dragged");
  ASSERT_TRUE(again);
  EXPECT_EQ(world().get<zem_scene::Transform>(*again)->translation.x, 0.0f);
}

TEST_F(ProgramInspector, ARigVolumeInRigModeShowsOnlyItsObjectSections) {
  const Entity model = select_new("Rigged");
  world().insert(model, default_model());
  world().insert(model, zem_gamesys::rig::Rig{});
  const Entity volume = zem_scene::spawn_named(world(), "Hip", zem_scene::Transform{});
  zem_scene::set_parent(world(), volume, model, 0);
  world().insert(volume, zem_gamesys::rig::RigVolume{});
  // The volume really has a collider, so the card missing below is hidden by Rig mode and not
  // absent for want of a component.
  world().insert(volume, default_collider(std::nullopt));
  state_.selection = volume;
  panel.frame();
  EXPECT_TRUE(panel.rect("section_transform"));
  EXPECT_FALSE(panel.rect("section_collider"));
  EXPECT_FALSE(panel.rect("add_component_menu"));
  // While playing Rig mode is not offered: the ordinary cards come back.
  state_.playing = true;
  EXPECT_TRUE(card("collider"));
}

TEST_F(ProgramInspector, TheHostActsOnTheDiagramAndPathRequests) {
  const Entity camera = select_new("Music");
  // The camera goes in before the audio source, because the spatial default is settled at the
  // moment the source is added.
  world().insert(camera, default_camera());
  add("add_audio_source");
  EXPECT_FALSE(world().get<zem_gamesys::audio::AudioSource>(camera)->spatial) << "a camera's sound is not spatial";

  const Entity e = select_new("Patrol");
  add("add_path");
  EXPECT_TRUE(world().has<zem_gamesys::physics::PathFollow>(e));
  EXPECT_TRUE(state_.canvas_mode);

  add("add_diagram");
  const auto diagram = world().get_cloned<zem_gamesys::bridge::Diagram>(e);
  ASSERT_TRUE(diagram) << "the host created the diagram";
  // The file is named after the object in lower case: Patrol gives patrol.zdiagram.
  EXPECT_EQ(diagram->graph, "diagrams/patrol.zdiagram");
  EXPECT_TRUE(fs::is_regular_file(project_ / diagram->graph));
  EXPECT_TRUE(state_.diagram_visible);
}

TEST_F(ProgramInspector, ACircuitsComponentsAreListedAndAddTheirDefaults) {
  const std::string components = R"(
[[component]]
id = "rain_zone"
name = "Rain zone"
description = "Rain inside the object"

[[component.fields]]
key = "density"
type = "integer"
default = 4

[[component.fields]]
key = "mode"
type = "choice"
options = ["drizzle", "storm"]

[[component]]
id = "puddle"
name = "Puddle"

[[component.fields]]
key = "tint"
type = "color"

[[component.fields]]
key = "deep"
type = "boolean"
)";
  fs::create_directories(project_ / "circuits/acme.weather");
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // manifest is complete when it is read.
  std::ofstream(project_ / "circuits/acme.weather/circuit.toml")
      << zem_circuit_install::testing::circuit_toml("acme.weather", "1.0.0", false) << components;
  zem_circuit::Lock lock = zem_circuit::read_circuits_lock(project_).value_or(zem_circuit::Lock{});
  zem_circuit::put_locked_entry(lock, {"acme.weather", "1.0.0", std::string(64, 'a'), "registry", true});
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));

  select_new("Yard");
  panel.click("add_component_menu");
  EXPECT_TRUE(panel.rect("add_component_circuits"));
  ASSERT_TRUE(panel.rect("add_circuit_rain_zone"));
  ASSERT_TRUE(panel.rect("add_circuit_puddle"));
  // Rain zone is declared first, though puddle sorts before it by name, so this tells declaration
  // order from alphabetical order.
  EXPECT_LT(panel.rect("add_circuit_rain_zone")->Min.y, panel.rect("add_circuit_puddle")->Min.y);
  EXPECT_GT(panel.rect("add_circuit_rain_zone")->Min.y, panel.rect("add_path")->Min.y);
  // Clicked directly because the menu is still open from the checks above.
  panel.click("add_circuit_rain_zone");
  add("add_circuit_puddle");
  add("add_circuit_rain_zone");  // disabled now: nothing is replaced

  const sf::EntityData d = saved("Yard");
  ASSERT_EQ(d.extra.entries.size(), 2u);
  EXPECT_EQ(zem_json::to_compact_text(d.extra.entries.at("rain_zone")), R"({"density":4,"mode":"drizzle"})");
  // Neither field declares a default: a boolean starts false and a colour white. The keys come out
  // sorted, deep before tint, although tint is declared first.
  EXPECT_EQ(zem_json::to_compact_text(d.extra.entries.at("puddle")), R"({"deep":false,"tint":"#ffffff"})");
}

TEST_F(ProgramInspector, WithoutCircuitComponentsTheMenuEndsWithThePath) {
  // A Circuit that declares no component adds no group.
  fs::create_directories(project_ / "circuits/acme.quiet");
  std::ofstream(project_ / "circuits/acme.quiet/circuit.toml")
      << zem_circuit_install::testing::circuit_toml("acme.quiet", "1.0.0", false);
  zem_circuit::Lock lock = zem_circuit::read_circuits_lock(project_).value_or(zem_circuit::Lock{});
  zem_circuit::put_locked_entry(lock, {"acme.quiet", "1.0.0", std::string(64, 'a'), "registry", true});
  ASSERT_TRUE(zem_circuit::write_circuits_lock(lock, project_));
  const auto& loaded = load_project_circuits(state_);
  // Proves the Circuit was loaded, so the missing group below cannot come from a manifest or lock
  // that failed to read.
  ASSERT_TRUE(std::any_of(loaded.begin(), loaded.end(), [](const auto& m) { return m.circuit.id == "acme.quiet"; }));
  select_new("Plain");
  panel.click("add_component_menu");
  // Shows that the menu is open, without which the absence checked next would mean nothing.
  EXPECT_TRUE(panel.rect("add_path"));
  EXPECT_FALSE(panel.rect("add_component_circuits"));
}

}  // namespace
}  // namespace zem_editor
