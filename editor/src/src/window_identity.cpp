#include "zem_editor/window_identity.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zem_base/embed.hpp"
#include "zem_resource/resources.hpp"

namespace zem_editor {

namespace {

ZEM_EMBED_FILE(icon_png, ZEM_EDITOR_ICON)

}  // namespace

void SurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }

WindowIcon window_icon() {
  auto image = zem_resource::decode_image(icon_png());
  if (!image || image->width == 0 || image->height == 0) return nullptr;
  // decode_image gives 8-bit RGBA rows, whatever the file held.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(image->width),
                                                        static_cast<int>(image->height), 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  const std::size_t row = static_cast<std::size_t>(image->width) * 4;
  for (std::uint32_t y = 0; y < image->height; ++y) {
    std::memcpy(static_cast<unsigned char*>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch,
                image->pixels.data() + y * row, row);
  }
  return WindowIcon(surface);
}

void prepare_window_app_id() {
  const std::string id(kAppId);
  SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", id.c_str());
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", id.c_str(), 1);
}

zem::Result<void> set_window_app_id(SDL_Window* window, std::string_view instance) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return zem::fail("reading the window's system handles: {}", SDL_GetError());
  if (info.subsystem != SDL_SYSWM_X11) return {};
  std::string name(instance);
  std::string app_class(kAppId);
  XClassHint hint;
  hint.res_name = name.data();
  hint.res_class = app_class.data();
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
  XFlush(info.info.x11.display);
  return {};
}

}  // namespace zem_editor
