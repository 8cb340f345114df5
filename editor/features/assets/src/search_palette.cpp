/*
 * Draws the header's search field and, while it holds text, a floating list of matching objects,
 * project files, views, Circuits and components. On each frame search_palette first lets
 * project_search_bar edit the shared SearchRecord, then trims and lowercases the text and asks
 * cached_results for matches, which runs search_results again only when something in its key
 * changed. A click in the list is only noted during drawing. It is carried out once the list is
 * closed, and the text is then cleared so the list goes away.
 */
#include "zem_editor_assets/search_palette.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_assets/asset_links.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/panel_input.hpp"
#include "zem_editor_kit/search_words.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/view.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

namespace {

// Indexed by the value of SearchFilterKind: the filter row and the bar both cast between index and
// kind, so the order here has to follow the enum.
constexpr std::array<std::string_view, 7> kKindLabels{"All",   "Objects",  "Assets",    "Scenes",
                                                      "Views", "Circuits", "Components"};

// Whether the kind choice keeps a category.
bool kind_keeps(SearchFilterKind kind, std::string_view category) {
  switch (kind) {
    case SearchFilterKind::All:
      return true;
    case SearchFilterKind::Objects:
      return category == "Object";
    case SearchFilterKind::Assets:
      return category == "Asset" || category == "Scene" || category == "Script";
    case SearchFilterKind::Scenes:
      return category == "Scene";
    case SearchFilterKind::Views:
      return category == "View";
    case SearchFilterKind::Circuits:
      return category == "Circuit";
    case SearchFilterKind::Components:
      return category == "Component";
  }
  // Reached only by a value outside the enumerators, which then keeps nothing.
  return false;
}

// Decides by the end of the path alone. ".xui" does not end in ".x", so testing for Script first
// does not catch interface files. A bare ".x" counts as a Script, while the single character "x"
// is an Asset.
std::string_view file_category(std::string_view path) {
  if (path.size() > 6 && path.ends_with(".zscene")) return "Scene";
  if (path.size() < 2) return "Asset";
  if (path.ends_with(".x")) return "Script";
  if (path.size() > 3 && path.ends_with(".xui")) return "Interface";
  return "Asset";
}

// Picks the case carry_out_search_result will run for a file. A category without a case of its own
// falls back to Asset.
ResultKind file_result_kind(std::string_view category) {
  if (category == "Scene") return ResultKind::Scene;
  if (category == "Script") return ResultKind::Script;
  if (category == "Interface") return ResultKind::Interface;
  return ResultKind::Asset;
}

// Gathers results in order, keeping those the kind choice accepts, until
// the list is full.
class Gatherer {
public:
  // The words are held as views, so the text behind the query has to outlive the Gatherer.
  Gatherer(std::string_view query, SearchFilterKind kind) : words_(filter_words(query)), kind_(kind) {}

  // One limit covers all categories together, so results gathered early can leave no room for
  // later ones.
  bool full() const { return results_.size() >= kMaxSearchResults; }
  bool wants(std::string_view category) const { return !full() && kind_keeps(kind_, category); }

