/*
 * Runs the search palette: a search bar and, while the query isn't blank, a popup of matches whose
 * clicked row is carried out. Each frame search_palette trims and lowercases the typed text and
 * asks cached_results, which calls search_results only when something the results come from has
 * changed. The gathering goes through a Gatherer, which applies the kind choice and the size
 * limit. A click only moves its row into `chosen`; the action runs once the popup has been drawn,
 * and then the text is cleared, which closes the popup.
 */
#include "zem_editor/ui/search_palette.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_circuits/circuit_manager.hpp"
#include "zem_editor_circuits/circuit_settings.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_inspector/add_component.hpp"
#include "zem_editor_inspector/component_bodies.hpp"
#include "zem_editor_interface/interface_editor.hpp"
#include "zem_editor_kit/asset_objects.hpp"
#include "zem_editor_kit/panel_input.hpp"
#include "zem_editor_kit/search_words.hpp"
#include "zem_editor_kit/text_paint.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/documents.hpp"
#include "zem_editor_model/filters.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_shell/layout.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gamesys/fog.hpp"
#include "zem_gamesys/particles.hpp"
#include "zem_gamesys/physics.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"

namespace zem_editor {

namespace {

// add_component compares against these exact spellings, so a new name needs a branch there too;
// without one, choosing it does nothing.
constexpr std::array<std::string_view, 9> kComponents{"Model",       "Sprite",   "Camera",  "Light", "Particle Emitter",
                                                      "Fog Emitter", "Collider", "Diagram", "Script"};

// palette_kind_filter casts an index into this array to SearchFilterKind, so the labels have to
// stand in the enum's order.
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
  return false;
}

// Goes by the ending alone, with case: "levels/one.zscene" is a Scene, "player.x" a Script,
// "rock.png" an Asset. The answers are views of literals, so they outlive `path`.
std::string_view file_category(std::string_view path) {
  if (path.size() > 6 && path.ends_with(".zscene")) return "Scene";
  if (path.size() < 2) return "Asset";
  if (path.ends_with(".x")) return "Script";
  if (path.size() > 3 && path.ends_with(".xui")) return "Interface";
  return "Asset";
}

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
  // `words_` holds views, not copies, so the query's text must outlive the Gatherer.
  Gatherer(std::string_view query, SearchFilterKind kind) : words_(filter_words(query)), kind_(kind) {}

  bool full() const { return results_.size() >= kMaxSearchResults; }
  bool wants(std::string_view category) const { return !full() && kind_keeps(kind_, category); }

  // The query's words a second text leaves for the first to hold.
  std::vector<std::string_view> left_by(std::string_view second) const {
    // With the query "light obj" and the second text "object entity", "obj" is found and only
    // "light" is left for the title to hold. The lowercase copy may die here because the returned
    // views are of the query's words.
    return words_not_in(words_, lowercase_text(second));
  }
  bool holds(const std::vector<std::string_view>& left, std::string_view text) {
    // With no words left every text matches, so the query "object" lists the objects that have a
    // Name, up to the limit. `lowered_` is a member so that its buffer serves one text after
    // another.
    return all_words_in_any_case(left, text, lowered_);
  }
  void add(SearchResult result) { results_.push_back(std::move(result)); }
  std::vector<SearchResult> take() { return std::move(results_); }

private:
  std::vector<std::string_view> words_;
  SearchFilterKind kind_;
  std::string lowered_;
  std::vector<SearchResult> results_;
};

template <typename T>
void insert_missing(zem_ecs::World& world, zem_ecs::Entity e, T value) {
  // An object that already has the component keeps it with its values.
  if (!world.has<T>(e)) world.insert(e, std::move(value));
}

void add_component(EditorState& state, zem_ecs::Entity e, std::string_view name) {
  zem_ecs::World& world = state.app->world;
  namespace gs = zem_gamesys;
  // The Add component menu's starting values, so both give the same.
  if (name == "Model") {
    if (!world.has<gs::Model>(e)) add_default_model(world, e);
  } else if (name == "Sprite") {
    insert_missing(world, e, default_sprite());
  } else if (name == "Camera") {
    insert_missing(world, e, default_camera());
  } else if (name == "Light") {
    insert_missing(world, e, default_light());
  } else if (name == "Particle Emitter") {
    insert_missing(world, e, default_particle_emitter());
  } else if (name == "Fog Emitter") {
    insert_missing(world, e, default_fog_emitter());
  } else if (name == "Collider") {
    if (!world.has<gs::physics::Collider>(e)) {
      // The collider starts from the object's mesh when it has a Model and from no mesh otherwise.
      const auto model = world.get<gs::Model>(e);
      world.insert(e, default_collider(model ? std::optional(model->mesh) : std::nullopt));
    }
  } else if (name == "Script") {
    insert_missing(world, e, default_script());
  } else if (name == "Diagram") {
    if (!world.has<gs::bridge::Diagram>(e)) (void)create_object_diagram(state, e);
  }
}

