/*
 * Collects the rows that editor features contribute and answers lookups over them. Installing a
 * feature calls its own install function, which hands spans of rows to the add overloads; each
 * list holds pointers to those rows. Some lists are sorted as rows arrive, the others keep the
 * order of arrival, and a lookup returns the first match or null.
 */
#include <algorithm>

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

namespace {

// Stores addresses and copies nothing, so the rows must stay in place for as long as the registry
// is used.
template <typename Row>
void append(std::vector<const Row*>& to, std::span<const Row> rows) {
  for (const Row& row : rows) to.push_back(&row);
}

// Keeps the rows in their order; equals stay in the order added.
template <typename Row>
void append_ordered(std::vector<const Row*>& to, std::span<const Row> rows) {
  // The whole list is sorted again on each add, so rows of different features interleave: orders
  // 10 and 30, followed by a feature with 20, give 10, 20, 30.
  append(to, rows);
  std::ranges::stable_sort(to, {}, [](const Row* r) { return r->order; });
}

}  // namespace

void FeatureRegistry::add(std::span<const PanelSpec> rows) { append_ordered(panels_, rows); }
void FeatureRegistry::add(std::span<const SlotSpec> rows) { append(slots_, rows); }
void FeatureRegistry::add(std::span<const DocumentSpec> rows) { append(documents_, rows); }
void FeatureRegistry::add(std::span<const MenuEntry> rows) { append_ordered(menu_entries_, rows); }
void FeatureRegistry::add(std::span<const MenuSource> rows) { append_ordered(menu_sources_, rows); }
void FeatureRegistry::add(std::span<const HeaderItem> rows) { append_ordered(header_items_, rows); }
void FeatureRegistry::add(std::span<const CommandSpec> rows) { append(commands_, rows); }
void FeatureRegistry::add(std::span<const CardSpec> rows) { append_ordered(cards_, rows); }
void FeatureRegistry::add(std::span<const ComponentSpec> rows) { append_ordered(components_, rows); }
void FeatureRegistry::add(std::span<const ComponentSource> rows) { append(component_sources_, rows); }
void FeatureRegistry::add(std::span<const PopupSpec> rows) { append(popups_, rows); }
void FeatureRegistry::add(std::span<const AssetKindSpec> rows) { append(asset_kinds_, rows); }
void FeatureRegistry::add(std::span<const FrameHook> rows) { append(frame_hooks_, rows); }
void FeatureRegistry::add(std::span<const StateSpec> rows) { append(states_, rows); }
void FeatureRegistry::add(const ProjectHooks& hooks) { project_hooks_.push_back(&hooks); }

void FeatureRegistry::add(std::span<const SceneToolSpec> rows) {
  append(scene_tools_, rows);
  // Asked highest first.
  std::ranges::stable_sort(scene_tools_, std::ranges::greater{}, [](const SceneToolSpec* t) { return t->priority; });
}

const PanelSpec* FeatureRegistry::find_panel(std::string_view mark) const {
  const auto it = std::ranges::find(panels_, mark, &PanelSpec::mark);
  return it == panels_.end() ? nullptr : *it;
}

// Several rows may share a kind, each filling in different parts; `has` lets the caller pass over
// those that lack the part it needs.
const AssetKindSpec* FeatureRegistry::find_asset_kind(AssetKind kind, bool (*has)(const AssetKindSpec&)) const {
  const auto it =
      std::ranges::find_if(asset_kinds_, [&](const AssetKindSpec* row) { return row->kind == kind && has(*row); });
  return it == asset_kinds_.end() ? nullptr : *it;
}

const SlotSpec* FeatureRegistry::find_slot(PanelSlot slot) const {
  const auto it = std::ranges::find(slots_, slot, &SlotSpec::slot);
  return it == slots_.end() ? nullptr : *it;
}

const PopupSpec* FeatureRegistry::find_popup(std::string_view mark) const {
  const auto it = std::ranges::find(popups_, mark, &PopupSpec::mark);
  return it == popups_.end() ? nullptr : *it;
}

bool FeatureRegistry::has_feature(std::string_view name) const {
  return std::ranges::find(features_, name) != features_.end();
}

zem::Result<void> FeatureRegistry::install(std::span<const EditorFeature> features) {
  // Features must be listed after those they require. A failure returns at once, and the features
  // before it stay installed.
  for (const EditorFeature& feature : features) {
    if (has_feature(feature.name)) return zem::fail("the editor feature \"{}\" is listed twice", feature.name);
    for (std::string_view needed : feature.requires_features) {
      if (!has_feature(needed))
        return zem::fail("the editor feature \"{}\" requires \"{}\", which is not installed before it", feature.name,
                         needed);
    }
    if (feature.install) feature.install(*this);
    // The name is recorded last, so a feature that requires itself is refused, and one asking for
    // its own name during install gets false.
    features_.push_back(feature.name);
  }
  return {};
}

}  // namespace zem_editor
