// The Export dialog's frame: title, platform grid, the selected platform's
// block, the export form, the export row and the result block.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_widgets.hpp"
#include "zem_editor_export/export.hpp"
#include "zem_editor_export/export_wizard.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_export_security/desktop.hpp"

namespace zem_editor {

namespace fs = std::filesystem;
namespace sec = zem_export_security;

namespace {

// Draws the Export dialog anew each frame from ExportDialogState and EditorState. export_dialog
// collects the platform cards, draws the grid where a click changes dialog.selected, then resolves
// that selection to one card and draws its body, form, export row and result in that order.
// platform_body can end the frame early by giving the space to the Hook panel. Requests for other
// windows leave through ExportDialogFlags, which the caller acts on, while state.running_export
// locks the grid and the folder buttons and state.last_export feeds the result block.
constexpr float kCardWidth = 104.0f;
constexpr float kCardHeight = 84.0f;
constexpr float kCardGap = 10.0f;

// Looks the theme up on every call, so a theme switch takes effect at the next one. The reference
// points at storage that lasts as long as the program, so callers may hold on to it.
const ExportPalette& colours() { return export_palette(theme_is_light()); }

// A platform without a state counts as dimmed, like one that can't be exported yet. Ready,
// ReadyHook and BuildsPlayer keep full opacity.
bool dimmed(const PlatformState* state) {
  if (!state) return true;
  return std::holds_alternative<PlatformState::NeedsPlayer>(state->value) ||
         std::holds_alternative<PlatformState::Guide>(state->value) ||
         std::holds_alternative<PlatformState::RequestAccess>(state->value);
}

// One platform card: a 104 × 84 cell with its icon, name and state pill.
void platform_card(zem_gui::Context& gui, ExportDialogState& dialog, const ExportCard& card, EditorState& state,
                   ExportDialogFlags& flags) {
  const bool light = theme_is_light();
  const ExportPalette& p = colours();
  const PlatformState* platform = platform_state_of(dialog, card.id);
  // Every card's button is called "##card", so the card's id on the ID stack is what keeps ImGui
  // from taking them for one and the same widget.
  ImGui::PushID(card.id.c_str());
  // Read before the button, which moves the cursor on. The painting below goes straight to the
  // draw list at offsets from this point and takes no layout space of its own.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(kCardWidth, kCardHeight));
  // Asks about the last submitted item, so it has to stay directly behind the button.
  const bool hovered = ImGui::IsItemHovered();
  const ImRect rect(at, ImVec2(at.x + kCardWidth, at.y + kCardHeight));
  zem_gui::mark_widget(gui, card.id, rect);
  ImGui::PopID();

  ImDrawList* list = ImGui::GetWindowDrawList();
  const bool selected = dialog.selected == card.id;
  if (selected) {
    // The accent at 16 percent, alpha 41.
    list->AddRectFilled(rect.Min, rect.Max, to_gui(faded(p.accent, 0.16f)), 8.0f);
    list->AddRect(rect.Min, rect.Max, to_gui(p.accent), 8.0f, 0, 1.6f);
  } else {
    const Rgba fill = theme_colour(hovered ? ColourRole::InputFill : ColourRole::FaintFill, light);
    list->AddRectFilled(rect.Min, rect.Max, to_gui(fill), 8.0f);
    list->AddRect(rect.Min, rect.Max, to_gui(theme_colour(ColourRole::Border, light)), 8.0f, 0, 1.0f);
  }
  // Fades the icon and name only; the pill keeps its full colour, so the state stays readable on a
  // dimmed card.
  const float opacity = dimmed(platform) ? 0.55f : 1.0f;
  const float cx = rect.GetCenter().x;
  paint_text(list, gui, card.icon, 24.0f, to_gui(faded(p.title, opacity)), ImVec2(cx, at.y + 23.0f),
             ImVec2(0.5f, 0.5f));
  paint_text(list, gui, card.name, 12.0f, to_gui(faded(p.strong_body, opacity)), ImVec2(cx, at.y + 49.0f),
             ImVec2(0.5f, 0.5f));
  const std::string_view label = platform_state_label(platform);
  const Rgba label_colour = platform_state_colour(platform, light);
  const ImVec2 size = text_size(gui, label, 10.0f);
  // The pill is the label's box grown by 6 at each side and 2 above and below, centred 69 below
  // the card's top. A label of 40 × 10 gives a pill of 52 × 14 that spans 62 to 76, inside the
  // card's 84.
  const ImRect pill(ImVec2(cx - size.x * 0.5f - 6.0f, at.y + 69.0f - size.y * 0.5f - 2.0f),
                    ImVec2(cx + size.x * 0.5f + 6.0f, at.y + 69.0f + size.y * 0.5f + 2.0f));
  // The label's colour at 15 percent, alpha 38.
  list->AddRectFilled(pill.Min, pill.Max, to_gui(faded(label_colour, 0.15f)), 8.0f);
  zem_gui::mark_widget(gui, card.id + "_pill", pill);
  paint_text(list, gui, label, 10.0f, to_gui(label_colour), ImVec2(cx, at.y + 69.0f), ImVec2(0.5f, 0.5f));

  // While an export runs, clicks are dropped, so neither the selection nor the chosen folder can
  // change here under the running job.
  if (!clicked || state.running_export) return;
  const PlatformState* steam = platform_state_of(dialog, "steam");
  // With a ready Hook, Steam asks for a window of its own and the selection here stays as it was.
  // In any other state its card is selected like the rest.
  if (card.id == "steam" && steam && std::holds_alternative<PlatformState::ReadyHook>(steam->value)) {
    flags.open_steam_window = true;
    return;
  }
  // The chosen folder and the last result belong to the platform that was selected before.
  // Pressing the selected card again keeps both; the first selection also passes through here,
  // since an empty optional differs from any id.
  if (dialog.selected != card.id) {
    dialog.output_folder.reset();
    state.last_export.reset();
  }
  dialog.selected = card.id;
}

// Lays the cards out under three headings, in the order they have in `cards`. A heading covers up
// to two group numbers and shows even when no card belongs to it; a card whose group is outside 0
// to 3 is not drawn.
void platform_grid(zem_gui::Context& gui, ExportDialogState& dialog, const std::vector<ExportCard>& cards,
                   EditorState& state, ExportDialogFlags& flags) {
  struct Group {
    const char* label;
    std::uint8_t a, b;
  };
  const Group groups[] = {{"DESKTOP", 0, 0}, {"WEB & MOBILE", 1, 2}, {"CONSOLES", 3, 3}};
  for (const Group& group : groups) {
    section_label(group.label);
    const float width = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    float used = 0.0f;
    bool any = false;
    for (const ExportCard& card : cards) {
      if (card.group != group.a && card.group != group.b) continue;
      // With a width of 350 the row grows from 104 to 218 to 332; a fourth card would need 446, so
      // it starts a new row. The first card is placed without this test, so a very narrow window
      // still gets one card per row.
      if (any && used + kCardGap + kCardWidth <= width) {
        // An offset given to SameLine counts from the window's edge, not from the content's start,
        // so `left` has to be added. ImGui then leaves out its own item spacing, and the gap is
        // exactly kCardGap.
        ImGui::SameLine(left + used + kCardGap);
        used += kCardGap + kCardWidth;
      } else {
        // ImGui already puts its item spacing between rows, so only the rest of the gap is asked
        // for: with a spacing of 4, space gets 6.
        if (any) space(kCardGap - ImGui::GetStyle().ItemSpacing.y);
        used = kCardWidth;
      }
      any = true;
      platform_card(gui, dialog, card, state, flags);
    }
    space(4.0f);
  }
}

// Fills one sentence and, where the result has to be carried to another system, adds a second.
// "mac" gives "Writes a .app bundle. Copy it to a computer running this system to play."; "linux"
// ends after the first sentence. Ids not named here get the folder text.
std::string ready_text(std::string_view id) {
  std::string what = id == "mac"   ? "a .app bundle"
                     : id == "web" ? "a web page (index.html + game files) for any web host, or to upload to "
                                     "itch.io. Players need a browser with WebGPU"
                                   : "a folder with the game and its executable";
  const std::string_view after =
      id == "web" || id == "linux" ? std::string_view() : " Copy it to a computer running this system to play.";
  return fmt::format("Writes {}.{}", what, after);
}

// Draws nothing without a request_url, even when the card has a label. Only text that passes
// is_web_address becomes a button that opens it; other text is shown as it stands.
void request_row(const ExportCard& card) {
  if (!card.request_url) return;
  const std::string label = fmt::format("{} \xE2\x86\x97", card.request_label.value_or("Request access"));
  if (is_web_address(*card.request_url)) {
    if (editor_button(label).clicked) open_web_address(*card.request_url);
    mark_last_item("request_access");
  } else {
    text_line(*card.request_url, 11.0f, colours().muted);
  }
}

// The selected platform's body; false when the frame ends here (the Hook
// panel drew instead of the form).
bool platform_body(zem_gui::Context& gui, ExportDialogState& dialog, const ExportCard& card,
                   const PlatformState* platform, EditorState& state, bool hook_manager_installed) {
  const ExportPalette& p = colours();
  // Without a state there is nothing to describe, but the frame goes on: export_dialog still draws
  // the export row.
  if (!platform) return true;
  return std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PlatformState::ReadyHook>) {
          // A nonzero protocol means that the Hook is worked through its own panel, which takes
          // the place of the form, the export row and the result. With protocol 0 the Hook gets
          // one line of text here and the dialog's own form stays in use.
          if (s.exporter.protocol != 0) {
            HookPanelOptions options;
            options.editor_program = dialog.editor_program;
            hook_panel(gui, state, dialog.hook_panel_state, card.id, card, options);
            return false;
          }
          text_line(fmt::format("Exported by the installed {} hook ({}).", card.name, s.exporter.folder.string()),
                    12.0f, p.body);
        } else if constexpr (std::is_same_v<S, PlatformState::Ready>) {
          text_line(ready_text(card.id), 12.0f, p.body);
          text_line(fmt::format("Player: {}", s.player.string()), 10.5f, p.muted);
        } else if constexpr (std::is_same_v<S, PlatformState::BuildsPlayer>) {
          text_line(
              "Zem is running from source and this platform's player is out of date, so the export builds it "
              "first (this can take a minute).",
              12.0f, p.body);
        } else if constexpr (std::is_same_v<S, PlatformState::NeedsPlayer>) {
          text_line(s.message, 12.0f, p.body);
          bullet_lines(card.requirements);
        } else if constexpr (std::is_same_v<S, PlatformState::Guide>) {
          text_line(s.text, 12.0f, p.body);
          bullet_lines(card.requirements);
        } else {
          // RequestAccess arrives here by elimination. A further alternative in PlatformState
          // would compile and be shown as this one, so give it a branch of its own above.
          text_line(card.summary, 12.0f, p.body);
          bullet_lines(card.requirements);
          space(6.0f);
          request_row(card);
          text_line(hook_manager_installed
                        ? fmt::format("Already approved? Install the {} Hook from Project \xE2\x86\x92 Hook Manager, "
                                      "and this card turns Ready.",
                                      card.name)
                        : fmt::format("Already approved? Enable the Hook Manager Circuit (Project \xE2\x86\x92 "
                                      "Circuit Manager), then install the {} Hook from Project \xE2\x86\x92 Hook "
                                      "Manager.",
                                      card.name),
                    11.0f, p.muted);
        }
        return true;
      },
      platform->value);
}

