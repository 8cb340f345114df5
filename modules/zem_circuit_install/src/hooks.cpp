#include "zem_circuit_install/hooks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "paths.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_circuit_install/package.hpp"

namespace zem_circuit_install {
namespace fs = std::filesystem;

namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

zem::Error rename_error(const std::error_code& ec, const fs::path& from, const fs::path& to) {
  return zem::Error(fmt::format("renaming {} to {}: {}", from.string(), to.string(), ec.message()));
}

std::uint64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

}  // namespace

zem::Result<void> verify_hook_signature(std::string_view bytes, const zem_circuit::HookReleaseManifest& release,
                                        std::span<const zem_circuit::PublisherKey> keys) {
  auto digest = check_size_and_digest(bytes, release.package);
  if (!digest) return zem::fail(std::move(digest.error()));
  std::string message = hook_signed_message(release.manifest.id, release.manifest.version, *digest);
  if (release.manifest.export_) {
    if (!release.package.signature) return zem::fail("Hooks with an exporter must be signed by their publisher");
    if (keys.empty()) return zem::fail("the registry has no signing key for this Hook's publisher");
  }
  return verify_release_signature(message, release.package, keys);
}

zem::Result<void> check_hook_compatibility(const zem_hook::HookManifest& manifest, const zem_semver::Version& engine,
                                           const std::optional<zem_semver::Version>& hook_manager) {
  auto zem_req = zem_semver::parse_requirement(manifest.zem);
  if (!zem_req) return zem::fail("has an unreadable Zem requirement `{}`", manifest.zem);
  if (!zem_req->matches(engine))
    return zem::fail("needs Zem {} (this is {})", zem_req->to_string(), engine.to_string());
  if (!manifest.hook_manager.empty()) {
    auto req = zem_semver::parse_requirement(manifest.hook_manager);
    if (!req) return zem::fail("has an unreadable Hook Manager requirement `{}`", manifest.hook_manager);
    if (hook_manager && !req->matches(*hook_manager))
      return zem::fail("needs Hook Manager {} (installed: {})", req->to_string(), hook_manager->to_string());
  }
  auto has = [](const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  if (!has(manifest.platforms, "linux"))
    return zem::fail("doesn't run on {} (supports {})", "linux", join(manifest.platforms));
  if (!has(manifest.architectures, "x86_64"))
    return zem::fail("doesn't run on {} (supports {})", "x86_64", join(manifest.architectures));
  return {};
}

zem::Result<void> install_hook(const fs::path& hook_dir, const ReleaseRequest& asked,
                               const zem_circuit::HookReleaseManifest& release, std::string_view bytes,
                               std::string_view source, const zem_semver::Version& engine,
                               const std::optional<zem_semver::Version>& hook_manager) {
  const zem_hook::HookManifest& manifest = release.manifest;
  const std::string& id = manifest.id;
  if (auto r = check_hook_release_origin(release, asked); !r) return r;
  if (auto r = verify_hook_signature(bytes, release, asked.publisher.keys); !r) return r;
  if (auto r = zem_hook::check_hook_manifest(manifest); !r) return r;
  // The id names a folder beside the other Hooks: one plain name.
  if (auto r = zem_circuit::check_relative_path(id); !r || id.find('/') != std::string::npos)
    return zem::fail("not a Hook id: {}", id);
  if (auto fits = check_hook_compatibility(manifest, engine, hook_manager); !fits)
    return zem::fail("{} {} {}", manifest.name, manifest.version, fits.error());

  std::error_code ec;
  fs::create_directories(hook_dir, ec);
  if (ec) return zem::fail(zem::Error(ec.message()).context(fmt::format("creating {}", hook_dir.string())));
  const fs::path partial = hook_dir / fmt::format(".{}.partial", id);
  const fs::path old = hook_dir / fmt::format(".{}.old", id);
  const fs::path destination = hook_dir / id;
  for (const fs::path& leftover : {partial, old}) {
    fs::remove_all(leftover, ec);
    if (ec) return zem::fail("removing {}: {}", leftover.string(), ec.message());
  }
  // A Hook copied here by hand is the user's own: never replaced.
  if (exists_no_follow(destination) && !read_hook_receipt(destination))
    return zem::fail("{} was installed by hand; Zem won't replace it. Move {} first.", id, destination.string());

  auto staged = [&]() -> zem::Result<void> {
    if (auto r = unpack_package(bytes, partial); !r) return r;
    auto packaged = zem_hook::load_hook_manifest(partial);
    if (!packaged) return zem::fail(std::move(packaged.error()));
    if (packaged->id != id || packaged->version != manifest.version)
      return zem::fail("the package contains {} {}, not {} {}", packaged->id, packaged->version, id, manifest.version);
    if (!(*packaged == manifest)) return zem::fail("the package's hook.toml doesn't match its release manifest");
    if (manifest.export_) {
      std::string program = zem_hook::export_program_for_target(*manifest.export_, zem_hook::hook_platform_name());
      auto exporter = zem::fs::join_inside(partial, program);
      if (!exporter) return zem::fail(std::move(exporter.error()));
      struct stat st {};
      if (::lstat(exporter->c_str(), &st) != 0)
        return zem::fail(zem::Error(fmt::format("{}: {}", exporter->string(), std::generic_category().message(errno)))
                             .context(fmt::format("{} has no exporter for this computer", manifest.name)));
      if (!S_ISREG(st.st_mode)) return zem::fail("the exporter is not a regular file");
      if (::chmod(exporter->c_str(), 0755) != 0)
        return zem::fail("{}: {}", exporter->string(), std::generic_category().message(errno));
    }
    zem_circuit::Receipt receipt{id, manifest.version, release.package.sha256, std::string(source), now_seconds()};
    return zem::fs::write_atomic(partial / ".zem-hook.json", zem_circuit::write_hook_receipt_json(receipt));
  }();
  if (!staged) {
    remove_quietly(partial);
    return staged;
  }

  bool moved_aside = false;
  if (exists_no_follow(destination)) {
    fs::rename(destination, old, ec);
    if (ec)
      return zem::fail(rename_error(ec, destination, old).context(fmt::format("replacing {}", destination.string())));
    moved_aside = true;
  }
  fs::rename(partial, destination, ec);
  if (ec) {
    zem::Error error =
        rename_error(ec, partial, destination).context(fmt::format("installing into {}", destination.string()));
    std::error_code ignored;
    if (moved_aside) fs::rename(old, destination, ignored);
    remove_quietly(partial);
    return zem::fail(std::move(error));
  }
  if (moved_aside) remove_quietly(old);
  return {};
}

std::optional<zem_circuit::Receipt> read_hook_receipt(const fs::path& folder) {
  auto text = zem::fs::read_text(folder / ".zem-hook.json");
  if (!text) return std::nullopt;
  auto receipt = zem_circuit::read_hook_receipt_json(*text);
  if (!receipt) return std::nullopt;
  return std::move(*receipt);
}

std::optional<InstalledHook> read_installed_hook(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_directory(ec) || entry.is_symlink(ec)) return std::nullopt;
  std::string name = zem::text::lossy_utf8(entry.path().filename().native());
  if (name.starts_with(".")) return std::nullopt;
  auto manifest = zem_hook::load_hook_manifest(entry.path());
  if (!manifest || manifest->id != name) return std::nullopt;
  return InstalledHook{entry.path(), std::move(*manifest), read_hook_receipt(entry.path())};
}

