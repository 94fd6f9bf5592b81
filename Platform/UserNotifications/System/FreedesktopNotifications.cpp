/*
 * Shows and withdraws desktop notifications through asynchronous D-Bus calls, and turns the
 * service's signals back into click and closed handler calls. A notification passes from show
 * through send, onCapabilities and notify to onShown, which records the server's number for it in
 * shown_; before the bus has answered, it waits in waiting_. Incoming signals are matched against
 * shown_. Callbacks reach the object only through a weak token, because GLib may still deliver
 * them after it is gone.
 */
#include "Platform/UserNotifications/System/FreedesktopNotifications.h"

#include <cstdio>

#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

// The object holds the lasting reference in token_, and callbacks get weak ones. When lock() gives
// nothing, the owner is destroyed and must not be touched.
struct FreedesktopNotifications::Token {
  FreedesktopNotifications* owner;
};

// Heap-allocated anew for each of the two calls and adopted by a unique_ptr in the callback, so
// early returns free it too. It carries a copy of the notification, because the caller's reference
// need not last until the reply.
struct FreedesktopNotifications::ShownCall {
  std::weak_ptr<Token> token;
  LocalNotification notification;
};

FreedesktopNotifications::FreedesktopNotifications(std::string applicationName,
                                                   std::string desktopEntry)
    : applicationName_(std::move(applicationName)),
      desktopEntry_(std::move(desktopEntry)),
      cancellable_(g_cancellable_new()),
      token_(std::make_shared<Token>(Token{this})) {}

FreedesktopNotifications::~FreedesktopNotifications() {
  // Must come first: calls ended by the cancel below still run their callbacks later, and these
  // then find no owner and just free their data.
  token_.reset();
  g_cancellable_cancel(cancellable_);
  if (nameWatch_ != 0) {
    g_bus_unwatch_name(nameWatch_);
  }
  if (connection_ != nullptr) {
    // The session connection is shared within the process and can outlive this object, so the
    // subscriptions have to be removed by hand.
    for (guint subscription : subscriptions_) {
      g_dbus_connection_signal_unsubscribe(connection_, subscription);
    }
    // The withdrawals just made (the app's end) are written before the process goes.
    GError* error = nullptr;
    if (!g_dbus_connection_flush_sync(connection_, nullptr, &error)) {
      std::fprintf(stderr, "mox: notifications may stay on the desktop: %s\n", error->message);
      g_clear_error(&error);
    }
    g_object_unref(connection_);
  }
  g_object_unref(cancellable_);
}

void FreedesktopNotifications::onBus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<Token>> token(static_cast<std::weak_ptr<Token>*>(data));
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  auto held = token->lock();
  // The object went while the bus was being joined. The finish call handed over a reference, so a
  // connection that did arrive is released here.
  if (!held) {
    g_clear_error(&error);
    g_clear_object(&connection);
    return;
  }
  if (connection == nullptr) {
    std::fprintf(stderr, "mox: no session bus for notifications: %s\n",
                 error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    // Set before the handlers run, so that a show made from one of them fails at once instead of
    // joining a queue nobody would empty.
    held->owner->busFailed_ = true;
    auto waiting = std::move(held->owner->waiting_);
    held->owner->waiting_.clear();
    for (const auto& notification : waiting) {
      held->owner->notShown(notification.id);
    }
    return;
  }
  held->owner->connected(connection);
}

// Takes over the caller's reference to the connection; the destructor releases it.
void FreedesktopNotifications::connected(GDBusConnection* connection) {
  connection_ = connection;
  // With the well-known name as sender, the bus delivers only what its current owner
  // sends: no other client can click for the person.
  for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
    // Each subscription gets its own weak token, which GLib deletes through the last argument once
    // the subscription ends; onSignal must therefore not free it.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, kName, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &FreedesktopNotifications::onSignal, new std::weak_ptr<Token>(token_),
        [](gpointer data) { delete static_cast<std::weak_ptr<Token>*>(data); }));
  }
  // A service that goes (or was never there) takes what it showed with it.
  nameWatch_ = g_bus_watch_name_on_connection(
      connection_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      &FreedesktopNotifications::onVanished,
      std::make_unique<std::weak_ptr<Token>>(token_).release(), [](gpointer data) {
        const std::unique_ptr<std::weak_ptr<Token>> owned(static_cast<std::weak_ptr<Token>*>(data));
      });
  // Sent only now that the subscriptions are in place, so no click or closing of these is missed.
  // They go out in the order they were shown.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& notification : waiting) {
    send(notification);
  }
}

void FreedesktopNotifications::show(const LocalNotification& notification) {
  if (busFailed_) {
    std::fprintf(stderr, "mox: notification \"%s\" not shown: no session bus\n",
                 notification.id.c_str());
    notShown(notification.id);
    return;
  }
  if (connection_ == nullptr) {
    // The bus is asked for at the first notification: a process that shows none never
    // connects.
    if (!connecting_) {
      // Three shows before the bus answers make one request and three entries in waiting_. The
      // flag is never reset: afterwards connection_ or busFailed_ decides.
      connecting_ = true;
      g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &FreedesktopNotifications::onBus,
                new std::weak_ptr<Token>(token_));
    }
    waiting_.push_back(notification);
    return;
  }
  send(notification);
}

void FreedesktopNotifications::send(const LocalNotification& notification) {
  g_dbus_connection_call(connection_, kName, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &FreedesktopNotifications::onCapabilities,
                         std::make_unique<ShownCall>(ShownCall{token_, notification}).release());
}

