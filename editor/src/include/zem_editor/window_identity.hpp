// How the editor's windows present themselves to the desktop: the icon and
// the application name pair that groups them (the X11 window class, the
// Wayland application id).
#pragma once

#include <memory>
#include <string_view>

#include "zem_base/error.hpp"

struct SDL_Surface;
struct SDL_Window;

namespace zem_editor {

// The general half of every editor window's name pair.
inline constexpr std::string_view kAppId = "dev.zem.Editor";
// The instance halves.
inline constexpr std::string_view kMainWindowInstance = "zem-editor";
inline constexpr std::string_view kPopupWindowInstance = "zem-editor-popup";

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const;
};
using WindowIcon = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The editor's icon, 256 x 256 pixels of 8-bit RGBA, built into the
// program; none when it cannot be decoded.
WindowIcon window_icon();

// Before the first window is created: Wayland takes a window's application
// id when the window is made.
void prepare_window_app_id();

// Gives the window the class pair (instance, kAppId) on X11. Call it on a
// window created hidden and show the window afterwards, so the window
// manager sees the pair from the first map. On Wayland the id was given at
// creation (prepare_window_app_id) and nothing is left to do.
zem::Result<void> set_window_app_id(SDL_Window* window, std::string_view instance);

}  // namespace zem_editor
