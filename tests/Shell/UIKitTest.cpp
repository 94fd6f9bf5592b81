// The scene life cycle on the headless back end, and the shell's part in it: bridge
// controllers get their bridge before the hook, and the scene proxy reaches them.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/BridgeViewController.h"
#include "Platform/Shell/SceneProxy.h"
#include "Platform/UIKit/Testing/HeadlessApplication.h"
#include "Platform/UIKit/UIWindow.h"
#include "tests/Shell/TestPlugin.h"

namespace mox {
namespace {

// What the delegates saw, in order.
std::vector<std::string>& journal() {
  // One list serves the whole process, because the delegates are named by class and so get no
  // pointer to the test; the fixture empties it before each launch.
  static std::vector<std::string> lines;
  return lines;
}

class JournalBridgeViewController final : public BridgeViewController {
 protected:
  void bridgeDidLoad() override {
    auto bridge = this->bridge();
    // The missing case is written down too, so a hook that runs too early shows as a journal
    // mismatch instead of a null dereference.
    journal().push_back(bridge ? "hook with bridge" : "hook without bridge");
    if (bridge) {
      // Each controller registers a new instance, which is why two windows can be told apart by
      // their plug-in pointers.
      bridge->registerPluginInstance(std::make_shared<test::TestPlugin>());
    }
  }
};

class JournalSceneDelegate final : public UIResponder, public UIWindowSceneDelegate {
 public:
  void willConnectTo(UIScene& scene, UISceneSession& session,
                     const UISceneConnectionOptions& options) override {
    // Written before the scene's type is checked, so a scene that gets no window still leaves its
    // role in the journal.
    journal().push_back("connect " + session.role().rawValue.utf8());
    auto* windowScene = dynamic_cast<UIWindowScene*>(&scene);
    // Returning here also skips the proxy: its observer hears nothing of such a connection.
    if (windowScene == nullptr) {
      return;
    }
    window = std::make_shared<UIWindow>(*windowScene);
    window->setRootViewController(std::make_shared<JournalBridgeViewController>());
    window->makeKeyAndVisible();
    // The proxy is told last, when the window already has its root controller, so a URL that came
    // with the connection can reach that controller.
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

class JournalAppDelegate final : public UIResponder, public UIApplicationDelegate {
 public:
  bool didFinishLaunching(UIApplication& /*application*/,
                          const std::optional<UIApplicationLaunchOptions>& /*options*/) override {
    journal().push_back("launched");
    return true;
  }
  void didBecomeActive(UIApplication& /*application*/) override { journal().push_back("active"); }
  void willResignActive(UIApplication& /*application*/) override { journal().push_back("resign"); }
  void didEnterBackground(UIApplication& /*application*/) override {
    journal().push_back("background");
  }
  void willEnterForeground(UIApplication& /*application*/) override {
    journal().push_back("foreground");
  }
  void willTerminate(UIApplication& /*application*/) override { journal().push_back("terminate"); }
  // The role is copied from the session, so an external display keeps its own role in the
  // configuration; the delegate class set here decides who receives willConnectTo.
  UISceneConfiguration configurationForConnecting(
      UIApplication& /*application*/, const UISceneSession& session,
      const UISceneConnectionOptions& /*options*/) override {
    UISceneConfiguration configuration("Default Configuration", session.role());
    configuration.delegateClass = UIClass::of<JournalSceneDelegate>();
    return configuration;
  }
};

// Null when the scene is not a window scene, has no window yet, or has another kind of controller
// at its root.
std::shared_ptr<JournalBridgeViewController> controllerOf(const std::shared_ptr<UIScene>& scene) {
  auto* windowScene = dynamic_cast<UIWindowScene*>(scene.get());
  if (windowScene == nullptr || windowScene->windows().empty()) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<JournalBridgeViewController>(
      windowScene->windows().front()->rootViewController());
}

class HeadlessLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = ManualMainQueue::install();
    journal().clear();
    // The observer must be in place before any scene connects. A connection is logged only by its
    // number of URLs, while URLs opened later give one line each: two contexts in one call make
    // two "open" lines.
    SceneProxy::shared().setObserver({
        [this](UIScene& /*scene*/, const UISceneConnectionOptions& options) {
          proxied_.push_back("connect with " + std::to_string(options.urlContexts.size()) +
                             " URLs");
        },
        [this](UIScene& /*scene*/, const UIOpenURLContexts& contexts) {
          for (const auto& context : contexts) {
            proxied_.push_back("open " + context.url.utf8());
          }
        },
        [this](UIScene& /*scene*/, const NSUserActivity& activity) {
          proxied_.push_back("continue " + activity.activityType.utf8());
        },
    });
    app_ = std::make_unique<HeadlessApplication>();
    ASSERT_TRUE(app_->launch(std::nullopt, NSStringFromClass<JournalAppDelegate>()));
  }
  void TearDown() override {
    // The application goes first, while the observer's captured fixture is still alive; then the
    // observer is emptied, since the shared proxy outlives this test and would keep a dangling
    // pointer.
    app_.reset();
    SceneProxy::shared().setObserver({});
  }

