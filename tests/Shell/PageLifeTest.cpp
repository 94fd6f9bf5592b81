// The page's life over the in-memory page host with its loads held: the test reports what
// WebKit would, in the orders WebKit may report them (a superseded load's finish after the
// next load was asked for, a retry before the offline page has committed, a web process
// that ends mid-load), and every event must reach the app's page on screen exactly once,
// after it has loaded, and never the offline page or a page on its way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>

#include "Platform/Shell/Testing/InMemoryPageHost.h"

namespace mox {
namespace {

constexpr const char* kPage = "https://venue.example/app/";
constexpr const char* kRoom = "https://venue.example/app/room";

// One step of a run: what the host asks, or what the engine reports.
struct Step {
  enum Kind {
    Navigate,       // the host loads `url`
    Event,          // the host sends the window event `url` (its name)
    Started,        // the engine: the load of `url` started
    Committed,      // the engine: `url`'s document is on screen
    Finished,       // the engine: the load finished
    Failed,         // the engine: loading `url` failed (server gone)
    Stopped,        // the engine: loading `url` was stopped by a newer load
    Due,            // the scheduled load is due
    Crashed,        // the web process ended
    ReloadPressed,  // the person reloads the document on screen (`url` the request's)
  } kind;
  std::string url;
};

// An in-memory page whose loads wait for the steps.
class HeldPage {
 public:
  HeldPage() {
    WebAppConfiguration configuration;
    configuration.webDirectory = "/nonexistent/www";
    configuration.serverURL = kPage;
    host_ = std::make_unique<InMemoryPageHost>(configuration);
    host_->holdLoads();
  }

  // Runs `steps` and returns what the page and the engine saw, with "commit <url>" where a
  // document came on screen.
  std::vector<std::string> run(const std::vector<Step>& steps) {
    std::vector<std::string> seen;
    size_t read = host_->journal().size();
    for (const Step& step : steps) {
      PageLife& life = host_->life();
      switch (step.kind) {
        case Step::Navigate:
          host_->navigate(step.url);
          break;
        case Step::Event:
          host_->dispatchToPage(step.url, boost::json::object{});
          break;
        case Step::Started:
          life.loadStarted(step.url);
          break;
        case Step::Committed:
          seen.push_back("commit " + step.url);
          life.loadCommitted(step.url);
          break;
        case Step::Finished:
          life.loadFinished();
          break;
        case Step::Failed:
          life.loadFailed(step.url, PageLife::Failure::Network, "connection refused");
          break;
        case Step::Stopped:
          life.loadFailed(step.url, PageLife::Failure::Stopped, "stopped");
          break;
        case Step::Due:
          life.scheduledLoadIsDue();
          break;
        case Step::Crashed:
          life.webProcessEnded("crashed", std::chrono::steady_clock::now());
          break;
        case Step::ReloadPressed:
          if (!life.reloadRequested(step.url)) {
            seen.emplace_back("reload passes");
          }
          break;
      }
      const auto& journal = host_->journal();
      for (; read < journal.size(); ++read) {
        // Reports and schedules are checked where they matter; the rest is the story.
        if (!journal[read].starts_with("report ") && !journal[read].starts_with("schedule ") &&
            journal[read] != "cancel") {
          seen.push_back(journal[read]);
        }
      }
    }
    return seen;
  }

  // The page loaded and settled, with its journal emptied of the story so far.
  void loadPage() {
    run({{Step::Navigate, kPage},
         {Step::Started, kPage},
         {Step::Committed, kPage},
         {Step::Finished, {}}});
    EXPECT_EQ(host_->life().state(), PageLife::State::Loaded);
  }

  InMemoryPageHost& host() { return *host_; }

