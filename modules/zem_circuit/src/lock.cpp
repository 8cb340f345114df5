/*
 * Keeps a project's circuits.lock and the Circuit folders it lists in step. Reading parses the
 * TOML into a Lock and checks its format number; writing renders the whole file anew and replaces
 * it atomically. Enabling and uninstalling hold a ProjectUpdate from the read to the write, so a
 * change made by another holder in between can't be lost. Listing pairs the lock's entries with
 * the manifests in their folders, and the dependency order is built from that list.
 */
#include "zem_circuit/lock.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "files.hpp"
#include "zem_circuit/error.hpp"
#include "zem_toml/described.hpp"
#include "zem_toml/read.hpp"

// The lock's records: keys in byte order, and keys a newer Zem may add
// passed over unread.
template <>
struct zem_json::Describe<zem_circuit::Locked> {
  using R = zem_circuit::Locked;
  static constexpr std::string_view kRecordName = "Locked";
  static constexpr bool kSortedKeys = true;
  static constexpr bool kSkipUnknown = true;
  static constexpr auto kFields = std::tuple{
      field("id", &R::id, kRequired), field("version", &R::version, kRequired), field("sha256", &R::sha256, kRequired),
      field("source", &R::source, kRequired), field("enabled", &R::enabled, kRequired)};
};

template <>
struct zem_json::Describe<zem_circuit::Lock> {
  using R = zem_circuit::Lock;
  static constexpr std::string_view kRecordName = "Lock";
  static constexpr bool kSortedKeys = true;
  static constexpr bool kSkipUnknown = true;
  static constexpr bool kObjectOnly = true;
  // Only version is marked required; a lock without any circuit entry is accepted.
  static constexpr auto kFields = std::tuple{field("version", &R::version, kRequired), field("circuit", &R::circuit)};
};

namespace zem_circuit {
namespace fs = std::filesystem;
using zem_toml::Read;
using zem_toml::Value;

namespace {

constexpr std::string_view kLockComment =
    "# Circuits this project uses. Zem writes this file; commit it with the project.\n";

fs::path lock_path(const fs::path& project) { return project / "circuits.lock"; }

std::string problem_text(const zem::Error& e) { return e.to_string(); }

}  // namespace

Read<Lock> read_lock_toml(const Value& root) { return zem_toml::described_record<Lock>().read(root); }
Read<Locked> read_locked_toml(const Value& v) { return zem_toml::described_record<Locked>().read(v); }

// A syntax error is worded against the given text, a record error against the text the parsed
// document keeps.
zem::Result<Lock> read_lock_toml_str(std::string_view text) {
  auto doc = zem_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error(text));
  return toml_result(read_lock_toml(doc->root), doc->text);
}

// Entries are sorted by id through pointers, so the caller's lock keeps its order and the same set
// of ids gives the same file however it was built. Equal ids stay in list order.
std::string lock_text(const Lock& lock) {
  std::vector<const Locked*> sorted;
  for (const Locked& e : lock.circuit) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Locked* a, const Locked* b) { return a->id < b->id; });
  std::string out(kLockComment);
  // This must stand before the first [[circuit]], since TOML would give any later key to that
  // table. The number is fixed here and isn't taken from lock.version.
  out += "version = 1\n";
  if (sorted.empty()) return out + "circuit = []\n";
  for (const Locked* e : sorted) {
    out += "\n[[circuit]]\n";
    out += "id = " + detail::toml_string(e->id) + "\n";
    out += "version = " + detail::toml_string(e->version) + "\n";
    out += "sha256 = " + detail::toml_string(e->sha256) + "\n";
    out += "source = " + detail::toml_string(e->source) + "\n";
    out += e->enabled ? "enabled = true\n" : "enabled = false\n";
  }
  return out;
}

zem::Result<Lock> read_circuits_lock(const fs::path& project) {
  fs::path path = lock_path(project);
  auto text = detail::read_file_if_present(path, zem::fs::Links::Refuse);
  if (!text) return zem::fail(std::move(text));
  // No file means a project without Circuits, so the caller gets an empty lock instead of an
  // error.
  if (!*text) return Lock{};
  auto lock = context_with_message(read_lock_toml_str(**text), fmt::format("{} is damaged", path.string()));
  if (!lock) return lock;
  if (lock->version != 1) return zem::fail("{} is format {}; this Zem reads format 1", path.string(), lock->version);
  return lock;
}