  std::shared_ptr<ManualMainQueue> queue_;
  std::unique_ptr<HeadlessApplication> app_;
  std::vector<std::string> proxied_;
};

TEST_F(HeadlessLifecycleTest, EachActivationConnectsAWindowSceneWithItsOwnBridge) {
  auto first = app_->activate();
  auto second = app_->activate();
  // The full journal is compared: one launch, a connection and a hook per activation, but a single
  // "active", because the second window finds the application active already.
  EXPECT_EQ(journal(),
            (std::vector<std::string>{
                "launched", "connect UIWindowSceneSessionRoleApplication", "hook with bridge",
                "active", "connect UIWindowSceneSessionRoleApplication", "hook with bridge"}));
  ASSERT_TRUE(first->session().configuration());
  EXPECT_EQ(first->session().configuration()->name(), String("Default Configuration"));
  auto a = controllerOf(first);
  auto b = controllerOf(second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->shellBridge()->plugin("Test"), b->shellBridge()->plugin("Test"));
  EXPECT_EQ(UIApplication::shared().applicationState(), UIApplicationState::active);
  EXPECT_EQ(proxied_, (std::vector<std::string>{"connect with 0 URLs", "connect with 0 URLs"}));
}

TEST_F(HeadlessLifecycleTest, AURLOpensANewSceneWhenNoneIsConnectedAndGoesToTheOpenOneLater) {
  // With no scene connected, the URL travels in the connection options, so the observer logs
  // "connect with 1 URLs" and no "open" line for room/1.
  app_->open({"mox://room/1"});
  ASSERT_EQ(app_->runtime().connectedScenes().size(), 1u);
  auto scene = app_->runtime().connectedScenes().front();
  app_->open({"mox://room/2", "mox://room/3"});
  EXPECT_EQ(app_->runtime().connectedScenes().size(), 1u);
  EXPECT_EQ(proxied_, (std::vector<std::string>{"connect with 1 URLs", "open mox://room/2",
                                                "open mox://room/3"}));
  // Whichever route a URL took, the controller holds it, in order of arrival.
  EXPECT_EQ(controllerOf(scene)->receivedURLs(),
            (std::vector<String>{"mox://room/1", "mox://room/2", "mox://room/3"}));
}

TEST_F(HeadlessLifecycleTest, UserActivitiesFollowTheSameRoute) {
  // This activity makes the scene connect. It is not a URL context, hence "connect with 0 URLs";
  // the second one finds the scene open and arrives as "continue".
  app_->continueUserActivity(
      NSUserActivity{NSUserActivity::browsingWeb, String("https://x.example/a"), {}});
  app_->continueUserActivity(NSUserActivity{"app.mox.handoff", std::nullopt, {}});
  ASSERT_EQ(app_->runtime().connectedScenes().size(), 1u);
  EXPECT_EQ(proxied_,
            (std::vector<std::string>{"connect with 0 URLs", "continue app.mox.handoff"}));
  // The controller records the web page's URL when the activity has one, and otherwise the
  // activity type.
  EXPECT_EQ(controllerOf(app_->runtime().connectedScenes().front())->receivedURLs(),
            (std::vector<String>{"https://x.example/a", "app.mox.handoff"}));
}

TEST_F(HeadlessLifecycleTest, ASceneThatIsNotAWindowSceneGetsNoWindowButLaterURLsArePassedOn) {
  auto scene =
      app_->runtime().connectScene({}, UISceneSessionRole::windowExternalDisplayNonInteractive(),
                                   /*windowScene=*/false);
  EXPECT_NE(std::find(journal().begin(), journal().end(),
                      "connect UIWindowSceneSessionRoleExternalDisplayNonInteractive"),
            journal().end());
  EXPECT_EQ(scene->session().configuration()->role(),
            UISceneSessionRole::windowExternalDisplayNonInteractive());
  EXPECT_TRUE(proxied_.empty());
  // The delegate forwards later URLs without looking at the scene's type, so the observer gets
  // this one although no controller exists to receive it.
  app_->runtime().openURLContexts(*scene, {UIOpenURLContext{"mox://room/9", {}}});
  EXPECT_EQ(proxied_, (std::vector<std::string>{"open mox://room/9"}));
}

TEST_F(HeadlessLifecycleTest, ApplicationStateFollowsWindowFocus) {
  auto scene = app_->activate();
  // The controller check comes first because front() on an empty window list would be undefined.
  auto window =
      controllerOf(scene) ? dynamic_cast<UIWindowScene&>(*scene).windows().front() : nullptr;
  ASSERT_TRUE(window);
  EXPECT_EQ(UIApplication::shared().applicationState(), UIApplicationState::active);
  app_->focus(nullptr);
  EXPECT_EQ(UIApplication::shared().applicationState(), UIApplicationState::inactive);
  app_->focus(window.get());
  EXPECT_EQ(UIApplication::shared().applicationState(), UIApplicationState::active);
  // Drops the test's own reference, so that it does not keep the window alive through the close.
  window.reset();
  app_->close(*scene);
  EXPECT_EQ(UIApplication::shared().applicationState(), UIApplicationState::background);
  // The first three entries, "launched", the connection and the hook, are skipped. What remains is
  // activation, focus lost, focus regained, and then the close, which resigns before it enters the
  // background.
  EXPECT_EQ(std::vector<std::string>(journal().begin() + 3, journal().end()),
            (std::vector<std::string>{"active", "resign", "active", "resign", "background"}));
}

TEST_F(HeadlessLifecycleTest, ClosingASceneReleasesItsControllerBridgeAndPlugins) {
  auto scene = app_->activate();
  // Weak pointers watch without owning; a shared one held here would itself keep the bridge or the
  // plug-in alive.
  std::weak_ptr<Bridge> bridge = controllerOf(scene)->shellBridge();
  std::weak_ptr<Plugin> plugin = bridge.lock()->plugin("Test");
  app_->close(*scene);
  // The local scene pointer has to go as well, since through the scene it could still hold the
  // delegate, its window and the controller.
  scene.reset();
  EXPECT_TRUE(bridge.expired());
  EXPECT_TRUE(plugin.expired());
}

TEST(UIApplicationMainTest, UnknownDelegateClassesAreRefused) {
  // No fixture is needed, as neither launch gets as far as a scene. The first names an unknown
  // delegate class and checks the error text; the second names an unknown application class with
  // no delegate and checks only the refusal.
  HeadlessApplication app;
  std::string error;
  EXPECT_FALSE(app.launch(std::nullopt, String("NoSuchDelegate"), &error));
  EXPECT_EQ(error, "no class named \"NoSuchDelegate\" is registered.");
  EXPECT_FALSE(app.launch(String("MyApplication"), std::nullopt, &error));
}

}  // namespace
}  // namespace mox
