// The rig mode panel floating over the Scene View: the steps of rigging a
// model and its volume tools.
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "rig_widgets.hpp"
#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_rig/rig.hpp"
#include "zem_editor_rig/rig_mode.hpp"
#include "zem_editor_rig/rig_target.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/text.hpp"
#include "zem_rigg/clip.hpp"

namespace zem_editor {

namespace {

using zem_ecs::Entity;
using zem_ecs::World;
using zem_gamesys::rig::RigShape;

// One row of the add menu. The shape is passed on as the starting volume, and mark tags the menu
// item through mark_last_item, apart from the label the user reads.
struct VolumeEntry {
  std::string_view label;
  RigShape shape;
  std::string_view base;
  std::string_view mark;
};

const VolumeEntry kVolumeEntries[] = {
    {"Sphere (joint)", zem_gamesys::rig::RigSphere{0.08f}, "Sphere", "add_volume_sphere"},
    {"Capsule (limb)", zem_gamesys::rig::RigCapsule{0.06f, 0.3f}, "Capsule", "add_volume_capsule"},
    {"Box (torso)", zem_gamesys::rig::RigBox{glm::vec3(0.3f, 0.25f, 0.2f)}, "Box", "add_volume_box"},
};

void separator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

}  // namespace

// Draws one toggle of the panel and only reports the click; the caller owns the state and flips
// it. The selected look is a faint accent fill with strong text, the other look has no fill.
bool rig_step_button(bool selected, std::string_view label, std::string_view help) {
  const InspectorColors& colors = inspector_colors();
  const Rgba fill = selected ? scaled_by(colors.accent, 0.28f) : theme_colour(ColourRole::NoFill);
  ImGui::PushStyleColor(ImGuiCol_Button, to_gui(fill));
  ImGui::PushStyleColor(ImGuiCol_Text, to_gui(selected ? colors.strong : colors.label));
  ImGui::PushFont(zem_gui::Context::current().font({zem_gui::Family::Proportional, 12.5f}));
  const bool clicked = ImGui::Button(zem_gui::to_gui_text(label).c_str());
  ImGui::PopFont();
  ImGui::PopStyleColor(2);
  std::string mark = "rig_step_";
  // The mark is derived from the label, so "Fit" becomes rig_step_fit, and rewording a label also
  // changes its mark. Only A to Z are lowered; other characters pass through as they are.
  for (char c : label) mark += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  mark_last_item(mark);
  item_tooltip(help);
  return clicked;
}

void add_volume_menu(EditorState& state, Entity rig) {
  for (const VolumeEntry& entry : kVolumeEntries) {
    const bool chosen = ImGui::MenuItem(zem_gui::to_gui_text(entry.label).c_str());
    mark_last_item(entry.mark);
    if (chosen) {
      add_rig_volume(state, rig, entry.shape, entry.base);
      ImGui::CloseCurrentPopup();
    }
  }
}

// Draws the whole row each frame. The three flags belong to the caller and are changed in place,
// so a click already affects the widgets drawn after it in the same frame.
void rig_mode_panel(EditorState& state, std::optional<Entity> target, bool& pose_step, bool& show_weights,
                    bool& show_timeline) {
  World& world = state.app->world;
  const InspectorColors& colors = inspector_colors();
  colored_text("RIGG", 11.0f, theme_colour(ColourRole::RigAccent));
  if (!target) {
    // With no rig to work on, the one offer is to add a Rig to a selected live model that lacks
    // one. Nothing below runs in that case, so the code after the return may dereference target
    // freely.
    if (const std::optional<Entity> model = selection_rig_status(state)) {
      ImGui::SameLine();
      if (rig_button(fmt::format("Rig {}", object_display_name(world, *model)), "rig_panel_create"))
        world.insert(*model, new_rig());
    }
    return;
  }
  ImGui::SameLine();
  colored_text(object_display_name(world, *target), 12.5f, colors.strong);
  // The target can be the model above a selected volume, and then this button moves the selection
  // up to the model itself.
  if (state.selection != target) {
    ImGui::SameLine();
    if (rig_button("Select mesh", "rig_panel_select_mesh")) state.selection = target;
  }
  separator();
  // Fit and Pose share one bool, so exactly one of them is lit, and clicking the lit one changes
  // nothing.
  if (rig_step_button(!pose_step, "Fit",
                      "Place volumes inside the model. The mesh doesn't bend; where you leave them becomes the rest "
                      "pose."))
    pose_step = false;
  ImGui::SameLine();
  if (rig_step_button(pose_step, "Pose", "Move volumes to bend the mesh.")) pose_step = true;
  separator();
  if (rig_step_button(show_weights, "Weights", "Color the mesh by influence (the selected volume, or all volumes)"))
    show_weights = !show_weights;
  separator();
  // The preset is offered only while the rig has no volumes and disappears once the first one
  // exists.
  if (rig_volume_list(world, *target).empty()) {
    if (rig_button("Humanoid preset", "rig_panel_humanoid", true, "Add ~30 volumes fitted to this model"))
      apply_rig_humanoid(state, *target);
    ImGui::SameLine();
  }
  if (rig_button("+ Volume", "rig_panel_add_volume")) ImGui::OpenPopup("rig_add_volume_menu");
  if (ImGui::BeginPopup("rig_add_volume_menu")) {
    add_volume_menu(state, *target);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  // The tests run in this order so that has is asked only about a living entity. rig_button
  // returns true only when enabled, which is what makes the dereference of the selection below
  // valid.
  const bool volume_selected =
      state.selection && world.is_alive(*state.selection) && world.has<zem_gamesys::rig::RigVolume>(*state.selection);
  if (rig_button("Mirror L\u2194R", "rig_panel_mirror", volume_selected,
                 "Copy this L_/R_ volume's shape and pose to the other side"))
    mirror_volume_or_report(state, *target, *state.selection);
  if (pose_step) {
    ImGui::SameLine();
    if (rig_button("Reset pose", "rig_panel_reset_pose", true, "Put every volume back at rest"))
      zem_rigg::reset_rig_pose(world, *target);
  }
  ImGui::SameLine();
  if (rig_step_button(show_timeline, "Animation", "Show the Animation timeline")) {
    // Opening the timeline also switches to the Pose step, because the timeline is offered only
    // there. Closing it leaves the step alone.
    show_timeline = !show_timeline;
    if (show_timeline) pose_step = true;
  }
  ImGui::SameLine();
  if (rig_button("Done", "rig_panel_done", true, "Leave Rig mode (9)")) state.rig_mode = false;
}

}  // namespace zem_editor
