// The search palette in the middle of the header: the search box (kind
// drop-down, query field, clear button) and, while the query finds
// something, a list of results under it. One query finds the scene's named
// objects, project files, the editor's views, the Circuit Manager and the
// installed Circuits, and the entries of the Add component menu (the
// registry's component rows); a click carries the result's action out and
// empties the query, which also narrows the Objects and Assets panels
// meanwhile. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_ecs/entity.hpp"
#include "zem_editor_kit/context.hpp"
#include "zem_editor_kit/rows.hpp"
#include "zem_editor_kit/search_record.hpp"

namespace zem_editor {

enum class ResultKind : std::uint8_t { Object, Scene, Script, Interface, Asset, View, Circuit, Component };

// One result: its title, its category word ("Object", "Scene", "Script",
// "Interface", "Asset", "View", "Circuit", "Component", shown in its badge),
// the text telling what a click does, and what the click acts on.
struct SearchResult {
  std::string title;
  std::string_view category;
  std::string action;
  ResultKind kind = ResultKind::Object;
  // The Entity, the project path or Circuit id, the view's panel, or the
  // Add component menu's row.
  std::variant<std::monostate, zem_ecs::Entity, std::string, const PanelSpec*, const ComponentSpec*> payload;
};

// At most this many results show.
inline constexpr std::size_t kMaxSearchResults = 30;

// Whether every white-space separated word of the lowercased query occurs
// in the lowercased text or the lowercased category word.
bool palette_matches(std::string_view query, std::string_view text, std::string_view category);

// The results for a query (trimmed and lowercased, not empty) and the kind
// choice, in gathering order, at most kMaxSearchResults. Views, the Circuit
// Manager and components come from the context's registry.
std::vector<SearchResult> search_results(const EditorContext& ctx, std::string_view query, SearchFilterKind kind);

// Carries out a chosen result's action: a component is added as its row
// adds it, unless the selection has it already.
void carry_out_search_result(EditorContext& ctx, const SearchResult& result);

// The row of kind filters: the seven labels as selectable buttons, the
// current one drawn selected; a click on another sets it. True when the
// kind changed.
bool palette_kind_filter(SearchFilterKind& kind);

// The result rows, `width` wide: the badge and the title over the action
// text; a click stores that result in `chosen`.
void palette_results(std::vector<SearchResult> results, float width, std::optional<SearchResult>& chosen);

// The text part of a result row: the title, then the detail line.
void palette_row_text(std::string_view title, std::string_view detail);

// Draws the palette into the area the header gives it (440 × 38 points)
// and carries out a chosen result.
void search_palette(EditorContext& ctx);

// The kind badge at the start of a search palette result row.
void palette_result_badge(std::string_view kind);

// The name the search field's kind choice shows.
std::string_view search_filter_kind_name(SearchFilterKind kind);
// The filter drop-down, the search field (mark "project_filter") and the
// clear button.
void project_search_bar(SearchRecord& search);

}  // namespace zem_editor
