// The page's life over the in-memory page host with its loads held: the test reports what
// WebKit would, in the orders WebKit may report them (a superseded load's finish after the
// next load was asked for, a retry before the offline page has committed, a web process
// that ends mid-load, a certificate refused), and every event must reach the app's page on
// screen exactly once, after it has loaded, and never a stand-in page or a page on its way
// out.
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
    Untrusted,      // the engine: the server's certificate for `url` was refused
    Stopped,        // the engine: loading `url` was stopped by a newer load
    Due,            // the scheduled load is due
    Crashed,        // the web process ended
    ReloadPressed,  // the person reloads the document on screen (`url` the request's)
    Quiet,          // from here on the page's world says its document loaded only when told
    WorldLoaded,    // the page's world: its document has loaded
    HoldAnswers,    // from here on the page's world answers deliveries only when told
    Seen,           // the page's world: the oldest delivery unanswered was dispatched
    Missed,         // the page's world: it could not dispatch the oldest one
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
          if (!quiet_) {
            life.pageLoaded(nextDocument());
          }
          break;
        case Step::Quiet:
          quiet_ = true;
          break;
        case Step::WorldLoaded:
          life.pageLoaded(nextDocument());
          break;
        case Step::Failed:
          life.loadFailed(step.url, PageLife::Failure::Network, "connection refused");
          break;
        case Step::Stopped:
          life.loadFailed(step.url, PageLife::Failure::Stopped, "stopped");
          break;
        case Step::Untrusted:
          if (!life.certificateRefused(
                  step.url, CertificateProblem{CertificateProblem::Fault::UnknownAuthority})) {
            seen.emplace_back("refusal passes");
          }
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
        case Step::HoldAnswers:
          host_->holdAnswers();
          break;
        case Step::Seen:
        case Step::Missed:
          if (!host_->answer(step.kind == Step::Seen ? PageLife::Delivery::Seen
                                                     : PageLife::Delivery::Missed)) {
            seen.emplace_back("no delivery to answer");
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
  std::string nextDocument() { return "document " + std::to_string(++documents_); }

  std::unique_ptr<InMemoryPageHost> host_;
  bool quiet_ = false;
  unsigned documents_ = 0;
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
      // WebKit may report a load finished before the document can take events; the page's
      // world says when it can, and answers each delivery.
      {"WebKit's finish is not enough: events wait for the page's world to say it loaded",
       {{Step::Quiet, {}},
        {Step::Navigate, room},
        {Step::Event, "a"},
        {Step::Started, room},
        {Step::Committed, room},
        {Step::Finished, {}},
        {Step::Event, "b"},
        {Step::WorldLoaded, {}}},
       {"asked " + room, "commit " + room, "window a {}", "window b {}"}},
      {"the page's world of the outgoing document, heard after the new one committed, "
       "names a document that is gone",
       {{Step::Quiet, {}},
        {Step::Started, room},
        {Step::Committed, room},
        {Step::Finished, {}},
        {Step::Event, "a"},
        {Step::Committed, page},
        {Step::WorldLoaded, {}},
        {Step::Finished, {}},
        {Step::WorldLoaded, {}}},
       {"commit " + room, "commit " + page, "window a {}"}},
      {"events answered late follow in order, each once",
       {{Step::HoldAnswers, {}},
        {Step::Event, "a"},
        {Step::Event, "b"},
        {Step::Seen, {}},
        {Step::Event, "c"},
        {Step::Seen, {}},
        {Step::Seen, {}}},
       {"window a {}", "window b {}", "window c {}"}},
      {"a missed event and those after it go to the next document, in order; the document "
       "that missed one is not asked again",
       {{Step::HoldAnswers, {}},
        {Step::Event, "a"},
        {Step::Event, "b"},
        {Step::Missed, {}},
        {Step::Missed, {}},
        {Step::Event, "c"},
        {Step::Started, room},
        {Step::Committed, room},
        {Step::Finished, {}},
        {Step::Seen, {}},
        {Step::Seen, {}},
        {Step::Seen, {}}},
       {"window a {}", "window b {}", "commit " + room, "window a {}", "window b {}",
        "window c {}"}},
      {"a document that goes away unanswered (one that never loaded answers nothing): the "
       "next one gets the event, and a late answer of the old one changes nothing",
       {{Step::HoldAnswers, {}},
        {Step::Event, "a"},
        {Step::Navigate, room},
        {Step::Event, "b"},
        {Step::Started, room},
        {Step::Committed, room},
        {Step::Finished, {}},
        {Step::Missed, {}},
        {Step::Seen, {}},
        {Step::Seen, {}}},
       {"window a {}", "asked " + room, "commit " + room, "window a {}", "window b {}"}},
      {"a web process that ends before it answered: the page that comes back gets the event",
       {{Step::HoldAnswers, {}},
        {Step::Event, "a"},
        {Step::Crashed, {}},
        {Step::Missed, {}},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}},
        {Step::Seen, {}}},
       {"window a {}", "asked " + page, "commit " + page, "window a {}"}},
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

