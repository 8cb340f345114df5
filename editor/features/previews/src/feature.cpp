// The Previews feature's rows: its record, the Preview document and its
// work as each frame's panels begin.
#include "zem_editor_previews/feature.hpp"

#include <string>
#include <string_view>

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

// The Preview follows a renamed file and closes on a deleted one.
constexpr ProjectHooks kPreviewFileHooks{
    .file_renamed =
        [](EditorContext& ctx, std::string_view from, std::string_view to) {
          PreviewState& previews = ctx.state<PreviewState>();
          if (previews.preview_path != from) return;
          if (previews.preview_tab) {
            ctx.open_path(to);
          } else {
            previews.preview_path = std::string(to);
          }
        },
    .file_deleted =
        [](EditorContext& ctx, std::string_view path) {
          PreviewState& previews = ctx.state<PreviewState>();
          if (previews.preview_path != path) return;
          close_preview(ctx);
          previews.preview_path.reset();
        },
};

void install_previews(FeatureRegistry& registry) {
  registry.add(kPreviewStates);
  registry.add(preview_documents());
  registry.add(kPreviewFrameHooks);
  registry.add(kPreviewFileHooks);
}

}  // namespace

EditorFeature previews_feature() { return {"previews", {}, install_previews}; }

}  // namespace zem_editor