// The update taken here covers the write alone. A caller that reads, changes and writes must hold
// its own ProjectUpdate around all three; this one then nests inside it.
zem::Result<void> write_circuits_lock(const Lock& lock, const fs::path& project) {
  ProjectUpdate update(project);
  // A fresh exclusive temporary, never one at a fixed name: whatever stands
  // beside the lock (a pipe, a hard link to a scene) is neither opened nor
  // written through.
  return zem::fs::write_atomic(lock_path(project), lock_text(lock), {.mode = 0644u, .inside = project});
}

// The result points into lock.circuit, so adding or erasing entries can leave it dangling. It is
// null when no entry has the id.
const Locked* find_locked_entry(const Lock& lock, std::string_view id) {
  for (const Locked& e : lock.circuit)
    if (e.id == id) return &e;
  return nullptr;
}

// An entry with the same id is replaced where it stands; a new id goes to the end.
void put_locked_entry(Lock& lock, Locked entry) {
  for (Locked& e : lock.circuit) {
    if (e.id == entry.id) {
      e = std::move(entry);
      return;
    }
  }
  lock.circuit.push_back(std::move(entry));
}

// Gives one item for each entry, in the same order. A bad id, an unreadable manifest or a version
// mismatch is noted in that item's problem and doesn't stop the others.
std::vector<InstalledCircuit> read_installed_circuit_folders(const std::vector<Locked>& entries,
                                                             const fs::path& project) {
  std::vector<InstalledCircuit> out;
  for (const Locked& entry : entries) {
    InstalledCircuit item{entry, std::nullopt, std::nullopt};
    // An id from the file names a folder only once it has the id's form.
    if (auto ok = validate_circuit_id(entry.id); !ok) {
      item.problem = problem_text(ok.error());
    } else if (auto manifest = read_manifest_file(project / "circuits" / entry.id); !manifest) {
      item.problem = problem_text(manifest.error());
    } else {
      // On a mismatch, such as 1.2.0 in the folder and 1.1.0 in the lock, both problem and
      // manifest are set, so a manifest alone doesn't mean the entry is in order.
      if (manifest->circuit.version != entry.version)
        item.problem = fmt::format("folder has {} but circuits.lock says {}", manifest->circuit.version, entry.version);
      item.manifest = std::move(*manifest);
    }
    out.push_back(std::move(item));
  }
  return out;
}

zem::Result<std::vector<InstalledCircuit>> list_installed_circuits(const fs::path& project) {
  auto lock = read_circuits_lock(project);
  if (!lock) return zem::fail(std::move(lock));
  return read_installed_circuit_folders(lock->circuit, project);
}

// Each round moves one manifest from pending to result: the first whose dependencies are no longer
// waiting. With A needing B and the list A, B, the first round passes over A and takes B, and the
// second takes A.
zem::Result<std::vector<Manifest>> installed_circuits_in_dependency_order(const fs::path& project) {
  auto listed = list_installed_circuits(project);
  if (!listed) return zem::fail(std::move(listed));
  std::vector<Manifest> pending;
  for (InstalledCircuit& c : *listed)
    if (c.lock_entry.enabled && !c.problem && c.manifest) pending.push_back(std::move(*c.manifest));
  std::vector<Manifest> result;
  auto placed = [&](std::string_view id) {
    return std::any_of(result.begin(), result.end(), [&](const Manifest& m) { return m.circuit.id == id; });
  };
  auto waiting = [&](std::string_view id) {
    return std::any_of(pending.begin(), pending.end(), [&](const Manifest& m) { return m.circuit.id == id; });
  };
  while (!pending.empty()) {
    // When nothing is ready, as in a cycle, the first one left is taken, so each round shrinks
    // pending and the loop ends.
    std::size_t pick = 0;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      // A dependency that is disabled, broken or not installed isn't in pending and so holds
      // nothing back.
      bool ready = std::all_of(pending[k].dependencies.begin(), pending[k].dependencies.end(),
                               [&](const auto& dep) { return placed(dep.first) || !waiting(dep.first); });
      if (ready) {
        pick = k;
        break;
      }
    }
    result.push_back(std::move(pending[pick]));
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return result;
}

