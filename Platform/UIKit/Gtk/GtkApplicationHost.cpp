#include "Platform/UIKit/Gtk/GtkApplicationHost.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UIKit/Gtk/GtkView.h"
#include "Platform/UIKit/Gtk/KioskWindow.h"
#include "Platform/UIKit/Gtk/X11Backend.h"
#include "Platform/UIKit/UIWindow.h"

namespace mox {

namespace {

constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 720;
// The primary instance's options, for a later start to compare with its own.
constexpr const char* kLaunchOptionsAction = "launch-options";
// How long a later start waits for the running instance to take its request: as long
// as the service watchdog lets a main loop stay silent before it counts as frozen.
constexpr int kHandOffTimeoutMilliseconds = 20000;

// The object a GApplication exports itself at: its id with dots as slashes, and each
// dash (not allowed in object paths) as an underscore.
std::string objectPathOf(const char* applicationId) {
  std::string path = "/";
  for (const char* c = applicationId; *c != '\0'; ++c) {
    path += *c == '.' ? '/' : (*c == '-' ? '_' : *c);
  }
  return path;
}

// One GTK window for one UIWindow. It reports focus and visibility changes to the runtime, and
// turns a close request into the end of the scene rather than closing the window itself.
class GtkWindowBackend final : public UIWindowBackend {
 public:
  GtkWindowBackend(UIWindow& window, GtkApplication* application,
                   std::weak_ptr<UIWindowScene> scene, UIApplicationRuntime& runtime, bool kiosk)
      : window_(GTK_WINDOW(gtk_application_window_new(application))),
        scene_(std::move(scene)),
        runtime_(runtime) {
    (void)window;
    // GTK may drop its own reference when the window is destroyed; this one keeps the pointer
    // valid until the destructor's unref.
    g_object_ref(window_);
    gtk_window_set_title(window_, "Mox");
    gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);
    if (kiosk) {
      kiosk_ = std::make_unique<KioskWindow>(application, window_);
    }
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&GtkWindowBackend::onActive), this);
    g_signal_connect(window_, "notify::visible", G_CALLBACK(&GtkWindowBackend::onActive), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(&GtkWindowBackend::onCloseRequest), this);
  }

  ~GtkWindowBackend() override {
    // The order matters. Destroying the window changes its visibility, which would call onActive()
    // on an object already being torn down, so the handlers go first. The kiosk part was built on
    // the window and goes while the window still exists.
    g_signal_handlers_disconnect_by_data(window_, this);
    kiosk_.reset();
    gtk_window_destroy(window_);
    g_object_unref(window_);
  }

  void show(UIView& rootView) override {
    // A root view that is not a GtkHostedView has no widget to offer: the window is then shown
    // empty, and any earlier child is removed.
    auto* hosted = dynamic_cast<GtkHostedView*>(&rootView);
    gtk_window_set_child(window_, hosted != nullptr ? hosted->widget() : nullptr);
    gtk_window_present(window_);
    if (kiosk_) {
      kiosk_->shown();
    }
  }

  bool isFocused() const override {
    if (gtk_window_is_active(window_) != FALSE) {
      return true;
    }
    // A kiosk often runs on a bare X server: with no window manager no window is ever
    // given focus, yet the shown window is what the person uses.
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE &&
           !x11::hasWindowManager(gtk_widget_get_display(GTK_WIDGET(window_)));
  }

 private:
  static void onActive(GObject* /*object*/, GParamSpec* /*property*/, gpointer self) {
    static_cast<GtkWindowBackend*>(self)->runtime_.windowStateChanged();
  }

  static gboolean onCloseRequest(GtkWindow* /*window*/, gpointer self) {
    if (static_cast<GtkWindowBackend*>(self)->kiosk_) {
      // TRUE stops GTK's default handler, which would destroy the window.
      return TRUE;  // a guest cannot close a kiosk
    }
    // Closing a window ends its scene. Not from inside the window's own signal: the
    // scene's release destroys this window.
    auto scene = static_cast<GtkWindowBackend*>(self)->scene_;
    UIApplicationRuntime* runtime = &static_cast<GtkWindowBackend*>(self)->runtime_;
    // The block captures the weak scene and the runtime, not this backend, which may be gone when
    // the block runs. If the scene has already been released by then, lock() gives null and
    // nothing happens.
    DispatchQueue::main().async([scene, runtime] {
      if (auto held = scene.lock()) {
        runtime->disconnectScene(*held);
      }
    });
    // Handled here too: the window stays until the scene's release destroys it.
    return TRUE;
  }

  GtkWindow* window_;
  std::weak_ptr<UIWindowScene> scene_;
  UIApplicationRuntime& runtime_;
  std::unique_ptr<KioskWindow> kiosk_;
};

