// The Diagram panel: which document shows, the header and toolbar, the
// details (node settings or variables) and the empty states.
#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_diagram/diagram.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_gamesys/bridge.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_scene/components.hpp"
#include "zem_scene/hierarchy.hpp"

namespace zem_editor {

using zem_diagram::DiagramIssue;
using zem_diagram::Graph;
using zem_diagram::NodeKind;
using zem_gamedata::Value;
using zem_gamedata::ValueKind;
using zem_gamedata::ValueType;

namespace {

struct PanelColors {
  Rgba caption, strong, error, warning, live;
};

// Looks the colours up by role on each call and stores nothing, so callers take a fresh set
// whenever they draw.
PanelColors panel_colors() {
  return {.caption = theme_colour(ColourRole::CaptionText),
          .strong = theme_colour(ColourRole::StrongText),
          .error = theme_colour(ColourRole::ErrorText),
          .warning = theme_colour(ColourRole::WarningText),
          .live = theme_colour(ColourRole::Accent)};
}

// Both measuring and drawing build their text here, so a width from styled_width matches what
// text_line later puts on screen at the same size.
zem_gui::RichText styled(std::string_view text, float size, Rgba color) {
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, size, color));
  return rich;
}

// Colour has no effect on layout, so a default one will do. The unlimited width stops wrapping,
// which makes the result the full width of the text as laid out on one line.
float styled_width(zem_gui::Context& gui, std::string_view text, float size) {
  return zem_gui::layout_rich_text(gui, styled(text, size, {}), std::numeric_limits<float>::max()).size.x;
}

zem_gui::Response text_line(std::string_view text, float size, Rgba color) {
  return zem_gui::rich_label(styled(text, size, color), false);
}

