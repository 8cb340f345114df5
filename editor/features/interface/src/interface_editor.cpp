// The interface draft in the main window: opening and closing it, the
// guards of its unsaved edits, and the canvas host of the central view.
#include "zem_editor_interface/interface_editor.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "feature_rows.hpp"
#include "zem_editor_interface/interface_canvas.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

Rgba frame_fill(bool light) { return theme_colour(ColourRole::CanvasFill, light); }
Rgba frame_stroke(bool light) { return theme_colour(ColourRole::Border, light); }
Rgba document_name(bool light) { return theme_colour(ColourRole::StrongText, light); }
Rgba error_text(bool light) { return theme_colour(ColourRole::ErrorText, light); }

// The canvas shows the interface editor in the central view: the other
// documents there (the Preview) leave it, and the central view shows.
void show_interface_editor(EditorContext& ctx) {
  const auto& documents = ctx.registry().documents();
  for (auto it = documents.rbegin(); it != documents.rend(); ++it)
    if (*it != &interface_document()) ctx.close(**it);
  for (const PanelSpec* panel : ctx.registry().panels())
    if (panel->slot == PanelSlot::Centre) ctx.shown_flag(*panel) = true;
}

void text_line(std::string_view text, zem_gui::Family family, float size, Rgba color) {
  zem_gui::RichText rich;
  rich.append(text, zem_gui::TextFormat{.family = family, .size = size, .color = to_gui(color)});
  zem_gui::rich_label(rich);
}

// A tab-like selectable sized to its text; `mark` names its rectangle.
bool tab(const char* label, bool selected, std::string_view mark) {
  const bool clicked = ImGui::Selectable(label, selected, ImGuiSelectableFlags_None, ImGui::CalcTextSize(label));
  mark_last_item(mark);
  return clicked;
}

// Draws the button greyed out when enabled is false, and reports a click only when it is enabled.
bool toolbar_button(const char* label, bool enabled, std::string_view mark) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  mark_last_item(mark);
  return clicked && enabled;
}

// The header: the document line, the toolbar row and the error line; the
// bottom edge of what it drew.
float interface_canvas_header(zem_gui::Context& gui, InterfaceDraft& draft, const ImRect& inner, bool light) {
  ImGui::PushClipRect(inner.Min, inner.Max, true);
  ImGui::SetCursorScreenPos(inner.Min);
  // The outer group makes everything drawn below count as one item, so the last line can read the
  // bottom edge of the whole header from it.
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(inner.Max.x);
  text_line(interface_draft_dirty(draft) ? draft.path + " *" : draft.path, zem_gui::Family::SemiBold, 13.0f,
            document_name(light));
  // The toolbar ends at the right edge; its width comes from the last
  // frame it was drawn.
  const ImGuiID width_id = ImGui::GetID("interface_toolbar_width");
  // Zero on the first frame, which starts the toolbar at the right edge until its width has been
  // measured. With inner running from 0 to 500 and a width of 320, the toolbar starts at 180. One
  // wider than inner starts at the left edge instead.
  float& width = gui.get_or<float>(width_id, 0.0f);
  const float row_top = ImGui::GetCursorScreenPos().y;
  ImGui::SetCursorScreenPos(ImVec2(std::max(inner.Max.x - width, inner.Min.x), row_top));
  ImGui::BeginGroup();
  interface_canvas_toolbar(draft);
  ImGui::EndGroup();
  width = ImGui::GetItemRectSize().x;
  // A parse error takes precedence over the canvas message. The header runs before the canvas is
  // drawn, so the message shown was left by an earlier canvas pass.
  const std::optional<std::string>& line = draft.error ? draft.error : draft.canvas_message;
  if (line) {
    // The last item is still the toolbar group here, so the line lands just beneath it, back at
    // the left edge.
    ImGui::SetCursorScreenPos(ImVec2(inner.Min.x, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y));
    text_line(*line, zem_gui::Family::Proportional, 11.0f, error_text(light));
    // The text goes through "%s" so that a percent sign in a message is not read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", zem_gui::to_gui_text(*line).c_str());
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopClipRect();
  return ImGui::GetItemRectMax().y;
}

// Lines start one step in from the left and top edges and stop before the far ones: an area from 0
// to 100 gets lines at 24, 48, 72 and 96.
void canvas_grid(ImDrawList* list, const ImRect& area) {
  const ImU32 line = to_gui(theme_colour(ColourRole::InterfaceGridLine));
  for (float x = area.Min.x + 24.0f; x < area.Max.x; x += 24.0f)
    list->AddLine(ImVec2(x, area.Min.y), ImVec2(x, area.Max.y), line, 1.0f);
  for (float y = area.Min.y + 24.0f; y < area.Max.y; y += 24.0f)
    list->AddLine(ImVec2(area.Min.x, y), ImVec2(area.Max.x, y), line, 1.0f);
}

}  // namespace