std::string_view protection_description(ProtectionMode mode) {
  switch (mode) {
    case ProtectionMode::Standard:
      return "Plain game files, as before: anyone can open, read or change them.";
    case ProtectionMode::Signed:
      return "Your game checks a signature before it loads anything. If the game data is changed, swapped for "
             "someone else's, or missing, it refuses to run. The files can still be read.";
    case ProtectionMode::Encrypted:
      // The Encrypted text stands behind the switch, so that every path returns a text, also for a
      // value outside the enumeration.
      break;
  }
  return "Signed, and the game data is encrypted so its scripts and assets can't be browsed or copied casually. The "
         "game must decrypt it to play, so a determined person inspecting the running game can still recover it. "
         "Desktop only.";
}

void export_form(zem_gui::Context& gui, ExportDialogState& dialog, const ExportCard& card, EditorState& state,
                 ExportDialogFlags& flags) {
  const ExportPalette& p = colours();
  const bool running = state.running_export.has_value();
  space(8.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Painted text takes no layout space; the Dummy that follows reserves 86 × 22 for it, and the
  // text is centred on half that height, 11.
  paint_text(ImGui::GetWindowDrawList(), gui, "Output folder", 12.0f, to_gui(p.body), ImVec2(at.x, at.y + 11.0f),
             ImVec2(0.0f, 0.5f));
  ImGui::Dummy(ImVec2(86.0f, 22.0f));
  ImGui::SameLine();
  // Chosen again on every frame. When there is no folder, the path is empty and gets no tooltip.
  const std::optional<fs::path> folder = select_export_target(dialog, state);
  const std::string path = folder ? folder->string() : std::string();
  const zem_gui::Response shown =
      cut_line(gui, path, 12.0f, p.strong_body, ImGui::GetContentRegionAvail().x, zem_gui::Family::Monospace);
  zem_gui::mark_widget(gui, "export_output_folder", shown.rect);
  // The path goes in as an argument, since a percent sign in a folder name would otherwise be read
  // as a format directive.
  if (shown.hovered && !path.empty()) ImGui::SetTooltip("%s", path.c_str());

  // An empty item 90 wide that moves the buttons to the right, past the 86 wide label column
  // above.
  ImGui::Dummy(ImVec2(90.0f, 0.0f));
  ImGui::SameLine();
  if (plain_button("Choose\xE2\x80\xA6", !running, std::nullopt, "export_choose_folder"))
    flags.choose_output_folder = true;
  // Offered only while a folder was chosen by hand. The path above is already drawn when this
  // button is pressed, so the default shows from the next frame on.
  if (dialog.output_folder) {
    ImGui::SameLine();
    if (plain_button("Use default", !running, std::nullopt, "export_use_default")) dialog.output_folder.reset();
  }

  space(10.0f);
  section_label("PROTECTION");
  // A level the platform refuses goes back to Standard before anything shows.
  if (sec::protection_refusal(card, dialog.protection)) dialog.protection = ProtectionMode::Standard;
  protection_choice(card, state, dialog.protection);
  text_line(protection_description(dialog.protection), 11.5f, p.muted);
  // Standard signs nothing, so the publisher key rows below are left out.
  if (dialog.protection == ProtectionMode::Standard) return;
  space(4.0f);
  publisher_fingerprint_row(dialog.key_note);
  // An import is only requested here, through the flag; the key buttons otherwise report through
  // dialog.key_note, which the next step reads.
  publisher_key_buttons(dialog.key_note, state, flags.import_publisher_key);
  // A missing key is not shown as an error, and it is recognised by the start of its message.
  // Whoever rewords that message has to change this prefix too, or it will appear here in the
  // error colour.
  if (const auto* error = std::get_if<KeyError>(&dialog.key_note);
      error && !error->text.starts_with("No publisher key yet"))
    text_line(error->text, 11.0f, p.error);
  text_line("The private key stays in your Zem settings folder: never in the project or the export.", 11.0f, p.muted);
}

void export_row(zem_gui::Context& gui, ExportDialogState& dialog, const ExportCard& card, const PlatformState* platform,
                EditorState& state) {
  space(12.0f);
  if (!state.running_export) {
    // The row is also drawn for a platform that can't export; state_can_export then keeps the
    // button disabled.
    if (accent_button(fmt::format("Export for {}", card.name), state_can_export(platform), "export_go"))
      start_dialog_export(dialog, state);
    return;
  }
  spinner(gui, 14.0f, colours().body);
  ImGui::SameLine();
  // The wording follows the state of the card on show, not the running job itself.
  const bool builds = platform && std::holds_alternative<PlatformState::BuildsPlayer>(platform->value);
  text_line(builds ? "Building the game player, then copying your game\xE2\x80\xA6" : "Copying your game\xE2\x80\xA6",
            12.0f, colours().body);
  // Asks for a further frame, without which the spinner could stand still until the next input.
  gui.request_repaint(0.1);
}

// A result shown for the first time scrolls into view: it appears below
// the button that was pressed, often past the bottom of the scroll area.
void scroll_to_new_result(zem_gui::Context& gui, const ExportOutcome& outcome) {
  // Reduces a result to a text that identifies it: the message of a failure, or the platform id
  // and folder of a success. Two equal results in a row therefore count as one, and the second
  // doesn't scroll.
  const std::string seen = std::visit(
      [](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ExportFailed>)
          return "failed:" + o.message;
        else
          return "done:" + o.target.id + ":" + o.folder.string();
      },
      outcome);
  // Kept in the GUI context under a fixed key, not in the dialog, so it outlives the frame and is
  // shared by all dialogs drawn with this context. The reference lets the assignment below update
  // the stored text.
  std::string& shown = gui.get_or<std::string>(ImHashStr("export_result_shown"), std::string());
  if (shown == seen) return;
  shown = seen;
  // Brings the current cursor position to the top of the view, so it has to run before the result
  // is drawn, while the cursor is still at its start.
  ImGui::SetScrollHereY(0.0f);
}

