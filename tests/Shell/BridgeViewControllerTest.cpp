// What a bridge controller hands its page, over the in-memory page host: the start page
// with every plug-in, URLs and user activities the scene passes on (loaded in place when
// they are the app's own, events for the page otherwise), and plug-in events. The scene
// life cycle is the headless one, as in the app without a display; the WebKit tests prove
// the same route through the real web view.
#include <gtest/gtest.h>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/Shell/Testing/InMemoryPageHost.h"
#include "Platform/UIKit/Testing/HeadlessApplication.h"
#include "tests/Shell/TestDelegates.h"

namespace mox {
namespace {

WebAppConfiguration bundled() {
  WebAppConfiguration configuration;
  configuration.webDirectory = "/nonexistent/www";
  return configuration;
}

WebAppConfiguration served() {
  WebAppConfiguration configuration = bundled();
  configuration.serverURL = "https://venue.example/app/";
  return configuration;
}

class BridgeViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = ManualMainQueue::install();
    use(bundled());
    app_ = std::make_unique<HeadlessApplication>();
    ASSERT_TRUE(app_->launch(std::nullopt, NSStringFromClass<test::TestAppDelegate>()));
  }
  void TearDown() override {
    app_.reset();
    test::nextWindowConfiguration().reset();
    test::nextWindowPageHost() = {};
  }

  // The windows opened from now on show `configuration`'s app on an in-memory page.
  static void use(const WebAppConfiguration& configuration) {
    test::nextWindowConfiguration() = configuration;
    test::nextWindowPageHost() = [](const WebAppConfiguration& pageConfiguration) {
      return std::make_unique<InMemoryPageHost>(pageConfiguration);
    };
  }

  static InMemoryPageHost* pageOf(UIScene& scene) {
    auto controller = test::bridgeControllerOf(scene);
    return controller ? dynamic_cast<InMemoryPageHost*>(controller->pageHost()) : nullptr;
  }
  // The page's journal after its start page.
  static std::vector<std::string> afterStart(const InMemoryPageHost& page) {
    const auto& journal = page.journal();
    return journal.empty() ? journal : std::vector<std::string>(journal.begin() + 1, journal.end());
  }

  std::shared_ptr<ManualMainQueue> queue_;
  std::unique_ptr<HeadlessApplication> app_;
};

TEST_F(BridgeViewControllerTest, TheStartPageLoadsOnceEveryPluginIsRegistered) {
  auto scene = app_->activate();
  InMemoryPageHost* page = pageOf(*scene);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->url(), "mox-app://bundle/");
  ASSERT_FALSE(page->journal().empty());
  EXPECT_EQ(page->journal().front(), "load mox-app://bundle/");
  // The app's plug-in (registered in the hook) and the shell's own.
  EXPECT_EQ(page->pagePlugins(),
            (std::vector<std::string>{"Test", "MoxBrowser", "MoxNotifications", "MoxShare"}));

  // The event the test plug-in sends from the hook reaches the page through the bridge.
  queue_->runUntilIdle();
  ASSERT_EQ(page->journal().size(), 2U);
  EXPECT_EQ(page->journal()[1].rfind("plugin ", 0), 0U) << page->journal()[1];
  EXPECT_NE(page->journal()[1].find("\"early\""), std::string::npos) << page->journal()[1];
}

// The app's own URLs are loaded in place; any other reaches the page as "moxopenurl".
TEST_F(BridgeViewControllerTest, OpenedURLsAreLoadedWhenTheAppsOwnAndHandedToThePageOtherwise) {
  struct Row {
    const char* why;
    WebAppConfiguration configuration;
    const char* url;
    std::string reached;
  };
  const Row rows[] = {
      {"the bundle's own page", bundled(), "mox-app://bundle/?again",
       "load mox-app://bundle/?again"},
      {"origins compare without case", bundled(), "MOX-APP://Bundle/rooms",
       "load MOX-APP://Bundle/rooms"},
      {"the app's URL scheme is no page", bundled(), "mox://room/1",
       "window moxopenurl {\"url\":\"mox://room/1\"}"},
      {"another host of the scheme", bundled(), "mox-app://other/",
       "window moxopenurl {\"url\":\"mox-app://other/\"}"},
      {"the server's default port", served(), "https://venue.example:443/rooms",
       "load https://venue.example:443/rooms"},
      {"plain http is another origin", served(), "http://venue.example/rooms",
       "window moxopenurl {\"url\":\"http://venue.example/rooms\"}"},
      {"another port is another origin", served(), "https://venue.example:8443/",
       "window moxopenurl {\"url\":\"https://venue.example:8443/\"}"},
      {"a look-alike host", served(), "https://venue.example.evil/",
       "window moxopenurl {\"url\":\"https://venue.example.evil/\"}"},
      {"the bundle is not a served app's", served(), "mox-app://bundle/",
       "window moxopenurl {\"url\":\"mox-app://bundle/\"}"},
      {"text that is no URL", bundled(), "room 7", "window moxopenurl {\"url\":\"room 7\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    use(row.configuration);
    auto scene = app_->activate();
    InMemoryPageHost* page = pageOf(*scene);
    ASSERT_NE(page, nullptr);
    app_->runtime().openURLContexts(*scene, {UIOpenURLContext{row.url, {}}});
    EXPECT_EQ(afterStart(*page), std::vector<std::string>{row.reached});
    EXPECT_EQ(test::bridgeControllerOf(*scene)->receivedURLs(), std::vector<String>{row.url});
    app_->close(*scene);
  }
}

// A user activity with a web page of the app's origin is loaded; otherwise the page gets
// "moxcontinueactivity" with what the activity carries.
TEST_F(BridgeViewControllerTest, UserActivitiesAreLoadedWhenTheAppsOwnAndHandedToThePageOtherwise) {
  struct Row {
    const char* why;
    NSUserActivity activity;
    std::string reached;
  };
  const Row rows[] = {
      {"a page of the app",
       {NSUserActivity::browsingWeb, String("mox-app://bundle/room/7"), {}},
       "load mox-app://bundle/room/7"},
      {"a page elsewhere",
       {"app.mox.handoff", String("https://elsewhere.example/room"), {}},
       "window moxcontinueactivity "
       "{\"activityType\":\"app.mox.handoff\",\"webpageURL\":\"https://elsewhere.example/room\"}"},
      {"no page at all",
       {"app.mox.handoff", std::nullopt, {}},
       "window moxcontinueactivity {\"activityType\":\"app.mox.handoff\"}"},
  };
  auto scene = app_->activate();
  InMemoryPageHost* page = pageOf(*scene);
  ASSERT_NE(page, nullptr);
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    app_->continueUserActivity(row.activity);
    expected.push_back(row.reached);
    EXPECT_EQ(afterStart(*page), expected);
  }
}

TEST_F(BridgeViewControllerTest, AURLThatOpensTheWindowReachesItsPageAfterTheStartPage) {
  app_->open({"mox://room/1"});
  ASSERT_EQ(app_->runtime().connectedScenes().size(), 1U);
  InMemoryPageHost* page = pageOf(*app_->runtime().connectedScenes().front());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->journal(),
            (std::vector<std::string>{"load mox-app://bundle/",
                                      "window moxopenurl {\"url\":\"mox://room/1\"}"}));
}

}  // namespace
}  // namespace mox
