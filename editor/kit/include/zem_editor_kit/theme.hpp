// The editor's two themes and its fonts. The theme choice is one
// process-wide flag that apply_theme sets and every editor widget reads when
// it draws; install_fonts gives a new GUI context the editor's fonts and the
// current theme.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>

#include "zem_gui/context.hpp"

namespace zem_editor {

// An 8-bit sRGB colour with premultiplied alpha, as the palette is given.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// The colour for the GUI library, which keeps straight alpha.
ImU32 to_gui(Rgba premultiplied);
// An opaque colour laid over what is under it at `alpha`, its channels kept
// as they are (a thin line that must keep its hue).
ImU32 to_gui(Rgba opaque, std::uint8_t alpha);
// The colour of a shadow: black at `alpha`.
ImU32 shadow_colour(std::uint8_t alpha);
// Nothing: a colour that covers nothing (a hidden text, a button without fill).
ImU32 no_colour();
// A colour at `factor` opacity, each channel scaled and rounded, as the
// theme writes translucent versions of its colours.
Rgba faded(Rgba c, float factor);

struct Palette {
  Rgba text, strong_text, muted_text, weak_text, accent, accent_text, border, faint_border, hover_border, panel_fill,
      window_fill, faint_fill, input_fill, inactive_fill, hover_fill, active_fill, selection_fill, warning_text,
      error_text;
  // Colours of the shared widgets.
  Rgba accent_button, accent_button_hovered, accent_button_label, accent_border, overlay_fill;
  // Code spans of the Markdown view.
  Rgba code_text;
  // Shadows of windows, of menus and popups, of the Scene View's toolbar and
  // of the other floating overlays (black at these alphas).
  std::uint8_t window_shadow_alpha, menu_shadow_alpha, toolbar_shadow_alpha, overlay_shadow_alpha;
  // Captions and muted notes (a code block's caption, the credits line).
  Rgba caption_text;
  // The assistant's face: its fur, ears, muzzle, and eyes, nose and mouth.
  Rgba face_fur, face_ear, face_muzzle, face_features;
};

const Palette& palette(bool light);

// Sizes both themes share where the GUI library has no setting of its own.
struct ThemeMetrics {
  float icon_width = 16.0f;
  float icon_inner_width = 9.0f;
  float icon_spacing = 8.0f;
  float slider_width = 150.0f;
  float slider_rail_height = 6.0f;
  float interact_height = 28.0f;
  float menu_margin = 4.0f;
  float menu_item_spacing = 2.0f;
};
inline constexpr ThemeMetrics kThemeMetrics{};

// The process-wide theme choice (false, dark, at start).
bool theme_is_light();

// Whether the scene view should draw on a bright backdrop: the light theme
// with the editor camera and an active camera whose clear colour is bright.
bool bright_backdrop();
// Set by the main window once a frame, before the scene view draws.
void set_bright_backdrop(bool bright);

// Registers nothing new (the fonts are built into the shared atlas) but
// makes the context's default font and text styles the editor's, then
// applies the current theme choice.
void install_fonts(zem_gui::Context& context);

// Records the choice and replaces the context's style with the library's
// default for that theme changed by the editor's text styles, spacing,
// colours and corner radii. Applying a theme twice equals applying it once.
void apply_theme(zem_gui::Context& context, bool light);

// Linear channels from sRGB ones (alpha unchanged).
std::array<float, 4> srgb_to_linear(std::array<float, 4> srgb);

// The clear colour of the editor's windows: the panel fill, linear.
std::array<float, 4> clear_color(bool light);

}  // namespace zem_editor
