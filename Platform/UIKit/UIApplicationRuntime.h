#pragma once
// The scene life cycle, independent of what shows the windows: the application
// delegate, the connected scenes, and where activations, URLs and user activities go.
// The GTK back end and the headless test back end both drive this class. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindowSystem.h"

namespace mox {

class UIApplicationRuntime {
 public:
  UIApplicationRuntime(std::unique_ptr<UIWindowSystem> windowSystem,
                       std::vector<std::string> arguments);
  // Terminates first if still running.
  ~UIApplicationRuntime();
  UIApplicationRuntime(const UIApplicationRuntime&) = delete;
  UIApplicationRuntime& operator=(const UIApplicationRuntime&) = delete;

  // Creates the application delegate and reports the finished launch. False, with the
  // reason in `error`, when the classes named cannot be used.
  bool launch(const std::optional<String>& principalClassName,
              const std::optional<String>& delegateClassName,
              const std::optional<UIApplicationLaunchOptions>& launchOptions, std::string& error);

  // Connects a new scene: asks the delegate for the configuration, creates the scene's
  // delegate from it and tells it that the scene will connect.
  std::shared_ptr<UIScene> connectScene(
      const UISceneConnectionOptions& options,
      const UISceneSessionRole& role = UISceneSessionRole::windowApplication(),
      bool windowScene = true);

  // Routed: a new window scene with them in its options when none is connected,
  // otherwise the scene used last.
  void openURLContexts(const UIOpenURLContexts& contexts);
  void continueUserActivity(const NSUserActivity& activity);
  // The person asked for the app from outside it (a click on one of its notifications):
  // connects a window scene when none is connected, otherwise shows the windows of the
  // scene used last again.
  void activate();
  // To one scene.
  void openURLContexts(UIScene& scene, const UIOpenURLContexts& contexts);
  void continueUserActivity(UIScene& scene, const NSUserActivity& activity);

  // Tells the delegate and releases the scene with everything it holds.
  void disconnectScene(UIScene& scene);
  // A window gained or lost focus, was shown or closed: re-reads every window.
  void windowStateChanged();
  // Reports termination and releases every scene and the delegate.
  void terminate();

  std::vector<std::shared_ptr<UIScene>> connectedScenes() const { return scenes_; }
  UIApplicationDelegate* delegate() const { return delegate_.get(); }
  UIWindowSystem& windowSystem() const { return *windowSystem_; }

 private:
  std::shared_ptr<UIScene> sceneForRouting() const;
  void transitionTo(UIApplicationState state);

  std::unique_ptr<UIWindowSystem> windowSystem_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::shared_ptr<UIResponder> delegateObject_;
  std::vector<std::shared_ptr<UIScene>> scenes_;  // connection order
  std::weak_ptr<UIScene> lastFocused_;
  unsigned nextSession_ = 1;
  bool launched_ = false;
};

}  // namespace mox
