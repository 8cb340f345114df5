// The Previews feature's rows. The Preview document's own row stays with the
// editor above it for now: leaving the Preview also closes a previewed
// diagram file, which only the Diagram feature can do.
#include "zem_editor_previews/feature.hpp"

#include "zem_editor_kit/feature_states.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_previews/preview.hpp"

namespace zem_editor {

namespace {

constexpr StateSpec kPreviewStates[] = {
    {PreviewState::kTypeName, [](FeatureStates& s) { s.install(PreviewState{}); }},
};

void install_previews(FeatureRegistry& registry) { registry.add(kPreviewStates); }

}  // namespace

EditorFeature previews_feature() { return {"previews", {}, install_previews}; }

}  // namespace zem_editor
