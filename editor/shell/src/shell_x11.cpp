/*
 * Answers what the shell asks of X11 about an SDL window: its display, id, scale, 32-bit visual
 * and whether a compositor runs. It also writes the window's title. Each function that needs the
 * native handles gets them afresh from SDL and falls back to a neutral answer when the window is
 * not on X11, so callers need no platform check. The scale is split in two, a plain text parser
 * and a wrapper that fetches the text from the display.
 */
#include "zem_editor_shell/shell_x11.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <charconv>
#include <string>

namespace zem_editor {

namespace {

Display* x11_display(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads the version in the struct to know its layout, so it must be filled in before
  // SDL_GetWindowWMInfo.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

}  // namespace

unsigned long x11_window_id(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Zero is the None id in X11, so it cannot be mistaken for a real window.
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

std::optional<float> scale_from_resources(std::string_view resources) {
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    // With no newline left, end is the size, so at passes it and the loop stops after this line.
    at = end + 1;
    if (!line.starts_with("Xft.dpi:")) continue;
    line.remove_prefix(8);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    float dpi = 0.0f;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    // The first Xft.dpi line decides: a bad value gives no scale rather than a search further on.
    // The negated test also turns away NaN.
    if (ec != std::errc() || !(dpi > 0.0f)) return std::nullopt;
    // 96 dpi is scale 1, so "Xft.dpi: 144" gives 1.5.
    return dpi / 96.0f;
  }
  return std::nullopt;
}

float x11_scale_factor(SDL_Window* window) {
  Display* display = x11_display(window);
  if (!display) return 1.0f;
  // Xlib keeps this string from when the connection was opened, so a later change to the resources
  // does not show here. It is null when the server had none.
  const char* resources = XResourceManagerString(display);
  if (!resources) return 1.0f;
  return scale_from_resources(resources).value_or(1.0f);
}

void set_window_title(SDL_Window* window, const char* title) {
  SDL_SetWindowTitle(window, title);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const std::string_view text(title);
  XChangeProperty(display, info.info.x11.window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Xlib queues requests, so without the flush the new title could wait for later traffic.
  XFlush(display);
}

std::optional<unsigned long> argb_visual_id(SDL_Window* window) {
  Display* display = x11_display(window);
  if (!display) return std::nullopt;
  XVisualInfo info{};
  // Depth 32 leaves 8 bits for alpha beside 24 of colour; a screen without such a visual gives no
  // id.
  if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info)) return std::nullopt;
  return info.visualid;
}

bool compositing_manager_running(SDL_Window* window) {
  Display* display = x11_display(window);
  if (!display) return false;
  // A compositor owns one selection per screen, named by its number: "_NET_WM_CM_S0" for screen 0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  return selection != None && XGetSelectionOwner(display, selection) != None;
}

}  // namespace zem_editor