void result_block(zem_gui::Context& gui, const ExportCard& card, EditorState& state) {
  if (!state.last_export) return;
  const ExportPalette& p = colours();
  // A failure is shown under whichever card is selected; unlike a success, it isn't matched to a
  // platform.
  if (const auto* failed = std::get_if<ExportFailed>(&*state.last_export)) {
    space(10.0f);
    scroll_to_new_result(gui, *state.last_export);
    text_line(fmt::format("Export failed: {}", failed->message), 12.0f, p.error);
    return;
  }
  const ExportDone& done = std::get<ExportDone>(*state.last_export);
  // A success shows only under the card it was made for, compared as a whole and not just by id.
  if (!(done.target == card)) return;
  space(10.0f);
  scroll_to_new_result(gui, *state.last_export);
  zem_gui::FrameStyle style;
  style.fill = to_gui(faded(p.success, 0.12f));  // 12 percent, alpha 31
  style.stroke = to_gui(p.success);
  style.stroke_width = 1.0f;
  style.inner = zem_gui::Margin::all(10.0f);
  // Measured outside the frame, whose margin would reduce it.
  const float width = ImGui::GetContentRegionAvail().x;
  // A copy, so that the path doesn't depend on state.last_export while the body below works with
  // `state`.
  const fs::path folder = done.folder;
  zem_gui::frame(style, [&] {
    // The group turns the whole content into a single item, so that "export_result" at the end
    // marks all of it and not just the last button.
    ImGui::BeginGroup();
    // Stretches the frame to the full width: of 400, the margins of 10 at each side leave 380. The
    // lower bound of 1 keeps the width positive in a very narrow window.
    ImGui::Dummy(ImVec2(std::max(width - 20.0f, 1.0f), 0.0f));
    text_line("\xE2\x9C\x94 Exported", 13.0f, p.title);
    mark_last_item("export_done");
    text_line(folder.string(), 11.5f, p.body, zem_gui::Family::Monospace);
    // Opens the folder that contains the export, so /games/out/demo opens /games/out. A path
    // without a parent is opened itself.
    if (plain_button("\xF0\x9F\x93\x82 Open folder", true, std::nullopt, "export_open_folder"))
      sec::open_folder(folder.has_parent_path() ? folder.parent_path() : folder);
    // Only "linux" and "web" results get a second button; the others can just be opened as a
    // folder.
    const bool game = card.id == "linux";
    if (game || card.id == "web") {
      ImGui::SameLine();
      if (plain_button(game ? "\xE2\x96\xB6 Run game" : "\xE2\x96\xB6 Play in browser", true, std::nullopt,
                       game ? "export_run_game" : "export_play_browser")) {
        // Both labels lead to this one call, which receives the card along with the folder. A
        // start that fails goes to report_error and leaves the result on screen.
        if (auto started = sec::start_web_preview_server(folder, card); !started)
          report_error(state, std::move(started.error()));
      }
    }
    ImGui::EndGroup();
    mark_last_item("export_result");
  });
}

}  // namespace

