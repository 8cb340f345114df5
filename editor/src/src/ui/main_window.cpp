#include "zem_editor/ui/main_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "zem_editor/ui/header.hpp"
#include "zem_editor/ui/keyboard_commands.hpp"
#include "zem_editor/ui/mcp_consent.hpp"
#include "zem_editor/ui/popups.hpp"
#include "zem_editor/ui_actions.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/scene_pointer.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/file_import.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

struct Margins {
  float left, right, top, bottom;
};

// The line along a docked panel's inner edge, one pixel wide just outside
// the panel, so that a panel of size n leaves n pixels before its line.
struct Separator {
  ImRect line;
};

Separator inner_edge(const ImRect& r, zem_gui::Side side) {
  switch (side) {
    case zem_gui::Side::Top:
      return {ImRect(r.Min.x, r.Max.y, r.Max.x, r.Max.y + 1.0f)};
    case zem_gui::Side::Bottom:
      return {ImRect(r.Min.x, r.Min.y - 1.0f, r.Max.x, r.Min.y)};
    case zem_gui::Side::Left:
      return {ImRect(r.Max.x, r.Min.y, r.Max.x + 1.0f, r.Max.y)};
    case zem_gui::Side::Right:
      break;
  }
  return {ImRect(r.Min.x - 1.0f, r.Min.y, r.Min.x, r.Max.y)};
}

// Draws the lines above everything the dock's panels hold, in a layer of
// their own that takes no input.
void draw_separators(const std::vector<Separator>& lines, const ImRect& screen) {
  ImGui::SetCursorScreenPos(screen.Min);
  ImGui::BeginChild("##separators", screen.GetSize(), false,
                    ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 color = to_gui(palette(theme_is_light()).border);
  for (const Separator& s : lines) list->AddRectFilled(s.line.Min, s.line.Max, color);
  ImGui::EndChild();
}

// One docked panel: its fill (none when `fill` is 0) and its contents clipped to the rectangle less the margins.
template <typename F>
void dock_panel(const char* id, const ImRect& rect, ImU32 fill, Margins m, F&& contents) {
  if (fill != 0) ImGui::GetWindowDrawList()->AddRectFilled(rect.Min, rect.Max, fill);
  const ImVec2 min(rect.Min.x + m.left, rect.Min.y + m.top);
  const ImVec2 size(std::max(rect.GetWidth() - m.left - m.right, 1.0f),
                    std::max(rect.GetHeight() - m.top - m.bottom, 1.0f));
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  const bool shown = ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoBackground);
  // Only the panel's own window goes without padding: tooltips and menus
  // opened inside keep the theme's.
  ImGui::PopStyleVar(2);
  if (shown) contents();
  ImGui::EndChild();
}

// A card inside a panel: faint fill, a 1 px border, corner radius 8.
template <typename F>
void card(const char* id, Margins m, F&& contents) {
  const Palette& p = palette(theme_is_light());
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect rect(min, ImVec2(min.x + avail.x, min.y + avail.y));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(rect.Min, rect.Max, to_gui(p.faint_fill), 8.0f);
  list->AddRect(rect.Min, rect.Max, to_gui(p.border), 8.0f, 0, 1.0f);
  dock_panel(id, rect, 0, m, contents);
}

double seconds_since(MonotonicTime then, MonotonicTime now) {
  // A clock that runs backwards counts as no time passed.
  return std::max(std::chrono::duration<double>(now - then).count(), 0.0);
}

void status_notice(EditorState& state, MonotonicTime now, ImVec2 screen) {
  if (!state.status) return;
  if (seconds_since(state.status->set_at, now) > kNoticeSeconds) {
    state.status.reset();
    return;
  }
  const std::string text = state.status->text;
  show_styled_frame_main(zem_gui::Area{"notice", ImVec2(screen.x * 0.5f, 76.0f), ImVec2(0.5f, 0.0f)},
                         [&] { status_toast_text(text); });
  zem_gui::Context::current().request_repaint(0.25);
}

void import_dropped(EditorContext& ctx, const std::vector<std::string>& dropped) {
  EditorState& state = ctx.doc();
  const ViewRecord& view = ctx.view();
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const ImRect& rect = view.view_rect;
  const bool in_view = ImGui::IsMousePosValid(&pointer) && !state.playing && pointer.x >= rect.Min.x &&
                       pointer.x <= rect.Max.x && pointer.y >= rect.Min.y && pointer.y <= rect.Max.y;
  for (const std::string& path : dropped) {
    auto imported = import_files(state, path);
    if (!imported) {
      report_error(state, std::move(imported.error()));
      continue;
    }
    // A file dropped on the Scene View becomes an object at the ground
    // point under the pointer, as its kind places it.
    if (!*imported || !in_view) continue;
    drop_in_view(ctx, **imported, ground_point_under_pointer(view, pointer));
  }
}