 private:
  std::unique_ptr<InMemoryPageHost> host_;
};

TEST(PageLifeTest, EventsReachOnlyTheLoadedAppPageOnScreenExactlyOnce) {
  const std::string page = kPage;
  const std::string room = kRoom;
  const std::string offline = "offline " + page + " 1";
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"an event on a loaded page goes at once", {{Step::Event, "a"}}, {"window a {}"}},
      {"from the host's load on, the outgoing page gets nothing, even when the last load's "
       "finish is reported late",
       {{Step::Navigate, room},
        {Step::Event, "a"},
        {Step::Finished, {}},
        {Step::Started, room},
        {Step::Committed, room},
        {Step::Event, "b"},
        {Step::Finished, {}}},
       {"asked " + room, "commit " + room, "window a {}", "window b {}"}},
      {"a load superseded before it started, then the newer one",
       {{Step::Navigate, room},
        {Step::Navigate, page},
        {Step::Event, "a"},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + room, "asked " + page, "commit " + page, "window a {}"}},
      {"an older load's start and stop reported after the newer one was asked for",
       {{Step::Navigate, room},
        {Step::Navigate, page},
        {Step::Event, "a"},
        {Step::Started, room},
        {Step::Stopped, room},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + room, "asked " + page, "commit " + page, "window a {}"}},
      {"a navigation of the page's own waits for its document",
       {{Step::Started, room}, {Step::Event, "a"}, {Step::Committed, room}, {Step::Finished, {}}},
       {"commit " + room, "window a {}"}},
      {"a navigation of the page's own that is stopped leaves the page, which gets the event",
       {{Step::Started, room}, {Step::Event, "a"}, {Step::Stopped, room}, {Step::Finished, {}}},
       {"window a {}"}},
      {"the offline page gets nothing; the page that comes back gets it once",
       {{Step::Navigate, page},
        {Step::Started, page},
        {Step::Failed, page},
        {Step::Event, "a"},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}},
        {Step::Event, "b"},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + page, offline, "commit " + page, "reload", "commit " + page, "window a {}",
        "window b {}"}},
      {"the failed load's finish reported after the offline page started",
       {{Step::Navigate, page},
        {Step::Started, page},
        {Step::Failed, page},
        {Step::Event, "a"},
        {Step::Started, page},
        {Step::Finished, {}},
        {Step::Committed, page},
        {Step::Finished, {}},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + page, offline, "commit " + page, "reload", "commit " + page, "window a {}"}},
      {"a retry asked for before the offline page even started: the old page gets nothing",
       {{Step::Navigate, page},
        {Step::Started, page},
        {Step::Failed, page},
        {Step::Finished, {}},
        {Step::Event, "a"},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Stopped, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + page, offline, "asked " + page, "commit " + page, "window a {}"}},
      {"the offline page's own button tries the page again at once",
       {{Step::Navigate, page},
        {Step::Started, page},
        {Step::Failed, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}},
        {Step::Event, "a"},
        {Step::ReloadPressed, "about:blank"},
        {Step::ReloadPressed, page},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + page, offline, "commit " + page, "reload", "reload passes", "commit " + page,
        "window a {}"}},
      {"a web process that ends mid-load: the start page comes back and gets the event",
       {{Step::Navigate, room},
        {Step::Started, room},
        {Step::Event, "a"},
        {Step::Crashed, {}},
        {Step::Finished, {}},
        {Step::Event, "b"},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"asked " + room, "asked " + page, "commit " + page, "window a {}", "window b {}"}},
      {"a document of no origin is left for the start page",
       {{Step::Started, "about:blank"},
        {Step::Committed, "about:blank"},
        {Step::Event, "a"},
        {Step::Finished, {}},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       {"commit about:blank", "asked " + page, "commit " + page, "window a {}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldPage held;
    held.loadPage();
    EXPECT_EQ(held.run(c.steps), c.seen);
    EXPECT_EQ(held.host().life().waitingEvents(), 0U);
  }
}

TEST(PageLifeTest, TheOfflinePageRetriesWithBackoffUntilThePageLoads) {
  HeldPage page;
  page.loadPage();
  for (int attempt = 0; attempt < 3; ++attempt) {
    page.run({{Step::Navigate, kPage},
              {Step::Started, kPage},
              {Step::Failed, kPage},
              {Step::Finished, {}},
              {Step::Started, kPage},
              {Step::Committed, kPage},
              {Step::Finished, {}}});
    EXPECT_TRUE(page.host().life().showingOfflinePage());
  }
  EXPECT_EQ(page.host().journal().back(), "schedule 4");
  page.run(
      {{Step::Due, {}}, {Step::Started, kPage}, {Step::Committed, kPage}, {Step::Finished, {}}});
  EXPECT_EQ(page.host().life().state(), PageLife::State::Loaded);
  // Back: the next failure starts again from one second.
  page.run({{Step::Navigate, kPage}, {Step::Started, kPage}, {Step::Failed, kPage}});
  EXPECT_EQ(page.host().journal().back(), "schedule 1");
}

TEST(PageLifeTest, EventsBeyondTheBoundAreDroppedAndReportedOnce) {
  HeldPage page;
  page.run({{Step::Navigate, kPage}});
  for (size_t i = 0; i < PageLife::kMaxWaitingEvents + 5; ++i) {
    page.host().dispatchToPage("a", {});
  }
  EXPECT_EQ(page.host().life().waitingEvents(), PageLife::kMaxWaitingEvents);
  const auto& journal = page.host().journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(),
                       "report 1000 events are waiting for the page; later ones are dropped."),
            1);
}

}  // namespace
}  // namespace mox