// Both palettes are built at the first call, whichever theme is asked for, and stay unchanged
// afterwards.
const ExportPalette& export_palette(bool light) {
  const auto of = [](bool light_theme) {
    auto c = [light_theme](ColourRole role) { return theme_colour(role, light_theme); };
    return ExportPalette{.title = c(ColourRole::StrongText),
                         .strong_body = c(ColourRole::Text),
                         .body = c(ColourRole::MutedText),
                         .muted = c(ColourRole::CaptionText),
                         .accent = c(ColourRole::Accent),
                         .success = c(ColourRole::ExportSuccess),
                         .warning = c(ColourRole::WarningText),
                         .error = c(ColourRole::ErrorText)};
  };
  static const ExportPalette kLight = of(true);
  static const ExportPalette kDark = of(false);
  return light ? kLight : kDark;
}

// The pill and the header row both take their text from here, so they agree. No state reads as
// "Guide", matching the muted colour that platform_state_colour gives it.
std::string_view platform_state_label(const PlatformState* state) {
  if (!state) return "Guide";
  return std::visit(
      [](const auto& s) -> std::string_view {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PlatformState::Ready>) return "Ready";
        if constexpr (std::is_same_v<S, PlatformState::BuildsPlayer>) return "Builds player";
        if constexpr (std::is_same_v<S, PlatformState::NeedsPlayer>) return "Needs player";
        // The guide's own text picks the label: one that starts with "Coming later" is labelled
        // so, any other is "Guide". Rewording such a text changes the pill.
        if constexpr (std::is_same_v<S, PlatformState::Guide>)
          return s.text.size() >= 12 && s.text.starts_with("Coming later") ? "Coming later" : "Guide";
        if constexpr (std::is_same_v<S, PlatformState::RequestAccess>) return "Request access";
        // Reached by ReadyHook, the one alternative not tested above.
        return "Ready (hook)";
      },
      state->value);
}