class GtkSceneBackend final : public UISceneBackend {
 public:
  GtkSceneBackend(GtkApplication* application, UIApplicationRuntime*& runtime, bool kiosk)
      : application_(application), runtime_(runtime), kiosk_(kiosk) {}
  std::unique_ptr<UIWindowBackend> makeWindowBackend(UIWindow& window) override {
    return std::make_unique<GtkWindowBackend>(window, application_, window.windowScene(),
                                              *runtime_, kiosk_);
  }

 private:
  GtkApplication* application_;
  // A reference to the window system's own pointer, not a copy, so a runtime set after this
  // backend was made is still seen. The window system must outlive this backend, and the pointer
  // must be set before a window is made.
  UIApplicationRuntime*& runtime_;
  bool kiosk_;
};

class GtkWindowSystem final : public UIWindowSystem {
 public:
  GtkWindowSystem(GtkApplication* application, bool kiosk)
      : application_(application), kiosk_(kiosk) {}
  std::unique_ptr<UISceneBackend> makeSceneBackend() override {
    return std::make_unique<GtkSceneBackend>(application_, runtime_, kiosk_);
  }
  bool hasDisplay() const override { return true; }
  // The runtime's constructor takes the window system, so the system cannot be given its runtime
  // at construction; onStartup() sets it right after.
  void setRuntime(UIApplicationRuntime* runtime) { runtime_ = runtime; }

 private:
  GtkApplication* application_;
  bool kiosk_;
  UIApplicationRuntime* runtime_ = nullptr;
};

// A null variant, or one that is not a string array, gives an empty list.
std::vector<std::string> stringsOf(GVariant* list) {
  std::vector<std::string> strings;
  if (list != nullptr && g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    // The array is newly allocated but its strings still belong to the variant, so they are copied
    // and then the array alone is freed.
    const gchar** items = g_variant_get_strv(list, &count);
    strings.assign(items, items + count);
    g_free(static_cast<gpointer>(items));
  }
  return strings;
}

}  // namespace

GtkApplicationHost::GtkApplicationHost(std::vector<std::string> arguments, Options options,
                                       std::optional<String> principalClassName,
                                       std::optional<String> delegateClassName)
    : arguments_(std::move(arguments)),
      options_(options),
      principalClassName_(std::move(principalClassName)),
      delegateClassName_(std::move(delegateClassName)) {
  // With HANDLES_OPEN, arguments after the program name arrive as "open" instead of "activate".
  // NON_UNIQUE makes this start an instance of its own, without looking for a running one.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                              (options.nonUnique ? G_APPLICATION_NON_UNIQUE : 0));
  application_ = gtk_application_new(options.applicationId.c_str(), flags);
  g_signal_connect(application_, "startup", G_CALLBACK(&GtkApplicationHost::onStartup), this);
  g_signal_connect(application_, "activate", G_CALLBACK(&GtkApplicationHost::onActivate), this);
  g_signal_connect(application_, "open", G_CALLBACK(&GtkApplicationHost::onOpen), this);
  g_signal_connect(application_, "shutdown", G_CALLBACK(&GtkApplicationHost::onShutdown), this);

  // The parameter is a pair of strings, the activity type and the web page URL. Actions of a
  // registered application are exported on the session bus, so another process can activate this
  // one.
  GSimpleAction* action = g_simple_action_new("continue-user-activity", G_VARIANT_TYPE("(ss)"));
  g_signal_connect(action, "activate", G_CALLBACK(&GtkApplicationHost::onContinueUserActivity),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
  g_object_unref(action);

  // Read only: a state to compare with, nothing to activate.
  std::vector<const char*> list;
  for (const auto& argument : arguments_) {
    list.push_back(argument.c_str());
  }
  // The variant copies the strings, so the pointers in the list need to last just for this call.
  // The length is passed, so no closing null is needed.
  GSimpleAction* launchOptions = g_simple_action_new_stateful(
      kLaunchOptionsAction, nullptr,
      g_variant_new_strv(list.data(), static_cast<gssize>(list.size())));
  g_simple_action_set_enabled(launchOptions, FALSE);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(launchOptions));
  g_object_unref(launchOptions);
}

