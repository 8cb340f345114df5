/*
 * Edits copies of the project's settings and the editor's controls in a window and writes them
 * back on Save. Opening fills the edit from the editor state; on each later frame the rows and the
 * controls page write straight into those copies. Save and Cancel only raise flags during drawing
 * and are acted on after the window has ended, because dropping the edit earlier would destroy
 * what the rows refer to. Saving writes a changed part to disk before the editor state takes it
 * over, so a failed write leaves that part's settings in force as they were.
 */
#include "zem_editor_settings/project_settings.hpp"

#include <algorithm>
#include <cfloat>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "zem_collider/module.hpp"
#include "zem_editor_kit/controls_input.hpp"
#include "zem_editor_kit/text_blocks.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_editor_kit/widgets.hpp"
#include "zem_editor_model/project_circuits.hpp"
#include "zem_editor_model/utilities.hpp"
#include "zem_editor_settings/controls_panel.hpp"
#include "zem_gui/rich_text.hpp"
#include "zem_gui/widgets.hpp"
#include "zem_resource/project.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

namespace {

constexpr float kCaptionWidth = 110.0f;
constexpr float kRowHeight = 22.0f;

Rgba caption_color() { return palette(theme_is_light()).muted_text; }
Rgba note_color() { return palette(theme_is_light()).caption_text; }

// A wrap position of 0 wraps at the right edge of the window's content, so the note follows the
// window's width.
void settings_note(std::string_view text) {
  ImGui::PushTextWrapPos(0.0f);
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, 11.0f, note_color()));
  zem_gui::rich_label(rich, true);
  ImGui::PopTextWrapPos();
}

// Hover texts are this wide and wrap inside, rather than growing as wide
// as their longest line.
constexpr float kHoverWidth = 280.0f;

// Speaks of the item submitted last, so it has to follow its widget directly. Equal least and
// greatest widths fix the width at 280, while the height is free to fit the wrapped text.
void tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::SetNextWindowSizeConstraints(ImVec2(kHoverWidth, 0.0f), ImVec2(kHoverWidth, FLT_MAX));
  ImGui::BeginTooltip();
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::Proportional, zem_gui::Context::current().styles.body.size,
                                palette(theme_is_light()).text));
  wrapped_label_body(std::move(rich));
  ImGui::EndTooltip();
}

bool is_modifier_key(zem_gui::NamedKey key) {
  using zem_gui::NamedKey;
  switch (key) {
    case NamedKey::ShiftLeft:
    case NamedKey::ShiftRight:
    case NamedKey::ControlLeft:
    case NamedKey::ControlRight:
    case NamedKey::AltLeft:
    case NamedKey::AltRight:
    case NamedKey::SuperLeft:
    case NamedKey::SuperRight:
      return true;
    default:
      return false;
  }
}

// Compared by the bindings in force, so that an entry holding the defaults
// counts as no change.
bool controls_differ(const Controls& a, const Controls& b) {
  // Gestures are compared field by field as stored; only the key bindings need the look at what is
  // in force.
  if (a.gestures != b.gestures) return true;
  for (std::size_t k = 0; k < kShortcutCount; ++k) {
    const auto action = static_cast<Shortcut>(k);
    if (action_bindings(a, action) != action_bindings(b, action)) return true;
  }
  return false;
}

std::vector<std::string> scene_choices(const EditorState& state) {
  return loadable_files(state.files, AssetKind::Scenes);
}

// Runs on each frame that draws the Project tab with a project open, so it has to stay cheap.
bool has_mcp_circuit(const EditorState& state) {
  const auto& circuits = load_project_circuits(state);
  return std::ranges::any_of(circuits, [](const zem_circuit::Manifest& m) { return m.circuit.id == "zem.mcp"; });
}

