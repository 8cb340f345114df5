// The Inspector panel: the selected object as a column of component cards.
// Each card edits a working copy of its component; after the card the
// switched-off state goes to the object's DisabledFeatures, a removal
// removes the component, and the copy is stored only when a field differs.
// What a card's body asks for (a new script, a sound preview, the Canvas
// tool...) is carried out right after its card.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor/ui/component_bodies.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// The files whose path, in lower case, ends with "." and one of the
// extensions (given in lower case), in the order of `files`.
std::vector<std::string> files_with_extensions(Files files, std::initializer_list<std::string_view> extensions);

// What the inspector body draws one object with.
struct InspectorContext {
  EditorState& state;
  zem_ecs::Entity entity;
  Files image_files;  // png, jpg, jpeg
  Files model_files;  // obj, zmodel
  bool rig_posing = false;
};

// The panel inside the Inspector dock: the caption, then the empty state
// without a live selection, else the body in a scroll area.
void inspector_panel(EditorState& state, bool rig_posing);

// The cards of one object in their order, then the Add component button.
void inspector_body(const InspectorContext& context);

// The object header (enable box, name, switched-off notice, tags) and the
// first cards: Transform, Model, Sprite, Particle Emitter, Fog Emitter,
// Camera with its Interface card, Light, Shadows, Shadow Settings.
void inspector_sections(EditorState& state, zem_ecs::Entity entity, Files image_files, Files model_files,
                        bool rig_posing);

// The row below a Collider card of an object without a RigidBody: a click
// on "⚛ Add Physics" gives it a dynamic body of mass 1.
void add_physics_row(zem_ecs::World& world, zem_ecs::Entity entity);

// "+  Add component" (mark "add_component_menu") and its menu; a diagram
// asked for is created and shows the Diagram view, a path turns the Canvas
// tool on.
void add_component_button(EditorState& state, zem_ecs::Entity entity);

// The name "New script" gives the script of an object with this display
// name: lower case, each space as "_" (new_script cleans the rest).
std::string new_script_name(std::string_view display_name);

}  // namespace zem_editor