GtkApplicationHost::~GtkApplicationHost() {
  // The runtime owns the window system, which points at the application, so it is released while
  // the application is still referenced.
  runtime_.reset();
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

int GtkApplicationHost::run(std::vector<std::string> openArguments) {
  std::vector<char*> argv;
  argv.reserve(openArguments.size() + 1);
  for (auto& argument : openArguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // Registered here rather than inside g_application_run, to learn whether another
  // instance runs before the activation goes to it.
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(application_), nullptr, &error) == FALSE) {
    std::fprintf(stderr, "mox: %s\n", error != nullptr ? error->message : "registration failed");
    g_clear_error(&error);
    return 1;
  }
  openCount_ = openArguments.size() > 1 ? openArguments.size() - 1 : 0;
  if (g_application_get_is_remote(G_APPLICATION(application_)) != FALSE) {
    // This start ends here with success only when the running instance answered that it
    // took the request: one that is dying, frozen or refuses must not take the start
    // with it, or a service manager that restarts on failure would leave nothing running.
    std::string failure;
    if (!handOff(openArguments, failure)) {
      std::fprintf(stderr, "mox: %s\n",
                   tr("the running Mox did not take this start ({reason}); ending with a "
                      "failure so that it can be started again",
                      {{"reason", failure}})
                       .c_str());
      return 1;
    }
    reportOptionsNotApplied();
    return 0;
  }
  {
    // The service manager stops the app with SIGTERM, a terminal with SIGINT: both end
    // it through its main loop, so that windows close and what they changed of the
    // display (a kiosk's blanking settings) is put back.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal, &GtkApplicationHost::onQuitSignal, application_);
    }
    watchdog_ = std::make_unique<ServiceWatchdog>();
  }
  const int status = g_application_run(G_APPLICATION(application_),
                                       static_cast<int>(openArguments.size()), argv.data());
  if (!launchError_.empty()) {
    return 1;
  }
  return status;
}

