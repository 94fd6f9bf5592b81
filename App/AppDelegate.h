#pragma once
// The application delegate: answers launch with success and gives every connecting scene
// session the one scene configuration of the app. The windows belong to the scenes.
#include <memory>

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIWindow.h"

namespace mox {

class AppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  // Absent for the whole life of the app.
  std::shared_ptr<UIWindow> window;

  bool didFinishLaunching(UIApplication& application,
                          const std::optional<UIApplicationLaunchOptions>& launchOptions) override;
  void willResignActive(UIApplication& application) override;
  void didEnterBackground(UIApplication& application) override;
  void willEnterForeground(UIApplication& application) override;
  void didBecomeActive(UIApplication& application) override;
  void willTerminate(UIApplication& application) override;
  UISceneConfiguration configurationForConnecting(UIApplication& application,
                                                  const UISceneSession& connectingSceneSession,
                                                  const UISceneConnectionOptions& options) override;
};

}  // namespace mox
