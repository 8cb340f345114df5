// The Circuit settings window, the store publishing form, and the three
// Circuit popups as the popup dispatch and the main window draw them.
#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "circuit_colours.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/popup_content.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_orvo/client.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

namespace {

void label(std::string_view text, float size, Rgba color) {
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, size, color));
  zem_gui::rich_label(rich, true);
}

// Names a component's secret field among the settings: component "mail" with field "token" gives
// "mail.token". The inspector builds the same form when it moves a secret out of an object's data,
// so a change here has to be made there too.
std::string secret_key(const zem_circuit::ComponentDef& component, const zem_circuit::NamedField& field) {
  return fmt::format("{}.{}", component.id, field.key);
}

}  // namespace

// Empty when no project is open or there is no settings folder. Callers have to handle that:
// moving a secret out of the scene fails with an error, and a save is refused if it holds a secret
// that is filled in.
std::optional<std::filesystem::path> project_circuit_secrets_path(const EditorState& state) {
  if (!state.project) return std::nullopt;
  const auto folder = settings_dir();
  if (!folder) return std::nullopt;
  return zem_circuit::circuit_secrets_path(*folder, state.project->resources.root());
}

// Joins the Circuit's own config with the secret fields of its components, which the inspector
// does not let the user edit. Fields that are not secret stay out, since their values belong to
// each object.
CircuitSchema circuit_settings_schema(const zem_circuit::Manifest& circuit) {
  CircuitSchema schema = circuit.config;
  for (const zem_circuit::ComponentDef& component : circuit.component) {
    for (const zem_circuit::NamedField& field : component.fields) {
      if (!field.field.secret) continue;
      zem_circuit::ConfigField setting = field.field;
      // Fields of several components share one window, so a missing label is made from both names:
      // component "Mail" and key "api_token" give "Mail api token".
      if (setting.label.empty()) setting.label = component.name + " " + circuit_field_label("", field.key);
      // Config keys hold no ".", so these never meet one of them.
      schema.insert_or_assign(secret_key(component, field), std::move(setting));
    }
  }
  return schema;
}

// A copy of the manifest with the widened schema as its config, so that reading and writing
// settings cover the component secrets as well. Reads and writes should both use it; the plain
// manifest does not list the dotted keys.
zem_circuit::Manifest circuit_settings_manifest(const zem_circuit::Manifest& circuit) {
  zem_circuit::Manifest settings = circuit;
  settings.config = circuit_settings_schema(circuit);
  return settings;
}

// A Circuit without any config of its own still counts when one of its components has a secret
// field, or when it names a dashboard.
bool has_circuit_settings(const zem_circuit::Manifest& circuit) {
  return circuit.circuit.dashboard.has_value() || !circuit_settings_schema(circuit).empty();
}

// Loads the stored settings into a fresh edit, which the window then works on; nothing is written
// until the user saves. If the read fails, the status line tells why and an edit that was already
// open stays. On success the new edit replaces it, unsaved changes included.
void open_circuit_settings(CircuitsState& circuits, EditorState& state, const zem_circuit::Manifest& circuit) {
  if (!state.project) return;
  const zem_circuit::Manifest settings = circuit_settings_manifest(circuit);
  auto values = zem_circuit::read_circuit_settings(state.project->resources.root(), project_circuit_secrets_path(state),
                                                   settings);
  if (!values) {
    set_status(state, values.error().to_string());
    return;
  }
  CircuitSettingsEdit edit;
  edit.circuit_id = circuit.circuit.id;
  edit.name = circuit.circuit.name;
  // Secret and plain values are kept in separate maps from here on. A key the schema does not know
  // counts as plain.
  for (auto& [key, value] : *values) {
    const auto field = settings.config.find(key);
    const bool secret = field != settings.config.end() && field->second.secret;
    (secret ? edit.secret_values : edit.values).insert_or_assign(key, std::move(value));
  }
  circuits.circuit_settings = std::move(edit);
}