bool GtkApplicationHost::handOff(const std::vector<std::string>& openArguments,
                                 std::string& failure) {
  GApplication* application = G_APPLICATION(application_);
  GVariantBuilder platformData;
  g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
  // What the running instance would get from GLib's own hand-off: where this start ran
  // (relative paths were made absolute already) and the toolkit's activation token.
  if (gchar* cwd = g_get_current_dir(); cwd != nullptr) {
    g_variant_builder_add(&platformData, "{sv}", "cwd", g_variant_new_bytestring(cwd));
    g_free(cwd);
  }
  if (auto* addPlatformData = G_APPLICATION_GET_CLASS(application)->add_platform_data) {
    addPlatformData(application, &platformData);
  }
  GVariant* parameters = nullptr;
  const char* method = "Activate";
  if (openArguments.size() > 1) {
    method = "Open";
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (std::size_t i = 1; i < openArguments.size(); ++i) {
      GFile* file = g_file_new_for_commandline_arg(openArguments[i].c_str());
      gchar* uri = g_file_get_uri(file);
      g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
      g_object_unref(file);
    }
    parameters = g_variant_new("(assa{sv})", &uris, "", &platformData);
  } else {
    parameters = g_variant_new("(a{sv})", &platformData);
  }
  GDBusConnection* connection = g_application_get_dbus_connection(application);
  GError* error = nullptr;
  GDBusConnection* bus = connection != nullptr
                             ? G_DBUS_CONNECTION(g_object_ref(connection))
                             : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  const char* id = g_application_get_application_id(application);
  const char* exported = g_application_get_dbus_object_path(application);
  const std::string path = exported != nullptr ? exported : objectPathOf(id);
  GVariant* reply = nullptr;
  if (bus != nullptr) {
    // The running instance answers once its main loop handled the request.
    reply = g_dbus_connection_call_sync(
        bus, id, path.c_str(), "org.gtk.Application", method, parameters, G_VARIANT_TYPE_UNIT,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOffTimeoutMilliseconds, nullptr, &error);
    g_object_unref(bus);
  } else {
    g_variant_unref(g_variant_ref_sink(parameters));
  }
  if (reply == nullptr) {
    failure = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Compares whole strings, in one direction: options that just the running instance has are not
// listed. For example, {"--console", "--web-dir=/a"} against {"--web-dir=/b"} gives both, because
// the same option with another value counts as missing.
std::vector<std::string> GtkApplicationHost::optionsNotIn(
    const std::vector<std::string>& arguments, const std::vector<std::string>& running) {
  std::vector<std::string> missing;
  for (const auto& argument : arguments) {
    if (std::find(running.begin(), running.end(), argument) == running.end()) {
      missing.push_back(argument);
    }
  }
  return missing;
}

void GtkApplicationHost::reportOptionsNotApplied() {
  GVariant* state =
      g_action_group_get_action_state(G_ACTION_GROUP(application_), kLaunchOptionsAction);
  const std::vector<std::string> running = stringsOf(state);
  if (state != nullptr) {
    g_variant_unref(state);
  }
  if (std::find(running.begin(), running.end(), "--kiosk") != running.end()) {
    const std::string said =
        openCount_ > 0
            ? tr("Mox already runs as a kiosk on this display: its window was brought to the "
                 "front (a kiosk has one window) and the URLs were handed to it; this start "
                 "ends here")
            : tr("Mox already runs as a kiosk on this display: its window was brought to the "
                 "front (a kiosk has one window); this start ends here");
    std::fprintf(stderr, "mox: %s\n", said.c_str());
    return;
  }
  const auto missing = optionsNotIn(arguments_, running);
  if (missing.empty()) {
    return;
  }
  std::string list;
  for (const auto& option : missing) {
    list += (list.empty() ? "" : " ") + option;
  }
  std::fprintf(stderr, "mox: %s\nmox: %s\n",
               tr("already running, with its own settings; not applied there: {options}",
                  {{"options", list}})
                   .c_str(),
               tr("quit the running Mox first to start with these (or add --new-instance for a "
                  "separate one)")
                   .c_str());
}

gboolean GtkApplicationHost::onQuitSignal(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  // Keeps the handler installed. Were it removed, a second signal during the shutdown would take
  // its default action and end the process before the display is put back.
  return G_SOURCE_CONTINUE;
}

// Launches without entering the main loop. The runtime is the test of success: it is null when the
// launch failed, and also when another instance is the primary, in which case launchError_ stays
// empty.
bool GtkApplicationHost::registerAndLaunch() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    launchError_ = error != nullptr ? error->message : "registration failed";
    g_clear_error(&error);
    return false;
  }
  return runtime_ != nullptr;
}

void GtkApplicationHost::onStartup(GApplication* application, gpointer self) {
  auto* host = static_cast<GtkApplicationHost*>(self);
  // GTK mirrors its widgets when its own catalog for the locale says so; our texts may be
  // right to left where GTK has no catalog (or another language won in LANGUAGE), and the
  // windows must read in the direction of the texts they show.
  if (localizationIsRightToLeft()) {
    gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  }
  KioskPolicy policy = KioskPolicy::fromArguments(host->arguments_);
  if (host->options_.kiosk && !policy.isKiosk()) {
    policy = KioskPolicy::kiosk({});
  }
  host->services_ = startSystemServices(UISystemServiceContext{true, std::move(policy)});
  auto windowSystem =
      std::make_unique<GtkWindowSystem>(GTK_APPLICATION(application), host->options_.kiosk);
  auto* system = windowSystem.get();
  host->runtime_ =
      std::make_unique<UIApplicationRuntime>(std::move(windowSystem), host->arguments_);
  system->setRuntime(host->runtime_.get());
  if (!host->runtime_->launch(host->principalClassName_, host->delegateClassName_, std::nullopt,
                              host->launchError_)) {
    std::fprintf(stderr, "UIApplicationMain: %s\n", host->launchError_.c_str());
    host->runtime_.reset();
    g_application_quit(application);
  }
}

