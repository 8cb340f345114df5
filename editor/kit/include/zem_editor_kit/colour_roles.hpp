// The theme's named colours: one role for each colour the editor draws
// with, each with its colour in the dark and the light theme. The palette's
// members are served from this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zem_editor_kit/theme.hpp"

namespace zem_editor {

enum class ColourRole : std::uint8_t {
  Text,
  StrongText,
  MutedText,
  WeakText,
  Accent,
  AccentText,
  Border,
  FaintBorder,
  HoverBorder,
  PanelFill,
  WindowFill,
  FaintFill,
  InputFill,
  InactiveFill,
  HoverFill,
  ActiveFill,
  SelectionFill,
  WarningText,
  ErrorText,
  AccentButton,
  AccentButtonHovered,
  AccentButtonLabel,
  AccentBorder,
  OverlayFill,
  CodeText,
  CaptionText,
  // The assistant's face, alike in both themes.
  FaceFur,
  FaceEar,
  FaceMuzzle,
  FaceFeatures,
  // Shadows: black at the role's alpha.
  WindowShadow,
  MenuShadow,
  ToolbarShadow,
  OverlayShadow,
  // The roles above are the palette's; the ones below are read by role only.
  // Shared by several features' views.
  CanvasFill,  // behind a canvas or a preview box
  NoFill,      // covers nothing (a button without fill)
  ImageTint,   // an image drawn as it is (faded for opacity)
  BadgeText,   // a kind badge's label, inside its accent border
  ModalDim,    // dims what is beneath a boxed popup
  // Diagram: value pins and wires by type, node headers by kind, the canvas.
  DiagramPinBool,
  DiagramPinInt,
  DiagramPinFloat,
  DiagramPinText,
  DiagramPinColour,
  DiagramPinVector,
  DiagramPinTransform,
  DiagramPinEntity,
  DiagramPinOther,  // a row or a type without its own colour
  DiagramHeaderEvent,
  DiagramHeaderTransform,
  DiagramHeaderPhysics,
  DiagramHeaderData,
  DiagramHeaderVariable,
  DiagramHeaderLogic,
  DiagramHeaderScriptField,
  DiagramHeaderAction,  // sounds, events, scripts
  DiagramNodeTitle,     // on the header's colour
  DiagramTargetPath,    // the object a node acts on
  DiagramWireExec,      // execution wires and their pins
  DiagramWireExecOutline,
  // Export and its hooks.
  ExportSuccess,  // ready, done, passed
  // Interface: the document's defaults and the editor's canvas.
  InterfaceShadowDefault,  // a box-shadow without a colour
  InterfaceBorderDefault,  // a border without a colour
  InterfaceButtonFill,
  InterfacePanelFill,
  InterfaceMissingSpriteFill,
  InterfaceMissingSpriteText,
  InterfaceColourUnset,  // the picker's start for an unset colour
  InterfaceCanvas,       // behind the edited document
  InterfaceGridLine,
  // Previews: the code view's token classes and the picture's checkerboard.
  CodeComment,
  CodeNumber,
  CodeTypeKeyword,
  CodeKeyword,
  CodeBuiltIn,
  CodeOther,  // any other token
  PreviewCheckerDark,
  PreviewCheckerLight,
  // Circuits.
  CircuitMessage,
  // Rig.
  RigAccent,  // the rig's mark, a volume's outline
  RigVolumeFill,
  RigKey,  // a key and the Key button
  RigKeyOutline,
  RigClipLine,  // opaque, drawn at its own alpha
  // Objects: a row's highlight, alike in both themes.
  ObjectsRowSelectedFill,
  ObjectsRowSelectedOutline,
  ObjectsRowHoverFill,
  // Start page.
  StartBackdrop,  // dims the editor behind the welcome screen
  // Scene View: the axes (also the inspector's axis prefixes), the gizmos
  // and the overlays over the scene.
  AxisX,
  AxisY,
  AxisZ,
  SceneColliderSolid,
  SceneColliderTrigger,
  SceneGizmoActive,  // an active camera, a sound
  SceneLightGizmo,
  SceneLightGizmoSelected,
  ScenePostVolumeObjects,  // a volume that acts on chosen objects
  SceneMoveDot,            // the move gizmo's centre
  SceneMoveDotOutline,
  SceneRigLink,  // opaque, drawn at its own alpha
  SceneRigJoint,
  SceneRigJointOutline,
  SceneViewDotHalo,  // behind the view's corner dot
  // Terrain: the grid of a tile about to be stitched.
  TerrainTileLine,
  TerrainTileFill,
};
inline constexpr std::size_t kColourRoleCount = static_cast<std::size_t>(ColourRole::TerrainTileFill) + 1;
// The palette serves the roles up to its shadows.
inline constexpr std::size_t kPaletteRoleCount = static_cast<std::size_t>(ColourRole::OverlayShadow) + 1;

// A role's row: its name as the palette spells it and its colour in each
// theme (premultiplied, as the palette is given).
struct ColourRoleEntry {
  ColourRole role;
  std::string_view name;
  Rgba dark, light;
};

// Every role, in the enum's order.
std::span<const ColourRoleEntry> colour_roles();
std::string_view colour_role_name(ColourRole role);
// The role of that name; none for a name the theme does not know.
std::optional<ColourRole> colour_role_named(std::string_view name);

// The role's colour in the dark or the light theme.
Rgba theme_colour(ColourRole role, bool light);
// The role's colour in the theme chosen now.
Rgba theme_colour(ColourRole role);

}  // namespace zem_editor