// Mirrors how ImGui sizes a button that is given no size: the label plus frame padding on both
// sides. A 60 pixel label with a padding of 4 gives 68. Rows and centring need this number before
// the button exists.
float button_width(std::string_view label) {
  return ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Every object in hierarchy order: each root followed by its descendants.
std::vector<zem_ecs::Entity> hierarchy_order(const zem_ecs::World& world) {
  std::vector<zem_ecs::Entity> all;
  for (zem_ecs::Entity root : zem_scene::root_entities(world))
    for (zem_ecs::Entity e : zem_scene::collect_descendants(world, root)) all.push_back(e);
  return all;
}

// Takes either the warnings or the errors, one message per line with no trailing newline. With no
// match the result is empty, which toolbar_row treats as "no tooltip".
std::string joined_messages(const std::vector<DiagramIssue>& issues, bool warnings) {
  std::string text;
  for (const DiagramIssue& issue : issues) {
    if (issue.warning != warnings) continue;
    if (!text.empty()) text += "\n";
    text += issue.message;
  }
  return text;
}

// Uses the same split as joined_messages: true counts warnings, false counts errors.
std::size_t count_issues(const std::vector<DiagramIssue>& issues, bool warnings) {
  return static_cast<std::size_t>(
      std::count_if(issues.begin(), issues.end(), [&](const DiagramIssue& i) { return i.warning == warnings; }));
}

// "+ Node": a picker at the middle of what the canvas showed last.
void open_picker_from_toolbar(DiagramView& view) {
  // The midpoint of the remembered view: corners (100, 50) and (500, 250) give (300, 150). While
  // scene_rect is empty, as right after "Frame all", the place falls back to the origin.
  const glm::vec2 place = view.scene_rect ? (view.scene_rect->min + view.scene_rect->max) * 0.5f : glm::vec2(0.0f);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 centre = viewport->GetCenter();
  // Two positions are passed on: one in the diagram's own coordinates and one on screen, at the
  // centre of the main viewport.
  open_node_picker(view, place, {centre.x, centre.y}, std::nullopt);
}

// One entry of the header row. The caller fills it in, toolbar_row draws it and writes clicked
// back, and the caller then reads that flag by index. Colour applies to labels only and enabled to
// buttons only. An empty tooltip or mark means none.
struct ToolbarItem {
  enum class Kind : std::uint8_t { Button, Label };
  Kind kind = Kind::Button;
  std::string text;
  Rgba color;
  std::string tooltip;
  std::string mark;
  bool enabled = true;
  bool clicked = false;
};

// Lays the items out from the right edge leftwards on the header's row;
// what follows the header starts below the taller of text and toolbar.
void toolbar_row(zem_gui::Context& gui, std::vector<ToolbarItem>& items, float right, float top) {
  // The header text has already ended its line, so the cursor now stands at the start of the next
  // one. That point is kept because the items below move the cursor about.
  const ImVec2 below_text = ImGui::GetCursorScreenPos();
  float bottom = below_text.y;
  zem_gui::RightToLeftRow row(right, top, 8.0f);
  for (ToolbarItem& item : items) {
    if (item.kind == ToolbarItem::Kind::Button) {
      // The row fills from the right, so each item's width has to be known before it is drawn. The
      // first item in the vector ends up rightmost.
      row.next(button_width(item.text));
      if (!item.enabled) ImGui::BeginDisabled();
      item.clicked = ImGui::Button(item.text.c_str()) && item.enabled;
      if (!item.enabled) ImGui::EndDisabled();
    } else {
      row.next(styled_width(gui, item.text, 13.0f));
      text_line(item.text, 13.0f, item.color);
    }
    // Disabled buttons still explain themselves thanks to the hover flag. The text goes through
    // "%s", so a percent sign in a message is printed and not read as a format.
    if (!item.tooltip.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", item.tooltip.c_str());
    // The item rectangle is that of the last widget submitted, so the mark has to be set before
    // the next item is drawn.
    if (!item.mark.empty())
      zem_gui::mark_widget(gui, item.mark, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    // If the text ends at 120 and a button ends at 126 with a spacing of 4, what follows starts at
    // 130. With no items it starts at 120.
    bottom = std::max(bottom, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y);
  }
  // Puts x back to the left edge, since the last item drawn left the cursor somewhere along the
  // row.
  ImGui::SetCursorScreenPos(ImVec2(below_text.x, bottom));
}

// The left of the header row: "DIAGRAM" and what follows; returns the row's
// top and right edge for the toolbar.
std::pair<float, float> header_left(const std::function<void()>& rest) {
  const float top = ImGui::GetCursorScreenPos().y;
  // Measured before any text is drawn, as drawing moves the cursor. A cursor at 20 with 600
  // available gives a right edge of 620.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  text_line("DIAGRAM", 11.0f, panel_colors().caption);
  ImGui::SameLine();
  rest();
  return {top, right};
}

// Adds nothing when there are no errors. Callers append this after their buttons, so the fixed
// indices they use to read clicks stay valid.
void error_items(std::vector<ToolbarItem>& items, const std::vector<DiagramIssue>& issues, bool tooltip) {
  const PanelColors c = panel_colors();
  if (const std::size_t n = count_issues(issues, false); n > 0)
    items.push_back({ToolbarItem::Kind::Label, diagram_error_label(n), c.error,
                     tooltip ? joined_messages(issues, false) : "", "diagram_errors"});
}

}  // namespace

// Copies just the datasets and constants, and returns empty lists when the world has no such
// resource. The panel works from this copy for the whole frame, whatever it changes in the world
// meanwhile.
zem_gamedata::GameData diagram_game_data(const EditorState& state) {
  zem_gamedata::GameData copy;
  if (auto data = state.app->world.try_resource<zem_gamedata::GameData>()) {
    copy.datasets = data->datasets;
    copy.constants = data->constants;
  }
  return copy;
}

// The hint is painted over the empty field and disappears once the field is active, even before
// anything is typed. It goes straight to the draw list and is not a widget, so the input stays
// ImGui's last item and callers can still ask for its rectangle.
bool hinted_text_field(const char* id, std::string& text, float width, const char* hint) {
  const bool changed = zem_gui::input_text(id, text, width).changed;
  if (text.empty() && !ImGui::IsItemActive()) {
    const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                    ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
  }
  return changed;
}

// Gives "● 1 error" for one and "● 3 errors" for three. Zero would read "● 0 errors", but
// error_items doesn't ask for that.
std::string diagram_error_label(std::size_t errors) {
  return fmt::format("● {} error{}", errors, errors == 1 ? "" : "s");
}

std::string diagram_warning_label(std::size_t warnings) { return fmt::format("⚠ {}", warnings); }

// ---- Header and toolbars ----

void diagram_header_pinned(zem_gui::Context& gui, const std::string& path, const std::vector<zem_ecs::Entity>& users,
                           std::optional<zem_ecs::Entity> selection, const std::vector<DiagramIssue>& issues,
                           DiagramView& view, EditorState& state) {
  // Header for a document shown by path and not through the selected object. It names the objects
  // that use the document and can attach it to the selection.
  const PanelColors c = panel_colors();
  const zem_ecs::World& world = state.app->world;
  const auto [top, right] = header_left([&] {
    text_line(path, 12.0f, c.strong);
    ImGui::SameLine();
    // A single user is named, while several are only counted.
    std::string used = users.empty()       ? "not used by any object"
                       : users.size() == 1 ? fmt::format("used by {}", object_display_name(world, users[0]))
                                           : fmt::format("used by {} objects", users.size());
    text_line(used, 11.0f, c.caption);
  });
  std::vector<ToolbarItem> items;
  items.push_back({ToolbarItem::Kind::Button, "Frame all", {}, "", "diagram_frame_all"});
  items.push_back({ToolbarItem::Kind::Button, "+ Node", {}, "", "diagram_add_node"});
  // Offered only for a live selected object that doesn't already use this document. The selection
  // is tested first, since the later tests dereference it.
  const bool offer_use =
      selection && world.is_alive(*selection) && std::find(users.begin(), users.end(), *selection) == users.end();
  if (offer_use) {
    ToolbarItem use{ToolbarItem::Kind::Button,
                    fmt::format("Use on {}", object_display_name(world, *selection)),
                    {},
                    "",
                    "diagram_use_on"};
    // Shown but greyed out during play, because a click would change a component in the running
    // world.
    use.enabled = !state.playing;
    items.push_back(std::move(use));
  }
  // Appended last so that "Use on" stays at index 2 whenever it is offered.
  error_items(items, issues, false);
  toolbar_row(gui, items, right, top);
  // Forgets the remembered view and does nothing else here.
  if (items[0].clicked) view.scene_rect.reset();
  if (items[1].clicked) open_picker_from_toolbar(view);
  // Index 2 is this button only when offer_use is true; otherwise it may be the error label or not
  // exist at all, so the flag has to be tested first. The users list is gathered anew on each
  // frame, so the header picks up the change on the next one.
  if (offer_use && items[2].clicked && !state.playing)
    state.app->world.insert(*selection, zem_gamesys::bridge::Diagram{path});
}

// Header for the selected object's own Diagram. Unlike the pinned one, it lists the messages in
// tooltips, counts warnings and shows when the game is live.
void diagram_header_object(zem_gui::Context& gui, EditorState& state, zem_ecs::Entity object, const std::string& path,
                           const std::vector<DiagramIssue>& issues, DiagramView& view, bool playing) {
  const PanelColors c = panel_colors();
  const auto [top, right] = header_left(
      [&] { text_line(fmt::format("{} › {}", object_display_name(state.app->world, object), path), 12.0f, c.strong); });
  std::vector<ToolbarItem> items;
  items.push_back({ToolbarItem::Kind::Button, "Frame all", {}, "", "diagram_frame_all"});
  items.push_back({ToolbarItem::Kind::Button,
                   "+ Node",
                   {},
                   "Or right-click the canvas, or drag a wire into empty space",
                   "diagram_add_node"});
  error_items(items, issues, true);
  // Labels come after the two buttons, so from the right the row reads "Frame all", "+ Node",
  // errors, warnings, live.
  if (const std::size_t n = count_issues(issues, true); n > 0)
    items.push_back({ToolbarItem::Kind::Label, diagram_warning_label(n), c.warning, joined_messages(issues, true),
                     "diagram_warnings"});
  if (playing)
    items.push_back({ToolbarItem::Kind::Label, "● live", c.live,
                     "Lit nodes just ran. Edits apply the next time you press Play.", "diagram_live"});
  toolbar_row(gui, items, right, top);
  if (items[0].clicked) view.scene_rect.reset();
  if (items[1].clicked) open_picker_from_toolbar(view);
}

// Returns true only on the frame the button is clicked, and false throughout when no button is
// asked for. Acting on the click is left to the caller.
bool diagram_empty_message(zem_gui::Context& gui, std::string_view message, std::optional<std::string_view> button) {
  const PanelColors c = panel_colors();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float left = ImGui::GetCursorPosX();
  ImGui::Dummy(ImVec2(0.0f, 0.35f * avail.y));
  // With 400 available, a width of 300 is indented by 50. A width of 500 would give -50, so it is
  // held at 0 and the text starts at the left edge.
  auto centre = [&](float width) { ImGui::SetCursorPosX(left + std::max(0.0f, (avail.x - width) * 0.5f)); };
  centre(styled_width(gui, message, 13.0f));
  text_line(message, 13.0f, c.caption);
  bool clicked = false;
  if (button) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // Copied because ImGui needs a null-terminated string, which a string_view does not promise.
    const std::string label(*button);
    centre(button_width(label));
    clicked = ImGui::Button(label.c_str());
    zem_gui::mark_widget(gui, "diagram_empty_button", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  constexpr std::string_view kGuide = "Diagrams are visual logic: events → actions, no code. (7 toggles this view)";
  centre(styled_width(gui, kGuide, 11.0f));
  text_line(kGuide, 11.0f, c.caption);
  return clicked;
}

// ---- Variables ----

Value zero_value(const ValueType& type) {
  // Most kinds start at zero, false or empty, but a colour starts as opaque white. There is no
  // default case, so a kind missing from the switch would fall out of it and be returned as a row
  // reference.
  switch (type.kind) {
    case ValueKind::Bool:
      return Value(false);
    case ValueKind::Int:
      return Value(std::int64_t{0});
    case ValueKind::Float:
      return Value(0.0);
    case ValueKind::Text:
      return Value(std::string());
    case ValueKind::Color:
      return Value(glm::vec4(1.0f));
    case ValueKind::Vector2:
      return Value(glm::vec2(0.0f));
    case ValueKind::Vector3:
      return Value(glm::vec3(0.0f));
    case ValueKind::Transform:
      return Value(zem_gamedata::TransformValue{});
    case ValueKind::Entity:
      return Value(zem_gamedata::EntityBits{});
    case ValueKind::Row:
      break;
  }
  // A row reference keeps its dataset but names no row, so the type can still be read back from
  // the value.
  return Value(zem_gamedata::RowRef{type.dataset, std::nullopt});
}

namespace {

// The value types a variable, a payload or an argument can take.
std::vector<ChoiceOption<ValueType>> type_options(const zem_gamedata::GameData& data) {
  // Vector2 and Transform are left out here although zero_value handles them.
  std::vector<ChoiceOption<ValueType>> options;
  for (ValueKind k : {ValueKind::Bool, ValueKind::Int, ValueKind::Float, ValueKind::Text, ValueKind::Color,
                      ValueKind::Vector3, ValueKind::Entity}) {
    ValueType t{k, {}};
    options.push_back({t, zem_gamedata::value_type_name(t)});
  }
  // Each dataset is a type of its own. The id is what gets stored and the name is only shown, so
  // two datasets with the same name remain different choices.
  for (const zem_gamedata::Dataset& d : data.datasets)
    options.push_back({ValueType{ValueKind::Row, d.id}, fmt::format("Row of {}", d.name)});
  return options;
}

}  // namespace

// Draws the line above the variable grid, with a field and a button for adding one. The typed name
// lives in the view, so it survives from frame to frame until it is added.
void variables_header_row(zem_gui::Context& gui, EditorState& state, DiagramView& view) {
  const PanelColors c = panel_colors();
  text_line("VARIABLES", 11.0f, c.caption);
  ImGui::SameLine();
  hinted_text_field("##new_variable_name", view.new_variable_name, 140.0f, "New variable name");
  zem_gui::mark_widget(gui, "diagram_new_variable", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  ImGui::SameLine();
  // Trimmed before any test, so " speed " counts as "speed" and is refused if that exists. Case
  // matters: "Speed" would be accepted beside it.
  const std::string candidate(zem::text::trim_white_space(view.new_variable_name));
  const bool taken = std::any_of(view.graph.variables.begin(), view.graph.variables.end(),
                                 [&](const zem_diagram::Variable& v) { return v.name == candidate; });
  const bool enabled = !candidate.empty() && !taken;
  if (!enabled) ImGui::BeginDisabled();
  const bool add = ImGui::Button("+ Add");
  if (!enabled) ImGui::EndDisabled();
  zem_gui::mark_widget(gui, "diagram_add_variable", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  if (add && enabled) {
    // The candidate is a separate string, so emptying the field here doesn't touch the name about
    // to be added.
    view.new_variable_name.clear();
    commit_diagram_edit(view, state, [&](Graph& g) {
      // A new variable starts per object and as a float of 0.0. Its type and scope can then be
      // changed in the grid.
      g.variables.push_back({candidate, zem_diagram::VariableScope::Object, Value(0.0)});
    });
  }
  ImGui::SameLine();
  text_line("Select a node to edit its settings · right-click the canvas to add nodes", 11.0f, c.caption);
}

void variables_grid_rows(zem_gui::Context& gui, EditorState& state, DiagramView& view,
                         const zem_gamedata::GameData& data) {
  // Widgets edit this copy, never the graph itself. At the end the copy is compared with the graph
  // and committed in one step if anything differs.
  std::vector<zem_diagram::Variable> copy = view.graph.variables;
  std::optional<std::size_t> remove;
  const std::vector<ChoiceOption<ValueType>> types = type_options(data);
  const std::vector<ChoiceOption<zem_diagram::VariableScope>> scopes{
      {zem_diagram::VariableScope::Object, "Per object"}, {zem_diagram::VariableScope::Scene, "Shared in scene"}};
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 2.0f));
  if (!copy.empty() && ImGui::BeginTable("##diagram_variables", 5, ImGuiTableFlags_SizingFixedFit)) {
    for (std::size_t i = 0; i < copy.size(); ++i) {
      zem_diagram::Variable& v = copy[i];
      // The widget ids repeat in each row, so the row index keeps them apart. Without it ImGui
      // would mix up the rows' controls.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(v.name.c_str());
      ImGui::TableNextColumn();
      // A variable has no separate type field. The type is read from its default value, so picking
      // another type means replacing that value with the new type's zero value.
      ValueType type = zem_gamedata::value_type_of(v.default_value);
      const bool known_dataset =
          type.kind != ValueKind::Row ||
          std::any_of(data.datasets.begin(), data.datasets.end(), [&](const auto& d) { return d.id == type.dataset; });
      if (choice_box("type", type, types) && known_dataset) v.default_value = zero_value(type);
      ImGui::TableNextColumn();
      choice_box("scope", v.scope, scopes);
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(160.0f);
      edit_literal("default", v.default_value);
      ImGui::TableNextColumn();
      // Only noted here and carried out after the loop. Erasing now would shift the later rows and
      // leave v referring to the wrong element.
      if (ImGui::Button(zem_gui::to_gui_text("🗑").c_str())) remove = i;
      zem_gui::mark_widget(gui, fmt::format("diagram_remove_variable_{}", i),
                           ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove (nodes using it will be flagged)");
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Popped before the early returns below, so the push and pop stay balanced on each path.
  ImGui::PopStyleVar();
  if (remove) copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(*remove));
  // A value the document can't hold (not finite) is not taken.
  for (const zem_diagram::Variable& v : copy)
    if (!zem_diagram::is_finite(v.default_value)) return;
  // Without this test the panel would commit an edit on each frame, even with nothing touched.
  if (copy == view.graph.variables) return;
  commit_diagram_edit(view, state, [&](Graph& g) { g.variables = std::move(copy); });
}

// ---- Node settings ----

void choose_dataset(zem_diagram::kinds::DatasetRow& node, std::string dataset, const zem_gamedata::GameData& data) {
  // A row id belongs to its dataset, so changing the dataset must replace the row too. The first
  // row is taken: with rows a and b the node gets a. An unknown or empty dataset leaves no row,
  // which the settings show as "From the Row input".
  node.dataset = std::move(dataset);
  const zem_gamedata::Dataset* d = zem_gamedata::find_dataset(data, node.dataset);
  node.row = d && !d->rows.empty() ? std::optional<std::string>(d->rows.front().id) : std::nullopt;
}

std::vector<ChoiceOption<zem_diagram::NodeTarget>> target_options(const zem_ecs::World& world,
                                                                  const zem_diagram::NodeTarget& current) {
  // "Self" comes first and is present even in an empty scene.
  std::vector<ChoiceOption<zem_diagram::NodeTarget>> options{{zem_diagram::SelfObject{}, "Self"}};
  for (zem_ecs::Entity e : hierarchy_order(world)) {
    // Objects without a Name are skipped and so can't be picked as targets.
    if (!world.has<zem_scene::Name>(e)) continue;
    std::string path = zem_diagram::exec::object_path(world, e);
    // The target is stored as the object's path, not as an entity, which is why a rename can break
    // the link.
    options.push_back({zem_diagram::Picked{path}, path});
  }
  // A target whose object was renamed or deleted stays visible until changed.
  if (const std::string* picked = current.picked_path()) {
    // Compared by value against the list just built. A picked path "Door" that no object has now
    // is added as "Door (missing)", so the choice box still has an entry for the current value.
    const bool listed = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.value == current; });
    if (!listed) options.push_back({current, fmt::format("{} (missing)", *picked)});
  }
  return options;
}

namespace {

// Leaves the cursor on the same line for the control that follows. The end pointer is passed
// because the view may lack a null terminator.
void label(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::SameLine();
}

template <typename E>
bool enum_choice(const char* id, E& value, std::initializer_list<std::pair<E, std::string_view>> names) {
  // Pairs each value with its label for the choice box, then stays on the line like the other
  // helpers here, so that the settings form a single row.
  std::vector<ChoiceOption<E>> options;
  for (const auto& [v, n] : names) options.push_back({v, std::string(n)});
  const bool changed = choice_box(id, value, options);
  ImGui::SameLine();
  return changed;
}

bool payload_choice(const char* id, std::optional<ValueType>& payload, const zem_gamedata::GameData& data) {
  // "None" stands for an empty optional, an event that carries no value. The rest are the same
  // types that variables may take.
  std::vector<ChoiceOption<std::optional<ValueType>>> options{{std::nullopt, "None"}};
  for (auto& o : type_options(data)) options.push_back({o.value, o.label});
  const bool changed = choice_box(id, payload, options);
  ImGui::SameLine();
  return changed;
}

}  // namespace

void diagram_node_details(zem_gui::Context&, NodeKind& kind, zem_diagram::NodeTarget& target,
                          const zem_gamedata::GameData& data, const Graph& graph, const EditorState& state) {
  namespace k = zem_diagram::kinds;
  using zem_diagram::Space;
  // Edits kind and target in place and reports nothing. The caller hands in copies and compares
  // them afterwards, so the results of the choice boxes can mostly be ignored. A node holds one
  // kind, so at most one of the kind-specific groups below is drawn.
  ImGui::TextUnformatted(zem_diagram::node_title(kind, data).c_str());
  ImGui::SameLine(0.0f, 8.0f);
  auto space_choice = [](Space& s) {
    enum_choice("space", s, {{Space::World, "World"}, {Space::Local, "Local (to parent)"}});
  };
  auto event_editors = [&](std::string& event, std::optional<ValueType>& payload) {
    label("Event");
    zem_gui::input_text("##event", event, 120.0f);
    ImGui::SameLine();
    label("Payload");
    payload_choice("payload", payload, data);
  };
  if (auto* e = kind.get_if<k::OnCustomEvent>()) event_editors(e->event, e->payload);
  if (auto* e = kind.get_if<k::EmitEvent>()) event_editors(e->event, e->payload);
  if (auto* s = kind.get_if<k::GetPosition>()) space_choice(s->space);
  if (auto* s = kind.get_if<k::SetPosition>()) space_choice(s->space);
  if (auto* s = kind.get_if<k::SetRotation>()) space_choice(s->space);
  if (auto* s = kind.get_if<k::SetTransform>()) space_choice(s->space);
  if (auto* row = kind.get_if<k::DatasetRow>()) {
    label("Dataset");
    std::vector<ChoiceOption<std::string>> sets;
    for (const auto& d : data.datasets) sets.push_back({d.id, d.name});
    // Chosen through a temporary so that the change goes through choose_dataset, which also resets
    // the row. Writing the field directly would leave a row id from the old dataset.
    std::string dataset = row->dataset;
    if (choice_box("dataset", dataset, sets)) choose_dataset(*row, dataset, data);
    ImGui::SameLine();
    label("Row");
    std::vector<ChoiceOption<std::optional<std::string>>> rows{{std::nullopt, "From the Row input"}};
    // Looked up after the dataset choice, so a dataset picked in this frame lists its own rows at
    // once. An unknown dataset leaves only the input entry.
    if (const zem_gamedata::Dataset* d = zem_gamedata::find_dataset(data, row->dataset))
      for (const auto& r : d->rows) rows.push_back({r.id, r.name});
    choice_box("row", row->row, rows);
    ImGui::SameLine();
  }
  if (auto* c = kind.get_if<k::Constant>()) {
    label("Constant");
    std::vector<ChoiceOption<std::string>> options;
    for (const auto& x : data.constants) options.push_back({x.id, x.name});
    choice_box("constant", c->constant, options);
    ImGui::SameLine();
  }
  auto variable_choice = [&](std::string& name) {
    label("Variable");
    std::vector<ChoiceOption<std::string>> options;
    // Variables are referred to by name, which serves as both value and label. This is why
    // variables_header_row refuses duplicates.
    for (const auto& v : graph.variables) options.push_back({v.name, v.name});
    choice_box("variable", name, options);
    ImGui::SameLine();
  };
  if (auto* v = kind.get_if<k::GetVariable>()) variable_choice(v->name);
  if (auto* v = kind.get_if<k::SetVariable>()) variable_choice(v->name);
  using zem_diagram::CompareOp;
  using zem_diagram::MathOp;
  using zem_diagram::NumberKind;
  auto number_choice = [](NumberKind& n) {
    enum_choice("number", n,
                {{NumberKind::Int, "Int"}, {NumberKind::Float, "Float"}, {NumberKind::Vector3, "Vector3"}});
  };
  if (auto* c = kind.get_if<k::Compare>()) {
    enum_choice("op", c->op,
                {{CompareOp::Equal, "="},
                 {CompareOp::NotEqual, "≠"},
                 {CompareOp::Less, "<"},
                 {CompareOp::LessOrEqual, "≤"},
                 {CompareOp::Greater, ">"},
                 {CompareOp::GreaterOrEqual, "≥"}});
    number_choice(c->number);
  }
  if (auto* s = kind.get_if<k::Sequence>()) {
    label("Outputs");
    // DragInt needs an int while the node stores eight bits, so the number is edited in a local
    // and narrowed afterwards. The range is 2 to 8, and the slider flag applies it to typed values
    // too: entering 12 gives 8.
    int outputs = s->outputs;
    ImGui::SetNextItemWidth(60.0f);
    if (ImGui::DragInt("##outputs", &outputs, 0.1f, 2, 8, "%d", ImGuiSliderFlags_AlwaysClamp))
      s->outputs = static_cast<std::uint8_t>(std::clamp(outputs, 2, 8));
    ImGui::SameLine();
  }
  if (auto* m = kind.get_if<k::Math>()) {
    enum_choice("op", m->op,
                {{MathOp::Add, "+"}, {MathOp::Subtract, "−"}, {MathOp::Multiply, "×"}, {MathOp::Divide, "÷"}});
    number_choice(m->number);
  }
  if (auto* l = kind.get_if<k::Logic>()) {
    using zem_diagram::LogicOp;
    enum_choice("op", l->op, {{LogicOp::And, "And"}, {LogicOp::Or, "Or"}, {LogicOp::Not, "Not"}});
  }
  if (auto* c = kind.get_if<k::Convert>()) {
    using zem_diagram::Conversion;
    enum_choice("conversion", c->conversion,
                {{Conversion::IntToFloat, "Int → Float"},
                 {Conversion::FloatToInt, "Float → Int"},
                 {Conversion::FloatToText, "Float → Text"},
                 {Conversion::IntToText, "Int → Text"}});
  }
  if (auto* r = kind.get_if<k::RunScript>()) {
    label("Function");
    zem_gui::input_text("##function", r->function, 120.0f);
    ImGui::SameLine();
    label(fmt::format("Args: {}", r->args.size()));
    // New arguments start as Float and go at the end. Their types can be changed in the boxes that
    // follow.
    if (ImGui::Button("+")) r->args.push_back(ValueType{ValueKind::Float, {}});
    ImGui::SameLine();
    // The remove button exists only while there is an argument, so pop_back is not called on an
    // empty list.
    if (!r->args.empty()) {
      if (ImGui::Button("−")) r->args.pop_back();
      ImGui::SameLine();
    }
    const auto types = type_options(data);
    for (std::size_t i = 0; i < r->args.size(); ++i) {
      // All the argument boxes share the id "arg", so the index tells them apart.
      ImGui::PushID(static_cast<int>(i));
      choice_box("arg", r->args[i], types);
      ImGui::SameLine();
      ImGui::PopID();
    }
  }

  // Target, when the node has a "target" input.
  const zem_diagram::NodePins pins = zem_diagram::resolved_node_pins(kind, data, graph);
  // The pins were worked out from kind as edited above, so a setting that changes the inputs takes
  // effect here in the same frame.
  if (pins.input("target")) {
    ImGui::Dummy(ImVec2(8.0f, 0.0f));
    ImGui::SameLine();
    label("Target");
    const auto options = target_options(state.app->world, target);
    choice_box("target", target, options);
  }
  // Ends the row that the SameLine calls have kept open, so that later widgets start on a fresh
  // line.
  ImGui::NewLine();
}

void diagram_details_body(zem_gui::Context& gui, EditorState& state, DiagramView& view,
                          const zem_gamedata::GameData& data) {
  // Exactly one selected node shows its settings. With none or several, the variables are shown
  // instead.
  if (view.selection.size() == 1) {
    const std::uint32_t id = *view.selection.begin();
    // A selected id may no longer be in the graph, in which case the code drops through to the
    // variables.
    if (const zem_diagram::Node* node = zem_diagram::find_node(view.graph, id)) {
      NodeKind kind = node->kind;
      zem_diagram::NodeTarget target = node->target;
      diagram_node_details(gui, kind, target, data, view.graph, state);
      // The commit happens only on a real difference, so merely showing the settings leaves the
      // document alone.
      if (kind != node->kind || target != node->target) {
        commit_diagram_edit(view, state, [&](Graph& g) {
          // Searched for again by id in the graph being edited, since the earlier pointer is
          // read-only and came from the view's graph.
          if (zem_diagram::Node* n = zem_diagram::find_node(g, id)) {
            n->kind = std::move(kind);
            n->target = std::move(target);
          }
        });
      }
      return;
    }
  }
  variables_header_row(gui, state, view);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 4.0f));
  variables_grid_rows(gui, state, view, data);
  ImGui::PopStyleVar();
}

// ---- The panel ----

namespace {

// Details docked at the bottom, then the canvas and the picker above it.
void edit_area(zem_gui::Context& gui, EditorState& state, DiagramView& view, const zem_gamedata::GameData& data,
               std::optional<zem_ecs::Entity> object, const std::vector<DiagramIssue>& issues) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Less than a pixel in either direction leaves nothing to lay out, and ImGui reads a child size
  // of zero or below as "fill the rest".
  if (avail.x < 1.0f || avail.y < 1.0f) return;
  zem_gui::Dock dock(gui, ImRect(origin, ImVec2(origin.x + avail.x, origin.y + avail.y)));
  const ImRect details = dock.take("diagram_details", zem_gui::Side::Bottom, 96.0f, true, 60.0f, 260.0f);
  // Asked for only after the details have taken their strip, so the canvas gets what is left.
  const ImRect canvas = dock.remaining();
  // The inset is 4 at the sides and 6 above and below, hence 8 and 12 off the size: a strip of 400
  // by 96 holds a child of 392 by 84.
  ImGui::SetCursorScreenPos(ImVec2(details.Min.x + 4.0f, details.Min.y + 6.0f));
  ImGui::BeginChild("##diagram_details", ImVec2(details.GetWidth() - 8.0f, details.GetHeight() - 12.0f), false);
  diagram_details_body(gui, state, view, data);
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(canvas.Min);
  // The flags keep ImGui from scrolling or moving this child, so that the wheel and drags don't
  // shift the canvas area itself.
  ImGui::BeginChild("##diagram_canvas_area", canvas.GetSize(), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove);
  ImGui::SetCursorScreenPos(canvas.Min);
  diagram_canvas(gui, state, view, data, object, issues);
  ImGui::EndChild();
  // Called after the canvas child has ended, so the picker is not submitted inside it.
  diagram_node_picker(gui, state, view, data, object);
}

}  // namespace