// The field's secret flag picks the map and also masks the text box. A missing key is filled with
// the default in that map, so a later save passes on the default of a field the user only looked
// at.
bool circuit_setting_field(zem_circuit::SettingValues& values, std::string_view key,
                           const zem_circuit::ConfigField& field, zem_circuit::SettingValues& secret_values) {
  zem_circuit::SettingValues& map = field.secret ? secret_values : values;
  field_label(circuit_field_label(field.label, key), 150.0f);
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), zem_circuit::config_field_default(field)).first;
  const std::string id(key);
  const bool changed = circuit_value_editor(id.c_str(), field, it->second, field.secret);
  mark_last_item("circuit_setting_" + id);
  return changed;
}

// Saves nothing itself: edits go straight into the two maps, and a click on Save only raises
// `save_request`, which circuit_settings_panel acts on after the drawing. The project part needs a
// non-empty schema and the dashboard part an address, so a Circuit may show either, both or
// neither.
void circuit_settings_body(std::string_view description, const CircuitSchema& schema,
                           zem_circuit::SettingValues& values, zem_circuit::SettingValues& secret_values,
                           const std::optional<std::string>& dashboard, const std::optional<std::string>& message,
                           bool& save_request) {
  const Palette& p = palette(theme_is_light());
  const InspectorColors& colors = inspector_colors();
  label(description, 12.0f, p.text);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (!schema.empty()) {
    section_label("THIS PROJECT");
    mark_last_item("circuit_settings_project");
    for (const auto& [key, field] : schema) {
      circuit_setting_field(values, key, field, secret_values);
      if (!field.description.empty()) {
        label(field.description, 10.5f, colors.muted);
        mark_last_item("circuit_setting_description_" + key);
      }
    }
    label("Saved in circuits.settings.toml (secret fields stay on this computer).", 10.5f, colors.muted);
  }
  if (dashboard) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    section_label("HOSTED SERVICE");
    label("Usage, keys, limits and live data are on your Zem account.", 12.0f, p.text);
    // An address from a manifest reaches the browser only when it is https.
    const bool https = zem_orvo::is_browser_address(*dashboard);
    ImGui::BeginDisabled(!https);
    const bool clicked = editor_button("Open dashboard \u2197").clicked;
    ImGui::EndDisabled();
    mark_last_item("circuit_dashboard");
    // The click is tested together with `https`, so opening does not depend on the disabled button
    // alone.
    if (clicked && https) (void)open_web_link(*dashboard);
  }
  if (message) {
    label(*message, 12.0f, circuit_message_colour());
    mark_last_item("circuit_settings_message");
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  circuit_settings_save_button(!schema.empty(), save_request);
}

// Returns nothing on success and the message to show on failure. The edit is only read, so after a
// failure the user's input is still there to correct and save again.
std::optional<std::string> save_circuit_settings(EditorState& state, const zem_circuit::Manifest& circuit,
                                                 const CircuitSettingsEdit& edit) {
  if (!state.project) return "No project is open.";
  const zem_circuit::Manifest settings = circuit_settings_manifest(circuit);
  const auto secrets = project_circuit_secrets_path(state);
  zem_circuit::SettingValues all = edit.values;
  // The write takes one map, so both are joined again; on an equal key the secret value wins.
  for (const auto& [key, value] : edit.secret_values) all.insert_or_assign(key, value);
  // Secrets that are null or empty text do not stop the save, so the plain settings can be stored
  // without a settings folder. One secret such as "abc" ends it before anything is written.
  if (!secrets) {
    // Without the secret file a secret would be dropped while the save says
    // it worked.
    for (const auto& [key, value] : edit.secret_values)
      if (!value.is_null() && !(value.is_string() && value.as_string().empty()))
        return "Secret settings need the Zem settings folder ($XDG_CONFIG_HOME or $HOME is not set).";
  }
  auto written = zem_circuit::write_circuit_settings(state.project->resources.root(), secrets, settings, all);
  if (!written) return written.error().to_string();
  return std::nullopt;
}

