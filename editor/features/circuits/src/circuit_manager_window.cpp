// The Circuit Manager's window: its views, the list column with the
// Circuits' cards, and the details of the selected Circuit with its
// releases and the install.
#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "circuit_colours.hpp"
#include "zem_circuit/manifest.hpp"
#include "zem_editor_circuits/circuit_manager.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/markdown.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_orvo/client.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

namespace {

Rgba muted() { return inspector_colors().muted; }

void wrapped_text(std::string_view text, float size, Rgba color,
                  zem_gui::Family family = zem_gui::Family::Proportional) {
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, color));
  zem_gui::rich_label(rich, true);
}

// The result points into the caller's list, so the list must outlive it and stay unchanged while
// it's used.
const zem_circuit::Circuit* find_circuit(std::span<const zem_circuit::Circuit> list, std::string_view id) {
  for (const zem_circuit::Circuit& c : list)
    if (c.id == id) return &c;
  return nullptr;
}

const zem_circuit::InstalledCircuit* find_installed(const CircuitManagerState& manager, std::string_view id) {
  for (const zem_circuit::InstalledCircuit& c : manager.installed)
    if (c.lock_entry.id == id) return &c;
  return nullptr;
}

// Compares the version text exactly. An empty choice, stored when no release is offered, therefore
// finds nothing unless a release has an empty version.
const zem_circuit::Release* find_release(std::span<const zem_circuit::Release> releases, std::string_view version) {
  for (const zem_circuit::Release& r : releases)
    if (r.summary.version == version) return &r;
  return nullptr;
}

// The approval line while a sign-in that this window may have started
// waits: the code to check and the address to open (https only).
void pending_sign_in_line(const Account& account) {
  // A sign-in exists before its code arrives, so both are checked.
  if (!account.sign_in || !account.sign_in->code) return;
  const zem_orvo::DeviceCode& code = *account.sign_in->code;
  wrapped_text(fmt::format("Approve Zem in your browser with the code {}", code.user_code), 12.0f, muted());
  mark_last_item("circuit_sign_in_code");
  // The complete address is preferred, but only if it passes the browser check; otherwise the
  // plain one is taken. That one hasn't been checked yet, which is why the button below tests the
  // final choice again.
  const std::string& address =
      code.verification_uri_complete && zem_orvo::is_browser_address(*code.verification_uri_complete)
          ? *code.verification_uri_complete
          : code.verification_uri;
  if (zem_orvo::is_browser_address(address)) {
    ImGui::SameLine();
    if (ImGui::SmallButton("Open browser")) (void)open_web_link(address);
  }
}

void view_tabs(CircuitManagerState& manager) {
  static constexpr const char* kLabels[] = {"Browse", "Installed", "Updates"};
  // The index is stored as the view and later cast to `CircuitView`, so the labels must keep the
  // order of its values. `circuit_list_column` picks its texts for empty lists by the same index.
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    if (selectable_button(kLabels[i], manager.view == i)) manager.view = i;
    mark_last_item(fmt::format("circuit_view_{}", i));
  }
}

void search_row(CircuitManagerState& manager) {
  ImGui::SetNextItemWidth(260.0f);
  zem_gui::input_text("##circuit_search", manager.search);
  mark_last_item("circuit_search");
  // True once, when the field is left after a change, so typing doesn't send a request per key. If
  // the Search button adds a second request, the request number makes only the newer answer count.
  if (ImGui::IsItemDeactivatedAfterEdit()) refresh_circuit_catalogue(manager);
  ImGui::SameLine();
  if (ImGui::SmallButton("Search")) refresh_circuit_catalogue(manager);
}

}  // namespace

// A withdrawn release 1.2.0 on the beta channel reads "1.2.0 · beta · withdrawn".
std::string circuit_release_label(const zem_circuit::ReleaseSummary& release) {
  std::string label = release.version + " \u00B7 " + release.channel;
  if (release.yanked) label += " \u00B7 withdrawn";
  return label;
}

