// The editor's features as rows over their free functions. Each feature's
// rows call what it already has; they reach the interface's shared record
// through the context, so the shell names none of them.
#include "zem_editor/features.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_base/error.hpp"
#include "zem_base/text.hpp"
#include "zem_editor/circuit_launch.hpp"
#include "zem_editor/circuit_manager.hpp"
#include "zem_editor/export.hpp"
#include "zem_editor/export_progress.hpp"
#include "zem_editor/hook_manager.hpp"
#include "zem_editor/model_placement.hpp"
#include "zem_editor/orvo_panel.hpp"
#include "zem_editor/startup.hpp"
#include "zem_editor/theme.hpp"
#include "zem_editor/ui/asset_dialogs.hpp"
#include "zem_editor/ui/assets_panel.hpp"
#include "zem_editor/ui/circuit_panels.hpp"
#include "zem_editor/ui/console_panel.hpp"
#include "zem_editor/ui/diagram.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/export_wizard.hpp"
#include "zem_editor/ui/inspector.hpp"
#include "zem_editor/ui/interface_draft.hpp"
#include "zem_editor/ui/interface_editor.hpp"
#include "zem_editor/ui/layout.hpp"
#include "zem_editor/ui/new_project.hpp"
#include "zem_editor/ui/objects_panel.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor/ui/project_settings.hpp"
#include "zem_editor/ui/scene_view.hpp"
#include "zem_editor/ui/search_palette.hpp"
#include "zem_editor/ui/shortcuts_window.hpp"
#include "zem_editor/ui/start_page.hpp"
#include "zem_editor/ui/view_menu.hpp"
#include "zem_editor/widgets.hpp"
#include "zem_editor_kit/object_list.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

EditorUi& ui_of(EditorContext& ctx) { return ctx.state<EditorUi>(); }
const EditorUi& ui_of(const EditorContext& ctx) { return ctx.state<EditorUi>(); }

// The shared record the features below read: installed by the first of
// them, required by the rest.
constexpr std::string_view kInterface = "interface";
constexpr std::string_view kNeedsInterface[] = {kInterface};

void report_failed(EditorContext& ctx, zem::Result<void> done) {
  if (!done) ctx.report_error(std::move(done.error()));
}

// ---------------------------------------------------------------- panels

constexpr PanelSpec kDockPanels[] = {
    {"Objects",
     "view_0",
     PanelSlot::Left,
     0,
     {250.0f, 180.0f, 420.0f},
     nullptr,
     [](EditorContext& ctx) -> bool& { return ui_of(ctx).show_objects; },
     [](EditorContext& ctx) { hierarchy_panel(ctx.gui(), ctx.doc(), ui_of(ctx)); }},
    {"Assets",
     "view_1",
     PanelSlot::Left,
     1,
     {250.0f, 180.0f, 420.0f},
     nullptr,
     [](EditorContext& ctx) -> bool& { return ui_of(ctx).show_assets; },
     [](EditorContext& ctx) { assets_panel(ctx.gui(), ctx.doc(), ui_of(ctx)); }},
    {"Inspector",
     "view_2",
     PanelSlot::Right,
     2,
     {300.0f, 240.0f, 520.0f},
     nullptr,
     [](EditorContext& ctx) -> bool& { return ui_of(ctx).show_inspector; },
     [](EditorContext& ctx) { inspector_panel(ctx.doc(), ui_of(ctx).rig_pose_step); }},
    {"Diagram",
     "view_3",
     PanelSlot::Bottom,
     3,
     {0.0f, 100.0f, 0.0f},
     nullptr,
     [](EditorContext& ctx) -> bool& { return ctx.doc().diagram_visible; },
     [](EditorContext& ctx) { diagram_details_panel(ctx.gui(), ctx.doc(), ui_of(ctx).diagram); }},
    {"Game View",
     "view_4",
     PanelSlot::Centre,
     4,
     {0.0f, 140.0f, 0.0f},
     nullptr,
     [](EditorContext& ctx) -> bool& { return ui_of(ctx).show_game_view; },
     [](EditorContext& ctx) { central_view_contents(ctx.gui(), ctx.doc(), ui_of(ctx)); }},
    {"Console",
     "view_5",
     PanelSlot::Bottom,
     5,
     {150.0f, 80.0f, 500.0f},
     nullptr,
     [](EditorContext& ctx) -> bool& { return ctx.doc().console_visible; },
     [](EditorContext& ctx) { console_panel(ctx.gui(), ctx.doc(), ui_of(ctx)); }},
    {"Orvo",
     "view_6",
     PanelSlot::Bottom,
     6,
     {380.0f, 230.0f, 0.0f},
     [](const EditorContext& ctx) { return assistant_available(ctx.doc()); },
     [](EditorContext& ctx) -> bool& { return ctx.doc().assistant_visible; },
     [](EditorContext& ctx) { assistant_panel_body(ctx.gui(), ui_of(ctx).assistant_panel, ctx.doc()); },
     [](const EditorContext& ctx) -> std::string_view {
       const EditorState& doc = ctx.doc();
       return !doc.project || doc.project->config.orvo.friendly ? "Orvo" : "Editor Assistant";
     }},
};