// ---- Opening and closing ----

bool interface_draft_unsaved(const InterfaceState& interface) {
  return interface.interface_draft && interface_draft_dirty(*interface.interface_draft);
}

// Discards the draft along with its unsaved edits and undo history, without asking. Callers that
// must protect edits check interface_draft_unsaved first.
void close_interface_draft(InterfaceState& interface) {
  if (!interface.interface_draft) return;
  // The sprite cache goes away with the draft, so its texture ids are queued first; otherwise
  // nothing would be left to free them by. Entries holding another kind of result have no texture
  // to queue.
  for (const auto& [path, entry] : interface.interface_draft->sprite_cache) {
    if (const auto* texture = std::get_if<ImTextureID>(&entry.result)) interface.dropped_textures.push_back(*texture);
  }
  interface.interface_draft.reset();
}

// Frees the textures queued by close_interface_draft, which has no GUI context of its own. The
// exchange empties the queue, so an id is not freed again on the next call.
void free_dropped_interface_textures(zem_gui::Context& gui, InterfaceState& interface) {
  for (ImTextureID id : std::exchange(interface.dropped_textures, {})) gui.free_texture(id);
}

void open_interface_asset(EditorContext& ctx, const std::string& path) {
  EditorState& state = ctx.doc();
  InterfaceState& interface = ctx.state<InterfaceState>();
  // Opening the path that is already open only brings the editor forward, keeping the draft's
  // edits and undo history rather than reloading the file.
  if (interface.interface_draft && interface.interface_draft->path == path) {
    show_interface_editor(ctx);
    return;
  }
  if (interface_draft_unsaved(interface)) {
    set_status_text(state, "Save or revert the current interface before opening another one.");
    return;
  }
  // The new file is loaded before the current draft is closed, so a failed load leaves that draft
  // open.
  auto loaded = load_interface_draft(state, path);
  if (!loaded) {
    report_error(state, std::move(loaded.error()));
    return;
  }
  show_interface_editor(ctx);
  close_interface_draft(interface);
  interface.interface_draft = std::move(*loaded);
  // The collapsed paths belong to the previous document's tree and would otherwise apply to the
  // new one.
  interface.collapsed_interface_paths.clear();
}

// Returns true when the new asset is refused, having set the status text; false means the caller
// may go on.
bool refuse_new_asset_for_interface_draft(EditorState& state, const InterfaceState& interface) {
  if (!interface_draft_unsaved(interface)) return false;
  set_status_text(state, "Save or revert the current interface before creating another asset.");
  return true;
}

// Returns false and leaves the current draft alone if it has unsaved edits. Otherwise the given
// draft takes its place and the collapsed paths are cleared.
bool replace_interface_draft(EditorContext& ctx, InterfaceDraft draft) {
  InterfaceState& interface = ctx.state<InterfaceState>();
  // Edits made after the dialog opened would be lost: checked again here.
  if (refuse_new_asset_for_interface_draft(ctx.doc(), interface)) return false;
  show_interface_editor(ctx);
  close_interface_draft(interface);
  interface.interface_draft = std::move(draft);
  interface.collapsed_interface_paths.clear();
  return true;
}

// False means either that the file could not be loaded or that the current draft has unsaved
// edits. In both cases the current draft stays open.
bool open_created_interface(EditorContext& ctx, const std::string& path) {
  EditorState& state = ctx.doc();
  auto loaded = load_interface_draft(state, path);
  if (!loaded) {
    report_error(state, std::move(loaded.error()));
    return false;
  }
  return replace_interface_draft(ctx, std::move(*loaded));
}

// Only a draft with unsaved edits blocks the rename, and only for its own path. A clean draft
// follows the file through interface_file_renamed.
bool interface_draft_blocks_rename(const InterfaceState& interface, std::string_view path) {
  return interface_draft_unsaved(interface) && interface.interface_draft->path == path;
}

// Only the path changes, so the draft keeps its text, selection and undo history, and the next
// save goes to the new name.
void interface_file_renamed(InterfaceState& interface, std::string_view old_path, const std::string& new_path) {
  if (interface.interface_draft && interface.interface_draft->path == old_path)
    interface.interface_draft->path = new_path;
}

// Closes the draft even when it has unsaved edits, as its file is gone.
void interface_file_deleted(InterfaceState& interface, std::string_view path) {
  if (interface.interface_draft && interface.interface_draft->path == path) close_interface_draft(interface);
}

