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
#include "zem_editor/startup.hpp"
#include "zem_editor/ui/editor_ui.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui/search_palette.hpp"
#include "zem_editor_assets/asset_dialogs.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_assets/feature.hpp"
#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_assistant/feature.hpp"
#include "zem_editor_circuits/feature.hpp"
#include "zem_editor_diagram/feature.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_state.hpp"
#include "zem_editor_export/feature.hpp"
#include "zem_editor_inspector/cards.hpp"
#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_inspector/feature.hpp"
#include "zem_editor_interface/feature.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_kit/model_placement.hpp"
#include "zem_editor_kit/object_list.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_editor_objects/feature.hpp"
#include "zem_editor_previews/feature.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_editor_previews/preview_document.hpp"
#include "zem_editor_rig/feature.hpp"
#include "zem_editor_scene_view/cinematic_tools.hpp"
#include "zem_editor_scene_view/feature.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_editor_scene_view/scene_view_state.hpp"
#include "zem_editor_settings/feature.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_editor_shell/new_project.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_editor_shell/shortcuts_window.hpp"
#include "zem_editor_shell/view_menu.hpp"
#include "zem_editor_start/feature.hpp"
#include "zem_editor_terrain/feature.hpp"
#include "zem_editor_terrain/stitched_terrain.hpp"
#include "zem_editor_terrain/terrain_section.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/features.hpp"
#include "zem_gamesys/terrain.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

EditorUi& ui_of(EditorContext& ctx) { return ctx.state<EditorUi>(); }
ShellState& shell_of(EditorContext& ctx) { return ctx.state<ShellState>(); }
const ShellState& shell_of(const EditorContext& ctx) { return ctx.state<ShellState>(); }

// The shared record the features below read: installed by the first of
// them, required by the rest.
constexpr std::string_view kEditorUi = "editor_ui";
constexpr std::string_view kNeedsEditorUi[] = {kEditorUi};

// ---------------------------------------------------------------- panels

// The cinematics menu, while the project has the cinematics Circuit,
// named after the cinematic the runtime plays.
void cinematics_menu(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const EditorView& view = ctx.view().camera;
  const auto& circuits = load_project_circuits(state);
  if (std::ranges::none_of(circuits, [](const zem_circuit::Manifest& m) { return m.circuit.id == "zem.cinematics"; }))
    return;
  std::optional<std::string> playing;
  if (auto control = state.app->world.try_resource<zem_gamesys::CinematicControl>()) playing = control->current;
  ImGui::SameLine();
  cinematic_menu_button(playing, [&] { cinematic_toolbar(playing, state, view); });
}

// The View menu lists them in order; the dock stacks each slot's in order
// (the bottom ones top to bottom).
constexpr PanelSpec kDockPanels[] = {
    {.title = "Game View",
     .mark = "view_4",
     .slot = PanelSlot::Centre,
     .order = 50,
     .sizes = {0.0f, 140.0f, 0.0f},
     .draw = [](EditorContext& ctx) { scene_game_view(ctx); },
     .dock = "game_view",
     .tab_strip_items = cinematics_menu,
     // A hidden view stops its camera preview; the view record is the main
     // window's to reset, once the frame shows no central view.
     .toggled =
         [](EditorContext& ctx, bool shown) {
           if (!shown) stop_camera_preview(ctx.state<SceneViewState>());
         },
     .shown_by_default = true},
};

// The left dock opens and closes as a whole; its tabs stand in the order
// of its panels.
constexpr SlotSpec kDockSlots[] = {
    {PanelSlot::Left, [](const EditorContext& ctx) { return shell_of(ctx).left_dock_open; },
     [](EditorContext& ctx, const PanelSpec& panel) {
       ShellState& shell = shell_of(ctx);
       shell.left_dock_open = true;
       std::uint8_t tab = 0;
       for (const PanelSpec* p : ctx.registry().panels()) {
         if (p == &panel) shell.left_tab = static_cast<LeftTab>(tab);
         if (p->slot == PanelSlot::Left) ++tab;
       }
     }},
};

// ---------------------------------------------------------------- inspector

