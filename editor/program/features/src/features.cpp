// The editor's list of features, and the links the assets feature asks of
// the features around it: the one place that names every feature.
#include "zem_editor_features/features.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zem_base/error.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_assets/feature.hpp"
#include "zem_editor_assistant/assistant_panel.hpp"
#include "zem_editor_assistant/feature.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_circuits/circuits_state.hpp"
#include "zem_editor_circuits/feature.hpp"
#include "zem_editor_diagram/feature.hpp"
#include "zem_editor_export/feature.hpp"
#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_inspector/feature.hpp"
#include "zem_editor_interface/feature.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_editor_objects/feature.hpp"
#include "zem_editor_previews/feature.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_editor_previews/preview_document.hpp"
#include "zem_editor_rig/feature.hpp"
#include "zem_editor_scene_view/feature.hpp"
#include "zem_editor_settings/feature.hpp"
#include "zem_editor_shell/feature.hpp"
#include "zem_editor_start/feature.hpp"
#include "zem_editor_terrain/feature.hpp"

namespace zem_editor {

namespace {

// Whether a central panel shows (the view area where the documents are).
bool central_view_shown(const EditorContext& ctx) {
  for (const PanelSpec* p : ctx.registry().panels())
    if (p->slot == PanelSlot::Centre && panel_shown(ctx.view(), *p)) return true;
  return false;
}

// Puts a request into the assistant's input in the mode "sniff" and shows
// the assistant when it is available; a hidden central view is reset, so a
// running game stops receiving the keyboard.
void ask_assistant_about(EditorContext& ctx, std::string request) {
  EditorState& state = ctx.doc();
  AssistantState& assistant = ctx.state<AssistantState>();
  assistant.panel.mode = "sniff";
  assistant.panel.input = std::move(request);
  assistant.focus_input = true;
  if (!state.assistant_visible && assistant_available(state)) {
    state.assistant_visible = true;
    if (!central_view_shown(ctx)) {
      reset_view(ctx.view());
      stop_camera_preview(ctx.view());
    }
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
    .open_circuit_settings =
        [](EditorContext& ctx, std::string_view id) {
          for (const zem_circuit::Manifest& m : load_project_circuits(ctx.doc()))
            if (m.circuit.id == id) open_circuit_settings(ctx.state<CircuitsState>(), ctx.doc(), m);
        },
    .ask_assistant = ask_assistant_about,
};

constexpr StateSpec kAssetLinkStates[] = {
    {AssetLinks::kTypeName, [](FeatureStates& s) { s.install(kAssetLinks); }},
};

// The links reach the records and functions of the features they join to
// the assets, so they come after all of them.
constexpr std::string_view kLinked[] = {"previews",  "scene_view", "inspector", "assets",
                                        "interface", "circuits",   "assistant"};

void install_asset_links(FeatureRegistry& registry) { registry.add(kAssetLinkStates); }

// The links as a feature of the list: they fill the record the assets
// feature reads.
EditorFeature asset_links_feature() { return {"asset_links", kLinked, install_asset_links}; }

}  // namespace

// The popup windows open in this order when several open at once.
std::span<const EditorFeature> editor_features() {
  // One feature a line, as they install.
  // clang-format off
  static const EditorFeature list[] = {
      // First: its Diagram View (a previewed diagram file) stands before the
      // Preview in the centre's order.
      diagram_feature(),
      previews_feature(),
      rig_feature(),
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
      asset_links_feature(),
      shell_feature(),
      start_feature(),
  };
  // clang-format on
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
