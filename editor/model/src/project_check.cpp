/*
 * Checks whether a project's stated requirements are met by this editor and by the Circuits
 * installed in the project folder. A run loads the project config, judges the engine version, then
 * compares the required Circuits with the installed ones, and collects a CheckItem per judgement,
 * satisfied ones included. Opening goes through check_project_before_open, which runs the same
 * check and turns the items that block into a single error. An unreadable config or Circuit list
 * ends the run with an error instead of a report.
 */
#include "zem_editor_model/project_check.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "zem_base/text.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_semver/semver.hpp"

namespace zem_editor {
namespace {

namespace fs = std::filesystem;
using zem_resource::RequirementPhase;

// Used twice: to pick the Circuits that enter the report and, through blocks(), to decide whether
// an unmet item stops the opening. A phase added here takes effect in both places.
bool checked_before_open(RequirementPhase phase) {
  return phase == RequirementPhase::Open || phase == RequirementPhase::Editor;
}

std::optional<CheckItem> engine_item(const zem_resource::EngineRequirement& engine) {
  if (!engine.version) return std::nullopt;
  const std::string& text = *engine.version;
  // Blank text counts as no requirement, so the report gets no engine item at all.
  if (zem::text::trim_white_space(text).empty()) return std::nullopt;
  const auto editor = zem_circuit::engine_version();
  auto req = zem_semver::parse_requirement(text);
  if (!req)
    return CheckItem{"engine", fmt::format("Invalid Zem version requirement `{}`: {}.", text, req.error().to_string()),
                     CheckStatus::Invalid, RequirementPhase::Open};
  if (!req->matches(editor))
    return CheckItem{
        "engine", fmt::format("This project requires Zem {}; this editor is {}.", req->to_string(), editor.to_string()),
        CheckStatus::VersionNotSatisfied, RequirementPhase::Open};
  return CheckItem{"engine", fmt::format("Zem version requirement `{}` is satisfied.", text), CheckStatus::Satisfied,
                   RequirementPhase::Open};
}

CheckItem circuit_item(const zem_resource::ProjectRequirement& wanted,
                       const std::vector<zem_circuit::InstalledCircuit>& installed) {
  auto item = [&](CheckStatus status, std::string message) {
    return CheckItem{wanted.id, std::move(message), status, wanted.phase};
  };
  // The tests below run from absent to disabled to broken to wrong version, and the first that
  // fails gives the item. A Circuit that is disabled and also has a problem is therefore reported
  // as disabled.
  auto found = std::find_if(installed.begin(), installed.end(),
                            [&](const zem_circuit::InstalledCircuit& c) { return c.lock_entry.id == wanted.id; });
  if (found == installed.end())
    return item(CheckStatus::NotInstalled, fmt::format("Required Circuit `{}` is not installed.", wanted.id));
  if (!found->lock_entry.enabled)
    return item(CheckStatus::Disabled, fmt::format("Required Circuit `{}` is disabled.", wanted.id));
  if (found->problem)
    return item(CheckStatus::Invalid, fmt::format("Required Circuit `{}` is invalid: {}", wanted.id, *found->problem));
  const std::string ready = fmt::format("Circuit `{}` is ready.", wanted.id);
  if (!wanted.version || wanted.version->empty()) return item(CheckStatus::Satisfied, ready);
  auto req = zem_semver::parse_requirement(*wanted.version);
  if (!req)
    return item(CheckStatus::Invalid,
                fmt::format("Invalid version requirement for Circuit `{}`: {}.", wanted.id, req.error().to_string()));
  const std::string& installed_text = found->lock_entry.version;
  // An installed version that does not parse counts as not satisfying the requirement, and the
  // message shows its raw text.
  auto version = zem_semver::parse_version(installed_text);
  if (!version || !req->matches(*version))
    return item(CheckStatus::VersionNotSatisfied,
                fmt::format("Circuit `{}` requires version {}; installed version is {}.", wanted.id, *wanted.version,
                            installed_text));
  return item(CheckStatus::Satisfied, ready);
}

}  // namespace

bool CheckItem::blocks() const { return status != CheckStatus::Satisfied && checked_before_open(phase); }

zem::Result<CheckReport> run_project_check(const fs::path& path) {
  std::error_code ec;
  // With an error code, is_directory gives false on failure, so a path that does not exist is
  // taken as the project file itself and the failure surfaces when the config is loaded.
  const fs::path file = fs::is_directory(path, ec) ? path / zem_resource::kProjectFileName : path;
  const fs::path folder = file.parent_path();
  // A bare file name has an empty parent path, which would leave no folder to look for Circuits
  // in.
  if (folder.empty()) return zem::fail("project path has no folder");
  auto config = zem_resource::load_project_config(file);
  if (!config) return zem::fail(std::move(config));

  CheckReport report{folder, {}};
  if (auto engine = engine_item(config->requirements.engine)) report.items.push_back(std::move(*engine));
  auto installed = zem_circuit::list_installed_circuits(folder);
  if (!installed) return zem::fail(std::move(installed.error()).context("checking installed Circuits"));
  for (const auto& wanted : config->requirements.circuits)
    if (wanted.required && checked_before_open(wanted.phase)) report.items.push_back(circuit_item(wanted, *installed));
  return report;
}

zem::Result<CheckReport> check_project_before_open(const fs::path& path) {
  auto report = run_project_check(path);
  if (!report) return report;
  std::string blocking;
  // Messages of all blocking items are joined with spaces, so the user sees every obstacle at once
  // rather than one per attempt.
  for (const CheckItem& item : report->items) {
    if (!item.blocks()) continue;
    if (!blocking.empty()) blocking += ' ';
    blocking += item.message;
  }
  if (!blocking.empty()) return zem::fail("Project Check blocked opening this project: {}", blocking);
  return report;
}

}  // namespace zem_editor
