/*
 * Fills the left, right and central areas of the editor window and draws the toast text and the
 * table of shortcuts. On each call the functions look at the flags in EditorUi and hand over to
 * the panel that fits. An open interface draft changes both sides together: its hierarchy replaces
 * the object tree and its properties replace the Inspector. In the centre the tab strip runs
 * before the view is chosen, so a click on a tab already decides what is drawn in the same frame.
 */
#include "zem_editor/ui/layout.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "zem_editor/theme.hpp"
#include "zem_editor/ui/assets_panel.hpp"
#include "zem_editor/ui/cinematic_tools.hpp"
#include "zem_editor/ui/diagram.hpp"
#include "zem_editor/ui/inspector.hpp"
#include "zem_editor/ui/interface_editor.hpp"
#include "zem_editor/ui/objects_panel.hpp"
#include "zem_editor/ui/preview.hpp"
#include "zem_editor/ui/scene_view.hpp"
#include "zem_editor/widgets.hpp"
#include "zem_editor_kit/drag_payloads.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// A tab-like label: framed while selected, otherwise only while hovered.
bool selectable_label(const char* label, bool selected, std::string_view mark, bool enabled = true) {
  // Without an explicit size a Selectable fills the rest of the row, and labels placed beside it
  // with SameLine would have no room.
  const ImVec2 size = ImGui::CalcTextSize(label);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Selectable(label, selected, ImGuiSelectableFlags_None, size);
  if (!enabled) ImGui::EndDisabled();
  if (!mark.empty()) mark_last_item(mark);
  return clicked && enabled;
}

// The cinematics menu, while the project has the cinematics Circuit,
// named after the cinematic the runtime plays.
void cinematics_menu(EditorState& state, const EditorView& view) {
  // Both the test and the early return come before SameLine, so a project without that Circuit
  // leaves the row as it was.
  const auto& circuits = load_project_circuits(state);
  if (std::ranges::none_of(circuits, [](const zem_circuit::Manifest& m) { return m.circuit.id == "zem.cinematics"; }))
    return;
  std::optional<std::string> playing;
  // `playing` stays empty when the runtime has no CinematicControl, and the menu is still shown.
  if (auto control = state.app->world.try_resource<zem_gamesys::CinematicControl>()) playing = control->current;
  ImGui::SameLine();
  cinematic_menu_button(playing, [&] { cinematic_toolbar(playing, state, view); });
}

// The central view's fields after a frame in which no 3D view was drawn.
void no_view_drawn(EditorUi& ui) { reset_hidden_view(ui); }

}  // namespace

// left_tab is 0 for Objects and 1 for Assets; left_panel_contents relies on the same numbers.
void left_panel_tabs(zem_gui::Context&, EditorUi& ui) {
  if (selectable_label("Objects", ui.left_tab == 0, "objects_tab")) ui.left_tab = 0;
  // An asset dragged over Objects opens that tab so that it can be dropped
  // into the object tree.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    // The hover flag above is needed because the dragged item stays active and would otherwise
    // block hovering. The type test lets other kinds of drag pass without switching tabs.
    if (const ImGuiPayload* payload = ImGui::GetDragDropPayload(); payload && payload->IsDataType(kAssetDragPayload))
      ui.left_tab = 0;
  }
  ImGui::SameLine();
  if (selectable_label("Assets", ui.left_tab == 1, "assets_tab")) ui.left_tab = 1;
}

// The tabs appear only when both panels are shown. With one panel, left_tab does not count: Assets
// alone is drawn even while left_tab is 0. With neither, nothing is drawn.
void left_panel_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  if (ui.show_objects && ui.show_assets) {
    left_panel_tabs(gui, ui);
    ImGui::Separator();
  }
  if (ui.show_assets && (!ui.show_objects || ui.left_tab == 1)) {
    assets_panel(gui, state, ui);
  } else if (ui.show_objects) {
    if (ui.interface_draft) {
      interface_hierarchy_panel(gui, ui);
    } else {
      hierarchy_panel(gui, state, ui);
    }
  }
}

void right_panel_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  // The interface properties take the Inspector's place while an interface
  // draft is open.
  if (ui.interface_draft) {
    interface_properties_panel(gui, state, ui);
  } else {
    inspector_panel(state, ui.rig_pose_step);
  }
}