  // The query's words a second text leaves for the first to hold.
  std::vector<std::string_view> left_by(std::string_view second) const {
    // For the query "object lamp" and the second text "object entity", only "lamp" is left for an
    // object's name to hold.
    return words_not_in(words_, lowercase_text(second));
  }
  bool holds(const std::vector<std::string_view>& left, std::string_view text) {
    return all_words_in_any_case(left, text, lowered_);
  }
  // Does not check the limit itself: callers ask full() or wants() before each add.
  void add(SearchResult result) { results_.push_back(std::move(result)); }
  // Moves the list out, so it has to be the last call on a Gatherer.
  std::vector<SearchResult> take() { return std::move(results_); }

private:
  std::vector<std::string_view> words_;
  SearchFilterKind kind_;
  // Scratch text for holds, kept as a member so that its storage can be reused from one candidate
  // to the next. It is the reason holds is not const.
  std::string lowered_;
  std::vector<SearchResult> results_;
};

// The Project menu's row that opens the Circuit Manager; null when no
// feature gives one.
const MenuEntry* circuit_manager_entry(const EditorContext& ctx) {
  // The mark is the only link to that row. If it changed there, the manager would drop out of the
  // results and carrying it out would do nothing.
  for (const MenuEntry* entry : ctx.registry().menu_entries())
    if (entry->mark == "menu_circuit_manager") return entry;
  return nullptr;
}

// The palette's colours: its box over the header, the list of results
// under it, and the two lines of a result.
struct PaletteColours {
  Rgba box_fill, box_stroke, popup_fill, popup_stroke, strong, muted;
};
// The values fill the fields by position and share one type, so a swapped pair would still compile
// and only show as wrong colours.
PaletteColours palette_colours() {
  return {theme_colour(ColourRole::PanelFill),  theme_colour(ColourRole::Border),
          theme_colour(ColourRole::FaintFill),  theme_colour(ColourRole::Border),
          theme_colour(ColourRole::StrongText), theme_colour(ColourRole::CaptionText)};
}

// What the results depend on. The scene's objects are known by the World,
// its live count and the changes to names, as the Objects panel knows them.
struct ResultsKey {
  // Compared by address only and never followed, so a pointer left from an earlier world does no
  // harm here.
  const zem_ecs::World* world = nullptr;
  std::uint64_t live = 0;
  // Catches renames, which leave the live count as it was.
  std::uint64_t names = 0;
  std::vector<std::string> files;
  std::vector<std::string> circuits;
  // Tells an open project without Circuits from no project at all, since both give an empty list
  // of Circuits.
  bool project = false;
  std::string query;
  SearchFilterKind kind = SearchFilterKind::All;
};

struct ResultsCache {
  ResultsKey key;
  std::vector<SearchResult> results;
  // False until the first search, so a fresh cache is never taken for a match of an empty key.
  bool valid = false;
};

// The results of this frame: the last ones while nothing they come from
// changed, so a large scene costs a comparison per frame, not a search.
const std::vector<SearchResult>& cached_results(const EditorContext& ctx, std::string_view query,
                                                SearchFilterKind kind) {
  zem_gui::Context& gui = ctx.gui();
  const EditorState& state = ctx.doc();
  // The cache lives in the GUI context under this id, so it lasts between frames, and writing
  // through the reference updates the stored copy.
  ResultsCache& cache = gui.get_or<ResultsCache>(ImHashStr("palette_results_cache"), ResultsCache{});
  const zem_ecs::World& world = state.app->world;
  std::vector<std::string> circuits;
  if (state.project)
    for (const zem_circuit::Manifest& m : load_project_circuits(state)) circuits.push_back(m.circuit.name);
  // The validity flag comes first, then the comparisons. Files and Circuit names are compared by
  // content, so replacing a list with an equal one does not cause a search.
  const bool same = cache.valid && cache.key.world == &world && cache.key.live == world.live_count() &&
                    cache.key.names == world.changes<zem_scene::Name>() && cache.key.files == state.files &&
                    cache.key.circuits == circuits && cache.key.project == state.project.has_value() &&
                    cache.key.query == query && cache.key.kind == kind;
  if (!same) {
    // The file list is copied only when it changed: typing changes the
    // query alone.
    if (cache.key.files != state.files) cache.key.files = state.files;
    cache.key.world = &world;
    cache.key.live = world.live_count();
    cache.key.names = world.changes<zem_scene::Name>();
    // Moved only now, because the comparison above still needed the list.
    cache.key.circuits = std::move(circuits);
    cache.key.project = state.project.has_value();
    cache.key.query = std::string(query);
    cache.key.kind = kind;
    cache.results = search_results(ctx, query, kind);
    cache.valid = true;
  }
  return cache.results;
}

}  // namespace

bool palette_matches(std::string_view query, std::string_view text, std::string_view category) {
  return filter_words_match(query, text, category);
}