// The features' frame hooks of one phase; true when one of them in the
// background phase found something new to show.
bool run_frame_hooks(EditorContext& ctx, FramePhase phase) {
  bool any = false;
  for (const FrameHook* hook : ctx.registry().frame_hooks())
    if (hook->phase == phase && hook->run(ctx)) any = true;
  return any;
}

// The panels of one slot shown now, in their order.
std::vector<const PanelSpec*> shown_panels(EditorContext& ctx, PanelSlot slot) {
  std::vector<const PanelSpec*> shown;
  for (const PanelSpec* p : ctx.registry().panels())
    if (p->slot == slot && ctx.shown(*p)) shown.push_back(p);
  return shown;
}

// The first open document that draws its own panel in that side's place.
const DocumentSpec* side_document(const EditorContext& ctx, PanelSlot slot) {
  for (const DocumentSpec* d : ctx.registry().documents())
    if ((slot == PanelSlot::Left ? d->left : d->right) && d->is_open(ctx)) return d;
  return nullptr;
}

bool any_document_hides_bottom_panels(const EditorContext& ctx) {
  return std::ranges::any_of(ctx.registry().documents(),
                             [&](const DocumentSpec* d) { return d->hides_bottom_panels && d->is_open(ctx); });
}

bool any_document_covers_game_interface(const EditorContext& ctx) {
  return std::ranges::any_of(ctx.registry().documents(),
                             [&](const DocumentSpec* d) { return d->covers_game_interface && d->is_open(ctx); });
}

void draw_side_panel(EditorContext& ctx, const PanelSpec& panel, PanelSlot slot) {
  if (panel.gives_way_to_document) {
    if (const DocumentSpec* d = side_document(ctx, slot)) return (slot == PanelSlot::Left ? d->left : d->right)(ctx);
  }
  panel.draw(ctx);
}

// A side dock's contents: the tabs of its panels when more than one shows,
// then the one picked (the first shown while the pick is hidden).
void side_dock_contents(EditorContext& ctx, PanelSlot slot) {
  std::vector<const PanelSpec*> slot_panels;
  for (const PanelSpec* p : ctx.registry().panels())
    if (p->slot == slot) slot_panels.push_back(p);
  const std::vector<const PanelSpec*> shown = shown_panels(ctx, slot);
  if (shown.empty()) return;
  // Only the left dock keeps a picked tab; a hidden pick shows the first
  // panel shown without forgetting the pick.
  ShellState& shell = ctx.state<ShellState>();
  std::size_t kept = slot == PanelSlot::Left ? static_cast<std::size_t>(shell.left_tab) : 0;
  const auto pick = [&](std::size_t i) {
    kept = i;
    if (slot == PanelSlot::Left) shell.left_tab = static_cast<LeftTab>(i);
  };
  const auto index_of = [&](const PanelSpec* p) {
    return static_cast<std::size_t>(std::ranges::find(slot_panels, p) - slot_panels.begin());
  };
  const auto picked = [&] {
    return kept < slot_panels.size() && ctx.shown(*slot_panels[kept]) ? kept : index_of(shown.front());
  };
  if (shown.size() > 1) {
    bool first = true;
    for (const PanelSpec* p : shown) {
      const std::size_t i = index_of(p);
      if (!std::exchange(first, false)) ImGui::SameLine();
      const std::string title(p->title);
      if (selectable_tab(title.c_str(), i == picked(), p->dock)) pick(i);
      if (!p->opens_for_drag.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        const std::string payload(p->opens_for_drag);
        if (const ImGuiPayload* drag = ImGui::GetDragDropPayload(); drag && drag->IsDataType(payload.c_str())) pick(i);
      }
    }
    ImGui::Separator();
  }
  draw_side_panel(ctx, *slot_panels[picked()], slot);
}

// The first panel of a slot, whose sizes the slot's dock takes.
const PanelSpec* first_panel(const EditorContext& ctx, PanelSlot slot) {
  for (const PanelSpec* p : ctx.registry().panels())
    if (p->slot == slot) return p;
  return nullptr;
}

