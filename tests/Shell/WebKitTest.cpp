// End to end in WebKitGTK under Xvfb: the test page, the bridge, the test plug-in and the
// scene life cycle on GTK. One application for the whole program; each test closes the
// scenes it opened.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Dispatch/GLibMainQueue.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/UIKit/GtkApplicationHost.h"
#include "tests/Shell/TestDelegates.h"

namespace mox {
namespace {

GtkApplicationHost* gHost = nullptr;  // owned by the environment

class WebKitEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
    host_ = std::make_unique<GtkApplicationHost>(
        std::vector<std::string>{"--web-dir=" MOX_TEST_WEB_DIR, "--console"},
        GtkApplicationHost::Options{"app.mox.ShellTest", true}, std::nullopt,
        NSStringFromClass<test::TestAppDelegate>());
    ASSERT_TRUE(host_->registerAndLaunch()) << host_->launchError();
    gHost = host_.get();
  }
  void TearDown() override {
    gHost = nullptr;
    host_.reset();
  }

 private:
  std::unique_ptr<GtkApplicationHost> host_;
};

class WebKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gHost, nullptr);
    test::ReportLog::shared().snapshot();
    {
      std::lock_guard lock(test::ReportLog::shared().mutex);
      test::ReportLog::shared().lines.clear();
    }
    SceneProxy::shared().setObserver({{},
                                      [this](UIScene& scene, const UIOpenURLContexts& contexts) {
                                        for (const auto& context : contexts) {
                                          proxied_.emplace_back(&scene, context.url.utf8());
                                        }
                                      },
                                      {}});
  }
  void TearDown() override {
    SceneProxy::shared().setObserver({});
    for (const auto& scene : runtime().connectedScenes()) {
      runtime().disconnectScene(*scene);
    }
    pump([] { return false; }, std::chrono::milliseconds(50));
  }

  static UIApplicationRuntime& runtime() { return *gHost->runtime(); }

  // Runs the GLib main loop until `done` holds or the time is up.
  static bool pump(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
      while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
      }
      if (done()) {
        return true;
      }
      g_usleep(1000);
    }
    return done();
  }
  static size_t countOf(const std::string& line) {
    auto lines = test::ReportLog::shared().snapshot();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  static bool waitFor(const std::string& line, size_t times = 1) {
    return pump([&] { return countOf(line) >= times; });
  }
  // Lines reported after `marker`'s first appearance.
  static std::vector<std::string> linesAfter(const std::string& marker) {
    auto lines = test::ReportLog::shared().snapshot();
    auto found = std::find(lines.begin(), lines.end(), marker);
    return found == lines.end() ? std::vector<std::string>{}
                                : std::vector<std::string>(found + 1, lines.end());
  }
  std::shared_ptr<UIScene> openWindow() {
    const size_t ready = countOf("ready");
    g_application_activate(G_APPLICATION(gHost->application()));
    if (!waitFor("ready", ready + 1)) {
      return nullptr;
    }
    return runtime().connectedScenes().back();
  }
  static void openIn(UIScene& scene, const char* url) {
    runtime().openURLContexts(scene, {UIOpenURLContext{url, {}}});
  }

  std::vector<std::pair<UIScene*, std::string>> proxied_;
};

TEST_F(WebKitTest, ThePageCallsThePluginAndGetsResultsAndRejections) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/basic");
  ASSERT_TRUE(waitFor("basic done"));
  EXPECT_EQ(linesAfter("openurl mox-test://run/basic"),
            (std::vector<std::string>{
                "echo {\"text\":\"</script>\\\"\xE2\x80\xA8\\\\\",\"flag\":true,\"number\":42}",
                "echo-kinds {}",
                "empty undefined",
                "fail true Invalid room address.",
                "unknown No plug-in named \"Nope\" is registered.",
                "no-method The plug-in \"Test\" has no method \"nope\".",
                "later {\"later\":true}",
                "drop Test.drop ended without an answer.",
                "twice undefined",
                "parallel true",
                "fetch-missing 404",
                "fetch-escape refused",
                "fetch-type text/javascript; charset=utf-8",
                "basic done",
            }));
}