std::vector<InstalledHook> list_installed_hooks(const fs::path& hook_dir) {
  std::vector<InstalledHook> out;
  std::error_code ec;
  fs::directory_iterator it(hook_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto hook = read_installed_hook(*it)) out.push_back(std::move(*hook));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const InstalledHook& a, const InstalledHook& b) { return a.manifest.id < b.manifest.id; });
  return out;
}

zem::Result<void> uninstall_hook(const fs::path& hook_dir, std::string_view id) {
  if (auto r = zem_circuit::check_relative_path(id); !r) return r;
  if (id.find('/') != std::string_view::npos) return zem::fail("not a Hook id: {}", id);
  const fs::path folder = hook_dir / std::string(id);
  std::error_code ec;
  if (fs::symlink_status(folder / "hook.toml", ec).type() != fs::file_type::regular)
    return zem::fail("{} is not installed", id);
  if (!read_hook_receipt(folder)) return zem::fail("{} was installed by hand; remove {} yourself", id, folder.string());
  const fs::path removing = hook_dir / fmt::format(".{}.removing", id);
  fs::remove_all(removing, ec);
  if (ec) return zem::fail("removing {}: {}", removing.string(), ec.message());
  fs::rename(folder, removing, ec);
  if (ec) return zem::fail(rename_error(ec, folder, removing));
  fs::remove_all(removing, ec);
  if (ec) return zem::fail("removing {}: {}", removing.string(), ec.message());
  return {};
}

}  // namespace zem_circuit_install