// The order of the blocks is the order of the list: objects, files, views, Circuits, components.
// Each block removes the query words its category name already covers, then looks for the rest in
// each candidate's own text.
std::vector<SearchResult> search_results(const EditorContext& ctx, std::string_view query, SearchFilterKind kind) {
  const EditorState& state = ctx.doc();
  Gatherer g(query, kind);
  const zem_ecs::World& world = state.app->world;
  if (g.wants("Object")) {
    // Either word finds objects by category, whichever of the two names a user knows them by.
    const auto left = g.left_by("object entity");
    for (const auto& [entity, name] : world.iter<zem_scene::Name>()) {
      if (g.full()) break;
      // An object with an empty name is both shown and searched as "Entity".
      const std::string_view title = name.text.empty() ? std::string_view("Entity") : std::string_view(name.text);
      if (g.holds(left, title))
        g.add({std::string(title), "Object", "Select in the scene", ResultKind::Object, entity});
    }
  }
  using K = SearchFilterKind;
  // Skips the walk over the files for the kinds that can keep none of them. The test per file
  // below still decides for the other kinds.
  if (!g.full() && kind != K::Objects && kind != K::Views && kind != K::Circuits && kind != K::Components) {
    // Has to list every category file_category can return: the index found below is used
    // unchecked, and a missing one would point past the end of the array.
    constexpr std::array<std::string_view, 4> kFileCategories{"Scene", "Script", "Interface", "Asset"};
    std::array<std::vector<std::string_view>, 4> left;
    // Worked out once per category instead of once per file, as the category's words do not depend
    // on the path.
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = g.left_by(kFileCategories[i]);
    for (const std::string& path : state.files) {
      if (g.full()) break;
      const std::string_view category = file_category(path);
      if (!g.wants(category)) continue;
      const auto at = std::ranges::find(kFileCategories, category) - kFileCategories.begin();
      // The whole path is searched, so a folder's name finds the files in it. For "scripts/a.x"
      // the category is Script, which makes the index 1.
      if (g.holds(left[static_cast<std::size_t>(at)], path))
        g.add({path, category, "Open project item", file_result_kind(category), path});
    }
  }
  if (g.wants("View")) {
    const auto left = g.left_by("View");
    // The panels of the View menu, by their own titles.
    for (const PanelSpec* view : ctx.registry().panels())
      if (!view->title.empty() && !g.full() && g.holds(left, view->title))
        g.add({std::string(view->title), "View", "Open editor view", ResultKind::View, view});
  }
  if (g.wants("Circuit")) {
    const auto left = g.left_by("Circuit");
    const MenuEntry* manager = circuit_manager_entry(ctx);
    // Offered without a project too, and a menu row with no enabled check counts as enabled. The
    // empty payload is what later tells the manager from a project's Circuit.
    if (manager && (!manager->enabled || manager->enabled(ctx)) && g.holds(left, "Circuit Manager"))
      g.add({"Circuit Manager", "Circuit", "Manage installed and available Circuits", ResultKind::Circuit, {}});
    // These carry the Circuit's id as payload, because the settings are opened by id and not by
    // the name shown.
    if (state.project) {
      for (const zem_circuit::Manifest& m : load_project_circuits(state)) {
        if (!g.full() && g.holds(left, m.circuit.name))
          g.add({m.circuit.name, "Circuit", fmt::format("Open the {} Circuit settings", m.circuit.name),
                 ResultKind::Circuit, m.circuit.id});
      }
    }
  }
  if (g.wants("Component")) {
    const auto left = g.left_by("Component");
    // The Add component menu's rows, so both offer the same.
    for (const ComponentSpec* row : ctx.registry().components())
      if (!g.full() && g.holds(left, row->label))
        g.add({std::string(row->label), "Component", "Add to the selected object", ResultKind::Component, row});
  }
  return g.take();
}

