// The interface editor's rows over its free functions: the draft as a
// document of the central view, its record, and the hooks around it.
#include "zem_editor_interface/feature.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "feature_rows.hpp"
#include "zem_editor_interface/interface_draft.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/scene_frame.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

namespace {

InterfaceState& interface_of(EditorContext& ctx) { return ctx.state<InterfaceState>(); }
const InterfaceState& interface_of(const EditorContext& ctx) { return ctx.state<InterfaceState>(); }

void report_if_failed(EditorContext& ctx, zem::Result<void> done) {
  if (!done) ctx.report_error(std::move(done.error()));
}

// The draft shows where the 3D view would: the central panel draws its
// canvas while the game is stopped, and its elements over the running game.
void draw_in_central_panel(EditorContext& ctx) {
  for (const PanelSpec* panel : ctx.registry().panels())
    if (panel->slot == PanelSlot::Centre) return panel->draw(ctx);
}

// The record the project search field writes comes from the objects
// feature, the central panel from the Scene View.
constexpr std::string_view kNeeds[] = {"scene_view", "objects"};

constexpr DocumentSpec kDocuments[] = {
    {.tab_title = "Interface",
     .mark = "interface_draft",
     .is_open = [](const EditorContext& ctx) { return interface_of(ctx).interface_draft.has_value(); },
     .draw = draw_in_central_panel,
     .left =
         [](EditorContext& ctx) {
           interface_hierarchy_panel(ctx.gui(), interface_of(ctx), ctx.state<SearchRecord>().text);
         },
     .right = [](EditorContext& ctx) { interface_properties_panel(ctx.gui(), ctx.doc(), interface_of(ctx)); },
     .hides_bottom_panels = true,
     // A draft open while the game plays is drawn over it instead.
     .covers_game_interface = true,
     .leave = [](EditorContext& ctx) { return leave_interface_draft(ctx.doc(), interface_of(ctx)); },
     .save =
         [](EditorContext& ctx) {
           report_if_failed(ctx, save_interface_draft(*interface_of(ctx).interface_draft, ctx.doc()));
         },
     .undo = [](EditorContext& ctx) { interface_undo_redo(*interface_of(ctx).interface_draft, false); },
     .redo = [](EditorContext& ctx) { interface_undo_redo(*interface_of(ctx).interface_draft, true); },
     // Its own history, whether or not the game plays.
     .takes_header = [](const EditorContext& ctx) { return interface_of(ctx).interface_draft.has_value(); },
     .can_step =
         [](const EditorContext& ctx, bool redo) {
           const InterfaceDraft& draft = *interface_of(ctx).interface_draft;
           return !(redo ? draft.redo_stack : draft.undo_stack).empty();
         },
     .remove =
         [](EditorContext& ctx) {
           InterfaceState& interface = interface_of(ctx);
           remove_selected_interface_element(*interface.interface_draft);
           interface.collapsed_interface_paths.clear();
         },
     .ready_to_close =
         [](EditorContext& ctx) { return save_interface_draft_before_closing(ctx.doc(), interface_of(ctx)); }},
};

constexpr StateSpec kStates[] = {
    {InterfaceState::kTypeName, [](FeatureStates& s) { s.install(InterfaceState{}); }},
};

// A closed draft's sprites go back to the GUI before the panels draw.
constexpr FrameHook kFrameHooks[] = {
    {FramePhase::BeforePanels,
     [](EditorContext& ctx) {
       free_dropped_interface_textures(ctx.gui(), interface_of(ctx));
       return false;
     }},
};

// In the Scene View: while the game is stopped the draft's canvas takes the
// whole view and its elements the pointer; over a running game its
// elements are drawn on the picture, and its buttons take presses there.
bool draft_open(const EditorContext& ctx) { return interface_of(ctx).interface_draft.has_value(); }

constexpr SceneToolSpec kSceneTools[] = {
    {.priority = 1000,
     .mark = "interface_canvas",
     .active = [](const EditorContext& ctx) { return draft_open(ctx) && !ctx.doc().playing; },
     .overlay =
         [](EditorContext& ctx) {
           interface_canvas_view(ctx.gui(), ctx.doc(), interface_of(ctx), ctx.view().scene.pointer.rect);
         },
     .covers_view = true},
    {.priority = 1000,
     .mark = "interface_over_game",
     .active = [](const EditorContext& ctx) { return draft_open(ctx) && ctx.doc().playing; },
     .overlay =
         [](EditorContext& ctx) {
           const SceneFrame& frame = ctx.view().scene;
           draw_interface_over_game(ctx.gui(), ctx.doc(), *interface_of(ctx).interface_draft, frame.list,
                                    frame.pointer.rect);
         },
     .widgets_over = true},
};

// Selecting a camera leaves a clean interface draft for the scene; the
// draft follows its file's rename and closes when the file goes.
constexpr ProjectHooks kHooks{
    .file_renamed = [](EditorContext& ctx, std::string_view from,
                       std::string_view to) { interface_file_renamed(interface_of(ctx), from, std::string(to)); },
    .file_deleted = [](EditorContext& ctx, std::string_view path) { interface_file_deleted(interface_of(ctx), path); },
    .selection_changed =
        [](EditorContext& ctx) {
          const EditorState& state = ctx.doc();
          InterfaceState& interface = interface_of(ctx);
          if (state.selection && state.app->world.has<zem_gamesys::Camera>(*state.selection) &&
              !interface_draft_unsaved(interface))
            close_interface_draft(interface);
        },
};

// A click on an Interface file in the Assets panel opens it as the draft.
constexpr AssetKindSpec kAssetKinds[] = {
    {.kind = AssetKind::Interface,
     .open = [](EditorContext& ctx, std::string_view path) { open_interface_asset(ctx, std::string(path)); }},
};

void install_interface(FeatureRegistry& registry) {
  registry.add(kStates);
  registry.add(kAssetKinds);
  registry.add(kDocuments);
  registry.add(kFrameHooks);
  registry.add(kHooks);
  registry.add(kSceneTools);
}

}  // namespace

const DocumentSpec& interface_document() { return kDocuments[0]; }

EditorFeature interface_feature() { return {"interface", kNeeds, install_interface}; }

}  // namespace zem_editor