void central_area(EditorContext& ctx, const ImRect& area, std::vector<Separator>& lines) {
  zem_gui::Dock dock(ctx.gui(), area);
  const Margins bottom_margins{0.0f, 0.0f, 8.0f, 0.0f};
  // The bottom panels stack upwards from the window's edge, the last in
  // order lowest; an open document may hide them all until it closes.
  if (!any_document_hides_bottom_panels(ctx)) {
    std::vector<const PanelSpec*> bottom = shown_panels(ctx, PanelSlot::Bottom);
    for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) {
      const PanelSpec& p = **it;
      const PanelSizes sizes = p.sizes_for ? p.sizes_for(ctx, dock.remaining().GetHeight()) : p.sizes;
      const std::string id(p.dock);
      const ImRect r = dock.take(id.c_str(), zem_gui::Side::Bottom, sizes.size, true, sizes.min,
                                 sizes.max > 0.0f ? sizes.max : 10000.0f);
      lines.push_back(inner_edge(r, zem_gui::Side::Bottom));
      dock_panel(id.c_str(), r, 0, bottom_margins, [&] {
        if (p.card_inset <= 0.0f) return p.draw(ctx);
        const std::string card_id = id + "_card";
        card(card_id.c_str(), {p.card_inset, p.card_inset, 10.0f, 10.0f}, [&] { p.draw(ctx); });
      });
    }
  }
  // The centre takes what is left, at least its smallest size.
  for (const PanelSpec* p : shown_panels(ctx, PanelSlot::Centre)) {
    const float h = std::max(dock.remaining().GetHeight(), p->sizes.min);
    const std::string id(p->dock);
    const ImRect r = dock.take(id.c_str(), zem_gui::Side::Top, h);
    dock_panel(id.c_str(), r, 0, {0.0f, 0.0f, 0.0f, 0.0f}, [&] { central_view_contents(ctx, *p); });
  }
}

// The dock: header, status bar, left and right docks and the central area,
// then the guard that keeps one view open.
void dock_layout(EditorContext& ctx) {
  const ShellState& shell = ctx.state<ShellState>();
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImRect screen(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
  const ImU32 fill = to_gui(palette(theme_is_light()).panel_fill);
  const std::vector<const PanelSpec*>& panels = ctx.registry().panels();
  std::vector<char> before;
  for (const PanelSpec* p : panels) before.push_back(ctx.shown_flag(*p));

  zem_gui::Dock dock(gui, screen);
  const Margins strip{28.0f, 28.0f, 0.0f, 0.0f};
  std::vector<Separator> lines;
  // The panels' fills, so that a theme switched from the header recolours
  // the fills drawn before it: the frame shows one theme throughout.
  const bool light_before = theme_is_light();
  std::vector<std::pair<ImDrawList*, int>> fills;
  const auto note_fill = [&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    fills.emplace_back(list, list->VtxBuffer.Size);
  };
  const ImRect header = dock.take("header", zem_gui::Side::Top, 64.0f);
  lines.push_back(inner_edge(header, zem_gui::Side::Top));
  note_fill();
  dock_panel("header", header, fill, strip, [&] { header_panel(ctx); });
  const ImRect status_bar = dock.take("status_bar", zem_gui::Side::Bottom, 40.0f);
  lines.push_back(inner_edge(status_bar, zem_gui::Side::Bottom));
  note_fill();
  dock_panel("status_bar", status_bar, fill, strip, [&] { status_bar_panel(ctx); });
  zem_gui::mark_widget(gui, "status_bar", status_bar);
  // The side docks slide in and out; their contents show once settled. The
  // left one opens and closes as a whole, the right one with its panels.
  if (const PanelSpec* first = first_panel(ctx, PanelSlot::Left)) {
    const PanelSizes& s = first->sizes;
    if (const auto left =
            dock.take_sliding("hierarchy", zem_gui::Side::Left, shell.left_dock_open, s.size, true, s.min, s.max)) {
      lines.push_back(inner_edge(left->rect, zem_gui::Side::Left));
      note_fill();
      dock_panel("hierarchy", left->rect, fill, {20.0f, 6.0f, 0.0f, 8.0f}, [&] {
        if (left->settled)
          card("hierarchy_card", {12.0f, 12.0f, 12.0f, 12.0f}, [&] { side_dock_contents(ctx, PanelSlot::Left); });
      });
    }
  }
  if (const PanelSpec* first = first_panel(ctx, PanelSlot::Right)) {
    const PanelSizes& s = first->sizes;
    const bool shown = !shown_panels(ctx, PanelSlot::Right).empty();
    if (const auto right = dock.take_sliding("inspector", zem_gui::Side::Right, shown, s.size, true, s.min, s.max)) {
      lines.push_back(inner_edge(right->rect, zem_gui::Side::Right));
      note_fill();
      dock_panel("inspector", right->rect, fill, {6.0f, 20.0f, 0.0f, 8.0f}, [&] {
        if (right->settled)
          card("inspector_card", {12.0f, 12.0f, 12.0f, 12.0f}, [&] { side_dock_contents(ctx, PanelSlot::Right); });
      });
    }
  }
  note_fill();
  dock_panel("central", dock.remaining(), fill, {6.0f, 6.0f, 0.0f, 8.0f}, [&] {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    central_area(ctx, ImRect(min, ImVec2(min.x + avail.x, min.y + avail.y)), lines);
  });
  draw_separators(lines, screen);
  if (theme_is_light() != light_before) {
    const ImU32 now = to_gui(palette(theme_is_light()).panel_fill);
    for (const auto& [list, start] : fills)
      for (int i = start; i < std::min(start + 4, list->VtxBuffer.Size); ++i) list->VtxBuffer[i].col = now;
  }

  // Drawing may have closed a view; the last one shown stays.
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (panels[i]->title.empty()) continue;
    bool& flag = ctx.shown_flag(*panels[i]);
    if (before[i] && !flag && ctx.shown_views() == 0) {
      flag = true;
      set_status_text(state, "Keep at least one view open.");
    }
  }
  if (shown_panels(ctx, PanelSlot::Centre).empty()) reset_hidden_view(ctx.view());
}

}  // namespace

