// The inspector sections of Circuit components and the value editors that
// the sections and the Circuit settings window share.
#include "zem_editor_circuits/circuit_sections.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_circuit/settings.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/scene_file/scene_file.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

namespace {

using zem_circuit::ConfigField;
using zem_gamesys::scene_file::ExtraData;

// Null or empty text: nothing a user entered.
bool is_blank(const zem_json::Value& v) { return v.is_null() || (v.is_string() && v.as_string().empty()); }

// The width of a row label: the standard box, wider for a longer label.
float label_width(std::string_view label) {
  // The text is measured at size 12 and gets 8 units of room. A text 130.4 wide asks for 131 + 8 =
  // 139, and the result is the larger of that and kLabelWidth.
  const float text = text_size(zem_gui::Context::current(), label, 12.0f).x;
  return std::max(kLabelWidth, std::ceil(text) + 8.0f);
}

// A secret value found in an object's data leaves it; it becomes this
// computer's secret setting when none is kept there yet. True when the
// values changed.
bool take_secret_values(EditorState& state, const zem_circuit::Manifest& circuit,
                        const zem_circuit::ComponentDef& component, zem_json::Object& values) {
  // Set for a secret key even when its value is blank, so that the caller stores the cleaned entry
  // although there was nothing worth keeping.
  bool taken = false;
  zem_circuit::SettingValues found;  // the values worth keeping
  for (const zem_circuit::NamedField& f : component.fields) {
    if (!f.field.secret) continue;
    auto it = values.find(f.key);
    if (it == values.end()) continue;
    taken = true;
    // The key has the same form as secret_key builds for the settings schema: field "token" of
    // component "mail" becomes "mail.token". If the two forms drift apart, the value lands under a
    // name the settings window does not look up. The value is moved out here, so the erase has to
    // come after.
    if (!is_blank(it->second)) found.insert_or_assign(fmt::format("{}.{}", component.id, f.key), std::move(it->second));
    values.erase(it);
  }
  if (found.empty() || !state.project) return taken;
  // The folder check, the read and the write can each fail; the lambda turns them into one result
  // that is reported in one place.
  zem::Result<void> moved = [&]() -> zem::Result<void> {
    const auto secrets = project_circuit_secrets_path(state);
    if (!secrets) return zem::fail("there is no Zem settings folder");
    // The Circuit's own config lacks the dotted component keys. The widened copy holds them,
    // marked secret, and both the read and the write get that copy.
    const zem_circuit::Manifest settings = circuit_settings_manifest(circuit);
    const std::filesystem::path& project = state.project->resources.root();
    auto current = zem_circuit::read_circuit_settings(project, secrets, settings);
    if (!current) return zem::fail(std::move(current));
    // A setting that already holds something wins over the scene: with "abc" kept and "xyz" found,
    // "abc" stays. Only null and empty text count as blank, so a kept false or 0 is left alone
    // too.
    for (auto& [key, value] : found) {
      if (is_blank((*current)[key])) current->insert_or_assign(key, value);
    }
    return zem_circuit::write_circuit_settings(project, secrets, settings, *current);
  }();
  if (!moved)
    report_error(state, std::move(moved.error())
                            .context(fmt::format("keeping the secret values of {} in the {} settings", component.name,
                                                 circuit.circuit.name)));
  return true;
}

}  // namespace

void section_body_frame(const std::function<void()>& contents) {
  // The body spans the header, whose row reaches the region's right edge.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Taking the larger value means the content extent can grow here but not shrink.
  window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, window->WorkRect.Max.x);
  body_start();
  contents();
  body_end();
}

// Draws one field and returns true only when its editor changed the value. The object is edited in
// place and storing it is left to the caller. A secret field returns before the lookup, so not
// even an empty entry for it is added.
bool circuit_field_row(const zem_circuit::Manifest& circuit, const zem_circuit::NamedField& field,
                       zem_json::Object& values) {
  const std::string label = circuit_field_label(field.field.label, field.key);
  field_label(label, label_width(label));
  if (!field.field.description.empty()) item_tooltip(field.field.description);
  const std::string mark = "circuit_field_" + field.key;
  if (field.field.secret) {
    // Kept on this computer, never in the scene.
    ImGui::AlignTextToFramePadding();
    colored_text("Set in Circuit settings", 12.0f, inspector_colors().muted);
    item_tooltip(fmt::format("Project menu \u2192 {}\u2026", circuit.circuit.name));
    mark_last_item(mark);
    return false;
  }
  auto it = values.find(field.key);
  // A missing key gets the field's default, so that the editor has a value to work on. This alone
  // is not reported as a change, so looking at a component does not store it; the default goes
  // along once something else changes.
  if (it == values.end()) it = values.emplace(field.key, zem_circuit::config_field_default(field.field)).first;
  const bool changed = circuit_value_editor(field.key.c_str(), field.field, it->second);
  mark_last_item(mark);
  return changed;
}

