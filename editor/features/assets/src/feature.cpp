// The assets feature's rows: the Assets and Console panels, the Console's
// key and the Save key, the files and model imports the workers finished,
// the rows of the file kinds it handles, the three asset dialogs, the
// header's New entries, the search palette and the Console's items of the
// status bar, the start-up options that open a dialog, the question asked
// before the window closes, and its own record.
#include "zem_editor_assets/feature.hpp"

#include <filesystem>
#include <string_view>

#include <imgui.h>

#include "zem_editor_assets/asset_dialogs.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_assets/assets_panel.hpp"
#include "zem_editor_assets/assets_state.hpp"
#include "zem_editor_assets/console_panel.hpp"
#include "zem_editor_assets/search_palette.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/model_placement.hpp"
#include "zem_editor_kit/startup_options.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

const AssetLinks& asset_links(const EditorContext& ctx) {
  static constexpr AssetLinks kNone{};
  return ctx.has_state<AssetLinks>() ? ctx.state<AssetLinks>() : kNone;
}

namespace {

AssetsState& assets_of(EditorContext& ctx) { return ctx.state<AssetsState>(); }
const AssetsState& assets_of(const EditorContext& ctx) { return ctx.state<AssetsState>(); }

// The search field's record, which the Assets panel filters by, comes
// from the objects feature.
constexpr std::string_view kNeeds[] = {"objects"};

// ---------------------------------------------------------------- panels

constexpr PanelSpec kPanels[] = {
    {.title = "Assets",
     .mark = "view_1",
     .slot = PanelSlot::Left,
     .order = 20,
     .sizes = {250.0f, 180.0f, 420.0f},
     .draw = assets_panel,
     .dock = "assets_tab",
     .shown_by_default = true},
    {.title = "Console",
     .mark = "view_5",
     .slot = PanelSlot::Bottom,
     .order = 60,
     .sizes = {150.0f, 80.0f, 500.0f},
     .visible = [](EditorContext& ctx) -> bool& { return ctx.doc().console_visible; },
     .draw = console_panel,
     .dock = "console",
     .card_inset = 14.0f},
};

// Saving the scene, whatever has the keys; the Console's key is refused
// while it is the last view, as the View menu does.
constexpr CommandSpec kCommands[] = {
    {.key = Shortcut::Save,
     .mark = "save_scene",
     .run = [](EditorContext& ctx) { save_scene_command(ctx.doc(), assets_of(ctx)); },
     .always = true},
    {Shortcut::Console, "toggle_console", nullptr,
     [](EditorContext& ctx) {
       if (const PanelSpec* panel = ctx.registry().find_panel("view_5")) ctx.toggle(*panel);
     }},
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

// ---------------------------------------------------------------- kinds

// A picture's row offers it as the selected object's texture; a picture
// the engine does not read (an SVG) becomes a texture only once it is
// placed as a PNG.
void sprite_row_menu(EditorContext& ctx, std::string_view path) {
  const AssetLinks& links = asset_links(ctx);
  if (!links.use_as_texture || !engine_loads(path)) return;
  if (ImGui::MenuItem("Use as selected object's texture", nullptr, false, !ctx.doc().playing))
    links.use_as_texture(ctx, path);
  mark_last_item("asset_menu_texture");
}

// A picture or a sound let go over the Scene View becomes a new object
// there; a picture the engine does not read is placed as a PNG.
void place_dropped_sprite(EditorContext& ctx, std::string_view path, glm::vec3 at) {
  EditorState& state = ctx.doc();
  auto texture = sprite_texture(state, path);
  if (!texture) {
    report_error(state, std::move(texture.error()));
    return;
  }
  add_sprite_object(state, *texture, at, view_place(ctx.view().camera));
}
void place_dropped_sound(EditorContext& ctx, std::string_view path, glm::vec3 at) {
  add_sound_object(ctx.doc(), path, at, view_place(ctx.view().camera));
}

// A click on a scene switches to it instead of previewing it. The kinds
// the New asset dialog makes, in the New menu's order.
constexpr AssetKindSpec kAssetKinds[] = {
    {.kind = AssetKind::Scripts,
     .creates = {"script", "new_script_item", "group_new_script",
                 [](EditorContext& ctx) { open_new_asset_modal(ctx, NewAssetKind::Script); }}},
    {.kind = AssetKind::Scenes,
     .open = switch_scene_from_assets,
     .creates = {"scene", "new_scene_item", "group_new_scene",
                 [](EditorContext& ctx) { open_new_asset_modal(ctx, NewAssetKind::Scene); }}},
    {.kind = AssetKind::Interface,
     .creates = {"Interface", "new_interface_item", "group_new_interface",
                 [](EditorContext& ctx) { open_new_asset_modal(ctx, NewAssetKind::Interface); }}},
    {.kind = AssetKind::Sprites, .drop_in_view = place_dropped_sprite, .row_menu = sprite_row_menu},
    {.kind = AssetKind::Sounds, .drop_in_view = place_dropped_sound},
};

// ---------------------------------------------------------------- popups

constexpr PopupSizes kNewAssetSizes{404, 220, 380, 190};
constexpr PopupSizes kRenameSizes{484, 250, 450, 220};
constexpr PopupSizes kDeleteSizes{464, 220, 430, 190};

constexpr PopupSpec kPopups[] = {
    {"Zem", "new_asset", kNewAssetSizes, true,
     [](const EditorContext& ctx) { return assets_of(ctx).new_asset_name.has_value(); }, new_asset_modal,
     [](EditorContext& ctx) { close_new_asset_modal(assets_of(ctx)); }},
    {"Zem", "rename", kRenameSizes, true, [](const EditorContext& ctx) { return assets_of(ctx).rename.has_value(); },
     rename_asset_modal, [](EditorContext& ctx) { assets_of(ctx).rename.reset(); }},
    {"Zem", "delete", kDeleteSizes, true,
     [](const EditorContext& ctx) { return assets_of(ctx).delete_path.has_value(); }, delete_asset_modal,
     [](EditorContext& ctx) { assets_of(ctx).delete_path.reset(); }},
};

// ---------------------------------------------------------------- menus

constexpr MenuEntry kEntries[] = {
    {.path = "New/Scene\xE2\x80\xA6",
     .mark = "header_new_scene",
     .order = 10,
     .run = [](EditorContext& ctx) { open_new_asset_modal(ctx, NewAssetKind::Scene); }},
    {.path = "New/Script\xE2\x80\xA6",
     .mark = "header_new_script",
     .order = 20,
     .run = [](EditorContext& ctx) { open_new_asset_modal(ctx, NewAssetKind::Script); }},
    {.path = "New/Interface\xE2\x80\xA6",
     .mark = "header_new_interface",
     .order = 30,
     .run = [](EditorContext& ctx) { open_new_asset_modal(ctx, NewAssetKind::Interface); }},
};

// ---------------------------------------------------------------- header

// The search palette over the header's centre while a project is open; in
// the status bar, left of the key hint, the Console's new-error indicator
// and its toggle.
constexpr HeaderItem kHeaderItems[] = {
    {"search_palette_area", HeaderSlot::Centre, 0,
     [](const EditorContext& ctx) { return ctx.doc().project.has_value(); }, search_palette},
    {"new_errors", HeaderSlot::StatusBar, kStatusHintOrder + 10, console_has_new_errors, console_new_errors_item},
    {"console_toggle", HeaderSlot::StatusBar, kStatusHintOrder + 20, nullptr, console_toggle_item},
};

// ---------------------------------------------------------------- project

constexpr ProjectHooks kHooks{
    .startup =
        [](EditorContext& ctx, const StartupOptions& options) {
          if (options.rename) open_rename_modal(assets_of(ctx), options.rename->generic_string());
          if (options.new_script_dialog) open_new_asset_modal(ctx, NewAssetKind::Script);
        },
    .ready_to_close = [](EditorContext& ctx) { return keep_unsaved_objects_before_closing(ctx.doc(), assets_of(ctx)); },
};

// Over the panels, before the notices and popups.
constexpr FrameHook kFrameHooks[] = {
    {FramePhase::OverPanels,
     [](EditorContext& ctx) {
       scene_load_notice(ctx.doc(), assets_of(ctx));
       return false;
     }},
};

// ---------------------------------------------------------------- record

constexpr StateSpec kStates[] = {
    {AssetsState::kTypeName, [](FeatureStates& s) { s.install(AssetsState{}); }},
};

void install_assets(FeatureRegistry& registry) {
  registry.add(kStates);
  registry.add(kPanels);
  registry.add(kCommands);
  registry.add(kWorkerHooks);
  registry.add(kAssetKinds);
  registry.add(kPopups);
  registry.add(kEntries);
  registry.add(kHeaderItems);
  registry.add(kHooks);
  registry.add(kFrameHooks);
}

}  // namespace

EditorFeature assets_feature() { return {"assets", kNeeds, install_assets}; }

}  // namespace zem_editor