void view_tab_strip(zem_gui::Context&, EditorState& state, EditorUi& ui) {
  // While a preview, a saved diagram or a draft is up, neither Game View nor Scene View is framed,
  // whatever game_camera says.
  const bool normal = !ui.preview_tab && !ui.saved_diagram_view && !ui.interface_draft;
  const bool game_clicked = selectable_label("Game View", normal && state.game_camera, "return_game_view");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("What the game's camera sees");
  ImGui::SameLine();
  const bool scene_clicked = selectable_label("Scene View", normal && !state.game_camera, "scene_view");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The editor: free camera, selection and gizmos (also while playing)");
  ImGui::SameLine();
  // Game View first when both were clicked in one frame.
  for (const auto& [clicked, game] : {std::pair{game_clicked, true}, std::pair{scene_clicked, false}}) {
    // leave_interface_draft can refuse, and then the click is dropped: the preview stays as it is
    // and the camera does not change. It is asked only for a tab that was clicked.
    if (!clicked || !leave_interface_draft(state, ui)) continue;
    close_preview(state, ui);
    // If both were clicked and both may proceed, Scene View is written last and wins.
    state.game_camera = game;
  }
  // Disabled during play, and a click on the tab that is already open does nothing, so the preview
  // is not loaded again.
  if (selectable_label("Preview", ui.preview_tab, "open_preview", !state.playing) && !ui.preview_tab) {
    // The last previewed file opens again while it still exists; otherwise
    // the Preview opens empty.
    if (ui.preview_path && state.project && state.project->resources.exists(*ui.preview_path)) {
      // Passes a copy of the path, since open_preview also gets `ui`, which owns the original.
      open_preview(ui, state, std::string(*ui.preview_path));
    } else {
      ui.preview_tab = true;
      // The empty Preview shows no game, so the game gives up the keyboard.
      ui.game_keyboard = false;
    }
  }
  // These two views have no tab of their own, so a plain text names them. A draft behind an open
  // Preview is not named, as the Preview tab is framed then.
  if (ui.saved_diagram_view || (ui.interface_draft && !ui.preview_tab)) {
    ImGui::SameLine();
    ImGui::TextUnformatted(ui.saved_diagram_view ? "Diagram View" : "Interface");
  }
  cinematics_menu(state, ui.view);
}

void central_view_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  free_dropped_preview_textures(gui, ui);
  view_tab_strip(gui, state, ui);
  ImGui::Dummy(ImVec2(0.0f, 5.0f));
  // The order decides when several flags are set: a saved diagram comes before the Preview, and
  // the 3D view is drawn only when neither is up.
  if (ui.saved_diagram_view) {
    no_view_drawn(ui);
    diagram_details_panel(gui, state, ui.diagram);
  } else if (ui.preview_tab) {
    no_view_drawn(ui);
    // A remembered path without a loaded preview draws nothing; the hint is for the case where no
    // asset was chosen at all.
    if (ui.preview)
      poll_asset_preview(*ui.preview, ui, state);
    else if (!ui.preview_path)
      ImGui::TextUnformatted("Select an asset to preview it here.");
  } else {
    scene_game_view(gui, state, ui);
  }
}

void status_toast_text(std::string_view text) {
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, 13.0f, palette(theme_is_light()).text));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, 600.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, origin, rich, layout);
  // Drawing into the window's draw list takes up no space in the layout. This item reserves the
  // text's size, so that the window fits round it and later items start below.
  ImGui::Dummy(layout.size);
}

namespace {

// The small grey text of the shortcut bindings.
Rgba hint_color() { return theme_is_light() ? Rgba{111, 107, 122} : Rgba{145, 141, 158}; }

}  // namespace

// One row for each Shortcut in the enum's order, which needs its values to run from 0 to
// kShortcutCount - 1 without gaps. The hints are read from `controls` on each call, so a changed
// binding shows at once.
std::vector<std::pair<std::string, std::string>> shortcut_grid_rows(const Controls& controls) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(kShortcutCount);
  for (std::size_t i = 0; i < kShortcutCount; ++i) {
    const auto action = static_cast<Shortcut>(i);
    rows.emplace_back(std::string(shortcut_label(action)), shortcut_hint(controls, action));
  }
  return rows;
}

void shortcut_grid(const Controls& controls) {
  const Palette& p = palette(theme_is_light());
  // Pushed before BeginTable, which reads the padding when the table starts, and popped outside
  // the `if` so that the style stack balances even when the table is not drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(15.0f, 3.0f));
  if (ImGui::BeginTable("shortcut_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    for (const auto& [label, hint] : shortcut_grid_rows(controls)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::PushStyleColor(ImGuiCol_Text, to_gui(p.muted_text));
      ImGui::TextUnformatted(label.c_str());
      ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      ImGui::PushStyleColor(ImGuiCol_Text, to_gui(hint_color()));
      ImGui::TextUnformatted(hint.c_str());
      ImGui::PopStyleColor();
    }
    // Belongs inside the `if`: EndTable may be called only after BeginTable returned true.
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace zem_editor