struct PaletteColors {
  Rgba box_fill, box_stroke, popup_fill, popup_stroke, strong, muted;
};
const PaletteColors& palette_colors() {
  static const PaletteColors dark{{24, 23, 28}, {55, 52, 63},    {32, 31, 37},
                                  {55, 52, 63}, {250, 249, 252}, {145, 141, 158}};
  static const PaletteColors light{{244, 243, 248}, {221, 217, 231}, {255, 255, 255},
                                   {221, 217, 231}, {26, 24, 34},    {111, 107, 122}};
  return theme_is_light() ? light : dark;
}

// What the results depend on. The scene's objects are known by the World,
// its live count and the changes to names, as the Objects panel knows them.
struct ResultsKey {
  const zem_ecs::World* world = nullptr;
  std::uint64_t live = 0;
  std::uint64_t names = 0;
  std::vector<std::string> files;
  std::vector<std::string> circuits;
  bool project = false;
  std::string query;
  SearchFilterKind kind = SearchFilterKind::All;
};

// `results` belongs to `key` only while `valid` is set, which the first search does.
struct ResultsCache {
  ResultsKey key;
  std::vector<SearchResult> results;
  bool valid = false;
};

// The results of this frame: the last ones while nothing they come from
// changed, so a large scene costs a comparison per frame, not a search.
const std::vector<SearchResult>& cached_results(zem_gui::Context& gui, const FeatureRegistry& registry,
                                                const EditorState& state, std::string_view query,
                                                SearchFilterKind kind) {
  // Kept in the GUI context under this id, so the cache lives from frame to frame.
  ResultsCache& cache = gui.get_or<ResultsCache>(ImHashStr("palette_results_cache"), ResultsCache{});
  const zem_ecs::World& world = state.app->world;
  // The names are read anew on every call, as they're part of the comparison; this happens even
  // when the search itself is skipped.
  std::vector<std::string> circuits;
  if (state.project)
    for (const zem_circuit::Manifest& m : load_project_circuits(state)) circuits.push_back(m.circuit.name);
  // The pointer and the counters come first, so a change in the scene settles the answer before
  // any list or string is compared.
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
    cache.key.circuits = std::move(circuits);
    cache.key.project = state.project.has_value();
    cache.key.query = std::string(query);
    cache.key.kind = kind;
    cache.results = search_results(registry, state, query, kind);
    cache.valid = true;
  }
  return cache.results;
}

}  // namespace

bool palette_matches(std::string_view query, std::string_view text, std::string_view category) {
  return filter_words_match(query, text, category);
}

