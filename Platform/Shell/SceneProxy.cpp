/*
 * Passes a scene's addresses and user activities on to the bridge controllers in its windows. Each
 * callback first tells the observer, if it has set that handler, and then every controller found,
 * so with two bridge windows both receive each address.
 */
#include "Platform/Shell/SceneProxy.h"

#include "Platform/Shell/BridgeViewController.h"
#include "Platform/UIKit/UIWindow.h"

namespace mox {

namespace {

// The bridge controllers at the roots of the scene's windows; none for a scene that is
// not a window scene.
std::vector<std::shared_ptr<BridgeViewController>> controllersOf(UIScene& scene) {
  // Holds strong references, so the controllers stay alive, and the loops stay valid, even if
  // handling an address changes the scene's windows.
  std::vector<std::shared_ptr<BridgeViewController>> controllers;
  auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
  if (windowScene == nullptr) {
    return controllers;
  }
  for (const auto& window : windowScene->windows()) {
    // The cast gives null for a window with another kind of root controller, or with none, and
    // that window is skipped.
    if (auto controller =
            std::dynamic_pointer_cast<BridgeViewController>(window->rootViewController())) {
      controllers.push_back(std::move(controller));
    }
  }
  return controllers;
}

}  // namespace

SceneProxy& SceneProxy::shared() {
  // Created on the first call and then shared by the whole process.
  static SceneProxy proxy;
  return proxy;
}

void SceneProxy::sceneWillConnect(UIScene& scene, UISceneSession& /*session*/,
                                  const UISceneConnectionOptions& connectionOptions) {
  if (observer_.willConnect) {
    observer_.willConnect(scene, connectionOptions);
  }
  // Collected after the observer has run, so a window it adds to the scene while connecting also
  // gets what the scene was opened with. Each controller receives all the addresses before the
  // activities.
  for (const auto& controller : controllersOf(scene)) {
    for (const auto& context : connectionOptions.urlContexts) {
      controller->openURL(context.url);
    }
    for (const auto& activity : connectionOptions.userActivities) {
      controller->continueUserActivity(activity);
    }
  }
}

void SceneProxy::sceneOpenURLContexts(UIScene& scene, const UIOpenURLContexts& urlContexts) {
  if (observer_.openURLContexts) {
    observer_.openURLContexts(scene, urlContexts);
  }
  for (const auto& controller : controllersOf(scene)) {
    for (const auto& context : urlContexts) {
      controller->openURL(context.url);
    }
  }
}

void SceneProxy::sceneContinueUserActivity(UIScene& scene, const NSUserActivity& userActivity) {
  if (observer_.continueUserActivity) {
    observer_.continueUserActivity(scene, userActivity);
  }
  for (const auto& controller : controllersOf(scene)) {
    controller->continueUserActivity(userActivity);
  }
}

}  // namespace mox
