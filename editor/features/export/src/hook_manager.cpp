// The Hook Manager window and its workers.
#include "zem_editor_export/hook_manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "export_widgets.hpp"
#include "zem_base/fs.hpp"
#include "zem_base/log.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_editor_export/hooks.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/version.hpp"
#include "zem_export_security/registry.hpp"
#include "zem_orvo/token.hpp"
#include "zem_semver/semver.hpp"

namespace zem_editor {

namespace fs = std::filesystem;
namespace ci = zem_circuit_install;

namespace {

// Runs inside the workers, so the sign-in token is loaded off the UI thread and a sign-in made
// since the last request is picked up. Without a settings folder there is no token, and the client
// is built all the same.
ci::RegistryClient hook_client() { return ci::registry_agent(ci::circuit_api_base(), load_orvo_token_for_hooks()); }

// Runs `work` on a detached thread of this name; false when no thread
// could be started.
template <typename F>
bool run_worker(const char* name, F&& work) {
  try {
    // The std::thread constructor throws std::system_error when no thread can be started. The
    // catch turns that into a warning and a false result, which start_hook_catalogue and
    // start_hook_install use to leave their busy state unset.
    std::thread t(std::forward<F>(work));
    ::pthread_setname_np(t.native_handle(), name);
    // A detached thread is not joined and may outlive the frame that started it, so `work` must
    // own what it uses. The workers below capture copies, report back through the channel and do
    // not touch HookManagerState.
    t.detach();
    return true;
  } catch (const std::system_error& e) {
    zem::log::target("zem_editor")->warn("starting {}: {}", name, e.code().message());
    return false;
  }
}

// Looks the version up in the project's circuits lock. No project, no readable lock, no such entry
// and a version that does not parse all give an empty result, which callers pass on to the
// compatibility check instead of treating it as an error.
std::optional<zem_semver::Version> hook_manager_version(const std::optional<fs::path>& project) {
  if (!project) return std::nullopt;
  auto lock = zem_circuit::read_circuits_lock(*project);
  if (!lock) return std::nullopt;
  const zem_circuit::Locked* entry = zem_circuit::find_locked_entry(*lock, "zem.hook-manager");
  if (!entry) return std::nullopt;
  auto version = zem_semver::parse_version(entry->version);
  if (!version) return std::nullopt;
  return *version;
}

// Replaces the whole list, so references and iterators into manager.installed are invalid after
// this call. Without an install folder the list becomes empty.
void list_installed(HookManagerState& manager) {
  const std::optional<fs::path> dir = zem_hook::hook_install_dir();
  manager.installed = dir ? ci::list_installed_hooks(*dir) : std::vector<ci::InstalledHook>{};
}

void take(HookManagerState& manager, HookManagerEvent event) {
  // The visitor gets the event by mutable reference so that pages and release lists can be moved
  // out of it. The last branch has no type test and takes whatever is left, so a new event type
  // needs its own branch above it.
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HookManagerEvent::Catalogue>) {
          // Cleared on success and failure alike. While it is set, start_hook_catalogue returns at
          // once and the Search button is disabled.
          manager.listing = false;
          if (e.page) {
            manager.catalogue = std::move(*e.page);
            manager.listing_error.reset();
          } else {
            manager.catalogue.reset();
            manager.listing_error = std::string(hook_manager_sentence(e.page.error().status));
          }
        } else if constexpr (std::is_same_v<E, HookManagerEvent::Releases>) {
          if (e.releases) {
            // Stored per Hook id, because requests for several Hooks can be under way together and
            // finish in any order.
            manager.releases[e.hook] = std::move(*e.releases);
            manager.releases_error.erase(e.hook);
          } else {
            // Releases fetched earlier stay in the map after a failed request; release_rows then
            // draws this error above them.
            manager.releases_error[e.hook] = std::string(hook_manager_sentence(e.releases.error().status));
          }
        } else if constexpr (std::is_same_v<E, HookManagerEvent::Progress>) {
          manager.progress = std::move(e);
        } else {
          // Cleared after a failed install too, which enables the Install and Remove buttons again
          // and takes the progress bar away.
          manager.installing.reset();
          manager.progress.reset();
          manager.message_is_error = e.error.has_value();
          manager.message = e.error ? *e.error : fmt::format("Installed {} {}", e.hook, e.version);
          // The folder and the registry are read again whatever the outcome, so both follow what
          // is on disk.
          list_installed(manager);
          zem_export_security::reload_hook_registry();
        }
      },
      event.value);
}

Rgba muted() { return palette(theme_is_light()).muted_text; }
Rgba strong() { return palette(theme_is_light()).strong_text; }
Rgba error_colour() { return palette(theme_is_light()).error_text; }

