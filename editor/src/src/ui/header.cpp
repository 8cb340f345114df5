/*
 * Draws the header strip along with the status bar, both as rows of items centred on a middle
 * line. Each strip fills from the left through Row, then moves the cursor to its top right corner
 * and hands over to a second function that fills leftwards through BackRow. Both row types
 * remember item sizes in the gui context under ImGui ids, so placement uses the size from the
 * frame before. Registered header items are mixed in by slot and order. The overloads that take
 * separate states build an EditorContext and forward to the ones that take a context.
 */
#include "zem_editor/ui/header.hpp"

#include <climits>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor/ui/keyboard_commands.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/history.hpp"
#include "zem_editor_model/play_mode.hpp"
#include "zem_editor_shell/menus.hpp"
#include "zem_editor_shell/shell_state.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

namespace fs = std::filesystem;

// The strips' text colours, from the theme's roles.
struct StripColors {
  Rgba strong, wordmark, muted, accent, badge_stroke, badge_text, menu_title, error;
};
StripColors strip_colors_of(bool light) {
  const Palette& p = palette(light);
  return {.strong = p.strong_text,
          .wordmark = p.text,
          .muted = p.caption_text,
          .accent = p.accent,
          .badge_stroke = p.accent_border,
          .badge_text = theme_colour(ColourRole::BadgeText, light),
          .menu_title = p.text,
          .error = p.error_text};
}
// The palettes are read once, on the first call; a theme switch only changes which of the two sets
// is returned.
const StripColors& strip_colors() {
  static const StripColors dark = strip_colors_of(false);
  static const StripColors light = strip_colors_of(true);
  return theme_is_light() ? light : dark;
}

void label(std::string_view text, zem_gui::Family family, float size, Rgba color) {
  zem_gui::RichText rich;
  rich.append(text, text_format(family, size, color));
  zem_gui::rich_label(rich, false);
}

// Places the next item of a left-to-right row, centred on the row's middle
// line at the height it had last frame.
struct Row {
  zem_gui::Context& context;
  float middle;
  template <typename F>
  void item(const char* id, F&& draw) {
    // The height is stored under the item's id, with the frame height as a first guess. With a
    // middle of 20 and a stored height of 24 the item starts at 20 - 12 = 8. The id depends on the
    // id stack, so a row must be drawn under the same pushed ids in each frame.
    float& height = context.get_or<float>(ImGui::GetID(id), ImGui::GetFrameHeight());
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, middle - height * 0.5f));
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the full height of whatever draw
    // produced.
    height = ImGui::GetItemRectSize().y;
  }
};

// The same from a right edge leftwards; an item's width is the one it had
// last frame, so a new item settles after one frame.
struct BackRow {
  zem_gui::Context& context;
  zem_gui::RightToLeftRow row;
  float middle;
  template <typename F>
  void item(const char* id, F&& draw) {
    const ImGuiID key = ImGui::GetID(id);
    ImVec2& size = context.get_or<ImVec2>(key, ImVec2(0.0f, ImGui::GetFrameHeight()));
    // The right edge is what is fixed here, so the width is needed before the item is drawn, while
    // its real size is known only after EndGroup. That is why the stored size is used now and
    // replaced below.
    row.next(size.x);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, middle - size.y * 0.5f));
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    size = ImGui::GetItemRectSize();
  }
};

std::string scene_file_name(const EditorState& state) {
  if (!state.scene_path) return "untitled.zscene";
  return fs::path(*state.scene_path).filename().string();
}

// There is no separate changed flag: as soon as the two are equal again the scene counts as
// unchanged.
bool scene_changed(const EditorState& state) { return state.recorded_scene != state.saved_scene; }

// Stepping through the scene's history is off during play, even when the stack holds entries.
bool draft_free_available(const std::vector<zem_gamesys::scene_file::SceneFile>& stack, const EditorState& state) {
  return !stack.empty() && !state.playing;
}

// Draws the button and reports the click through `clicked`, which stays false while the button is
// disabled. The callers mark the button afterwards and run the step themselves.
void history_button(const char* glyph, const char* id, std::string_view tip, bool available, bool& clicked) {
  ImGui::BeginDisabled(!available);
  // ImGui hides the text after "##" but still uses it for the id.
  const std::string text = fmt::format("{}##{}", glyph, id);
  clicked = ImGui::Button(text.c_str());
  // Without AllowWhenDisabled, ImGui reports a disabled item as not hovered, and the tip would be
  // missing just when the button is greyed out.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", std::string(tip).c_str());
  ImGui::EndDisabled();
}

