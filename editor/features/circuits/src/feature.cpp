// The circuits feature's rows: the Circuit Manager, Circuit settings and
// store publishing popups, the Project menu's Circuit entries, the header's
// "+1 player" and "Shaders" buttons, and its own record.
#include "zem_editor_circuits/feature.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_base/error.hpp"
#include "zem_editor_circuits/circuit_launch.hpp"
#include "zem_editor_circuits/circuit_manager.hpp"
#include "zem_editor_circuits/circuit_sections.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_circuits/circuits_state.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

// Both overloads hand out a reference to the one record in the context, so a menu entry that sets
// a flag and the popup row that reads it work on the same state. The kCircuitStates row below
// installs that record.
CircuitsState& circuits_of(EditorContext& ctx) { return ctx.state<CircuitsState>(); }
const CircuitsState& circuits_of(const EditorContext& ctx) { return ctx.state<CircuitsState>(); }

bool circuits_project_open(const EditorContext& ctx) { return ctx.doc().project.has_value(); }

// Loads the project's Circuits and compares ids exactly, so an empty list gives false.
bool has_circuit(const EditorContext& ctx, std::string_view id) {
  return std::ranges::any_of(load_project_circuits(ctx.doc()), [&](const auto& m) { return m.circuit.id == id; });
}

// ---------------------------------------------------------------- popups

constexpr PopupSpec kCircuitPopups[] = {
    {"Zem", "circuit_manager", kCircuitManagerSizes, false,
     [](const EditorContext& ctx) { return circuits_of(ctx).circuit_manager.open; },
     [](EditorContext& ctx) {
       // The draw callback gets the whole record, not just the manager's part. The callbacks
       // around it read, clear and set the open state, and opening goes through
       // open_circuit_manager, which is also given the editor state.
       circuit_manager_popup(ctx.gui(), ctx.doc(), circuits_of(ctx), ctx.figures().popup_windows);
     },
     [](EditorContext& ctx) { circuits_of(ctx).circuit_manager.open = false; },
     [](EditorContext& ctx) { open_circuit_manager(circuits_of(ctx).circuit_manager, ctx.doc()); }},
    {"Zem", "circuit_settings", kCircuitSettingsSizes, false,
     [](const EditorContext& ctx) { return circuits_of(ctx).circuit_settings.has_value(); },
     [](EditorContext& ctx) {
       // The optional is both the open flag and the window's content: a value means open, reset()
       // closes. This row has no fourth callback, because opening needs a manifest, which
       // circuit_settings_entries passes to open_circuit_settings.
       circuit_settings_popup(ctx.gui(), ctx.doc(), circuits_of(ctx), ctx.figures().popup_windows);
     },
     [](EditorContext& ctx) { circuits_of(ctx).circuit_settings.reset(); }},
    {"Zem", "store_publish", kStorePublishSizes, false,
     [](const EditorContext& ctx) { return circuits_of(ctx).show_store_publish; },
     [](EditorContext& ctx) {
       store_publish_popup(ctx.gui(), ctx.doc(), circuits_of(ctx), ctx.figures().popup_windows);
     },
     [](EditorContext& ctx) { circuits_of(ctx).show_store_publish = false; },
     [](EditorContext& ctx) { circuits_of(ctx).show_store_publish = true; }},
};

// ---------------------------------------------------------------- menus and header

// One entry per Circuit whose settings window has something to show.
void circuit_settings_entries(EditorContext& ctx) {
  // A copy: reading settings below must not see the cache change under it.
  const std::vector<zem_circuit::Manifest> circuits = load_project_circuits(ctx.doc());
  for (const zem_circuit::Manifest& m : circuits) {
    // "zem.publish" is left out here because it has its own Project/Publish entry in
    // kCircuitEntries.
    if (m.circuit.id == "zem.publish" || !has_circuit_settings(m)) continue;
    // ImGui shows the text before "##" but hashes the whole string, so two Circuits with the same
    // name stay separate entries. A Circuit "acme.tools" named "Tools" shows as "Tools…" and has
    // the id suffix "circuit_acme.tools".
    const std::string text = fmt::format("{}\xE2\x80\xA6##circuit_{}", m.circuit.name, m.circuit.id);
    // The click is kept and acted on after the hover test and the mark, since both refer to the
    // last item drawn and must directly follow the menu item.
    const bool chosen = ImGui::MenuItem(text.c_str());
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", fmt::format("{} settings for this project", m.circuit.name).c_str());
    mark_last_item(fmt::format("circuit_settings_{}", m.circuit.id));
    if (chosen) open_circuit_settings(circuits_of(ctx), ctx.doc(), m);
  }
}

