/*
 * Draws the page offered in place of a project and supplies the short names shown for recent
 * folders. Each frame start_page lays a full-screen backdrop, draws a centred card through
 * start_page_body, and then puts the two in display order. Opening or switching a project is only
 * queued: the clicks append actions to the AppRequests record. The New project click instead
 * travels back as a bool, and the wizard's popup is opened once the card is finished. The title
 * row keeps its measured height in the GUI context from one frame to the next.
 */
#include "zem_editor_start/start_page.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/version.hpp"
#include "zem_editor_start/start_state.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// The Project menu caps its own list with a separate literal 6, so changing this value alone makes
// the two lists differ.
constexpr std::size_t kRecentShown = 6;
constexpr float kColumnWidth = 440.0f;
constexpr std::string_view kTagline = "Zem is a modular engine for 2D and 3D games.";

// The start page's own colours.
struct StartColors {
  Rgba description, muted;
};
StartColors start_colors() { return {theme_colour(ColourRole::MutedText), theme_colour(ColourRole::CaptionText)}; }

void label(std::string_view text, const zem_gui::TextFormat& format) {
  zem_gui::RichText rich;
  rich.append(text, format);
  zem_gui::rich_label(rich, false);
}

}  // namespace

// Walks the path from separator to separator and keeps the last usable component:
// "/home/ada/Games//Violet Run//" gives "Violet Run", and "game/." gives "game". The result is for
// display only, since invalid UTF-8 is replaced and the folder cannot be recovered from it.
std::string path_display_string(const std::filesystem::path& path) {
  const std::string_view whole = path.native();
  // The last component that is neither empty (repeated or trailing
  // separators) nor "." (dropped after the first component).
  std::string_view last;
  // The bound includes size() so that an empty tail is still a valid substr; the last part sets
  // begin to size() + 1, which ends the loop.
  for (std::size_t begin = 0; begin <= whole.size();) {
    std::size_t end = whole.find('/', begin);
    if (end == std::string_view::npos) end = whole.size();
    const std::string_view part = whole.substr(begin, end - begin);
    if (!part.empty() && part != ".") last = part;
    begin = end + 1;
  }
  // "/", "." and the empty path leave no component, and "../.." ends in "..", which names no
  // folder, so the path is shown whole.
  if (last.empty() || last == "..") return zem::text::lossy_utf8(whole);
  return zem::text::lossy_utf8(last);
}

void start_screen_title() {
  const Palette& p = palette(theme_is_light());
  label("Zem", text_format(zem_gui::Family::SemiBold, 22.0f, p.text));
  label(fmt::format("v{}  \xC2\xB7  modular game engine", kEditorVersion),
        text_format(zem_gui::Family::Proportional, 11.0f, start_colors().muted));
}

