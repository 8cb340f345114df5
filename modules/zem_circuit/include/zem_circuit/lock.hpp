// circuits.lock: the project's list of installed Circuits, its reading and
// byte-exact writing, the listing of installed folders, the dependency
// order, switching on and off, uninstalling, and the lax gate the engine's
// own modules use at run time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem_base/error.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_toml/document.hpp"

namespace zem_circuit {

struct Locked {
  std::string id;
  std::string version;
  std::string sha256;
  std::string source;
  bool enabled = true;
  friend bool operator==(const Locked&, const Locked&) = default;
};

struct Lock {
  std::uint32_t version = 1;
  std::vector<Locked> circuit;
  friend bool operator==(const Lock&, const Lock&) = default;
};

struct InstalledCircuit {
  Locked lock_entry;
  std::optional<Manifest> manifest;    // when the folder's circuit.toml reads and validates
  std::optional<std::string> problem;  // why the folder does not match the entry
};

// Serialises one project's lock and settings updates: a mutex between the
// threads of this process and an advisory lock on the project folder
// between processes. The operations below take it themselves; an installer
// holds it around its own read, change and write of circuits.lock.
class ProjectUpdate {
public:
  explicit ProjectUpdate(const std::filesystem::path& project);
  ~ProjectUpdate();
  ProjectUpdate(const ProjectUpdate&) = delete;
  ProjectUpdate& operator=(const ProjectUpdate&) = delete;

private:
  std::unique_lock<std::recursive_mutex> guard_;
  int fd_ = -1;
};

// ---- the document ----
// Every key of an entry is required; undeclared keys are skipped.
zem_toml::Read<Lock> read_lock_toml(const zem_toml::Value& root);
zem_toml::Read<Locked> read_locked_toml(const zem_toml::Value& v);
// Parses and reads a whole circuits.lock text; failures carry the report.
zem::Result<Lock> read_lock_toml_str(std::string_view text);
// The exact file text: comment line, version = 1, entries sorted by id.
std::string lock_text(const Lock& lock);

// ---- the file in a project folder ----
// A missing file is an empty lock; a damaged one fails "{} is damaged".
zem::Result<Lock> read_circuits_lock(const std::filesystem::path& project);
// Replaces circuits.lock atomically (zem::fs::write_atomic), keeping to the
// project's inside rule.
zem::Result<void> write_circuits_lock(const Lock& lock, const std::filesystem::path& project);

const Locked* find_locked_entry(const Lock& lock, std::string_view id);
void put_locked_entry(Lock& lock, Locked entry);

zem::Result<std::vector<InstalledCircuit>> list_installed_circuits(const std::filesystem::path& project);
std::vector<InstalledCircuit> read_installed_circuit_folders(const std::vector<Locked>& entries,
                                                             const std::filesystem::path& project);
// Enabled, sound Circuits, each after the Circuits it depends on; a cycle
// is broken in lock-file order.
zem::Result<std::vector<Manifest>> installed_circuits_in_dependency_order(const std::filesystem::path& project);
zem::Result<void> set_circuit_enabled(const std::filesystem::path& project, std::string_view id, bool enabled);
// Parks the folder under circuits/.staging, rewrites the lock, and puts
// the folder back when the lock cannot be written.
zem::Result<void> uninstall_circuit(const std::filesystem::path& project, std::string_view id);

// The run-time gate of the engine's own modules: whether some entry with
// this id is switched on. A missing or non-boolean `enabled` counts as on;
// text that is not TOML, or has no such entry, gives false.
bool circuit_enabled_in_lock(std::string_view lock_text, std::string_view id);

}  // namespace zem_circuit