// ---------------------------------------------------------------- documents

bool leave_preview(EditorContext& ctx) {
  close_preview(ctx.doc(), ui_of(ctx));
  return true;
}

// In the order the centre picks them: the Diagram View (a previewed
// diagram file) over the Preview over an interface draft.
constexpr DocumentSpec kDocuments[] = {
    {.tab_title = "Diagram View",
     .mark = "diagram_view",
     .is_open = [](const EditorContext& ctx) { return ui_of(ctx).saved_diagram_view.has_value(); },
     .draw = [](EditorContext& ctx) { diagram_details_panel(ctx.gui(), ctx.doc(), ui_of(ctx).diagram); },
     .leave = leave_preview,
     .undo = [](EditorContext& ctx) { undo_diagram(ui_of(ctx).diagram, ctx.doc()); },
     .redo = [](EditorContext& ctx) { redo_diagram(ui_of(ctx).diagram, ctx.doc()); },
     .remove = [](EditorContext& ctx) { delete_diagram_nodes(ui_of(ctx).diagram, ctx.doc()); },
     .duplicate = [](EditorContext& ctx) { duplicate_diagram_nodes(ui_of(ctx).diagram, ctx.doc()); }},
    {.tab_title = "Preview",
     .mark = "open_preview",
     .is_open = [](const EditorContext& ctx) { return ui_of(ctx).preview_tab; },
     .open =
         [](EditorContext& ctx) {
           EditorUi& ui = ui_of(ctx);
           ui.preview_tab = true;
           ui.game_keyboard = false;
         },
     .draw =
         [](EditorContext& ctx) {
           EditorUi& ui = ui_of(ctx);
           if (ui.preview) poll_asset_preview(*ui.preview, ui, ctx.doc());
         },
     .leave = leave_preview},
    {.tab_title = "Interface",
     .mark = "interface_draft",
     .is_open = [](const EditorContext& ctx) { return ui_of(ctx).interface_draft.has_value(); },
     .draw = [](EditorContext& ctx) { scene_game_view(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     .left = [](EditorContext& ctx) { interface_hierarchy_panel(ctx.gui(), ui_of(ctx)); },
     .right = [](EditorContext& ctx) { interface_properties_panel(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     .hides_bottom_panels = true,
     .leave = [](EditorContext& ctx) { return leave_interface_draft(ctx.doc(), ui_of(ctx)); },
     .save =
         [](EditorContext& ctx) { report_failed(ctx, save_interface_draft(*ui_of(ctx).interface_draft, ctx.doc())); },
     .undo = [](EditorContext& ctx) { interface_undo_redo(*ui_of(ctx).interface_draft, false); },
     .redo = [](EditorContext& ctx) { interface_undo_redo(*ui_of(ctx).interface_draft, true); },
     .remove =
         [](EditorContext& ctx) {
           EditorUi& ui = ui_of(ctx);
           remove_selected_interface_element(*ui.interface_draft);
           ui.collapsed_interface_paths.clear();
         },
     .ready_to_close = [](EditorContext& ctx) { return save_interface_draft_before_closing(ctx.doc(), ui_of(ctx)); }},
};

// ---------------------------------------------------------------- popups

constexpr PopupSizes kNewAssetSizes{404, 220, 380, 190};
constexpr PopupSizes kRenameSizes{484, 250, 450, 220};
constexpr PopupSizes kDeleteSizes{464, 220, 430, 190};
constexpr PopupSizes kProjectSettingsSizes{560, 720, 480, 600};
constexpr PopupSizes kExportWizardSizes{640, 700, 580, 600};
constexpr PopupSizes kSteamExportSizes{760, 820, 620, 600};
constexpr PopupSizes kNewProjectSizes{638, 620, 590, 520};
constexpr PopupSizes kShortcutsSizes{428, 520, 390, 460};

constexpr PopupSpec kAssetPopups[] = {
    {"Zem", "new_asset", kNewAssetSizes, true,
     [](const EditorContext& ctx) { return ui_of(ctx).new_asset_name.has_value(); },
     [](EditorContext& ctx) { new_asset_modal(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { close_new_asset_modal(ui_of(ctx)); }},
    {"Zem", "rename", kRenameSizes, true, [](const EditorContext& ctx) { return ui_of(ctx).rename.has_value(); },
     [](EditorContext& ctx) { rename_asset_modal(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).rename.reset(); }},
    {"Zem", "delete", kDeleteSizes, true, [](const EditorContext& ctx) { return ui_of(ctx).delete_path.has_value(); },
     [](EditorContext& ctx) { delete_asset_modal(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).delete_path.reset(); }},
};

constexpr PopupSpec kSettingsPopups[] = {
    {"Zem", "project_settings", kProjectSettingsSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).project_settings_edit.has_value(); },
     [](EditorContext& ctx) { project_settings_window(ctx.gui(), ctx.doc(), ui_of(ctx).project_settings_edit); },
     [](EditorContext& ctx) { ui_of(ctx).project_settings_edit.reset(); },
     [](EditorContext& ctx) { open_project_settings(ui_of(ctx).project_settings_edit, ctx.doc()); }},
};

constexpr PopupSpec kCircuitPopups[] = {
    {"Zem", "circuit_manager", kCircuitManagerSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).circuit_manager.open; },
     [](EditorContext& ctx) { circuit_manager_popup(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).circuit_manager.open = false; },
     [](EditorContext& ctx) { open_circuit_manager(ui_of(ctx).circuit_manager, ctx.doc()); }},
    {"Zem", "circuit_settings", kCircuitSettingsSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).circuit_settings.has_value(); },
     [](EditorContext& ctx) { circuit_settings_popup(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).circuit_settings.reset(); }},
    {"Zem", "store_publish", kStorePublishSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).show_store_publish; },
     [](EditorContext& ctx) { store_publish_popup(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).show_store_publish = false; },
     [](EditorContext& ctx) { ui_of(ctx).show_store_publish = true; }},
};

