#pragma once
// The window-scene delegate: gives its window scene a window whose root is a new bridge
// controller, and passes the connection, URLs to open and user activities to continue on
// to the shell's scene proxy.
#include <memory>

#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIScene.h"
#include "Platform/UIKit/UIWindow.h"

namespace mox {

class SceneDelegate : public UIResponder, public UIWindowSceneDelegate {
 public:
  // Set once, when the scene connects; kept for as long as the delegate lives.
  std::shared_ptr<UIWindow> window;

  void willConnectTo(UIScene& scene, UISceneSession& session,
                     const UISceneConnectionOptions& connectionOptions) override;
  void openURLContexts(UIScene& scene, const UIOpenURLContexts& urlContexts) override;
  void continueUserActivity(UIScene& scene, const NSUserActivity& userActivity) override;
};

}  // namespace mox
