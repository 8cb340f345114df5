// The Hook Manager window: the Hooks installed for this user (from the
// registry, with a receipt, or copied in by hand), the registry's Hook
// catalogue with each Hook's releases, installing a release (download,
// verification, unpacking) and removing an installed Hook. The catalogue,
// release and install work runs on worker threads that report through the
// window's event channel, drained each frame on the interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zem_base/channel.hpp"
#include "zem_circuit/registry.hpp"
#include "zem_circuit_install/hooks.hpp"
#include "zem_circuit_install/registry_client.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// What the Hook Manager's workers send.
struct HookManagerEvent {
  struct Catalogue {
    zem_circuit_install::RegistryResult<zem_circuit::HookPage> page;
  };
  struct Releases {
    std::string hook;
    zem_circuit_install::RegistryResult<std::vector<zem_circuit::HookRelease>> releases;
  };
  struct Progress {
    std::string text;
    float fraction = 0.0f;
  };
  struct Installed {
    std::string hook;
    std::string version;
    std::optional<std::string> error;  // the sentence shown; none: installed
  };
  std::variant<Catalogue, Releases, Progress, Installed> value;
};

struct HookManagerState {
  bool open = false;
  std::optional<std::filesystem::path> project;  // the project the window was opened for
  zem_circuit_install::HookQuery query;
  std::vector<zem_circuit_install::InstalledHook> installed;
  std::optional<zem_circuit::HookPage> catalogue;
  bool listing = false;                      // a catalogue request runs
  std::optional<std::string> listing_error;  // the sentence of a failed listing
  std::map<std::string, std::vector<zem_circuit::HookRelease>, std::less<>> releases;
  std::map<std::string, std::string, std::less<>> releases_error;
  std::optional<std::string> installing;  // "{id} {version}" while an install runs
  std::optional<HookManagerEvent::Progress> progress;
  std::optional<std::string> message;  // the last install's or removal's outcome
  bool message_is_error = false;
  zem::Sender<HookManagerEvent> sender;
  zem::Receiver<HookManagerEvent> events;
};

// A closed window with its event channel.
HookManagerState hook_manager_state_new();

// The account sign-in token saved in the settings folder; none without a
// settings folder or a valid token.
std::optional<std::string> load_orvo_token_for_hooks();

// The sentence a failed registry call shows, by its status alone: 0 no
// connection, 401 sign-in, 404 not available, any other the service's side.
std::string_view hook_manager_sentence(std::uint16_t status);

// Opens the window for the open project (without one only the status line
// changes), lists the installed Hooks and starts fetching the catalogue.
void open_hook_manager(HookManagerState& manager, EditorState& state);

// Takes the workers' results, then, while the window is open, draws its
// contents into the current window (redrawn while work runs).
void poll_hook_manager(zem_gui::Context& gui, EditorState& state, HookManagerState& manager);

// The window's contents, drawn into the current window.
void hook_manager_body(zem_gui::Context& gui, EditorState& state, HookManagerState& manager);

// Takes the workers' results without drawing.
void drain_hook_manager(HookManagerState& manager);

// The worker starts: the catalogue page of the window's query, a Hook's
// releases, and one release's install.
void start_hook_catalogue(HookManagerState& manager);
void start_hook_releases(HookManagerState& manager, std::string_view hook);
void start_hook_install(HookManagerState& manager, const zem_circuit::Hook& hook,
                        const zem_circuit::HookRelease& release);

// Removes an installed Hook that has a receipt; a Hook copied in by hand is
// never removed here. The outcome goes to the window's message.
void remove_installed_hook(HookManagerState& manager, std::string_view id);

// Why a release cannot be installed here (engine or Hook Manager version),
// or none.
std::optional<std::string> hook_release_refusal(const zem_circuit::HookRelease& release,
                                                const std::optional<std::filesystem::path>& project);

}  // namespace zem_editor
