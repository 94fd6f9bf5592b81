// End to end in WebKitGTK under Xvfb: the test page, the bridge, the test plug-in and the
// scene life cycle on GTK. One application for the whole program; each test closes the
// scenes it opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/BridgeScripts.h"
#include "Platform/Shell/CertificatePage.h"
#include "Platform/Shell/Gtk/WebViewHost.h"
#include "Platform/Shell/OfflinePage.h"
#include "tests/Shell/Gtk/TestApplication.h"
#include "tests/Shell/SelfSignedCertificate.h"
#include "tests/Shell/TestServer.h"

namespace mox {
namespace {

class WebKitTest : public test::TestApplicationTest {
 protected:
  void SetUp() override {
    TestApplicationTest::SetUp();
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
    TestApplicationTest::TearDown();
  }

  // Lines reported after `marker`'s first appearance.
  static std::vector<std::string> linesAfter(const std::string& marker) {
    auto lines = test::ReportLog::shared().snapshot();
    auto found = std::find(lines.begin(), lines.end(), marker);
    return found == lines.end() ? std::vector<std::string>{}
                                : std::vector<std::string>(found + 1, lines.end());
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

// Exactly what the shell documents: no frame has a bridge of its own, nothing a frame
// forges reaches a plug-in, a frame of another origin cannot reach the top page's bridge,
// and a frame of the app's own origin can, through its parent, like the page itself.
TEST_F(WebKitTest, OnlyTheTopPageAndFramesOfItsOwnOriginReachThePlugins) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/frames");
  ASSERT_TRUE(waitFor("frames done"));
  EXPECT_EQ(linesAfter("openurl mox-test://run/frames"),
            (std::vector<std::string>{
                "frame foreign-data runtime=false handler=false parent=false",
                "frame foreign-sandboxed runtime=false handler=false parent=false",
                "frame page through parent.MoxBridge",
                "frame page through parent.Function",
                "frame page runtime=false handler=false",
                "frame srcdoc through parent.MoxBridge",
                "frame srcdoc through parent.Function",
                "frame srcdoc runtime=false handler=false",
                "frames done",
            }));
  // Forged calls have no way in at all, so none can arrive late either.
  for (const auto& line : test::ReportLog::shared().snapshot()) {
    EXPECT_EQ(line.find("breach"), std::string::npos) << line;
  }
}

TEST_F(WebKitTest, NoListenerOfThePageSeesPluginTrafficOrConsoleLines) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/private");
  EXPECT_TRUE(waitFor("private saw []"));
}

// The app's page with a stranger's script that ran first and hooked everything in reach
// (tests/Shell/www/hostile.js): prototypes' methods and getters, getters on Object.prototype
// for the keys of event inits, answers and descriptors, JSON, the Promise machinery,
// Function.prototype.call and apply, the event methods, the collections and the globals the
// runtime could look up. Under those hooks, and under them again after the runtime has
// worked, the app makes calls, gets answers, a refusal and events: no hook sees any of
// them, none reaches the private channel, and nothing the stranger forges is taken.
TEST_F(WebKitTest, AStrangerOnThePageSeesNoPluginTrafficAndForgesNothing) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-app://bundle/hostile.html");
  ASSERT_TRUE(waitFor("hostile done"));
  std::vector<std::string> lines;
  for (const auto& line : test::ReportLog::shared().snapshot()) {
    if (line.starts_with("hostile ")) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "hostile round 1 answers true refusal true string events 2 1 2 later true",
                       "hostile round 2 answers true refusal true string events 2 1 2 later true",
                       "hostile saw []",
                       "hostile channel []",
                       "hostile forged []",
                       "hostile done",
                   }));
}

TEST_F(WebKitTest, ABurstOfCallsReachesThePluginInOrderAndEachGetsItsOwnAnswer) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/burst");
  ASSERT_TRUE(waitFor("burst answers true"));
  EXPECT_EQ(linesAfter("openurl mox-test://run/burst"),
            (std::vector<std::string>{"burst 1", "burst 2", "burst 3", "burst answers true"}));
}

TEST_F(WebKitTest, AnOversizedCallIsRejectedInThePage) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  openIn(*scene, "mox-test://run/oversize");
  EXPECT_TRUE(waitFor(
      "oversize RangeError The call is too large: a call carries at most 1048576 bytes of JSON."));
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
  g_application_open(G_APPLICATION(host().application()), &file, 1, "");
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
  g_application_open(G_APPLICATION(host().application()), &file, 1, "");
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
      G_ACTION_GROUP(host().application()), "continue-user-activity",
      g_variant_new("(ss)", "app.mox.handoff", "https://elsewhere.example/room"));
  EXPECT_TRUE(waitFor("activity app.mox.handoff https://elsewhere.example/room"));
}