// Works on the caller's copy of the values. `changed` is raised here but not cleared, because the
// caller may have set it already for removed secrets. Presets come before the fields, so a clicked
// preset shows in the rows of the same frame.
void circuit_component_section_body(const zem_circuit::ComponentDef& component, const zem_circuit::Manifest& circuit,
                                    zem_json::Object& values, bool& changed) {
  section_body_frame([&] {
    const InspectorColors& colors = inspector_colors();
    if (!component.description.empty()) {
      zem_gui::RichText text;
      text.append(component.description, text_format(zem_gui::Family::Proportional, 11.0f, colors.muted));
      zem_gui::rich_label(text, true);
      mark_last_item("circuit_description_" + component.id);
    }
    for (const zem_circuit::Preset& preset : circuit.presets) {
      // The id comes from the preset's id, not its name, so two presets with the same name remain
      // separate buttons.
      ImGui::PushID(preset.id.c_str());
      const bool clicked = ImGui::SmallButton(zem_gui::to_gui_text(preset.name).c_str());
      ImGui::PopID();
      mark_last_item("circuit_preset_" + preset.id);
      if (!clicked) continue;
      // Keys the preset does not name keep their values: {a: 1, b: 2} with a preset of {b: 5}
      // becomes {a: 1, b: 5}.
      for (const auto& [key, value] : preset.values) {
        // A preset never writes a secret field into the scene.
        const bool secret = std::any_of(component.fields.begin(), component.fields.end(),
                                        [&](const auto& f) { return f.key == key && f.field.secret; });
        if (!secret) values.insert_or_assign(key, value);
      }
      changed = true;
    }
    ImGui::PushID(component.id.c_str());
    for (const zem_circuit::NamedField& field : component.fields)
      if (circuit_field_row(circuit, field, values)) changed = true;
    ImGui::PopID();
    colored_text(fmt::format("From the {} Circuit", circuit.circuit.name), 10.5f, colors.muted);
    mark_last_item("circuit_footnote_" + component.id);
  });
}

zem_json::Object circuit_component_start_values(const zem_circuit::ComponentDef& component) {
  zem_json::Object out;
  for (const zem_circuit::NamedField& f : component.fields)
    if (!f.field.secret) out.insert_or_assign(f.key, zem_circuit::config_field_default(f.field));
  return out;
}

// Each stored component goes through the same steps: copy its entry, take out the secrets, draw
// the section on the copy, store the switch, then erase the entry or write the changed copy back.
// Without a change the entry itself is not written.
void circuit_components_section(zem_gui::Context&, EditorState& state, zem_ecs::Entity entity) {
  zem_ecs::World& world = state.app->world;
  if (!world.is_alive(entity) || !world.has<ExtraData>(entity)) return;
  // A copy: storing values below must not meet a list that changed under it.
  const std::vector<zem_circuit::Manifest> circuits = load_project_circuits(state);
  for (const zem_circuit::Manifest& circuit : circuits) {
    for (const zem_circuit::ComponentDef& component : circuit.component) {
      // Checked and read anew in each round, since the round before may have stored or removed an
      // entry. Removing the last entry takes ExtraData off the entity; the next read then comes
      // back empty and ends the section.
      if (!world.is_alive(entity)) return;
      const std::optional<ExtraData> stored = world.get_cloned<ExtraData>(entity);
      if (!stored) return;
      auto entry = stored->entries.find(component.id);
      if (entry == stored->entries.end() || !entry->second.is_object()) continue;
      zem_json::Object values = entry->second.as_object();
      // Runs before the drawing, and starts `changed` as true when a secret was taken out, so the
      // cleaned entry is stored even if the user edits nothing.
      bool changed = take_secret_values(state, circuit, component, values);
      bool off = zem_gamesys::is_feature_disabled(world, entity, component.id);
      const bool keep = component_section("circuit_" + component.id, component.name, "\u26A1", true, true, &off,
                                          [&] { circuit_component_section_body(component, circuit, values, changed); });
      if (!world.is_alive(entity)) return;
      // A removed component passes false even if it was switched off, so its old switch is not
      // carried over to the same component added again.
      store_feature_switch(world, entity, component.id, off && keep);
      if (!keep) {
        // Read again instead of using `stored`, which dates from before the section was drawn and
        // the switch was stored.
        ExtraData updated = *world.get_cloned<ExtraData>(entity);
        updated.entries.erase(component.id);
        if (updated.entries.empty()) {
          world.remove<ExtraData>(entity);
        } else {
          *world.get_mut<ExtraData>(entity) = std::move(updated);
        }
      } else if (changed) {
        auto now = world.get_mut<ExtraData>(entity);
        if (now) now->entries.insert_or_assign(component.id, zem_json::Value(std::move(values)));
      }
    }
  }
}

// Draws the Circuit part of the menu that adds components. A picked one gets its start values
// under the component's id, the same key by which circuit_components_section finds it. When no
// Circuit brings a component, even the heading is left out.
void circuit_component_entries(EditorState& state, zem_ecs::Entity object) {
  zem_ecs::World& world = state.app->world;
  const std::vector<zem_circuit::Manifest>& circuits = load_project_circuits(state);
  const bool any = std::any_of(circuits.begin(), circuits.end(), [](const auto& m) { return !m.component.empty(); });
  if (!any) return;
  ImGui::Separator();
  colored_text("CIRCUITS", 10.5f, inspector_colors().label);
  mark_last_item("add_component_circuits");
  const auto extra = world.get_cloned<ExtraData>(object);
  for (const zem_circuit::Manifest& manifest : circuits) {
    for (const zem_circuit::ComponentDef& def : manifest.component) {
      const bool has = extra && extra->entries.contains(def.id);
      const std::string tooltip =
          def.description.empty() ? std::string() : fmt::format("{} (from {})", def.description, manifest.circuit.name);
      if (component_menu_entry("\u26A1 " + def.name, "add_circuit_" + def.id, has, tooltip)) {
        // The new entry joins a copy of those already present, so inserting the whole ExtraData
        // keeps them; an object without any starts from an empty one.
        ExtraData data = extra.value_or(ExtraData{});
        // Secret fields stay out of the scene.
        data.entries.insert_or_assign(def.id, zem_json::Value(circuit_component_start_values(def)));
        world.insert(object, std::move(data));
      }
    }
  }
}

}  // namespace zem_editor
