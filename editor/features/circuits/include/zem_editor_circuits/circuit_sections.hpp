// What installed Circuits add to the inspector: the sections of their
// components, drawn with the Circuit value editors, and their entries in
// the Add component menu.
//
// A field declared `secret` never goes into an object's scene data (scene
// files are committed and exported): its row reads "Set in Circuit
// settings", and its value is a Circuit setting of this computer, kept in
// the project's secret settings file under "{component id}.{field key}".
#pragma once

#include <functional>

#include "zem_circuit/manifest.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {

// ---- Inspector sections ----

// The standard frame of a section body whose contents the caller draws:
// widened to the header's right edge, 2 points, the contents, 4 points.
void section_body_frame(const std::function<void()>& contents);

// One labelled row for a component field. A missing key gets the field's
// default inserted first (not a change); a secret field reads "Set in
// Circuit settings" and its key never enters the map. True when the user
// changed the value.
bool circuit_field_row(const zem_circuit::Manifest& circuit, const zem_circuit::NamedField& field,
                       zem_json::Object& values);

// The body of one Circuit component's section: description, the Circuit's
// presets, the field rows and the footnote. Sets `changed` when the values
// changed.
void circuit_component_section_body(const zem_circuit::ComponentDef& component, const zem_circuit::Manifest& circuit,
                                    zem_json::Object& values, bool& changed);

// The sections of the components that the project's installed Circuits
// declare and the object carries (an object in its ExtraData under the
// component's id): icon "⚡", section key "circuit_" + id, switched off by
// the id in DisabledFeatures, removable; the values are stored when the
// body reports a change.
void circuit_components_section(zem_gui::Context& gui, EditorState& state, zem_ecs::Entity entity);

// A component's starting values: the defaults of its fields, secret fields
// left out. For the Add component menu.
zem_json::Object circuit_component_start_values(const zem_circuit::ComponentDef& component);

// The Add component menu's entries of the components the project's
// Circuits declare, after a separator and the "CIRCUITS" heading; nothing
// when they declare none. Each is marked "add_circuit_" + the id and adds
// its component with its starting values.
void circuit_component_entries(EditorState& state, zem_ecs::Entity object);

}  // namespace zem_editor
