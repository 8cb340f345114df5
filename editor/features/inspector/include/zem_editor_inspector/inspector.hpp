// The Inspector panel: the selected object as a column of component cards,
// drawn from the registry's card rows in their order. Each card edits a
// working copy of its component; after the card the switched-off state goes
// to the object's DisabledFeatures, a removal removes the component, and the
// copy is stored only when a field differs. What a card's body asks for (a
// new script, a sound preview, the Canvas tool...) is carried out right
// after its card.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_ecs/world.hpp"
#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

// The panel inside the Inspector dock: the caption, then the empty state
// without a live selection, else the body in a scroll area.
void inspector_panel(EditorContext& ctx);

// The selection's cards that apply, in their order, then the Add component
// button; a card that is exclusive ends the body where it stands.
void inspector_body(EditorContext& ctx);

// The row below a Collider card of an object without a RigidBody: a click
// on "⚛ Add Physics" gives it a dynamic body of mass 1.
void add_physics_row(zem_ecs::World& world, zem_ecs::Entity entity);

// "+  Add component" (mark "add_component_menu") and its menu, whose
// entries are the registry's component rows in their order, then what its
// component sources draw.
void add_component_button(EditorContext& ctx);

// The name "New script" gives the script of an object with this display
// name: lower case, each space as "_" (new_script cleans the rest).
std::string new_script_name(std::string_view display_name);

}  // namespace zem_editor