// A refused certificate is the venue's to mend: its page stays until the person tries again
// (or a load of the app's own replaces it), nothing retries by itself, the refusal is
// reported once until a page loads, and events wait for the page that loads after the fix.
TEST(PageLifeTest, TheCertificatePageWaitsForThePersonWhileNetworkFailuresKeepTheirRetries) {
  const std::string page = kPage;
  const std::string room = kRoom;
  const std::string refused = "certificate " + page + " unknown authority";
  // The page's load refused, and the certificate page on screen.
  const std::vector<Step> untrusted = {{Step::Navigate, page},  {Step::Started, page},
                                       {Step::Untrusted, page}, {Step::Finished, {}},
                                       {Step::Started, page},   {Step::Committed, page},
                                       {Step::Finished, {}}};
  const std::vector<std::string> untrustedSeen = {"asked " + page, refused, "commit " + page};
  struct Case {
    const char* what;
    std::vector<Step> steps;  // after `untrusted` when `fromUntrusted`
    bool fromUntrusted;
    std::vector<std::string> seen;  // after untrustedSeen when `fromUntrusted`
    PageLife::State state;
    bool scheduled;
    long reports;    // of a refused certificate
    size_t waiting;  // events still waiting for the page
  };
  const Case cases[] = {
      {"tried again by the person, the fixed page loads and gets the waiting events once",
       {{Step::Event, "a"},
        {Step::ReloadPressed, "about:blank"},
        {Step::ReloadPressed, page},
        {Step::Event, "b"},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       true,
       {"reload", "reload passes", "commit " + page, "window a {}", "window b {}"},
       PageLife::State::Loaded,
       false,
       1,
       0},
      {"tried again and refused again: the same page, no retry, no second report",
       {{Step::Event, "a"},
        {Step::ReloadPressed, "about:blank"},
        {Step::Started, page},
        {Step::Untrusted, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       true,
       {"reload", refused, "commit " + page},
       PageLife::State::Untrusted,
       false,
       1,
       1},
      {"a network failure after a certificate one: the offline page, with its retry",
       {{Step::ReloadPressed, "about:blank"},
        {Step::Started, page},
        {Step::Failed, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       true,
       {"reload", "offline " + page + " 1", "commit " + page},
       PageLife::State::Offline,
       true,
       1,
       0},
      {"an offline retry that meets a refused certificate ends the retries",
       {{Step::Navigate, page},
        {Step::Started, page},
        {Step::Failed, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Untrusted, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       false,
       {"asked " + page, "offline " + page + " 1", "commit " + page, "reload", refused,
        "commit " + page},
       PageLife::State::Untrusted,
       false,
       1,
       0},
      {"a reload before the certificate page is on screen is no retry of the host's",
       {{Step::Navigate, page},
        {Step::Started, page},
        {Step::Untrusted, page},
        {Step::Event, "a"},
        {Step::ReloadPressed, "about:blank"},
        {Step::Finished, {}}},
       false,
       {"asked " + page, refused, "reload passes"},
       PageLife::State::Untrusted,
       false,
       1,
       1},
      {"the web process ends on the certificate page: the start page once, refused unreported",
       {{Step::Crashed, {}},
        {Step::Due, {}},
        {Step::Started, page},
        {Step::Untrusted, page},
        {Step::Finished, {}},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}}},
       true,
       {"asked " + page, refused, "commit " + page},
       PageLife::State::Untrusted,
       false,
       1,
       0},
      {"a link of the app's own opened on the certificate page loads in its place",
       {{Step::Event, "a"},
        {Step::Navigate, room},
        {Step::Started, room},
        {Step::Committed, room},
        {Step::Finished, {}}},
       true,
       {"asked " + room, "commit " + room, "window a {}"},
       PageLife::State::Loaded,
       false,
       1,
       0},
      {"refused again after the page had loaded in between: reported again",
       {{Step::ReloadPressed, "about:blank"},
        {Step::Started, page},
        {Step::Committed, page},
        {Step::Finished, {}},
        {Step::Navigate, page},
        {Step::Started, page},
        {Step::Untrusted, page}},
       true,
       {"reload", "commit " + page, "asked " + page, refused},
       PageLife::State::Untrusted,
       false,
       2,
       0},
      {"a refused certificate of another origin is not the app's page",
       {{Step::Untrusted, "https://elsewhere.example/"}},
       false,
       {"refusal passes"},
       PageLife::State::Loaded,
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldPage held;
    held.loadPage();
    std::vector<std::string> seen;
    std::vector<std::string> expected = c.seen;
    if (c.fromUntrusted) {
      seen = held.run(untrusted);
      ASSERT_EQ(seen, untrustedSeen);
      ASSERT_EQ(held.host().life().state(), PageLife::State::Untrusted);
      expected.insert(expected.begin(), untrustedSeen.begin(), untrustedSeen.end());
    }
    const auto more = held.run(c.steps);
    seen.insert(seen.end(), more.begin(), more.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(held.host().life().state(), c.state);
    EXPECT_EQ(held.host().life().loadScheduled(), c.scheduled);
    const auto& journal = held.host().journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& line) {
                              return line.starts_with("report ") &&
                                     line.find("certificate is refused") != std::string::npos;
                            }),
              c.reports);
    EXPECT_EQ(held.host().life().waitingEvents(), c.waiting);
  }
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
