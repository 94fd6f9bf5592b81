/*
 * Each function checks at run time that it was given an X11 display or surface before it calls
 * GDK's X11 API, and otherwise falls back to a neutral result, so callers may pass null or a
 * Wayland object. A build without GDK_WINDOWING_X11 keeps only the fallbacks.
 */
#include "Platform/UIKit/Gtk/X11Backend.h"

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace mox::x11 {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

_XDisplay* xDisplay(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    return gdk_x11_display_get_xdisplay(display);
  }
#else
  (void)display;
#endif
  return nullptr;
}

std::uint32_t xWindow(GdkSurface* surface) {
#ifdef GDK_WINDOWING_X11
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
    return static_cast<std::uint32_t>(gdk_x11_surface_get_xid(surface));
  }
#else
  (void)surface;
#endif
  return 0;
}

void setUserTime(GdkSurface* surface, std::uint32_t time) {
#ifdef GDK_WINDOWING_X11
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
    gdk_x11_surface_set_user_time(surface, time);
  }
#else
  (void)surface;
  (void)time;
#endif
}

bool hasWindowManager(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    const char* name = gdk_x11_screen_get_window_manager_name(gdk_x11_display_get_screen(display));
    // GDK reports "unknown" when no window manager has announced itself, so that name counts as
    // none.
    return name != nullptr && std::strcmp(name, "unknown") != 0;
  }
#else
  (void)display;
#endif
  return true;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace mox::x11
