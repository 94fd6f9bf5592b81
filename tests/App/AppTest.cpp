// The app's delegates and bridge controller on the headless back end: which scenes get
// windows, what reaches the scene proxy, and which plug-ins each window's bridge gets.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "App/AppDelegate.h"
#include "App/GeneratedAssetSymbols.h"
#include "App/MoxBridgeViewController.h"
#include "App/SceneDelegate.h"
#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/SimulatedLink.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/SceneProxy.h"
#include "Platform/UIKit/Testing/HeadlessApplication.h"
#include "Platform/UIKit/UIClass.h"

namespace mox {
namespace {

// Keeps the order of registration, because the tests compare the whole list and not just its
// members.
std::vector<std::string> jsNames(const Bridge& bridge) {
  std::vector<std::string> names;
  for (const auto& description : bridge.pluginDescriptions()) {
    names.push_back(description.jsName);
  }
  return names;
}

class AppTest : public ::testing::Test {
 protected:
  // The engine and the observer are both in place before the app launches, so nothing during the
  // launch can slip past them. The replaced engine is kept for TearDown.
  void SetUp() override {
    // The discovery plug-ins browse a simulated link, never a real network.
    previousEngine_ = mdns::Engine::setShared(link_->makeEngine());
    SceneProxy::shared().setObserver(SceneProxy::Observer{
        [this](UIScene& scene, const UISceneConnectionOptions& options) {
          // A scene with another kind of delegate gives null here and is recorded as "no window",
          // the same as a window that is missing or still hidden.
          auto* delegate = dynamic_cast<SceneDelegate*>(scene.delegate());
          // The window must already be up when the proxy hears of the connection.
          proxied_.push_back("connect:" + std::to_string(options.urlContexts.size()) + ":" +
                             (delegate && delegate->window && !delegate->window->isHidden()
                                  ? "shown"
                                  : "no window"));
        },
        [this](UIScene&, const UIOpenURLContexts& contexts) {
          for (const auto& context : contexts) {
            proxied_.push_back("open:" + context.url.utf8());
          }
        },
        [this](UIScene&, const NSUserActivity& activity) {
          proxied_.push_back("continue:" + activity.activityType.utf8());
        }});
    // A failed launch is fatal, and GoogleTest then skips the test body, which could not work
    // without a running app.
    ASSERT_TRUE(app_.launch(std::nullopt, NSStringFromClass<AppDelegate>()));
  }

  // The proxy and the engine are shared beyond one test. The observer captures this fixture and
  // would be left dangling if it stayed installed.
  void TearDown() override {
    SceneProxy::shared().setObserver({});
    mdns::Engine::setShared(previousEngine_);
  }

  static SceneDelegate& delegateOf(UIScene& scene) {
    auto* delegate = dynamic_cast<SceneDelegate*>(scene.delegate());
    EXPECT_NE(delegate, nullptr);
    return *delegate;
  }
  // Returns null when there is no window or when its root controller is of another type, so
  // callers check the result before they use the bridge.
  static std::shared_ptr<Bridge> bridgeOf(UIScene& scene) {
    auto& window = delegateOf(scene).window;
    if (!window) {
      return nullptr;
    }
    auto controller =
        std::dynamic_pointer_cast<MoxBridgeViewController>(window->rootViewController());
    return controller ? controller->shellBridge() : nullptr;
  }

