/*
 * Draws the project's asset files as folding groups, one per file kind, narrowed by the search
 * text. A file list becomes an index of kinds and lowercase paths, then lists of file positions
 * per kind for one filter, then groups that point back at the caller's strings. The panel keeps
 * its index in the gui context, so while files and filter stay the same both searches are skipped;
 * asset_groups takes the same path with a temporary index. Row clicks are gathered while drawing
 * and applied once the list is finished.
 */
#include "zem_editor_assets/assets_panel.hpp"
#include "zem_editor_kit/search_words.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_assets/asset_rows.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/panel_scroll.hpp"
#include "zem_editor_kit/search_record.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// The file list as the panel last read it, with each file's kind (an index
// into file_kinds, -1 for none) and its lowercase path; rebuilt only when
// the list changes.
struct FileIndex {
  // A copy to compare the next list with; one position means the same file in files, kinds and
  // lowered.
  std::vector<std::string> files;
  std::vector<std::int8_t> kinds;
  std::vector<std::string> lowered;
  // The last filter's groups: each kind's file positions, or none.
  std::optional<std::string> filter;
  // One entry per kind, in file_kinds() order. No value hides the group, while an empty list still
  // shows its header. Meaningful only while filter is set.
  std::vector<std::optional<std::vector<std::uint32_t>>> groups;
};

// Compares the lists path by path, so a rename or a changed order also rebuilds. Must run before
// groups_of with the same list, since the stored positions are used to index that list.
void refresh_index(FileIndex& index, std::span<const std::string> files) {
  if (std::ranges::equal(index.files, files)) return;
  index.files.assign(files.begin(), files.end());
  index.kinds.clear();
  index.lowered.clear();
  // Positions found for the old list could name the wrong file or lie past the end. With no filter
  // stored, groups_of searches again even for unchanged text.
  index.filter.reset();
  const std::span<const FileKind> kinds = file_kinds();
  for (const std::string& path : files) {
    const FileKind* kind = file_kind(path);
    // The index is a pointer difference, so file_kind must return an entry of the table
    // file_kinds() spans. An int8 holds positions up to 127.
    index.kinds.push_back(kind ? static_cast<std::int8_t>(kind - kinds.data()) : std::int8_t{-1});
    index.lowered.push_back(lowercase_text(path));
  }
}

// The groups always shown while no filter is active.
bool always_shown(AssetKind kind) {
  return kind == AssetKind::Scenes || kind == AssetKind::Scripts || kind == AssetKind::Interface ||
         kind == AssetKind::Models;
}

// Each shown kind's file positions for a filter, in the kinds' order.
std::vector<std::optional<std::vector<std::uint32_t>>> group_positions(const FileIndex& index,
                                                                       std::string_view filter) {
  const std::span<const FileKind> kinds = file_kinds();
  const std::vector<std::string_view> words = filter_words(filter);
  std::vector<std::optional<std::vector<std::uint32_t>>> groups(kinds.size());
  // The words each kind still has to find in a path. For a group labelled Scripts, the filter
  // "scripts play" leaves just "play" to look for.
  std::vector<std::vector<std::string_view>> left(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    groups[k].emplace();
    // Words the group's name holds need not be in the path.
    left[k] = words_not_in(words, lowercase_text(kinds[k].label));
  }
  for (std::size_t i = 0; i < index.files.size(); ++i) {
    const int k = index.kinds[i];
    // A file of no known kind belongs to no group, so it is not listed under any filter.
    if (k < 0) continue;
    const auto g = static_cast<std::size_t>(k);
    if (!words.empty() && !all_words_in(left[g], index.lowered[i])) continue;
    groups[g]->push_back(static_cast<std::uint32_t>(i));
  }
  // With no scenes and no sounds in the project, a blank filter keeps the empty Scenes group and
  // hides Sounds; once a word is typed, both are hidden.
  for (std::size_t k = 0; k < kinds.size(); ++k)
    if (groups[k]->empty() && !(words.empty() && always_shown(kinds[k].kind))) groups[k].reset();
  return groups;
}

// The groups with their files: positions found again only when the files
// or the filter changed.
std::vector<AssetGroup> groups_of(FileIndex& index, std::span<const std::string> files, std::string_view filter) {
  // An unset optional differs from every text, even an empty one, so a new or refreshed index is
  // searched on its first use.
  if (index.filter != filter) {
    index.groups = group_positions(index, filter);
    index.filter = std::string(filter);
  }
  std::vector<AssetGroup> groups;
  const std::span<const FileKind> kinds = file_kinds();
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (!index.groups[k]) continue;
    AssetGroup& group = groups.emplace_back(AssetGroup{&kinds[k], {}});
    group.files.reserve(index.groups[k]->size());
    // These point into the caller's list, not the index's copy, so the groups hold only while that
    // list is left unchanged.
    for (std::uint32_t i : *index.groups[k]) group.files.push_back(&files[i]);
  }
  return groups;
}

struct HeaderColors {
  Rgba accent, strong, muted;
};
HeaderColors header_colors() {
  return {theme_colour(ColourRole::Accent), theme_colour(ColourRole::StrongText),
          theme_colour(ColourRole::CaptionText)};
}

constexpr float kHeaderHeight = 22.0f;

