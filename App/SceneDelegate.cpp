/*
 * Sets up the window when a scene connects; later scene events go straight to the shared proxy.
 */
#include "App/SceneDelegate.h"

#include "App/MoxBridgeViewController.h"
#include "Platform/Shell/SceneProxy.h"

namespace mox {

void SceneDelegate::willConnectTo(UIScene& scene, UISceneSession& session,
                                  const UISceneConnectionOptions& connectionOptions) {
  auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
  // Only a window scene can carry a UIWindow; for another kind nothing is built and the proxy is
  // not told.
  if (windowScene == nullptr) {
    return;
  }
  window = std::make_shared<UIWindow>(*windowScene);
  window->setRootViewController(std::make_shared<MoxBridgeViewController>());
  window->makeKeyAndVisible();
  // Told last, when the root controller is in place and the window visible.
  SceneProxy::shared().sceneWillConnect(scene, session, connectionOptions);
}

void SceneDelegate::openURLContexts(UIScene& scene, const UIOpenURLContexts& urlContexts) {
  SceneProxy::shared().sceneOpenURLContexts(scene, urlContexts);
}

void SceneDelegate::continueUserActivity(UIScene& scene, const NSUserActivity& userActivity) {
  SceneProxy::shared().sceneContinueUserActivity(scene, userActivity);
}

}  // namespace mox