  // Members are built in this order and destroyed in reverse. The manual queue is therefore
  // installed before the app exists, and the app is gone before the queue and the link are
  // released.
  std::shared_ptr<ManualMainQueue> queue_ = ManualMainQueue::install();
  std::shared_ptr<mdns::SimulatedLink> link_ = mdns::SimulatedLink::create();
  std::shared_ptr<mdns::Engine> previousEngine_;
  std::vector<std::string> proxied_;
  HeadlessApplication app_;
};

TEST(AppDelegateTest, GivesEverySessionTheDefaultConfigurationWithItsOwnRole) {
  AppDelegate delegate;
  // Launching without options and launching with empty ones are different inputs, and both must
  // succeed.
  EXPECT_TRUE(delegate.didFinishLaunching(UIApplication::shared(), std::nullopt));
  EXPECT_TRUE(delegate.didFinishLaunching(UIApplication::shared(), UIApplicationLaunchOptions{}));
  // The last role is one the app does not know. It has to be passed on unchanged as well, so the
  // configuration must take its role from the session and not from a fixed list.
  for (const auto& role : {UISceneSessionRole::windowApplication(),
                           UISceneSessionRole::windowExternalDisplayNonInteractive(),
                           UISceneSessionRole{"com.example.CarPlayRole"}}) {
    SCOPED_TRACE(role.rawValue.utf8());
    const UISceneSession session("session-1", role);
    const auto configuration =
        delegate.configurationForConnecting(UIApplication::shared(), session, {});
    ASSERT_TRUE(configuration.name().has_value());
    EXPECT_TRUE(configuration.name()->identical("Default Configuration"));
    EXPECT_EQ(configuration.role(), role);
    ASSERT_TRUE(configuration.delegateClass.has_value());
    EXPECT_TRUE(configuration.delegateClass->name().identical("SceneDelegate"));
  }
  // The windows belong to the scene delegates, so the app delegate's own window stays empty.
  EXPECT_EQ(delegate.window, nullptr);
}

TEST_F(AppTest, AWindowSceneGetsAShownWindowWithABridgeControllerBeforeTheProxyHearsOfIt) {
  UISceneConnectionOptions options;
  options.urlContexts.insert(UIOpenURLContext{"https://queue.example/room-42", {}});
  auto scene = app_.runtime().connectScene(options);
  auto& delegate = delegateOf(*scene);
  ASSERT_NE(delegate.window, nullptr);
  EXPECT_FALSE(delegate.window->isHidden());
  EXPECT_TRUE(delegate.window->isKeyWindow());
  EXPECT_NE(
      std::dynamic_pointer_cast<MoxBridgeViewController>(delegate.window->rootViewController()),
      nullptr);
  // The 1 is the number of URLs in the connection options, and "shown" was worked out inside the
  // observer, at the moment the proxy was told. Checking the window only afterwards could not
  // prove that order.
  EXPECT_EQ(proxied_, (std::vector<std::string>{"connect:1:shown"}));

  app_.open({"https://queue.example/room-7", "mox://x"});
  app_.continueUserActivity(NSUserActivity{NSUserActivity::browsingWeb, std::nullopt, {}});
  EXPECT_EQ(proxied_,
            (std::vector<std::string>{"connect:1:shown", "open:https://queue.example/room-7",
                                      "open:mox://x", "continue:NSUserActivityTypeBrowsingWeb"}));
}

TEST_F(AppTest, ANonWindowSceneGetsNoWindowButItsURLsAndActivitiesStillPass) {
  auto scene = app_.runtime().connectScene(UISceneConnectionOptions{},
                                           UISceneSessionRole{"com.example.NotAWindow"},
                                           /*windowScene=*/false);
  EXPECT_EQ(delegateOf(*scene).window, nullptr);
  // The connection itself is not passed on for such a scene, while the URL and the activity below
  // are. Forwarding those must not depend on a window.
  EXPECT_TRUE(proxied_.empty());

  app_.runtime().openURLContexts(*scene, {UIOpenURLContext{"mox://room/1", {}}});
  app_.runtime().continueUserActivity(*scene,
                                      NSUserActivity{"com.example.listen", std::nullopt, {}});
  EXPECT_EQ(proxied_,
            (std::vector<std::string>{"open:mox://room/1", "continue:com.example.listen"}));
}

TEST_F(AppTest, EachWindowRegistersItsOwnPluginPairDiscoveryFirst) {
  // Two activations give two separate scenes, each with its own window and bridge.
  auto first = app_.activate();
  auto second = app_.activate();
  auto firstBridge = bridgeOf(*first);
  auto secondBridge = bridgeOf(*second);
  ASSERT_NE(firstBridge, nullptr);
  ASSERT_NE(secondBridge, nullptr);
  const std::vector<std::string> expected{"MoxRoomDiscovery", "MoxLiveActivity"};
  // The app's pair, discovery first; the shell registers its own three after them.
  const std::vector<std::string> all{"MoxRoomDiscovery", "MoxLiveActivity", "MoxBrowser",
                                     "MoxNotifications", "MoxShare"};
  EXPECT_EQ(jsNames(*firstBridge), all);
  EXPECT_EQ(jsNames(*secondBridge), all);
  for (const auto& name : expected) {
    // Compares the plug-in objects themselves. Equal names with a shared object would fail here,
    // and so would a plug-in missing from both bridges, since two null pointers are equal.
    EXPECT_NE(firstBridge->plugin(name), secondBridge->plugin(name)) << name;
  }
  EXPECT_NE(delegateOf(*first).window, delegateOf(*second).window);
  auto* appDelegate = dynamic_cast<AppDelegate*>(UIApplication::shared().delegate());
  ASSERT_NE(appDelegate, nullptr);
  EXPECT_EQ(appDelegate->window, nullptr);
}

TEST_F(AppTest, AScanInOneWindowDoesNotMakeTheOtherRefuseOne) {
  auto first = bridgeOf(*app_.activate());
  auto second = bridgeOf(*app_.activate());
  ASSERT_TRUE(first && second);
  std::vector<std::string> answers;
  // Builds the message as the web side would send it and collects the answer by reference, so
  // answers has to outlive both calls. Each bridge gets its own id.
  const auto discover = [&](Bridge& bridge, int id) {
    bridge.receive(
        R"({"id":)" + std::to_string(id) + R"(,"plugin":"MoxRoomDiscovery","method":"discover"})",
        [&](std::string answer) { answers.push_back(std::move(answer)); });
  };
  // Both scans start before any virtual time passes, so the second is asked for while the first is
  // still open. A busy flag shared by the two windows would turn it away.
  discover(*first, 1);
  discover(*second, 2);
  // The calls reach the plug-ins on the bridge's thread; let real time pass for them and
  // virtual time for the scans, until both scans have answered (bounded).
  for (int step = 0; step < 60 && answers.size() < 2; ++step) {
    queue_->runUntil([&] { return answers.size() == 2; }, std::chrono::milliseconds(50));
    queue_->advance(0.5);
  }
  ASSERT_EQ(answers.size(), 2U);
  for (const auto& answer : answers) {
    const auto parsed = boost::json::parse(answer).as_object();
    EXPECT_TRUE(parsed.at("ok").as_bool()) << answer;
    // The test puts nothing on the simulated link, so an empty list is the right result of a scan
    // that ran to its end.
    EXPECT_TRUE(parsed.at("data").as_object().at("rooms").as_array().empty()) << answer;
  }
}

TEST(MoxBridgeViewControllerTest, WithoutABridgeTheHookRegistersNothingAndDoesNotFail) {
  // The using declaration makes the hook public in Probe, so the test can call it directly,
  // whatever its access in the base class.
  struct Probe : MoxBridgeViewController {
    using MoxBridgeViewController::bridgeDidLoad;
  };
  Probe controller;
  ASSERT_EQ(controller.bridge(), nullptr);  // the view has not loaded: there is no bridge
  controller.bridgeDidLoad();
  EXPECT_EQ(controller.bridge(), nullptr);
  EXPECT_EQ(controller.shellBridge(), nullptr);
}

TEST(AssetsTest, AccessorsNameTheCatalogsImagesInTheAppsBundle) {
  EXPECT_EQ(moxLaunchBackdrop.name, "MoxLaunchBackdrop");
  EXPECT_EQ(moxLaunchWordmark.name, "MoxLaunchWordmark");
  // The name alone would not show that the image was packed, so the path is looked up on disk too.
  EXPECT_TRUE(std::filesystem::is_regular_file(moxLaunchBackdrop.path("backdrop.svg")));
  EXPECT_TRUE(std::filesystem::is_regular_file(moxLaunchWordmark.path("wordmark.svg")));
}

}  // namespace
}  // namespace mox
