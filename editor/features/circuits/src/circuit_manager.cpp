/*
 * Keeps the Circuit Manager's state and does its slow work, registry requests and installs, on
 * detached threads. Each worker gets copies of what it needs and reports through the manager's
 * channel, so it never touches the state itself. `take_circuit_manager_events` drains that channel
 * and is where answers become state, so it has to be called regularly while work is under way. The
 * catalogue, the installed list and the releases are then combined by `circuits_in_view` and
 * `newest_offered_release` into what a window can show.
 */
#include "zem_editor_circuits/circuit_manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_base/text.hpp"
#include "zem_circuit/settings.hpp"
#include "zem_circuit_install/install.hpp"
#include "zem_circuit_install/package.hpp"
#include "zem_circuit_install/registry_client.hpp"
#include "zem_editor_model/mcp.hpp"
#include "zem_editor_model/settings.hpp"
#include "zem_orvo/token.hpp"
#include "zem_resource/resources.hpp"
#include "zem_semver/semver.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;
namespace ci = zem_circuit_install;

auto logger() { return zem::log::target("zem_editor::circuit_manager"); }

// Each task builds its own client, as the registry client expects.
ci::RegistryClient circuit_client() {
  // The token is read again for each client, so a request made after a sign-in already uses the
  // new one.
  return ci::registry_agent(ci::circuit_api_base(), load_orvo_token_for_circuits());
}

// A 401 gets the fixed sign-in sentence in place of the registry's own message. `take_answer`
// passes the status on as well, so the window can offer the sign-in button.
std::string registry_error_text(const ci::RegistryError& error) {
  if (error.status == 401) return std::string(kCircuitSignInSentence);
  return error.message;
}

template <typename F>
void spawn_worker(const char* name, F&& work) {
  // The thread is detached and nobody waits for it, so `work` must own everything it captures; a
  // reference to the manager could outlive it.
  std::thread thread(std::forward<F>(work));
  (void)pthread_setname_np(thread.native_handle(), name);
  thread.detach();
}

// The value of a registry answer, or its sentence and status.
template <typename Answer, typename T>
void take_answer(Answer& answer, ci::RegistryResult<T>&& result, std::optional<T>& value) {
  if (result) {
    value = std::move(*result);
  } else {
    answer.error = registry_error_text(result.error());
    answer.status = result.error().status;
  }
}

// `request` goes back unchanged in the answer, which lets the receiver drop answers to older
// searches.
void circuit_catalogue_worker(const zem::Sender<CircuitEvent>& out, std::uint64_t request,
                              const ci::CircuitQuery& query) {
  ci::RegistryClient client = circuit_client();
  CatalogueAnswer answer{request, std::nullopt, {}, 0};
  take_answer(answer, ci::fetch_circuit_page(client, query), answer.page);
  (void)out.send(std::move(answer));
}

void circuit_releases_worker(const zem::Sender<CircuitEvent>& out, const std::string& id) {
  ci::RegistryClient client = circuit_client();
  ReleasesAnswer answer{id, std::nullopt, {}, 0};
  take_answer(answer, ci::fetch_circuit_releases(client, id), answer.releases);
  (void)out.send(std::move(answer));
}

// What one install needs, copied for its thread.
struct InstallJob {
  fs::path project;
  // The id, version and publisher asked for; the publisher's keys are what the package is verified
  // against.
  ci::ReleaseRequest asked;
  zem_circuit::ReleaseManifest release;
  std::string name;
  std::optional<fs::path> settings;  // the settings folder, home of the download cache
};

// A SHA-256 digest is 32 bytes, so 64 hex digits in either case. Refusing other characters also
// keeps path separators out of the cache's file name.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The package's place in the download cache, named by its digest (the only
// part of the release that goes into the name, and checked first).
std::optional<fs::path> cache_path(const InstallJob& job) {
  const std::string& digest = job.release.package.sha256;
  // Without a settings folder or a well-formed digest there is no cache for this job: lookups miss
  // and nothing is kept.
  if (!job.settings || !is_hex_digest(digest)) return std::nullopt;
  return *job.settings / "circuit-cache" / (zem::text::to_lower(digest) + ".zemcircuit");
}

