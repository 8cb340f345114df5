#include "zem_editor_previews/preview_document.hpp"

#include <string>
#include <string_view>

#include <imgui.h>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_model/project_files.hpp"
#include "zem_editor_previews/preview.hpp"

namespace zem_editor {

namespace {

// The mark of the Game View, whose row this one reads.
constexpr std::string_view kGameViewMark = "view_4";

PreviewState& preview_record(EditorContext& ctx) { return ctx.state<PreviewState>(); }

// The central view area, where the documents show.
void show_central_area(EditorContext& ctx) {
  for (const PanelSpec* p : ctx.registry().panels())
    if (p->slot == PanelSlot::Centre) ctx.shown_flag(*p) = true;
}

// In front, the Preview hides the 3D view: the view record forgets it and
// the Game View's camera preview stops, as when that view is hidden.
void hide_scene_view(EditorContext& ctx) {
  reset_view(ctx.view());
  const PanelSpec* game_view = ctx.registry().find_panel(kGameViewMark);
  if (game_view && game_view->toggled) game_view->toggled(ctx, false);
}

// Every project file: its content is built on the worker
// "zem-asset-preview" (a diagram file builds nothing here).
bool open_preview_path(EditorContext& ctx, std::string_view path) {
  const std::string file(path);
  PreviewState& previews = preview_record(ctx);
  drop_preview(previews, ctx.doc());
  show_central_area(ctx);
  start_preview(previews, ctx.doc(), file);
  return true;
}

bool leave_preview(EditorContext& ctx) {
  drop_preview(preview_record(ctx), ctx.doc());
  show_central_area(ctx);
  return true;
}

void reopen_preview(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  PreviewState& previews = preview_record(ctx);
  if (previews.preview_path && state.project && state.project->resources.exists(*previews.preview_path)) {
    ctx.open_path(std::string(*previews.preview_path));
  } else {
    previews.preview_tab = true;
    ctx.view().game_keyboard = false;
  }
}

void draw_preview(EditorContext& ctx) {
  PreviewState& previews = preview_record(ctx);
  hide_scene_view(ctx);
  if (previews.preview)
    poll_asset_preview(*previews.preview, previews, ctx.doc());
  else if (!previews.preview_path)
    ImGui::TextUnformatted("Select an asset to preview it here.");
}

// A previewed script being edited is written; otherwise the open code tab.
void save_preview(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  PreviewState& previews = preview_record(ctx);
  if (previews.preview && previews.preview->editing) {
    save_previewed_script(*previews.preview, state);
  } else if (state.active_tab && *state.active_tab < state.code_tabs.size()) {
    save_script(state, *state.active_tab);
  }
}

// After the Diagram View in the centre's order, before an interface draft.
constexpr DocumentSpec kPreviewDocuments[] = {
    {.tab_title = "Preview",
     .mark = "open_preview",
     .is_open = [](const EditorContext& ctx) { return ctx.state<PreviewState>().preview_tab; },
     .open = reopen_preview,
     .open_path = open_preview_path,
     // Its script editor's field.
     .has_focus = [](const EditorContext& ctx) { return script_code_field_focused(ctx.gui()); },
     .draw = draw_preview,
     .leave = leave_preview,
     .save = save_preview,
     // A script being edited is saved instead of the scene; editing stays
     // on.
     .takes_header =
         [](const EditorContext& ctx) {
           const PreviewState& previews = ctx.state<PreviewState>();
           return previews.preview && previews.preview->editing;
         }},
};

}  // namespace

std::span<const DocumentSpec> preview_documents() { return kPreviewDocuments; }

void close_preview(EditorContext& ctx) {
  ctx.close(kPreviewDocuments[0]);
  // Also when it was not open: no sound or central view stays behind.
  leave_preview(ctx);
}

void discard_preview(EditorContext& ctx) {
  close_preview(ctx);
  preview_record(ctx).preview_path.reset();
  ctx.state<SearchRecord>().text.clear();
}

}  // namespace zem_editor