// The rows change `config`, the working copy, and nothing here touches the open project. `state`
// is only read, to decide whether the MCP rows appear.
void project_tab(EditorState& state, zem_resource::ProjectConfig& config, const std::vector<std::string>& scenes) {
  section_label("PROJECT");
  text_setting_row("Title", config.project.title);
  text_setting_row("Version", config.project.version);
  main_scene_row("Main scene", config.project.main_scene, scenes);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  section_label("WINDOW (PLAYER)");
  window_size_row("Size", config.display.width, config.display.height);
  window_flags_row("", config.display.vsync, config.display.fullscreen);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  section_label("PHYSICS");
  simulation_row("Simulation", config.physics.enabled);
  gravity_row("Gravity", config.physics.gravity);
  gravity_presets_row("", config.physics.gravity);
  step_rate_row("Step rate", config.physics.rate);
  // "Immediately" counts from Save: until then the rows change the copy, and save_project_settings
  // hands the physics to the running world.
  settings_note("Physics changes apply immediately, even while playing.");
  ImGui::Separator();
  ImGui::Checkbox("Orvo", &config.orvo.enabled);
  mark_last_item("settings_orvo");
  // Hiding the row does not clear `friendly`, so switching Orvo off and on again brings the
  // earlier choice back.
  if (config.orvo.enabled) {
    ImGui::Checkbox("Friendly Orvo", &config.orvo.friendly);
    tooltip("Use puppy artwork, emoji, and playful labels");
    mark_last_item("settings_friendly_orvo");
  }
  // The project is tested first, so the circuits are looked up only while one is open.
  if (state.project && has_mcp_circuit(state)) {
    ImGui::Separator();
    section_label("MCP (ZEM AUTOMATION)");
    ImGui::Checkbox("Enable local MCP", &config.mcp.enabled);
    mark_last_item("settings_mcp_enabled");
    ImGui::Checkbox("Start MCP automatically", &config.mcp.auto_start);
    tooltip("Starts the project MCP endpoint when this project opens.");
    mark_last_item("settings_mcp_auto_start");
    settings_note(
        "The editor manages a project-local loopback endpoint. AI clients can be configured to connect to it.");
  }
}

// Pushes two colours and three style variables; pop_window_style pops by these counts, so the two
// functions must change together.
void push_window_style() {
  const Palette& colours = palette(theme_is_light());
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_gui(colours.window_fill));
  ImGui::PushStyleColor(ImGuiCol_Border, to_gui(colours.border));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 18.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 10.0f));
}

void pop_window_style() {
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

}  // namespace

void open_project_settings(std::optional<ProjectSettingsEdit>& edit, EditorState& state) {
  // Returning here leaves `edit` untouched, so a refused call does not close a window that is
  // already open.
  if (!state.project) {
    set_status_text(state, "Open or create a project first (Project menu)");
    return;
  }
  // Both parts are copied, the page starts without a capture or message, and tab 0 is shown first.
  // Edits in a window that was already open are lost.
  edit = ProjectSettingsEdit{state.project->config, state.controls, ControlsPanelState{}, 0};
}

// The controls go first and take effect at once. If the project's write then fails, the new
// bindings stay saved and in force, and the next Save finds only the project changed and tries
// that part again.
bool save_project_settings(EditorState& state, ProjectSettingsEdit& edit) {
  const bool controls_changed = controls_differ(edit.controls, state.controls);
  // False without a project, so changed controls can still be saved when none is open.
  const bool project_changed = state.project && edit.config != state.project->config;
  // With nothing changed the window may close without a write and without a new status line.
  if (!controls_changed && !project_changed) return true;
  if (controls_changed) {
    if (auto saved = controls_save(edit.controls); !saved) {
      report_error(state, std::move(saved.error()).context("saving the editor controls"));
      return false;
    }
    // Taken over only after the write succeeded; this also makes controls_differ answer false on a
    // later Save.
    state.controls = edit.controls;
    if (!project_changed) {
      set_status_text(state, "Editor controls saved");
      return true;
    }
  }
  if (!state.project) {
    report_error(state, zem::Error("no project open"));
    return false;
  }
  const auto file = state.project->resources.root() / zem_resource::kProjectFileName;
  if (auto saved = zem_resource::save_project_config(edit.config, file); !saved) {
    report_error(state, std::move(saved.error()));
    return false;
  }
  // Reached only once the file is written. The physics below are handed over for any project
  // change, even if only the title differs.
  state.project->config = edit.config;
  // Switching Orvo off also hides the assistant; switching it on does not show it.
  if (!edit.config.orvo.enabled) state.assistant_visible = false;
  // The running world takes the physics at once, even while playing.
  zem_collider::write_physics_settings(state.app->world, edit.config.physics);
  set_status_text(state, "Project settings saved");
  return true;
}