// Draws the window for the open edit and carries out a requested save. The edit holds only the
// Circuit's id, so the manifest is looked up again on each drawing. Resetting `edit` is what
// closes the window, because the popup is drawn only while it holds a value.
void circuit_settings_panel(zem_gui::Context&, std::optional<CircuitSettingsEdit>& edit, EditorState& state) {
  if (!edit) return;
  std::optional<zem_circuit::Manifest> circuit;
  for (const zem_circuit::Manifest& m : load_project_circuits(state))
    if (m.circuit.id == edit->circuit_id) circuit = m;
  // Its Circuit was uninstalled or switched off meanwhile.
  if (!circuit) {
    edit.reset();
    return;
  }
  colored_text(fmt::format("{} settings", circuit->circuit.name), 18.0f, inspector_colors().strong,
               zem_gui::Family::SemiBold);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  circuit_settings_body(circuit->circuit.description, circuit_settings_schema(*circuit), edit->values,
                        edit->secret_values, circuit->circuit.dashboard, edit->error, edit->save_request);
  if (!edit->save_request) return;
  // Cleared before the save is tried. Otherwise a failing save would run again on every frame
  // instead of waiting for the next click.
  edit->save_request = false;
  if (auto failed = save_circuit_settings(state, *circuit, *edit)) {
    edit->error = std::move(*failed);
    return;
  }
  set_status(state, fmt::format("Saved the {} settings.", circuit->circuit.name));
  edit.reset();
}

void show_store_publish_window(zem_gui::Context&, bool& open, EditorState&) {
  if (!open) return;
  // Publishing to the store is not part of this version: the form only
  // says so and sends nothing.
  colored_text("Publish to the Zem Store", 18.0f, inspector_colors().strong, zem_gui::Family::SemiBold);
  mark_last_item("store_publish_title");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  colored_text("Not available in this version", 13.0f, inspector_colors().muted);
  mark_last_item("store_publish_not_available");
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  if (editor_button("Close").clicked) open = false;
  mark_last_item("store_publish_close");
}

void circuit_manager_popup(zem_gui::Context& gui, EditorState& state, CircuitsState& circuits, bool in_own_window) {
  if (!circuits.circuit_manager.open) return;
  popup_content(in_own_window, "Circuit Manager###circuit_manager", kCircuitManagerSizes, circuits.circuit_manager.open,
                [&] { poll_circuit_manager(gui, state, circuits.circuit_manager); });
}

// The optional edit is itself the open state, so the popup gets a local flag. When that comes back
// false, the edit is dropped with its unsaved changes; if the panel has already reset it after a
// save, the second reset does nothing.
void circuit_settings_popup(zem_gui::Context& gui, EditorState& state, CircuitsState& circuits, bool in_own_window) {
  if (!circuits.circuit_settings) return;
  bool open = true;
  popup_content(in_own_window, "Circuit settings###circuit_settings", kCircuitSettingsSizes, open,
                [&] { circuit_settings_panel(gui, circuits.circuit_settings, state); });
  if (!open) circuits.circuit_settings.reset();
}

// The Circuit is looked for on each drawing, so the form also closes when that Circuit goes away
// while the form is open.
void store_publish_popup(zem_gui::Context& gui, EditorState& state, CircuitsState& circuits, bool in_own_window) {
  if (!circuits.show_store_publish) return;
  const auto& loaded = load_project_circuits(state);
  if (std::none_of(loaded.begin(), loaded.end(), [](const auto& m) { return m.circuit.id == "zem.publish"; })) {
    // Without its Circuit the form closes instead of showing empty.
    circuits.show_store_publish = false;
    return;
  }
  // The window and the form's Close button share this one flag, so closing either way has the same
  // effect.
  popup_content(in_own_window, "Publish###store_publish", kStorePublishSizes, circuits.show_store_publish,
                [&] { show_store_publish_window(gui, circuits.show_store_publish, state); });
}

// Only ever raises the request; circuit_settings_panel clears it. Without fields there is nothing
// to save, so no button appears.
void circuit_settings_save_button(bool has_fields, bool& save_request) {
  if (!has_fields) return;
  const zem_gui::Response save = editor_button("Save");
  zem_gui::mark_widget(zem_gui::Context::current(), "circuit_settings_save", save.rect);
  if (save.clicked) save_request = true;
}

bool open_circuit_link(std::string_view address) {
  // A Circuit's manifest is outside input: only https addresses reach the
  // browser, as one argument.
  if (!address.starts_with("https://") || address.size() == 8) return false;
  // The length 3 is needed because the set begins with a zero character. Without it the view would
  // end there, be empty and match nothing.
  if (address.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  return open_web_link(std::string(address));
}

}  // namespace zem_editor
