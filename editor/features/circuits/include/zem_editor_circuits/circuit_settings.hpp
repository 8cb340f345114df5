// The Circuit settings window, the store publishing form and the Circuit
// Manager's popup, with the value editors that the settings window and the
// inspector's Circuit sections share.
//
// A field declared `secret` never goes into an object's scene data: its
// value is a Circuit setting of this computer, kept in the project's secret
// settings file under "{component id}.{field key}".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zem_circuit/manifest.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_editor_circuits/circuits_state.hpp"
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
void open_circuit_settings(CircuitsState& circuits, EditorState& state, const zem_circuit::Manifest& circuit);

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

// Each draws its popup while its state in the record is open: in a popup
// window of its own the content fills that window; while no popup window
// exists (`in_own_window` clear) a floating window of the popup's
// default size inside the main window holds it, and its close button
// clears the state as the popup window's does.
// The Circuit Manager, open while `circuit_manager.open`.
void circuit_manager_popup(zem_gui::Context& gui, EditorState& state, CircuitsState& circuits, bool in_own_window);
// The Circuit settings, open while `circuit_settings` holds a record.
void circuit_settings_popup(zem_gui::Context& gui, EditorState& state, CircuitsState& circuits, bool in_own_window);
// The store publishing form, open while `show_store_publish`; shown
// only while the Circuit "zem.publish" is loaded, otherwise its flag is
// cleared.
void store_publish_popup(zem_gui::Context& gui, EditorState& state, CircuitsState& circuits, bool in_own_window);

// The Circuit settings window's "Save", drawn only when the Circuit declares
// settings fields; a click sets `save_request`.
void circuit_settings_save_button(bool has_fields, bool& save_request);

// Opens a web address a Circuit gave in the browser, only when it is an
// https address; returns whether it was handed to the browser.
bool open_circuit_link(std::string_view address);

}  // namespace zem_editor