void GtkApplicationHost::onActivate(GApplication* /*application*/, gpointer self) {
  auto* host = static_cast<GtkApplicationHost*>(self);
  if (!host->runtime_) {
    return;
  }
  // A kiosk has one window, covering the screen: a later start brings it forward instead
  // of adding one that nobody could close.
  if (host->options_.kiosk && !host->runtime_->connectedScenes().empty()) {
    host->presentKioskWindow();
    return;
  }
  // Outside a kiosk, each plain activation connects another scene, so starting the app again opens
  // a further one in the running instance.
  host->runtime_->connectScene(UISceneConnectionOptions{});
  if (host->watchdog_) {
    host->watchdog_->ready();
  }
}

void GtkApplicationHost::presentKioskWindow() {
  // The list belongs to GTK and is not freed. Other kinds of window are passed over, and with no
  // application window nothing happens.
  for (GList* item = gtk_application_get_windows(application_); item != nullptr;
       item = item->next) {
    if (GTK_IS_APPLICATION_WINDOW(item->data)) {
      gtk_window_present(GTK_WINDOW(item->data));
      return;
    }
  }
}

// Comes instead of an activation when there is something to open, so a first start with URLs never
// reaches onActivate(). That is why readiness is reported here as well.
void GtkApplicationHost::onOpen(GApplication* /*application*/, GFile** files, gint count,
                                const gchar* /*hint*/, gpointer self) {
  auto* host = static_cast<GtkApplicationHost*>(self);
  if (!host->runtime_) {
    return;
  }
  UIOpenURLContexts contexts;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    // A URI that is null, empty or not valid UTF-8 is skipped and the others still go through.
    if (auto text = String::fromUTF8(uri != nullptr ? uri : "")) {
      if (!text->isEmpty()) {
        contexts.insert(UIOpenURLContext{*text, {}});
      }
    }
    g_free(uri);
  }
  host->runtime_->openURLContexts(contexts);
  if (host->options_.kiosk) {
    host->presentKioskWindow();
  }
  if (host->watchdog_) {
    host->watchdog_->ready();
  }
}

void GtkApplicationHost::onShutdown(GApplication* /*application*/, gpointer self) {
  auto* host = static_cast<GtkApplicationHost*>(self);
  // Shutdown undoes startup in reverse: the runtime ends while the services it was launched with
  // still exist. After a failed launch there is no runtime, but the services were started and are
  // still released.
  if (host->watchdog_) {
    host->watchdog_->stopping();
  }
  if (host->runtime_) {
    host->runtime_->terminate();
  }
  host->services_.clear();
}

void GtkApplicationHost::onContinueUserActivity(GSimpleAction* /*action*/, GVariant* parameter,
                                                gpointer self) {
  auto* host = static_cast<GtkApplicationHost*>(self);
  if (!host->runtime_ || parameter == nullptr) {
    return;
  }
  const gchar* type = nullptr;
  const gchar* url = nullptr;
  // The ampersands borrow the strings from the parameter, so they are not freed here and must not
  // be kept after it. An empty type drops the request, while an empty URL means an activity
  // without a web page: ("view", "") is passed on with webpageURL unset.
  g_variant_get(parameter, "(&s&s)", &type, &url);
  auto activityType = String::fromUTF8(type);
  if (!activityType || activityType->isEmpty()) {
    return;
  }
  NSUserActivity activity{*activityType, std::nullopt, {}};
  if (auto webpage = String::fromUTF8(url); webpage && !webpage->isEmpty()) {
    activity.webpageURL = *webpage;
  }
  host->runtime_->continueUserActivity(activity);
}

}  // namespace mox
