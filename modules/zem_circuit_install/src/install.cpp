#include "zem_circuit_install/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "paths.hpp"
#include "zem_base/fs.hpp"
#include "zem_circuit/error.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit_install/package.hpp"

namespace zem_circuit_install {
namespace fs = std::filesystem;
using zem_circuit::Lock;
using zem_circuit::Locked;
using zem_circuit::Manifest;

namespace {

zem::Error fs_error(const std::error_code& ec, const fs::path& from, const fs::path& to) {
  return zem::Error(fmt::format("renaming {} to {}: {}", from.string(), to.string(), ec.message()));
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink;
}

// Unpacking into, or clearing, a folder reached through a link would touch
// files outside the project, so the folders the install works in must be
// real ones.
zem::Result<void> refuse_linked_folders(const fs::path& project) {
  for (const fs::path& folder : {project / "circuits", project / "circuits" / ".staging"})
    if (is_link(folder))
      return zem::fail("{} is a link; Circuits are only installed into real folders", folder.string());
  return {};
}

}  // namespace

fs::path circuit_folder(const fs::path& project, std::string_view id) { return project / "circuits" / std::string(id); }

zem::Result<void> install_circuit_release(const fs::path& project, const ReleaseRequest& asked,
                                          const zem_circuit::ReleaseManifest& release, std::string_view bytes,
                                          std::string_view source) {
  return install_circuit(project, asked, release, bytes, source, zem_circuit::engine_version(), "linux");
}

zem::Result<void> resolve_circuit_dependencies(const fs::path& project, const Manifest& manifest,
                                               const zem_semver::Version& engine, std::string_view platform) {
  const auto& info = manifest.circuit;
  if (auto fits = zem_circuit::check_circuit_compatibility(manifest, engine, platform); !fits)
    return zem::fail("{} {} {}", info.name, info.version, fits.error());
  auto lock = zem_circuit::read_circuits_lock(project);
  if (!lock) return zem::fail(std::move(lock.error()));
  for (const auto& [dependency, requirement_text] : manifest.dependencies) {
    auto requirement = zem_semver::parse_requirement(requirement_text);
    if (!requirement) return zem::fail(std::move(requirement.error()));
    const Locked* entry = zem_circuit::find_locked_entry(*lock, dependency);
    if (!entry)
      return zem::fail("{} needs the Circuit {} ({}). Install it first.", info.name, dependency,
                       requirement->to_string());
    auto installed = zem_semver::parse_version(entry->version);
    if (!installed) return zem::fail(std::move(installed.error()));
    if (!requirement->matches(*installed))
      return zem::fail("{} needs {} {}, but the project has {}", info.name, dependency, requirement->to_string(),
                       entry->version);
  }
  auto version = zem_semver::parse_version(info.version);
  if (!version) return zem::fail(std::move(version.error()));
  auto installed = zem_circuit::list_installed_circuits(project);
  if (!installed) return zem::fail(std::move(installed.error()));
  for (const auto& other : *installed) {
    if (!other.manifest) continue;
    auto it = other.manifest->dependencies.find(info.id);
    if (it == other.manifest->dependencies.end()) continue;
    auto requirement = zem_semver::parse_requirement(it->second);
    if (!requirement || !requirement->matches(*version))
      return zem::fail("{} needs {} {}; {} would break it", other.manifest->circuit.name, info.id, it->second,
                       info.version);
  }
  return {};
}

zem::Result<void> write_native_receipt(const fs::path& folder, const zem_circuit::ReleaseManifest& release,
                                       std::span<const zem_circuit::PublisherKey> keys, std::string_view bytes) {
  fs::path native = folder / ".zem-native";
  if (exists_no_follow(native)) return zem::fail("package contains the reserved native receipt directory");
  if (::mkdir(native.c_str(), 0777) != 0)
    return zem::fail("creating {}: {}", native.string(), std::generic_category().message(errno));
  zem_circuit::NativeReceipt receipt{release, std::vector<zem_circuit::PublisherKey>(keys.begin(), keys.end())};
  std::string text;
  zem_circuit::write_native_receipt_json(receipt, text);
  if (auto r = zem::fs::write_atomic(native / "receipt.json", text); !r) return r;
  return zem::fs::write_atomic(native / "package.zemcircuit", bytes);
}

namespace {

zem::Result<void> install_staged(const fs::path& project, const zem_circuit::ReleaseManifest& release,
                                 std::string_view bytes, std::span<const zem_circuit::PublisherKey> keys,
                                 std::string_view source, const zem_semver::Version& engine,
                                 std::string_view platform) {
  const Manifest& manifest = release.manifest;
  const std::string& id = manifest.circuit.id;
  if (auto r = zem_circuit::validate_manifest(manifest); !r) return r;
  if (auto r = verify_package(bytes, release, keys); !r) return r;
  if (auto r = resolve_circuit_dependencies(project, manifest, engine, platform); !r) return r;

  const fs::path staging = project / "circuits" / ".staging";
  const fs::path fresh = staging / (id + ".new");
  const fs::path previous = staging / (id + ".previous");
  const fs::path destination = circuit_folder(project, id);
  if (auto r = refuse_linked_folders(project); !r) return r;
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (!ec)
    if (auto r = refuse_linked_folders(project); !r) return r;
  if (ec) return zem::fail("creating {}: {}", staging.string(), ec.message());
  for (const fs::path& leftover : {fresh, previous}) {
    fs::remove_all(leftover, ec);
    if (ec) return zem::fail("removing {}: {}", leftover.string(), ec.message());
  }

  auto packaged = check_package_manifest(bytes, fresh);
  if (!packaged) {
    remove_quietly(fresh);
    return zem::fail(std::move(packaged.error()));
  }
  if (!(*packaged == manifest)) {
    remove_quietly(fresh);
    return zem::fail("the package's circuit.toml doesn't match the published release");
  }
  const bool native = !manifest.entry.native.empty();
  if (native) {
    if (auto r = write_native_receipt(fresh, release, keys, bytes); !r) {
      remove_quietly(fresh);
      return zem::fail(std::move(r.error()).context("saving native package verification data"));
    }
  }

  // The lock is read, changed and written by one installer at a time.
  zem_circuit::ProjectUpdate update(project);
  bool moved_aside = false;
  if (exists_no_follow(destination)) {
    auto lock = zem_circuit::read_circuits_lock(project);
    if (!lock) return zem::fail(std::move(lock.error()));
    if (!zem_circuit::find_locked_entry(*lock, id)) {
      remove_quietly(fresh);
      return zem::fail("{} exists but Zem didn't install it, so Zem won't replace it. Move that folder first.",
                       destination.string());
    }
    fs::rename(destination, previous, ec);
    if (ec) return zem::fail(fs_error(ec, destination, previous).context("moving the installed version aside"));
    moved_aside = true;
  }
  fs::rename(fresh, destination, ec);
  if (ec) {
    zem::Error error = fs_error(ec, fresh, destination).context("moving the new version into place");
    if (moved_aside) fs::rename(previous, destination, ec);
    return zem::fail(std::move(error));
  }

  auto undo_swap = [&] {
    remove_quietly(destination);
    if (moved_aside) fs::rename(previous, destination, ec);
  };
  const fs::path lock_file = project / "circuits.lock";
  const bool had_lock = exists_no_follow(lock_file);
  auto before = zem_circuit::read_circuits_lock(project);
  auto write_lock = [&]() -> zem::Result<void> {
    if (!before) return zem::fail(std::move(before.error()));
    Lock lock = *before;
    const Locked* old = zem_circuit::find_locked_entry(lock, id);
    Locked entry{id, manifest.circuit.version, release.package.sha256, std::string(source), old ? old->enabled : true};
    zem_circuit::put_locked_entry(lock, std::move(entry));
    return zem_circuit::write_circuits_lock(lock, project);
  };
  auto written = write_lock();
  if (!written) {
    undo_swap();
    return zem::fail(std::move(written.error()).context("writing circuits.lock"));
  }
  // This user's own install vouches for these keys from now on: only once
  // the install stands, so a failed one leaves no trust behind.
  if (native) {
    if (auto r = record_native_keys(id, keys); !r) {
      undo_swap();
      if (had_lock)
        (void)zem_circuit::write_circuits_lock(*before, project);
      else
        fs::remove(lock_file, ec);
      return zem::fail(std::move(r.error()).context("recording the publisher's keys"));
    }
  }
  if (moved_aside) remove_quietly(previous);
  return {};
}

}  // namespace

zem::Result<void> install_circuit(const fs::path& project, const ReleaseRequest& asked,
                                  const zem_circuit::ReleaseManifest& release, std::string_view bytes,
                                  std::string_view source, const zem_semver::Version& engine,
                                  std::string_view platform) {
  if (auto r = check_release_origin(release, asked); !r) return r;
  auto result = install_staged(project, release, bytes, asked.publisher.keys, source, engine, platform);
  // The staging folder goes when nothing is left in it, after a failure too,
  // so that a refused package leaves the project as it was.
  std::error_code ec;
  const fs::path staging = project / "circuits" / ".staging";
  if (!is_link(staging) && !is_link(staging.parent_path())) fs::remove(staging, ec);
  return result;
}

// ---------------------------------------------------------------- key store

zem::Result<fs::path> native_key_store_path() {
  auto dir = zem::fs::settings_dir();
  if (!dir) return zem::fail(std::move(dir.error()));
  return *dir / "native-keys.json";
}

zem::Result<std::vector<TrustedNativeKey>> read_native_key_store() {
  auto path = native_key_store_path();
  if (!path) return zem::fail(std::move(path.error()));
  if (!exists_no_follow(*path)) return std::vector<TrustedNativeKey>{};
  auto text = zem::fs::read_text(*path);
  if (!text) return zem::fail(std::move(text.error()));
  auto keys = zem_json::read_text<std::vector<TrustedNativeKey>>(*text);
  if (!keys) return zem::fail(keys.error().to_error().context(fmt::format("{} is damaged", path->string())));
  return std::move(*keys);
}

zem::Result<void> record_native_keys(std::string_view circuit, std::span<const zem_circuit::PublisherKey> keys) {
  auto path = native_key_store_path();
  if (!path) return zem::fail(std::move(path.error()));
  auto store = read_native_key_store();
  if (!store) return zem::fail(std::move(store.error()));
  bool changed = false;
  for (const auto& key : keys) {
    TrustedNativeKey entry{std::string(circuit), key.key_id, key.public_key};
    if (std::find(store->begin(), store->end(), entry) == store->end()) {
      store->push_back(std::move(entry));
      changed = true;
    }
  }
  if (!changed) return {};
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return zem::fail("creating {}: {}", path->parent_path().string(), ec.message());
  return zem::fs::write_atomic(*path, zem_json::write_text(*store));
}

}  // namespace zem_circuit_install
