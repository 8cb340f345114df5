#include "zem_editor/ui/preview.hpp"

#include "zem_editor_kit/context.hpp"

namespace zem_editor {

namespace {

// Runs `run` over a context of the editor's registry lent the record and
// the view.
template <class Run>
auto with_context(EditorUi& ui, ViewRecord& view, EditorState& state, Run run) {
  EditorContext ctx(*ui.registry, state);
  lend_ui(ctx, ui);
  ctx.lend_state(view);
  return run(ctx);
}

}  // namespace

bool open_path(EditorUi& ui, ViewRecord& view, EditorState& state, std::string_view path) {
  return with_context(ui, view, state, [&](EditorContext& ctx) { return ctx.open_path(path); });
}

void close_preview(EditorState& state, EditorUi& ui, ViewRecord& view) {
  with_context(ui, view, state, [](EditorContext& ctx) { close_preview(ctx); });
}

void discard_preview(EditorUi& ui, ViewRecord& view, EditorState& state) {
  with_context(ui, view, state, [](EditorContext& ctx) { discard_preview(ctx); });
}

}  // namespace zem_editor
