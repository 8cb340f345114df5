// The node picker: the entry list with its headings, search and wire
// filter, and the node it adds.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "zem_base/text.hpp"
#include "zem_editor_diagram/diagram.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_gamesys/components.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_script/runtime.hpp"
#include "zem_script/systems.hpp"

namespace zem_editor {

using zem_diagram::Graph;
using zem_diagram::NodeKind;
using zem_diagram::Pin;

// Maps a kind to its heading by testing upper bounds in ascending order, so each heading covers a
// contiguous run of NodeKindId. The result depends on the order in which the ids are declared: an
// id inserted between SetVisible and GetVelocity lands under APPEARANCE & PHYSICS, and whatever
// follows SetScriptField falls through to INTEGRATION.
std::string_view picker_category(const NodeKind& kind) {
  using Id = zem_diagram::NodeKindId;
  const auto id = kind.id();
  if (id <= Id::OnCustomEvent) return "EVENTS";
  if (id <= Id::SetVisible) return "OBJECTS";
  if (id <= Id::GetVelocity) return "APPEARANCE & PHYSICS";
  if (id <= Id::Constant) return "DATASETS";
  if (id <= Id::SetVariable) return "VARIABLES";
  if (id <= Id::BreakVector3) return "DECISIONS & MATH";
  if (id <= Id::SetScriptField) return "SCRIPT FIELDS";
  return "INTEGRATION";
}

// Finds the first pin of this kind that the dragged wire could end on, or nullopt. A wire pulled
// from an output looks among the inputs, and one pulled from an input among the outputs. A flow
// wire has an empty pin_type, so it matches only a pin whose value_type is empty too.
std::optional<std::string> picker_wire_pin(const NodeKind& kind, const WireDrag& wire,
                                           const zem_gamedata::GameData& data, const Graph& graph) {
  const zem_diagram::NodePins pins = zem_diagram::resolved_node_pins(kind, data, graph);
  const std::vector<Pin>& side = wire.from_output ? pins.inputs : pins.outputs;
  // ValueType equality compares Row datasets too; there is no conversion.
  auto found = std::find_if(side.begin(), side.end(), [&](const Pin& p) { return p.value_type == wire.pin_type; });
  if (found == side.end()) return std::nullopt;
  return found->id;
}

namespace {

// Lists entries for the fields declared by the object's script. With no project, object, script
// path or script runtime the list is empty, and the picker shows just the general entries.
std::vector<NodeKind> script_entries(EditorState& state, std::optional<zem_ecs::Entity> object) {
  if (!state.project || !object) return {};
  auto script = state.app->world.get_cloned<zem_gamesys::Script>(*object);
  if (!script || script->path.empty()) return {};
  auto runtime = state.app->world.try_resource_mut<zem_script::ScriptRuntime>();
  if (!runtime) return {};
  const zem_script::EditFieldListing listing =
      zem_script::script_edit_fields(*runtime, state.project->resources, script->path);
  std::vector<zem_diagram::DeclaredField> fields;
  for (const zem_script::EditFieldInfo& f : listing.fields)
    fields.push_back({f.name, f.type, f.kind == zem_x::FieldAccess::Edit});
  return zem_diagram::script_field_pins(fields);
}

}  // namespace

// Builds the list in display order: general entries first, then script fields. The filter keeps
// that order, which the drawing code needs because it starts a heading wherever the category
// changes.
std::vector<NodeKind> picker_entries(EditorState& state, const NodePicker& picker, const zem_gamedata::GameData& data,
                                     const Graph& graph, std::optional<zem_ecs::Entity> object) {
  std::vector<NodeKind> entries = zem_diagram::node_picker_entries(data, graph);
  for (NodeKind& k : script_entries(state, object)) entries.push_back(std::move(k));
  const std::string query = zem::text::to_lower(picker.search);
  std::erase_if(entries, [&](const NodeKind& kind) {
    // The wire filter comes first, so with a wire pending even an empty search hides kinds that
    // have no fitting pin.
    if (picker.wire && !picker_wire_pin(kind, *picker.wire, data, graph)) return true;
    if (query.empty()) return false;
    // The category counts as a match as well as the title: typing "math" keeps every entry under
    // DECISIONS & MATH. Both sides are lowercased, so case doesn't matter.
    return zem::text::to_lower(zem_diagram::node_title(kind, data)).find(query) == std::string::npos &&
           zem::text::to_lower(picker_category(kind)).find(query) == std::string::npos;
  });
  return entries;
}

// Replaces any picker already open, starting with an empty search. The node will be created at
// place_at in the graph, while screen_at is where the popup is drawn.
void open_node_picker(DiagramView& view, glm::vec2 place_at, glm::vec2 screen_at, std::optional<WireDrag> wire) {
  NodePicker picker;
  picker.wire = std::move(wire);
  picker.place_at = place_at;
  picker.screen_at = screen_at;
  picker.focus_search = true;
  view.picker = std::move(picker);
}

void add_picked_node(DiagramView& view, EditorState& state, const NodePicker& picker, const NodeKind& kind,
                     const zem_gamedata::GameData& data) {
  // Set inside the edit and read after it, so the selection changes only if a node was really
  // added.
  std::optional<std::uint32_t> added;
  commit_diagram_edit(view, state, [&](Graph& g) {
    auto id = zem_diagram::new_node_id(g);
    if (!id) return;  // the id space is used up
    zem_diagram::Node node;
    node.id = *id;
    node.kind = kind;
    node.pos = picker.place_at;
    g.nodes.push_back(std::move(node));
    added = *id;
    // The dropped wire joins the same undo step.
    if (!picker.wire) return;
    const WireDrag& wire = *picker.wire;
    // The same lookup that filtered the list picks the pin here, so the wire lands on the first
    // fitting pin. If none fits, the node stays without a link.
    const std::optional<std::string> pin = picker_wire_pin(kind, wire, data, g);
    if (!pin) return;
    const zem_diagram::PinRef there{*id, *pin};
    const bool flow = !wire.pin_type.has_value();
    // connect_pins gets the output end first. A wire that began at an input is therefore passed
    // with the new node's pin in front.
    if (wire.from_output)
      zem_diagram::connect_pins(g, wire.from, there, flow);
    else
      zem_diagram::connect_pins(g, there, wire.from, flow);
  });
  if (added) view.selection = {*added};
}

void diagram_node_picker(zem_gui::Context& gui, EditorState& state, DiagramView& view,
                         const zem_gamedata::GameData& data, std::optional<zem_ecs::Entity> object) {
  if (!view.picker) return;
  // The picker is taken out of the view for this frame and put back on the last line only if it
  // stays open. Each return in between therefore closes it.
  NodePicker picker = std::move(*view.picker);
  view.picker.reset();
  // Reads the flag and clears it in one step, so the search field is focused once and later frames
  // leave the focus alone.
  const bool first_frame = std::exchange(picker.focus_search, false);
  // Computed before the search field is drawn, so text typed in this frame filters the list from
  // the next one. Enter takes the front entry of this same list.
  const std::vector<NodeKind> entries = picker_entries(state, picker, data, view.graph, object);

  const bool light = theme_is_light();
  const Rgba caption = theme_colour(ColourRole::CaptionText, light);
  std::optional<NodeKind> choice;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)) {
    if (!entries.empty()) choice = entries.front();
  }
  ImRect window_rect;
  zem_gui::Area area{"diagram_node_picker", ImVec2(picker.screen_at.x, picker.screen_at.y), ImVec2(0, 0), true};
  zem_gui::area(area, [&] {
    zem_gui::FrameStyle style = styled_frame_style(StyledFrame::Palette, light);
    zem_gui::frame(style, [&] {
      if (first_frame) zem_gui::focus_next_field();
      hinted_text_field("##diagram_picker_search", picker.search, 260.0f, "Search nodes…");
      zem_gui::mark_widget(gui, "diagram_picker_search", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
      std::size_t headings = 0;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || picker_category(entries[i]) != picker_category(entries[i - 1])) ++headings;
      const ImGuiStyle& st = ImGui::GetStyle();
      // Estimates the list's height so that a short list gets a small popup. At least one row is
      // counted, leaving room for the "No matching nodes" line. With a text height of 13, item
      // spacing of 4 and padding of 8, five entries under two headings give 5 * 17 + 2 * 26 + 16 =
      // 153; longer lists stop at 320 and scroll.
      const float content = static_cast<float>(std::max<std::size_t>(entries.size(), 1)) *
                                (ImGui::GetTextLineHeight() + st.ItemSpacing.y) +
                            static_cast<float>(headings) * (4.0f + 14.0f + 2.0f * st.ItemSpacing.y) +
                            2.0f * st.WindowPadding.y;
      const float list_height = std::min(320.0f, content);
      ImGui::BeginChild("##diagram_picker_entries", ImVec2(260.0f, list_height));
      if (entries.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_gui(caption)));
        ImGui::TextUnformatted("No matching nodes");
        ImGui::PopStyleColor();
      }
      std::string_view heading;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view category = picker_category(entries[i]);
        if (i == 0 || category != heading) {
          heading = category;
          ImGui::Dummy(ImVec2(0.0f, 4.0f));
          zem_gui::RichText text;
          text.append(category, text_format(zem_gui::Family::Proportional, 10.0f, caption));
          zem_gui::rich_label(text, false);
        }
        // The index keeps ImGui ids distinct when two entries have the same title.
        ImGui::PushID(static_cast<int>(i));
        const std::string title = zem_diagram::node_title(entries[i], data);
        // A click replaces a choice made by Enter in the same frame.
        if (ImGui::Selectable(title.c_str(), false)) choice = entries[i];
        zem_gui::mark_widget(gui, "diagram_picker_entry_" + title,
                             ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
        ImGui::PopID();
      }
      ImGui::EndChild();
    });
    // Kept for the outside-click test, which runs after the area has ended and its window is no
    // longer current.
    window_rect = ImGui::GetCurrentWindow()->Rect();
  });

  if (choice) {
    add_picked_node(view, state, picker, *choice, data);
    return;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
  bool clicked_outside = false;
  // Covers the left, right and middle mouse buttons.
  for (int b = 0; b < 3; ++b)
    clicked_outside = clicked_outside || (ImGui::IsMouseClicked(b) && !window_rect.Contains(ImGui::GetIO().MousePos));
  // Clicks are ignored in the first frame, so the press that opened the picker can't also dismiss
  // it.
  if (clicked_outside && !first_frame) return;
  view.picker = std::move(picker);
}

}  // namespace zem_editor