// Categories are gathered in a fixed order: objects, files, views, circuits, components. The limit
// is shared, so in a large scene the objects can use up the list before the later ones get a turn;
// a narrower kind choice leaves the list to what it keeps.
std::vector<SearchResult> search_results(const FeatureRegistry& registry, const EditorState& state,
                                         std::string_view query, SearchFilterKind kind) {
  Gatherer g(query, kind);
  const zem_ecs::World& world = state.app->world;
  if (g.wants("Object")) {
    const auto left = g.left_by("object entity");
    // Only entities with a Name component are visited; one whose name is empty is listed as
    // "Entity".
    for (const auto& [entity, name] : world.iter<zem_scene::Name>()) {
      if (g.full()) break;
      const std::string_view title = name.text.empty() ? std::string_view("Entity") : std::string_view(name.text);
      if (g.holds(left, title))
        g.add({std::string(title), "Object", "Select in the scene", ResultKind::Object, entity});
    }
  }
  using K = SearchFilterKind;
  // Files matter to the choices All, Assets and Scenes; the others skip the walk over the file
  // list.
  if (!g.full() && kind != K::Objects && kind != K::Views && kind != K::Circuits && kind != K::Components) {
    constexpr std::array<std::string_view, 4> kFileCategories{"Scene", "Script", "Interface", "Asset"};
    std::array<std::vector<std::string_view>, 4> left;
    // The leftover words depend on the category, not on the path, so they're worked out once for
    // each of the four instead of for every file.
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = g.left_by(kFileCategories[i]);
    for (const std::string& path : state.files) {
      if (g.full()) break;
      const std::string_view category = file_category(path);
      if (!g.wants(category)) continue;
      // The position picks the matching word list, so "Script" gives 1. file_category returns only
      // names found in kFileCategories; a new one has to be added there, or the index would run
      // past the end.
      const auto at = std::ranges::find(kFileCategories, category) - kFileCategories.begin();
      if (g.holds(left[static_cast<std::size_t>(at)], path))
        g.add({path, category, "Open project item", file_result_kind(category), path});
    }
  }
  if (g.wants("View")) {
    // A view's result carries the PanelSpec's address, not a copy, so the registry's panels have
    // to stay in place while results are cached.
    const auto left = g.left_by("View");
    // The panels of the View menu, by their own titles.
    for (const PanelSpec* view : registry.panels())
      if (!view->title.empty() && !g.full() && g.holds(left, view->title))
        g.add({std::string(view->title), "View", "Open editor view", ResultKind::View, view});
  }
  if (g.wants("Circuit")) {
    const auto left = g.left_by("Circuit");
    if (g.holds(left, "Circuit Manager"))
      g.add({"Circuit Manager", "Circuit", "Manage installed and available Circuits", ResultKind::Circuit, {}});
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
    for (std::string_view name : kComponents)
      if (!g.full() && g.holds(left, name))
        g.add({std::string(name), "Component", "Add to the selected object", ResultKind::Component, std::string(name)});
  }
  return g.take();
}

void carry_out_search_result(EditorContext& ctx, const SearchResult& result) {
  EditorState& state = ctx.doc();
  switch (result.kind) {
    case ResultKind::Object: {
      const auto* entity = std::get_if<zem_ecs::Entity>(&result.payload);
      // The entity may have been removed since the results were gathered, so it's checked before
      // it becomes the selection.
      if (!entity || !state.app->world.is_alive(*entity)) return;
      state.selection = *entity;
      frame_selection(ctx.view().camera, state);
      return;
    }
    case ResultKind::Scene: {
      const auto* path = std::get_if<std::string>(&result.payload);
      if (!path) return;
      // The current scene is saved first, and the other is opened only if that worked, so unsaved
      // changes aren't dropped. One `opened` carries either failure down to the single report.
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
    case ResultKind::Interface:
      if (const auto* path = std::get_if<std::string>(&result.payload)) open_interface_asset(ctx, *path);
      return;
    case ResultKind::View:
      if (const auto* view = std::get_if<const PanelSpec*>(&result.payload)) ctx.toggle(**view);
      return;
    case ResultKind::Circuit:
      // A Circuit's own result carries its id; the manager's carries none.
      if (const auto* id = std::get_if<std::string>(&result.payload)) {
        for (const zem_circuit::Manifest& m : load_project_circuits(state))
          if (m.circuit.id == *id) open_circuit_settings(ctx.state<CircuitsState>(), state, m);
      } else {
        open_circuit_manager(ctx.state<CircuitsState>().circuit_manager, state);
      }
      return;
    case ResultKind::Component: {
      const auto* name = std::get_if<std::string>(&result.payload);
      // The selection is checked before the name, so without a live object the user gets the hint
      // instead of silence.
      if (!state.selection || !state.app->world.is_alive(*state.selection)) {
        set_status_text(state, "Select an object before adding a component.");
        return;
      }
      if (name) add_component(state, *state.selection, *name);
      return;
    }
  }
}

// Returns true only when the choice moved; a click on the label already selected counts as none.
bool palette_kind_filter(SearchFilterKind& kind) {
  bool changed = false;
  for (std::size_t k = 0; k < kKindLabels.size(); ++k) {
    if (k > 0) ImGui::SameLine(0.0f, 4.0f);
    const std::string label(kKindLabels[k]);
    const bool selected = kind == static_cast<SearchFilterKind>(k);
    // The size is that of the text: a Selectable of zero width would stretch across the row and
    // leave no room for the labels beside it.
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
  const PaletteColors& c = palette_colors();
  const zem_gui::Context& gui = zem_gui::Context::current();
  zem_gui::RichText top;
  top.append(title, text_format(gui.styles.body.family, gui.styles.body.size, c.strong));
  zem_gui::rich_label(top, false);
  zem_gui::RichText bottom;
  bottom.append(detail, text_format(zem_gui::Family::Proportional, 11.0f, c.muted));
  zem_gui::rich_label(bottom, false);
}

// Takes the list by value because the clicked row is moved out of it; `chosen` stays as it was
// when no row is clicked.
void palette_results(std::vector<SearchResult> results, float width, std::optional<SearchResult>& chosen) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    SearchResult& result = results[i];
    // Rows can have equal texts, so the index keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    zem_gui::FrameStyle row;
    row.inner = zem_gui::Margin{8.0f, 8.0f, 5.0f, 5.0f};
    zem_gui::frame(row, [&] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // An item without height stretches the row to the full width: 400 minus the two side margins
      // of 8 leaves 384, never less than 1. The cursor then goes back so that the badge starts at
      // the same place.
      ImGui::Dummy(ImVec2(std::max(width - 16.0f, 1.0f), 0.0f));
      ImGui::SetCursorScreenPos(at);
      ImGui::BeginGroup();
      palette_result_badge(result.category);
      ImGui::EndGroup();
      ImGui::SameLine(0.0f, 8.0f);
      ImGui::BeginGroup();
      palette_row_text(result.title, result.action);
      ImGui::EndGroup();
    });
    // This is the rectangle of the item submitted last, so nothing else may be submitted between
    // the frame and this line.
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const bool hovered = ImGui::IsMouseHoveringRect(rect.Min, rect.Max) && ImGui::IsWindowHovered();
    if (hovered) {
      ImGui::GetWindowDrawList()->AddRectFilled(rect.Min, rect.Max, to_gui(palette(theme_is_light()).hover_fill), 6.0f);
      ImGui::SetTooltip("%s", result.action.c_str());
    }
    zem_gui::mark_widget(zem_gui::Context::current(), fmt::format("palette_result_{}", i), rect);
    // The move may empty the row, so it comes after the last use of its texts.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) chosen = std::move(result);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
  }
}

