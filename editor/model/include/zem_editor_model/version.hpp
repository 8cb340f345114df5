// The editor's version, as `--version`, the start page and the Hook
// Manager's engine check read it.
#pragma once

#include <string_view>

namespace zem_editor {

inline constexpr std::string_view kEditorVersion = "0.1.5";

}  // namespace zem_editor