// Each case reads the payload type that search_results stores for its kind, so the two functions
// have to change together.
void carry_out_search_result(EditorContext& ctx, const SearchResult& result) {
  EditorState& state = ctx.doc();
  switch (result.kind) {
    case ResultKind::Object: {
      const auto* entity = std::get_if<zem_ecs::Entity>(&result.payload);
      // The list may come from an earlier frame's search, so the entity can be gone by the time it
      // is clicked.
      if (!entity || !state.app->world.is_alive(*entity)) return;
      // Set before framing, because frame_selection is handed the state and not the entity.
      state.selection = *entity;
      frame_selection(ctx.view().camera, state);
      return;
    }
    case ResultKind::Scene: {
      const auto* path = std::get_if<std::string>(&result.payload);
      if (!path) return;
      // One result runs through both steps: if saving fails, the open is skipped and the current
      // scene stays. The camera moves only after a successful open, and an error from either step
      // is reported once at the end.
      zem::Result<void> opened = save_scene_if_changed(state);
      if (opened) opened = open_scene(state, *path);
      if (opened) frame_all(ctx.view().camera, state);
      if (!opened) report_error(state, std::move(opened.error()));
      return;
    }
    case ResultKind::Script:
    case ResultKind::Asset:
      if (const auto* path = std::get_if<std::string>(&result.payload)) ctx.open_path(*path);
      return;
    case ResultKind::Interface: {
      // As the Assets panel opens one: by its kind's own opener when a
      // feature gives one.
      const auto* path = std::get_if<std::string>(&result.payload);
      if (!path) return;
      // The condition passes over rows without an opener, so a row that is found can be called
      // directly.
      if (const AssetKindSpec* kind = ctx.registry().find_asset_kind(
              AssetKind::Interface, [](const AssetKindSpec& r) { return r.open != nullptr; }))
        return kind->open(ctx, *path);
      ctx.open_path(*path);
      return;
    }
    case ResultKind::View:
      if (const auto* view = std::get_if<const PanelSpec*>(&result.payload)) ctx.toggle(**view);
      return;
    case ResultKind::Circuit:
      // A Circuit's own result carries its id; the manager's carries none.
      if (const auto* id = std::get_if<std::string>(&result.payload)) {
        // The link is optional: when nothing has set it, the click has no effect.
        if (const AssetLinks& links = asset_links(ctx); links.open_circuit_settings)
          links.open_circuit_settings(ctx, *id);
      } else if (const MenuEntry* manager = circuit_manager_entry(ctx)) {
        manager->run(ctx);
      }
      return;
    case ResultKind::Component: {
      const auto* row = std::get_if<const ComponentSpec*>(&result.payload);
      // A selection whose object has died counts as no selection.
      if (!state.selection || !state.app->world.is_alive(*state.selection)) {
        set_status_text(state, "Select an object before adding a component.");
        return;
      }
      // The menu's entry is disabled while the selection has it.
      if (row && *row && !(*row)->has(ctx)) (*row)->add(ctx);
      return;
    }
  }
}

// Returns true only on the frame where another kind is clicked. Clicking the kind already chosen
// reports no change.
bool palette_kind_filter(SearchFilterKind& kind) {
  bool changed = false;
  for (std::size_t k = 0; k < kKindLabels.size(); ++k) {
    if (k > 0) ImGui::SameLine(0.0f, 4.0f);
    const std::string label(kKindLabels[k]);
    const bool selected = kind == static_cast<SearchFilterKind>(k);
    // Sized to its text because a Selectable of zero width takes the rest of the line, which would
    // leave no room for the next label.
    if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_None, ImGui::CalcTextSize(label.c_str())) &&
        !selected) {
      kind = static_cast<SearchFilterKind>(k);
      changed = true;
    }
    mark_last_item(fmt::format("palette_kind_{}", k));
  }
  return changed;
}

void palette_row_text(std::string_view title, std::string_view detail) {
  const PaletteColours c = palette_colours();
  const zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText top;
  top.append(title, text_format(gui.styles.body.family, gui.styles.body.size, c.strong));
  zem_gui::rich_label(top, false);
  zem_gui::RichText bottom;
  bottom.append(detail, text_format(zem_gui::Family::Proportional, 11.0f, c.muted));
  zem_gui::rich_label(bottom, false);
}