// Every failure here counts as a miss and leads to a download. The size limit stops an oversized
// file from being read whole.
std::optional<std::string> cached_package(const InstallJob& job) {
  const auto path = cache_path(job);
  if (!path) return std::nullopt;
  std::string bytes;
  if (zem::fs::read_file_into(*path, bytes, ci::kMaxPackageBytes) != 0) return std::nullopt;
  // The file is hashed again on each use, so a damaged or altered cache file isn't taken for the
  // package.
  if (zem::text::to_lower(zem_circuit::sha256_hex(bytes)) != zem::text::to_lower(job.release.package.sha256))
    return std::nullopt;
  return bytes;
}

void keep_in_cache(const InstallJob& job, const std::string& bytes) {
  const auto path = cache_path(job);
  // Only the package the release describes is worth keeping.
  if (!path || zem_circuit::sha256_hex(bytes) != zem::text::to_lower(job.release.package.sha256)) return;
  std::error_code ec;
  // The error code is ignored because a missing folder makes the write below fail, and that
  // failure is logged.
  fs::create_directories(path->parent_path(), ec);
  // A package that cannot be kept is downloaded again next time.
  if (auto kept = zem::fs::write_atomic(*path, bytes); !kept)
    logger()->warn("keeping the downloaded package: {}", kept.error().to_string());
}

std::string nothing_changed(const zem::Error& error) { return error.to_string() + ". Nothing was changed."; }

// Every path through this worker calls `finish` exactly once. That `InstallDone` is what clears
// `manager.install`; without it no further install could start.
void circuit_install_worker(const zem::Sender<CircuitEvent>& out, const InstallJob& job) {
  const std::string& id = job.asked.id;
  const std::string& version = job.asked.version;
  auto finish = [&](std::optional<std::string> error) { (void)out.send(InstallDone{id, version, std::move(error)}); };
  ci::RegistryClient client = circuit_client();
  // The address is recorded with the install even when the bytes come from the cache.
  const std::string source = ci::circuit_download_url(client, id, version);
  std::optional<std::string> bytes = cached_package(job);
  if (!bytes) {
    ci::DownloadProgress progress{0.0f,
                                  [&out](const std::string& text, float fraction) {
                                    (void)out.send(InstallStep{text, fraction});
                                  },
                                  job.name, version};
    auto downloaded = ci::download_circuit_release(client, id, version, progress);
    // Returning here leaves the project untouched, since nothing before the install step writes to
    // it.
    if (!downloaded) return finish(registry_error_text(downloaded.error()));
    bytes = std::move(*downloaded);
    // Keeping the package before it's verified is fine for the next install, because a cached
    // package goes through `verify_package` again. The cache saves only the download.
    keep_in_cache(job, *bytes);
  }
  (void)out.send(InstallStep{fmt::format("Verifying {} {}", id, version), 0.85f});
  if (auto verified = ci::verify_package(*bytes, job.release, job.asked.publisher.keys); !verified)
    return finish(nothing_changed(verified.error()));
  (void)out.send(InstallStep{fmt::format("Installing {} {}", id, version), 0.9f});
  if (auto installed = ci::install_circuit_release(job.project, job.asked, job.release, *bytes, source); !installed)
    return finish(nothing_changed(installed.error()));
  finish(std::nullopt);
}

// Reads the list from the project's folder. If that fails the list is emptied rather than left
// stale, and the reason goes only to the log.
void read_installed(CircuitManagerState& manager) {
  auto installed = zem_circuit::list_installed_circuits(manager.project);
  if (installed) {
    manager.installed = std::move(*installed);
  } else {
    manager.installed.clear();
    logger()->warn("reading the installed Circuits: {}", installed.error().to_string());
  }
}

// The pointer leads into `manager.catalogue` and is void once a new catalogue page replaces it.
const zem_circuit::Circuit* catalogue_record(const CircuitManagerState& manager, std::string_view id) {
  for (const zem_circuit::Circuit& c : manager.catalogue)
    if (c.id == id) return &c;
  return nullptr;
}