TEST_F(WebKitTest, NeitherASameOriginSubFrameNorAForeignFrameCanCall) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/frames");
  ASSERT_TRUE(waitFor("frames done"));
  EXPECT_EQ(linesAfter("openurl mox-test://run/frames"),
            (std::vector<std::string>{"frame foreign runtime=false handler=false parent=false",
                                      "frame same runtime=false handler=false", "frames done"}));
  for (const auto& line : test::ReportLog::shared().snapshot()) {
    EXPECT_EQ(line.find("breach"), std::string::npos) << line;
  }
}

TEST_F(WebKitTest, PluginEventsReachThePagesListenersInOrderAndWaitForThePage) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/events");
  ASSERT_TRUE(waitFor("events early [{\"early\":true}]"));
  // Each event reaches the listeners present when it arrives, before its call's answer.
  EXPECT_TRUE(waitFor("events a1 b1 c1 a2 b2 c2 b1 c1 refused=true"));
}

TEST_F(WebKitTest, TwoWindowsHaveSeparatePluginInstances) {
  auto first = openWindow();
  auto second = openWindow();
  ASSERT_TRUE(first && second);
  auto a = test::bridgeControllerOf(*first);
  auto b = test::bridgeControllerOf(*second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->shellBridge()->plugin("Test"), b->shellBridge()->plugin("Test"));
  openIn(*first, "mox-test://run/count");
  ASSERT_TRUE(waitFor("count 1"));
  openIn(*first, "mox-test://run/count");
  ASSERT_TRUE(waitFor("count 2"));
  openIn(*second, "mox-test://run/count");
  ASSERT_TRUE(waitFor("count 1", 2));
  EXPECT_EQ(countOf("count 2"), 1u);
}

TEST_F(WebKitTest, AURLOpenedWhileTheAppRunsReachesTheSceneProxyAndThePage) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  GFile* file = g_file_new_for_uri("mox-test://opened/count");
  g_application_open(G_APPLICATION(gHost->application()), &file, 1, "");
  g_object_unref(file);
  ASSERT_TRUE(waitFor("count 1"));
  EXPECT_EQ(runtime().connectedScenes().size(), 1u);
  ASSERT_EQ(proxied_.size(), 1u);
  EXPECT_EQ(proxied_[0].first, scene.get());
  EXPECT_EQ(proxied_[0].second, "mox-test://opened/count");
  EXPECT_EQ(countOf("openurl mox-test://opened/count"), 1u);
}

TEST_F(WebKitTest, AURLOpenedWithNoWindowConnectsASceneThatGetsItAfterLoading) {
  GFile* file = g_file_new_for_uri("mox-test://launch/count");
  g_application_open(G_APPLICATION(gHost->application()), &file, 1, "");
  g_object_unref(file);
  ASSERT_TRUE(waitFor("count 1"));
  EXPECT_EQ(runtime().connectedScenes().size(), 1u);
  EXPECT_TRUE(proxied_.empty());  // it came with the connection, not as a later open
  EXPECT_EQ(linesAfter("ready").front(), "openurl mox-test://launch/count");
}

TEST_F(WebKitTest, TheAppsOwnURLsAreNavigatedToAndUserActivitiesReachThePage) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  // A URL of the app's own origin is loaded in place.
  openIn(*scene, "mox-app://bundle/?again");
  ASSERT_TRUE(waitFor("ready ?again"));
  // A user activity through the application action, as another process would send it.
  g_action_group_activate_action(
      G_ACTION_GROUP(gHost->application()), "continue-user-activity",
      g_variant_new("(ss)", "app.mox.handoff", "https://elsewhere.example/room"));
  EXPECT_TRUE(waitFor("activity app.mox.handoff https://elsewhere.example/room"));
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new mox::WebKitEnvironment);  // gtest takes ownership
  return RUN_ALL_TESTS();
}