// Returns true when closing may go ahead: nothing was unsaved, or the save succeeded. Text that
// does not parse, or a file changed on disk, makes the save fail, and the draft then stays open.
bool save_interface_draft_before_closing(EditorState& state, InterfaceState& interface) {
  if (!interface_draft_unsaved(interface)) return true;
  if (auto saved = save_interface_draft(*interface.interface_draft, state); !saved) {
    report_error(state, std::move(saved.error()));
    set_status_text(state, "Fix or revert the interface draft before closing.");
    return false;
  }
  return true;
}

// Unlike save_interface_draft_before_closing, this does not save: unsaved edits make it return
// false, and a clean draft is closed.
bool leave_interface_draft(EditorState& state, InterfaceState& interface) {
  if (interface_draft_unsaved(interface)) {
    set_status_text(state, "Save or revert the current interface before returning to the scene.");
    return false;
  }
  close_interface_draft(interface);
  return true;
}

// ---- The central view ----

void interface_canvas_toolbar(InterfaceDraft& draft) {
  if (tab("Canvas", draft.mode == kInterfaceCanvasMode, "interface_canvas_tab")) draft.mode = kInterfaceCanvasMode;
  ImGui::SameLine();
  if (tab("Source", draft.mode == kInterfaceSourceMode, "interface_source_tab")) draft.mode = kInterfaceSourceMode;
  ImGui::SameLine();
  if (ImGui::Checkbox("Live Preview", &draft.live_preview)) {
    // Switching the preview on or off drops the preview classes and ends a drag in progress. With
    // drag_origin cleared, interface_canvas_view has no gesture left to write back.
    draft.preview_classes.clear();
    draft.drag_origin.reset();
  }
  mark_last_item("interface_live_preview");
  ImGui::SameLine();
  if (toolbar_button("Undo", !draft.undo_stack.empty(), "interface_undo")) interface_undo_redo(draft, false);
  ImGui::SameLine();
  if (toolbar_button("Redo", !draft.redo_stack.empty(), "interface_redo")) interface_undo_redo(draft, true);
  ImGui::SameLine();
  // The click is kept and acted on after the tooltip, because the hover test refers to the last
  // item drawn. AllowWhenDisabled lets the tooltip appear over the greyed button too.
  const bool revert = toolbar_button("Revert", interface_draft_dirty(draft), "interface_revert");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Restore the last saved source. Undo to recover your edits.");
  if (revert) revert_interface_draft(draft);
}

// Returns true only when draft.source has changed. Recording the undo step and parsing again are
// left to the caller, which must copy the old text beforehand.
bool interface_source_editor(zem_gui::Context& gui, InterfaceDraft& draft, float height) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginChild("interface_source_scroll", ImVec2(std::max(width, 64.0f), std::max(height, 64.0f)), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::PushFont(gui.font({zem_gui::Family::Monospace, 13.0f}));
  // The text box is at least twelve lines tall. With 15 pixel lines and 4 pixels of padding that
  // is 12 * 15 + 2 * 4 = 188, so in a shorter view the surrounding child scrolls.
  const float rows = 12.0f * ImGui::GetTextLineHeight() + ImGui::GetStyle().FramePadding.y * 2.0f;
  const ImVec2 size(ImGui::GetContentRegionAvail().x, std::max(ImGui::GetContentRegionAvail().y, rows));
  // The widget edits a copy, so draft.source can be compared with the result and stays as it was
  // when nothing changed.
  std::string text = draft.source;
  const bool edited =
      zem_gui::input_text_multiline("##interface_source", text, size, ImGuiInputTextFlags_AllowTabInput).changed;
  mark_last_item("interface_source");
  ImGui::PopFont();
  ImGui::EndChild();
  if (!edited || text == draft.source) return false;
  draft.source = std::move(text);
  return true;
}

// Shared by the editing canvas and the view over the game, which pass different root paths ("root"
// and "runtime"). After a failed parse it goes on drawing the last good tree; a draft that has
// never parsed draws nothing.
void draw_interface_document(zem_gui::Context& gui, EditorState& state, InterfaceDraft& draft, ImDrawList* list,
                             const ImRect& content, const std::string& root_path) {
  if (!draft.document) return;
  list->PushClipRect(content.Min, content.Max, true);
  CanvasPass pass{gui, state, draft, list, theme_is_light(), {}, {}, {}, nullptr};
  // Gestures write into the draft's own document while a copy draws; they
  // need the primary button held, so without it the document itself draws.
  if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    const zem_xui::Element root = *draft.document;
    draw_interface_element(pass, root, content, root_path, false);
  } else {
    draw_interface_element(pass, *draft.document, content, root_path, false);
  }
  list->PopClipRect();
}

