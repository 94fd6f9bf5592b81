#pragma once
// The shell's in-app browser: "MoxBrowser".
//
//   open({url})   http or https only; resolves once the browser shows (or navigates to) it
//   close()       resolves with nothing; nothing to do when none is open
//   event "pageLoaded" {url}   once for each page the browser loaded (not for its error page)
//   event "loadFailed" {url, reason, message}   once for each page it could not load; reason
//                      "refused", "host-not-found", "timeout", "certificate", "blocked-port"
//                      or "network"
//   event "closed" {}          when the browser was closed, by the person or by close()
//
// One browser per window; open() while one is open navigates it. The browser is a second
// web view with no bridge and its own ephemeral data. Without a display there is no
// browser and open() rejects. The kiosk policy decides what it may show: in a kiosk only
// the venue's listed hosts, and nothing without a list.
// Threads: options are read on the calling thread; the presenter is used on the main
// queue, and the answers come from there.
#include <memory>

#include "Platform/Configuration/KioskPolicy.h"
#include "Platform/Shell/Plugin.h"
#include "Platform/Shell/Plugins/Presenters.h"

namespace mox {

class MoxBrowserPlugin final : public Plugin {
 public:
  // `presenter` may be null (no display). Destroy on the main thread.
  explicit MoxBrowserPlugin(std::unique_ptr<BrowserPresenter> presenter, KioskPolicy policy = {});
  ~MoxBrowserPlugin() override;

  const std::string& identifier() const override { return identifier_; }
  const std::string& jsName() const override { return jsName_; }
  const std::vector<PluginMethod>& pluginMethods() const override { return pluginMethods_; }

  void open(std::shared_ptr<PluginCall> call);
  void close(std::shared_ptr<PluginCall> call);

 private:
  const std::string identifier_ = "MoxBrowserPlugin";
  const std::string jsName_ = "MoxBrowser";
  const std::vector<PluginMethod> pluginMethods_;
  std::unique_ptr<BrowserPresenter> presenter_;  // main thread
  const KioskPolicy policy_;
};

}  // namespace mox