// The app loaded from a server on loopback, beside a foreign server on another port.
class ServedWebKitTest : public WebKitTest {
 protected:
  void SetUp() override {
    WebKitTest::SetUp();
    WebAppConfiguration configuration;
    configuration.webDirectory = MOX_TEST_WEB_DIR;
    configuration.serverURL = app_.origin() + "/";
    configuration.forwardConsole = true;
    test::nextWindowConfiguration() = configuration;
  }
  void TearDown() override {
    test::nextWindowConfiguration().reset();
    WebKitTest::TearDown();
  }

  // The window's host, reporting into reports_.
  WebViewHost* hostOf(UIScene& scene) {
    auto controller = test::bridgeControllerOf(scene);
    auto* host = controller ? dynamic_cast<WebViewHost*>(controller->pageHost()) : nullptr;
    if (host != nullptr) {
      host->setReporter([this](const std::string& report) { reports_.push_back(report); });
      host->setExternalOpener([this](const std::string& url) { openedOutside_.push_back(url); });
    }
    return host;
  }
  bool waitForReport(const std::string& part) {
    return test::runMainLoopUntil([&] {
      return std::any_of(reports_.begin(), reports_.end(),
                         [&](const std::string& r) { return r.find(part) != std::string::npos; });
    });
  }
  std::string aliveToken(UIScene& scene) {
    const size_t before = test::ReportLog::shared().snapshot().size();
    openIn(scene, "mox-test://run/alive");
    std::string token;
    test::runMainLoopUntil([&] {
      auto lines = test::ReportLog::shared().snapshot();
      for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].starts_with("alive ")) {
          token = lines[i];
          return true;
        }
      }
      return false;
    });
    return token;
  }

  test::TestServer app_{MOX_TEST_WEB_DIR};
  test::TestServer foreign_{MOX_TEST_WEB_DIR};
  std::vector<std::string> reports_;
  std::vector<std::string> openedOutside_;
};

TEST_F(ServedWebKitTest, APageThatNavigatesItselfElsewhereStaysAndNoRequestLeaves) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  WebViewHost* host = hostOf(*scene);
  ASSERT_NE(host, nullptr);
  const std::string token = aliveToken(*scene);
  ASSERT_FALSE(token.empty());
  const std::string away = foreign_.origin() + "/away";
  const char* escaped = g_uri_escape_string(away.c_str(), nullptr, TRUE);
  const std::string to = std::string("&to=") + escaped;
  g_free(const_cast<char*>(escaped));

  // window.open by script: the popup blocker or the shell stops it, before any request.
  openIn(*scene, ("mox-test://run/leave?how=open" + to).c_str());
  ASSERT_TRUE(waitFor("leave open gave null"));
  struct Row {
    const char* how;
    const char* refusal;
  };
  for (const Row& row : {Row{"location", "not the app's origin"},
                         Row{"post", "not the app's origin"},
                         Row{"redirect", "a redirect away from the app's origin"}}) {
    SCOPED_TRACE(row.how);
    reports_.clear();
    openIn(*scene, (std::string("mox-test://run/leave?how=") + row.how + to).c_str());
    EXPECT_TRUE(waitForReport("refused to open \"" + away + "\": " + row.refusal));
    // The same document is still there, and answers.
    EXPECT_EQ(aliveToken(*scene), token);
  }
  EXPECT_EQ(foreign_.requests(), std::vector<std::string>{});
  EXPECT_TRUE(openedOutside_.empty());
  EXPECT_NE(std::find(app_.requests().begin(), app_.requests().end(), "GET /redirect"),
            app_.requests().end());

  // A local-only URL in the top frame is no dead end: the start page comes back.
  const size_t ready = countOf("ready");
  openIn(*scene, "mox-test://run/leave?how=blank");
  EXPECT_TRUE(waitForReport("the window left the app's origin for \"about:blank\""));
  EXPECT_TRUE(waitFor("ready", ready + 1));
  EXPECT_EQ(runtime().connectedScenes().size(), 1u);
}

