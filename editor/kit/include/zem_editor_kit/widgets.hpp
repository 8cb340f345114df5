// The small building blocks the editor's panels share: the Scene View's
// toolbar toggle, the accent button, section headings, the logo, and the
// themed frames of overlays and palettes. Every one reads the process-wide
// theme choice when it is drawn.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "zem_editor_kit/theme.hpp"
#include "zem_gui/context.hpp"
#include "zem_gui/widgets.hpp"

namespace zem_editor {

// A text format of a family, size and colour.
zem_gui::TextFormat text_format(zem_gui::Family family, float size, Rgba color);

// A toolbar button: icon, two spaces and label; accent colours when on.
zem_gui::Response toolbar_toggle(std::string_view icon, std::string_view label, bool on);
// The editor's accent button; `hint` (a key binding) follows in small text.
zem_gui::Response editor_button(std::string_view label, std::optional<std::string_view> hint = std::nullopt);
// The plain framed button beside an accent one ("Open project…", "Cancel"),
// its label in the theme's text colour.
zem_gui::Response secondary_button(std::string_view label);
// A small muted heading.
zem_gui::Response section_label(std::string_view text);
// The product logo as a square image; uploaded once per context.
zem_gui::Response logo_image(zem_gui::Context& context, float size);
// A turning arc in the accent colour, `radius` points, for work under way;
// asks for the next frame so that it keeps turning.
void spinner(float radius = 10.0f);
// Marks the rectangle of the item drawn last under `name`.
void mark_last_item(std::string_view name);
// The logo's PNG bytes.
std::span<const unsigned char> logo_png();

enum class StyledFrame : std::uint8_t { Palette, Main, View, View2, View3, View4, View5 };

// The frame settings of a kind in a theme (View2 draws no frame).
zem_gui::FrameStyle styled_frame_style(StyledFrame kind, bool light);

// A floating area holding the contents inside the kind's frame.
template <typename F>
auto show_styled_frame(StyledFrame kind, const zem_gui::Area& area, F&& contents) {
  const zem_gui::FrameStyle style = styled_frame_style(kind, theme_is_light());
  return zem_gui::area(area, [&] {
    if (kind == StyledFrame::View2) return contents();
    return zem_gui::frame(style, contents);
  });
}

template <typename F>
auto show_styled_frame_palette(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::Palette, a, f);
}
template <typename F>
auto show_styled_frame_main(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::Main, a, f);
}
template <typename F>
auto show_styled_frame_view(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::View, a, f);
}
template <typename F>
auto show_styled_frame_view_2(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::View2, a, f);
}
template <typename F>
auto show_styled_frame_view_3(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::View3, a, f);
}
template <typename F>
auto show_styled_frame_view_4(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::View4, a, f);
}
template <typename F>
auto show_styled_frame_view_5(const zem_gui::Area& a, F&& f) {
  return show_styled_frame(StyledFrame::View5, a, f);
}

// The box of the asset dialogs: fill, 1-pixel stroke, inner margin
// `margin`, corner radius 10, no shadow.
zem_gui::FrameStyle asset_modal_frame(float margin);
// Centres the next modal in the window, with no padding of its own.
void begin_asset_modal_placement();
void end_asset_modal_placement();

// The contents in the asset dialogs' box, centred over the dimmed backdrop.
// Escape or a click outside the box clears `open`; returns whether it was
// drawn.
template <typename F>
bool asset_modal(const char* id, bool& open, F&& contents, float margin = 22.0f) {
  begin_asset_modal_placement();
  // The box reads its padding when it begins; what it holds, its tooltips
  // among them, has the theme's own.
  bool placed = false;
  const bool drawn = zem_gui::modal(
      id, open,
      [&] {
        end_asset_modal_placement();
        placed = true;
        zem_gui::frame(asset_modal_frame(margin), contents);
      },
      ImGuiWindowFlags_NoBackground);
  if (!placed) end_asset_modal_placement();
  return drawn;
}

}  // namespace zem_editor