void search_palette(EditorContext& ctx) {
  zem_gui::Context& gui = ctx.gui();
  EditorState& state = ctx.doc();
  SearchRecord& search = ctx.state<SearchRecord>();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Measured before the bar is drawn, since drawing moves the cursor; the popup takes its place
  // and width from it.
  const ImRect box(min, ImVec2(min.x + avail.x, min.y + avail.y));
  const PaletteColors& c = palette_colors();

  zem_gui::FrameStyle frame;
  frame.fill = to_gui(c.box_fill);
  frame.stroke = to_gui(c.box_stroke);
  frame.stroke_width = 1.0f;
  frame.corners = zem_gui::Corners::all(8.0f);
  frame.inner = zem_gui::Margin{12.0f, 12.0f, 4.0f, 4.0f};
  zem_gui::frame(frame, [&] { project_search_bar(search); });

  // The word search compares against lowercase words, hence the lowercasing here. A query of
  // blanks becomes empty and shows no popup.
  const std::string query = zem::text::to_lower(zem::text::trim_white_space(search.text));
  if (query.empty()) return;
  // A copy, not a reference: palette_results moves the clicked row out, and the cache has to stay
  // whole for the next frame.
  std::vector<SearchResult> results = cached_results(gui, ctx.registry(), state, query, search.kind);
  if (results.empty()) return;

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
      // A new kind takes effect in the next frame, since this frame's results are already fetched.
      palette_kind_filter(search.kind);
      ImGui::Dummy(ImVec2(0.0f, 2.0f));
      palette_results(std::move(results), box.GetWidth(), chosen);
    });
  });
  if (!chosen) return;
  // Carried out after the popup is closed off, so that opening a scene or changing panels doesn't
  // happen halfway through drawing the list.
  carry_out_search_result(ctx, *chosen);
  search.text.clear();
}

void palette_result_badge(std::string_view kind) {
  const Palette& p = palette(theme_is_light());
  zem_gui::FrameStyle badge;
  badge.stroke = to_gui(p.accent_border);
  badge.stroke_width = 1.0f;
  badge.corners = zem_gui::Corners::all(4.0f);
  badge.inner = {6.0f, 6.0f, 2.0f, 2.0f};
  const Rgba text = theme_is_light() ? Rgba{89, 52, 174} : Rgba{194, 173, 255};
  zem_gui::frame(badge, [&] {
    zem_gui::RichText label;
    label.append(kind, text_format(zem_gui::Family::SemiBold, 10.5f, text));
    zem_gui::rich_label(label, false);
  });
}

}  // namespace zem_editor