void diagram_details_panel(zem_gui::Context& gui, EditorState& state, DiagramView& view) {
  const zem_gamedata::GameData data = diagram_game_data(state);
  const ImGuiIO& io = ImGui::GetIO();
  {
    // Taken before anything is drawn, while the cursor still marks the panel's top left corner.
    // The area therefore takes in the header and details as well as the canvas.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImRect area(origin, ImVec2(origin.x + avail.x, origin.y + avail.y));
    view.pointer_over_canvas = ImGui::IsMousePosValid() && area.Contains(io.MousePos);
  }
  // Any of the three buttons drops the focus, wherever the click lands. This runs before the
  // canvas is drawn, so a value set there later in the frame is kept.
  if (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1) || ImGui::IsMouseClicked(2)) view.canvas_focused = false;
  zem_ecs::World& world = state.app->world;

  // A pin lasts only while the selection it was made with stays the same. Once that changes, the
  // code below goes on to the selected object in this same frame.
  if (view.pinned_path && view.pinned_selection != state.selection) view.pinned_path.reset();
  if (view.pinned_path) {
    // Held as a copy, because the open call clears the very field it comes from.
    const std::string path = *view.pinned_path;
    const auto pinned_selection = view.pinned_selection;
    open_diagram_file(view, state, path);
    // Opening clears the pin; it stays while the selection does.
    view.pinned_path = path;
    view.pinned_selection = pinned_selection;
    // Gathers the objects whose Diagram names this path, in hierarchy order. This makes
    // users.front() the topmost one.
    std::vector<zem_ecs::Entity> users;
    for (zem_ecs::Entity e : hierarchy_order(world)) {
      auto d = world.get_cloned<zem_gamesys::bridge::Diagram>(e);
      if (d && d->graph == path) users.push_back(e);
    }
    // The canvas and picker need an object to work with. The first user is preferred, then a live
    // selection, then the first root. In an empty scene there is none, and a message replaces the
    // canvas.
    std::optional<zem_ecs::Entity> context;
    if (!users.empty())
      context = users.front();
    else if (state.selection && world.is_alive(*state.selection))
      context = state.selection;
    else if (auto roots = zem_scene::root_entities(world); !roots.empty())
      context = roots.front();
    // Checked after the open call, so that the issues belong to the graph being shown.
    const std::vector<DiagramIssue> issues = zem_diagram::validate_diagram(view.graph, data);
    diagram_header_pinned(gui, path, users, state.selection, issues, view, state);
    // A failed read or save is never silent.
    if (view.error) text_line(*view.error, 11.0f, panel_colors().error);
    if (context)
      edit_area(gui, state, view, data, context, issues);
    else
      diagram_empty_message(gui, "Add an object to the scene to edit this Diagram.");
    return;
  }

  // A selection whose object has been deleted is treated like no selection and leads to the last
  // message.
  if (state.selection && world.is_alive(*state.selection)) {
    const zem_ecs::Entity object = *state.selection;
    auto diagram = world.get_cloned<zem_gamesys::bridge::Diagram>(object);
    // A component with an empty path counts as having no Diagram, so the offer to add one appears
    // for it too.
    if (diagram && !diagram->graph.empty()) {
      open_diagram_file(view, state, diagram->graph);
      const std::vector<DiagramIssue> issues = zem_diagram::validate_diagram(view.graph, data);
      diagram_header_object(gui, state, object, diagram->graph, issues, view, state.playing);
      if (view.error) text_line(*view.error, 11.0f, panel_colors().error);
      edit_area(gui, state, view, data, object, issues);
      return;
    }
    const std::string name = object_display_name(world, object);
    // The message call comes first in the condition, so the button is drawn during play as well,
    // but clicking it then has no effect.
    if (diagram_empty_message(gui, fmt::format("{} has no Diagram yet.", name),
                              fmt::format("+ Add Diagram to {}", name)) &&
        !state.playing) {
      // Creation can yield no path, and then nothing is opened.
      if (auto path = create_object_diagram(state, object)) open_diagram_file(view, state, *path);
    }
    return;
  }
  diagram_empty_message(gui, "Select an object to see its Diagram.");
}

void diagram_empty_state_column(const std::function<void()>& content) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Centred on both axes: the content is measured on the previous frame.
  const ImGuiID size_id = ImGui::GetID("diagram_empty_state_size");
  zem_gui::Context& context = zem_gui::Context::current();
  ImVec2& size = context.get_or<ImVec2>(size_id, ImVec2(0.0f, 0.0f));
  const ImVec2 start = ImGui::GetCursorPos();
  // With 400 by 300 available and content of 200 by 100, the offset is 100 both ways. On the first
  // frame the size is zero, so the content starts at the middle and settles on the next. Content
  // larger than the area starts at its top left corner.
  ImGui::SetCursorPos(
      ImVec2(start.x + std::max((avail.x - size.x) * 0.5f, 0.0f), start.y + std::max((avail.y - size.y) * 0.5f, 0.0f)));
  // The group turns all that the callback draws into one item, whose rectangle covers the whole
  // content.
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  // Has to follow EndGroup directly, as it reads the size of the last item.
  size = ImGui::GetItemRectSize();
}

}  // namespace zem_editor
