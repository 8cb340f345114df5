/*
 * Builds the editor's shared look on top of zem_gui: text formats, buttons, labels, the logo,
 * frame styles, a spinner and the placement of modal windows. The widgets pick their colours from
 * the palette of the current theme each time they are called, so a theme change shows on the next
 * frame. The buttons follow one path: fill a RichText, fill a ButtonStyle, make an id from the
 * label and hand the three to rich_button, whose Response goes back to the caller. Little is kept
 * between frames: the logo texture lives in the gui context, and the modal placement leaves two
 * pushed style values until its end call.
 */
#include "zem_editor_kit/widgets.hpp"

#include <stb_image.h>

#include <string>
#include <vector>

#include "zem_base/embed.hpp"
#include "zem_base/error.hpp"

namespace zem_editor {

// Gives the function logo_png_bytes(), which logo_png() below hands on.
ZEM_EMBED_FILE(logo_png_bytes, ZEM_EDITOR_LOGO)

zem_gui::TextFormat text_format(zem_gui::Family family, float size, Rgba color) {
  zem_gui::TextFormat f;
  f.family = family;
  f.size = size;
  f.color = to_gui(color);
  return f;
}

// Keeps no state itself: the caller passes `on` and flips it after reading the Response.
zem_gui::Response toolbar_toggle(std::string_view icon, std::string_view label, bool on) {
  const Palette& p = palette(theme_is_light());
  zem_gui::RichText text;
  std::string shown(icon);
  shown += "  ";
  shown += label;
  text.append(shown, text_format(zem_gui::Family::Medium, 13.0f, on ? p.accent_text : p.muted_text));
  zem_gui::ButtonStyle style;
  style.fill = on ? to_gui(p.active_fill) : 0;
  // The same as the resting fill, so hovering does not make an off toggle look switched on.
  style.hovered_fill = style.fill;
  style.rounding = 6.0f;
  style.min_height = 32.0f;
  // Made from the icon and label but not from `on`, so the widget keeps its identity when it
  // flips. Two toggles with the same icon and label in one id scope would clash.
  const std::string id = "##toggle_" + shown;
  return zem_gui::rich_button(id.c_str(), text, style);
}

// A missing hint and an empty one give the same button, with the label alone.
zem_gui::Response editor_button(std::string_view label, std::optional<std::string_view> hint) {
  const Palette& p = palette(theme_is_light());
  zem_gui::RichText text;
  text.append(label, text_format(zem_gui::Family::Medium, 13.0f, p.accent_button_label));
  if (hint && !hint->empty()) {
    zem_gui::TextFormat small =
        text_format(zem_gui::Family::Proportional, 11.0f, faded(p.accent_button_label, 191.0f / 255.0f));
    small.leading_space = 10.0f;
    text.append(*hint, small);
  }
  zem_gui::ButtonStyle style;
  style.fill = to_gui(p.accent_button);
  style.hovered_fill = to_gui(p.accent_button_hovered);
  style.rounding = 6.0f;
  style.min_height = 36.0f;
  // The hint stays out of the id, so it can change between frames without making a new button.
  const std::string id = "##editor_button_" + std::string(label);
  return zem_gui::rich_button(id.c_str(), text, style);
}

zem_gui::Response secondary_button(std::string_view label) {
  const Palette& p = palette(theme_is_light());
  zem_gui::RichText text;
  text.append(label, text_format(zem_gui::Family::Medium, 13.0f, p.text));
  zem_gui::ButtonStyle style;
  style.stroke = to_gui(p.border);
  style.stroke_width = 1.0f;
  style.hovered_fill = to_gui(p.hover_fill);
  style.rounding = 6.0f;
  style.min_height = 36.0f;
  const std::string id = "##secondary_button_" + std::string(label);
  return zem_gui::rich_button(id.c_str(), text, style);
}

zem_gui::Response section_label(std::string_view text) {
  zem_gui::RichText rich;
  rich.append(text, text_format(zem_gui::Family::SemiBold, 11.5f, palette(theme_is_light()).muted_text));
  return zem_gui::rich_label(rich, false);
}

// Call it directly after the widget: ImGui's item rectangle describes the last item submitted, so
// anything drawn in between would be marked instead.
void mark_last_item(std::string_view name) {
  zem_gui::mark_widget(zem_gui::Context::current(), name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

std::span<const unsigned char> logo_png() { return zem_editor::logo_png_bytes(); }

// Decodes the PNG on the first call for a context and stores the texture there; later calls find
// it by id and skip the decoding.
zem_gui::Response logo_image(zem_gui::Context& context, float size) {
  const ImGuiID id = ImHashStr("zem_logo_texture");
  ImTextureID* texture = context.find<ImTextureID>(id);
  if (!texture) {
    auto png = logo_png();
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, STBI_rgb_alpha);
    if (!pixels) throw zem::Panic("the built-in logo cannot be decoded");
    // STBI_rgb_alpha makes stb write four bytes a pixel whatever the file holds, hence the 4. The
    // copy lets stb's buffer be freed before the texture is made.
    std::vector<unsigned char> rgba(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    context.put(id, context.add_texture("Zem logo", w, h, std::move(rgba), true));
    // The first lookup gave null, so the stored entry has to be fetched before it is read below.
    texture = context.find<ImTextureID>(id);
  }
  return zem_gui::image(*texture, ImVec2(size, size));
}

// Takes the theme as an argument, unlike the widgets above, so a caller can ask for either look.
zem_gui::FrameStyle styled_frame_style(StyledFrame kind, bool light) {
  const Palette& p = palette(light);
  zem_gui::FrameStyle s;
  s.stroke_width = 1.0f;
  switch (kind) {
    case StyledFrame::Palette:
      s.fill = to_gui(p.faint_fill);
      s.stroke = to_gui(p.border);
      s.inner = zem_gui::Margin::all(6.0f);
      s.corners = zem_gui::Corners::all(10.0f);
      break;
    case StyledFrame::Main:
      s.fill = to_gui(p.window_fill);
      s.stroke = to_gui(p.accent_border);
      s.inner = {14.0f, 14.0f, 9.0f, 9.0f};
      s.corners = zem_gui::Corners::all(9.0f);
      break;
    // These two differ in their stroke colour alone.
    case StyledFrame::View:
    case StyledFrame::View5:
      s.fill = to_gui(p.window_fill);
      s.stroke = to_gui(kind == StyledFrame::View ? p.accent : p.accent_border);
      s.inner = {14.0f, 14.0f, 8.0f, 8.0f};
      s.corners = zem_gui::Corners::all(9.0f);
      break;
    case StyledFrame::View3:
      s.fill = to_gui(p.overlay_fill);
      s.stroke = to_gui(p.border);
      s.inner = zem_gui::Margin::all(4.0f);
      s.corners = zem_gui::Corners::all(10.0f);
      s.shadow = zem_gui::Shadow{ImVec2(0.0f, 3.0f), 12.0f, 0.0f, shadow_colour(p.toolbar_shadow_alpha)};
      break;
    case StyledFrame::View4:
      s.fill = to_gui(p.overlay_fill);
      s.stroke = to_gui(p.border);
      s.inner = {10.0f, 10.0f, 6.0f, 6.0f};
      s.corners = zem_gui::Corners::all(10.0f);
      s.shadow = zem_gui::Shadow{ImVec2(0.0f, 4.0f), 16.0f, 0.0f, shadow_colour(p.overlay_shadow_alpha)};
      break;
    case StyledFrame::View2:
      s.stroke_width = 0.0f;
      break;
  }
  return s;
}

// The angle comes from the clock at 6 radians a second, about one turn a second, so no state is
// kept. The arc spans 4.2 radians, roughly 240 degrees.
void spinner(float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + radius, at.y + radius);
  // Drawing through the draw list takes up no layout space, so this reserves the square. The
  // position is read first because Dummy moves the cursor.
  ImGui::Dummy(ImVec2(radius * 2.0f, radius * 2.0f));
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, radius - 2.0f, start, start + 4.2f, 24);
  list->PathStroke(to_gui(palette(theme_is_light()).accent), 0, 2.5f);
  // Asks for another frame soon, since without input nothing else here would keep the arc turning.
  zem_gui::Context::current().request_repaint(0.03);
}

zem_gui::FrameStyle asset_modal_frame(float margin) {
  const Palette& p = palette(theme_is_light());
  zem_gui::FrameStyle style;
  style.fill = to_gui(p.window_fill);
  style.stroke = to_gui(p.border);
  style.stroke_width = 1.0f;
  style.inner = zem_gui::Margin::all(margin);
  style.corners = zem_gui::Corners::all(10.0f);
  return style;
}

// Call it just before the window opens, and pair it with end_asset_modal_placement(). The pivot of
// 0.5 puts the window's middle, not its corner, at the centre of the viewport.
void begin_asset_modal_placement() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
}

// The count must match the two pushes above.
void end_asset_modal_placement() { ImGui::PopStyleVar(2); }

}  // namespace zem_editor
