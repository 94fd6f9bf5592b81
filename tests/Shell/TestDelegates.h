#pragma once
// An application like the real one, with the test plug-in: the delegates pass everything
// to the scene proxy, and each window's bridge controller registers one TestPlugin.
#include <optional>

#include "Platform/Shell/BridgeViewController.h"
#include "Platform/Shell/SceneProxy.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"
#include "tests/Shell/TestPlugin.h"

namespace mox::test {

// The configuration of the windows a test opens next, when it sets one; otherwise they
// read the application's arguments like the app's.
inline std::optional<WebAppConfiguration>& nextWindowConfiguration() {
  static std::optional<WebAppConfiguration> configuration;
  return configuration;
}
// With such a configuration, the page host they get when one is set (the web view on a
// display otherwise).
inline BridgeViewController::PageHostFactory& nextWindowPageHost() {
  static BridgeViewController::PageHostFactory factory;
  return factory;
}

class TestBridgeViewController final : public BridgeViewController {
 public:
  TestBridgeViewController() = default;
  TestBridgeViewController(WebAppConfiguration configuration, PageHostFactory makePageHost)
      : BridgeViewController(std::move(configuration), std::move(makePageHost)) {}

  static std::shared_ptr<TestBridgeViewController> make() {
    if (const auto& configuration = nextWindowConfiguration()) {
      return std::make_shared<TestBridgeViewController>(*configuration, nextWindowPageHost());
    }
    return std::make_shared<TestBridgeViewController>();
  }

 protected:
  void bridgeDidLoad() override {
    if (auto bridge = this->bridge()) {
      auto plugin = std::make_shared<TestPlugin>();
      bridge->registerPluginInstance(plugin);
      // Sent long before the page has loaded: it must wait for the page's listener.
      JSObject data;
      data["early"] = true;
      plugin->notifyListeners("early", std::move(data));
    }
  }
};

class TestSceneDelegate final : public UIResponder, public UIWindowSceneDelegate {
 public:
  void willConnectTo(UIScene& scene, UISceneSession& session,
                     const UISceneConnectionOptions& options) override {
    auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
    if (windowScene == nullptr) {
      return;
    }
    window = std::make_shared<UIWindow>(*windowScene);
    window->setRootViewController(TestBridgeViewController::make());
    window->makeKeyAndVisible();
    SceneProxy::shared().sceneWillConnect(scene, session, options);
  }
  void openURLContexts(UIScene& scene, const UIOpenURLContexts& contexts) override {
    SceneProxy::shared().sceneOpenURLContexts(scene, contexts);
  }
  void continueUserActivity(UIScene& scene, const NSUserActivity& activity) override {
    SceneProxy::shared().sceneContinueUserActivity(scene, activity);
  }

  std::shared_ptr<UIWindow> window;
};

class TestAppDelegate final : public UIResponder, public UIApplicationDelegate {
 public:
  UISceneConfiguration configurationForConnecting(
      UIApplication& /*application*/, const UISceneSession& session,
      const UISceneConnectionOptions& /*options*/) override {
    UISceneConfiguration configuration("Default Configuration", session.role());
    configuration.delegateClass = UIClass::of<TestSceneDelegate>();
    return configuration;
  }
};

// The bridge controller at the root of the scene's first window, if any.
inline std::shared_ptr<BridgeViewController> bridgeControllerOf(UIScene& scene) {
  auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
  if (windowScene == nullptr || windowScene->windows().empty()) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<BridgeViewController>(
      windowScene->windows().front()->rootViewController());
}

}  // namespace mox::test