// Undo or redo of the document that takes the header's buttons, or else of
// the scene.
void history_button_of(EditorContext& ctx, bool redo) {
  // A document that claims the header's action gets both the click and the say on whether the
  // button is enabled. Either way the button keeps its id and mark, so only the target of the step
  // changes.
  const DocumentAction action = redo ? DocumentAction::Redo : DocumentAction::Undo;
  if (const DocumentSpec* d = acting_document(ctx, action, ActionFrom::Header)) {
    bool clicked = false;
    history_button(redo ? "\xE2\x86\xB7" : "\xE2\x86\xB6", redo ? "redo" : "undo",
                   fmt::format("{} ({})", redo ? "Redo" : "Undo",
                               shortcut_hint(ctx.doc().controls, redo ? Shortcut::Redo : Shortcut::Undo)),
                   document_action_available(ctx, *d, action), clicked);
    mark_last_item(redo ? "header_redo" : "header_undo");
    if (clicked) run_document_action(ctx, *d, action);
    return;
  }
  EditorState& state = ctx.doc();
  if (redo)
    redo_button(draft_free_available(state.redo_stack, state), state);
  else
    undo_button(draft_free_available(state.undo_stack, state), state);
}

// A button that opens a popup menu under it; `contents` draws the entries.
template <typename F>
void menu_button(zem_gui::Context& context, const char* title, const char* popup, std::string_view mark, F&& contents) {
  // The colour is popped right after the title button, so that the menu entries keep the normal
  // text colour.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(strip_colors().menu_title)));
  const bool clicked = ImGui::Button(title);
  ImGui::PopStyleColor();
  // Taken at once, since the popup's contents would replace the last item. It serves both the mark
  // and the popup position, which is the button's lower left corner.
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  zem_gui::mark_widget(context, mark, rect);
  if (clicked) ImGui::OpenPopup(popup);
  // Only while it is open: an unused position would move the next window.
  if (ImGui::IsPopupOpen(popup)) ImGui::SetNextWindowPos(ImVec2(rect.Min.x, rect.Max.y));
  if (ImGui::BeginPopup(popup)) {
    contents();
    ImGui::EndPopup();
  }
}

// Draws the shown header items of one slot ordered in [from, to) into a
// row, each marked.
template <typename R>
void slot_items(EditorContext& ctx, R& row, HeaderSlot slot, bool same_line, int from = INT_MIN, int to = INT_MAX) {
  // The range is half open, so two calls that share a bound split a slot without drawing an item
  // twice: with a bound of 10, order 9 belongs to the first call and order 10 to the second. An
  // item without a `shown` function is always taken as shown.
  for (const HeaderItem* item : ctx.registry().header_items()) {
    if (item->slot != slot || item->order < from || item->order >= to || (item->shown && !item->shown(ctx))) continue;
    // Needed only for left-to-right rows; a BackRow works out each position itself.
    if (same_line) ImGui::SameLine();
    const std::string id(item->mark);
    row.item(id.c_str(), [&] { item->draw(ctx); });
    mark_last_item(item->mark);
  }
}

}  // namespace

// ---- Header ----