// A group's header; gives whether the group is open. The open state is
// kept apart for the filtered and unfiltered views.
bool group_header(EditorContext& ctx, const AssetGroup& group, bool filtering) {
  zem_gui::Context& gui = ctx.gui();
  const FileKind& kind = *group.kind;
  const std::string key = fmt::format("asset_group_{}_{}", kind.label, filtering ? "filtered" : "all");
  // A group starts open until its header is first clicked.
  bool& open = gui.get_or<bool>(ImGui::GetID(key.c_str()), true);
  const AssetCreation* creatable = asset_creation(ctx, kind.kind);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // Room kept at the right for the New button. In a row 250 wide the header's click area is 226,
  // so the two do not overlap.
  const float plus_width = creatable ? 24.0f : 0.0f;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushID(key.c_str());
  // ImGui asserts on a button of zero size, hence the minimum of 1 when the panel is narrower than
  // the New button.
  if (ImGui::InvisibleButton("##group_header", ImVec2(std::max(width - plus_width, 1.0f), kHeaderHeight))) open = !open;
  zem_gui::mark_widget(gui, fmt::format("asset_group_{}", kind.label),
                       ImRect(pos, ImVec2(pos.x + width - plus_width, pos.y + kHeaderHeight)));
  const HeaderColors c = header_colors();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float cy = pos.y + kHeaderHeight * 0.5f;
  paint_text(list, gui, open ? "\xE2\x96\xBE" : "\xE2\x96\xB8", 11.0f, to_gui(c.muted), ImVec2(pos.x + 4.0f, cy),
             ImVec2(0.0f, 0.5f));
  // Each returned rectangle places the next text: the label starts 6 after the icon, the count 6
  // after the label.
  const ImRect icon =
      paint_text(list, gui, kind.icon, 12.0f, to_gui(c.accent), ImVec2(pos.x + 18.0f, cy), ImVec2(0.0f, 0.5f));
  const ImRect name =
      paint_text(list, gui, kind.label, 12.0f, to_gui(c.strong), ImVec2(icon.Max.x + 6.0f, cy), ImVec2(0.0f, 0.5f));
  paint_text(list, gui, fmt::format("{}", group.files.size()), 11.0f, to_gui(c.muted), ImVec2(name.Max.x + 6.0f, cy),
             ImVec2(0.0f, 0.5f));
  if (creatable) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + width - plus_width, pos.y + 2.0f));
    group_new_button(ctx, *creatable);
    // The New button moved the cursor, so it goes back to the left edge below the header: 22 + 1 =
    // 23 under its top with the spacing the panel sets.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + kHeaderHeight + ImGui::GetStyle().ItemSpacing.y));
    // ImGui extends a window's content by items, not by cursor moves alone, so an empty item
    // follows the move.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
  ImGui::PopID();
  return open;
}

}  // namespace

// Keeps nothing between calls. The groups point into files, so the strings must outlive the
// result.
std::vector<AssetGroup> asset_groups(std::span<const std::string> files, std::string_view filter) {
  FileIndex index;
  refresh_index(index, files);
  return groups_of(index, files, filter);
}

void assets_panel(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  const float top = ImGui::GetCursorPosY();
  section_label("ASSETS");
  const float plus_width = ImGui::CalcTextSize("+").x + ImGui::GetStyle().FramePadding.x * 2.0f;
  // In a very narrow panel the offset becomes 0, which SameLine takes as directly after the label.
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - plus_width, 0.0f));
  ImGui::SetCursorPosY(top);
  assets_plus_menu(ctx);
  ImGui::Dummy(ImVec2(0.0f, 2.0f));

  const std::string filter = object_filter_text(ctx.state<SearchRecord>().text);
  const bool filtering = !filter.empty();
  const bool bar = panel_scroll_bar_visible(gui, "assets");
  std::vector<AssetClick> clicks;
  // Without the bar the list can still be scrolled with the wheel; the flag hides only the bar.
  ImGui::BeginChild("assets_scroll", ImVec2(0.0f, 0.0f), false, bar ? 0 : ImGuiWindowFlags_NoScrollbar);
  // Pushed inside the child window, so it has to be popped before EndChild.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1.0f));
  if (!state.project) {
    zem_gui::RichText none;
    none.append("No project open", text_format(zem_gui::Family::Proportional, 12.0f, header_colors().muted));
    zem_gui::rich_label(none, false);
    mark_last_item("assets_no_project");
  } else {
    // Stored under a fixed hash, not one that depends on the window's id stack, so each frame
    // finds the same index.
    FileIndex& index = gui.get_or<FileIndex>(ImHashStr("assets_panel_files"), FileIndex{});
    refresh_index(index, state.files);
    const std::vector<AssetGroup> groups = groups_of(index, state.files, filter);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    for (const AssetGroup& group : groups) {
      if (!group_header(ctx, group, filtering)) continue;
      asset_group_rows(ctx, group.files, *group.kind, state.scene_path, width, clicks);
    }
    // A filter can hide every group, which would otherwise leave the panel blank.
    if (filtering && groups.empty()) {
      ImGui::TextUnformatted("No matching assets.");
      mark_last_item("assets_no_match");
    }
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  // After the rows: a click may change the file list they were drawn from.
  for (const AssetClick& click : clicks) apply_asset_click(ctx, click);
}

}  // namespace zem_editor