// Lists all releases, withdrawn ones and other channels included; only the default choice is
// limited to offered ones. A pick is written straight into `chosen` under the Circuit's id.
void circuit_release_choices(std::span<const zem_circuit::Release> releases,
                             std::map<std::string, std::string, std::less<>>& chosen, std::string_view id) {
  auto entry = chosen.find(id);
  for (const zem_circuit::Release& r : releases) {
    const bool current = entry != chosen.end() && entry->second == r.summary.version;
    if (choice_entry(circuit_release_label(r.summary), current)) {
      chosen.insert_or_assign(std::string(id), r.summary.version);
      // Looked up again because `entry` was the end iterator if the Circuit had no choice before;
      // the rows after this one must compare with the new pick.
      entry = chosen.find(id);
    }
  }
}

void circuit_card(const zem_circuit::Circuit& circuit) {
  const InspectorColors& colors = inspector_colors();
  colored_text(circuit.name, 14.0f, colors.strong, zem_gui::Family::SemiBold);
  // Falls back to the publisher's id when the name is empty. Official status wins over verified,
  // so at most one of the two marks is shown.
  std::string by = "by " + (circuit.publisher.name.empty() ? circuit.publisher.id : circuit.publisher.name);
  if (circuit.official || circuit.publisher.official) {
    by += " \u00B7 official";
  } else if (circuit.publisher.verified) {
    by += " \u00B7 verified";
  }
  colored_text(by, 11.0f, colors.muted);
  if (!circuit.description.empty()) wrapped_text(circuit.description, 12.0f, colors.label);
  // Records built from an installed Circuit alone have no latest release, so their cards leave
  // this line out.
  if (circuit.latest) colored_text("Latest " + circuit_release_label(*circuit.latest), 11.0f, colors.muted);
}

void circuit_list_column(std::uint8_t view, const CircuitCatalogStatus& status, std::optional<std::string>& selected,
                         Account* account, std::span<const zem_circuit::Circuit> circuits) {
  const bool light = theme_is_light();
  const Palette& p = palette(light);
  const bool loading = status.kind == CircuitCatalogStatus::Kind::Loading;
  // The spinner belongs to the catalogue view; the other views can already list installed Circuits
  // while it loads.
  if (loading && view == 0) {
    spinner();
    mark_last_item("circuit_spinner");
  }
  // A failure doesn't end the column: cards from an earlier page or from the installed list are
  // still drawn below the message.
  if (status.kind == CircuitCatalogStatus::Kind::Failed) {
    wrapped_text(status.error, 13.0f, circuit_message_colour());
    mark_last_item("circuit_error");
    if (status.status == 401) {
      const bool clicked = ImGui::Button("Sign in to Zem");
      mark_last_item("circuit_sign_in");
      // Only starts the sign-in. `poll_circuit_manager` compares the account before and after this
      // column to notice it.
      if (clicked && account) start_sign_in(*account, kCircuitSignInClient);
    }
  }
  if (circuits.empty()) {
    // While the catalogue loads, an empty list may still fill up, so no text claims that there is
    // nothing.
    if (loading) return;
    static constexpr const char* kEmpty[] = {"No Circuits match.", "No Circuits installed in this project.",
                                             "Everything is up to date."};
    colored_text(kEmpty[std::min<std::uint8_t>(view, 2)], 13.0f, inspector_colors().muted);
    mark_last_item("circuit_empty");
    return;
  }
  // Measured once, before the cards. In a column 300 wide the spacer inside each card is 280, and
  // the frame's inner margins of 10 on either side make up the rest.
  const float width = ImGui::GetContentRegionAvail().x;
  for (const zem_circuit::Circuit& circuit : circuits) {
    const bool is_selected = selected && *selected == circuit.id;
    zem_gui::FrameStyle style;
    style.fill = is_selected ? to_gui(p.faint_fill) : 0;
    style.stroke = to_gui(is_selected ? p.accent : p.border);
    style.stroke_width = 1.0f;
    style.corners = zem_gui::Corners::all(10.0f);
    style.inner = {10.0f, 10.0f, 10.0f, 10.0f};
    // Cards share the same widgets, so the Circuit's id keeps their ImGui ids apart.
    ImGui::PushID(circuit.id.c_str());
    zem_gui::frame(style, [&] {
      // The card spans the column.
      ImGui::Dummy(ImVec2(std::max(width - 20.0f, 1.0f), 0.0f));
      circuit_card(circuit);
    });
    // Relies on the frame being ImGui's last item, so this must come before anything else is
    // drawn.
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    zem_gui::mark_widget(zem_gui::Context::current(), "circuit_card_" + circuit.id, rect);
    // The card is a drawn frame and not a button, so its click is tested by hand. The window check
    // keeps clicks on a popup above it from selecting the card.
    if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(rect.Min, rect.Max) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      selected = circuit.id;
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
  }
}

