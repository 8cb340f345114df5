// The Diagram panel: the canvas with its nodes and wires, the node picker,
// the details (node settings or the variables), and the header with its
// toolbar or an empty state. Everything draws into the current window of
// the context for one frame and changes the DiagramView through its edit
// commit.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>
#include <glm/vec2.hpp>

#include "zem_diagram/catalog.hpp"
#include "zem_diagram/exec.hpp"
#include "zem_diagram/graph.hpp"
#include "zem_diagram/validate.hpp"
#include "zem_ecs/entity.hpp"
#include "zem_editor_diagram/diagram_view.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/state.hpp"
#include "zem_gamedata/gamedata.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {

// ---- Geometry, in diagram units ----

inline constexpr float kNodeWidth = 230.0f;
inline constexpr float kNodeHeaderHeight = 26.0f;
inline constexpr float kNodeRowHeight = 24.0f;
inline constexpr float kNodeBottomSpace = 8.0f;
inline constexpr float kPinHitHalf = 9.0f;
inline constexpr float kNodeHoverMargin = 8.0f;
inline constexpr float kGridStep = 32.0f;
inline constexpr float kWireHitDistance = 7.0f;
inline constexpr double kLitSeconds = 0.35;
inline constexpr float kMinZoom = 0.2f;
inline constexpr float kMaxZoom = 1.6f;

// One row of a node: at most one input (left) and one output (right).
struct PinRow {
  std::optional<zem_diagram::Pin> input;
  std::optional<zem_diagram::Pin> output;
};

// The rows of one node's resolved pins: flow pins first, value inputs,
// then the remaining outputs.
std::vector<PinRow> node_rows(const zem_diagram::NodePins& pins);

// Every node's rows by id, built once per frame.
using DiagramLayout = std::unordered_map<std::uint32_t, std::vector<PinRow>>;
DiagramLayout build_diagram_layout(const zem_diagram::Graph& graph, const zem_gamedata::GameData& data);

// 26 + 24 × rows + 8.
float node_height(std::size_t rows);
// The node's box in diagram coordinates (rows from the layout).
DiagramRect node_box(const zem_diagram::Node& node, const DiagramLayout& layout);

enum class PinSide : std::uint8_t { Input, Output };

// The pin's centre; none when the node or the pin does not exist.
std::optional<glm::vec2> pin_position(const DiagramLayout& layout, const zem_diagram::PinRef& pin, PinSide side,
                                      const std::vector<zem_diagram::Node>& nodes);

// The cubic wire from an output pin to an input pin as its four points.
std::array<glm::vec2, 4> wire_curve(glm::vec2 from, glm::vec2 to);
// The pointer's distance to the wire sampled as 32 straight segments;
// beyond the hit distance only a lower bound (far wires are not sampled).
float wire_distance(glm::vec2 from, glm::vec2 to, glm::vec2 point);

// ---- Colours ----

Rgba value_type_color(const zem_gamedata::ValueType& type);
Rgba node_header_color(const zem_diagram::NodeKind& kind);

// ---- Canvas ----

// What the running game shows on the canvas, copied at the start of a frame.
struct HighlightData {
  enum class State : std::uint8_t { NotPlaying, NoRuntime, Running };
  State state = State::NotPlaying;
  double now = 0.0;
  std::optional<zem_diagram::exec::InstanceError> runtime_error;
  std::unordered_map<std::uint32_t, double> node_times;
  std::unordered_map<zem_diagram::Link, double, zem_diagram::exec::LinkHash> link_times;
  std::unordered_map<zem_diagram::exec::PinKey, zem_gamedata::Value, zem_diagram::exec::PinKeyHash> last_values;
  bool node_lit(std::uint32_t node) const;
  bool link_lit(const zem_diagram::Link& link) const;
};

// Copies the object's runtime entry while playing.
HighlightData highlight_snapshot(const EditorState& state, std::optional<zem_ecs::Entity> object);

