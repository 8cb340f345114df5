/*
 * Holds the editor's colours and applies them to a GUI context. Each colour role has one row with
 * a dark and a light value; the two palettes are built from these rows at compile time, and
 * apply_theme turns a palette into ImGui style colours, shadows and text styles. Translucent
 * colours are stored premultiplied and pass through to_gui to become the straight alpha ImGui
 * expects. The light flag is shared by the whole process, so with several contexts the last
 * apply_theme call decides what the lookups without a theme argument return.
 */
#include "zem_editor_kit/theme.hpp"

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"

#include <atomic>
#include <cmath>
#include <iterator>

namespace zem_editor {
namespace {

// Written by apply_theme and read by theme_is_light. It starts false, so lookups made before the
// first apply_theme give dark colours.
std::atomic<bool> g_light{false};
std::atomic<bool> g_bright_backdrop{false};

// One row a role, in the enum's order: name, dark, light.
constexpr ColourRoleEntry kRoles[] = {
    {ColourRole::Text, "text", {240, 238, 245}, {36, 33, 45}},
    {ColourRole::StrongText, "strong_text", {250, 249, 252}, {26, 24, 34}},
    {ColourRole::MutedText, "muted_text", {181, 177, 192}, {104, 100, 115}},
    {ColourRole::WeakText, "weak_text", {101, 97, 112}, {161, 157, 170}},
    {ColourRole::Accent, "accent", {152, 117, 245}, {118, 81, 213}},
    {ColourRole::AccentText, "accent_text", {217, 204, 255}, {89, 52, 174}},
    {ColourRole::Border, "border", {55, 52, 63}, {221, 217, 231}},
    {ColourRole::FaintBorder, "faint_border", {48, 46, 55}, {231, 228, 237}},
    {ColourRole::HoverBorder, "hover_border", {74, 70, 86}, {201, 195, 217}},
    {ColourRole::PanelFill, "panel_fill", {24, 23, 28}, {244, 243, 248}},
    {ColourRole::WindowFill, "window_fill", {41, 39, 47}, {255, 255, 255}},
    {ColourRole::FaintFill, "faint_fill", {32, 31, 37}, {255, 255, 255}},
    {ColourRole::InputFill, "input_fill", {37, 36, 43}, {247, 246, 250}},
    {ColourRole::InactiveFill, "inactive_fill", {58, 55, 68}, {221, 217, 231}},
    {ColourRole::HoverFill, "hover_fill", {48, 46, 56}, {238, 236, 244}},
    {ColourRole::ActiveFill, "active_fill", {57, 48, 78}, {234, 228, 250}},
    {ColourRole::SelectionFill, "selection_fill", {48, 37, 77, 80}, {27, 18, 48, 58}},
    {ColourRole::WarningText, "warning_text", {255, 208, 138}, {160, 98, 0}},
    {ColourRole::ErrorText, "error_text", {255, 143, 163}, {196, 43, 75}},
    {ColourRole::AccentButton, "accent_button", {152, 117, 245}, {118, 81, 213}},
    {ColourRole::AccentButtonHovered, "accent_button_hovered", {170, 139, 255}, {104, 66, 196}},
    {ColourRole::AccentButtonLabel, "accent_button_label", {24, 23, 28}, {255, 255, 255}},
    {ColourRole::AccentBorder, "accent_border", {74, 63, 107}, {215, 205, 245}},
    {ColourRole::OverlayFill, "overlay_fill", {39, 37, 45, 242}, {250, 250, 250, 250}},
    {ColourRole::CodeText, "code_text", {168, 240, 198}, {29, 133, 72}},
    {ColourRole::CaptionText, "caption_text", {145, 141, 158}, {111, 107, 122}},
    {ColourRole::FaceFur, "face_fur", {233, 196, 148}, {233, 196, 148}},
    {ColourRole::FaceEar, "face_ear", {166, 116, 76}, {166, 116, 76}},
    {ColourRole::FaceMuzzle, "face_muzzle", {248, 232, 208}, {248, 232, 208}},
    {ColourRole::FaceFeatures, "face_features", {43, 33, 30}, {43, 33, 30}},
    {ColourRole::WindowShadow, "window_shadow", {0, 0, 0, 110}, {0, 0, 0, 28}},
    {ColourRole::MenuShadow, "menu_shadow", {0, 0, 0, 80}, {0, 0, 0, 22}},
    {ColourRole::ToolbarShadow, "toolbar_shadow", {0, 0, 0, 70}, {0, 0, 0, 22}},
    {ColourRole::OverlayShadow, "overlay_shadow", {0, 0, 0, 90}, {0, 0, 0, 90}},
    // Shared by the features' views.
    {ColourRole::CanvasFill, "canvas_fill", {27, 26, 32}, {250, 250, 252}},
    {ColourRole::NoFill, "no_fill", {0, 0, 0, 0}, {0, 0, 0, 0}},
    {ColourRole::ImageTint, "image_tint", {255, 255, 255}, {255, 255, 255}},
    {ColourRole::BadgeText, "badge_text", {194, 173, 255}, {89, 52, 174}},
    // Black at alpha 100.
    {ColourRole::ModalDim, "modal_dim", {0, 0, 0, 100}, {0, 0, 0, 100}},
    // Diagram.
    {ColourRole::DiagramPinBool, "diagram_pin_bool", {230, 90, 90}, {230, 90, 90}},
    {ColourRole::DiagramPinInt, "diagram_pin_int", {90, 210, 170}, {90, 210, 170}},
    {ColourRole::DiagramPinFloat, "diagram_pin_float", {140, 220, 90}, {140, 220, 90}},
    {ColourRole::DiagramPinText, "diagram_pin_text", {240, 120, 220}, {240, 120, 220}},
    {ColourRole::DiagramPinColour, "diagram_pin_colour", {250, 190, 80}, {250, 190, 80}},
    {ColourRole::DiagramPinVector, "diagram_pin_vector", {250, 210, 60}, {250, 210, 60}},
    {ColourRole::DiagramPinTransform, "diagram_pin_transform", {240, 140, 60}, {240, 140, 60}},
    {ColourRole::DiagramPinEntity, "diagram_pin_entity", {90, 160, 250}, {90, 160, 250}},
    {ColourRole::DiagramPinOther, "diagram_pin_other", {170, 140, 250}, {170, 140, 250}},
    {ColourRole::DiagramHeaderEvent, "diagram_header_event", {170, 50, 60}, {170, 50, 60}},
    {ColourRole::DiagramHeaderTransform, "diagram_header_transform", {50, 100, 170}, {50, 100, 170}},
    {ColourRole::DiagramHeaderPhysics, "diagram_header_physics", {40, 130, 120}, {40, 130, 120}},
    {ColourRole::DiagramHeaderData, "diagram_header_data", {120, 80, 190}, {120, 80, 190}},
    {ColourRole::DiagramHeaderVariable, "diagram_header_variable", {70, 130, 60}, {70, 130, 60}},
    {ColourRole::DiagramHeaderLogic, "diagram_header_logic", {80, 80, 100}, {80, 80, 100}},
    {ColourRole::DiagramHeaderScriptField, "diagram_header_script_field", {150, 110, 40}, {150, 110, 40}},
    {ColourRole::DiagramHeaderAction, "diagram_header_action", {140, 70, 130}, {140, 70, 130}},
    {ColourRole::DiagramNodeTitle, "diagram_node_title", {255, 255, 255}, {255, 255, 255}},
    // Light grey at alpha 200.
    {ColourRole::DiagramTargetPath, "diagram_target_path", {157, 157, 157, 200}, {157, 157, 157, 200}},
    // Black on the dark canvas, drawn over its outline.
    {ColourRole::DiagramWireExec, "diagram_wire_exec", {0, 0, 0}, {40, 40, 52}},
    {ColourRole::DiagramWireExecOutline, "diagram_wire_exec_outline", {120, 120, 140}, {40, 40, 52}},
    // Export.
    {ColourRole::ExportSuccess, "export_success", {168, 240, 198}, {29, 147, 85}},
    // Interface.
    {ColourRole::InterfaceShadowDefault, "interface_shadow_default", {0, 0, 0, 120}, {0, 0, 0, 120}},
    {ColourRole::InterfaceBorderDefault, "interface_border_default", {0, 0, 0, 180}, {0, 0, 0, 180}},
    {ColourRole::InterfaceButtonFill, "interface_button_fill", {114, 85, 190}, {114, 85, 190}},
    {ColourRole::InterfacePanelFill, "interface_panel_fill", {43, 38, 72}, {43, 38, 72}},
    {ColourRole::InterfaceMissingSpriteFill, "interface_missing_sprite_fill", {90, 24, 42}, {90, 24, 42}},
    {ColourRole::InterfaceMissingSpriteText, "interface_missing_sprite_text", {255, 190, 200}, {255, 190, 200}},
    {ColourRole::InterfaceColourUnset, "interface_colour_unset", {255, 255, 255}, {255, 255, 255}},
    {ColourRole::InterfaceCanvas, "interface_canvas", {27, 29, 42}, {27, 29, 42}},
    {ColourRole::InterfaceGridLine, "interface_grid_line", {14, 14, 14, 14}, {14, 14, 14, 14}},
    // Previews.
    {ColourRole::CodeComment, "code_comment", {110, 102, 130}, {152, 144, 171}},
    {ColourRole::CodeNumber, "code_number", {255, 201, 143}, {173, 90, 0}},
    {ColourRole::CodeTypeKeyword, "code_type_keyword", {143, 200, 255}, {30, 108, 181}},
    {ColourRole::CodeKeyword, "code_keyword", {193, 169, 255}, {106, 63, 208}},
    {ColourRole::CodeBuiltIn, "code_built_in", {255, 168, 216}, {187, 53, 134}},
    {ColourRole::CodeOther, "code_other", {184, 176, 204}, {111, 107, 122}},
    {ColourRole::PreviewCheckerDark, "preview_checker_dark", {45, 45, 45}, {45, 45, 45}},
    {ColourRole::PreviewCheckerLight, "preview_checker_light", {53, 53, 53}, {53, 53, 53}},
    // Circuits.
    {ColourRole::CircuitMessage, "circuit_message", {255, 122, 138}, {255, 122, 138}},
    // Rig.
    {ColourRole::RigAccent, "rig_accent", {64, 235, 204}, {64, 235, 204}},
    {ColourRole::RigVolumeFill, "rig_volume_fill", {10, 37, 32, 40}, {10, 37, 32, 40}},
    {ColourRole::RigKey, "rig_key", {255, 196, 80}, {255, 196, 80}},
    {ColourRole::RigKeyOutline, "rig_key_outline", {120, 70, 10}, {120, 70, 10}},
    // Opaque, drawn at alpha 153 by to_gui(colour, alpha).
    {ColourRole::RigClipLine, "rig_clip_line", {38, 141, 122}, {38, 141, 122}},
    // Objects.
    {ColourRole::ObjectsRowSelectedFill, "objects_row_selected_fill", {31, 26, 41, 43}, {31, 26, 41, 43}},
    {ColourRole::ObjectsRowSelectedOutline, "objects_row_selected_outline", {36, 29, 48, 48}, {36, 29, 48, 48}},
    {ColourRole::ObjectsRowHoverFill, "objects_row_hover_fill", {10, 10, 10, 10}, {10, 10, 10, 10}},
    // Start page.
    {ColourRole::StartBackdrop, "start_backdrop", {11, 8, 17, 179}, {11, 8, 17, 179}},
    // Scene View.
    {ColourRole::AxisX, "axis_x", {255, 155, 176}, {208, 47, 88}},
    {ColourRole::AxisY, "axis_y", {168, 240, 198}, {29, 147, 85}},
    {ColourRole::AxisZ, "axis_z", {159, 195, 255}, {44, 105, 210}},
    {ColourRole::SceneColliderSolid, "scene_collider_solid", {138, 240, 192}, {18, 154, 98}},
    {ColourRole::SceneColliderTrigger, "scene_collider_trigger", {255, 208, 138}, {192, 128, 0}},
    {ColourRole::SceneGizmoActive, "scene_gizmo_active", {207, 198, 232}, {74, 64, 102}},
    {ColourRole::SceneLightGizmo, "scene_light_gizmo", {179, 146, 97, 179}, {176, 120, 16, 179}},
    {ColourRole::SceneLightGizmoSelected, "scene_light_gizmo_selected", {255, 224, 138}, {201, 134, 0}},
    {ColourRole::ScenePostVolumeObjects, "scene_post_volume_objects", {255, 192, 106}, {176, 106, 0}},
    {ColourRole::SceneMoveDot, "scene_move_dot", {238, 235, 251}, {255, 255, 255}},
    {ColourRole::SceneMoveDotOutline, "scene_move_dot_outline", {32, 22, 50}, {74, 64, 102}},
    // Opaque, drawn at alpha 170 by to_gui(colour, alpha).
    {ColourRole::SceneRigLink, "scene_rig_link", {147, 157, 163}, {147, 157, 163}},
    {ColourRole::SceneRigJoint, "scene_rig_joint", {255, 170, 60}, {255, 170, 60}},
    {ColourRole::SceneRigJointOutline, "scene_rig_joint_outline", {120, 60, 10}, {120, 60, 10}},
    {ColourRole::SceneViewDotHalo, "scene_view_dot_halo", {35, 30, 48, 48}, {35, 30, 48, 48}},
    // Terrain.
    {ColourRole::TerrainTileLine, "terrain_tile_line", {103, 89, 140, 140}, {103, 89, 140, 140}},
    {ColourRole::TerrainTileFill, "terrain_tile_fill", {33, 29, 45, 45}, {33, 29, 45, 45}},
};
// Catches a role added to the enum without a row, or a row too many. The order check below covers
// what a count cannot see, such as two rows swapped.
static_assert(std::size(kRoles) == kColourRoleCount);

// Lookups use a role's number as the index into kRoles and do not compare the row's role, so a
// misplaced row would silently give another role's colour. Evaluated at compile time, this check
// turns such a slip into a build error.
constexpr bool rows_in_role_order() {
  for (std::size_t i = 0; i < std::size(kRoles); ++i)
    if (static_cast<std::size_t>(kRoles[i].role) != i) return false;
  return true;
}
static_assert(rows_in_role_order(), "a role's row stands at the role's place");

// The index is not checked here: role must be a real enumerator, not a number cast from outside
// the enum's range.
constexpr Rgba role_colour(ColourRole role, bool light) {
  const ColourRoleEntry& row = kRoles[static_cast<std::size_t>(role)];
  return light ? row.light : row.dark;
}

// The palette of a theme, every member read from its role's row.
constexpr Palette palette_of(bool light) {
  auto c = [light](ColourRole role) { return role_colour(role, light); };
  // Designated initialisers must follow the order in which Palette declares its members, and a
  // member left out would silently take its default. The four shadow members keep only the alpha
  // of their role, as shadow_colour supplies the black: the window shadow is 110 in dark and 28 in
  // light.
  return Palette{
      .text = c(ColourRole::Text),
      .strong_text = c(ColourRole::StrongText),
      .muted_text = c(ColourRole::MutedText),
      .weak_text = c(ColourRole::WeakText),
      .accent = c(ColourRole::Accent),
      .accent_text = c(ColourRole::AccentText),
      .border = c(ColourRole::Border),
      .faint_border = c(ColourRole::FaintBorder),
      .hover_border = c(ColourRole::HoverBorder),
      .panel_fill = c(ColourRole::PanelFill),
      .window_fill = c(ColourRole::WindowFill),
      .faint_fill = c(ColourRole::FaintFill),
      .input_fill = c(ColourRole::InputFill),
      .inactive_fill = c(ColourRole::InactiveFill),
      .hover_fill = c(ColourRole::HoverFill),
      .active_fill = c(ColourRole::ActiveFill),
      .selection_fill = c(ColourRole::SelectionFill),
      .warning_text = c(ColourRole::WarningText),
      .error_text = c(ColourRole::ErrorText),
      .accent_button = c(ColourRole::AccentButton),
      .accent_button_hovered = c(ColourRole::AccentButtonHovered),
      .accent_button_label = c(ColourRole::AccentButtonLabel),
      .accent_border = c(ColourRole::AccentBorder),
      .overlay_fill = c(ColourRole::OverlayFill),
      .code_text = c(ColourRole::CodeText),
      .window_shadow_alpha = c(ColourRole::WindowShadow).a,
      .menu_shadow_alpha = c(ColourRole::MenuShadow).a,
      .toolbar_shadow_alpha = c(ColourRole::ToolbarShadow).a,
      .overlay_shadow_alpha = c(ColourRole::OverlayShadow).a,
      .caption_text = c(ColourRole::CaptionText),
      .face_fur = c(ColourRole::FaceFur),
      .face_ear = c(ColourRole::FaceEar),
      .face_muzzle = c(ColourRole::FaceMuzzle),
      .face_features = c(ColourRole::FaceFeatures),
  };
}

// Both palettes are constants with static storage, so palette() can hand out references that stay
// valid across theme changes.
constexpr Palette kDark = palette_of(false);
constexpr Palette kLight = palette_of(true);

// Goes through to_gui, so premultiplied colours such as the selection fill reach the style with
// straight alpha.
ImVec4 vec(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_gui(c)); }

// The inspector's text colours.
constexpr InspectorColors kDarkColors{
    .label = {181, 177, 192},
    .muted = {145, 141, 158},
    .strong = {250, 249, 252},
    .code = {143, 200, 255},
    .error = {255, 143, 163},
    .warning = {255, 208, 138},
    .accent = {152, 117, 245},
};
// These values are written out and not read from kRoles, so a change to a role does not reach the
// inspector. They currently repeat roles: label equals the light MutedText, {104, 100, 115}, and
// code equals the light CodeTypeKeyword, {30, 108, 181}.
constexpr InspectorColors kLightColors{
    .label = {104, 100, 115},
    .muted = {111, 107, 122},
    .strong = {26, 24, 34},
    .code = {30, 108, 181},
    .error = {196, 43, 75},
    .warning = {160, 98, 0},
    .accent = {118, 81, 213},
};

}  // namespace