// The Inspector's Terrain card, after the object's own sections; a removed
// terrain turns the sculpt brush off.
void terrain_card(EditorContext& ctx) {
  using zem_gamesys::terrain::Terrain;
  EditorState& state = ctx.doc();
  zem_ecs::World& world = state.app->world;
  const zem_ecs::Entity entity = *state.selection;
  zem_gui::Context& gui = zem_gui::Context::current();
  TerrainSectionValues io{state.terrain_brush, terrain_generator_settings(gui, entity),
                          has_stitch_partners(world, entity), entity};
  bool heights_changed = false;
  copy_card<Terrain>(
      world, entity, {"terrain", "Terrain", "\u26F0", zem_gamesys::feature::kTerrain},
      [&](Terrain& copy) { terrain_section_body(state, copy, io); },
      [&](const Terrain& copy, bool keep) {
        store_terrain_generator_settings(gui, entity, io.generator);
        state.terrain_brush = io.brush;
        auto stored = world.get<Terrain>(entity);
        heights_changed = keep && stored && !same_bits(stored->heights, copy.heights);
      },
      [&](const Terrain&, bool keep) {
        if (!keep) {
          state.terrain_brush.mode = SculptMode::Off;
        } else if (heights_changed && io.stitched) {
          // Where tiles meet, the border of the one being edited is kept.
          stitch_tile_seams(world, entity, stitch_group_tiles(world, entity));
        }
      });
}

constexpr CardSpec kTerrainCards[] = {
    {.order = 120, .header = "Terrain", .mark = "section_terrain", .draw = terrain_card},
};

// ---------------------------------------------------------------- key commands

// Saving the scene, whatever has the keys.
constexpr CommandSpec kSaveCommands[] = {
    {.key = Shortcut::Save,
     .mark = "save_scene",
     .run = [](EditorContext& ctx) { save_scene_command(ctx.doc(), ctx.state<AssetsState>()); },
     .always = true},
};

constexpr CommandSpec kShellCommands[] = {
    {.key = Shortcut::Help,
     .mark = "help",
     .run = [](EditorContext& ctx) { shell_of(ctx).show_shortcuts = !shell_of(ctx).show_shortcuts; },
     .always = true},
};

// ---------------------------------------------------------------- popups

constexpr PopupSizes kNewProjectSizes{638, 620, 590, 520};
constexpr PopupSizes kShortcutsSizes{428, 520, 390, 460};

constexpr PopupSpec kShellPopups[] = {
    {"Zem", "new_project", kNewProjectSizes, true,
     [](const EditorContext& ctx) { return shell_of(ctx).new_project_state.has_value(); }, show_new_project_wizard,
     [](EditorContext& ctx) { shell_of(ctx).new_project_state.reset(); },
     [](EditorContext& ctx) { shell_of(ctx).new_project_state = new_project_state_new(default_projects_dir()); },
     [](const EditorContext&) { return true; }},
    {"Zem", "shortcuts", kShortcutsSizes, true, [](const EditorContext& ctx) { return shell_of(ctx).show_shortcuts; },
     [](EditorContext& ctx) { shortcuts_window(ctx.gui(), shell_of(ctx).show_shortcuts, ctx.doc().controls); },
     [](EditorContext& ctx) { shell_of(ctx).show_shortcuts = false; },
     [](EditorContext& ctx) { shell_of(ctx).show_shortcuts = true; }},
};

// ---------------------------------------------------------------- background work

// What the workers finished: model imports, the file list on disk. True
// when any of it arrived.
bool take_background_results(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  const bool imported = poll_imports(state, ctx.view().camera);
  const bool listed = refresh_file_list(state, false);
  return imported || listed;
}

constexpr FrameHook kWorkerHooks[] = {
    {FramePhase::Background, take_background_results},
    {FramePhase::BeforePanels,
     [](EditorContext& ctx) {
       if (take_background_results(ctx)) ctx.gui().request_repaint(0.1);
       return false;
     }},
};

// ---------------------------------------------------------------- menus and header

bool project_open(const EditorContext& ctx) { return ctx.doc().project.has_value(); }

constexpr MenuSource kViewMenu[] = {
    {"Project/View", 30, [](EditorContext& ctx) { panel_layout_menu(ctx); }, true},
};