TEST_F(ServedWebKitTest, TheOfflinePageStandsInWhileTheServerIsGoneAndTheAppComesBack) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  WebViewHost* host = hostOf(*scene);
  ASSERT_NE(host, nullptr);
  app_.stop();
  openIn(*scene, (app_.origin() + "/?again").c_str());
  ASSERT_TRUE(test::runMainLoopUntil([&] {
    const char* title = webkit_web_view_get_title(host->webView());
    return host->showingOfflinePage() && title != nullptr && std::string(title) == kOfflinePageTitle;
  }));
  EXPECT_TRUE(waitForReport("did not load"));
  // Events for the page wait for the real one, and reach it when it is back.
  openIn(*scene, "mox-test://run/count");
  ASSERT_TRUE(app_.start());
  EXPECT_TRUE(waitFor("ready ?again"));
  EXPECT_TRUE(waitFor("count 1"));
  EXPECT_FALSE(host->showingOfflinePage());
}

// An answer of the page's world, once it has come.
using WorldAnswer = std::shared_ptr<std::optional<std::string>>;

// Calls `body` in the shell's script world of the document on screen, as the shell does.
WorldAnswer callInShellWorld(WebKitWebView* view, const char* body, GVariant* arguments) {
  auto answer = std::make_shared<std::optional<std::string>>();
  webkit_web_view_call_async_javascript_function(
      view, body, -1, arguments, kBridgeScriptWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<WorldAnswer> box(static_cast<WorldAnswer*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          **box = std::string("error: ") + (error != nullptr ? error->message : "");
          g_clear_error(&error);
          return;
        }
        gchar* text = jsc_value_to_string(value);
        **box = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(value);
      },
      std::make_unique<WorldAnswer>(answer).release());
  return answer;
}

// What the relay answers when handed the window event `type` for the document `page`, as
// the shell hands it.
std::string deliverThroughTheRelay(WebKitWebView* view, const char* type, const char* json,
                                   const std::string& page) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "kind", "s", "window");
  g_variant_dict_insert(&arguments, "name", "s", type);
  g_variant_dict_insert(&arguments, "json", "s", json);
  g_variant_dict_insert(&arguments, "page", "s", page.c_str());
  const WorldAnswer answer =
      callInShellWorld(view, kRelayDeliverCall, g_variant_dict_end(&arguments));
  test::runMainLoopUntil([&] { return answer->has_value(); });
  return answer->value_or("no answer");
}

// WebKit may report a load finished while the document still has its deferred scripts to
// run, where the page adds its listeners (seen under load with this test page's module). So
// the relay takes an event only once its document has loaded and said so under its own
// name, and only when it is addressed to that name: a delivery meant for the outgoing
// document that reaches the next one before the shell has heard of it is not taken.
TEST_F(ServedWebKitTest, TheRelayTakesEventsOnlyForItsOwnLoadedDocument) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  WebViewHost* host = hostOf(*scene);
  ASSERT_NE(host, nullptr);
  WebKitWebView* view = host->webView();
  std::vector<std::string> names;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const gulong said = g_signal_connect(
      content, (std::string("script-message-received::") + kPageLoadedHandler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, gpointer list) {
        gchar* name = jsc_value_to_string(message);
        static_cast<std::vector<std::string>*>(list)->emplace_back(name);
        g_free(name);
      }),
      &names);

  openIn(*scene, app_.origin() + "/?first");
  ASSERT_TRUE(waitFor("ready ?first"));
  ASSERT_TRUE(test::runMainLoopUntil([&] { return !names.empty(); }));
  const std::string first = names.back();
  // The next document, parsed, its module (the page's listeners) held back. The server may
  // hold the module before WebKit has committed that document (its network process can ask
  // for a page's known subresources as soon as the page's own load starts), and a script
  // sent before the commit runs in the outgoing document: so the question waits for both,
  // and its answer for the parser to be done.
  std::vector<std::string> committed;
  const gulong loads = g_signal_connect(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer list) {
        if (event == WEBKIT_LOAD_COMMITTED) {
          static_cast<std::vector<std::string>*>(list)->emplace_back(webkit_web_view_get_uri(web));
        }
      }),
      &committed);
  app_.hold("/test.mjs");
  const std::string heldURL = app_.origin() + "/?held";
  openIn(*scene, heldURL);
  ASSERT_TRUE(test::runMainLoopUntil([&] {
    return app_.holding() &&
           std::find(committed.begin(), committed.end(), heldURL) != committed.end();
  }));
  g_signal_handler_disconnect(view, loads);
  const char* stateOnceParsed = R"(
    return new Promise((resolve) => {
      const answer = () => resolve(location.search + ' ' + document.readyState);
      if (document.readyState === 'loading') {
        document.addEventListener('readystatechange', answer, {once: true});
      } else {
        answer();
      }
    });)";
  const WorldAnswer state = callInShellWorld(view, stateOnceParsed, nullptr);
  ASSERT_TRUE(test::runMainLoopUntil([&] { return state->has_value(); }));
  ASSERT_EQ(*state, "?held interactive");
  const char* early = R"({"url":"mox-test://run/early"})";
  EXPECT_EQ(deliverThroughTheRelay(view, "moxopenurl", early, first), "missed");
  EXPECT_EQ(deliverThroughTheRelay(view, "moxopenurl", early, ""), "missed");

  app_.release();
  ASSERT_TRUE(waitFor("ready ?held"));
  ASSERT_TRUE(test::runMainLoopUntil([&] { return names.back() != first; }));
  const std::string held = names.back();
  EXPECT_EQ(deliverThroughTheRelay(view, "moxopenurl", early, first), "missed");
  EXPECT_EQ(deliverThroughTheRelay(view, "moxopenurl", R"({"url":"mox-test://run/count"})", held),
            kDeliverySeen);
  EXPECT_TRUE(waitFor("count 1"));
  EXPECT_EQ(linesAfter("ready ?held"),
            (std::vector<std::string>{"openurl mox-test://run/count", "count 1"}));
  g_signal_handler_disconnect(content, said);
}