// Undoes premultiplication. The dark selection fill {48, 37, 77, 80} becomes (153, 118, 245) at
// alpha 80: for red, 48 * 255 + 40 = 12280, and 12280 / 80 is 153 in integer division. Opaque
// colours need no division and return unchanged.
ImU32 to_gui(Rgba c) {
  if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
  // Handled before the division below, which would otherwise divide by zero.
  if (c.a == 0) return IM_COL32(0, 0, 0, 0);
  // Rounded integer division: v * 255 / a to the nearest.
  auto straight = [&](std::uint8_t v) { return std::min(255, (v * 255 + c.a / 2) / c.a); };
  // The minimum inside straight() matters for a channel above its alpha, which would otherwise
  // pass 255 and spill into the neighbouring channel of the packed value.
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

// For a colour stored opaque but drawn translucent. Its channels are already straight, so nothing
// is divided, and the colour's own alpha is ignored in favour of the argument.
ImU32 to_gui(Rgba opaque, std::uint8_t alpha) { return IM_COL32(opaque.r, opaque.g, opaque.b, alpha); }

// Black is the same premultiplied or straight, so the alpha can be packed without conversion.
ImU32 shadow_colour(std::uint8_t alpha) { return IM_COL32(0, 0, 0, alpha); }

ImU32 no_colour() { return IM_COL32(0, 0, 0, 0); }

const InspectorColors& inspector_colors(bool light) { return light ? kLightColors : kDarkColors; }

// Relies on AxisX, AxisY and AxisZ being consecutive, as their rows are. The axis must be 0, 1 or
// 2: 3 would read the next row, SceneColliderSolid.
Rgba axis_prefix_colour(std::size_t axis, bool light) {
  return role_colour(static_cast<ColourRole>(static_cast<std::size_t>(ColourRole::AxisX) + axis), light);
}

// Scales alpha together with the channels, which is how a premultiplied colour fades: {48, 46, 56,
// 255} at 0.5 gives {24, 23, 28, 128}. Keep the factor between 0 and 1, since the narrowing to 8
// bits does not clamp: 200 at 1.5 is 300, which wraps to 44.
Rgba faded(Rgba c, float factor) {
  auto f = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * factor)); };
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

