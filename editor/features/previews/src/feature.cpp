// The Previews feature's rows: its record, the Preview document and its
// work as each frame's panels begin.
#include "zem_editor_previews/feature.hpp"

#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/view_record.hpp"
#include "zem_editor_previews/preview.hpp"
#include "zem_editor_previews/preview_document.hpp"

namespace zem_editor {

namespace {

constexpr StateSpec kPreviewStates[] = {
    {PreviewState::kTypeName, [](FeatureStates& s) { s.install(PreviewState{}); }},
};

constexpr FrameHook kPreviewFrameHooks[] = {
    {FramePhase::BeforePanels,
     [](EditorContext& ctx) {
       PreviewState& previews = ctx.state<PreviewState>();
       // A running game has no Preview.
       if (ctx.doc().playing && previews.preview_tab) close_preview(ctx);
       free_dropped_preview_textures(ctx.gui(), previews);
       return false;
     }},
    // What the popups did last: a Preview they opened takes the keyboard
    // from a running game before the application reads the view.
    {FramePhase::AfterPanels,
     [](EditorContext& ctx) {
       if (ctx.state<PreviewState>().preview_tab) ctx.view().game_keyboard = false;
       return false;
     }},
};

void install_previews(FeatureRegistry& registry) {
  registry.add(kPreviewStates);
  registry.add(preview_documents());
  registry.add(kPreviewFrameHooks);
}

}  // namespace

EditorFeature previews_feature() { return {"previews", {}, install_previews}; }

}  // namespace zem_editor
