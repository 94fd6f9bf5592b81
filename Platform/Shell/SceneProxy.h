#pragma once
// The shell's scene proxy: where the scene delegates pass on a scene's connection, the
// URLs it is asked to open and the user activities it is asked to continue. It hands
// them to the bridge controllers at the roots of the scene's windows. Main thread.
#include <functional>

#include "Platform/UIKit/UIScene.h"

namespace mox {

class SceneProxy {
 public:
  static SceneProxy& shared();

  void sceneWillConnect(UIScene& scene, UISceneSession& session,
                        const UISceneConnectionOptions& connectionOptions);
  void sceneOpenURLContexts(UIScene& scene, const UIOpenURLContexts& urlContexts);
  void sceneContinueUserActivity(UIScene& scene, const NSUserActivity& userActivity);

  // What reached the proxy, for tests and diagnostics: called first in each operation.
  struct Observer {
    std::function<void(UIScene&, const UISceneConnectionOptions&)> willConnect;
    std::function<void(UIScene&, const UIOpenURLContexts&)> openURLContexts;
    std::function<void(UIScene&, const NSUserActivity&)> continueUserActivity;
  };
  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  SceneProxy() = default;
  Observer observer_;
};

}  // namespace mox