zem::Result<void> set_circuit_enabled(const fs::path& project, std::string_view id, bool enabled) {
  ProjectUpdate update(project);
  auto lock = read_circuits_lock(project);
  if (!lock) return zem::fail(std::move(lock));
  auto it = std::find_if(lock->circuit.begin(), lock->circuit.end(), [&](const Locked& e) { return e.id == id; });
  if (it == lock->circuit.end()) return zem::fail("{} isn't installed", id);
  it->enabled = enabled;
  return write_circuits_lock(*lock, project);
}

// The folder is first renamed into .staging, then the lock is written, and only then are the files
// deleted. Until the lock is saved, the rename can still be undone.
zem::Result<void> uninstall_circuit(const fs::path& project, std::string_view id) {
  ProjectUpdate update(project);
  auto lock = read_circuits_lock(project);
  if (!lock) return zem::fail(std::move(lock));
  auto it = std::find_if(lock->circuit.begin(), lock->circuit.end(), [&](const Locked& e) { return e.id == id; });
  if (it == lock->circuit.end()) return zem::fail("{} isn't installed", id);
  // The id becomes a folder path below: "../x" must touch nothing.
  if (auto ok = validate_circuit_id(id); !ok) return ok;

  auto listed = read_installed_circuit_folders(lock->circuit, project);
  for (const InstalledCircuit& c : listed) {
    // A dependent blocks the uninstall even when it is disabled or its version differs from the
    // lock.
    if (c.manifest && c.manifest->dependencies.contains(id))
      return zem::fail("{} needs {}. Uninstall {} first.", c.manifest->circuit.name, id, c.manifest->circuit.name);
  }

  fs::path folder = project / "circuits" / std::string(id);
  fs::path staging = project / "circuits" / ".staging";
  fs::path parked = staging / fmt::format("{}.removed", id);
  std::error_code ec;
  bool moved = false;
  // symlink_status looks at the link itself, so a dangling link still counts as present and is
  // moved away. With nothing there, only the lock entry goes.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    if (fs::create_directories(staging, ec); ec) return zem::fail("{}", detail::os_error_text(ec.value()));
    // Leftovers of an earlier uninstall of this id are cleared first, as a folder can't be renamed
    // onto one that isn't empty.
    if (fs::exists(fs::symlink_status(parked, ec))) {
      fs::remove_all(parked, ec);
      if (ec) return zem::fail("{}", detail::os_error_text(ec.value()));
    }
    fs::rename(folder, parked, ec);
    if (ec) return zem::fail("{}", detail::os_error_text(ec.value()));
    moved = true;
  }
  lock->circuit.erase(it);
  if (auto written = write_circuits_lock(*lock, project); !written) {
    // The lock on disk still lists the Circuit, so its folder goes back to its place.
    if (moved) fs::rename(parked, folder, ec);
    std::error_code ignored;
    if (fs::is_empty(staging, ignored)) fs::remove(staging, ignored);
    return written;
  }
  // A failed delete isn't reported: the lock no longer lists the Circuit, and the next uninstall
  // of the same id clears the remains.
  if (moved) fs::remove_all(parked, ec);
  std::error_code ignored;
  // .staging goes only when empty, as it may hold other content; is_empty gives false on an error,
  // such as a missing folder.
  if (fs::is_empty(staging, ignored)) fs::remove(staging, ignored);
  return {};
}

// Works on the raw TOML values and is more lenient than read_lock_toml_str: the format number
// isn't checked and entries of the wrong shape are passed over. Text that doesn't parse gives
// false.
bool circuit_enabled_in_lock(std::string_view lock_text, std::string_view id) {
  auto doc = zem_toml::parse(lock_text);
  if (!doc) return false;
  const Value* circuits = doc->table().find("circuit");
  if (!circuits || !circuits->array()) return false;
  for (const Value& entry : *circuits->array()) {
    const zem_toml::Table* table = entry.table();
    if (!table) continue;
    const Value* entry_id = table->find("id");
    if (!entry_id || !entry_id->string() || *entry_id->string() != id) continue;
    const Value* enabled = table->find("enabled");
    // A missing or non-boolean enabled counts as enabled. An entry set to false doesn't end the
    // search, so a later one with the same id can still give true.
    if (!enabled || !enabled->boolean() || *enabled->boolean()) return true;
  }
  return false;
}

}  // namespace zem_circuit
