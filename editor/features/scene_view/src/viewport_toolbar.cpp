/*
 * Draws the toggle row, the camera buttons and the keyboard hint of the Scene View anew on each
 * call: a button shows the current flag, and a click changes it for later draws. The row goes
 * through one helper that draws a button with its tooltip and leaves the cursor beside it, so the
 * next entry continues the line. View flags are flipped here directly, while the rig tool and the
 * panels are looked up in the registry and switched through it.
 */
#include "zem_editor_scene_view/viewport_toolbar.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_editor_kit/camera.hpp"
#include "zem_editor_kit/feature.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/controls.hpp"
#include "zem_editor_model/objects.hpp"
#include "zem_editor_scene_view/scene_view.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

namespace {

// A toggle of the row: the tooltip names the action with its live binding.
bool toggle(const EditorState& state, std::string_view icon, std::string_view label, bool on, std::string_view tooltip,
            Shortcut action, std::string_view mark = {}) {
  const zem_gui::Response r = toolbar_toggle(icon, label, on);
  if (!mark.empty()) zem_gui::mark_widget(zem_gui::Context::current(), mark, r.rect);
  // Hovering is asked of the last submitted item, so this has to come before another widget is
  // drawn.
  if (ImGui::IsItemHovered()) {
    // The pattern arrives at run time, so the compiler can't check it: a malformed one throws, and
    // only once the button is hovered.
    const std::string text = fmt::format(fmt::runtime(tooltip), shortcut_hint(state.controls, action));
    ImGui::SetTooltip("%s", text.c_str());
  }
  ImGui::SameLine();
  return r.clicked;
}

}  // namespace

void viewport_toolbar(EditorContext& ctx) {
  EditorState& state = ctx.doc();
  if (toggle(state, "\u25C7", "Wireframe", state.wireframe, "Wireframe ({})", Shortcut::Wireframe))
    state.wireframe = !state.wireframe;
  if (toggle(state, "\u2600", "Lighting", state.lighting, "Lighting ({})", Shortcut::Lighting))
    state.lighting = !state.lighting;
  if (toggle(state, "#", "Grid", state.grid, "Grid ({})", Shortcut::Grid)) state.grid = !state.grid;
  if (toggle(state, "\u2B1A", "Colliders", state.colliders, "Show collider outlines ({})", Shortcut::Colliders))
    state.colliders = !state.colliders;
  // While playing, the short circuit keeps the button from being drawn at all; canvas_mode keeps
  // its value.
  if (!state.playing && toggle(state, "\u270F", "Canvas", state.canvas_mode, "Sketch movement paths ({})",
                               Shortcut::Canvas, "toggle_canvas")) {
    state.canvas_mode = !state.canvas_mode;
    // Entering the canvas leaves rig mode, but leaving the canvas doesn't bring it back.
    if (state.canvas_mode) state.rig_mode = false;
  }
  // Rig mode, through the rig's scene tool.
  const auto& tools = ctx.registry().scene_tools();
  const auto rig = std::ranges::find(tools, std::string_view("rig"), &SceneToolSpec::mark);
  // The order matters: the end check guards the dereference, both callbacks are tested before use,
  // and the button is drawn last, so it appears only when the tool is offered.
  if (rig != tools.end() && (*rig)->offered && (*rig)->toggle && (*rig)->offered(ctx) &&
      toggle(state, "\u25C7", "Rig", state.rig_mode, "Edit character rigs ({})", Shortcut::Rig, "toggle_rig"))
    (*rig)->toggle(ctx);
  if (toggle(state, "\u2728", "Volumes", state.volumes, "Preview post-processing volumes ({})", Shortcut::Volumes,
             "toggle_volumes"))
    state.volumes = !state.volumes;
  // The Diagram's and the assistant's panels, through their rows.
  const auto panel_toggle = [&](std::string_view panel_mark, std::string_view icon, std::string_view label,
                                std::string_view tooltip, Shortcut action, std::string_view mark) {
    const PanelSpec* panel = ctx.registry().find_panel(panel_mark);
    // A panel missing from the registry gets no button.
    if (panel && toggle(state, icon, label, ctx.shown(*panel), tooltip, action, mark)) ctx.toggle(*panel);
  };
  panel_toggle("view_3", "\u25EB", "Diagram", "Visual logic for the selected object ({})", Shortcut::Diagram,
               "toggle_diagram");
  // The assistant's toggle: left out when the open project switched it off.
  const bool project_open = state.project.has_value();
  if (!project_open || state.project->config.orvo.enabled) {
    // With no project open the assistant counts as enabled and friendly; the config is read only
    // once a project is known to exist.
    const bool friendly = !project_open || state.project->config.orvo.friendly;
    const std::string_view icon = friendly ? "\u25CF" : "\u2727";
    const std::string_view label = friendly ? "Orvo" : "Assistant";
    // Doubled braces survive this first formatting as a placeholder: "Assistant" gives "Assistant
    // ({})", which toggle() then fills with the binding.
    const std::string tooltip = fmt::format("{} ({{}})", label);
    panel_toggle("view_6", icon, label, tooltip, Shortcut::Orvo, "toggle_orvo");
  }
  if (state.playing) {
    if (toolbar_toggle("\U0001F3A5", "Game camera", state.game_camera).clicked) state.game_camera = !state.game_camera;
    ImGui::SameLine();
  }
  // Ends the line that the last SameLine() left open, so what follows starts below the row.
  ImGui::NewLine();
}

void view_controls(EditorState& state, EditorView& view) {
  // Call it right after its button, since it describes whichever item came last.
  const auto tooltip = [&](std::string_view text, Shortcut action) {
    if (!ImGui::IsItemHovered()) return;
    const std::string shown = fmt::format(fmt::runtime(text), shortcut_hint(state.controls, action));
    ImGui::SetTooltip("%s", shown.c_str());
  };
  // The label names the current mode, not the one a click leads to.
  if (overlay_button(view.camera.two_d ? "2D" : "3D").clicked) toggle_two_d(view.camera);
  tooltip("Toggle 2D / 3D ({})", Shortcut::Dimension);
  ImGui::SameLine();
  if (overlay_button("\u26F6").clicked) frame_selection(view, state);
  tooltip("Frame selection ({})", Shortcut::Frame);
  ImGui::SameLine();
  if (overlay_button(view.camera.auto_rotate ? "\u27F3" : "\u21BB").clicked)
    view.camera.auto_rotate = !view.camera.auto_rotate;
  tooltip("Auto-rotate ({})", Shortcut::Rotate);
}

void game_input_hint() {
  zem_gui::RichText text;
  text.append("Click the viewport to give the game keyboard input",
              text_format(zem_gui::Family::Proportional, 12.0f, palette(theme_is_light()).muted_text));
  zem_gui::rich_label(text, false);
}

}  // namespace zem_editor