void circuit_release_details(CircuitManagerState& manager, EditorState& state) {
  (void)state;
  const InspectorColors& colors = inspector_colors();
  // Requires a selection, which `circuit_details_column` checks before calling.
  const std::string id = *manager.selected;
  const zem_circuit::Circuit* listed = find_circuit(manager.catalogue, id);
  const zem_circuit::InstalledCircuit* installed = find_installed(manager, id);
  zem_circuit::Circuit record;
  if (listed) {
    record = *listed;
  } else {
    // A Circuit missing from the current catalogue page, for instance after a narrower search, is
    // described from its installed record. If it isn't installed either, the record stays empty
    // and the id serves as the heading.
    const auto shown = circuits_in_view(manager, CircuitView::Installed);
    if (const zem_circuit::Circuit* own = find_circuit(shown, id)) record = *own;
  }
  colored_text(record.name.empty() ? id : record.name, 16.0f, colors.strong, zem_gui::Family::SemiBold);
  mark_last_item("circuit_details_name");
  colored_text(id, 11.0f, colors.muted, zem_gui::Family::Monospace);
  if (!record.description.empty()) wrapped_text(record.description, 13.0f, colors.label);
  if (installed) {
    std::string line = "Installed: " + installed->lock_entry.version;
    if (!installed->lock_entry.enabled) line += " (switched off)";
    colored_text(line, 12.0f, colors.muted);
    mark_last_item("circuit_installed_version");
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f));

  // Asks once per Circuit. A failed answer keeps its entry, so the error stays on screen instead
  // of starting a new request each frame.
  if (!manager.releases.contains(id)) request_circuit_releases(manager, id);
  CircuitReleases& releases = manager.releases.find(id)->second;
  if (releases.loading) {
    spinner();
  } else if (releases.error) {
    wrapped_text(*releases.error, 13.0f, circuit_message_colour());
    mark_last_item("circuit_releases_error");
  } else if (releases.releases.empty()) {
    colored_text("No releases yet.", 12.0f, colors.muted);
  } else {
    // The details create the Circuit's entry: the newest release offered.
    if (!manager.chosen_versions.contains(id)) {
      const zem_circuit::Release* newest = newest_offered_release(releases.releases);
      // With no release on offer an empty choice is stored, so the picker reads "Choose a version"
      // and the user has to pick one.
      manager.chosen_versions.emplace(id, newest ? newest->summary.version : std::string());
    }
    // A copy from before the picker runs. A version picked in this frame changes the map, and the
    // notes, checks and button below follow in the next frame.
    const std::string chosen = manager.chosen_versions.find(id)->second;
    const zem_circuit::Release* release = find_release(releases.releases, chosen);
    field_label("Version");
    choice("circuit_version", release ? circuit_release_label(release->summary) : "Choose a version", 260.0f, [&] {
      circuit_release_choices(releases.releases, manager.chosen_versions, id);
      return false;
    });
    if (release) {
      if (release->release.notes && !release->release.notes->empty())
        wrapped_text(*release->release.notes, 12.0f, colors.muted);
      auto fits =
          zem_circuit::check_circuit_compatibility(release->release.manifest, zem_circuit::engine_version(), "linux");
      if (!fits) {
        wrapped_text(fits.error().message(), 12.0f, circuit_message_colour());
        mark_last_item("circuit_incompatible");
      }
      const bool same = installed && installed->lock_entry.version == chosen;
      // A catalogue record is required because the package is verified with its publisher's keys,
      // and an installed record carries only the publisher's id and name. The button is also off
      // for an incompatible release, during any install and for the version already installed.
      const bool can = listed && fits && !manager.install && !same;
      ImGui::BeginDisabled(!can);
      // With 1.0.0 installed, choosing 1.0.0 reads "Installed" and choosing 1.1.0 or an older
      // release reads "Install this version"; without an installed version it reads "Install".
      const bool clicked = editor_button(same ? "Installed" : (installed ? "Install this version" : "Install")).clicked;
      ImGui::EndDisabled();
      mark_last_item("circuit_install");
      if (clicked && can) (void)start_circuit_install(manager, *listed, *release);
    }
  }
  // Progress appears only under the Circuit being installed, though the install blocks the button
  // for all others too.
  if (manager.install && manager.install->id == id) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    colored_text(manager.install->text, 12.0f, colors.muted);
    mark_last_item("circuit_install_progress");
    // The empty text keeps ImGui from writing its own percentage over the thin bar.
    ImGui::ProgressBar(std::clamp(manager.install->fraction, 0.0f, 1.0f), ImVec2(-1.0f, 6.0f), "");
  }
  // The message belongs to the last finished install and stays, whichever Circuit is selected,
  // until another install starts or another project is opened.
  if (manager.message) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    wrapped_text(*manager.message, 12.0f, manager.message_is_error ? circuit_message_colour() : colors.muted);
    mark_last_item("circuit_message");
  }
}

