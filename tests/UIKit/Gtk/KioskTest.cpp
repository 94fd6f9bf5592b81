// A kiosk window under Xvfb (no window manager, as on a bare kiosk X server), with a
// stand-in for the desktop's session manager on the test's own session bus
// (dbus-run-session): the window covers the whole screen (a picture of the screen shows
// nothing but the window), the session is asked to keep the screen on and not to suspend
// for as long as the window lives, and a close request leaves it open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/Dispatch/System/GLibMainQueue.h"
#include "Platform/UIKit/Gtk/GtkApplicationHost.h"
#include "Platform/UIKit/Gtk/GtkView.h"
#include "Platform/UIKit/Gtk/X11Backend.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIClass.h"
#include "Platform/UIKit/UIWindow.h"
#include "tests/Shell/Gtk/WindowTestSupport.h"
// Xlib last: its macros (None, Status, Bool...) must not reach the other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/dpms.h>

namespace mox {
namespace {

// What the window shows: one colour the screen's black background cannot be.
constexpr guint32 kShownColour = 0x2a7f3c;

// A desktop service that keeps the screen on, as the app finds it on the session bus: the
// GNOME session manager (what GTK's inhibitor asks) or the freedesktop screen saver (KDE,
// Xfce, LXQt). It records what it is asked. Runs on a thread of its own with its own
// connection, so that synchronous calls from the main thread find it answering.
class SessionManagerStandIn {
 public:
  enum class Kind { kGnomeSession, kScreenSaver };

  struct Inhibition {
    std::string applicationId;
    guint32 toplevel = 0;
    guint32 flags = 0;
    guint32 cookie = 0;
    bool released = false;
  };

  explicit SessionManagerStandIn(Kind kind = Kind::kGnomeSession)
      : kind_(kind), thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::kStarting; });
  }
  ~SessionManagerStandIn() {
    {
      std::lock_guard lock(mutex_);
      if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
      }
    }
    thread_.join();
  }
  SessionManagerStandIn(const SessionManagerStandIn&) = delete;
  SessionManagerStandIn& operator=(const SessionManagerStandIn&) = delete;

  bool ready() const {
    std::lock_guard lock(mutex_);
    return state_ == State::kRunning;
  }
  const std::string& failure() const { return failure_; }
  std::vector<Inhibition> inhibitions() const {
    std::lock_guard lock(mutex_);
    return inhibitions_;
  }

 private:
  enum class State { kStarting, kRunning, kFailed };

  static constexpr const char* kInterface =
      "<node><interface name='org.gnome.SessionManager'>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='Uninhibit'><arg type='u' direction='in'/></method>"
      "<method name='IsInhibited'><arg type='u' direction='in'/>"
      "<arg type='b' direction='out'/></method>"
      "</interface></node>";
  static constexpr const char* kScreenSaverInterface =
      "<node><interface name='org.freedesktop.ScreenSaver'>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    g_free(address);
    const bool gnome = kind_ == Kind::kGnomeSession;
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(gnome ? kInterface : kScreenSaverInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&SessionManagerStandIn::onCall, nullptr, nullptr, {}};
    bool owned = false;
    if (connection != nullptr &&
        g_dbus_connection_register_object(
            connection, gnome ? "/org/gnome/SessionManager" : "/org/freedesktop/ScreenSaver",
            node->interfaces[0], &vtable, this, nullptr, &error) != 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName",
          g_variant_new("(su)", gnome ? "org.gnome.SessionManager" : "org.freedesktop.ScreenSaver",
                        4U /* no queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      owned = answer == 1;  // the primary owner
    }
    {
      std::lock_guard lock(mutex_);
      if (owned) {
        loop_ = g_main_loop_new(context, FALSE);
        state_ = State::kRunning;
      } else {
        failure_ = error != nullptr ? error->message : "the name is taken";
        state_ = State::kFailed;
      }
    }
    changed_.notify_all();
    g_clear_error(&error);
    if (owned) {
      g_main_loop_run(loop_);
      std::lock_guard lock(mutex_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void onCall(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                     const gchar* /*path*/, const gchar* /*interface*/, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* standIn = static_cast<SessionManagerStandIn*>(self);
    std::lock_guard lock(standIn->mutex_);
    if (std::string_view(method) == "Inhibit") {
      const gchar* application = nullptr;
      const gchar* reason = nullptr;
      Inhibition inhibition;
      if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(parameters, "(&s&s)", &application, &reason);
      } else {
        g_variant_get(parameters, "(&su&su)", &application, &inhibition.toplevel, &reason,
                      &inhibition.flags);
      }
      inhibition.applicationId = application;
      inhibition.cookie = static_cast<guint32>(standIn->inhibitions_.size() + 1);
      standIn->inhibitions_.push_back(inhibition);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", inhibition.cookie));
    } else if (std::string_view(method) == "Uninhibit" || std::string_view(method) == "UnInhibit") {
      guint32 cookie = 0;
      g_variant_get(parameters, "(u)", &cookie);
      for (auto& inhibition : standIn->inhibitions_) {
        inhibition.released = inhibition.released || inhibition.cookie == cookie;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      guint32 flags = 0;
      g_variant_get(parameters, "(u)", &flags);
      bool inhibited = false;
      for (const auto& inhibition : standIn->inhibitions_) {
        inhibited = inhibited || (!inhibition.released && (inhibition.flags & flags) != 0);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", inhibited));
    }
  }

  const Kind kind_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kStarting;
  std::string failure_;
  GMainLoop* loop_ = nullptr;
  std::vector<Inhibition> inhibitions_;
  std::thread thread_;  // last: starts once the rest exists
};

// A window whose view is one plain colour.
class ColourViewController final : public UIViewController {
 protected:
  void loadView() override {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        [](GtkDrawingArea*, cairo_t* cairo, int, int, gpointer) {
          cairo_set_source_rgb(cairo, ((kShownColour >> 16) & 0xFF) / 255.0,
                               ((kShownColour >> 8) & 0xFF) / 255.0, (kShownColour & 0xFF) / 255.0);
          cairo_paint(cairo);
        },
        nullptr, nullptr);
    setView(std::make_unique<GtkHostedView>(area));
  }
};

