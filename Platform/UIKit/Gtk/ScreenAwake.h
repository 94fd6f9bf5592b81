#pragma once
// Back-end header: keeps the screen on while a kiosk's window is shown, through every way
// the session offers, because a venue's kiosk runs under anything from a full desktop to a
// bare X server:
//  - GTK's application inhibitor (the GNOME session manager; also no suspend);
//  - org.freedesktop.ScreenSaver on the session bus (KDE, Xfce, LXQt and others);
//  - on an X server where neither answers, the server's own screen saver and DPMS are
//    switched off through the core protocol and the DPMS extension, and restored as they
//    were when this goes.
// What a desktop service holds ends with the process anyway; the X server's settings
// outlive it, so the app must end through its main loop (SIGTERM does, GtkApplicationHost)
// for them to be restored. Main thread. GTK inside.
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace mox {

class ScreenAwake {
 public:
  // Holds the screen on for `window` (shown) until destroyed. Borrows both.
  ScreenAwake(GtkApplication* application, GtkWindow* window);
  ~ScreenAwake();
  ScreenAwake(const ScreenAwake&) = delete;
  ScreenAwake& operator=(const ScreenAwake&) = delete;

  // What holds the screen on, for reports and tests: "gtk", "screensaver", "x11", each
  // present when it does.
  std::string holders() const;
  guint gtkCookie() const { return gtkCookie_; }

 private:
  struct XSettings;

  GtkApplication* application_;
  guint gtkCookie_ = 0;
  GDBusConnection* bus_ = nullptr;  // held while the ScreenSaver inhibitor is
  guint32 screenSaverCookie_ = 0;
  std::unique_ptr<XSettings> x11_;  // the X server's settings to restore
};

}  // namespace mox
