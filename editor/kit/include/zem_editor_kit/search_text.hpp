// The project search field's text and the kind of result it looks for,
// which the panels' trees and lists also filter by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zem_editor {

struct SearchText {
  // Its key as a state of the editor's context.
  static constexpr std::string_view kTypeName = "zem_editor::SearchText";

  std::string text;
  std::uint8_t kind = 0;  // 0 All … 6 Components
};

}  // namespace zem_editor
