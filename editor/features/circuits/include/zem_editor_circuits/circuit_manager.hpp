// The Circuit Manager: the window that lists the registry's Circuits and the
// project's installed ones, shows a Circuit's releases and installs the one
// chosen. Its worker threads talk to the registry and report through the
// manager's channel, which the window polls each frame it is drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/channel.hpp"
#include "zem_circuit/lock.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_editor_model/account.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// The catalogue request's state: loading, loaded, or failed with the text
// shown and the status code of the failed request (0 when none applies).
struct CircuitCatalogStatus {
  enum class Kind : std::uint8_t { Loading, Loaded, Failed };
  Kind kind = Kind::Loading;
  std::string error;
  std::uint16_t status = 0;
  friend bool operator==(const CircuitCatalogStatus&, const CircuitCatalogStatus&) = default;
};

// One Circuit's release list as the details show it.
struct CircuitReleases {
  bool loading = true;
  std::vector<zem_circuit::Release> releases;
  std::optional<std::string> error;
};

// An install under way: what it shows and how far it got (0..1).
struct CircuitInstallProgress {
  std::string id;
  std::string version;
  std::string text;
  float fraction = 0.0f;
};

// What the workers send.
struct CatalogueAnswer {
  std::uint64_t request = 0;
  std::optional<zem_circuit::Page> page;  // none: failed
  std::string error;
  std::uint16_t status = 0;
};
struct ReleasesAnswer {
  std::string id;
  std::optional<std::vector<zem_circuit::Release>> releases;  // none: failed
  std::string error;
  std::uint16_t status = 0;
};
struct InstallStep {
  std::string text;
  float fraction = 0.0f;
};
struct InstallDone {
  std::string id;
  std::string version;
  std::optional<std::string> error;  // none: installed
};
using CircuitEvent = std::variant<CatalogueAnswer, ReleasesAnswer, InstallStep, InstallDone>;

// The three views of the list column.
enum class CircuitView : std::uint8_t { Catalogue = 0, Installed = 1, Updates = 2 };

// The Circuit Manager's state, kept in EditorUi; the window shows while
// `open` is set.
struct CircuitManagerState {
  bool open = false;
  std::uint8_t view = 0;  // a CircuitView
  std::string search;     // the catalogue's search text
  CircuitCatalogStatus catalog;
  std::vector<zem_circuit::Circuit> catalogue;           // the registry's answer
  std::vector<zem_circuit::InstalledCircuit> installed;  // the project's circuits.lock
  std::optional<std::string> selected;                   // a Circuit id
  std::map<std::string, std::string, std::less<>> chosen_versions;
  std::map<std::string, CircuitReleases, std::less<>> releases;
  std::optional<CircuitInstallProgress> install;
  std::optional<std::string> message;  // the last install's outcome
  bool message_is_error = false;
  bool awaiting_sign_in = false;        // "Sign in to Zem" was used; the list is fetched again after it
  std::filesystem::path project;        // the folder the manager was opened for
  std::uint64_t catalogue_request = 0;  // answers of older requests are dropped
  zem::Sender<CircuitEvent> sender;
  zem::Receiver<CircuitEvent> events;
};

// A closed manager with its channel.
CircuitManagerState circuit_manager_state_new();

// The sign-in token saved in the settings folder, or none.
std::optional<std::string> load_orvo_token_for_circuits();

// Opens the Circuit Manager for the open project: reads its installed
// Circuits and starts fetching the catalogue. Without a project it only
// says so on the status line.
void open_circuit_manager(CircuitManagerState& manager, EditorState& state);

// Starts fetching the catalogue page for the search text; earlier answers
// still on their way are dropped.
void refresh_circuit_catalogue(CircuitManagerState& manager);

// Starts fetching one Circuit's releases (its entry shows loading).
void request_circuit_releases(CircuitManagerState& manager, const std::string& id);

// Starts installing the release of a catalogue record into the manager's
// project; false while another install runs.
bool start_circuit_install(CircuitManagerState& manager, const zem_circuit::Circuit& record,
                           const zem_circuit::Release& release);

// Takes the workers' results (nothing waits); true when any arrived.
bool take_circuit_manager_events(CircuitManagerState& manager);

// The Circuit Manager window's content for one frame, drawn into the current
// window: the workers' results are taken first. A manager opened for
// another project than the open one closes. "Sign in to Zem" starts the
// device-code sign-in of the state's account.
void poll_circuit_manager(zem_gui::Context& gui, EditorState& state, CircuitManagerState& manager);

// The Circuits a view lists: the catalogue; the installed Circuits (with the
// catalogue's record where it has one); the installed ones whose catalogue
// record offers a newer stable release.
std::vector<zem_circuit::Circuit> circuits_in_view(const CircuitManagerState& manager, CircuitView view);

// The newest release that may be offered: stable and not withdrawn, by
// version precedence; none when there is no such release.
const zem_circuit::Release* newest_offered_release(std::span<const zem_circuit::Release> releases);

// ---- Pieces of the window ----

// The list column: spinner, error (with "Sign in to Zem" for status 401),
// the view's empty text, or one card per Circuit; a click on a card selects
// it. With `account`, the sign-in button starts its device-code sign-in.
void circuit_list_column(std::uint8_t view, const CircuitCatalogStatus& status, std::optional<std::string>& selected,
                         Account* account, std::span<const zem_circuit::Circuit> circuits);
// The content of one card: name, publisher, description and latest release.
void circuit_card(const zem_circuit::Circuit& circuit);
// The details of the selected Circuit (through circuit_release_details).
void circuit_details_column(CircuitManagerState& manager, EditorState& state);
// Name, publisher, description, installed version, the release drop-down
// "circuit_version", the chosen release's notes, and Install.
void circuit_release_details(CircuitManagerState& manager, EditorState& state);
// The drop-down's entries: "version · channel", then " · withdrawn" for a
// withdrawn release; a click chooses that version for the Circuit.
void circuit_release_choices(std::span<const zem_circuit::Release> releases,
                             std::map<std::string, std::string, std::less<>>& chosen, std::string_view id);
// The label of one release entry.
std::string circuit_release_label(const zem_circuit::ReleaseSummary& release);

// The sentence the install worker shows for a failed sign-in (status 401).
inline constexpr std::string_view kCircuitSignInSentence =
    "Your Zem sign-in is missing or expired. Sign in and try again.";
// The client name of the sign-in that the Circuit Manager starts.
inline constexpr std::string_view kCircuitSignInClient = "Zem Editor (linux)";

}  // namespace zem_editor