// Takes the theme as an argument and doesn't ask for the current one. Guide falls through to the
// muted colour at the end, the same as no state.
Rgba platform_state_colour(const PlatformState* state, bool light) {
  const ExportPalette& p = export_palette(light);
  if (!state) return p.muted;
  return std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PlatformState::Ready> || std::is_same_v<S, PlatformState::ReadyHook>)
          return p.success;
        if constexpr (std::is_same_v<S, PlatformState::BuildsPlayer> || std::is_same_v<S, PlatformState::RequestAccess>)
          return p.accent;
        if constexpr (std::is_same_v<S, PlatformState::NeedsPlayer>) return p.warning;
        return p.muted;
      },
      state->value);
}

void export_dialog(zem_gui::Context& gui, ExportDialogState& dialog, std::string_view title, EditorState& state,
                   bool hook_manager_installed, ExportDialogFlags& flags) {
  const ExportPalette& p = colours();
  ImGui::PushID("export_dialog");
  text_line(dialog.steam_mode ? std::string("Steam export") : fmt::format("Ship \xE2\x80\x9C{}\xE2\x80\x9D", title),
            18.0f, p.title, zem_gui::Family::SemiBold);
  text_line(dialog.steam_mode
                ? "Configure, validate, package and publish your game through the installed Steam Hook."
                : "Pick a platform. Zem writes a ready-to-run copy of your game, with every scene, model and script.",
            12.0f, p.muted);
  space(10.0f);

  std::vector<ExportCard> cards;
  // Keeps the platform cards and skips other kinds of entry. Moving them out relies on
  // hook_registry handing over a list of its own at each call; from a shared list, the next frame
  // would find emptied cards.
  for (sec::RegistryEntry& entry : sec::hook_registry())
    if (auto* card = std::get_if<ExportCard>(&entry)) cards.push_back(std::move(*card));
  // In Steam mode there is no grid, so dialog.selected has to be set from outside.
  if (!dialog.steam_mode) platform_grid(gui, dialog, cards, state, flags);
  space(6.0f);
  ImGui::Separator();
  space(6.0f);

  // Points into `cards`, which therefore must not grow or shrink from here on. It stays null when
  // nothing is selected or no card has the id, and the dialog then ends below the separator.
  const ExportCard* card = nullptr;
  if (dialog.selected) {
    // The selection may hold an alias, while cards are found by the id it stands for.
    const std::string_view id = platform_alias(*dialog.selected);
    const auto found = std::find_if(cards.begin(), cards.end(), [&](const ExportCard& c) { return c.id == id; });
    if (found != cards.end()) card = &*found;
  }
  if (card) {
    const PlatformState* platform = platform_state_of(dialog, card->id);
    // A copy, so that the header, body and export row all work from one state, even when a call
    // that receives the dialog changes what it stores. `copy` stays null for a platform without a
    // state, and the empty PlatformState is then not used.
    const PlatformState shown = platform ? *platform : PlatformState{};
    const PlatformState* copy = platform ? &shown : nullptr;
    // Header row: icon, name and the state's label.
    text_line(card->icon, 20.0f, p.title, zem_gui::Family::Proportional, false);
    ImGui::SameLine();
    text_line(card->name, 15.0f, p.title, zem_gui::Family::SemiBold, false);
    ImGui::SameLine();
    text_line(platform_state_label(copy), 11.0f, platform_state_colour(copy, theme_is_light()), zem_gui::Family::Medium,
              false);
    if (platform_body(gui, dialog, *card, copy, state, hook_manager_installed)) {
      // The form comes before the export row because it puts a refused protection level back to
      // Standard; an export started in this frame then already uses the corrected level.
      if (state_can_export(copy)) export_form(gui, dialog, *card, state, flags);
      export_row(gui, dialog, *card, copy, state);
      result_block(gui, *card, state);
    }
  }
  // Has to be reached on every path, so leave this function only at its end.
  ImGui::PopID();
}

}  // namespace zem_editor