// The export windows stay while an export runs; closing saves their Hook
// settings.
constexpr PopupSpec kExportPopups[] = {
    {"Zem", "hook_manager", kHookManagerSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).hook_manager.open; },
     [](EditorContext& ctx) { hook_manager_popup(ctx.gui(), ctx.doc(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).hook_manager.open = false; },
     [](EditorContext& ctx) { open_hook_manager(ui_of(ctx).hook_manager, ctx.doc()); }},
    {"Zem", "export_wizard", kExportWizardSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).export_wizard.open; },
     [](EditorContext& ctx) { export_window_ui(ctx.gui(), ctx.doc(), ui_of(ctx), false); },
     [](EditorContext& ctx) { close_export_wizard(ui_of(ctx).export_wizard, ctx.doc()); }},
    {"Steam Export", "steam_export", kSteamExportSizes, false,
     [](const EditorContext& ctx) { return ui_of(ctx).steam_export_wizard.open; },
     [](EditorContext& ctx) { export_window_ui(ctx.gui(), ctx.doc(), ui_of(ctx), true); },
     [](EditorContext& ctx) { close_export_wizard(ui_of(ctx).steam_export_wizard, ctx.doc()); }},
};

constexpr PopupSpec kShellPopups[] = {
    {"Zem", "new_project", kNewProjectSizes, true,
     [](const EditorContext& ctx) { return ui_of(ctx).new_project_state.has_value(); },
     [](EditorContext& ctx) { show_new_project_wizard(ctx.gui(), ui_of(ctx)); },
     [](EditorContext& ctx) { ui_of(ctx).new_project_state.reset(); },
     [](EditorContext& ctx) { ui_of(ctx).new_project_state = new_project_state_new(default_projects_dir()); }},
    {"Zem", "shortcuts", kShortcutsSizes, true, [](const EditorContext& ctx) { return ui_of(ctx).show_shortcuts; },
     [](EditorContext& ctx) { shortcuts_window(ctx.gui(), ui_of(ctx).show_shortcuts, ctx.doc().controls); },
     [](EditorContext& ctx) { ui_of(ctx).show_shortcuts = false; },
     [](EditorContext& ctx) { ui_of(ctx).show_shortcuts = true; }},
};

