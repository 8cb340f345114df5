// The Editor Controls page of the Project Settings window. Its widgets are
// marked ("controls_" names) so that outside tools and tests find them.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_settings/controls_panel.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {
namespace {

// The font comes from the current GUI context at the body text's size, so these labels grow and
// shrink with the rest of the text.
void bold_label(const char* text) {
  zem_gui::Context& gui = zem_gui::Context::current();
  ImGui::PushFont(gui.font({zem_gui::Family::SemiBold, gui.styles.body.size}));
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

std::string_view slot_name(BindingSlot slot) { return slot == BindingSlot::Primary ? "primary" : "alternate"; }

// Ends the capture whether it was fulfilled, refused or cancelled. The message stays as it is,
// because a refused binding sets it just before this runs.
void end_capture(ControlsPanelState& state) {
  state.capture_action.reset();
  state.capture_slot = BindingSlot::Primary;
}

// One slot of an action: its binding (or "Set…") starts a capture; "×"
// clears it.
void binding_cell(ControlsPanelState& state, Controls& controls, Shortcut action, BindingSlot slot) {
  // This is a copy, so `binding` below still shows the slot as it was when the cell began, even
  // after the clear button has changed `controls`.
  const Bindings bindings = action_bindings(controls, action);
  const std::optional<Binding>& binding = slot == BindingSlot::Primary ? bindings.primary : bindings.alternate;
  const std::string name = fmt::format("controls_{}_{}", shortcut_name(action), slot_name(slot));
  // Many cells carry the same button text, so the pushed ID has to tell them apart. With slot
  // values 0 and 1, action 3 gets the IDs 6 and 7, and no two cells collide.
  ImGui::PushID(static_cast<int>(action) * 2 + static_cast<int>(slot));
  const std::string text = binding ? binding_text(*binding) : "Set\xE2\x80\xA6";
  // Clicking another cell moves a waiting capture there. controls_panel looks for a key press
  // before it draws the tables, so the new capture is first served on the next frame.
  if (ImGui::Button(fmt::format("{}##bind", text).c_str())) {
    state.capture_action = action;
    state.capture_slot = slot;
    state.message.reset();
  }
  mark_last_item(name);
  if (binding) {
    ImGui::SameLine();
    if (ImGui::SmallButton("\xC3\x97##clear")) {
      (void)assign_binding(controls, action, slot, std::nullopt);  // clearing cannot fail
      state.message.reset();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Clear binding");
    mark_last_item(name + "_clear");
  }
  ImGui::PopID();
}

// One row of the gesture table. A row sets exactly one of `button` and `modifier`, and that choice
// decides which drop-down it gets; `field` ends the mark's name, as in "controls_gesture_pan".
struct GestureRow {
  const char* label;
  const char* field;
  PointerButton Gestures::*button = nullptr;
  GestureModifier Gestures::*modifier = nullptr;
};

// Nine rows edit a pointer button and the last six a modifier, which is why those pass a null
// `button` first. The count must match the rows: a size larger than the list would add rows with
// both pointers null, and gestures_section would then read through a null member pointer.
constexpr std::array<GestureRow, 15> kGestureRows = {{
    {"Select / focus viewport", "select", &Gestures::select},
    {"Pan", "pan", &Gestures::pan},
    {"Alternate pan", "alternate_pan", &Gestures::alternate_pan},
    {"Orbit", "orbit", &Gestures::orbit},
    {"Draw Canvas paths", "canvas_draw", &Gestures::canvas_draw},
    {"Sculpt terrain", "sculpt", &Gestures::sculpt},
    {"Drag transform gizmo", "gizmo", &Gestures::gizmo},
    {"Open Diagram node picker", "diagram_picker", &Gestures::diagram_picker},
    {"Close script tab", "close_script_tab", &Gestures::close_script_tab},
    {"Alternate orbit", "alternate_orbit", nullptr, &Gestures::alternate_orbit},
    {"Fast camera", "fast_camera", nullptr, &Gestures::fast_camera},
    {"Restart Canvas path", "canvas_restart", nullptr, &Gestures::canvas_restart},
    {"Reverse terrain brush", "reverse_sculpt", nullptr, &Gestures::reverse_sculpt},
    {"Snap transform gizmo", "snap_gizmo", nullptr, &Gestures::snap_gizmo},
    {"Diagram multi-select", "diagram_multiselect", nullptr, &Gestures::diagram_multiselect},
}};

// A drop-down over the values of E, identified by the row's label.
template <typename E, typename LabelOf, typename NameOf>
void choice(const GestureRow& row, E& value, std::size_t count, LabelOf label_of, NameOf name_of) {
  // The label is part of the ID, so no two rows may share one; the leading "##" keeps it from
  // being drawn.
  const std::string id = fmt::format("##{}", row.label);
  const std::string name = fmt::format("controls_gesture_{}", row.field);
  ImGui::SetNextItemWidth(120.0f);
  // The result is kept so that the closed box is marked before the list adds items of its own.
  // EndCombo may be called only when this returned true.
  const bool open = ImGui::BeginCombo(id.c_str(), std::string(label_of(value)).c_str());
  mark_last_item(name);
  if (!open) return;
  for (std::size_t k = 0; k < count; ++k) {
    // Options are made by casting 0 to count - 1, so E has to number its values from zero without
    // gaps, and the caller's `count` has to match the enum.
    const auto option = static_cast<E>(k);
    if (ImGui::Selectable(std::string(label_of(option)).c_str(), option == value)) value = option;
    mark_last_item(fmt::format("{}_{}", name, name_of(option)));
  }
  ImGui::EndCombo();
}

void check_box(const char* label, bool& value, std::string_view mark) {
  ImGui::Checkbox(label, &value);
  mark_last_item(mark);
}

void gestures_section(Gestures& g) {
  bold_label("Pointer and modifiers");
  if (ImGui::BeginTable("editor_gestures", 2, ImGuiTableFlags_RowBg)) {
    for (const GestureRow& row : kGestureRows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(row.label);
      ImGui::TableNextColumn();
      // A set `button` pointer selects the three pointer buttons; otherwise the row goes through
      // `modifier` with its four choices.
      if (row.button) {
        choice(row, g.*row.button, 3, pointer_button_label, pointer_button_name);
      } else {
        choice(row, g.*row.modifier, 4, gesture_modifier_label, gesture_modifier_name);
      }
    }
    ImGui::EndTable();
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Pan Diagram with");
  ImGui::SameLine();
  check_box("Left", g.diagram_pan_left, "controls_diagram_pan_left");
  ImGui::SameLine();
  check_box("Middle", g.diagram_pan_middle, "controls_diagram_pan_middle");
  ImGui::SameLine();
  check_box("Right", g.diagram_pan_right, "controls_diagram_pan_right");
  check_box("Scroll wheel zoom (Game View)", g.scroll_zoom, "controls_scroll_zoom");
  // Greyed out while the wheel does not zoom, keeping its value.
  ImGui::BeginDisabled(!g.scroll_zoom);
  check_box("Invert scroll zoom", g.invert_scroll, "controls_invert_scroll");
  ImGui::EndDisabled();
}

}  // namespace

// The capture is handled before the message and the tables are drawn, so a new binding or the
// reason for its refusal shows in the same frame.
void controls_panel(ControlsPanelState& state, Controls& controls, const KeyCapture& capture) {
  ImGui::TextUnformatted("These controls apply to the Zem editor on this computer.");

  if (state.capture_action) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(
        fmt::format("Press a key combination for {}.", shortcut_label(*state.capture_action)).c_str());
    ImGui::SameLine();
    if (ImGui::Button("Cancel capture")) end_capture(state);
    mark_last_item("controls_cancel_capture");
  }
  // Asked a second time because "Cancel capture" above may just have ended the capture; the key
  // press is then left in the input.
  if (state.capture_action) {
    // An empty `capture` function counts as no key press, and the capture goes on waiting.
    if (std::optional<Binding> binding = capture ? capture() : std::nullopt) {
      if (auto assigned = assign_binding(controls, *state.capture_action, state.capture_slot, *binding)) {
        state.message.reset();
      } else {
        state.message = assigned.error().message();
      }
      // Also reached after a refusal, so another try starts with a new click on the cell.
      end_capture(state);
    }
  }

  if (state.message) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_gui(palette(theme_is_light()).error_text));
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextWrapped("%s", state.message->c_str());
    ImGui::PopStyleColor();
    mark_last_item("controls_message");
  }