void header_panel(EditorContext& ctx) {
  // The strip's rectangle is taken before header_row moves the cursor; the centre slot and the
  // final reservation both depend on it.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  header_row(ctx);
  // The centre slot is the 440 x 38 rectangle at the strip's centre, over
  // the row.
  const ImVec2 centre(min.x + size.x * 0.5f, min.y + size.y * 0.5f);
  for (const HeaderItem* item : ctx.registry().header_items()) {
    if (item->slot != HeaderSlot::Centre || (item->shown && !item->shown(ctx))) continue;
    // Half of 440 and of 38 lead from the centre to the top left corner: in a strip of 1200 x 52
    // at the origin, the centre is (600, 26) and the child starts at (380, 7).
    ImGui::SetCursorScreenPos(ImVec2(centre.x - 220.0f, centre.y - 19.0f));
    const std::string id(item->mark);
    ImGui::BeginChild(
        id.c_str(), ImVec2(440.0f, 38.0f), false,
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    item->draw(ctx);
    ImGui::EndChild();
    mark_last_item(item->mark);
  }
  // The items left the cursor wherever the last of them ended. Going back and reserving the full
  // size makes the strip take up exactly its own rectangle in the parent's layout.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(size);
}

namespace {

// A context for the strips alone: the interface's record is the one the
// caller keeps.
template <typename F>
void with_context(zem_gui::Context& context, EditorState& state, EditorUi& ui, ShellState& shell, F&& draw) {
  // The context lives only for the duration of draw, so nothing drawn may keep a reference to it.
  // ui.registry is dereferenced and must have been set, as editor_ui_new does.
  EditorContext ctx(*ui.registry, state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.set_gui(&context);
  draw(ctx);
}

}  // namespace

void header_panel(zem_gui::Context& context, EditorState& state, EditorUi& ui, ShellState& shell) {
  with_context(context, state, ui, shell, [](EditorContext& ctx) { header_panel(ctx); });
}

void status_bar_panel(zem_gui::Context& context, EditorState& state, EditorUi& ui, ShellState& shell) {
  with_context(context, state, ui, shell, [](EditorContext& ctx) { status_bar_panel(ctx); });
}

// Draws the left part of the header, then hands the right part to header_toolbar. The "header" id
// scope stays open across that call, so the toolbar's ids are nested in it.
void header_row(EditorContext& ctx) {
  zem_gui::Context& context = ctx.gui();
  EditorState& state = ctx.doc();
  EditorUi& ui = ctx.state<EditorUi>();
  const StripColors& c = strip_colors();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  Row row{context, min.y + size.y * 0.5f};
  ImGui::PushID("header");
  row.item("logo", [&] { logo_image(context, 30.0f); });
  ImGui::SameLine(0.0f, 4.0f);
  row.item("wordmark", [&] { label("Zem", zem_gui::Family::SemiBold, 21.0f, c.wordmark); });
  ImGui::SameLine(0.0f, 14.0f);
  // Save and the theme switch are part of this block too, so without a project only the logo, the
  // wordmark, the registered items and the toolbar are drawn.
  if (state.project) {
    row.item("project",
             [&] { label(state.project->config.project.title, zem_gui::Family::Proportional, 14.0f, c.muted); });
    ImGui::SameLine();
    row.item("arrow", [&] { label("\xE2\x80\xBA", zem_gui::Family::Proportional, 14.0f, c.muted); });
    ImGui::SameLine();
    row.item("scene", [&] { label(scene_file_name(state), zem_gui::Family::Proportional, 14.0f, c.strong); });
    // The mark for unsaved changes is held back during play, whatever the two scenes hold.
    if (!state.playing && scene_changed(state)) {
      ImGui::SameLine();
      row.item("unsaved", [&] {
        label("\xE2\x97\x8F", zem_gui::Family::Proportional, 9.0f, c.accent);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Unsaved changes");
      });
    }
    ImGui::SameLine(0.0f, 14.0f);
    row.item("save", [&] {
      const bool clicked = ImGui::Button("Save");
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", fmt::format("Save ({})", shortcut_hint(state.controls, Shortcut::Save)).c_str());
      mark_last_item("header_save");
      // The button has been marked by now, so a frame without a click can leave here.
      if (!clicked) return;
      // The document that takes the header's Save, else the scene's save
      // as its key would run it.
      if (const DocumentSpec* d = acting_document(ctx, DocumentAction::Save, ActionFrom::Header))
        run_document_action(ctx, *d, DocumentAction::Save);
      else
        run_key_commands(ctx, Shortcut::Save);
    });
    ImGui::SameLine();
    row.item("theme", [&] {
      const bool light = theme_is_light();
      const bool clicked = ImGui::Button(light ? "\xF0\x9F\x8C\x99" : "\xE2\x98\x80");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip(light ? "Switch to dark mode" : "Switch to light mode");
      mark_last_item("theme_toggle");
      if (clicked) {
        // `light` was read before the button was drawn, so this switches to the other theme.
        // Storing the choice is left to the queued SaveTheme action.
        apply_theme(context, !light);
        ui.actions.emplace_back(SaveTheme{});
      }
    });
  }
  slot_items(ctx, row, HeaderSlot::Left, true);
  // header_toolbar reads its right edge from the cursor, so it must be at the strip's top right
  // corner before the call.
  ImGui::SetCursorScreenPos(ImVec2(min.x + size.x, min.y));
  header_toolbar(ctx);
  ImGui::PopID();
}

void header_toolbar(EditorContext& ctx) {
  zem_gui::Context& context = ctx.gui();
  EditorState& state = ctx.doc();
  // Expects the cursor at the top right corner of the strip, and takes the strip's height from the
  // space left below it.
  const ImVec2 right_top = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetContentRegionAvail().y;
  // Besides avoiding id clashes, this keeps the stored sizes apart: Row keeps a float under an id,
  // while BackRow keeps an ImVec2.
  ImGui::PushID("toolbar");
  BackRow row{context, zem_gui::RightToLeftRow(right_top.x, right_top.y, 6.0f), right_top.y + height * 0.5f};
  // The first item drawn ends up furthest right. The calls run from Play to undo, so on screen the
  // row reads undo, redo, Project, New, the registered items, Play.
  row.item("play", [&] {
    const std::string hint = shortcut_hint(state.controls, Shortcut::Play);
    // The text changes with the play state, and with it the width; the items to the left follow
    // one frame later, when the new size has been stored.
    if (editor_button(state.playing ? "\xE2\x96\xA0  Stop" : "\xE2\x96\xB6  Play", hint).clicked) {
      if (state.playing)
        stop_play(state);
      else
        start_play(state);
    }
    mark_last_item("header_play");
  });
  slot_items(ctx, row, HeaderSlot::Right, false);
  row.item("new",
           [&] { menu_button(context, "+  New", "##header_new_menu", "header_new", [&] { menu_items(ctx, "New"); }); });
  row.item("project_menu", [&] {
    menu_button(context, "Project", "##project_menu", "project_menu", [&] { menu_items(ctx, "Project"); });
  });
  row.item("redo", [&] { history_button_of(ctx, true); });
  row.item("undo", [&] { history_button_of(ctx, false); });
  ImGui::PopID();
}

// Whether redo is possible is the caller's decision: history_button_of passes false for an empty
// stack or during play, and a disabled button never reaches redo.
void redo_button(bool available, EditorState& state) {
  bool clicked = false;
  history_button("\xE2\x86\xB7", "redo", fmt::format("Redo ({})", shortcut_hint(state.controls, Shortcut::Redo)),
                 available, clicked);
  mark_last_item("header_redo");
  if (clicked) redo(state);
}

void undo_button(bool available, EditorState& state) {
  bool clicked = false;
  history_button("\xE2\x86\xB6", "undo", fmt::format("Undo ({})", shortcut_hint(state.controls, Shortcut::Undo)),
                 available, clicked);
  mark_last_item("header_undo");
  if (clicked) undo(state);
}

// ---- Status bar ----

void status_bar_panel(EditorContext& ctx) {
  // As in header_panel, the rectangle is taken first and reserved at the end, whatever the row did
  // to the cursor.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  status_bar_row(ctx);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(size);
}

void status_bar_row(EditorContext& ctx) {
  zem_gui::Context& context = ctx.gui();
  EditorState& state = ctx.doc();
  const Figures& figures = ctx.figures();
  const StripColors& c = strip_colors();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  const zem_ecs::World& world = state.app->world;
  Row row{context, min.y + size.y * 0.5f};
  ImGui::PushID("status");
  std::string name;
  std::string badge;
  // The selection can outlive its object, so it is checked against the world before its name and
  // kind are read. With no selection or a dead one, the scene's file name is shown with a badge
  // for the play state.
  if (state.selection && world.is_alive(*state.selection)) {
    name = object_display_name(world, *state.selection);
    badge = std::string(object_kind_label(world, *state.selection));
  } else {
    name = scene_file_name(state);
    badge = state.playing ? "PLAYING" : "SCENE";
  }
  row.item("name", [&] { label(name, zem_gui::Family::SemiBold, 12.0f, c.strong); });
  ImGui::SameLine();
  row.item("badge", [&] {
    zem_gui::FrameStyle frame;
    frame.stroke = to_gui(c.badge_stroke);
    frame.stroke_width = 1.0f;
    frame.corners = zem_gui::Corners::all(4.0f);
    frame.inner = zem_gui::Margin{6.0f, 6.0f, 2.0f, 2.0f};
    zem_gui::frame(frame, [&] { label(badge, zem_gui::Family::SemiBold, 10.5f, c.badge_text); });
  });
  ImGui::SameLine();
  row.item("entities", [&] {
    label(fmt::format("{} entities", world.live_count()), zem_gui::Family::Proportional, 11.0f, c.muted);
  });
  ImGui::SameLine();
  row.item("fps", [&] {
    label(fmt::format("{:.0f} fps", figures.fps), zem_gui::Family::Proportional, 11.0f, c.muted);
    // Idle, the editor draws nothing at all: the figure keeps the rate of
    // the last frames it drew rather than sinking towards 0.
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s",
                        "Frames per second of the last frames drawn.\nThe views are drawn only when "
                        "something changes, so while idle this is the rate of the last frames.");
  });
  // The figures are optional, and without them the item and its spacing are both left out.
  if (figures.shadow_stats) {
    ImGui::SameLine();
    row.item("shadows", [&] {
      label(fmt::format("\xE2\x97\x90 {} volumes \xC2\xB7 {:.2f} ms", figures.shadow_stats->volumes,
                        figures.shadow_stats->gpu_ms),
            zem_gui::Family::Proportional, 11.0f, c.muted);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shadow_stats_tooltip(*figures.shadow_stats).c_str());
    });
  }
  // Same handover as in the header: shaders_button fills leftwards from the cursor's position.
  ImGui::SetCursorScreenPos(ImVec2(min.x + size.x, min.y));
  shaders_button(ctx);
  ImGui::PopID();
}

