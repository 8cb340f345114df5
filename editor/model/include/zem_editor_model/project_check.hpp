// The Project Check: before a project opens, its stated requirements (the
// engine version, required Circuits) are compared with this editor and
// the Circuits installed in the project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_resource/project.hpp"

namespace zem_editor {

enum class CheckStatus : std::uint8_t { Satisfied, NotInstalled, Disabled, VersionNotSatisfied, Invalid };

struct CheckItem {
  std::string id;  // "engine", or the Circuit's id
  std::string message;
  CheckStatus status = CheckStatus::Satisfied;
  zem_resource::RequirementPhase phase = zem_resource::RequirementPhase::Open;

  // A failed item of the phases "open" or "editor" keeps the project shut.
  bool blocks() const;
  friend bool operator==(const CheckItem&, const CheckItem&) = default;
};

struct CheckReport {
  std::filesystem::path project;
  std::vector<CheckItem> items;  // in the order they were made
};

// Checks the project at `path` (its folder, or its zem.project).
zem::Result<CheckReport> run_project_check(const std::filesystem::path& path);

// The same, failing with "Project Check blocked opening this project: {}"
// (the blocking messages joined by a space) when any item blocks.
zem::Result<CheckReport> check_project_before_open(const std::filesystem::path& path);

}  // namespace zem_editor