void build_main_ui(EditorContext& ctx, MainFrameInput input) {
  EditorState& state = ctx.doc();
  EditorUi& ui = ctx.state<EditorUi>();
  // The popups open as the frame begins: one opened during it gets its
  // window from the frame driver before it is drawn.
  const std::vector<const PopupSpec*> popups = ctx.open_popups();
  load_project_circuits(state);
  if (state.selection != ui.last_selection) {
    for (const ProjectHooks* hooks : ctx.registry().project_hooks())
      if (hooks->selection_changed) hooks->selection_changed(ctx);
  }
  ui.last_selection = state.selection;
  // With no view left the central one comes back.
  if (ctx.shown_views() == 0) {
    if (const PanelSpec* centre = first_panel(ctx, PanelSlot::Centre)) ctx.shown_flag(*centre) = true;
  }
  // The keys go to a popup that takes them all (a wizard, a binding being
  // captured) instead.
  if (std::ranges::none_of(popups, [&](const PopupSpec* p) { return p->takes_keys && p->takes_keys(ctx); }))
    main_window_keyboard_commands(ctx);
  import_dropped(ctx, input.dropped_files);
  run_frame_hooks(ctx, FramePhase::BeforePanels);
  dock_layout(ctx);
  run_frame_hooks(ctx, FramePhase::OverPanels);
  status_notice(state, input.now, ImGui::GetMainViewport()->Size);
  if (!ctx.state<ShellState>().popup_windows_open) {
    for (const PopupSpec* popup : popups) popup_window_ui(ctx, *popup);
  }
  run_frame_hooks(ctx, FramePhase::AfterPanels);
  // What the popups did last: a central view they hid takes the keyboard
  // from a running game before the application reads the view (as a
  // Preview they opened does, in its feature's hook).
  if (shown_panels(ctx, PanelSlot::Centre).empty()) reset_hidden_view(ctx.view());
}

void build_main_ui(zem_gui::Context& gui, EditorState& state, EditorUi& ui, ShellState& shell, ViewRecord& view,
                   MainFrameInput input) {
  EditorContext ctx(*ui.registry, state);
  lend_ui(ctx, ui);
  ctx.lend_state(shell);
  ctx.lend_state(view);
  ctx.set_gui(&gui);
  build_main_ui(ctx, std::move(input));
}

namespace {

// The renderer's volume figures as the status bar counts them: a volume is
// a caster set drawn, from the cache or extruded anew.
ShadowStats shadow_stats_of(const zem_render::vulkan::ShadowStatistics& s) {
  ShadowStats out;
  out.lights = s.lights;
  out.casters = s.casters;
  out.volumes = std::uint64_t{s.sets_cached} + s.sets_built;
  out.cached = s.sets_cached;
  out.regenerated = s.sets_built;
  out.triangles = s.triangles;
  out.draw_calls = s.draws;
  out.dispatches = s.dispatches;
  out.gpu_ms = s.gpu_ms;
  out.memory_bytes = s.gpu_bytes;
  out.culled_layer = s.rejected_layers;
  out.culled_range = s.rejected_reach;
  out.culled_distance = s.rejected_distance;
  out.culled_frustum = s.rejected_hidden;
  out.culled_small = s.rejected_small;
  out.fallback_budget = s.over_budget;
  out.fallback_invalid = s.invalid_bounds;
  return out;
}

class MainWindowInterface final : public EditorInterface {
public:
  MainWindowInterface(EditorUi ui, ShellState shell)
      : ctx_(*ui.registry), ui_(install_ui(ctx_, std::move(ui))), shell_(ctx_.install_state(std::move(shell))) {}