// The region shown when none is stored: the nodes' bounding box grown by
// 30, widened to the panel at zoom 1 when it fits. Nodes whose position is
// not finite stay out.
DiagramRect default_diagram_region(const zem_diagram::Graph& graph, const DiagramLayout& layout, glm::vec2 panel);

// The region after a wheel scroll `s` with the pointer `d` away from the
// panel's centre: zoom × exp(0.006 s) within 0.2 … 1.6, the pointed
// diagram point kept.
DiagramRect zoom_diagram_region(const DiagramRect& region, glm::vec2 panel, glm::vec2 d, float s);

// The scale and offset that show `region` centred on the panel.
DiagramScreenTransform region_transform(const DiagramRect& region, const ImRect& panel);

// One frame's pointer events on nodes, pins and wires.
struct DiagramFrameEvents {
  std::optional<glm::vec2> pointer_at;
  bool over_node = false;
  std::optional<zem_diagram::Link> hovered_link;
  std::optional<std::pair<std::uint32_t, bool>> clicked_node;  // node, multi-select held
  bool drag_started = false;
  bool drag_stopped = false;
  std::vector<std::pair<std::uint32_t, glm::vec2>> drag_moves;
  std::optional<WireDrag> new_wire_drag;
  std::optional<zem_diagram::PinRef> disconnect_pin;
  std::vector<std::tuple<std::uint32_t, std::string, zem_gamedata::Value>> literal_edits;
  std::optional<int> empty_click;  // a click of this button on empty canvas
  glm::vec2 pan{0.0f};             // screen points the empty canvas was dragged by
};

// What the node drawing reads besides the view.
struct DiagramDrawContext {
  const DiagramLayout& layout;
  const HighlightData& highlight;
  const zem_gamedata::GameData& data;
  const std::vector<zem_diagram::DiagramIssue>& issues;
  GestureModifier multiselect = GestureModifier::Shift;
  ImRect panel;                                       // the canvas on screen
  DiagramScreenTransform transform;                   // this frame's mapping
  bool pointer_free = true;                           // the canvas owns the pointer (no window above it)
  std::array<bool, 3> pan_buttons{true, true, true};  // left, right, middle drag the empty canvas
};

// Draws grid, wires, nodes and the dragged wire and senses the pointer.
DiagramFrameEvents draw_diagram_nodes(zem_gui::Context& gui, DiagramView& view, const DiagramDrawContext& context);

// The editor of one literal value; whether it changed. Transform, Object
// and Row have none.
bool edit_literal(const char* id, zem_gamedata::Value& value);

// The canvas: background, viewport, contents and the frame's edits.
void diagram_canvas(zem_gui::Context& gui, EditorState& state, DiagramView& view, const zem_gamedata::GameData& data,
                    std::optional<zem_ecs::Entity> object, const std::vector<zem_diagram::DiagramIssue>& issues);

// ---- Node picker ----

// The picker heading of a kind ("EVENTS" … "INTEGRATION").
std::string_view picker_category(const zem_diagram::NodeKind& kind);
// Whether a node of this kind can take the dropped wire; the matching pin's
// id when it can.
std::optional<std::string> picker_wire_pin(const zem_diagram::NodeKind& kind, const WireDrag& wire,
                                           const zem_gamedata::GameData& data, const zem_diagram::Graph& graph);
// The entries of the open picker that pass its search and wire, in order.
std::vector<zem_diagram::NodeKind> picker_entries(EditorState& state, const NodePicker& picker,
                                                  const zem_gamedata::GameData& data, const zem_diagram::Graph& graph,
                                                  std::optional<zem_ecs::Entity> object);
// Opens (or replaces) the picker.
void open_node_picker(DiagramView& view, glm::vec2 place_at, glm::vec2 screen_at, std::optional<WireDrag> wire);
// Draws the open picker and carries out a choice.
void diagram_node_picker(zem_gui::Context& gui, EditorState& state, DiagramView& view,
                         const zem_gamedata::GameData& data, std::optional<zem_ecs::Entity> object);
// Adds a node of that kind at the picker's place, wired to its dropped wire,
// as one undo step; the node becomes the selection.
void add_picked_node(DiagramView& view, EditorState& state, const NodePicker& picker, const zem_diagram::NodeKind& kind,
                     const zem_gamedata::GameData& data);