// The offline page on screen, settled: no load under way.
bool offlinePageSettled(WebViewHost& host) {
  const char* title = webkit_web_view_get_title(host.webView());
  return host.showingOfflinePage() && title != nullptr && std::string(title) == kOfflinePageTitle &&
         webkit_web_view_is_loading(host.webView()) == FALSE;
}

std::vector<std::string> backURLs(WebViewHost& host) {
  std::vector<std::string> urls;
  GList* back =
      webkit_back_forward_list_get_back_list(webkit_web_view_get_back_forward_list(host.webView()));
  for (GList* item = back; item != nullptr; item = item->next) {
    urls.emplace_back(
        webkit_back_forward_list_item_get_uri(static_cast<WebKitBackForwardListItem*>(item->data)));
  }
  g_list_free(back);
  return urls;
}

TEST_F(ServedWebKitTest, RetriesOfTheOfflinePageAddNothingToTheHistory) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  WebViewHost* host = hostOf(*scene);
  ASSERT_NE(host, nullptr);
  app_.stop();
  openIn(*scene, (app_.origin() + "/?again").c_str());
  ASSERT_TRUE(test::runMainLoopUntil([&] { return offlinePageSettled(*host); }));
  const std::vector<std::string> before{app_.origin() + "/"};
  ASSERT_EQ(backURLs(*host), before);
  // Two automatic retries (after 1 s and 2 s), then the server is back.
  ASSERT_TRUE(test::runMainLoopUntil(
      [&] {
        return std::count_if(reports_.begin(), reports_.end(),
                             [](const std::string& r) {
                               return r.find("did not load") != std::string::npos;
                             }) >= 3 &&
               offlinePageSettled(*host);
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(backURLs(*host), before);
  ASSERT_TRUE(app_.start());
  EXPECT_TRUE(waitFor("ready ?again"));
  EXPECT_EQ(backURLs(*host), before);
  EXPECT_EQ(webkit_web_view_get_uri(host->webView()), app_.origin() + "/?again");
}

TEST_F(ServedWebKitTest, TheOfflinePagesOwnButtonBringsThePageBackAndEndsTheRetries) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  WebViewHost* host = hostOf(*scene);
  ASSERT_NE(host, nullptr);
  app_.stop();
  openIn(*scene, (app_.origin() + "/?again").c_str());
  const auto failures = [&] {
    return std::count_if(reports_.begin(), reports_.end(), [](const std::string& r) {
      return r.find("did not load") != std::string::npos;
    });
  };
  const auto pressTryAgain = [&] {
    webkit_web_view_evaluate_javascript(host->webView(), "document.getElementById('retry').click()",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // Pressed while the server is still gone: each failure doubles the wait for the next
  // automatic retry, until it is far longer than the rest of the test.
  ASSERT_TRUE(test::runMainLoopUntil([&] { return offlinePageSettled(*host); }));
  while (failures() < 6) {
    const auto seen = failures();
    pressTryAgain();
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return failures() > seen && offlinePageSettled(*host); }));
  }
  EXPECT_EQ(backURLs(*host), std::vector<std::string>{app_.origin() + "/"});
  const size_t requestsBefore = app_.requests().size();
  ASSERT_TRUE(app_.start());
  pressTryAgain();
  ASSERT_TRUE(waitFor("ready ?again"));
  ASSERT_TRUE(
      test::runMainLoopUntil([&] { return webkit_web_view_is_loading(host->webView()) == FALSE; }));
  // The page is back: no longer the offline page, events reach it, and nothing loads it
  // a second time.
  EXPECT_FALSE(host->showingOfflinePage());
  openIn(*scene, "mox-test://run/count");
  EXPECT_TRUE(waitFor("count 1"));
  EXPECT_EQ(std::count(app_.requests().begin() + static_cast<long>(requestsBefore),
                       app_.requests().end(), "GET /"),
            1);
  EXPECT_EQ(backURLs(*host), std::vector<std::string>{app_.origin() + "/"});
}

