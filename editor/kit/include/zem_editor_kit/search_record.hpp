// The header's search field: the text typed and the kind of result it
// looks for. While it holds text it also narrows the Objects and Assets
// panels (and the interface editor's tree). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zem_editor {

// The kinds of result the search field keeps, in the order its choice and
// the results' kind row list them.
enum class SearchFilterKind : std::uint8_t { All, Objects, Assets, Scenes, Views, Circuits, Components };

struct SearchRecord {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::SearchRecord";

  std::string text;
  SearchFilterKind kind = SearchFilterKind::All;
};

}  // namespace zem_editor