// The values are matched to the placeholders by position alone, so a new figure must be added at
// the same place in the text and in the argument list. Memory is given in units of 1024 x 1024
// bytes: 52428800 bytes show as 50.0 MB.
std::string shadow_stats_tooltip(const ShadowStats& s) {
  return fmt::format(
      "Volume shadows (main view)\n"
      "{} lights, {} casters\n"
      "{} volumes ({} cached, {} regenerated)\n"
      "{} triangles, {} draw calls, {} dispatches\n"
      "GPU {:.3f} ms \xC2\xB7 {:.1f} MB\n"
      "Culled: {} layer, {} range, {} distance, {} frustum, {} small\n"
      "Fallbacks: {} transparent, {} alpha-tested, {} budget, {} invalid, {} over light budget",
      s.lights, s.casters, s.volumes, s.cached, s.regenerated, s.triangles, s.draw_calls, s.dispatches, s.gpu_ms,
      static_cast<double>(s.memory_bytes) / 1048576.0, s.culled_layer, s.culled_range, s.culled_distance,
      s.culled_frustum, s.culled_small, s.fallback_transparent, s.fallback_alpha_tested, s.fallback_budget,
      s.fallback_invalid, s.over_light_budget);
}

void shaders_button(EditorContext& ctx) {
  zem_gui::Context& context = ctx.gui();
  EditorState& state = ctx.doc();
  const StripColors& c = strip_colors();
  // The right edge and the height are read from the cursor before any item is drawn, as in
  // header_toolbar.
  const ImVec2 right_top = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetContentRegionAvail().y;
  ImGui::PushID("status_group");
  BackRow row{context, zem_gui::RightToLeftRow(right_top.x, right_top.y, 6.0f), right_top.y + height * 0.5f};
  // The registered items are split around the hint. Those ordered below kStatusHintOrder are drawn
  // first and so stand to its right, the others follow further down and stand to its left.
  slot_items(ctx, row, HeaderSlot::StatusBar, false, INT_MIN, kStatusHintOrder);
  // The hint about releasing input appears only when the game is running and also holds the
  // keyboard; otherwise the key for the shortcut list is shown.
  const std::string hint =
      state.playing && ctx.view().game_keyboard
          ? fmt::format("{} release input \xC2\xB7 {} stop", shortcut_hint(state.controls, Shortcut::Release),
                        shortcut_hint(state.controls, Shortcut::Play))
          : fmt::format("{} shortcuts", shortcut_hint(state.controls, Shortcut::Help));
  row.item("hint", [&] {
    label(hint, zem_gui::Family::Proportional, 11.0f, c.muted);
    ImGui::SameLine(0.0f, 6.0f);
    // An empty item 6 pixels after the text widens the group by that much, which leaves a gap on
    // the hint's right side.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  });
  // Starts at the bound where the first call stopped, so an item ordered exactly at
  // kStatusHintOrder is drawn here and only here.
  slot_items(ctx, row, HeaderSlot::StatusBar, false, kStatusHintOrder);
  ImGui::PopID();
}

}  // namespace zem_editor
