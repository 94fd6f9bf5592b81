/*
 * Answers the page's notification calls from one shared center and sends the center's clicks back
 * as events. The two calls that take options have them read first, so a refusal is answered at
 * once and the center is left alone. What passes is moved into a main-queue task that does the
 * work and answers. The two permission calls skip the queue and answer directly.
 */
#include "Platform/Shell/Plugins/MoxNotificationsPlugin.h"

#include "Platform/Shell/Plugins/ShellPluginOptions.h"

namespace mox {

namespace {

// Cuts the clock to whole milliseconds, the unit in which pending() reports times: 1.9996 s after
// the epoch becomes 1999 ms.
NotificationTime wallNow() {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(
      DispatchQueue::mainBackend()->wallNow());
}

JSObject permissionResult(const NotificationCenter& center) {
  return JSObject{{"display", center.permission().isGranted() ? "granted" : "denied"}};
}

}  // namespace

std::shared_ptr<MoxNotificationsPlugin> MoxNotificationsPlugin::create(
    std::shared_ptr<NotificationCenter> center) {
  auto plugin = std::make_shared<MoxNotificationsPlugin>(center);
  // Registering needs a shared pointer to the plug-in, which does not exist yet inside the
  // constructor. A plug-in made without create() is not registered here and gets no clicks from
  // the center.
  center->addClickListener(plugin);
  return plugin;
}

MoxNotificationsPlugin::MoxNotificationsPlugin(std::shared_ptr<NotificationCenter> center)
    : pluginMethods_{pluginMethod<&MoxNotificationsPlugin::schedule>("schedule"),
                     pluginMethod<&MoxNotificationsPlugin::pending>("pending"),
                     pluginMethod<&MoxNotificationsPlugin::cancel>("cancel"),
                     pluginMethod<&MoxNotificationsPlugin::checkPermissions>("checkPermissions"),
                     pluginMethod<&MoxNotificationsPlugin::requestPermissions>("requestPermissions")},
      center_(std::move(center)) {}

MoxNotificationsPlugin::~MoxNotificationsPlugin() = default;

void MoxNotificationsPlugin::schedule(std::shared_ptr<PluginCall> call) {
  auto batch = readNotifications(call->options(), wallNow());
  if (auto* refusal = std::get_if<Refusal>(&batch)) {
    call->reject(String(refusal->message));
    return;
  }
  // The task holds the center and the call but not the plug-in, so it can still finish and answer
  // when the plug-in is gone.
  DispatchQueue::main().async([center = center_, call = std::move(call),
                               batch = std::get<0>(std::move(batch))] {
    // Asked when the task runs rather than when the call arrives, so a switch changed in between
    // counts.
    if (!center->permission().isGranted()) {
      call->reject("Notifications are switched off for this app.");
    } else if (!center->schedule(batch)) {
      // A batch over the limit by itself was already refused by readNotifications; this refusal is
      // the center's own.
      call->reject("At most 64 notifications can be pending.");
    } else {
      call->resolve();
    }
  });
}

void MoxNotificationsPlugin::pending(std::shared_ptr<PluginCall> call) {
  DispatchQueue::main().async([center = center_, call = std::move(call)] {
    boost::json::array list;
    for (const auto& notification : center->pending()) {
      // The time goes out as a plain count of epoch milliseconds, a form schedule() also accepts.
      list.emplace_back(JSObject{{"id", notification.id},
                                 {"title", notification.title},
                                 {"body", notification.body},
                                 {"at", notification.at.time_since_epoch().count()}});
    }
    call->resolve(JSObject{{"notifications", std::move(list)}});
  });
}

void MoxNotificationsPlugin::cancel(std::shared_ptr<PluginCall> call) {
  auto ids = readNotificationIds(call->options());
  if (auto* refusal = std::get_if<Refusal>(&ids)) {
    call->reject(String(refusal->message));
    return;
  }
  DispatchQueue::main().async(
      [center = center_, call = std::move(call), ids = std::get<0>(std::move(ids))] {
        center->cancel(ids);
        call->resolve();
      });
}

void MoxNotificationsPlugin::checkPermissions(std::shared_ptr<PluginCall> call) {
  // The switch is a small file, read afresh: any thread.
  call->resolve(permissionResult(*center_));
}

void MoxNotificationsPlugin::requestPermissions(std::shared_ptr<PluginCall> call) {
  call->resolve(permissionResult(*center_));
}

void MoxNotificationsPlugin::notificationClicked(const std::string& id) {
  notifyListeners("clicked", JSObject{{"id", id}});
}

}  // namespace mox
