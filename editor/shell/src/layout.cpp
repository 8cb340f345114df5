/*
 * Draws the centre of the main window and a few text pieces for other parts of the shell.
 * central_view_contents puts the tab strip on top and below it either the document in front or the
 * plain view. The strip switches between the game camera and the scene camera through
 * EditorState::game_camera, and leaves the open documents first. Both functions ask the context
 * which document is in front, so clicks in the strip take effect before the contents are drawn.
 * The toast text and the shortcut table stand apart from this and take their colours from the
 * current theme.
 */
#include "zem_editor_shell/layout.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <imgui.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// Leaves every open document, the one under the others first, so that one
// refusing keeps those over it as they were; false when one refused.
bool leave_documents(EditorContext& ctx) {
  // With documents A, B, C in the registry, C is asked first, then B, then A. If B refuses, A is
  // not asked at all and stays as it was.
  const auto& documents = ctx.registry().documents();
  for (auto it = documents.rbegin(); it != documents.rend(); ++it)
    if (!ctx.close(**it)) return false;
  return true;
}

}  // namespace

// The label's own size is passed because a Selectable without one fills the rest of the row and
// would leave no room for the next tab. The mark is set right after the item, since it goes to the
// item drawn last.
bool selectable_tab(const char* label, bool selected, std::string_view mark, bool enabled) {
  const ImVec2 size = ImGui::CalcTextSize(label);
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Selectable(label, selected, ImGuiSelectableFlags_None, size);
  if (!enabled) ImGui::EndDisabled();
  if (!mark.empty()) mark_last_item(mark);
  return clicked && enabled;
}

void view_tab_strip(EditorContext& ctx, const PanelSpec& view) {
  EditorState& state = ctx.doc();
  // Read once, before any click is handled, so the whole strip shows the state at its start. While
  // a document is in front, neither Game View nor Scene View is drawn selected.
  const DocumentSpec* front = ctx.front();
  const bool game_clicked = selectable_tab("Game View", !front && state.game_camera, "return_game_view");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("What the game's camera sees");
  ImGui::SameLine();
  const bool scene_clicked = selectable_tab("Scene View", !front && !state.game_camera, "scene_view");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The editor: free camera, selection and gizmos (also while playing)");
  ImGui::SameLine();
  // Game View first when both were clicked in one frame.
  for (const auto& [clicked, game] : {std::pair{game_clicked, true}, std::pair{scene_clicked, false}}) {
    // The camera changes only once no document refused to be left; otherwise the click has no
    // effect on it. A click on the view already chosen still matters, as it leaves the documents
    // lying over that view. With both clicked, Scene View is handled last and decides.
    if (clicked && leave_documents(ctx)) state.game_camera = game;
  }
  // A document with an opener has a tab of its own, which opens it over
  // the others while the game is stopped; one without shows its title
  // while in front.
  bool first = true;
  for (const DocumentSpec* d : ctx.registry().documents()) {
    if (!d->open) continue;
    // The first document tab gets no SameLine, so the documents' tabs start a row of their own
    // below Game View and Scene View; later ones continue that row.
    if (!std::exchange(first, false)) ImGui::SameLine();
    const std::string title(d->tab_title);
    const bool open = d->is_open(ctx);
    // A click on a tab already open does nothing. While the game plays the tabs are disabled, but
    // an open document's tab is still drawn selected.
    if (selectable_tab(title.c_str(), open, d->mark, !state.playing) && !open) d->open(ctx);
  }
  if (front && !front->open) {
    ImGui::SameLine();
    const std::string title(front->tab_title);
    ImGui::TextUnformatted(title.c_str());
  }
  if (view.tab_strip_items) view.tab_strip_items(ctx);
}

void central_view_contents(EditorContext& ctx, const PanelSpec& view) {
  view_tab_strip(ctx, view);
  ImGui::Dummy(ImVec2(0.0f, 5.0f));
  // Asked again after the strip, because a tab clicked there may have opened or left a document
  // this frame.
  if (const DocumentSpec* front = ctx.front()) {
    front->draw(ctx);
  } else {
    view.draw(ctx);
  }
}

void status_toast_text(std::string_view text) {
  zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, 13.0f, palette(theme_is_light()).text));
  // Lays the text out for a width of 600. Drawing into the draw list doesn't move the ImGui
  // cursor, so the Dummy of the layout's size below reserves the space; without it the next item
  // would land on the text.
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, rich, 600.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, origin, rich, layout);
  ImGui::Dummy(layout.size);
}

namespace {

// The small grey text of the shortcut bindings.
Rgba hint_color() { return palette(theme_is_light()).caption_text; }

}  // namespace

std::vector<std::pair<std::string, std::string>> shortcut_grid_rows(const Controls& controls) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(kShortcutCount);
  // Casts each index from 0 to kShortcutCount - 1 to an action, so Shortcut's values must run from
  // zero without gaps. The rows keep the order of the enum.
  for (std::size_t i = 0; i < kShortcutCount; ++i) {
    const auto action = static_cast<Shortcut>(i);
    rows.emplace_back(std::string(shortcut_label(action)), shortcut_hint(controls, action));
  }
  return rows;
}

void shortcut_grid(const Controls& controls) {
  const Palette& p = palette(theme_is_light());
  // Pushed before BeginTable, which takes the horizontal padding for the whole table. The pop
  // stands outside the if, as it must also run when BeginTable returns false, while EndTable may
  // run only after it returned true.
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
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace zem_editor
