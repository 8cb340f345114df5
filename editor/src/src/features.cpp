// The search palette's header row, installed as a feature of the list until
// the palette has a feature library of its own.
#include "zem_editor/features.hpp"

#include "zem_editor/ui/search_palette.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_model/state.hpp"

namespace zem_editor {

namespace {

// ---------------------------------------------------------------- header

bool project_open(const EditorContext& ctx) { return ctx.doc().project.has_value(); }

constexpr HeaderItem kInterfaceHeader[] = {
    {"search_palette_area", HeaderSlot::Centre, 0, project_open, [](EditorContext& ctx) { search_palette(ctx); }},
};

void install_search_palette(FeatureRegistry& registry) { registry.add(kInterfaceHeader); }

}  // namespace

EditorFeature search_palette_feature() { return {"search_palette", {}, install_search_palette}; }

}  // namespace zem_editor
