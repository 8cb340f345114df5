// The Diagram feature's rows over its free functions; it reaches the other
// features' panels only through the registry, by their marks.
#include "zem_editor_diagram/feature.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "zem_editor_diagram/diagram.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gamesys/bridge.hpp"

namespace zem_editor {

namespace {

// The mark of the Game View, whose row this one reads.
constexpr std::string_view kGameViewMark = "view_4";

DiagramState& diagram_of(EditorContext& ctx) { return ctx.state<DiagramState>(); }
const DiagramState& diagram_of(const EditorContext& ctx) { return ctx.state<DiagramState>(); }

// Whether the Game View shows; false when no feature has one. Asking
// changes nothing: the context is not const only because the panels reach
// their shown flags by reference.
bool game_view_shown(const EditorContext& ctx) {
  const PanelSpec* game_view = ctx.registry().find_panel(kGameViewMark);
  return game_view && const_cast<EditorContext&>(ctx).shown(*game_view);
}

// The Diagram takes most of the room beside the central view, all of it
// without.
PanelSizes diagram_sizes(const EditorContext& ctx, float room) {
  if (!game_view_shown(ctx)) {
    const float hi = std::max(room, 100.0f);
    return {std::clamp(room, 100.0f, hi), 100.0f, hi};
  }
  const float hi = std::max(0.85f * room, 180.0f);
  return {std::clamp(0.6f * room, 180.0f, hi), 180.0f, hi};
}

void draw_diagram(EditorContext& ctx) { diagram_details_panel(ctx.gui(), ctx.doc(), diagram_of(ctx).diagram); }

constexpr PanelSpec kDiagramPanels[] = {
    {.title = "Diagram",
     .mark = "view_3",
     .slot = PanelSlot::Bottom,
     .order = 40,
     .sizes = {0.0f, 100.0f, 0.0f},
     .visible = [](EditorContext& ctx) -> bool& { return ctx.doc().diagram_visible; },
     .draw = draw_diagram,
     .dock = "diagram",
     .sizes_for = diagram_sizes,
     .card_inset = 12.0f},
};

// In front, the document hides the 3D view: the view record forgets it and
// the Game View's camera preview stops, as when that view is hidden.
void hide_scene_view(EditorContext& ctx) {
  reset_view(ctx.view());
  const PanelSpec* game_view = ctx.registry().find_panel(kGameViewMark);
  if (game_view && game_view->toggled) game_view->toggled(ctx, false);
}

// The Diagram View shows diagram files; any other file lets go of the one
// it showed.
bool open_diagram_path(EditorContext& ctx, std::string_view path) {
  DiagramState& diagram = diagram_of(ctx);
  close_diagram_document(diagram, ctx.doc());
  if (lowercase_extension(std::filesystem::path(path)) != "zdiagram") return false;
  open_diagram_document(diagram, ctx.doc(), path);
  return true;
}

// Leaving puts the Diagram panel's visibility back; as a document of
// project files it leaves the Preview that holds the file with it.
bool leave_diagram_document(EditorContext& ctx) {
  close_diagram_document(diagram_of(ctx), ctx.doc());
  return true;
}

// It stands before the Preview in the centre's order: a previewed diagram
// file also keeps the Preview open behind it.
constexpr DocumentSpec kDiagramDocuments[] = {
    {.tab_title = "Diagram View",
     .mark = "diagram_view",
     .is_open = [](const EditorContext& ctx) { return diagram_of(ctx).saved_diagram_view.has_value(); },
     .open_path = open_diagram_path,
     // The diagram takes the keys while its canvas has them, in the
     // centre or in its bottom panel.
     .has_focus =
         [](const EditorContext& ctx) { return diagram_of(ctx).diagram.canvas_focused && ctx.doc().diagram_visible; },
     .draw =
         [](EditorContext& ctx) {
           hide_scene_view(ctx);
           draw_diagram(ctx);
         },
     .leave = leave_diagram_document,
     .undo = [](EditorContext& ctx) { undo_diagram(diagram_of(ctx).diagram, ctx.doc()); },
     .redo = [](EditorContext& ctx) { redo_diagram(diagram_of(ctx).diagram, ctx.doc()); },
     .remove = [](EditorContext& ctx) { delete_diagram_nodes(diagram_of(ctx).diagram, ctx.doc()); },
     .duplicate = [](EditorContext& ctx) { duplicate_diagram_nodes(diagram_of(ctx).diagram, ctx.doc()); }},
};

// Refused while it is the last view, as the View menu does.
constexpr CommandSpec kDiagramCommands[] = {
    {Shortcut::Diagram, "toggle_diagram", nullptr, [](EditorContext& ctx) { ctx.toggle(kDiagramPanels[0]); }},
};

// The Add component menu's Diagram entry: a new diagram file for the
// selection, shown in the Diagram View.
constexpr ComponentSpec kDiagramComponents[] = {
    {.label = "Diagram (visual logic)",
     .mark = "add_diagram",
     .group = "Object",
     .has =
         [](const EditorContext& ctx) { return ctx.world().has<zem_gamesys::bridge::Diagram>(*ctx.doc().selection); },
     .add =
         [](EditorContext& ctx) {
           EditorState& state = ctx.doc();
           if (create_object_diagram(state, *state.selection)) state.diagram_visible = true;
         },
     .order = 70},
};

constexpr StateSpec kDiagramStates[] = {
    {DiagramState::kTypeName, [](FeatureStates& s) { s.install(DiagramState{}); }},
};

void install_diagram(FeatureRegistry& registry) {
  registry.add(kDiagramStates);
  registry.add(kDiagramPanels);
  registry.add(kDiagramDocuments);
  registry.add(kDiagramCommands);
  registry.add(kDiagramComponents);
}

}  // namespace

EditorFeature diagram_feature() { return {"diagram", {}, install_diagram}; }

}  // namespace zem_editor
