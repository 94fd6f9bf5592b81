#pragma once
// The shell's local notifications: "MoxNotifications".
//
//   schedule({notifications: [{id, title, body?, at?}]})  -> resolves with nothing
//   pending()               -> {notifications: [{id, title, body, at}]}, soonest first, at in epoch ms
//   cancel({ids: [...]})    -> resolves with nothing; unknown ids are ignored
//   checkPermissions(), requestPermissions() -> {display: "granted" | "denied"}
//   event "clicked" {id}    when the person clicks a shown notification
//
// A batch is checked whole before anything changes (ShellPluginOptions.h); scheduling an
// id that is pending replaces it. There is no prompt on this desktop: the user's switch
// (mox-notifications on|off) decides, and requestPermissions answers what it says.
// Threads: options are read on the calling thread; the center is used on the main queue,
// and the answers come from there.
#include <memory>

#include "Platform/Shell/Plugin.h"
#include "Platform/UserNotifications/NotificationCenter.h"

namespace mox {

class MoxNotificationsPlugin final : public Plugin, public NotificationClickListener {
 public:
  // Creates the plug-in and makes it a click listener of the center.
  static std::shared_ptr<MoxNotificationsPlugin> create(std::shared_ptr<NotificationCenter> center);
  explicit MoxNotificationsPlugin(std::shared_ptr<NotificationCenter> center);
  ~MoxNotificationsPlugin() override;

  const std::string& identifier() const override { return identifier_; }
  const std::string& jsName() const override { return jsName_; }
  const std::vector<PluginMethod>& pluginMethods() const override { return pluginMethods_; }

  void schedule(std::shared_ptr<PluginCall> call);
  void pending(std::shared_ptr<PluginCall> call);
  void cancel(std::shared_ptr<PluginCall> call);
  void checkPermissions(std::shared_ptr<PluginCall> call);
  void requestPermissions(std::shared_ptr<PluginCall> call);

  void notificationClicked(const std::string& id) override;

 private:
  const std::string identifier_ = "MoxNotificationsPlugin";
  const std::string jsName_ = "MoxNotifications";
  const std::vector<PluginMethod> pluginMethods_;
  // Used and released on the main thread only.
  std::shared_ptr<NotificationCenter> center_;
};

}  // namespace mox