void installed_section(HookManagerState& manager) {
  section_label("INSTALLED");
  if (manager.installed.empty()) {
    text_line("No Hooks installed yet.", 12.0f, muted());
    return;
  }
  // The removal waits until the loop is over, because remove_installed_hook refills
  // manager.installed, the vector being walked here.
  std::optional<std::string> removing;
  for (const ci::InstalledHook& hook : manager.installed) {
    ImGui::PushID(hook.manifest.id.c_str());
    text_line(
        fmt::format("{} {}", hook.manifest.name.empty() ? hook.manifest.id : hook.manifest.name, hook.manifest.version),
        12.0f, strong(), zem_gui::Family::Medium, false);
    ImGui::SameLine();
    // The receipt decides whether an entry can be removed here: without one the row shows the
    // Hook's path and has no Remove button.
    if (hook.receipt) {
      text_line("from the registry", 11.0f, muted(), zem_gui::Family::Proportional, false);
      ImGui::SameLine();
      // Disabled while an install runs, so that a removal does not change the Hooks folder under
      // the install worker.
      if (plain_button("Remove", !manager.installing, std::nullopt, "hook_remove_" + hook.manifest.id))
        removing = hook.manifest.id;
    } else {
      text_line(fmt::format("installed by hand in {}", hook.path.string()), 11.0f, muted(),
                zem_gui::Family::Proportional, false);
    }
    ImGui::PopID();
  }
  if (removing) remove_installed_hook(manager, *removing);
}

void release_rows(HookManagerState& manager, const zem_circuit::Hook& hook) {
  if (auto error = manager.releases_error.find(hook.id); error != manager.releases_error.end())
    text_line(error->second, 11.0f, error_colour());
  const auto found = manager.releases.find(hook.id);
  // No entry means that no releases have arrived for this Hook yet; an empty list is different and
  // just draws no rows.
  if (found == manager.releases.end()) return;
  std::optional<const zem_circuit::HookRelease*> chosen;
  ImGui::Indent(16.0f);
  for (const zem_circuit::HookRelease& release : found->second) {
    ImGui::PushID(release.summary.version.c_str());
    text_line(release.summary.channel.empty()
                  ? release.summary.version
                  : fmt::format("{} ({})", release.summary.version, release.summary.channel),
              11.5f, strong(), zem_gui::Family::Proportional, false);
    // A withdrawn release is refused before its compatibility is looked at. Install is enabled
    // when there is no refusal and no install is running.
    const std::optional<std::string> refusal = release.summary.yanked
                                                   ? std::optional<std::string>("This release was withdrawn.")
                                                   : hook_release_refusal(release, manager.project);
    ImGui::SameLine();
    if (plain_button("Install", !refusal && !manager.installing, std::nullopt,
                     fmt::format("hook_install_{}_{}", hook.id, release.summary.version)))
      chosen = &release;
    if (refusal) text_line(*refusal, 10.5f, muted());
    ImGui::PopID();
  }
  ImGui::Unindent(16.0f);
  // `chosen` points into manager.releases. start_hook_install copies what its worker needs before
  // it returns, so the pointer has to last no longer than this call.
  if (chosen) start_hook_install(manager, hook, **chosen);
}

void catalogue_section(zem_gui::Context& gui, HookManagerState& manager) {
  section_label("HOOK CATALOGUE");
  zem_gui::input_text("##hook_search", manager.query.q, 260.0f, "Search Hooks");
  mark_last_item("hook_search_text");
  ImGui::SameLine();
  if (plain_button("Search", !manager.listing, std::nullopt, "hook_search")) {
    // A new search starts from the first page, since the page number left by an earlier query may
    // lie past the end of the new results.
    manager.query.page = 1;
    start_hook_catalogue(manager);
  }
  if (manager.listing) {
    spinner(gui, 14.0f, muted());
    ImGui::SameLine();
    text_line("Loading Hooks\xE2\x80\xA6", 12.0f, muted());
  }
  if (manager.listing_error) text_line(*manager.listing_error, 12.0f, error_colour());
  // There is no catalogue before the first page arrives or after a failed listing. During a new
  // search the previous page stays in place below the spinner.
  if (!manager.catalogue) return;
  if (manager.catalogue->hooks.empty()) text_line("No Hooks match.", 12.0f, muted());
  for (const zem_circuit::Hook& hook : manager.catalogue->hooks) {
    ImGui::PushID(hook.id.c_str());
    text_line(hook.name, 12.0f, strong(), zem_gui::Family::Medium, false);
    if (hook.latest) {
      ImGui::SameLine();
      text_line(hook.latest->version, 11.0f, muted(), zem_gui::Family::Proportional, false);
    }
    ImGui::SameLine();
    if (plain_button("Versions", true, std::nullopt, "hook_versions_" + hook.id)) start_hook_releases(manager, hook.id);
    if (!hook.description.empty()) text_line(hook.description, 11.0f, muted());
    release_rows(manager, hook);
    ImGui::PopID();
  }
}

}  // namespace

