/*
 * Gives the Circuits of the open project in dependency order, re-reading them when the project or
 * its lock file changes. The cache is per thread, and a stamp of path, time and size decides
 * whether it still holds. The returned reference points into that cache, so a later call on the
 * same thread can change what it shows.
 */
#include "zem_editor_model/project_circuits.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "zem_base/log.hpp"
#include "zem_circuit/lock.hpp"

namespace zem_editor {

namespace fs = std::filesystem;

namespace {

// What identifies one state of circuits.lock; a missing file has neither
// time nor size.
struct LockStamp {
  fs::path path;
  std::optional<fs::file_time_type> modified;
  std::optional<std::uintmax_t> size;
  friend bool operator==(const LockStamp&, const LockStamp&) = default;
};

LockStamp stamp_of(const fs::path& project) {
  LockStamp stamp{project / "circuits.lock", std::nullopt, std::nullopt};
  std::error_code ec;
  const auto modified = fs::last_write_time(stamp.path, ec);
  // Time and size are kept separately when their query succeeds, so a file that appears or
  // vanishes changes the stamp.
  if (!ec) stamp.modified = modified;
  const auto size = fs::file_size(stamp.path, ec);
  if (!ec) stamp.size = size;
  return stamp;
}

struct CircuitCache {
  std::optional<LockStamp> stamp;  // none: no project was open
  std::vector<zem_circuit::Manifest> circuits;
};

}  // namespace

const std::vector<zem_circuit::Manifest>& load_project_circuits(const EditorState& state) {
  thread_local CircuitCache cache;
  if (!state.project) {
    cache.stamp.reset();
    cache.circuits.clear();
    return cache.circuits;
  }
  const fs::path& project = state.project->resources.root();
  LockStamp stamp = stamp_of(project);
  if (cache.stamp == stamp) return cache.circuits;
  // Stored before loading, so a failed read is logged once and yields an empty list until the
  // stamp changes, rather than being repeated on the next call.
  cache.stamp = std::move(stamp);
  auto loaded = zem_circuit::installed_circuits_in_dependency_order(project);
  if (loaded) {
    cache.circuits = std::move(*loaded);
  } else {
    cache.circuits.clear();
    zem::log::target("zem_editor::ui")->warn("reading the installed Circuits: {}", loaded.error().to_string());
  }
  return cache.circuits;
}

}  // namespace zem_editor
