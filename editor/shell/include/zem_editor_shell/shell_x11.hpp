// What SDL2 2.26 leaves to the editor on X11: the desktop's scale factor
// (Xft.dpi), and the 32-bit visual of translucent popups. Nothing happens on
// other window systems.
#pragma once

#include <optional>
#include <string_view>

struct SDL_Window;

namespace zem_editor {

// Xft.dpi / 96 from the X resources, 1 when the resource is absent.
float x11_scale_factor(SDL_Window* window);
// The scale factor of an Xft.dpi resource text; none without the resource.
std::optional<float> scale_from_resources(std::string_view resources);

// The id of a 32-bit TrueColor visual of the window's display, for windows
// with an alpha channel; none when the display has none or is not X11.
std::optional<unsigned long> argb_visual_id(SDL_Window* window);

// Whether a compositing manager runs on the window's X11 screen (it owns
// the selection _NET_WM_CM_S<screen>); false on other window systems.
bool compositing_manager_running(SDL_Window* window);

// The window's title as UTF-8 (_NET_WM_NAME) on X11, where SDL 2.26 leaves
// the creation title there; SDL's own title is set as well.
void set_window_title(SDL_Window* window, const char* title);

// The window's X11 id; 0 for none or on other window systems.
unsigned long x11_window_id(SDL_Window* window);

// The editor's icon and the application name pair with this instance name,
// given to a window created hidden, before it is shown.
void give_window_identity(SDL_Window* window, std::string_view instance);

}  // namespace zem_editor
