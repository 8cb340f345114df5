// The editor's features and the registry of their rows. A feature is a
// name, the features it needs installed before it, and an install function
// that adds its rows; the program lists its features once, in order, as the
// engine lists its modules. Main thread only.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_editor_kit/rows.hpp"

namespace zem_editor {

class FeatureRegistry;

struct EditorFeature {
  std::string_view name;  // static text
  // Tested in this order before installing: each must come earlier in the
  // list.
  std::span<const std::string_view> requires_features;
  void (*install)(FeatureRegistry&) = nullptr;
};

// Every row of every installed feature, in the order added. Rows are held
// by address: each must outlive the registry (constant tables do).
class FeatureRegistry {
public:
  void add(std::span<const PanelSpec> rows);
  void add(std::span<const SlotSpec> rows);
  void add(std::span<const DocumentSpec> rows);
  void add(std::span<const MenuEntry> rows);
  void add(std::span<const MenuSource> rows);
  void add(std::span<const HeaderItem> rows);
  void add(std::span<const CommandSpec> rows);
  void add(std::span<const CardSpec> rows);
  void add(std::span<const ComponentSpec> rows);
  void add(std::span<const ComponentSource> rows);
  void add(std::span<const PopupSpec> rows);
  void add(std::span<const SceneToolSpec> rows);
  void add(std::span<const AssetKindSpec> rows);
  void add(std::span<const FrameHook> rows);
  void add(std::span<const StateSpec> rows);
  void add(const ProjectHooks& hooks);

  // Panels, menu entries, sources, header items, cards, components and
  // scene tools in their order (the stable order of adding among equals); the others as
  // added.
  const std::vector<const PanelSpec*>& panels() const { return panels_; }
  const std::vector<const SlotSpec*>& slots() const { return slots_; }
  const std::vector<const DocumentSpec*>& documents() const { return documents_; }
  const std::vector<const MenuEntry*>& menu_entries() const { return menu_entries_; }
  const std::vector<const MenuSource*>& menu_sources() const { return menu_sources_; }
  const std::vector<const HeaderItem*>& header_items() const { return header_items_; }
  const std::vector<const CommandSpec*>& commands() const { return commands_; }
  const std::vector<const CardSpec*>& cards() const { return cards_; }
  const std::vector<const ComponentSpec*>& components() const { return components_; }
  const std::vector<const ComponentSource*>& component_sources() const { return component_sources_; }
  const std::vector<const PopupSpec*>& popups() const { return popups_; }
  const std::vector<const SceneToolSpec*>& scene_tools() const { return scene_tools_; }
  const std::vector<const AssetKindSpec*>& asset_kinds() const { return asset_kinds_; }
  const std::vector<const FrameHook*>& frame_hooks() const { return frame_hooks_; }
  const std::vector<const ProjectHooks*>& project_hooks() const { return project_hooks_; }
  const std::vector<const StateSpec*>& states() const { return states_; }

  // The panel or popup of this mark; null when none has it.
  const PanelSpec* find_panel(std::string_view mark) const;
  const PopupSpec* find_popup(std::string_view mark) const;
  // The first asset kind row of the kind for which `has` holds (where
  // several rows of a kind have an entry, the first one's counts); null for
  // none.
  const AssetKindSpec* find_asset_kind(AssetKind kind, bool (*has)(const AssetKindSpec&)) const;
  // The row of a slot that opens and closes as a whole; null for one that
  // shows with its panels.
  const SlotSpec* find_slot(PanelSlot slot) const;

  // The names of the features installed so far, in order.
  const std::vector<std::string_view>& features() const { return features_; }
  bool has_feature(std::string_view name) const;

  // Installs the features in list order. A feature whose `requires_features`
  // names one not installed before it, or a name given twice, fails naming
  // both; nothing of that feature or the later ones is installed.
  zem::Result<void> install(std::span<const EditorFeature> features);

private:
  std::vector<const PanelSpec*> panels_;
  std::vector<const SlotSpec*> slots_;
  std::vector<const DocumentSpec*> documents_;
  std::vector<const MenuEntry*> menu_entries_;
  std::vector<const MenuSource*> menu_sources_;
  std::vector<const HeaderItem*> header_items_;
  std::vector<const CommandSpec*> commands_;
  std::vector<const CardSpec*> cards_;
  std::vector<const ComponentSpec*> components_;
  std::vector<const ComponentSource*> component_sources_;
  std::vector<const PopupSpec*> popups_;
  std::vector<const SceneToolSpec*> scene_tools_;
  std::vector<const AssetKindSpec*> asset_kinds_;
  std::vector<const FrameHook*> frame_hooks_;
  std::vector<const ProjectHooks*> project_hooks_;
  std::vector<const StateSpec*> states_;
  std::vector<std::string_view> features_;
};

}  // namespace zem_editor