class ColourSceneDelegate final : public UIResponder, public UIWindowSceneDelegate {
 public:
  void willConnectTo(UIScene& scene, UISceneSession& /*session*/,
                     const UISceneConnectionOptions& /*options*/) override {
    auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
    if (windowScene == nullptr) {
      return;
    }
    window = std::make_shared<UIWindow>(*windowScene);
    window->setRootViewController(std::make_shared<ColourViewController>());
    window->makeKeyAndVisible();
  }
  std::shared_ptr<UIWindow> window;
};

class ColourAppDelegate final : public UIResponder, public UIApplicationDelegate {
 public:
  UISceneConfiguration configurationForConnecting(
      UIApplication& /*application*/, const UISceneSession& session,
      const UISceneConnectionOptions& /*options*/) override {
    UISceneConfiguration configuration("Default Configuration", session.role());
    configuration.delegateClass = UIClass::of<ColourSceneDelegate>();
    return configuration;
  }
};

// The whole X screen as the server shows it: the root window with what covers it.
test::Picture screenPicture(Display* display) {
  test::Picture picture;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return picture;
  }
  picture.width = attributes.width;
  picture.height = attributes.height;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      picture.pixels.push_back(0xFF000000U |
                               static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return picture;
}

TEST(Kiosk, CoversTheScreenKeepsItOnAndStaysOpen) {
  SessionManagerStandIn sessionManager;
  ASSERT_TRUE(sessionManager.ready()) << sessionManager.failure();
  SessionManagerStandIn screenSaver(SessionManagerStandIn::Kind::kScreenSaver);
  ASSERT_TRUE(screenSaver.ready()) << screenSaver.failure();

  DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
  auto host = std::make_unique<GtkApplicationHost>(
      std::vector<std::string>{"--kiosk"},
      GtkApplicationHost::Options{"app.mox.KioskTest", true, true}, std::nullopt,
      NSStringFromClass<ColourAppDelegate>());
  ASSERT_TRUE(host->registerAndLaunch()) << host->launchError();
  GdkDisplay* display = gdk_display_get_default();
  Display* xDisplay = x11::xDisplay(display);
  ASSERT_NE(xDisplay, nullptr) << "runs under Xvfb";

  auto scene = host->runtime()->connectScene(UISceneConnectionOptions{});
  ASSERT_NE(scene, nullptr);

  // The screen shows nothing but the window once it has drawn itself.
  test::Picture picture;
  ASSERT_TRUE(test::runMainLoopUntil(
      [&] {
        if (test::shownWindow() == nullptr) {
          return false;
        }
        picture = screenPicture(xDisplay);
        return picture.shareOf(kShownColour) == 1.0;
      },
      std::chrono::seconds(30)))
      << "share of the screen showing the window: " << picture.shareOf(kShownColour);
  GtkWindow* window = test::shownWindow();
  EXPECT_FALSE(gtk_window_get_decorated(window));
  const char* pictures = g_getenv("MOX_TEST_PICTURES");
  if (pictures != nullptr && *pictures != '\0') {
    std::filesystem::create_directories(pictures);
    EXPECT_TRUE(picture.save(std::filesystem::path(pictures) / "kiosk-screen.png"));
  }

  // The session keeps the screen on and does not suspend, for this window.
  auto inhibitions = sessionManager.inhibitions();
  ASSERT_EQ(inhibitions.size(), 1U);
  EXPECT_EQ(inhibitions[0].applicationId, "app.mox.KioskTest");
  EXPECT_EQ(inhibitions[0].flags & (GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
            static_cast<guint32>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND));
  EXPECT_EQ(inhibitions[0].toplevel, x11::xWindow(gtk_native_get_surface(GTK_NATIVE(window))));
  // And so does the freedesktop screen saver, for the desktops that are not GNOME.
  ASSERT_EQ(screenSaver.inhibitions().size(), 1U);
  EXPECT_EQ(screenSaver.inhibitions()[0].applicationId, "mox");

  // A close request (what a window manager sends for the close button or Alt+F4) is
  // refused: the scene and its window stay.
  gtk_window_close(window);
  test::runMainLoopFor(std::chrono::milliseconds(200));
  EXPECT_EQ(host->runtime()->connectedScenes().size(), 1U);
  EXPECT_EQ(test::shownWindow(), window);
  EXPECT_TRUE(sessionManager.inhibitions()[0].released == false);

  // The inhibitor goes with the window.
  host->runtime()->disconnectScene(*scene);
  scene.reset();
  EXPECT_TRUE(test::runMainLoopUntil([&] { return sessionManager.inhibitions()[0].released; },
                                     std::chrono::seconds(30)));
  EXPECT_TRUE(screenSaver.inhibitions()[0].released);
  host.reset();
}