// An installed Circuit as a card shows it when the catalogue has no record.
zem_circuit::Circuit installed_record(const zem_circuit::InstalledCircuit& installed) {
  // The id stands in for the name until a readable manifest supplies a better one. `latest` stays
  // unset, and of the publisher only id and name are filled in, both from the manifest's one
  // field.
  zem_circuit::Circuit c;
  c.id = installed.lock_entry.id;
  c.name = installed.lock_entry.id;
  if (const auto& m = installed.manifest) {
    c.name = m->circuit.name;
    c.description = m->circuit.description;
    c.publisher.id = m->circuit.publisher;
    c.publisher.name = m->circuit.publisher;
    c.tags = m->circuit.tags;
    c.license = m->circuit.license;
    c.documentation = m->circuit.documentation;
    c.repository = m->circuit.repository;
  } else if (installed.problem) {
    // Without a manifest, the card shows the reason in place of a description.
    c.description = *installed.problem;
  }
  return c;
}

bool is_offered(const zem_circuit::ReleaseSummary& release) { return !release.yanked && release.channel == "stable"; }

// Compares by version rules, not as text: 1.10.0 is newer than 1.9.0. Equal versions are not
// newer, and a version that can't be parsed on either side gives false, so no update is offered.
bool newer_than(std::string_view candidate, std::string_view installed) {
  auto a = zem_semver::parse_version(candidate);
  auto b = zem_semver::parse_version(installed);
  return a && b && *a > *b;
}

}  // namespace

// The manager keeps one sender for itself and copies it into each worker, so the channel stays
// open between jobs.
CircuitManagerState circuit_manager_state_new() {
  CircuitManagerState manager;
  auto [sender, receiver] = zem::make_channel<CircuitEvent>();
  manager.sender = std::move(sender);
  manager.events = std::move(receiver);
  return manager;
}

std::optional<std::string> load_orvo_token_for_circuits() {
  const auto folder = settings_dir();
  if (!folder) return std::nullopt;
  return zem_orvo::load_orvo_token(zem_orvo::orvo_token_path(*folder));
}

void open_circuit_manager(CircuitManagerState& manager, EditorState& state) {
  if (!state.project) {
    set_status_text(state, "Open or create a project first (Project menu)");
    return;
  }
  const fs::path& root = state.project->resources.root();
  // Opening the same project again keeps the selection, the chosen versions and the fetched
  // releases.
  if (!same_folder(manager.project, root)) {
    // Another project's choices mean nothing here.
    manager.selected.reset();
    manager.chosen_versions.clear();
    manager.releases.clear();
    manager.message.reset();
    manager.project = root;
  }
  manager.open = true;
  // The installed list is read at once from disk, so it can be shown while the catalogue is still
  // being fetched.
  read_installed(manager);
  refresh_circuit_catalogue(manager);
}

void refresh_circuit_catalogue(CircuitManagerState& manager) {
  manager.catalog = CircuitCatalogStatus{};
  // Each refresh raises the number. If searches 4 and 5 are both under way and 5 answers first,
  // the late answer to 4 no longer matches and is dropped.
  const std::uint64_t request = ++manager.catalogue_request;
  ci::CircuitQuery query;
  query.q = manager.search;
  spawn_worker("zem-circuit-list",
               [out = manager.sender, request, query] { circuit_catalogue_worker(out, request, query); });
}

void request_circuit_releases(CircuitManagerState& manager, const std::string& id) {
  // The entry is created before the thread starts. The details window asks for releases only when
  // there is no entry, so this keeps it from sending a new request on every frame. Calling this
  // again discards the old answer.
  manager.releases[id] = CircuitReleases{};
  spawn_worker("zem-circuit-rels", [out = manager.sender, id] { circuit_releases_worker(out, id); });
}

bool start_circuit_install(CircuitManagerState& manager, const zem_circuit::Circuit& record,
                           const zem_circuit::Release& release) {
  // Only one install runs at a time; a second call changes nothing and returns false.
  if (manager.install) return false;
  const std::string& version = release.summary.version;
  // Set before the worker starts, so that its first step already finds a progress entry to update.
  manager.install =
      CircuitInstallProgress{record.id, version, fmt::format("Downloading {} {}", record.name, version), 0.0f};
  manager.message.reset();
  // The project's path is copied into the job, so switching projects later doesn't redirect a
  // running install.
  InstallJob job{manager.project, ci::ReleaseRequest{record.id, version, record.publisher}, release.release,
                 record.name, settings_dir()};
  spawn_worker("zem-circuit-inst", [out = manager.sender, job = std::move(job)] { circuit_install_worker(out, job); });
  return true;
}