// Takes the list by value so that the clicked result can be moved out of it. Without a click,
// chosen stays as it was.
void palette_results(std::vector<SearchResult> results, float width, std::optional<SearchResult>& chosen) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    SearchResult& result = results[i];
    // Rows are told apart by index, since titles may repeat.
    ImGui::PushID(static_cast<int>(i));
    zem_gui::FrameStyle row;
    row.inner = zem_gui::Margin{8.0f, 8.0f, 5.0f, 5.0f};
    zem_gui::frame(row, [&] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // An item without height stretches the row to the full width, then the cursor goes back so
      // the badge starts at the same spot. The 16 is the margin of 8 on both sides: a width of 400
      // gives 384 here. The lower bound of 1 keeps the size positive in a narrow panel.
      ImGui::Dummy(ImVec2(std::max(width - 16.0f, 1.0f), 0.0f));
      ImGui::SetCursorScreenPos(at);
      ImGui::BeginGroup();
      palette_result_badge(result.category);
      ImGui::EndGroup();
      ImGui::SameLine(0.0f, 8.0f);
      // Grouping the two lines makes them one item beside the badge. Otherwise the second line
      // would start back at the left edge.
      ImGui::BeginGroup();
      palette_row_text(result.title, result.action);
      ImGui::EndGroup();
    });
    // Reads the last item, so it has to follow the frame directly, before anything else is
    // submitted.
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // The row is not a button, so hovering is tested by hand. The window check keeps a row from
    // reacting while another window covers it.
    const bool hovered = ImGui::IsMouseHoveringRect(rect.Min, rect.Max) && ImGui::IsWindowHovered();
    if (hovered) {
      ImGui::GetWindowDrawList()->AddRectFilled(rect.Min, rect.Max, to_gui(palette(theme_is_light()).hover_fill), 6.0f);
      // Goes through "%s" because the action can contain a Circuit's name, and a percent sign in
      // it would otherwise be read as a format.
      ImGui::SetTooltip("%s", result.action.c_str());
    }
    zem_gui::mark_widget(zem_gui::Context::current(), fmt::format("palette_result_{}", i), rect);
    // Empties this result, so nothing after it in the loop may use the title, category or action.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) chosen = std::move(result);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
  }
}

void search_palette(EditorContext& ctx) {
  SearchRecord& search = ctx.state<SearchRecord>();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Measured before the bar is drawn, as drawing moves the cursor. The list takes its width and
  // its place, 6 below the bottom edge, from this box.
  const ImRect box(min, ImVec2(min.x + avail.x, min.y + avail.y));
  const PaletteColours c = palette_colours();

  zem_gui::FrameStyle frame;
  frame.fill = to_gui(c.box_fill);
  frame.stroke = to_gui(c.box_stroke);
  frame.stroke_width = 1.0f;
  frame.corners = zem_gui::Corners::all(8.0f);
  frame.inner = zem_gui::Margin{12.0f, 12.0f, 4.0f, 4.0f};
  zem_gui::frame(frame, [&] { project_search_bar(search); });

  // Read after the bar, so the list follows a key typed in this same frame. Lowercase text also
  // lets "Lamp" and "lamp" share the cached results.
  const std::string query = zem::text::to_lower(zem::text::trim_white_space(search.text));
  if (query.empty()) return;
  // A copy on purpose: the list gives up the clicked result by moving it, which would otherwise
  // leave a hole in the cache.
  std::vector<SearchResult> results = cached_results(ctx, query, search.kind);
  // The row of kinds goes away with the list, but the bar's own choice can still change the kind.
  if (results.empty()) return;

  // Filled while the list is drawn and acted on after it, so opening a scene or changing the world
  // does not happen in the middle of drawing.
  std::optional<SearchResult> chosen;
  const zem_gui::Area area{"project_filter_results", ImVec2(box.Min.x, box.Max.y + 6.0f), ImVec2(0.0f, 0.0f), true};
  zem_gui::area(area, [&] {
    zem_gui::FrameStyle popup;
    popup.fill = to_gui(c.popup_fill);
    popup.stroke = to_gui(c.popup_stroke);
    popup.stroke_width = 1.0f;
    popup.corners = zem_gui::Corners::all(10.0f);
    popup.inner = zem_gui::Margin::all(6.0f);
    zem_gui::frame(popup, [&] {
      // The results for this frame are already fetched, so a new kind shows its list on the next
      // one.
      palette_kind_filter(search.kind);
      ImGui::Dummy(ImVec2(0.0f, 2.0f));
      palette_results(std::move(results), box.GetWidth(), chosen);
    });
  });
  if (!chosen) return;
  carry_out_search_result(ctx, *chosen);
  // The empty text ends the next frame before the list is drawn. The chosen kind is kept for the
  // next search.
  search.text.clear();
}