// ---------------------------------------------------------------- background work

// What the workers finished: an export, model imports, the file list on
// disk. True when any of it arrived; a running export's progress is drawn
// at the GUI's own rate instead.
bool take_background_results(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const bool exporting = state.running_export.has_value();
  poll_export(state);
  const bool exported = exporting && !state.running_export;
  // The states follow what the finished export built (a player, for one).
  if (exported) open_hook_panel(ui_of(ctx).export_wizard, state);
  const bool imported = poll_imports(state, ui_of(ctx).view);
  const bool listed = refresh_file_list(state, false);
  return exported || imported || listed;
}

constexpr FrameHook kBackgroundHooks[] = {
    {FramePhase::Background, take_background_results},
    {FramePhase::BeforePanels,
     [](EditorContext& ctx) {
       if (take_background_results(ctx)) ctx.gui().request_repaint(0.1);
       if (ctx.doc().running_export) ctx.gui().request_repaint(0.25);
       drain_hook_manager(ui_of(ctx).hook_manager);
       return false;
     }},
};

// ---------------------------------------------------------------- menus and header

bool project_open(const EditorContext& ctx) { return ctx.doc().project.has_value(); }
bool stopped(const EditorContext& ctx) { return !ctx.doc().playing; }

bool has_circuit(const EditorContext& ctx, std::string_view id) {
  return std::ranges::any_of(load_project_circuits(ctx.doc()), [&](const auto& m) { return m.circuit.id == id; });
}

// One entry per Circuit whose settings window has something to show.
void circuit_settings_entries(EditorContext& ctx) {
  // A copy: reading settings below must not see the cache change under it.
  const std::vector<zem_circuit::Manifest> circuits = load_project_circuits(ctx.doc());
  for (const zem_circuit::Manifest& m : circuits) {
    if (m.circuit.id == "zem.publish" || !has_circuit_settings(m)) continue;
    const std::string text = fmt::format("{}\xE2\x80\xA6##circuit_{}", m.circuit.name, m.circuit.id);
    const bool chosen = ImGui::MenuItem(text.c_str());
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", fmt::format("{} settings for this project", m.circuit.name).c_str());
    mark_last_item(fmt::format("circuit_settings_{}", m.circuit.id));
    if (chosen) open_circuit_settings(ui_of(ctx), ctx.doc(), m);
  }
}

// Up to six recent projects under a separator.
void recent_project_entries(EditorContext& ctx) {
  EditorUi& ui = ui_of(ctx);
  if (ui.recent_projects.empty()) return;
  ImGui::Separator();
  const std::size_t shown = std::min<std::size_t>(ui.recent_projects.size(), 6);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::filesystem::path folder = ui.recent_projects[i];
    const std::string text = fmt::format("{}##recent_{}", path_display_string(folder), i);
    const bool chosen = ImGui::MenuItem(text.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", zem::text::lossy_utf8(folder.native()).c_str());
    mark_last_item(fmt::format("menu_recent_{}", i));
    if (chosen) ui.actions.emplace_back(SwitchProject{folder});
  }
}

// A header button with its hover text; true when clicked.
bool header_button(const char* text, const char* tip) {
  const bool clicked = ImGui::Button(text);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  return clicked;
}

// The header's "Object" submenu: the add-object list as entries, each
// adding its kind to the open scene at once.
template <std::size_t I>
void add_object_now(EditorContext& ctx) {
  add_object(ctx.doc(), kAddableObjects[I].kind, std::nullopt, view_place(ui_of(ctx).view));
}