// The sender is copied into each worker and the receiver stays in the state. open_hook_manager
// takes a state without a sender as one that has not been through here.
HookManagerState hook_manager_state_new() {
  HookManagerState state;
  auto [sender, receiver] = zem::make_channel<HookManagerEvent>();
  state.sender = std::move(sender);
  state.events = std::move(receiver);
  return state;
}

std::optional<std::string> load_orvo_token_for_hooks() {
  auto settings = zem::fs::settings_dir();
  if (!settings) return std::nullopt;
  return zem_orvo::load_orvo_token(zem_orvo::orvo_token_path(*settings));
}

// Status 0 is treated as a request that never reached the server. Codes without their own case,
// such as 403 or 500, get the general sentence. The views refer to string literals, so they stay
// valid.
std::string_view hook_manager_sentence(std::uint16_t status) {
  switch (status) {
    case 0:
      return "Zem couldn't connect. Check your internet connection and try again.";
    case 401:
      return "Your Zem sign-in is missing or expired. Sign in and try again.";
    case 404:
      return "That Hook isn't available right now.";
    default:
      return "Something went wrong on Zem's side. Try again in a moment.";
  }
}

void open_hook_manager(HookManagerState& manager, EditorState& state) {
  if (!state.project) {
    set_status_text(state, kNoProject);
    return;
  }
  // A window opened again keeps its channel, so answers from workers started earlier still arrive.
  if (!manager.sender) manager = hook_manager_state_new();
  manager.open = true;
  manager.project = state.project->resources.root();
  list_installed(manager);
  // Does nothing if a listing from an earlier opening is still running.
  start_hook_catalogue(manager);
}

void drain_hook_manager(HookManagerState& manager) {
  if (!manager.events) return;
  for (;;) {
    std::optional<HookManagerEvent> event;
    // An empty channel and a closed one both end the loop; neither changes the state.
    if (manager.events.try_recv(event) != zem::RecvStatus::Item) break;
    take(manager, std::move(*event));
  }
}

void start_hook_catalogue(HookManagerState& manager) {
  if (manager.listing) return;
  // `listing` takes the result of run_worker, so it stays false when no thread started and Search
  // can be pressed again. The query is captured by copy, so typing on does not alter a request
  // under way.
  manager.listing = run_worker("zem-hook-list", [query = manager.query, sender = manager.sender] {
    ci::RegistryClient client = hook_client();
    sender.send(HookManagerEvent{HookManagerEvent::Catalogue{ci::fetch_hook_page(client, query)}});
  });
}

void start_hook_releases(HookManagerState& manager, std::string_view hook) {
  // The id is copied because the view may point into catalogue data that is replaced before the
  // worker ends. No busy flag guards this request, so two for one Hook can overlap, and the answer
  // drained last is the one kept.
  run_worker("zem-hook-vers", [id = std::string(hook), sender = manager.sender] {
    ci::RegistryClient client = hook_client();
    sender.send(HookManagerEvent{HookManagerEvent::Releases{id, ci::fetch_hook_releases(client, id)}});
  });
}