void project_settings_window(zem_gui::Context& gui, EditorState& state, std::optional<ProjectSettingsEdit>& edit) {
  if (!edit) return;
  const std::vector<std::string> scenes = scene_choices(state);
  // Begin sets this to false when the close button is clicked, which the last line treats like
  // Cancel.
  bool open = true;
  bool save_request = false;
  bool cancel_request = false;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of one half centres the window on the viewport. The position and the size are set
  // only as the window appears, so the user can move and resize it afterwards.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // The lower bound is applied last and wins: a viewport 1080 high gives 700, one 600 high gives
  // 576, and one 150 high gives 200 although that is taller than the viewport.
  ImGui::SetNextWindowSize(ImVec2(440.0f, std::max(std::min(viewport->Size.y - 24.0f, 700.0f), 200.0f)),
                           ImGuiCond_Appearing);
  push_window_style();
  // The part after "###" alone makes the window's ID, so the title can change without making it a
  // new window. End below is due even when this returns false.
  const bool shown = ImGui::Begin("Project Settings###project_settings", &open,
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  // Popped as soon as Begin has used the values, so that child areas and tooltips inside do not
  // take on the rounding and padding.
  pop_window_style();
  if (shown) {
    settings_tabs(edit->tab);
    ImGui::Separator();
    if (edit->tab == 1) {
      // The page calls this function only while a capture waits, so at other times no key events
      // are taken out of the input here.
      controls_panel(edit->controls_state, edit->controls, [&gui] { return capture_key_event(gui); });
    } else {
      project_tab(state, edit->config, scenes);
    }
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    settings_save_cancel(save_request, cancel_request);
  }
  ImGui::End();
  // A failed save falls through to the next test, which keeps the edit and its changes unless
  // Cancel or the close button came in the same frame.
  if (save_request && save_project_settings(state, *edit)) {
    edit.reset();
    return;
  }
  if (cancel_request || !open) edit.reset();
}

std::optional<Binding> capture_key_event(zem_gui::Context& gui) {
  // A modifier pressed on its own is the start of a combination, not one.
  bool found = false;
  const std::vector<zem_gui::KeyEvent> taken = gui.take_key_events([&](const zem_gui::KeyEvent& e) {
    // Returning true takes an event out, and `found` limits that to one. With Ctrl, S and D
    // pressed in one frame, S is taken while Ctrl and D stay in the input for others.
    if (found || !e.pressed || e.repeat || is_modifier_key(e.key)) return false;
    found = true;
    return true;
  });
  if (taken.empty()) return std::nullopt;
  // The binding is made from this one event, so any modifiers held have to come with it.
  return binding_of_event(taken.front());
}

// ---- Rows ----

void settings_row_label(std::string_view label) {
  // The position is read before Dummy moves the cursor on. The text is then painted over the
  // reserved cell without taking part in the layout, so the widgets of all rows start at the same
  // distance.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kCaptionWidth, kRowHeight));
  if (!label.empty()) {
    zem_gui::Context& gui = zem_gui::Context::current();
    ImFont* font = gui.font({zem_gui::Family::Proportional, 12.0f});
    const std::string text(label);
    // Measured to centre the caption vertically: a text 12 high in the 22 high cell starts 5 below
    // its top.
    const float h = font->CalcTextSizeA(12.0f, kCaptionWidth, 0.0f, text.c_str()).y;
    ImGui::GetWindowDrawList()->AddText(font, 12.0f, ImVec2(at.x, at.y + (kRowHeight - h) * 0.5f),
                                        to_gui(caption_color()), text.c_str());
  }
  // Zero spacing puts the row's widget directly against the caption cell.
  ImGui::SameLine(0.0f, 0.0f);
}

void text_setting_row(std::string_view label, std::string& text) {
  settings_row_label(label);
  // The caption makes both the ID and the mark: "Title" gives "##setting_Title" and
  // "settings_Title". Two text rows therefore need different captions, and renaming one changes
  // the name that tests look for.
  const std::string id = fmt::format("##setting_{}", label);
  zem_gui::input_text(id.c_str(), text, 240.0f);
  mark_last_item(fmt::format("settings_{}", label));
}

void main_scene_row(std::string_view label, std::string& main_scene, const std::vector<std::string>& scenes) {
  settings_row_label(label);
  ImGui::SetNextItemWidth(240.0f);
  // The box shows the stored path itself, so a main scene that is not in the list stays visible
  // and is kept until another is chosen.
  if (ImGui::BeginCombo("##settings_main_scene", main_scene.c_str())) {
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      // The index serves as ID, so that equal texts in the list would still be separate items.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(scenes[i].c_str(), scenes[i] == main_scene)) main_scene = scenes[i];
      mark_last_item(fmt::format("settings_scene_{}", i));
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  mark_last_item("settings_main_scene");
}

void window_size_row(std::string_view label, std::uint32_t& width, std::uint32_t& height) {
  static constexpr std::uint32_t kMinW = 320, kMaxW = 7680, kMinH = 240, kMaxH = 4320;
  settings_row_label(label);
  ImGui::SetNextItemWidth(100.0f);
  // DragScalar reads the value and both bounds through untyped pointers, so all three must be
  // 32-bit unsigned to match the data type given. The speed of 0.25 changes the width by one for
  // four pixels of dragging, and AlwaysClamp holds typed numbers to the range as well.
  ImGui::DragScalar("##settings_width", ImGuiDataType_U32, &width, 0.25f, &kMinW, &kMaxW, "%u px",
                    ImGuiSliderFlags_AlwaysClamp);
  mark_last_item("settings_width");
  ImGui::SameLine();
  ImGui::TextUnformatted("\xC3\x97");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(100.0f);
  ImGui::DragScalar("##settings_height", ImGuiDataType_U32, &height, 0.25f, &kMinH, &kMaxH, "%u px",
                    ImGuiSliderFlags_AlwaysClamp);
  mark_last_item("settings_height");
}

void window_flags_row(std::string_view label, bool& vsync, bool& fullscreen) {
  settings_row_label(label);
  ImGui::Checkbox("VSync", &vsync);
  mark_last_item("settings_vsync");
  ImGui::SameLine();
  ImGui::Checkbox("Fullscreen", &fullscreen);
  mark_last_item("settings_fullscreen");
}

void simulation_row(std::string_view label, bool& enabled) {
  settings_row_label(label);
  ImGui::Checkbox("Simulate rigid bodies", &enabled);
  tooltip("Off: colliders still report touches and triggers, nothing falls");
  mark_last_item("settings_simulate");
}

void gravity_row(std::string_view label, std::array<float, 3>& gravity) {
  static constexpr const char* kFormats[] = {"X %.2f", "Y %.2f", "Z %.2f"};
  static constexpr const char* kIds[] = {"##gravity_x", "##gravity_y", "##gravity_z"};
  settings_row_label(label);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::SetNextItemWidth(88.0f);
    // Equal bounds of 0 mean no limit here, so gravity may point in any direction and have any
    // strength.
    ImGui::DragFloat(kIds[i], &gravity[i], 0.05f, 0.0f, 0.0f, kFormats[i]);
    // Indexing the text picks the axis letter: i = 1 gives "settings_gravity_y".
    mark_last_item(fmt::format("settings_gravity_{}", "xyz"[i]));
  }
}

void gravity_presets_row(std::string_view label, std::array<float, 3>& gravity) {
  struct Preset {
    const char* name;
    const char* mark;
    std::array<float, 3> value;
  };
  static constexpr Preset kPresets[] = {{"Earth", "settings_gravity_earth", {0.0f, -9.81f, 0.0f}},
                                        {"Moon", "settings_gravity_moon", {0.0f, -1.62f, 0.0f}},
                                        {"Zero-G", "settings_gravity_zero", {0.0f, 0.0f, 0.0f}}};
  settings_row_label(label);
  bool first = true;
  for (const Preset& p : kPresets) {
    if (!first) ImGui::SameLine();
    first = false;
    // A preset replaces all three components, so a sideways pull entered before is lost.
    if (ImGui::SmallButton(p.name)) gravity = p.value;
    mark_last_item(p.mark);
  }
}

void step_rate_row(std::string_view label, std::uint32_t& rate) {
  static constexpr std::uint32_t kMin = 30, kMax = 240;
  settings_row_label(label);
  ImGui::SetNextItemWidth(240.0f);
  // The slider takes its bounds by address with the same type rule as the window size, and typed
  // numbers are clamped too.
  ImGui::SliderScalar("##settings_step_rate", ImGuiDataType_U32, &rate, &kMin, &kMax, "%u Hz",
                      ImGuiSliderFlags_AlwaysClamp);
  mark_last_item("settings_step_rate");
}

void settings_tabs(std::uint8_t& tab) {
  // The size is given as that of the text because a Selectable otherwise fills the rest of the
  // line and leaves no room for the second tab.
  if (ImGui::Selectable("Project", tab == 0, 0, ImGui::CalcTextSize("Project"))) tab = 0;
  mark_last_item("settings_tab_project");
  ImGui::SameLine();
  if (ImGui::Selectable("Editor Controls", tab == 1, 0, ImGui::CalcTextSize("Editor Controls"))) tab = 1;
  mark_last_item("settings_tab_controls");
}

// The flags are only ever raised here, so the caller has to start each frame with both false.
void settings_save_cancel(bool& save_request, bool& cancel_request) {
  // Laid out from the right: Save at the edge, Cancel before it.
  const ImGuiStyle& style = ImGui::GetStyle();
  // These widths are worked out ahead of drawing, so they must be kept in step with the padding
  // that the two buttons really use.
  const float save_w = ImGui::CalcTextSize("Save").x + 2.0f * 14.0f;
  const float cancel_w = ImGui::CalcTextSize("Cancel").x + 2.0f * style.FramePadding.x;
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // With the right edge at 420, both buttons 56 wide and a spacing of 8, Cancel starts at 420 - 56
  // - 56 - 8 - 8 = 292. In a window too narrow for that, the row starts at the cursor instead of
  // left of it.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - save_w - cancel_w - style.ItemSpacing.x - 8.0f));
  if (secondary_button("Cancel").clicked) cancel_request = true;
  mark_last_item("settings_cancel");
  ImGui::SameLine();
  if (editor_button("Save").clicked) save_request = true;
  mark_last_item("settings_save");
}

}  // namespace zem_editor
