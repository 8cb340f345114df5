#include "zem_editor/ui/layout.hpp"

#include <imgui.h>

#include "zem_editor/theme.hpp"
#include "zem_editor/widgets.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// A tab-like label: framed while selected, otherwise only while hovered.
bool selectable_label(const char* label, bool selected, std::string_view mark, bool enabled = true) {
  const ImVec2 size = ImGui::CalcTextSize(label);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Selectable(label, selected, ImGuiSelectableFlags_None, size);
  if (!enabled) ImGui::EndDisabled();
  if (!mark.empty()) mark_last_item(mark);
  return clicked && enabled;
}

// The central view's fields after a frame in which no 3D view was drawn.
void no_view_drawn(EditorUi& ui) { reset_hidden_view(ui); }

}  // namespace

void close_preview(EditorState& state, EditorUi& ui) {
  ui.preview_tab = false;
  ui.preview_path.reset();
  if (ui.saved_diagram_view) {
    state.diagram_visible = *ui.saved_diagram_view;
    ui.saved_diagram_view.reset();
  }
  ui.show_game_view = true;
}

void left_panel_tabs(zem_gui::Context&, EditorUi& ui) {
  if (selectable_label("Objects", ui.left_tab == 0, "objects_tab")) ui.left_tab = 0;
  // An asset dragged over Objects opens that tab so that it can be dropped
  // into the object tree.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    if (const ImGuiPayload* payload = ImGui::GetDragDropPayload(); payload && payload->IsDataType(kAssetDragPayload))
      ui.left_tab = 0;
  }
  ImGui::SameLine();
  if (selectable_label("Assets", ui.left_tab == 1, "assets_tab")) ui.left_tab = 1;
}

void left_panel_contents(zem_gui::Context& gui, EditorState&, EditorUi& ui) {
  if (ui.show_objects && ui.show_assets) {
    left_panel_tabs(gui, ui);
    ImGui::Separator();
  }
  if (ui.show_assets && (!ui.show_objects || ui.left_tab == 1)) {
    // The Assets panel goes here.
  } else if (ui.show_objects) {
    // The Objects panel (or the interface element tree while an interface
    // draft is open) goes here.
  }
}

void right_panel_contents(zem_gui::Context&, EditorState&, EditorUi&) {
  // The Inspector (or the interface properties while an interface draft is
  // open) goes here.
}

void view_tab_strip(zem_gui::Context&, EditorState& state, EditorUi& ui) {
  const bool normal = !ui.preview_tab && !ui.saved_diagram_view;
  const bool game_clicked = selectable_label("Game View", normal && state.game_camera, "return_game_view");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("What the game's camera sees");
  ImGui::SameLine();
  const bool scene_clicked = selectable_label("Scene View", normal && !state.game_camera, "scene_view");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The editor: free camera, selection and gizmos (also while playing)");
  ImGui::SameLine();
  // Game View first when both were clicked in one frame.
  for (const auto& [clicked, game] : {std::pair{game_clicked, true}, std::pair{scene_clicked, false}}) {
    if (!clicked) continue;
    close_preview(state, ui);
    state.game_camera = game;
  }
  if (selectable_label("Preview", ui.preview_tab, "open_preview", !state.playing) && !ui.preview_tab) {
    // Reopening the last previewed file comes with the Preview view; until
    // then the Preview opens empty.
    ui.preview_tab = true;
    ui.game_keyboard = false;
  }
  if (ui.saved_diagram_view) {
    ImGui::SameLine();
    ImGui::TextUnformatted("Diagram View");
  }
  // The cinematics menu button goes here when the project has the
  // cinematics Circuit.
}

void central_view_contents(zem_gui::Context& gui, EditorState& state, EditorUi& ui) {
  view_tab_strip(gui, state, ui);
  ImGui::Dummy(ImVec2(0.0f, 5.0f));
  if (ui.saved_diagram_view) {
    no_view_drawn(ui);
    // The open diagram document's Diagram view goes here.
  } else if (ui.preview_tab) {
    no_view_drawn(ui);
    // The Preview view of a loaded file goes here; with none loaded:
    if (!ui.preview_path) ImGui::TextUnformatted("Select an asset to preview it here.");
  } else {
    // The Scene View and Game View go here; until they draw, no view is
    // drawn this frame.
    no_view_drawn(ui);
  }
}

void status_toast_text(std::string_view text) {
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, 13.0f, palette(theme_is_light()).text));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, 600.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, origin, rich, layout);
  ImGui::Dummy(layout.size);
}

}  // namespace zem_editor