// A header button with its hover text; true when clicked.
bool circuit_header_button(const char* text, const char* tip) {
  // The result is stored first because IsItemHovered asks about the item just drawn. The "%s"
  // below keeps a percent sign in the tip from being read as a format.
  const bool clicked = ImGui::Button(text);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  return clicked;
}

// The run callbacks only change the CircuitsState record; drawing is left to the popup rows, which
// see the change through their open test. Publish is hidden without the "zem.publish" Circuit, and
// both entries are disabled while no project is open.
constexpr MenuEntry kCircuitEntries[] = {
    {.path = "Project/Circuit Manager\xE2\x80\xA6",
     .mark = "menu_circuit_manager",
     .tooltip = "Install and update Circuits (extensions) for this project",
     .order = 50,
     .enabled = circuits_project_open,
     .run = [](EditorContext& ctx) { open_circuit_manager(circuits_of(ctx).circuit_manager, ctx.doc()); }},
    {.path = "Project/Publish\xE2\x80\xA6",
     .mark = "menu_publish",
     .order = 70,
     .shown = [](const EditorContext& ctx) { return has_circuit(ctx, "zem.publish"); },
     .enabled = circuits_project_open,
     .run = [](EditorContext& ctx) { circuits_of(ctx).show_store_publish = true; }},
};
// These entries depend on which Circuits the project has, so a function draws them instead of
// fixed rows.
constexpr MenuSource kCircuitSources[] = {{"Project", 80, circuit_settings_entries}};

constexpr HeaderItem kCircuitHeader[] = {
    {"header_player", HeaderSlot::Right, 10,
     [](const EditorContext& ctx) {
       // The project test stands first so that && skips loading the Circuits when no project is
       // open.
       return circuits_project_open(ctx) && offers_extra_player(load_project_circuits(ctx.doc()));
     },
     [](EditorContext& ctx) {
       if (circuit_header_button("\xF0\x9F\x91\xA5 +1 player",
                                 "Open another game window that joins the same world (to test multiplayer)"))
         start_extra_player(ctx.doc(), own_executable());
     }},
    {"open_shaders", HeaderSlot::StatusBar, 10,
     [](const EditorContext& ctx) {
       return circuits_project_open(ctx) && offers_shaders_editor(load_project_circuits(ctx.doc()));
     },
     [](EditorContext& ctx) {
       if (!circuit_header_button("Shaders", "Open the Shaders Circuit editor")) return;
       // The theme and settings folder are passed along at the moment of the click, so a later
       // theme change here is not part of this call.
       zem::Result<void> started = start_shaders_editor(ctx.doc(), own_executable(), theme_is_light(), settings_dir());
       // A failed start is reported in the status text; a successful one leaves the status as it
       // was.
       if (!started) ctx.set_status(fmt::format("Could not open Shaders: {}", started.error().to_string()));
     }},
};

// ---------------------------------------------------------------- inspector

// The Inspector's cards of the Circuit components the selection carries,
// after the built-in cards; each is marked by its component
// ("section_circuit_" + id), the row's mark names them all.
constexpr CardSpec kCircuitCards[] = {
    {.order = 200,
     .header = "Circuit components",
     .mark = "section_circuit_components",
     .draw = [](EditorContext& ctx) { circuit_components_section(ctx.gui(), ctx.doc(), *ctx.doc().selection); }},
};

// The Add component menu's entries of the project's Circuit components.
constexpr ComponentSource kCircuitComponents[] = {
    {"Circuits", [](EditorContext& ctx) { circuit_component_entries(ctx.doc(), *ctx.doc().selection); }},
};

// ---------------------------------------------------------------- record

constexpr StateSpec kCircuitStates[] = {
    {CircuitsState::kTypeName, [](FeatureStates& s) { s.install(CircuitsState{}); }},
};

// The tables are constexpr at namespace scope and so live as long as the program, whatever the
// registry keeps of them. A new table needs its own add call here, or its rows are not registered.
void install_circuits(FeatureRegistry& registry) {
  registry.add(kCircuitStates);
  registry.add(kCircuitPopups);
  registry.add(kCircuitEntries);
  registry.add(kCircuitSources);
  registry.add(kCircuitHeader);
  registry.add(kCircuitCards);
  registry.add(kCircuitComponents);
}

}  // namespace

// Passes install_circuits as a function without calling it, so nothing is registered until the
// holder of the returned feature runs it with a registry.
EditorFeature circuits_feature() { return {"circuits", {}, install_circuits}; }

}  // namespace zem_editor
