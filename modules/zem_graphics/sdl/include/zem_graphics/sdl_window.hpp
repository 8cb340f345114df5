// Raw display and window handles of an SDL2 window, for create_surface and
// gfx_new. Header-only: only programs that already use SDL2 include it.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#include <utility>

#include "zem_base/error.hpp"
#include "zem_graphics/gfx.hpp"

namespace zem_graphics {

struct WindowHandles {
  RawDisplay display;
  RawWindow window;
};

inline zem::Result<WindowHandles> window_handles(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return zem::fail("reading the window's handles: {}", SDL_GetError());
  switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
      return WindowHandles{XlibDisplay{info.info.x11.display}, XlibWindow{info.info.x11.window}};
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
      return WindowHandles{WaylandDisplay{info.info.wl.display}, WaylandWindow{info.info.wl.surface}};
#endif
    default:
      return zem::fail("the window system of this window is not supported (SDL subsystem {})",
                       static_cast<int>(info.subsystem));
  }
}

}  // namespace zem_graphics