  if (ImGui::Button("Reset all controls")) {
    // Resets gestures and scroll options along with the key bindings, but only in the working
    // copy.
    controls = Controls{};
    state.message.reset();
    end_capture(state);
  }
  mark_last_item("controls_reset");

  // Measured before BeginChild, after which the height would be the child's own. A window 600 high
  // gives 340, one 700 high is held to 420, and one 300 high still gets 100.
  const float height = std::clamp(ImGui::GetWindowHeight() - 260.0f, 100.0f, 420.0f);
  ImGui::BeginChild("controls_tables", ImVec2(0.0f, height));
  if (ImGui::BeginTable("editor_key_bindings", 3, ImGuiTableFlags_RowBg)) {
    ImGui::TableNextRow();
    for (const char* header : {"Action", "Primary", "Alternate"}) {
      ImGui::TableNextColumn();
      bold_label(header);
    }
    for (std::size_t k = 0; k < kShortcutCount; ++k) {
      const auto action = static_cast<Shortcut>(k);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(std::string(shortcut_label(action)).c_str());
      ImGui::TableNextColumn();
      binding_cell(state, controls, action, BindingSlot::Primary);
      ImGui::TableNextColumn();
      binding_cell(state, controls, action, BindingSlot::Alternate);
    }
    ImGui::EndTable();
  }
  ImGui::Separator();
  gestures_section(controls.gestures);
  // EndChild is due whatever BeginChild returned, unlike EndTable, which is called only for a
  // table that began.
  ImGui::EndChild();
  mark_last_item("controls_tables");
}

}  // namespace zem_editor
