/*
 * Asks GTK's session and the freedesktop screen saver service to keep the screen on, and changes
 * the X server's own blanking only when neither gave a cookie. What was obtained stays in the
 * members, where a zero cookie or a null pointer means not held, and the destructor undoes just
 * that. The D-Bus calls are synchronous, so making or destroying the object can block its thread
 * for a while.
 */
#include "Platform/UIKit/Gtk/ScreenAwake.h"

#include <cstdio>

#include "Platform/Foundation/Localization.h"
#include "Platform/UIKit/Gtk/X11Backend.h"

#ifdef GDK_WINDOWING_X11
// Xlib last: its macros (None, Status, Bool...) must not reach the other headers.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#endif

namespace mox {

namespace {

// The desktop shows it in its list of what keeps the screen on.
constexpr const char* kReason = N_("Mox is running as a venue kiosk");

// The freedesktop screen saver's inhibitor; 0 when no service answers.
guint32 inhibitScreenSaver(GDBusConnection* bus) {
  // Waits at most 5000 ms and does not start a service that is not running. A failed call leaves
  // the reply null and the cookie 0; the error's text is dropped, since the caller only acts on
  // the cookie.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", "mox", tr(kReason).c_str()),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  guint32 cookie = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  return cookie;
}

}  // namespace

// The X server's settings from before the change, for the destructor to put back. Without X11 it
// has no members, but it is still a complete type.
struct ScreenAwake::XSettings {
#ifdef GDK_WINDOWING_X11
  Display* display = nullptr;
  int timeout = 0;
  int interval = 0;
  int preferBlanking = 0;
  int allowExposures = 0;
  bool dpmsWasOn = false;
#endif
};

ScreenAwake::ScreenAwake(GtkApplication* application, GtkWindow* window)
    : application_(application) {
  gtkCookie_ =
      gtk_application_inhibit(application_, window,
                              static_cast<GtkApplicationInhibitFlags>(
                                  GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
                              tr(kReason).c_str());
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ != nullptr) {
    screenSaverCookie_ = inhibitScreenSaver(bus_);
    // From here on a non-null bus_ implies a cookie to give back, which is the test the destructor
    // makes before it calls UnInhibit.
    if (screenSaverCookie_ == 0) {
      g_clear_object(&bus_);
    }
  }
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (gtkCookie_ == 0 && screenSaverCookie_ == 0 && x11::xDisplay(display) != nullptr) {
    // No session service keeps the screen on: the X server must not blank it itself.
    x11_ = std::make_unique<XSettings>();
    x11_->display = x11::xDisplay(display);
    XGetScreenSaver(x11_->display, &x11_->timeout, &x11_->interval, &x11_->preferBlanking,
                    &x11_->allowExposures);
    // A timeout of 0 turns the server's screen saver off; the other three values go back as they
    // were read. The read has to come first, or the old timeout would be lost.
    XSetScreenSaver(x11_->display, 0, x11_->interval, x11_->preferBlanking, x11_->allowExposures);
    int eventBase = 0;
    int errorBase = 0;
    if (DPMSQueryExtension(x11_->display, &eventBase, &errorBase) != 0 &&
        DPMSCapable(x11_->display) != 0) {
      CARD16 level = 0;
      BOOL on = 0;
      DPMSInfo(x11_->display, &level, &on);
      // Display power saving is separate from the screen saver. Its state is kept so that the
      // destructor does not turn it on where it was off before.
      x11_->dpmsWasOn = on != 0;
      DPMSDisable(x11_->display);
    }
    XFlush(x11_->display);
  }
#endif
  if (gtkCookie_ == 0 && screenSaverCookie_ == 0 && !x11_) {
    std::fprintf(stderr, "mox: %s\n",
                 tr("kiosk: nothing on this display keeps the screen on; turn blanking off in "
                    "the display's own settings")
                     .c_str());
  }
}

ScreenAwake::~ScreenAwake() {
  if (gtkCookie_ != 0) {
    gtk_application_uninhibit(application_, gtkCookie_);
  }
  if (bus_ != nullptr) {
    g_dbus_connection_call_sync(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", "UnInhibit",
                                g_variant_new("(u)", screenSaverCookie_), nullptr,
                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    g_object_unref(bus_);
  }
#ifdef GDK_WINDOWING_X11
  if (x11_) {
    XSetScreenSaver(x11_->display, x11_->timeout, x11_->interval, x11_->preferBlanking,
                    x11_->allowExposures);
    if (x11_->dpmsWasOn) {
      DPMSEnable(x11_->display);
    }
    XFlush(x11_->display);
  }
#endif
}

std::string ScreenAwake::holders() const {
  std::string text;
  const auto add = [&text](bool held, const char* name) {
    if (held) {
      text += (text.empty() ? "" : " ") + std::string(name);
    }
  };
  // Both cookies give "gtk screensaver". "x11" stands alone, because the fallback is only taken
  // when both cookies are 0, and the text is empty when nothing is held.
  add(gtkCookie_ != 0, "gtk");
  add(screenSaverCookie_ != 0, "screensaver");
  add(static_cast<bool>(x11_), "x11");
  return text;
}

}  // namespace mox