// Centres the logo and the two title lines on a common row as tall as the taller of them. With a
// title 44 high, the row is 44, the logo starts (44 - 36) / 2 = 4 down and the title at 0.
void start_title_row(zem_gui::Context& context) {
  constexpr float kLogo = 36.0f;
  const ImGuiID height_id = ImGui::GetID("start_title_height");
  // Held by reference because the height measured below is written back for the next frame; the
  // first frame assumes the logo's height.
  float& title_height = context.get_or<float>(height_id, kLogo);
  const float top = ImGui::GetCursorPosY();
  const float row = std::max(kLogo, title_height);
  ImGui::SetCursorPosY(top + (row - kLogo) * 0.5f);
  logo_image(context, kLogo);
  ImGui::SameLine();
  ImGui::SetCursorPosY(top + (row - title_height) * 0.5f);
  ImGui::BeginGroup();
  start_screen_title();
  ImGui::EndGroup();
  // EndGroup makes the whole group the last item, so this must come directly after it to measure
  // both lines together.
  title_height = ImGui::GetItemRectSize().y;
  ImGui::SetCursorPosY(top + row + ImGui::GetStyle().ItemSpacing.y);
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// Returns whether New project was clicked and queues Open project itself. Each mark applies to the
// item drawn just before it, so it has to stay right behind its button.
bool welcome_project_buttons(std::vector<UiAction>& actions) {
  const bool new_project = editor_button("New project\xE2\x80\xA6").clicked;
  mark_last_item("start_new_project");
  ImGui::SameLine();
  if (secondary_button("Open project\xE2\x80\xA6").clicked) actions.emplace_back(OpenProjectDialog{});
  mark_last_item("start_open_project");
  return new_project;
}

bool start_page_body(zem_gui::Context& context, std::vector<UiAction>& actions,
                     const std::vector<std::filesystem::path>& recent_projects, std::string_view gpu_name,
                     const std::optional<std::string>& open_error) {
  const StartColors colors = start_colors();
  ImGui::BeginGroup();
  // An empty item of the full column width keeps the card from shrinking around short text.
  ImGui::Dummy(ImVec2(kColumnWidth, 0.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kColumnWidth);
  start_title_row(context);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  // Wrapped at the column's edge rather than at the card's width, which
  // follows its content a frame late.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(colors.description)));
  ImGui::TextWrapped("%s Start a new project or open an existing one.", std::string(kTagline).c_str());
  ImGui::PopStyleColor();
  if (open_error) {
    // The page covers the Console, where the cause would otherwise be.
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(palette(theme_is_light()).error_text)));
    // The message goes in as an argument, not as the format, because a path in it may contain a
    // percent sign.
    ImGui::TextWrapped("%s", open_error->c_str());
    ImGui::PopStyleColor();
    mark_last_item("start_open_error");
  }
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  const bool new_project = welcome_project_buttons(actions);
  if (!recent_projects.empty()) {
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    section_label("RECENT");
    zem_gui::ButtonStyle frameless;
    frameless.padding = ImVec2(0.0f, 2.0f);
    const std::size_t shown = std::min(recent_projects.size(), kRecentShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const std::filesystem::path& folder = recent_projects[i];
      zem_gui::RichText text;
      text.append(path_display_string(folder), text_format(zem_gui::Family::Proportional, 12.0f, colors.description));
      // The id comes from the index, so two folders with the same display name remain separate
      // buttons.
      const std::string id = fmt::format("##recent_{}", i);
      const zem_gui::Response r = zem_gui::rich_button(id.c_str(), text, frameless);
      if (r.hovered) ImGui::SetTooltip("%s", zem::text::lossy_utf8(folder.native()).c_str());
      // Queues the stored path, not the displayed text, which may have lost bytes.
      if (r.clicked) actions.emplace_back(SwitchProject{folder});
      mark_last_item(fmt::format("start_recent_{}", i));
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  label(fmt::format("GPU: {}", gpu_name), text_format(zem_gui::Family::Proportional, 10.5f, colors.muted));
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  return new_project;
}

// Finds the popup by its mark; when no installed feature provides one, the call does nothing.
void open_new_project_wizard(EditorContext& ctx) {
  if (const PopupSpec* wizard = ctx.registry().find_popup("new_project")) ctx.open(*wizard);
}

void start_page(EditorContext& ctx, const std::optional<std::string>& open_error) {
  zem_gui::Context& context = ctx.gui();
  const StartState& start = ctx.state<StartState>();
  zem_gui::ContextScope scope(context);
  const ImGuiViewport* screen = ImGui::GetMainViewport();

  // The backdrop is a window over the whole screen, so that the pointer
  // hovers it rather than any panel behind; it never closes.
  ImGui::SetNextWindowPos(screen->Pos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(screen->Size, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg,
                        ImGui::ColorConvertU32ToFloat4(to_gui(theme_colour(ColourRole::StartBackdrop))));
  ImGui::Begin("##welcome_backdrop", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Taken between Begin and End, while the backdrop is the current window, for the reordering
  // further down.
  ImGuiWindow* backdrop = ImGui::GetCurrentWindow();
  ImGui::End();
  ImGui::PopStyleColor();
  // The zero padding, border and rounding are popped before the card is drawn, so they apply to
  // the backdrop alone.
  ImGui::PopStyleVar(3);

  const Palette& p = palette(theme_is_light());
  zem_gui::FrameStyle card;
  card.fill = to_gui(p.window_fill);
  card.stroke = to_gui(p.border);
  card.stroke_width = 1.0f;
  card.corners = zem_gui::Corners::all(10.0f);
  // With the 440 column, this makes the card 440 + 2 × 26 = 492 wide.
  card.inner = zem_gui::Margin::all(26.0f);
  ImGuiWindow* card_window = nullptr;
  bool new_project = false;
  zem_gui::area({"welcome", screen->GetCenter(), ImVec2(0.5f, 0.5f), true}, [&] {
    card_window = ImGui::GetCurrentWindow();
    zem_gui::frame(card, [&] {
      new_project =
          start_page_body(context, ctx.state<AppRequests>(), start.recent_projects, ctx.figures().gpu_name, open_error);
    });
  });

  // Above every panel, but below a dialog opened over the page.
  if (!ImGui::GetTopMostPopupModal()) {
    // The backdrop is raised first and the card second; the other way round, the backdrop would
    // cover the card. While a modal is open neither moves, so the dialog stays on top.
    ImGui::BringWindowToDisplayFront(backdrop);
    ImGui::BringWindowToDisplayFront(card_window);
  }
  if (new_project) open_new_project_wizard(ctx);
}

}  // namespace zem_editor