void circuit_details_column(CircuitManagerState& manager, EditorState& state) {
  if (!manager.selected) {
    colored_text("Choose a Circuit to see its releases.", 12.0f, inspector_colors().muted);
    return;
  }
  circuit_release_details(manager, state);
}

void poll_circuit_manager(zem_gui::Context& gui, EditorState& state, CircuitManagerState& manager) {
  Account& account = state.account;
  // While the window is closed no events are taken; the workers' answers wait in the channel until
  // it's open again.
  if (!manager.open) return;
  // A project switch leaves the manager of the old project behind.
  if (!state.project || state.project->resources.root() != manager.project) {
    manager.open = false;
    return;
  }
  // Taken before anything is drawn, so this frame already shows the new state and no pointer into
  // the old lists is in use when they're replaced.
  take_circuit_manager_events(manager);
  const bool waiting = manager.install || manager.catalog.kind == CircuitCatalogStatus::Kind::Loading ||
                       std::any_of(manager.releases.begin(), manager.releases.end(),
                                   [](const auto& entry) { return entry.second.loading; });
  // The workers only put events into the channel and don't wake the window, so it asks for further
  // frames until they have answered.
  if (waiting) gui.request_repaint(0.1);
  // The sign-in's events are taken here too, the assistant panel may be hidden.
  if (account.sign_in) {
    account_frame(account);
    // Checked again because `account_frame` can end the sign-in.
    if (account.sign_in) gui.request_repaint(0.06);
  }
  // The sign-in this window started is over. Only a token means it succeeded, and then the
  // catalogue is loaded again with it; otherwise the earlier error stays.
  if (manager.awaiting_sign_in && !account.sign_in) {
    manager.awaiting_sign_in = false;
    if (account.token) refresh_circuit_catalogue(manager);
  }

  colored_text("Circuit Manager", 18.0f, inspector_colors().strong, zem_gui::Family::SemiBold);
  colored_text("Install and update Circuits (extensions) for this project", 12.0f, inspector_colors().muted);
  pending_sign_in_line(account);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  view_tabs(manager);
  if (manager.view == 0) search_row(manager);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The list takes 42 percent within limits: 700 available gives 294, 1000 gives 360 instead of
  // 420, and 400 gives 220 instead of 168.
  const float list_width = std::clamp(avail.x * 0.42f, 220.0f, 360.0f);
  const std::vector<zem_circuit::Circuit> shown = circuits_in_view(manager, static_cast<CircuitView>(manager.view));
  // Remembered before the list is drawn, so that a sign-in started by its button can be told from
  // one already running.
  const bool signing_in = account.sign_in.has_value();
  ImGui::BeginChild("circuit_list", ImVec2(list_width, std::max(avail.y, 1.0f)), false, ImGuiWindowFlags_NoBackground);
  circuit_list_column(manager.view, manager.catalog, manager.selected, &account, shown);
  ImGui::EndChild();
  if (!signing_in && account.sign_in) {
    manager.awaiting_sign_in = true;
    // The assistant panel shows the approval view with the code.
    state.assistant_visible = true;
  }
  ImGui::SameLine();
  ImGui::BeginChild("circuit_details", ImVec2(0.0f, std::max(avail.y, 1.0f)), false, ImGuiWindowFlags_NoBackground);
  circuit_details_column(manager, state);
  ImGui::EndChild();
}

}  // namespace zem_editor
