// The start feature's record: the projects opened lately, which the start
// page and the Project menu offer again.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace zem_editor {

struct StartState {
  static constexpr std::string_view kTypeName = "zem_editor::StartState";

  std::vector<std::filesystem::path> recent_projects{};  // most recent first
};

}  // namespace zem_editor
