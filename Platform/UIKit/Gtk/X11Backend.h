#pragma once

// The Xlib handles behind GTK's X11 backend, for what only X has: hiding the pointer
// (XFixes), the screen saver and DPMS, the window manager check, a window's user time.
//
// GTK 4.18 deprecates the whole of its X11 backend's API (the backend itself stays) and
// offers nothing in its place; GTK 4.8 has the same calls undeprecated. So they are made
// in X11Backend.cpp and nowhere else, with that one deprecation silenced there, and every
// other deprecation still reaches the build as an error. This header brings no Xlib macros.

#include <gtk/gtk.h>

#include <cstdint>

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name for its Display

namespace mox::x11 {

// The display's Xlib connection; null when it is not an X display.
_XDisplay* xDisplay(GdkDisplay* display);

// The surface's X window; 0 when it is not an X surface.
std::uint32_t xWindow(GdkSurface* surface);

// Sets the surface's _NET_WM_USER_TIME (0: mapped without taking the focus); nothing
// elsewhere.
void setUserTime(GdkSurface* surface, std::uint32_t time);

// False on an X server with no window manager that follows the desktop window manager
// conventions; other displays always manage focus.
bool hasWindowManager(GdkDisplay* display);

}  // namespace mox::x11