void palette_result_badge(std::string_view kind) {
  const Palette& p = palette(theme_is_light());
  zem_gui::FrameStyle badge;
  badge.stroke = to_gui(p.accent_border);
  badge.stroke_width = 1.0f;
  badge.corners = zem_gui::Corners::all(4.0f);
  badge.inner = {6.0f, 6.0f, 2.0f, 2.0f};
  const Rgba text = theme_colour(ColourRole::BadgeText);
  zem_gui::frame(badge, [&] {
    zem_gui::RichText label;
    label.append(kind, text_format(zem_gui::Family::SemiBold, 10.5f, text));
    zem_gui::rich_label(label, false);
  });
}

// ---- The search field ----

std::string_view search_filter_kind_name(SearchFilterKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // A value beyond the labels is shown as "All" instead of reading past the array.
  return i < kKindLabels.size() ? kKindLabels[i] : kKindLabels[0];
}

void project_search_bar(SearchRecord& search) {
  std::string& search_text = search.text;
  choice("project_filter_kind", search_filter_kind_name(search.kind), 92.0f, [&] {
    bool changed = false;
    // The bound names the last kind, so a kind added after Components would not be offered until
    // this changes.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(SearchFilterKind::Components); ++k) {
      const auto kind = static_cast<SearchFilterKind>(k);
      if (choice_entry(search_filter_kind_name(kind), search.kind == kind)) {
        search.kind = kind;
        changed = true;
      }
    }
    return changed;
  });
  ImGui::SameLine();
  // A clear asked for the keyboard on the frame before.
  zem_gui::Context& context = zem_gui::Context::current();
  // A one-time request: it is removed as soon as it is read, or the field would take the keyboard
  // back on every frame. The focus call has to come before the field it is meant for.
  const ImGuiID focus_request = ImHashStr("project_filter_focus");
  if (context.find<bool>(focus_request)) {
    zem_gui::focus_next_field();
    context.erase(focus_request);
  }
  hinted_text_field("##project_filter", search_text, "Search objects, assets, and more…", 270.0f);
  mark_last_item("project_filter");
  ImGui::SameLine();
  ImGui::BeginDisabled(search_text.empty());
  ImGui::PushFont(zem_gui::Context::current().font({zem_gui::Family::Proportional, 20.0f}));
  ImGui::PushStyleColor(ImGuiCol_Button, to_gui(theme_colour(ColourRole::NoFill)));
  const std::string cross = zem_gui::to_gui_text("×");
  const ImVec2 size = ImGui::CalcTextSize(cross.c_str());
  // At least 28 each way, so a cross 12 wide still gets a button of 28 and not 20. The part after
  // "##" only gives the button its id and is not shown.
  const bool clear = ImGui::Button((cross + "##clear_search").c_str(),
                                   ImVec2(std::max(28.0f, size.x + 8.0f), std::max(28.0f, size.y + 4.0f)));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndDisabled();
  // The flag is needed for the tooltip to show while the button is disabled, which is when the
  // field is empty.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Clear search");
  mark_last_item("project_filter_clear");
  if (clear && !search_text.empty()) {
    search_text.clear();
    // The field is already drawn in this frame, so the request waits in the context for the next
    // one.
    context.put(focus_request, true);
  }
}

}  // namespace zem_editor
