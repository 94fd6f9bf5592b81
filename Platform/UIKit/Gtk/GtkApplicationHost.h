#pragma once
// Back-end header: the GTK 4 application behind UIApplicationMain. Tests drive it in
// process (register, activate, open) instead of running it. GTK inside.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UIKit/Gtk/ServiceWatchdog.h"
#include "Platform/UIKit/UIApplicationRuntime.h"
#include "Platform/UIKit/UISystemServices.h"

namespace mox {

inline constexpr const char* kApplicationId = "app.mox.Mox";

class GtkApplicationHost {
 public:
  struct Options {
    std::string applicationId = kApplicationId;
    // A separate instance that does not forward to a running one (tests, --new-instance).
    bool nonUnique = false;
    // Every window a venue kiosk's (KioskWindow.h) that refuses to close (--kiosk).
    bool kiosk = false;
  };

  GtkApplicationHost(std::vector<std::string> arguments, Options options,
                     std::optional<String> principalClassName,
                     std::optional<String> delegateClassName);
  ~GtkApplicationHost();
  GtkApplicationHost(const GtkApplicationHost&) = delete;
  GtkApplicationHost& operator=(const GtkApplicationHost&) = delete;

  // g_application_run with these arguments (program name first, then URLs to open).
  // When another instance already runs, the activation goes to it (this start succeeds
  // only once that instance answered it took it), and the options of
  // this start that it was not started with are named on standard error: they do not
  // apply there. A running kiosk opens no second window: it comes to the front (URLs
  // still reach its scene), and this start says so and ends. SIGTERM, SIGINT and SIGHUP
  // quit the running app through its main loop.
  int run(std::vector<std::string> openArguments);

  // The options `arguments` has that `running` has not.
  static std::vector<std::string> optionsNotIn(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& running);
  // For tests: registers the application, which launches it, without running a loop.
  bool registerAndLaunch();

  GtkApplication* application() const { return application_; }
  // Present between launch and shutdown.
  UIApplicationRuntime* runtime() const { return runtime_.get(); }
  const std::string& launchError() const { return launchError_; }

 private:
  static void onStartup(GApplication* application, gpointer self);
  static void onActivate(GApplication* application, gpointer self);
  static void onOpen(GApplication* application, GFile** files, gint count, const gchar* hint,
                     gpointer self);
  static void onShutdown(GApplication* application, gpointer self);
  static void onContinueUserActivity(GSimpleAction* action, GVariant* parameter, gpointer self);
  static gboolean onQuitSignal(gpointer application);
  void presentKioskWindow();

  void reportOptionsNotApplied();
  // Gives this start's activation (or URLs) to the running instance and waits, bounded,
  // for its answer; false with the reason when it did not take them.
  bool handOff(const std::vector<std::string>& openArguments, std::string& failure);

  std::vector<std::string> arguments_;
  Options options_;
  std::optional<String> principalClassName_;
  std::optional<String> delegateClassName_;
  GtkApplication* application_ = nullptr;
  std::unique_ptr<UIApplicationRuntime> runtime_;
  std::string launchError_;
  std::size_t openCount_ = 0;  // URLs this start hands over
  std::vector<std::unique_ptr<UISystemService>> services_;
  // Ready once the first scene is connected; fed by the main loop. Only the primary
  // instance has one.
  std::unique_ptr<ServiceWatchdog> watchdog_;
};

}  // namespace mox
