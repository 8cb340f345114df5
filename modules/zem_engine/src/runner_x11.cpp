#include "runner_x11.hpp"

#include <SDL_syswm.h>

#include <csignal>
#include <cstring>

#include "zem_base/log.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace zem_engine::runner::x11 {

namespace {

auto x11_log() { return zem::log::target("zem_engine::runner"); }

// Requests on a window another client destroyed fail with BadWindow (or
// BadDrawable for what is drawn into it) until the runner sees the window
// go; other errors are faults worth a line but not the end of the game.
int on_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    x11_log()->debug("X request {}.{} on window {:#x}, which is gone", error->request_code, error->minor_code,
                     error->resourceid);
  } else {
    x11_log()->warn("X error {} in request {}.{} on resource {:#x}", error->error_code, error->request_code,
                    error->minor_code, error->resourceid);
  }
  return 0;
}

// Xlib prints a line and ends the process when the connection breaks; the
// exit handler below keeps the process going, so this one stays quiet too.
int on_io_error(Display*) { return 0; }

void on_io_error_exit(Display*, void* lost) {
  x11_log()->debug("the connection to the X server is closed");
  *static_cast<bool*>(lost) = true;
}

bool x11_info(SDL_Window* window, SDL_SysWMinfo& info) {
  SDL_VERSION(&info.version);
  return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

bool active() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "x11") == 0;
}

void keep_lost_windows_from_ending_the_process() {
  if (!active()) return;
  // A write to a connection the server has closed raises SIGPIPE, which would
  // end the process before Xlib could report the broken connection.
  std::signal(SIGPIPE, SIG_IGN);
  XSetErrorHandler(on_error);
  XSetIOErrorHandler(on_io_error);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void watch_connection(SDL_Window* window, bool* lost) {
  SDL_SysWMinfo info;
  if (x11_info(window, info)) XSetIOErrorExitHandler(info.info.x11.display, on_io_error_exit, lost);
}

bool destroyed(const SDL_Event& event, SDL_Window* window) {
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  SDL_SysWMinfo info;
  return x.type == DestroyNotify && x11_info(window, info) && x.xdestroywindow.window == info.info.x11.window;
}

void destroy_window(SDL_Window* window, Loss loss) {
  if (loss == Loss::Connection) return;
  SDL_SysWMinfo info;
  Display* display = x11_info(window, info) ? info.info.x11.display : nullptr;
  if (display && loss == Loss::Window) {
    // SDL2 hides a window before destroying it and waits for the server to
    // report it unmapped, which it never does for a window that no longer
    // exists: the report is queued here instead.
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = display;
    unmapped.xunmap.event = info.info.x11.window;
    unmapped.xunmap.window = info.info.x11.window;
    XPutBackEvent(display, &unmapped);
  }
  SDL_DestroyWindow(window);
  if (display) XSync(display, False);
}

bool lost(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!x11_info(window, info)) return false;
  XWindowAttributes attributes;
  // Fails with BadWindow (kept quiet by on_error) once the window is gone,
  // and at once on a broken connection.
  return XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0;
}

}  // namespace zem_engine::runner::x11
