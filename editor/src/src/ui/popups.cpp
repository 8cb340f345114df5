/*
 * Draws a popup's window: a boxed popup gets the theme's dim colour for the space behind it,
 * another one has the whole viewport filled first, and then the spec's draw runs if the popup is
 * open.
 */
#include "zem_editor/ui/popups.hpp"

#include <imgui.h>

#include "zem_editor_kit/colour_roles.hpp"
#include "zem_editor_kit/theme.hpp"

namespace zem_editor {

void popup_window_ui(EditorContext& ctx, const PopupSpec& popup) {
  if (popup.is_open(ctx)) popup.draw(ctx);
}

void popup_window_contents(EditorContext& ctx, const PopupSpec& popup) {
  if (popup.boxed) {
    // Read when the frame is rendered: the window's own context keeps it.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] =
        ImGui::ColorConvertU32ToFloat4(to_gui(theme_colour(ColourRole::ModalDim)));
  } else {
    // The background list lies behind the windows, so the popup's content stays on top.
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        screen->Pos, ImVec2(screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y),
        to_gui(palette(theme_is_light()).window_fill));
  }
  popup_window_ui(ctx, popup);
}

}  // namespace zem_editor
