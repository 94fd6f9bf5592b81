// The app's room discovery plug-in behind the scriptable bridge, for the lab tests and
// benchmarks: every window's bridge controller registers one MoxRoomDiscoveryPlugin, as
// the app's does, and --bridge-stdio drives it with one JSON call a line.
//
//   $ echo '{"id":1,"plugin":"MoxRoomDiscovery","method":"discover"}' |
//       mox_discovery_labhost --bridge-stdio
#include "App/MoxRoomDiscovery/MoxRoomDiscoveryPlugin.h"
#include "Platform/Shell/BridgeStdio.h"
#include "Platform/Shell/BridgeViewController.h"
#include "Platform/Shell/SceneProxy.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"

namespace mox::lab {

class DiscoveryBridgeViewController final : public BridgeViewController {
 protected:
  void bridgeDidLoad() override {
    if (auto bridge = this->bridge()) {
      bridge->registerPluginInstance(std::make_shared<MoxRoomDiscoveryPlugin>());
    }
  }
};

class DiscoverySceneDelegate final : public UIResponder, public UIWindowSceneDelegate {
 public:
  void willConnectTo(UIScene& scene, UISceneSession& session,
                     const UISceneConnectionOptions& options) override {
    auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
    if (windowScene == nullptr) {
      return;
    }
    window = std::make_shared<UIWindow>(*windowScene);
    window->setRootViewController(std::make_shared<DiscoveryBridgeViewController>());
    window->makeKeyAndVisible();
    SceneProxy::shared().sceneWillConnect(scene, session, options);
  }

  std::shared_ptr<UIWindow> window;
};

class DiscoveryAppDelegate final : public UIResponder, public UIApplicationDelegate {
 public:
  UISceneConfiguration configurationForConnecting(
      UIApplication& /*application*/, const UISceneSession& session,
      const UISceneConnectionOptions& /*options*/) override {
    UISceneConfiguration configuration("Default Configuration", session.role());
    configuration.delegateClass = UIClass::of<DiscoverySceneDelegate>();
    return configuration;
  }
};

}  // namespace mox::lab

int main(int argc, char* argv[]) {
  using namespace mox;
  if (bridgeStdioRequested(argc, argv)) {
    return BridgeStdioMain(argc, argv, std::nullopt,
                           NSStringFromClass<lab::DiscoveryAppDelegate>());
  }
  return UIApplicationMain(argc, argv, std::nullopt,
                           NSStringFromClass<lab::DiscoveryAppDelegate>());
}