constexpr HeaderItem kInterfaceHeader[] = {
    {"search_palette_area", HeaderSlot::Centre, 0, project_open, [](EditorContext& ctx) { search_palette(ctx); }},
};

// ---------------------------------------------------------------- project

constexpr ProjectHooks kInterfaceHooks{
    .startup =
        [](EditorContext& ctx, const StartupOptions& options) {
          if (options.wizard) open_linux_hook_panel(ctx.state<ExportState>().export_wizard, ctx.doc());
        },
};

// ---------------------------------------------------------------- what the assets feature asks of others

// Puts a request into the assistant's input in the mode "sniff" and shows
// the assistant when it is available.
void ask_assistant_about(EditorContext& ctx, std::string request) {
  EditorState& state = ctx.doc();
  AssistantState& assistant = ctx.state<AssistantState>();
  assistant.panel.mode = "sniff";
  assistant.panel.input = std::move(request);
  assistant.focus_input = true;
  if (!state.assistant_visible && assistant_available(state)) {
    state.assistant_visible = true;
    if (!central_view_flag(ctx.view())) reset_hidden_view(ui_of(ctx), ctx.view());
  }
}

constexpr AssetLinks kAssetLinks{
    .previewed = [](const EditorContext& ctx) -> std::string_view {
      const std::optional<std::string>& path = ctx.state<PreviewState>().preview_path;
      return path ? std::string_view(*path) : std::string_view();
    },
    .close_preview = [](EditorContext& ctx) { close_preview(ctx); },
    .interface_unsaved = [](const EditorContext& ctx) { return interface_draft_unsaved(ctx.state<InterfaceState>()); },
    .leave_interface =
        [](EditorContext& ctx) {
          InterfaceState& interface = ctx.state<InterfaceState>();
          close_interface_draft(interface);
          interface.collapsed_interface_paths.clear();
        },
    .refuse_new_asset =
        [](EditorContext& ctx) { return refuse_new_asset_for_interface_draft(ctx.doc(), ctx.state<InterfaceState>()); },
    .blocks_rename =
        [](const EditorContext& ctx, std::string_view path) {
          return interface_draft_blocks_rename(ctx.state<InterfaceState>(), path);
        },
    .open_created_interface = [](EditorContext& ctx,
                                 std::string_view path) { return open_created_interface(ctx, std::string(path)); },
    .use_as_texture = [](EditorContext& ctx, std::string_view path) { apply_texture_to_selection(ctx.doc(), path); },
    .ask_assistant = ask_assistant_about,
};

// ---------------------------------------------------------------- the list

// The search field's record, which the Objects and Assets panels also
// read.
constexpr StateSpec kSharedStates[] = {
    {SearchRecord::kTypeName, [](FeatureStates& s) { s.install(SearchRecord{}); }},
    {AssetLinks::kTypeName, [](FeatureStates& s) { s.install(kAssetLinks); }},
};

void install_editor_ui(FeatureRegistry& registry) {
  registry.add(kSharedStates);
  registry.add(kDockPanels);
  registry.add(kDockSlots);
  registry.add(kWorkerHooks);
  registry.add(kInterfaceHooks);
  registry.add(kViewMenu);
  registry.add(kInterfaceHeader);
  registry.add(kTerrainCards);
  registry.add(kSaveCommands);
}
// The shell's own windows: the New Project wizard and the shortcuts.
void install_shell_windows(FeatureRegistry& registry) {
  registry.add(kShellPopups);
  registry.add(kShellCommands);
}

}  // namespace

// The popup windows open in this order when several open at once. Features
// of their own libraries give their row through a function of theirs.
std::span<const EditorFeature> editor_features() {
  static const EditorFeature list[] = {
      // First: its Diagram View (a previewed diagram file) stands before the
      // Preview in the centre's order.
      diagram_feature(),
      previews_feature(),
      rig_feature(),
      {kEditorUi, {}, install_editor_ui},
      scene_view_feature(),
      terrain_feature(),
      objects_feature(),
      inspector_feature(),
      assets_feature(),
      interface_feature(),
      settings_feature(),
      circuits_feature(),
      export_feature(),
      assistant_feature(),
      {"shell_windows", kNeedsEditorUi, install_shell_windows},
      start_feature(),
  };
  return list;
}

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
