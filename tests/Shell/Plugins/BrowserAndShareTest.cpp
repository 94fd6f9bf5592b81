// The in-app browser and share plug-ins in process, with recording windows: what each
// call does to the window, what it answers, and which events reach the page.
#include "Platform/Shell/Plugins/MoxBrowserPlugin.h"
#include "Platform/Shell/Plugins/MoxSharePlugin.h"
#include "tests/Shell/Plugins/ShellPluginsTestSupport.h"

namespace mox::testing {
namespace {

// Drives the browser and share plug-ins with JSON calls and compares answers, window requests and
// page events as exact text. Each fixture moves a recording presenter into its plug-in and keeps a
// raw pointer to it, through which a test plays the person or the engine. The recorders write into
// vectors the fixture owns, so what they noted can be read after the calls. Method tables are
// compared in order, as name and return type joined by a colon.
std::vector<std::string> methodsOf(const Plugin& plugin) {
  std::vector<std::string> names;
  for (const auto& method : plugin.pluginMethods()) {
    names.push_back(method.name + ":" + method.returnType);
  }
  return names;
}

class BrowserTest : public PluginsFixture {
 protected:
  void SetUp() override {
    PluginsFixture::SetUp();
    // The raw pointer has to be taken before the move, which leaves the local presenter null. It
    // is valid only as long as the plug-in keeps the presenter.
    auto presenter = std::make_unique<RecordingBrowser>(log_);
    browser_ = presenter.get();
    plugin_ = std::make_shared<MoxBrowserPlugin>(std::move(presenter));
    events_.observe(plugin_);
  }
  void TearDown() override {
    // The plug-in goes first, while the base fixture and the log its presenter writes to are still
    // there.
    plugin_.reset();
    PluginsFixture::TearDown();
  }
  std::vector<std::string> log_;
  RecordingBrowser* browser_ = nullptr;
  std::shared_ptr<MoxBrowserPlugin> plugin_;
};

TEST_F(BrowserTest, MethodTable) {
  EXPECT_EQ(plugin_->jsName(), "MoxBrowser");
  EXPECT_EQ(plugin_->identifier(), "MoxBrowserPlugin");
  EXPECT_EQ(methodsOf(*plugin_), (std::vector<std::string>{"open:promise", "close:promise"}));
}

// The second open navigates because a browser is already up; the last one opens anew because the
// browser was closed in between. Three closings are asked for, one by the person and two by the
// page, yet only two show in the log and the events.
TEST_F(BrowserTest, OpenNavigatesTheOneBrowserAndItsEventsReachThePage) {
  EXPECT_EQ(call(*plugin_, "open", R"({"url":"https://queue.example/room-1"})"), "resolve");
  browser_->loaded("https://queue.example/room-1");
  EXPECT_EQ(call(*plugin_, "open", R"({"url":"https://queue.example/room-2"})"), "resolve");
  // The refusal leaves no entry in the log, so the browser stays on room-2.
  EXPECT_EQ(call(*plugin_, "open", R"({"url":"ftp://queue.example/"})"),
            "reject The in-app browser opens only http and https addresses.");
  browser_->personCloses();
  EXPECT_EQ(call(*plugin_, "close"), "resolve");  // none open: nothing to report
  EXPECT_EQ(call(*plugin_, "open", R"({"url":"http://127.0.0.1:8000/"})"), "resolve");
  EXPECT_EQ(call(*plugin_, "close"), "resolve");
  EXPECT_EQ(log_, (std::vector<std::string>{"open https://queue.example/room-1",
                                            "navigate https://queue.example/room-2", "close",
                                            "open http://127.0.0.1:8000/", "close"}));
  EXPECT_EQ(events_.lines(),
            (std::vector<std::string>{R"(MoxBrowser pageLoaded {"url":"https://queue.example/room-1"})",
                                      "MoxBrowser closed {}", "MoxBrowser closed {}"}));
}

// One open serves all six failures, and no closed event may appear among them: a failed load
// leaves the browser open.
TEST_F(BrowserTest, AFailedLoadReachesThePageWithItsReasonWord) {
  EXPECT_EQ(call(*plugin_, "open", R"({"url":"https://queue.example/"})"), "resolve");
  const struct {
    BrowserFailureReason reason;
    const char* word;
  } rows[] = {
      {BrowserFailureReason::refused, "refused"},
      {BrowserFailureReason::hostNotFound, "host-not-found"},
      {BrowserFailureReason::timeout, "timeout"},
      {BrowserFailureReason::certificate, "certificate"},
      {BrowserFailureReason::blockedPort, "blocked-port"},
      {BrowserFailureReason::network, "network"},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    // The quotes in the message must arrive escaped, since the event data is JSON; the expected
    // raw string holds the backslashes literally.
    browser_->failed({"https://queue.example/", row.reason, "It \"failed\".", {}});
    expected.push_back(
        std::string(R"(MoxBrowser loadFailed {"url":"https://queue.example/","reason":")") +
        row.word + R"(","message":"It \"failed\"."})");
  }
  EXPECT_EQ(events_.lines(), expected);
}

TEST_F(BrowserTest, WithoutADisplayOpenIsRefusedAndCloseDoesNothing) {
  // A null presenter is how the plug-in is told there is no display.
  auto headless = std::make_shared<MoxBrowserPlugin>(nullptr);
  EXPECT_EQ(call(*headless, "open", R"({"url":"https://queue.example/"})"),
            "reject The in-app browser needs a display.");
  EXPECT_EQ(call(*headless, "close"), "resolve");
}

class ShareTest : public PluginsFixture {
 protected:
  void SetUp() override {
    PluginsFixture::SetUp();
    auto presenter = std::make_unique<RecordingShare>(shown_);
    share_ = presenter.get();
    plugin_ = std::make_shared<MoxSharePlugin>(std::move(presenter));
  }
  void TearDown() override {
    plugin_.reset();
    PluginsFixture::TearDown();
  }
  // Declared before the plug-in, so it is destroyed after it and after the recorder that fills it.
  std::vector<ShareRequest> shown_;
  RecordingShare* share_ = nullptr;
  std::shared_ptr<MoxSharePlugin> plugin_;
};

TEST_F(ShareTest, MethodTable) {
  EXPECT_EQ(plugin_->jsName(), "MoxShare");
  EXPECT_EQ(methodsOf(*plugin_), (std::vector<std::string>{"share:promise", "canShare:promise"}));
}

// Each answer must also free the plug-in for the next row, because a second share during an open
// window is refused.
TEST_F(ShareTest, ResolvesWithThePersonsChoiceOrRejectsWhenClosedWithoutOne) {
  struct Row {
    std::optional<ShareActivity> choice;
    const char* answer;
  } rows[] = {
      {ShareActivity::copy, R"(resolve {"activityType":"copy"})"},
      {ShareActivity::qr, R"(resolve {"activityType":"qr"})"},
      {ShareActivity::email, R"(resolve {"activityType":"email"})"},
      {std::nullopt, "reject Share canceled."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    // Unlike call, start returns while the call is still pending; the id finds its answer later,
    // and an empty answer means none yet.
    const auto id = start(*plugin_, "share", R"({"title":"Room 1","url":"https://queue.example/room-1"})");
    EXPECT_EQ(answerTo(id), "");  // waits for the person
    EXPECT_TRUE(share_->isPresenting());
    share_->choose(row.choice);
    EXPECT_EQ(answerTo(id), row.answer);
  }
  EXPECT_EQ(shown_.size(), 4U);
  // The options had no text, which reaches the window as an empty string.
  EXPECT_EQ(shown_.back(), (ShareRequest{"Room 1", "", "https://queue.example/room-1"}));
}

TEST_F(ShareTest, OneWindowAtATimeAndRefusalsBeforeAnyWindow) {
  const auto first = start(*plugin_, "share", R"({"text":"Join us"})");
  EXPECT_EQ(call(*plugin_, "share", R"({"text":"Again"})"), "reject A share window is already open.");
  // A window is still open here, yet the answer is about the missing text and url: the options are
  // checked before the open window is.
  EXPECT_EQ(call(*plugin_, "share", R"({"title":"No text"})"), "reject Sharing needs a text or a url.");
  EXPECT_EQ(shown_.size(), 1U);
  // The two refusals must not have disturbed the first call, which still gets its own answer.
  share_->choose(ShareActivity::copy);
  EXPECT_EQ(answerTo(first), R"(resolve {"activityType":"copy"})");
}

TEST_F(ShareTest, AWindowThatGoesWithItsPluginCancels) {
  const auto id = start(*plugin_, "share", R"({"url":"https://queue.example/room-1"})");
  // Releasing the plug-in with the window open has to settle the pending call, or the page would
  // wait forever. The reset in TearDown then finds nothing to release.
  plugin_.reset();
  EXPECT_EQ(answerTo(id), "reject Share canceled.");
}

TEST_F(ShareTest, CanShareOnlyWithADisplay) {
  EXPECT_EQ(call(*plugin_, "canShare"), R"(resolve {"value":true})");
  auto headless = std::make_shared<MoxSharePlugin>(nullptr);
  // Without a display canShare still resolves, with false; only share itself rejects.
  EXPECT_EQ(call(*headless, "canShare"), R"(resolve {"value":false})");
  EXPECT_EQ(call(*headless, "share", R"({"text":"x"})"), "reject Sharing needs a display.");
}

}  // namespace
}  // namespace mox::testing