const Palette& palette(bool light) { return light ? kLight : kDark; }

// The span views the constant table, so it stays valid for the whole run and its index equals the
// role's number.
std::span<const ColourRoleEntry> colour_roles() { return kRoles; }

std::string_view colour_role_name(ColourRole role) { return kRoles[static_cast<std::size_t>(role)].name; }

// The reverse of colour_role_name. The match is exact, case and underscores included, and an
// unknown name gives nullopt, so names from outside can be passed in.
std::optional<ColourRole> colour_role_named(std::string_view name) {
  for (const ColourRoleEntry& row : kRoles)
    if (row.name == name) return row.role;
  return std::nullopt;
}

Rgba theme_colour(ColourRole role, bool light) { return role_colour(role, light); }

// Follows the theme applied last, so the same role may give another colour after a switch; pass
// the theme explicitly where a colour must not depend on that flag.
Rgba theme_colour(ColourRole role) { return role_colour(role, theme_is_light()); }

bool theme_is_light() { return g_light.load(); }

// Relaxed order suffices for a lone flag, but it publishes nothing else: a thread that sees the
// new value may not yet see other data written before it.
bool bright_backdrop() { return g_bright_backdrop.load(std::memory_order_relaxed); }

void set_bright_backdrop(bool bright) { g_bright_backdrop.store(bright, std::memory_order_relaxed); }