struct ServerBlanking {
  int timeout = 0;
  bool dpms = false;
  bool operator==(const ServerBlanking&) const = default;
};
ServerBlanking serverBlanking(Display* display) {
  ServerBlanking blanking;
  int interval = 0;
  int preferBlanking = 0;
  int allowExposures = 0;
  XGetScreenSaver(display, &blanking.timeout, &interval, &preferBlanking, &allowExposures);
  CARD16 level = 0;
  BOOL on = 0;
  DPMSInfo(display, &level, &on);
  blanking.dpms = on != 0;
  return blanking;
}

// A bare X server: no desktop service answers, so the server's own screen saver and DPMS
// are switched off while the kiosk runs, and put back as they were when it goes (what
// "xset q" shows). The test's own connection to the server watches.
TEST(Kiosk, OnABareXServerSwitchesTheServersBlankingOffAndRestoresIt) {
  Display* watcher = XOpenDisplay(nullptr);
  ASSERT_NE(watcher, nullptr);
  // Xvfb answers for DPMS but has no monitor to power down ("DPMS is not supported"):
  // there, only the screen saver is checked.
  int eventBase = 0;
  int errorBase = 0;
  const bool dpms =
      DPMSQueryExtension(watcher, &eventBase, &errorBase) != 0 && DPMSCapable(watcher) != 0;
  // As a venue's server might be set: blank after 10 minutes, DPMS on.
  XSetScreenSaver(watcher, 600, 600, DefaultBlanking, DefaultExposures);
  if (dpms) {
    DPMSEnable(watcher);
  }
  XSync(watcher, False);
  const ServerBlanking before = serverBlanking(watcher);
  ASSERT_EQ(before, (ServerBlanking{600, dpms}));

  DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
  auto host = std::make_unique<GtkApplicationHost>(
      std::vector<std::string>{"--kiosk"},
      GtkApplicationHost::Options{"app.mox.KioskBareTest", true, true}, std::nullopt,
      NSStringFromClass<ColourAppDelegate>());
  ASSERT_TRUE(host->registerAndLaunch()) << host->launchError();
  auto scene = host->runtime()->connectScene(UISceneConnectionOptions{});
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(test::runMainLoopUntil([&] { return serverBlanking(watcher).timeout == 0; },
                                     std::chrono::seconds(30)));
  EXPECT_EQ(serverBlanking(watcher), (ServerBlanking{0, false}));

  host->runtime()->disconnectScene(*scene);
  scene.reset();
  EXPECT_TRUE(test::runMainLoopUntil([&] { return serverBlanking(watcher) == before; },
                                     std::chrono::seconds(30)));
  host.reset();
  XCloseDisplay(watcher);
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