  void build_main_ui(zem_gui::Context& gui, EditorApp& app) override {
    EditorContext& ctx = context(app.state, &gui);
    MainFrameInput input{app.now(), {}};
    if (app.gui_window_state) input.dropped_files = app.gui_window_state->take_drops();
    Figures& figures = ctx.figures();
    figures.fps = app.figures.fps;
    if (figures.gpu_name.empty()) figures.gpu_name = app.figures.device_name;
    shell_.popup_windows_open = app.figures.popups_open;
    figures.popup_windows = app.figures.popups_open;
    figures.shadow_stats.reset();
    if (app.figures.shadow_stats) figures.shadow_stats = shadow_stats_of(*app.figures.shadow_stats);
    ViewRecord& view = ctx.view();
    view.scene_image = app.figures.scene_texture;
    view.camera_preview.image = app.figures.preview_texture;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##main_window", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(2);
    zem_editor::build_main_ui(ctx, std::move(input));
    if (app.mcp_consent && !shell_.popup_windows_open) {
      if (auto answer = mcp_consent_dialog(gui, *app.mcp_consent)) app.answer_mcp_consent(*answer);
    }
    ImGui::End();
    app.views.scene_view_rect = view.view_rect;
    app.views.scene_width = view.view_pixel_size[0];
    app.views.scene_height = view.view_pixel_size[1];
    app.views.game_input = view.game_keyboard;
    app.views.draft_over_game = app.state.playing && any_document_covers_game_interface(ctx);
    app.views.preview_camera = view.camera_preview.request;
    app.views.preview_shown = view.camera_preview.request.has_value();
    app.views.preview_width = view.camera_preview.pixel_size[0];
    app.views.preview_height = view.camera_preview.pixel_size[1];
  }
  std::vector<const PopupSpec*> open_popups() const override { return ctx_.open_popups(); }
  void popup_window_ui(zem_gui::Context& gui, EditorApp& app, const PopupSpec& popup) override {
    popup_window_contents(context(app.state, &gui), popup);
  }
  void close_popup(const PopupSpec& popup, EditorState& state) override { context(state, nullptr).close(popup); }
  void apply_ui_actions(EditorApp& app) override {
    zem_editor::apply_ui_actions(app, ui_, shell_);
    for (AppAction& action : ctx_.take_actions()) action(app);
  }
  // The feature that keeps the list gives it; without one the application
  // reads the settings folder's.
  std::vector<std::filesystem::path>* recent_projects() override {
    for (const ProjectHooks* hooks : ctx_.registry().project_hooks())
      if (hooks->recent_projects) return hooks->recent_projects(ctx_);
    return nullptr;
  }
  void apply_startup_options(const StartupOptions& options, EditorState& state) override {
    EditorContext& ctx = context(state, nullptr);
    for (const ProjectHooks* hooks : ctx.registry().project_hooks())
      if (hooks->startup) hooks->startup(ctx, options);
  }
  bool ready_to_close(EditorState& state) override {
    EditorContext& ctx = context(state, nullptr);
    // Every document and feature is asked in turn; the first that keeps
    // the window open stops the rest.
    for (const DocumentSpec* document : ctx.registry().documents())
      if (document->ready_to_close && !document->ready_to_close(ctx)) return false;
    for (const ProjectHooks* hooks : ctx.registry().project_hooks())
      if (hooks->ready_to_close && !hooks->ready_to_close(ctx)) return false;
    return true;
  }
  bool poll_background(EditorApp& app) override {
    return run_frame_hooks(context(app.state, nullptr), FramePhase::Background);
  }
  ViewRecord& view_record() override { return ctx_.view(); }

private:
  // The context over the application's document, drawing into `gui` (none
  // outside a frame).
  EditorContext& context(EditorState& doc, zem_gui::Context* gui) {
    ctx_.set_doc(doc);
    ctx_.set_gui(gui);
    return ctx_;
  }

  EditorContext ctx_;
  EditorUi& ui_;
  ShellState& shell_;
};

}  // namespace

std::unique_ptr<EditorInterface> main_window_interface(EditorUi ui, ShellState shell) {
  return std::make_unique<MainWindowInterface>(std::move(ui), std::move(shell));
}

}  // namespace zem_editor
