/*
 * Draws the two export windows, the Hook Manager's popup, and the rows for protection and the
 * publisher key. export_window_ui picks the plain or the Steam state, export_wizard draws that
 * window and packs what the user asked for into bits, and export_window_ui turns the bits into app
 * requests or opens the Steam window. Both windows look at the same running_export: while it is
 * set they refuse to close, and the protection choices and key buttons are disabled.
 */
#include "zem_editor_export/export_wizard.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "export_widgets.hpp"
#include "zem_editor_export/hook_manager.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/popup_content.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_export_security/desktop.hpp"
#include "zem_export_security/keys.hpp"

namespace zem_editor {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

// A screen 500 wide gives 452, one 1000 wide is held at 560, and one 300 wide is raised to 320.
float wizard_content_width(float screen_width) { return std::clamp(screen_width - 48.0f, 320.0f, 560.0f); }

// A screen 700 high leaves 610; below 290 the floor of 200 applies.
float wizard_scroll_height(float screen_height) { return std::max(screen_height - 90.0f, 200.0f); }

// Returns whether the window closed. The Hook settings are saved on the way out, so a refused
// close saves nothing.
bool close_export_wizard(ExportDialogState& wizard, const EditorState& state) {
  // Closing while an export runs would leave its result with no window.
  if (state.running_export) return false;
  hook_host::save_hooks_settings(wizard.hook_panel_state);
  wizard.open = false;
  return true;
}

void export_wizard_content(zem_gui::Context& gui, EditorState& state, ExportDialogState& wizard,
                           bool hook_manager_installed, ExportDialogFlags& flags) {
  const ImVec2 screen = ImGui::GetMainViewport()->Size;
  const float width = wizard_content_width(screen.x);
  const std::string title = state.project ? state.project->config.project.title : std::string();
  // bounded_scroll remembers the content height under this id, so separate ids keep one window
  // from taking over the other's height.
  bounded_scroll(gui, wizard.steam_mode ? "steam_export_scroll" : "export_scroll", width, 64.0f,
                 wizard_scroll_height(screen.y), [&] {
                   // This item has no height and only claims the width, less the scrollbar: at 560
                   // with a bar of 14 it is 546.
                   ImGui::Dummy(ImVec2(width - ImGui::GetStyle().ScrollbarSize, 0.0f));
                   ImGui::PushTextWrapPos(0.0f);
                   export_dialog(gui, wizard, title, state, hook_manager_installed, flags);
                   ImGui::PopTextWrapPos();
                 });
}

// Draws one window for this frame and returns the user's requests as bits, 0 when the window is
// closed. The requests are carried out by export_window_ui, after the window has ended.
std::uint32_t export_wizard(zem_gui::Context& gui, EditorState& state, ExportDialogState& wizard) {
  if (!wizard.open) return 0;
  const bool installed = state.project && sec::hook_manager_installed(state.project->resources.root());
  const bool light = theme_is_light();
  const Palette& p = palette(light);
  ExportDialogFlags flags;

  // ImGui takes the window's identity from the part after "###", so the visible title can change
  // without making a new window, and the two export windows stay distinct.
  const std::string name = fmt::format("{}###{}", wizard.steam_mode ? "Steam export" : "Export",
                                       wizard.steam_mode ? "steam_export_wizard" : "export_wizard");
  ImGui::SetNextWindowSize(ImVec2(560.0f, 0.0f), ImGuiCond_FirstUseEver);
  // Centred each frame: the window grows with its contents.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, to_gui(theme_colour(ColourRole::Border, light)));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_gui(theme_colour(ColourRole::WindowFill, light)));
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(p.strong_text));
  bool keep = true;
  const bool shown =
      ImGui::Begin(name.c_str(), &keep, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // Begin has already used these values for the window itself. Popping them before the contents
  // are drawn keeps the padding, rounding and colours from spreading to child areas and tooltips.
  // The counts must match the three pushes of each kind above.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  if (shown) export_wizard_content(gui, state, wizard, installed, flags);
  // ImGui requires End after each Begin, also when Begin returned false and the contents were
  // skipped.
  ImGui::End();
  // keep turns false when the user clicks the close button. If an export is running the close is
  // refused, wizard.open stays true and the window is drawn again next frame.
  if (!keep) close_export_wizard(wizard, state);
  // Each flag has its own position, and these must agree with the kWizard masks that
  // export_window_ui tests. With only the key import asked for, the result is 1 << 8, which is
  // 256.
  return (static_cast<std::uint32_t>(flags.open_steam_window) << 16) |
         (static_cast<std::uint32_t>(flags.import_publisher_key) << 8) |
         static_cast<std::uint32_t>(flags.choose_output_folder);
}

void export_window_ui(zem_gui::Context& gui, EditorState& state, ExportState& exports, AppRequests& requests,
                      bool steam) {
  ExportDialogState& wizard = steam ? exports.steam_export_wizard : exports.export_wizard;
  const std::uint32_t bits = export_wizard(gui, state, wizard);
  // The request carries `steam`, so that the chosen folder can be given to the window that asked
  // for it.
  if (bits & kWizardChooseFolder) requests.emplace_back(ChooseExportFolder{steam});
  if (bits & kWizardImportKey) requests.emplace_back(ImportPublisherKey{});
  // Only the plain window hands over to the Steam window; the same bit coming from the Steam
  // window is ignored.
  if (!steam && (bits & kWizardOpenSteam)) {
    exports.export_wizard.open = false;
    open_steam_hook_panel(exports.steam_export_wizard, state);
  }
}

// poll_hook_manager runs here only while the popup is open; the BeforePanels frame hook drains the
// manager in either case.
void hook_manager_popup(zem_gui::Context& gui, EditorState& state, HookManagerState& manager, bool in_own_window) {
  if (!manager.open) return;
  popup_content(in_own_window, "Hook Manager###hook_manager", kHookManagerSizes, manager.open,
                [&] { poll_hook_manager(gui, state, manager); });
}

// ---------------------------------------------------------------- protection and keys

void protection_choice(const ExportCard& card, const EditorState& state, ProtectionMode& protection) {
  struct Choice {
    const char* caption;
    ProtectionMode mode;
    const char* mark;
  };
  const Choice choices[] = {{"Standard", ProtectionMode::Standard, "protect_standard"},
                            {"Signed", ProtectionMode::Signed, "protect_signed"},
                            {"Signed + Encrypted", ProtectionMode::Encrypted, "protect_encrypted"}};
  const bool running = state.running_export.has_value();
  zem_gui::Context& gui = zem_gui::Context::current();
  ImGui::PushFont(gui.font({zem_gui::Family::Medium, 12.0f}));
  for (std::size_t i = 0; i < std::size(choices); ++i) {
    const Choice& c = choices[i];
    // Standard is offered for every card without asking. A refusal disables the choice but doesn't
    // reset `protection` if that mode is already selected, so start_dialog_export asks again
    // before it exports.
    const std::optional<std::string> refusal =
        c.mode == ProtectionMode::Standard ? std::nullopt : sec::protection_refusal(card, c.mode);
    if (i > 0) ImGui::SameLine();
    const ImVec2 size = ImGui::CalcTextSize(c.caption);
    ImGui::BeginDisabled(running || refusal.has_value());
    // Without an explicit width a Selectable would fill the rest of the line and leave no room for
    // the next choice. A caption of 60 by 12 gets 72 by 18.
    if (ImGui::Selectable(c.caption, protection == c.mode, 0, ImVec2(size.x + 12.0f, size.y + 6.0f)))
      protection = c.mode;
    ImGui::EndDisabled();
    mark_last_item(c.mark);
    if (refusal && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", refusal->c_str());
  }
  ImGui::PopFont();
}

// The note decides which buttons appear: without a fingerprint the user can generate or import a
// key, and with one only the key file can be shown. import_request is set on a click and never
// cleared here.
void publisher_key_buttons(KeyNote& note, EditorState& state, bool& import_request) {
  const bool running = state.running_export.has_value();
  ImGui::Dummy(ImVec2(90.0f, 0.0f));
  ImGui::SameLine();
  if (!std::holds_alternative<KeyFingerprint>(note)) {
    if (plain_button("Generate key", !running, std::nullopt, "generate_key")) {
      // The path is settled first, so no key is generated when there is nowhere to keep it. The
      // status line appears only after the file has been created, and each failure goes back to
      // the one report below.
      auto generate = [&]() -> zem::Result<void> {
        const std::optional<fs::path> path = sec::publisher_key_path();
        if (!path) return zem::fail("no settings folder for the publisher key");
        auto key = sec::generate_publisher_key();
        if (!key) return zem::fail(std::move(key.error()));
        if (auto made = sec::create_publisher_key_file(*key, *path); !made) return made;
        set_status(state, fmt::format("Created your publisher key ({}). Back up {}: builds you publish only trust "
                                      "this key.",
                                      sec::publisher_fingerprint(key->public_key()), path->string()));
        return {};
      };
      if (auto made = generate(); !made) report_error(state, std::move(made.error()));
      // Runs after a failure too, so the note reflects the key that can be loaded now. The branch
      // is already taken, so the import button is still drawn in this frame and the buttons change
      // in the next.
      refresh_publisher_fingerprint(note);
    }
    ImGui::SameLine();
    if (plain_button("Import key file\xE2\x80\xA6", !running, std::nullopt, "import_key")) import_request = true;
    return;
  }
  const std::optional<fs::path> path = sec::publisher_key_path();
  if (!path) return;
  // The hover text is a view of a temporary string, which lives until the call has returned.
  if (plain_button("Show key file", !running, path->string(), "show_key_file"))
    sec::open_folder(path->has_parent_path() ? path->parent_path() : *path);
}

// The label is painted by hand, centred in a row 22 high: a text 14 high starts 4 lower. Painting
// takes no layout space, so the empty item after it reserves the label's column.
void publisher_fingerprint_row(const KeyNote& note) {
  zem_gui::Context& gui = zem_gui::Context::current();
  const bool light = theme_is_light();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  zem_gui::RichText label;
  label.append("Publisher key",
               text_format(zem_gui::Family::Proportional, 12.0f, theme_colour(ColourRole::MutedText, light)));
  const zem_gui::TextLayout layout = zem_gui::layout_rich_text(gui, label, 0.0f);
  zem_gui::draw_rich_text(ImGui::GetWindowDrawList(), gui, ImVec2(at.x, at.y + (22.0f - layout.size.y) * 0.5f), label,
                          layout);
  ImGui::Dummy(ImVec2(86.0f, 22.0f));
  ImGui::SameLine();
  if (const auto* fingerprint = std::get_if<KeyFingerprint>(&note)) {
    const zem_gui::Response r =
        text_line(fingerprint->text, 12.0f, theme_colour(ColourRole::Text, light), zem_gui::Family::Monospace, false);
    mark_last_item("publisher_fingerprint");
    if (r.hovered) ImGui::SetTooltip("Your public fingerprint. Builds you publish only trust this key.");
  } else {
    // Any KeyError is shown this way, without its text. The mark has the same name in both
    // branches, so it exists whether or not there is a key.
    text_line("None yet", 12.0f, theme_colour(ColourRole::WarningText, light), zem_gui::Family::Proportional, false);
    mark_last_item("publisher_fingerprint");
  }
}

// The whole key is loaded only to derive the fingerprint of its public half; the note keeps that
// text or the error, not the key. Both windows call this when they open, so a key file that
// changed in between is noticed then.
void refresh_publisher_fingerprint(KeyNote& note) {
  auto key = sec::export_publisher_key(std::nullopt);
  if (key)
    note = KeyFingerprint{sec::publisher_fingerprint(key->public_key())};
  else
    note = KeyError{key.error().to_string()};
}

}  // namespace zem_editor
