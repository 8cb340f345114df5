// What the runner needs of X11 beyond SDL2: a game window that another
// client takes away (destroys it, or kills the player's connection) ends
// the game as a close request does, instead of Xlib's error handlers ending
// the process with an error.
#pragma once

#include <SDL.h>

namespace zem_engine::runner::x11 {

// Whether SDL2 runs on X11 (only then do the calls below do anything).
bool active();

// Installs, once per process, X error handlers that let the run go on when
// a request names a window that no longer exists, and that do not end the
// process when the connection breaks. Also asks SDL2 for the X events
// behind its own, for destroyed().
void keep_lost_windows_from_ending_the_process();

// Sets `*lost` when the connection of `window`'s display breaks; `lost`
// must outlive the display (SDL2 closes it when its video part stops).
void watch_connection(SDL_Window* window, bool* lost);

// Whether the event says that `window`'s X window was destroyed.
bool destroyed(const SDL_Event& event, SDL_Window* window);

// How a window was lost, if it was.
enum class Loss { NotLost, Window, Connection };

// Destroys the window. On X11 it waits for the server's answer, so that an
// error about a window another client destroyed first comes while the
// handlers above are in place (SDL2 puts Xlib's back when it stops); after
// a broken connection it leaves the window alone, as it went with the
// connection and Xlib's extensions do not survive requests on it.
void destroy_window(SDL_Window* window, Loss loss);

// Whether `window` is gone from the X server: destroyed, or its connection
// broken. Asks the server, so it is for after a failure, not every frame.
bool lost(SDL_Window* window);

}  // namespace zem_engine::runner::x11
