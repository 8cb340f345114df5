/*
 * Sets up the interface record and holds small helpers for views, labels and font lists. The
 * central-view pair works on whichever registered panels sit in the centre slot.
 */
#include "zem_editor/ui/editor_ui.hpp"

#include <memory>
#include <mutex>
#include <unordered_set>

#include "zem_editor_kit/feature.hpp"

namespace zem_editor {

EditorUi editor_ui_new(const FeatureRegistry& registry) {
  EditorUi ui;
  // Only the address is kept, so the registry must outlive the returned record.
  ui.registry = &registry;
  ui.feature_states = FeatureStates(registry);
  return ui;
}

void reset_hidden_view(ViewRecord& view) {
  reset_view(view);
  stop_camera_preview(view);
}

bool central_view_flag(const FeatureRegistry& registry, const ViewRecord& view) {
  for (const PanelSpec* p : registry.panels())
    if (p->slot == PanelSlot::Centre && panel_shown(view, *p)) return true;
  return false;
}

void show_central_view(const FeatureRegistry& registry, ViewRecord& view) {
  for (const PanelSpec* p : registry.panels())
    if (p->slot == PanelSlot::Centre) panel_shown(view, *p) = true;
}

std::string_view intern_label(std::string text) {
  // The copies are never freed: widget marks keep their names for the rest
  // of the run.
  static std::mutex mutex;
  static auto* labels = new std::unordered_set<std::string>();
  std::lock_guard lock(mutex);
  // Set elements stay in place when the table grows, so views returned earlier remain valid.
  return *labels->insert(std::move(text)).first;
}

std::vector<std::string> add_font(const std::vector<std::string>& primary, const std::vector<std::string>& secondary,
                                  std::string_view name) {
  std::vector<std::string> out;
  // Only neighbouring repeats are dropped: name A, primary A, B and secondary B, A give A, B, A.
  auto add = [&](std::string_view family) {
    if (out.empty() || out.back() != family) out.emplace_back(family);
  };
  add(name);
  for (const std::string& f : primary) add(f);
  for (const std::string& f : secondary) add(f);
  return out;
}

}  // namespace zem_editor