void start_hook_install(HookManagerState& manager, const zem_circuit::Hook& hook,
                        const zem_circuit::HookRelease& release) {
  // One install at a time: `installing` is held from here until the Installed event is taken.
  if (manager.installing) return;
  const std::optional<fs::path> dir = zem_hook::hook_install_dir();
  if (!dir) {
    manager.message = "No Zem settings folder for Hooks. Nothing was changed.";
    manager.message_is_error = true;
    return;
  }
  // Kept as a separate copy, because `asked` is moved into the worker while the version is still
  // needed for the `installing` text below.
  const std::string version = release.summary.version;
  ci::ReleaseRequest asked{hook.id, version, hook.publisher};
  // The Hook Manager version is looked up in the capture list, before the thread starts, so it
  // belongs to the project the window had when Install was pressed.
  auto work = [dir = *dir, asked = std::move(asked), release = release.release, name = hook.name,
               hm = hook_manager_version(manager.project), sender = manager.sender] {
    // Each way out of the worker goes through `done`, since the Installed event is what clears
    // `installing`. Its captured references stay valid because it is called only within this
    // worker body.
    auto done = [&](std::optional<std::string> error) {
      sender.send(HookManagerEvent{HookManagerEvent::Installed{asked.id, asked.version, std::move(error)}});
    };
    ci::RegistryClient client = hook_client();
    ci::DownloadProgress progress;
    progress.send = [&sender](const std::string& text, float fraction) {
      sender.send(HookManagerEvent{HookManagerEvent::Progress{text, fraction}});
    };
    progress.name = name;
    progress.version = asked.version;
    auto bytes = ci::download_hook_release(client, asked.id, asked.version, progress);
    if (!bytes) return done(std::string(hook_manager_sentence(bytes.error().status)));
    const std::string source = ci::hook_download_url(client, asked.id, asked.version);
    // Dereferenced without a test, so kEditorVersion must be a string that parse_version accepts.
    const zem_semver::Version engine = *zem_semver::parse_version(kEditorVersion);
    if (auto installed = ci::install_hook(dir, asked, release, *bytes, source, engine, hm); !installed)
      return done(installed.error().to_string() + ". Nothing was changed.");
    done(std::nullopt);
  };
  // Setting `installing` after the thread has started is in order: the Installed event waits in
  // the channel until the next drain, so it cannot clear the field before it is set.
  if (run_worker("zem-hook-install", std::move(work))) {
    manager.installing = fmt::format("{} {}", hook.id, version);
    manager.message.reset();
  }
}

void remove_installed_hook(HookManagerState& manager, std::string_view id) {
  const std::optional<fs::path> dir = zem_hook::hook_install_dir();
  const auto hook = std::find_if(manager.installed.begin(), manager.installed.end(),
                                 [&](const ci::InstalledHook& h) { return h.manifest.id == id; });
  if (!dir || hook == manager.installed.end()) return;
  // Copied before the uninstall, because list_installed below replaces the vector that `hook`
  // points into.
  const std::string name = hook->manifest.name.empty() ? std::string(id) : hook->manifest.name;
  // The folder name comes from the path found when listing, not from the manifest id; the two need
  // not be equal.
  if (auto removed = ci::uninstall_hook(*dir, hook->path.filename().string()); !removed) {
    manager.message = removed.error().to_string();
    manager.message_is_error = true;
  } else {
    manager.message = fmt::format("Removed {}", name);
    manager.message_is_error = false;
  }
  list_installed(manager);
  zem_export_security::reload_hook_registry();
}

// Empty means the release fits. The check uses the same engine and Hook Manager versions that
// start_hook_install hands to install_hook, so keep the two in step.
std::optional<std::string> hook_release_refusal(const zem_circuit::HookRelease& release,
                                                const std::optional<fs::path>& project) {
  const zem_semver::Version engine = *zem_semver::parse_version(kEditorVersion);
  if (auto fits = ci::check_hook_compatibility(release.release.manifest, engine, hook_manager_version(project)); !fits)
    return fits.error().to_string();
  return std::nullopt;
}

void poll_hook_manager(zem_gui::Context& gui, EditorState& state, HookManagerState& manager) {
  // Drained before `open` is tested, so results that arrive while the window is closed are still
  // taken and the busy flags are not left set for the next opening.
  drain_hook_manager(manager);
  if (!manager.open) return;
  // Asks for another frame within 0.1 s while a worker is busy, so progress and results show
  // without any user input.
  if (manager.listing || manager.installing) gui.request_repaint(0.1);
  hook_manager_body(gui, state, manager);
}

void hook_manager_body(zem_gui::Context& gui, EditorState&, HookManagerState& manager) {
  {
    ImGui::PushTextWrapPos(0.0f);
    text_line("Hooks export your game to platforms such as Steam. They are installed for you, in every project.", 12.0f,
              muted());
    space(8.0f);
    installed_section(manager);
    space(10.0f);
    catalogue_section(gui, manager);
    if (manager.installing) {
      space(8.0f);
      const std::string text = manager.progress ? manager.progress->text : "Installing " + *manager.installing;
      text_line(text, 12.0f, muted());
      // The bar stays empty until the first progress report. The fraction is clamped, so a
      // reported 1.2 is drawn as 1.0.
      ImGui::ProgressBar(manager.progress ? std::clamp(manager.progress->fraction, 0.0f, 1.0f) : 0.0f,
                         ImVec2(-1.0f, 0.0f), "");
    }
    if (manager.message) {
      space(8.0f);
      text_line(*manager.message, 12.0f, manager.message_is_error ? error_colour() : strong());
      mark_last_item("hook_manager_message");
    }
    ImGui::PopTextWrapPos();
  }
}

}  // namespace zem_editor
