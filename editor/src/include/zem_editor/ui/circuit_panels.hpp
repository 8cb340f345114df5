// What installed Circuits add to the editor's panels: the inspector sections
// of their components, the Circuit settings window and the store publishing
// form, with the value editors they share.
//
// A field declared `secret` never goes into an object's scene data (scene
// files are committed and exported): its row reads "Set in Circuit
// settings", and its value is a Circuit setting of this computer, kept in
// the project's secret settings file under "{component id}.{field key}".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zem_circuit/manifest.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"
#include "zem_json/value.hpp"

namespace zem_editor {

using CircuitSchema = std::map<std::string, zem_circuit::ConfigField, std::less<>>;

// ---- Values and their editors ----

// The label of a field: its label, else its key with every "_" a space.
std::string circuit_field_label(std::string_view label, std::string_view key);
// The editor of one value by the field's type (text, address, colour,
// number, whole number, switch, choice); a value of another kind shows the
// field's default until edited. Number fields keep their value inside the
// field's min and max: a value outside is pulled in and reported as a
// change. `masked` hides typed text. True when the value changed.
bool circuit_value_editor(const char* id, const zem_circuit::ConfigField& field, zem_json::Value& value,
                          bool masked = false);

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

// ---- Circuit settings ----

// The open project's secret settings file, or none without a project or a
// settings folder.
std::optional<std::filesystem::path> project_circuit_secrets_path(const EditorState& state);

// What the Circuit settings window edits: the Circuit's `config` fields and
// each secret component field as "{component id}.{key}".
CircuitSchema circuit_settings_schema(const zem_circuit::Manifest& circuit);
// The manifest whose `config` is that schema, as the settings files are
// read and written with.
zem_circuit::Manifest circuit_settings_manifest(const zem_circuit::Manifest& circuit);
// Whether the Circuit settings window has something to show for the
// Circuit: a settings field or a dashboard address.
bool has_circuit_settings(const zem_circuit::Manifest& circuit);

// Reads the Circuit's settings and opens its window (replacing any other);
// a failure goes to the status line.
void open_circuit_settings(EditorUi& ui, EditorState& state, const zem_circuit::Manifest& circuit);

// The body of one Circuit's settings: description, THIS PROJECT with one
// row per field (secret fields edit `secret_values`), HOSTED SERVICE with
// "Open dashboard ↗" (an https address only), the message, and Save, which
// raises `save_request`.
void circuit_settings_body(std::string_view description, const CircuitSchema& schema,
                           zem_circuit::SettingValues& values, zem_circuit::SettingValues& secret_values,
                           const std::optional<std::string>& dashboard, const std::optional<std::string>& message,
                           bool& save_request);

// One settings row: the label and the editor for the field's type on the
// current or, for a secret field, the secret values. True when it changed.
bool circuit_setting_field(zem_circuit::SettingValues& values, std::string_view key,
                           const zem_circuit::ConfigField& field, zem_circuit::SettingValues& secret_values);

// Saves the window's values through write_circuit_settings; none on
// success, else the sentence the window shows.
std::optional<std::string> save_circuit_settings(EditorState& state, const zem_circuit::Manifest& circuit,
                                                 const CircuitSettingsEdit& edit);

// The Circuit settings window's content (popup kind 6), drawn into the
// current window. It closes itself when its Circuit is no longer loaded and
// after a save that worked.
void circuit_settings_panel(zem_gui::Context& gui, std::optional<CircuitSettingsEdit>& edit, EditorState& state);

// ---- Store publishing ----

// The store publishing form's content (popup kind 7): its title and "Not
// available in this version"; it sends nothing. "Close" clears `open`.
void show_store_publish_window(zem_gui::Context& gui, bool& open, EditorState& state);

// ---- The popups of the Circuit Manager, Circuit settings and Publish ----

// Their windows' sizes in logical pixels.
inline constexpr PopupSizes kCircuitManagerSizes{860, 620, 780, 520};
inline constexpr PopupSizes kCircuitSettingsSizes{560, 600, 480, 500};
inline constexpr PopupSizes kStorePublishSizes{700, 760, 620, 640};

// Each draws its popup while its state in EditorUi is open: in a popup
// window of its own the content fills that window; while no popup window
// exists (`in_own_window` clear) a floating window of the popup's
// default size inside the main window holds it, and its close button
// clears the state as the popup window's does.
// The Circuit Manager, open while `circuit_manager.open`.
void circuit_manager_popup(zem_gui::Context& gui, EditorState& state, EditorUi& ui, bool in_own_window);
// The Circuit settings, open while `circuit_settings` holds a record.
void circuit_settings_popup(zem_gui::Context& gui, EditorState& state, EditorUi& ui, bool in_own_window);
// The store publishing form, open while `show_store_publish`; shown
// only while the Circuit "zem.publish" is loaded, otherwise its flag is
// cleared.
void store_publish_popup(zem_gui::Context& gui, EditorState& state, EditorUi& ui, bool in_own_window);

// The Circuit settings window's "Save", drawn only when the Circuit declares
// settings fields; a click sets `save_request`.
void circuit_settings_save_button(bool has_fields, bool& save_request);

// Opens a web address a Circuit gave in the browser, only when it is an
// https address; returns whether it was handed to the browser.
bool open_circuit_link(std::string_view address);

}  // namespace zem_editor