// Takes everything waiting in the channel without blocking, and returns whether anything arrived,
// outdated catalogue answers included.
bool take_circuit_manager_events(CircuitManagerState& manager) {
  bool any = false;
  for (;;) {
    std::optional<CircuitEvent> event;
    if (manager.events.try_recv(event) != zem::RecvStatus::Item) break;
    any = true;
    if (auto* answer = std::get_if<CatalogueAnswer>(&*event)) {
      if (answer->request != manager.catalogue_request) continue;
      if (answer->page) {
        manager.catalogue = std::move(answer->page->circuits);
        manager.catalog = CircuitCatalogStatus{CircuitCatalogStatus::Kind::Loaded, {}, 0};
      } else {
        // A failed refresh changes only the status; the Circuits of the last good page stay in
        // `manager.catalogue`.
        manager.catalog = CircuitCatalogStatus{CircuitCatalogStatus::Kind::Failed, answer->error, answer->status};
      }
    } else if (auto* releases = std::get_if<ReleasesAnswer>(&*event)) {
      // An answer may arrive after the releases were cleared by a project switch; the entry is
      // then simply created again.
      CircuitReleases& entry = manager.releases[releases->id];
      entry.loading = false;
      if (releases->releases) {
        entry.releases = std::move(*releases->releases);
        entry.error.reset();
      } else {
        entry.releases.clear();
        entry.error = releases->error;
      }
    } else if (auto* step = std::get_if<InstallStep>(&*event)) {
      if (manager.install) {
        manager.install->text = step->text;
        manager.install->fraction = step->fraction;
      }
    } else if (auto* done = std::get_if<InstallDone>(&*event)) {
      manager.install.reset();
      manager.message_is_error = done->error.has_value();
      manager.message = done->error ? *done->error : fmt::format("Installed {} {}.", done->id, done->version);
      // Read again after failures too, so the list shows what is really in the project's folder.
      read_installed(manager);
    }
  }
  return any;
}

// The result holds copies, so callers may change the manager while they go through it.
std::vector<zem_circuit::Circuit> circuits_in_view(const CircuitManagerState& manager, CircuitView view) {
  if (view == CircuitView::Catalogue) return manager.catalogue;
  std::vector<zem_circuit::Circuit> out;
  for (const zem_circuit::InstalledCircuit& installed : manager.installed) {
    const zem_circuit::Circuit* listed = catalogue_record(manager, installed.lock_entry.id);
    if (view == CircuitView::Updates) {
      // An update needs a catalogue record whose latest release is stable, not withdrawn and
      // newer. With 1.0.0 installed, a stable 1.1.0 is listed; a withdrawn 1.1.0, or a Circuit
      // absent from the held catalogue page, is not.
      if (!listed || !listed->latest || !is_offered(*listed->latest) ||
          !newer_than(listed->latest->version, installed.lock_entry.version))
        continue;
    }
    out.push_back(listed ? *listed : installed_record(installed));
  }
  return out;
}

// Looks at every release, so their order doesn't matter. From stable 1.2.0, stable 1.10.0 and beta
// 2.0.0 it picks 1.10.0. Releases with unreadable versions are passed over, and null means none is
// offered. The pointer leads into the caller's span.
const zem_circuit::Release* newest_offered_release(std::span<const zem_circuit::Release> releases) {
  const zem_circuit::Release* best = nullptr;
  std::optional<zem_semver::Version> best_version;
  for (const zem_circuit::Release& r : releases) {
    if (!is_offered(r.summary)) continue;
    auto version = zem_semver::parse_version(r.summary.version);
    if (!version) continue;
    if (!best_version || *version > *best_version) {
      best = &r;
      best_version = std::move(*version);
    }
  }
  return best;
}

}  // namespace zem_editor