// The text of the page on screen, as a person reads it.
std::string pageText(WebKitWebView* view) {
  std::optional<std::string> text;
  GCancellable* cancellable = g_cancellable_new();
  webkit_web_view_evaluate_javascript(
      view, "document.body.innerText", -1, nullptr, nullptr, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Cancelled: the test gave up waiting, and `data` is gone.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (cancelled) {
          return;
        }
        gchar* string = value != nullptr ? jsc_value_to_string(value) : nullptr;
        *static_cast<std::optional<std::string>*>(data) = string != nullptr ? string : "";
        g_free(string);
        g_clear_object(&value);
      },
      &text);
  test::runMainLoopUntil([&] { return text.has_value(); });
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  return text.value_or("(no answer)");
}

// The app served over https with a certificate this machine does not trust.
class UntrustedWebKitTest : public ServedWebKitTest {
 protected:
  void SetUp() override {
    ServedWebKitTest::SetUp();
    gchar* folder = g_dir_make_tmp("mox-certificate-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    folder_ = folder;
    g_free(folder);
    certificate_ = test::makeSelfSignedCertificate(folder_);
    ASSERT_NE(certificate_, nullptr) << "openssl could not make a certificate";
    secure_ = std::make_unique<test::TestServer>(MOX_TEST_WEB_DIR, certificate_);
    test::nextWindowConfiguration()->serverURL = secure_->origin() + "/";
  }
  void TearDown() override {
    ServedWebKitTest::TearDown();
    secure_.reset();
    g_clear_object(&certificate_);
    if (!folder_.empty()) {
      std::filesystem::remove_all(folder_);
    }
  }

  std::filesystem::path folder_;
  GTlsCertificate* certificate_ = nullptr;
  std::unique_ptr<test::TestServer> secure_;
};

TEST_F(UntrustedWebKitTest,
       TheCertificatePageNamesTheFaultRetriesNothingAndLoadsWhenAskedAfterTheFix) {
  // The server is down first, so that the window's reports are heard from its offline page
  // on: the offline page's retry then meets the certificate.
  secure_->stop();
  g_application_activate(G_APPLICATION(host().application()));
  WebViewHost* view = nullptr;
  ASSERT_TRUE(test::runMainLoopUntil([&] {
    const auto& scenes = runtime().connectedScenes();
    view = scenes.empty() ? nullptr : hostOf(*scenes.back());
    return view != nullptr && view->showingOfflinePage();
  }));
  auto scene = runtime().connectedScenes().back();
  size_t starts = 0;
  g_signal_connect(view->webView(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                     if (event == WEBKIT_LOAD_STARTED) {
                       ++*static_cast<size_t*>(count);
                     }
                   }),
                   &starts);
  const auto reportsOf = [&](const char* part) {
    return std::count_if(reports_.begin(), reports_.end(),
                         [&](const std::string& r) { return r.find(part) != std::string::npos; });
  };
  const auto certificatePageSettled = [&] {
    const char* title = webkit_web_view_get_title(view->webView());
    return view->life().state() == PageLife::State::Untrusted && title != nullptr &&
           title == tr(kCertificatePageTitle) &&
           webkit_web_view_is_loading(view->webView()) == FALSE;
  };
  const auto pressTryAgain = [&] {
    webkit_web_view_evaluate_javascript(view->webView(), "document.getElementById('retry').click()",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  ASSERT_TRUE(secure_->start());
  ASSERT_TRUE(test::runMainLoopUntil(certificatePageSettled, std::chrono::seconds(30)));

  // What it says: the host, the fault, who mends it. Nothing got past the handshake, and
  // nothing is due to try again.
  const std::string text = pageText(view->webView());
  for (const std::string& part :
       {std::string("127.0.0.1"),
        CertificateProblem::sentence(CertificateProblem::Fault::UnknownAuthority),
        std::string("The venue's IT has to fix the certificate"), secure_->origin() + "/"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " not in: " << text;
  }
  EXPECT_FALSE(view->life().loadScheduled());
  EXPECT_TRUE(secure_->requests().empty());
  EXPECT_EQ(reportsOf("certificate is refused (unknown authority)"), 1);
  // The offline page's retries (one, or more on a slow machine) ended with the certificate.
  const auto networkFailures = reportsOf("did not load");

  // An event for the page waits; trying again before the fix meets the same page, reported
  // no second time.
  openIn(*scene, "mox-test://run/count");
  size_t before = starts;
  pressTryAgain();
  ASSERT_TRUE(
      test::runMainLoopUntil([&] { return starts >= before + 2 && certificatePageSettled(); }));
  EXPECT_FALSE(view->life().loadScheduled());
  EXPECT_EQ(reportsOf("certificate is refused"), 1);
  EXPECT_GT(view->life().waitingEvents(), 0U);

  // The trust fixed (here by an exception for this certificate, which the engine keeps for
  // this program), the person tries again: the page loads, the waiting events go to it, and
  // its listener gets the event once.
  webkit_network_session_allow_tls_certificate_for_host(
      webkit_web_view_get_network_session(view->webView()), certificate_, "127.0.0.1");
  pressTryAgain();
  ASSERT_TRUE(waitFor("ready"));
  EXPECT_TRUE(test::runMainLoopUntil([&] { return view->life().waitingEvents() == 0; }));
  EXPECT_TRUE(waitFor("count 1"));
  EXPECT_EQ(view->life().state(), PageLife::State::Loaded);
  EXPECT_EQ(reportsOf("certificate is refused"), 1);
  EXPECT_EQ(reportsOf("did not load"), networkFailures);
  g_signal_handlers_disconnect_by_data(view->webView(), &starts);
}

// The web processes started for this program (WebKit may start them through a sandbox,
// so they are found among all descendants).
std::vector<pid_t> webProcesses() {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  for (const char* entry = nullptr; dir != nullptr && (entry = g_dir_read_name(dir)) != nullptr;) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry));
    if (pid <= 0) {
      continue;
    }
    gchar* stat = nullptr;
    if (!g_file_get_contents((std::string("/proc/") + entry + "/stat").c_str(), &stat, nullptr,
                             nullptr)) {
      continue;
    }
    const std::string text(stat);
    g_free(stat);
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) {
      continue;
    }
    names[pid] = text.substr(open + 1, close - open - 1);
    parents[pid] = static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
  }
  if (dir != nullptr) {
    g_dir_close(dir);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name] : names) {
    if (!name.starts_with("WebKitWebProces")) {
      continue;
    }
    for (pid_t up = parents[pid]; up > 1; up = parents.count(up) != 0 ? parents[up] : 0) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

TEST_F(WebKitTest, KillingTheWebProcessBringsThePageBackInTheSameWindow) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  auto controller = test::bridgeControllerOf(*scene);
  auto* host = controller ? dynamic_cast<WebViewHost*>(controller->pageHost()) : nullptr;
  ASSERT_NE(host, nullptr);
  std::vector<std::string> reports;
  host->setReporter([&](const std::string& report) { reports.push_back(report); });
  const auto plugin = controller->shellBridge()->plugin("Test");
  const auto processes = webProcesses();
  ASSERT_FALSE(processes.empty());
  const size_t ready = countOf("ready");
  for (pid_t pid : processes) {
    kill(pid, SIGKILL);
  }
  ASSERT_TRUE(waitFor("ready", ready + 1));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(),
            "the page's web process crashed or was killed; loading the start page again in 0 s.");
  EXPECT_EQ(runtime().connectedScenes().size(), 1u);
  EXPECT_EQ(test::bridgeControllerOf(*scene), controller);
  EXPECT_EQ(controller->shellBridge()->plugin("Test"), plugin);  // the plug-ins stay
  // And the page works.
  openIn(*scene, "mox-test://run/count");
  EXPECT_TRUE(waitFor("count 1"));
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new mox::test::TestApplicationEnvironment(  // gtest owns it
      {"--web-dir=" MOX_TEST_WEB_DIR, "--console"}, "app.mox.ShellTest"));
  return RUN_ALL_TESTS();
}