void FreedesktopNotifications::onCapabilities(GObject* source, GAsyncResult* result,
                                              gpointer data) {
  std::unique_ptr<ShownCall> call(static_cast<ShownCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto held = call->token.lock();
  // Without an answer, the body is escaped: shown too literally rather than interpreted.
  bool bodyMarkup = true;
  if (reply != nullptr) {
    // "^a&s" allocates only the array; the strings still belong to the reply. Hence the plain
    // g_free, and the reply is released only after the search.
    const gchar** capabilities = nullptr;
    g_variant_get(reply, "(^a&s)", &capabilities);
    bodyMarkup = capabilities != nullptr &&
                 g_strv_contains(capabilities, "body-markup");  // NOLINT(*-array-to-pointer-decay)
    g_free(static_cast<gpointer>(capabilities));
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (held) {
    // Goes on even when the capabilities could not be had. If the service is missing, Notify fails
    // as well and onShown reports it, once.
    held->owner->notify(call->notification, bodyMarkup);
  }
}

void FreedesktopNotifications::notify(const LocalNotification& notification, bool bodyMarkup) {
  const auto replaced = shown_.find(notification.id);
  // Zero asks the server for a new notification. If this id is already shown as 7, 7 is sent and
  // the server replaces that one in place.
  const guint32 replacesId = replaced != shown_.end() ? replaced->second : 0;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are a flat list of key and label pairs. The key comes back in ActionInvoked, where
  // onSignal compares it.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", tr("Open").c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktopEntry_.c_str()));
  // For a markup server the < in "a < b" is sent as an entity. Any other server would display that
  // entity literally, so it gets an unchanged copy.
  gchar* body = bodyMarkup ? g_markup_escape_text(notification.body.c_str(), -1)
                           : g_strdup(notification.body.c_str());
  // This consumes both builders and copies the strings, which is why body can be freed right
  // after. The final -1 leaves the display time to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", applicationName_.c_str(), replacesId, "",
                                       notification.title.c_str(), body, &actions, &hints, -1);
  g_free(body);
  g_dbus_connection_call(connection_, kName, kPath, kInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &FreedesktopNotifications::onShown,
                         std::make_unique<ShownCall>(ShownCall{token_, notification}).release());
}

void FreedesktopNotifications::onShown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShownCall> call(static_cast<ShownCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto held = call->token.lock();
  if (reply == nullptr) {
    if (held) {
      std::fprintf(stderr, "mox: notification \"%s\" not shown: %s\n",
                   call->notification.id.c_str(),
                   error != nullptr ? error->message : "unknown error");
      held->owner->notShown(call->notification.id);
    }
    g_clear_error(&error);
    return;
  }
  guint32 serverId = 0;
  g_variant_get(reply, "(u)", &serverId);
  g_variant_unref(reply);
  if (held) {
    // For a replacement this overwrites the earlier number, so later signals and withdrawals use
    // the one the server gave last.
    held->owner->shown_[call->notification.id] = serverId;
  }
}

// The common end of a failed show, a closing and a vanished service. The entry goes before the
// handler is called, so the handler already finds the id unknown here; erasing an id that never
// got a number does nothing.
void FreedesktopNotifications::notShown(const std::string& id) {
  shown_.erase(id);
  if (closedHandler_) {
    closedHandler_(id);
  }
}

void FreedesktopNotifications::onVanished(GDBusConnection* /*connection*/, const gchar* /*name*/,
                                          gpointer data) {
  // The token is only borrowed, as it belongs to the name watch. GLib also calls this soon after
  // the watch starts if nobody owns the name.
  auto held = static_cast<std::weak_ptr<Token>*>(data)->lock();
  if (!held) {
    return;
  }
  // Moved out first, so that a handler which shows or withdraws something cannot disturb the loop.
  auto gone = std::move(held->owner->shown_);
  held->owner->shown_.clear();
  for (const auto& [id, serverId] : gone) {
    held->owner->notShown(id);
  }
}

void FreedesktopNotifications::withdraw(const std::string& id) {
  const auto found = shown_.find(id);
  if (found == shown_.end() || connection_ == nullptr) {
    return;
  }
  // Sent without the cancellable, so the destructor's cancel does not stop it and its flush still
  // writes it out.
  g_dbus_connection_call(connection_, kName, kPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", found->second), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
  // Forgotten at once: the NotificationClosed that follows matches nothing, and the closed handler
  // stays silent for a withdrawn one.
  shown_.erase(found);
}

void FreedesktopNotifications::onSignal(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                        const gchar* /*path*/, const gchar* /*interface*/,
                                        const gchar* signal, GVariant* parameters, gpointer data) {
  auto held = static_cast<std::weak_ptr<Token>*>(data)->lock();
  if (!held) {
    return;
  }
  FreedesktopNotifications& self = *held->owner;
  guint32 serverId = 0;
  const gchar* action = nullptr;
  // The types are checked before unpacking because g_variant_get requires a format that matches
  // the value.
  const bool clicked = g_strcmp0(signal, "ActionInvoked") == 0 &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"));
  if (clicked) {
    g_variant_get(parameters, "(u&s)", &serverId, &action);
  } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &serverId, &reason);
  } else {
    return;
  }
  // Only ids this process got back from Notify: other applications' clicks are theirs.
  std::string id;
  for (const auto& [ours, theirs] : self.shown_) {
    if (theirs == serverId) {
      // Copied, because notShown erases the entry that holds this key and then still passes the id
      // on.
      id = ours;
      break;
    }
  }
  if (id.empty()) {
    return;
  }
  if (!clicked) {
    self.notShown(id);
    return;
  }
  if (g_strcmp0(action, "default") != 0) {
    return;
  }
  // A click leaves the entry in shown_; it goes when the server reports the closing.
  if (self.clickHandler_) {
    self.clickHandler_(id);
  }
}

}  // namespace mox