// Runs the whole of apply_theme with the current flag, so besides the text styles and the default
// font it also replaces the context's shadows and ImGui style.
void install_fonts(zem_gui::Context& context) { apply_theme(context, theme_is_light()); }

void apply_theme(zem_gui::Context& context, bool light) {
  // The process-wide flag serves the lookups that have no context at hand, while context.light
  // records the theme of this one context.
  g_light.store(light);
  context.light = light;
  context.styles = zem_gui::TextStyles{
      .heading = {zem_gui::Family::SemiBold, 20.0f},
      .body = {zem_gui::Family::Proportional, 13.0f},
      .button = {zem_gui::Family::Medium, 13.0f},
      .small = {zem_gui::Family::Proportional, 11.5f},
      .monospace = {zem_gui::Family::Monospace, 13.0f},
  };
  // A reference into the constant palettes; all theme colours below are taken from it, so both
  // themes share one assignment list.
  const Palette& p = palette(light);
  context.shadows.window = zem_gui::Shadow{ImVec2(0.0f, 8.0f), 28.0f, 0.0f, shadow_colour(p.window_shadow_alpha)};
  context.shadows.popup = zem_gui::Shadow{ImVec2(0.0f, 4.0f), 14.0f, 0.0f, shadow_colour(p.menu_shadow_alpha)};

  // Built from ImGui's defaults and not from the context's present style, so applying a theme
  // again, or switching back and forth, leaves nothing of the earlier one behind.
  ImGuiStyle style;
  if (light) {
    // Passing the local style fills that one and leaves the current context alone. It also gives a
    // value to the colours that the list below does not set.
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  // Spacing.
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  // The label's padding is 12 by 6; widgets are 28 high at the 13-point
  // body size, which needs the taller vertical padding.
  style.FramePadding = ImVec2(12.0f, std::max(6.0f, (kThemeMetrics.interact_height - 13.0f) * 0.5f));
  // Only the horizontal gap is replaced; the vertical one keeps ImGui's default.
  style.ItemInnerSpacing = ImVec2(kThemeMetrics.icon_spacing, style.ItemInnerSpacing.y);
  style.WindowPadding = ImVec2(16.0f, 16.0f);
  style.IndentSpacing = kThemeMetrics.icon_width + kThemeMetrics.icon_spacing;
  style.GrabMinSize = kThemeMetrics.slider_rail_height + 4.0f;
  // Corners and strokes.
  style.WindowRounding = 10.0f;
  style.ChildRounding = 6.0f;
  style.PopupRounding = 8.0f;
  style.FrameRounding = 6.0f;
  style.GrabRounding = 6.0f;
  style.TabRounding = 6.0f;
  style.ScrollbarRounding = 6.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.ChildBorderSize = 1.0f;
  style.TabBorderSize = 0.0f;

  // Points into the local style, so nothing below reaches the context until the whole style is
  // copied in at the end.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(p.text);
  c[ImGuiCol_TextDisabled] = vec(p.weak_text);
  c[ImGuiCol_WindowBg] = vec(p.window_fill);
  // Fully transparent, so a child region shows the fill of the window it stands in.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = vec(p.window_fill);
  c[ImGuiCol_Border] = vec(p.border);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = vec(p.input_fill);
  c[ImGuiCol_FrameBgHovered] = vec(p.hover_fill);
  c[ImGuiCol_FrameBgActive] = vec(p.active_fill);
  // All three title states share one fill, so a title bar does not change colour when its window
  // gains focus or collapses.
  c[ImGuiCol_TitleBg] = vec(p.panel_fill);
  c[ImGuiCol_TitleBgActive] = vec(p.panel_fill);
  c[ImGuiCol_TitleBgCollapsed] = vec(p.panel_fill);
  c[ImGuiCol_MenuBarBg] = vec(p.panel_fill);
  c[ImGuiCol_ScrollbarBg] = vec(p.faint_fill);
  c[ImGuiCol_ScrollbarGrab] = vec(p.inactive_fill);
  c[ImGuiCol_ScrollbarGrabHovered] = vec(p.hover_border);
  c[ImGuiCol_ScrollbarGrabActive] = vec(p.accent);
  c[ImGuiCol_CheckMark] = vec(p.accent);
  c[ImGuiCol_SliderGrab] = vec(p.accent);
  c[ImGuiCol_SliderGrabActive] = vec(p.accent_text);
  c[ImGuiCol_Button] = vec(p.inactive_fill);
  c[ImGuiCol_ButtonHovered] = vec(p.hover_fill);
  c[ImGuiCol_ButtonActive] = vec(p.active_fill);
  c[ImGuiCol_Header] = vec(p.active_fill);
  c[ImGuiCol_HeaderHovered] = vec(p.hover_fill);
  c[ImGuiCol_HeaderActive] = vec(p.active_fill);
  c[ImGuiCol_Separator] = vec(p.border);
  c[ImGuiCol_SeparatorHovered] = vec(p.hover_border);
  c[ImGuiCol_SeparatorActive] = vec(p.accent);
  c[ImGuiCol_ResizeGrip] = vec(p.faint_border);
  c[ImGuiCol_ResizeGripHovered] = vec(p.hover_border);
  c[ImGuiCol_ResizeGripActive] = vec(p.accent);
  c[ImGuiCol_Tab] = vec(p.inactive_fill);
  c[ImGuiCol_TabHovered] = vec(p.hover_fill);
  c[ImGuiCol_TabActive] = vec(p.active_fill);
  c[ImGuiCol_TabUnfocused] = vec(p.faint_fill);
  c[ImGuiCol_TabUnfocusedActive] = vec(p.active_fill);
  c[ImGuiCol_PlotLines] = vec(p.accent);
  c[ImGuiCol_PlotHistogram] = vec(p.accent);
  c[ImGuiCol_TableHeaderBg] = vec(p.faint_fill);
  c[ImGuiCol_TableBorderStrong] = vec(p.border);
  c[ImGuiCol_TableBorderLight] = vec(p.faint_border);
  // The selection fill is translucent, so the selected text stays readable through it.
  c[ImGuiCol_TextSelectedBg] = vec(p.selection_fill);
  c[ImGuiCol_DragDropTarget] = vec(p.accent);
  c[ImGuiCol_NavHighlight] = vec(p.accent);

  // GetStyle and GetIO act on whichever context is current, so this one is made current for the
  // copy and the caller's is put back afterwards. An early return added in between would leave the
  // caller drawing into the wrong context.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context.raw());
  ImGui::GetStyle() = style;
  // Looks up the body style's font, so context.styles must have been filled in first, as it is
  // above.
  ImGui::GetIO().FontDefault = context.font(context.styles.body);
  ImGui::SetCurrentContext(previous);
}

// Applies the standard sRGB decoding curve: a straight line up to 0.04045, then a power curve, so
// 0.5 becomes about 0.214. The loop stops at index 3 because alpha is already linear.
std::array<float, 4> srgb_to_linear(std::array<float, 4> c) {
  for (int i = 0; i < 3; ++i) {
    const float v = c[i];
    c[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  return c;
}

// Gives the panel fill in linear light, so a target that encodes to sRGB on writing shows the same
// colour as the panels. The dark red channel, 24 / 255 or about 0.094, becomes about 0.009. The
// fill is opaque in both themes, so its channels need no division by alpha and 1.0 is passed as
// alpha.
std::array<float, 4> clear_color(bool light) {
  const Rgba f = palette(light).panel_fill;
  return srgb_to_linear({f.r / 255.0f, f.g / 255.0f, f.b / 255.0f, 1.0f});
}

}  // namespace zem_editor
