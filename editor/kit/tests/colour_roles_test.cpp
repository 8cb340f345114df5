#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/inspector_rows.hpp"
#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"

namespace zem_editor {
namespace {

// The roles that are opaque black in a theme on purpose (dark, light).
struct BlackRole {
  ColourRole role;
  bool dark, light;
};
constexpr BlackRole kBlackRoles[] = {
    {ColourRole::DiagramWireExec, true, false},
};

TEST(ColourRoles, EveryRoleHasOneRowWithADistinctNameAndAColourInBothThemes) {
  const auto rows = colour_roles();
  ASSERT_EQ(rows.size(), kColourRoleCount);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ColourRoleEntry& row = rows[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(static_cast<std::size_t>(row.role), i);
    EXPECT_FALSE(row.name.empty());
    EXPECT_TRUE(names.insert(row.name).second) << "two roles share the name";
    // A row left at Rgba's default (opaque black) was never given a colour,
    // unless the role is black by choice.
    const auto* black = std::find_if(std::begin(kBlackRoles), std::end(kBlackRoles),
                                     [&](const BlackRole& b) { return b.role == row.role; });
    const bool dark_black = black != std::end(kBlackRoles) && black->dark;
    const bool light_black = black != std::end(kBlackRoles) && black->light;
    EXPECT_EQ(row.dark == Rgba{}, dark_black) << "dark";
    EXPECT_EQ(row.light == Rgba{}, light_black) << "light";
    for (const Rgba c : {row.dark, row.light}) {
      // Premultiplied: no channel exceeds the alpha (the GUI library would
      // get a straight channel over 255, cut to white).
      EXPECT_LE(c.r, c.a);
      EXPECT_LE(c.g, c.a);
      EXPECT_LE(c.b, c.a);
    }
  }
}

TEST(ColourRoles, NamesAndRolesRoundTrip) {
  for (const ColourRoleEntry& row : colour_roles()) {
    EXPECT_EQ(colour_role_name(row.role), row.name);
    EXPECT_EQ(colour_role_named(row.name), row.role) << row.name;
    EXPECT_EQ(theme_colour(row.role, false), row.dark) << row.name;
    EXPECT_EQ(theme_colour(row.role, true), row.light) << row.name;
  }
  for (std::string_view unknown : {"", "Text", "text ", "texts", "accent-text"})
    EXPECT_EQ(colour_role_named(unknown), std::nullopt) << '"' << unknown << '"';
}

// Each palette member and the role it must be read from.
struct PaletteMember {
  Rgba Palette::*member;
  ColourRole role;
};
constexpr PaletteMember kPaletteMembers[] = {
    {&Palette::text, ColourRole::Text},
    {&Palette::strong_text, ColourRole::StrongText},
    {&Palette::muted_text, ColourRole::MutedText},
    {&Palette::weak_text, ColourRole::WeakText},
    {&Palette::accent, ColourRole::Accent},
    {&Palette::accent_text, ColourRole::AccentText},
    {&Palette::border, ColourRole::Border},
    {&Palette::faint_border, ColourRole::FaintBorder},
    {&Palette::hover_border, ColourRole::HoverBorder},
    {&Palette::panel_fill, ColourRole::PanelFill},
    {&Palette::window_fill, ColourRole::WindowFill},
    {&Palette::faint_fill, ColourRole::FaintFill},
    {&Palette::input_fill, ColourRole::InputFill},
    {&Palette::inactive_fill, ColourRole::InactiveFill},
    {&Palette::hover_fill, ColourRole::HoverFill},
    {&Palette::active_fill, ColourRole::ActiveFill},
    {&Palette::selection_fill, ColourRole::SelectionFill},
    {&Palette::warning_text, ColourRole::WarningText},
    {&Palette::error_text, ColourRole::ErrorText},
    {&Palette::accent_button, ColourRole::AccentButton},
    {&Palette::accent_button_hovered, ColourRole::AccentButtonHovered},
    {&Palette::accent_button_label, ColourRole::AccentButtonLabel},
    {&Palette::accent_border, ColourRole::AccentBorder},
    {&Palette::overlay_fill, ColourRole::OverlayFill},
    {&Palette::code_text, ColourRole::CodeText},
    {&Palette::caption_text, ColourRole::CaptionText},
    {&Palette::face_fur, ColourRole::FaceFur},
    {&Palette::face_ear, ColourRole::FaceEar},
    {&Palette::face_muzzle, ColourRole::FaceMuzzle},
    {&Palette::face_features, ColourRole::FaceFeatures},
};

struct PaletteShadow {
  std::uint8_t Palette::*alpha;
  ColourRole role;
};
constexpr PaletteShadow kPaletteShadows[] = {
    {&Palette::window_shadow_alpha, ColourRole::WindowShadow},
    {&Palette::menu_shadow_alpha, ColourRole::MenuShadow},
    {&Palette::toolbar_shadow_alpha, ColourRole::ToolbarShadow},
    {&Palette::overlay_shadow_alpha, ColourRole::OverlayShadow},
};

TEST(ColourRoles, ThePaletteIsServedFromTheRoles) {
  for (bool light : {false, true}) {
    const Palette& p = palette(light);
    for (const PaletteMember& m : kPaletteMembers)
      EXPECT_EQ(p.*m.member, theme_colour(m.role, light)) << colour_role_name(m.role) << (light ? " light" : " dark");
    for (const PaletteShadow& s : kPaletteShadows) {
      const Rgba shadow = theme_colour(s.role, light);
      EXPECT_EQ(p.*s.alpha, shadow.a) << colour_role_name(s.role);
      EXPECT_EQ(to_gui(shadow), shadow_colour(shadow.a)) << colour_role_name(s.role);
    }
  }
  EXPECT_EQ(std::size(kPaletteMembers) + std::size(kPaletteShadows), kPaletteRoleCount);
}

TEST(ColourRoles, TheColourOfARoleFollowsTheThemeChoice) {
  zem_gui::Context gui;
  struct Case {
    ColourRole role;
    bool light;
    Rgba colour;
  };
  const Case cases[] = {
      {ColourRole::Text, false, {240, 238, 245}},           {ColourRole::Text, true, {36, 33, 45}},
      {ColourRole::SelectionFill, false, {48, 37, 77, 80}}, {ColourRole::WindowFill, true, {255, 255, 255}},
      {ColourRole::ToolbarShadow, false, {0, 0, 0, 70}},    {ColourRole::ToolbarShadow, true, {0, 0, 0, 22}},
  };
  for (const Case& c : cases) {
    apply_theme(gui, c.light);
    EXPECT_EQ(theme_colour(c.role), c.colour) << colour_role_name(c.role) << (c.light ? " light" : " dark");
  }
  apply_theme(gui, false);
  // The light overlay draws white at alpha 250.
  EXPECT_EQ(to_gui(theme_colour(ColourRole::OverlayFill, true)), IM_COL32(255, 255, 255, 250));
}

// Colours a view tells apart by hue alone: within a group no two may be the
// same in either theme.
TEST(ColourRoles, RolesAViewTellsApartAreDistinct) {
  using R = ColourRole;
  const std::vector<std::vector<ColourRole>> groups = {
      {R::DiagramPinBool, R::DiagramPinInt, R::DiagramPinFloat, R::DiagramPinText, R::DiagramPinColour,
       R::DiagramPinVector, R::DiagramPinTransform, R::DiagramPinEntity, R::DiagramPinOther},
      {R::DiagramHeaderEvent, R::DiagramHeaderTransform, R::DiagramHeaderPhysics, R::DiagramHeaderData,
       R::DiagramHeaderVariable, R::DiagramHeaderLogic, R::DiagramHeaderScriptField, R::DiagramHeaderAction},
      {R::CodeText, R::CodeComment, R::CodeNumber, R::MutedText, R::CodeTypeKeyword, R::CodeKeyword, R::CodeBuiltIn,
       R::Text, R::CodeOther},
      {R::PreviewCheckerDark, R::PreviewCheckerLight},
      {R::RigKey, R::RigKeyOutline},
      {R::InterfaceButtonFill, R::InterfacePanelFill},
      {R::ObjectsRowSelectedFill, R::ObjectsRowSelectedOutline, R::ObjectsRowHoverFill},
      {R::AxisX, R::AxisY, R::AxisZ},
      {R::SceneColliderSolid, R::SceneColliderTrigger},
      {R::SceneLightGizmo, R::SceneLightGizmoSelected},
      {R::AccentButtonHovered, R::SceneGizmoActive, R::CaptionText},  // selected, active, other camera
      {R::AccentButtonHovered, R::SceneMoveDot, R::SceneMoveDotOutline},
      {R::ScenePostVolumeObjects, R::CodeKeyword},  // a volume on chosen objects, one on everything
      {R::SceneRigJoint, R::SceneRigJointOutline, R::SceneRigLink},
      {R::TerrainTileLine, R::TerrainTileFill},
      {R::BadgeText, R::AccentBorder},  // a badge's label on its border
  };
  for (bool light : {false, true})
    for (const auto& group : groups)
      for (std::size_t i = 0; i < group.size(); ++i)
        for (std::size_t j = i + 1; j < group.size(); ++j)
          EXPECT_NE(theme_colour(group[i], light), theme_colour(group[j], light))
              << colour_role_name(group[i]) << " and " << colour_role_name(group[j]) << (light ? " light" : " dark");
}

// Colours laid over something that must still show through them (a row's
// text and icon, the editor behind the welcome screen or a boxed popup)
// stay translucent in both themes.
TEST(ColourRoles, OverlaysLetWhatIsUnderThemShow) {
  using R = ColourRole;
  for (const ColourRole role : {R::SelectionFill, R::ObjectsRowSelectedFill, R::ObjectsRowSelectedOutline,
                                R::ObjectsRowHoverFill, R::StartBackdrop, R::RigVolumeFill, R::SceneLightGizmo,
                                R::SceneViewDotHalo, R::TerrainTileLine, R::TerrainTileFill, R::ModalDim})
    for (bool light : {false, true}) {
      const Rgba c = theme_colour(role, light);
      EXPECT_GT(c.a, 0) << colour_role_name(role) << (light ? " light" : " dark");
      EXPECT_LT(c.a, 255) << colour_role_name(role) << (light ? " light" : " dark");
    }
}

TEST(ColourRoles, TintsAndStraightColoursReachTheGuiLibraryUnchanged) {
  // An image at any opacity is drawn white at that alpha (a zero alpha draws nothing).
  const Rgba tint = theme_colour(ColourRole::ImageTint);
  for (int alpha = 1; alpha <= 255; ++alpha)
    EXPECT_EQ(to_gui(faded(tint, static_cast<float>(alpha) / 255.0f)), IM_COL32(255, 255, 255, alpha)) << alpha;
  EXPECT_EQ(to_gui(tint), IM_COL32_WHITE);
  EXPECT_EQ(to_gui(theme_colour(ColourRole::NoFill)), no_colour());
  // A colour given its alpha keeps its channels (straight 141 at alpha 153 is
  // out of reach of a premultiplied colour's rounding).
  EXPECT_EQ(to_gui(theme_colour(ColourRole::RigClipLine), 153), IM_COL32(38, 141, 122, 153));
  EXPECT_EQ(to_gui(theme_colour(ColourRole::SceneRigLink), 170), IM_COL32(147, 157, 163, 170));
}

// The inspector's axis prefixes and the move gizmo's axes are one colour.
TEST(ColourRoles, AxisPrefixesReadTheAxisRoles) {
  constexpr ColourRole kAxes[3] = {ColourRole::AxisX, ColourRole::AxisY, ColourRole::AxisZ};
  for (bool light : {false, true})
    for (std::size_t axis = 0; axis < 3; ++axis)
      EXPECT_EQ(axis_prefix_colour(axis, light), theme_colour(kAxes[axis], light))
          << colour_role_name(kAxes[axis]) << (light ? " light" : " dark");
}

}  // namespace
}  // namespace zem_editor