// Text made of two constant parts, kept for the program's whole run.
struct JoinedText {
  std::array<char, 48> chars{};
  std::size_t size = 0;
  constexpr JoinedText(std::string_view a, std::string_view b) {
    for (const char c : a) chars[size++] = c;
    for (const char c : b) chars[size++] = c;
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};
template <std::size_t I>
constexpr JoinedText kObjectPath{"New/Object/", kAddableObjects[I].label};
template <std::size_t I>
constexpr JoinedText kObjectMark{"header_add_", kAddableObjects[I].name};

template <std::size_t... I>
constexpr std::array<MenuEntry, sizeof...(I)> object_entries(std::index_sequence<I...>) {
  return {MenuEntry{.path = kObjectPath<I>.view(),
                    .mark = kObjectMark<I>.view(),
                    .order = 100 + static_cast<int>(I),
                    .enabled = stopped,
                    .run = add_object_now<I>,
                    .separated = I == 0}...};
}
constexpr auto kObjectEntries = object_entries(std::make_index_sequence<std::size(kAddableObjects)>{});

constexpr MenuSource kViewMenu[] = {
    {"Project/View", 30, [](EditorContext& ctx) { panel_layout_menu(ctx.doc(), ui_of(ctx), ctx.gui()); }, true},
};

constexpr HeaderItem kInterfaceHeader[] = {
    {"search_palette_area", HeaderSlot::Centre, 0, project_open,
     [](EditorContext& ctx) { search_palette(ctx.gui(), ctx.doc(), ui_of(ctx)); }},
};

constexpr MenuEntry kAssetEntries[] = {
    {.path = "New/Scene\xE2\x80\xA6",
     .mark = "header_new_scene",
     .order = 10,
     .run = [](EditorContext& ctx) { open_new_asset_modal(ctx.doc(), ui_of(ctx), NewAssetKind::Scene); }},
    {.path = "New/Script\xE2\x80\xA6",
     .mark = "header_new_script",
     .order = 20,
     .run = [](EditorContext& ctx) { open_new_asset_modal(ctx.doc(), ui_of(ctx), NewAssetKind::Script); }},
    {.path = "New/Interface\xE2\x80\xA6",
     .mark = "header_new_interface",
     .order = 30,
     .run = [](EditorContext& ctx) { open_new_asset_modal(ctx.doc(), ui_of(ctx), NewAssetKind::Interface); }},
};

constexpr MenuEntry kSettingsEntries[] = {
    {.path = "Project/Project settings\xE2\x80\xA6",
     .mark = "menu_project_settings",
     .order = 40,
     .enabled = project_open,
     .run = [](EditorContext& ctx) { open_project_settings(ui_of(ctx).project_settings_edit, ctx.doc()); }},
};

constexpr MenuEntry kCircuitEntries[] = {
    {.path = "Project/Circuit Manager\xE2\x80\xA6",
     .mark = "menu_circuit_manager",
     .tooltip = "Install and update Circuits (extensions) for this project",
     .order = 50,
     .enabled = project_open,
     .run = [](EditorContext& ctx) { open_circuit_manager(ui_of(ctx).circuit_manager, ctx.doc()); }},
    {.path = "Project/Publish\xE2\x80\xA6",
     .mark = "menu_publish",
     .order = 70,
     .shown = [](const EditorContext& ctx) { return has_circuit(ctx, "zem.publish"); },
     .enabled = project_open,
     .run = [](EditorContext& ctx) { ui_of(ctx).show_store_publish = true; }},
};
constexpr MenuSource kCircuitSources[] = {{"Project", 80, circuit_settings_entries}};

constexpr HeaderItem kCircuitHeader[] = {
    {"header_player", HeaderSlot::Right, 10,
     [](const EditorContext& ctx) {
       return project_open(ctx) && offers_extra_player(load_project_circuits(ctx.doc()));
     },
     [](EditorContext& ctx) {
       if (header_button("\xF0\x9F\x91\xA5 +1 player",
                         "Open another game window that joins the same world (to test multiplayer)"))
         start_extra_player(ctx.doc(), own_executable());
     }},
    {"open_shaders", HeaderSlot::StatusBar, 10,
     [](const EditorContext& ctx) {
       return project_open(ctx) && offers_shaders_editor(load_project_circuits(ctx.doc()));
     },
     [](EditorContext& ctx) {
       if (!header_button("Shaders", "Open the Shaders Circuit editor")) return;
       zem::Result<void> started = start_shaders_editor(ctx.doc(), own_executable(), theme_is_light(), settings_dir());
       if (!started) ctx.set_status(fmt::format("Could not open Shaders: {}", started.error().to_string()));
     }},
};

// The Hook Manager comes with its own window; its entry calls it there.
constexpr MenuEntry kExportEntries[] = {
    {.path = "Project/Hook Manager\xE2\x80\xA6",
     .mark = "project_hook_manager",
     .tooltip = "Install and update platform Hooks such as Steam",
     .order = 60,
     .shown = [](const EditorContext& ctx) { return has_circuit(ctx, "zem.hook-manager"); },
     .enabled = project_open,
     .run = [](EditorContext& ctx) { open_hook_manager(ui_of(ctx).hook_manager, ctx.doc()); }},
};

constexpr HeaderItem kExportHeader[] = {
    {"header_export", HeaderSlot::Right, 20, project_open,
     [](EditorContext& ctx) {
       if (header_button("\xF0\x9F\x93\xA4 Export", "Export your game for Windows, macOS, Linux\xE2\x80\xA6"))
         open_linux_hook_panel(ui_of(ctx).export_wizard, ctx.doc());
     }},
};

constexpr MenuEntry kStartEntries[] = {
    {.path = "Project/New project\xE2\x80\xA6",
     .mark = "new_project_menu",
     .order = 10,
     .run = [](EditorContext& ctx) { ui_of(ctx).new_project_state = new_project_state_new(default_projects_dir()); }},
    {.path = "Project/Open project\xE2\x80\xA6",
     .mark = "menu_open_project",
     .order = 20,
     .run = [](EditorContext& ctx) { ui_of(ctx).actions.emplace_back(OpenProjectDialog{}); }},
};
constexpr MenuSource kStartSources[] = {{"Project", 90, recent_project_entries}};

// ---------------------------------------------------------------- project

constexpr ProjectHooks kInterfaceHooks{
    .startup =
        [](EditorContext& ctx, const StartupOptions& options) {
          EditorState& state = ctx.doc();
          EditorUi& ui = ui_of(ctx);
          if (options.rig) {
            state.rig_mode = true;
            ui.rig_pose_step = *options.rig != "fit";
            ui.rig_show_weights = *options.rig == "weights";
            ui.rig_show_timeline = *options.rig == "animate";
          }
          if (options.rename) open_rename_modal(ui, options.rename->generic_string());
          apply_assistant_startup_options(options, state, ui.assistant_panel);
          if (options.new_script_dialog) open_new_asset_modal(state, ui, NewAssetKind::Script);
          if (options.wizard) open_linux_hook_panel(ui.export_wizard, state);
        },
    // The interface draft is asked by its document row.
    .ready_to_close = [](EditorContext& ctx) { return keep_unsaved_objects_before_closing(ctx.doc(), ui_of(ctx)); },
};

// ---------------------------------------------------------------- the list

void install_interface(FeatureRegistry& registry) {
  registry.add(kDockPanels);
  registry.add(kDocuments);
  registry.add(kInterfaceHooks);
  registry.add(kViewMenu);
  registry.add(kObjectEntries);
  registry.add(kInterfaceHeader);
}
void install_assets(FeatureRegistry& registry) {
  registry.add(kAssetPopups);
  registry.add(kAssetEntries);
}
void install_settings(FeatureRegistry& registry) {
  registry.add(kSettingsPopups);
  registry.add(kSettingsEntries);
}
void install_circuits(FeatureRegistry& registry) {
  registry.add(kCircuitPopups);
  registry.add(kCircuitEntries);
  registry.add(kCircuitSources);
  registry.add(kCircuitHeader);
}
void install_export(FeatureRegistry& registry) {
  registry.add(kExportPopups);
  registry.add(kBackgroundHooks);
  registry.add(kExportEntries);
  registry.add(kExportHeader);
}
void install_start(FeatureRegistry& registry) {
  registry.add(kShellPopups);
  registry.add(kStartEntries);
  registry.add(kStartSources);
}

// The popup windows open in this order when several open at once.
constexpr EditorFeature kFeatures[] = {
    {kInterface, {}, install_interface},
    {"assets", kNeedsInterface, install_assets},
    {"settings", kNeedsInterface, install_settings},
    {"circuits", kNeedsInterface, install_circuits},
    {"export", kNeedsInterface, install_export},
    {"start", kNeedsInterface, install_start},
};

}  // namespace

std::span<const EditorFeature> editor_features() { return kFeatures; }

const FeatureRegistry& editor_registry() {
  static const FeatureRegistry registry = [] {
    FeatureRegistry r;
    if (auto installed = r.install(editor_features()); !installed)
      zem::panic("installing the editor's features: {}", installed.error().to_string());
    return r;
  }();
  return registry;
}

}  // namespace zem_editor