// ---- Panel, details and variables ----

// The datasets and constants of the World's game data (empty without it).
zem_gamedata::GameData diagram_game_data(const EditorState& state);

// The whole Diagram panel body.
void diagram_details_panel(zem_gui::Context& gui, EditorState& state, DiagramView& view);
// The selected node's settings, or else the variables editor.
void diagram_details_body(zem_gui::Context& gui, EditorState& state, DiagramView& view,
                          const zem_gamedata::GameData& data);
// The settings editors of one node, changing the two values in place.
void diagram_node_details(zem_gui::Context& gui, zem_diagram::NodeKind& kind, zem_diagram::NodeTarget& target,
                          const zem_gamedata::GameData& data, const zem_diagram::Graph& graph,
                          const EditorState& state);

// Points a dataset-row node at another dataset, at its first row (none
// when it has no rows: the node then reads its Row input).
void choose_dataset(zem_diagram::kinds::DatasetRow& node, std::string dataset, const zem_gamedata::GameData& data);

// A button with the current option's label and a list of options; true
// when another option was chosen.
template <typename T>
struct ChoiceOption {
  T value;
  std::string label;
};
template <typename T>
bool choice_box(const char* id, T& current, const std::vector<ChoiceOption<T>>& options) {
  const ChoiceOption<T>* shown = nullptr;
  float widest = 0.0f;
  for (const ChoiceOption<T>& option : options) {
    if (!shown && option.value == current) shown = &option;
    widest = std::max(widest, ImGui::CalcTextSize(option.label.c_str()).x);
  }
  bool changed = false;
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(widest + ImGui::GetFrameHeight() + 2.0f * ImGui::GetStyle().FramePadding.x);
  if (ImGui::BeginCombo("##choice", shown ? shown->label.c_str() : "")) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      const bool selected = &options[i] == shown;
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(options[i].label.c_str(), selected) && !(options[i].value == current)) {
        current = options[i].value;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  return changed;
}

// The target choices: Self, every named object by its path in hierarchy
// order, and a current target no object has any more as "{} (missing)".
std::vector<ChoiceOption<zem_diagram::NodeTarget>> target_options(const zem_ecs::World& world,
                                                                  const zem_diagram::NodeTarget& current);

// The variables editor: "VARIABLES", the new name box, "+ Add", then a row
// per variable; every change is one edit commit.
void variables_header_row(zem_gui::Context& gui, EditorState& state, DiagramView& view);
void variables_grid_rows(zem_gui::Context& gui, EditorState& state, DiagramView& view,
                         const zem_gamedata::GameData& data);
// The default value a variable gets when its type changes.
zem_gamedata::Value zero_value(const zem_gamedata::ValueType& type);

// A one-line text field that shows `hint` while empty.
bool hinted_text_field(const char* id, std::string& text, float width, const char* hint);

// ---- Header, toolbar, empty states ----

// "● 1 error", "● 3 errors"; "⚠ 2".
std::string diagram_error_label(std::size_t errors);
std::string diagram_warning_label(std::size_t warnings);

void diagram_header_pinned(zem_gui::Context& gui, const std::string& path, const std::vector<zem_ecs::Entity>& users,
                           std::optional<zem_ecs::Entity> selection,
                           const std::vector<zem_diagram::DiagramIssue>& issues, DiagramView& view, EditorState& state);
void diagram_header_object(zem_gui::Context& gui, EditorState& state, zem_ecs::Entity object, const std::string& path,
                           const std::vector<zem_diagram::DiagramIssue>& issues, DiagramView& view, bool playing);
// The centred empty state; whether its button was clicked.
bool diagram_empty_message(zem_gui::Context& gui, std::string_view message,
                           std::optional<std::string_view> button = std::nullopt);

// The centred column in which the Diagram panel shows its empty states;
// `content` draws them.
void diagram_empty_state_column(const std::function<void()>& content);

}  // namespace zem_editor
