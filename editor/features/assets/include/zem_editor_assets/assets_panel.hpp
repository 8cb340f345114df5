// The Assets panel: the open project's files in collapsible groups by kind,
// narrowed by the header's search text, each group with its rows and, for
// scripts, scenes and interfaces, a "+" that opens the New asset dialog.
// Main thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_kit/context.hpp"
#include "zem_editor_model/utilities.hpp"

namespace zem_editor {

// One group as the panel shows it: its kind and the files it collected.
struct AssetGroup {
  const FileKind* kind = nullptr;
  std::vector<const std::string*> files;  // into the file list, in its order
};

// The groups shown for these files and this filter (trimmed and
// lowercased; empty for none), in the kinds' order: every group with a
// file the filter accepts (by its path or its group's name); without a
// filter also Scenes, Scripts, Interface and Models when empty.
std::vector<AssetGroup> asset_groups(std::span<const std::string> files, std::string_view filter);

// Draws the panel into the current window for one frame.
void assets_panel(EditorContext& ctx);

}  // namespace zem_editor