// Draws the frame, then the header, then either the source editor or the canvas in the space
// below. The header comes first because its bottom edge decides where the rest begins, and because
// its tabs can change the mode within the same frame.
void interface_canvas_view(zem_gui::Context& gui, EditorState& state, InterfaceState& interface, const ImRect& view) {
  if (!interface.interface_draft) return;
  InterfaceDraft& draft = *interface.interface_draft;
  const bool light = theme_is_light();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(view.Min, view.Max, true);
  zem_gui::fill_rounded_rect(list, view, zem_gui::Corners::all(10.0f), to_gui(frame_fill(light)));
  zem_gui::stroke_rounded_rect(list, view, zem_gui::Corners::all(10.0f), to_gui(frame_stroke(light)), 1.0f);
  list->PopClipRect();
  const ImRect inner(view.Min.x + 16.0f, view.Min.y + 16.0f, view.Max.x - 16.0f, view.Max.y - 16.0f);
  // A view up to 32 pixels wide or tall has no room inside the 16 pixel margins: 30 pixels would
  // give an inner size of -2. The negated test rejects NaN as well.
  if (!(inner.GetWidth() > 0.0f) || !(inner.GetHeight() > 0.0f)) return;
  ImGui::PushID("interface_canvas");
  const float top = interface_canvas_header(gui, draft, inner, light) + 8.0f;
  // No room is left below the header. Each early return from here on must pop the ID pushed above
  // to keep the stack balanced.
  if (top >= inner.Max.y) {
    ImGui::PopID();
    return;
  }
  if (draft.mode == kInterfaceSourceMode) {
    // Copied before the editor runs, since the editor replaces draft.source and the undo step
    // needs the old text.
    std::string before = draft.source;
    ImGui::SetCursorScreenPos(ImVec2(inner.Min.x, top));
    ImGui::PushClipRect(ImVec2(inner.Min.x, top), inner.Max, true);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(inner.GetWidth());
    const bool changed = interface_source_editor(gui, draft, inner.Max.y - top);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::PopClipRect();
    if (changed) {
      record_undo(draft, std::move(before));
      // The selection is a path of child positions, which may point at a different element once
      // the text has changed.
      draft.selected.reset();
      reparse_interface_draft(draft);
    }
    ImGui::PopID();
    return;
  }
  const ImRect area(inner.Min.x, top, inner.Max.x, inner.Max.y);
  zem_gui::fill_rounded_rect(list, area, zem_gui::Corners::all(10.0f),
                             to_gui(theme_colour(ColourRole::InterfaceCanvas)));
  list->PushClipRect(area.Min, area.Max, true);
  canvas_grid(list, area);
  list->PopClipRect();
  // One grid step of margin on each side, so the document's corner sits on the first grid
  // crossing.
  const ImRect content(area.Min.x + 24.0f, area.Min.y + 24.0f, area.Max.x - 24.0f, area.Max.y - 24.0f);
  if (content.GetWidth() > 0.0f && content.GetHeight() > 0.0f) {
    zem_gui::mark_widget(gui, "interface_canvas", content);
    // Cleared on each canvas pass so that an old message does not outlive its cause. The header
    // has already been drawn, so a message set during this pass shows on the next frame.
    draft.canvas_message.reset();
    draw_interface_document(gui, state, draft, list, content, "root");
  }
  // A gesture reaches the text once, when the button is let go.
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && draft.drag_origin) {
    // Clearing the origin first ends the gesture, so the frames that follow do not write again.
    // write_back then records the whole drag as a single undo step, or none if the text came out
    // the same.
    draft.drag_origin.reset();
    write_back(draft);
  }
  ImGui::PopID();
}

// Draws the draft inside a 24 pixel inset of the game view, without the frame, header or grid. It
// neither clears canvas_message nor writes gestures back to the text; interface_canvas_view does
// both.
void draw_interface_over_game(zem_gui::Context& gui, EditorState& state, InterfaceDraft& draft, ImDrawList* list,
                              const ImRect& view) {
  const ImRect inset(view.Min.x + 24.0f, view.Min.y + 24.0f, view.Max.x - 24.0f, view.Max.y - 24.0f);
  if (!(inset.GetWidth() > 0.0f) || !(inset.GetHeight() > 0.0f)) return;
  draw_interface_document(gui, state, draft, list, inset, "runtime");
}

}  // namespace zem_editor
