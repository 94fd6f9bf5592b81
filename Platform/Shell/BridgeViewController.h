#pragma once
// The bridge controller base: a view controller that hosts the page running the web
// application and owns the plug-in bridge.
//
// Loading, when the window first shows the controller:
//   1. the page host is created (PageHost.h: the WebKitGTK web view with a display) and the
//      bridge is created;
//   2. bridgeDidLoad() runs: the place to register plug-ins;
//   3. the JavaScript runtime, exposing every registered plug-in, is installed and the web
//      application is loaded (WebAppSource.h says from where), so the hook always runs
//      before any of the web application's scripts.
// Without a display (the headless back end) there is no page: the bridge still exists
// and the shell's other transports drive it. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Shell/PageHost.h"
#include "Platform/Shell/PluginBridge.h"
#include "Platform/Shell/WebAppSource.h"
#include "Platform/UIKit/UIScene.h"
#include "Platform/UIKit/UIViewController.h"

namespace mox {

class Bridge;

class BridgeViewController : public UIViewController {
 public:
  BridgeViewController();
  ~BridgeViewController() override;

  // The plug-in bridge, or nothing when there is none at the moment (before the view has
  // loaded). Read it anew for each use.
  std::shared_ptr<PluginBridge> bridge() const;

  // Called by the scene proxy. A URL of the web application's own origin is navigated to;
  // any other URL is handed to the page as a "moxopenurl" window event with
  // event.detail = {url}. A user activity with a web page of the app's origin is navigated
  // to; otherwise the page gets "moxcontinueactivity" with {activityType, webpageURL}.
  // Events wait until the page has loaded.
  void openURL(const String& url);
  void continueUserActivity(const NSUserActivity& activity);
  // Everything handed over so far, in order (the URL, or the activity's web page URL or
  // type), for the shell's transports and tests.
  const std::vector<String>& receivedURLs() const { return received_; }

  // The shell's own view of the bridge, for its transports and tests.
  std::shared_ptr<Bridge> shellBridge() const { return bridge_; }
  const WebAppConfiguration& webAppConfiguration() const { return configuration_; }
  // The page's host, or nothing without a page or before the view has loaded.
  PageHost* pageHost() const { return page_.get(); }

  // Makes the page host when the view loads; nothing means no page.
  using PageHostFactory =
      std::function<std::unique_ptr<PageHost>(const WebAppConfiguration& configuration)>;

 protected:
  // With a configuration of its own instead of the application's arguments, and a page
  // host of its own instead of the WebKitGTK web view (tests).
  explicit BridgeViewController(WebAppConfiguration configuration,
                                PageHostFactory makePageHost = {});

  // Runs once, after the bridge exists and before the web application's scripts run.
  virtual void bridgeDidLoad() {}

  void loadView() override;
  void viewDidLoad() override;

 private:
  WebAppConfiguration configuration_;
  PageHostFactory makePageHost_;
  std::shared_ptr<Bridge> bridge_;
  uint64_t mediaControls_ = 0;  // the listener that passes media controls to the page
  std::vector<String> received_;
  // Last: the page goes before the bridge that its pending replies refer to.
  std::unique_ptr<PageHost> page_;
};

}  // namespace mox
