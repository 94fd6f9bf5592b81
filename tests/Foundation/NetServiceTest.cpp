// The DNS-SD API over engines on a simulated link, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/Foundation/NetServiceBrowser.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/SimulatedLink.h"
#include "tests/MulticastDNS/Support/RunUntil.h"

namespace mox {
namespace {

// Copies the text byte for byte with no terminator, so the result compares equal to a TXT value of
// the same length.
Data bytes(std::string_view text) {
  return Data(text.begin(), text.end());
}

// Turns each delegate call into one line of text in a shared list. Comparing the whole list
// therefore checks the order of the reports and that none came twice or unasked. One recorder can
// serve several services and browsers at once, since most lines carry the service's name.
struct Recorder : NetServiceDelegate, NetServiceBrowserDelegate {
  std::vector<std::string> events;
  // Keeps the discovered services alive after the callback returns, so that a test can go on to
  // resolve them.
  std::vector<std::shared_ptr<NetService>> found;

  void netServiceDidResolveAddress(NetService& s) override {
    events.push_back("resolved " + s.name().utf8());
  }
  void netServiceDidNotResolve(NetService& s, const NetServiceError& e) override {
    events.push_back("not resolved " + s.name().utf8() + " " + std::to_string(e.code));
  }
  void netServiceDidPublish(NetService& s) override {
    events.push_back("published " + s.name().utf8());
  }
  void netServiceDidNotPublish(NetService& s, const NetServiceError& e) override {
    events.push_back("not published " + s.name().utf8() + " " + std::to_string(e.code));
  }
  void netServiceDidStop(NetService& s) override { events.push_back("stopped " + s.name().utf8()); }
  void netServiceBrowserDidFind(NetServiceBrowser&, const std::shared_ptr<NetService>& s,
                                bool moreComing) override {
    found.push_back(s);
    // The " +" suffix marks a report that announces more to follow; a lone result must come
    // without it.
    events.push_back("found " + s->name().utf8() + (moreComing ? " +" : ""));
  }
  void netServiceBrowserDidRemove(NetServiceBrowser&, const std::shared_ptr<NetService>& s,
                                  bool) override {
    events.push_back("removed " + s->name().utf8());
  }
  void netServiceBrowserDidNotSearch(NetServiceBrowser&, const NetServiceError& e) override {
    events.push_back("not searched " + std::to_string(e.code));
  }
  void netServiceBrowserDidStopSearch(NetServiceBrowser&) override {
    events.push_back("stopped search");
  }
};

class NetServiceTest : public ::testing::Test {
 protected:
  // Makes device the shared engine, on which the tests rely when they create a service or browser
  // without naming one.
  void SetUp() override { mdns::Engine::setShared(device); }
  // Clears the shared slot so that this test's engine is not left there for the next test.
  void TearDown() override { mdns::Engine::setShared(nullptr); }

  // Builds a service with a TXT record whose "url" entry ends in the label, so a test can tell
  // whose record it read. With no engine given, a null one is passed on and the service belongs to
  // the device side.
  std::shared_ptr<NetService> roomService(const std::string& label,
                                          std::shared_ptr<mdns::Engine> engine = nullptr) {
    auto service = std::make_shared<NetService>("local.", "_mox-karaoke._tcp.", String(label), 443,
                                                std::move(engine));
    service->setTXTRecord(NetService::dataFromTXTRecord({{"url", bytes("https://q/r/" + label)}}));
    return service;
  }

  // Members are built in the order declared and destroyed in reverse, so the queue is installed
  // before the link and the engines exist and this reference to it goes after theirs.
  std::shared_ptr<ManualMainQueue> queue = ManualMainQueue::install();
  std::shared_ptr<mdns::SimulatedLink> link = mdns::SimulatedLink::create(3);
  std::shared_ptr<mdns::Engine> device = link->makeEngine();
  std::shared_ptr<mdns::Engine> peer = link->makeEngine();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(NetServiceTest, BrowseFindsAPeersServiceAndResolveReadsItsTXT) {
  auto published = roomService("Room ü 1", peer);
  published->publish();
  NetServiceBrowser browser;
  browser.setDelegate(recorder);
  browser.searchForServices("_mox-karaoke._tcp.", "local.");
  queue->advance(3);
  // Fatal on failure, because the next line indexes the list.
  ASSERT_EQ(recorder->found.size(), 1u);
  auto found = recorder->found[0];
  // The non-ASCII letter, the spaces and the digit must survive the trip through DNS names
  // unchanged.
  EXPECT_TRUE(found->name().identical("Room ü 1"));
  found->setDelegate(recorder);
  found->resolve(5.0);
  queue->advance(2);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"found Room ü 1", "resolved Room ü 1"}));
  ASSERT_TRUE(found->txtRecordData());
  const auto dictionary = NetService::dictionaryFromTXTRecord(*found->txtRecordData());
  ASSERT_TRUE(dictionary.contains("url"));
  EXPECT_EQ(*dictionary.at("url"), bytes("https://q/r/Room ü 1"));
  EXPECT_EQ(found->port(), 443);
  EXPECT_FALSE(found->addresses().empty());

  // The publisher's stop must reach the browser on the other engine as a removal, with no action
  // by the browser.
  published->stop();
  queue->advance(2);
  EXPECT_EQ(recorder->events.back(), "removed Room ü 1");
}

TEST_F(NetServiceTest, ABrowserFindsAServicePublishedByItsOwnEngine) {
  auto published = roomService("Own Room");
  published->setDelegate(recorder);
  published->publish();
  NetServiceBrowser browser;
  browser.setDelegate(recorder);
  browser.searchForServices("_mox-karaoke._tcp.", "local.");
  queue->advance(3);
  // Both ends live on one engine, and the exact list shows that the service is found once, after
  // it was published.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"published Own Room", "found Own Room"}));
}

TEST_F(NetServiceTest, PublishRenamesOnConflictAndNameReportsIt) {
  auto first = roomService("Room", peer);
  first->publish();
  // The first service gets three seconds to establish its name, so it is the second one that has
  // to give way.
  queue->advance(3);
  auto second = roomService("Room");
  second->setDelegate(recorder);
  second->publish();
  queue->advance(5);
  // The recorder listens to the second service alone: one report, already under the new name, and
  // none for the refused "Room".
  EXPECT_EQ(recorder->events, std::vector<std::string>{"published Room (2)"});
  EXPECT_TRUE(second->name().identical("Room (2)"));
}

TEST_F(NetServiceTest, NothingIsReportedAfterStopOrAClearedDelegate) {
  auto published = roomService("Quiet", peer);
  published->publish();
  queue->advance(3);

  NetServiceBrowser stopped;
  stopped.setDelegate(recorder);
  stopped.searchForServices("_mox-karaoke._tcp.", "local.");
  NetServiceBrowser cleared;
  cleared.setDelegate(recorder);
  cleared.searchForServices("_mox-karaoke._tcp.", "local.");
  // Both have a report queued (the engine already knows the service)...
  queue->advance(0.5);
  // Drops whatever was reported during the half second, so that the final check covers just the
  // time after the delegates are cleared.
  recorder->events.clear();
  cleared.setDelegate({});
  // The delegate goes before stop(), so even the "stopped search" report has nobody to go to. The
  // other browser is left searching to show that clearing the delegate is enough by itself.
  stopped.setDelegate({});
  stopped.stop();
  queue->advance(10);
  EXPECT_TRUE(recorder->events.empty());

  auto resolving = std::make_shared<NetService>("local.", "_mox-karaoke._tcp.", "Quiet");
  resolving->setDelegate(recorder);
  resolving->resolve(5.0);
  resolving->stop();  // reported before stop() returns, then nothing
  auto publishing = roomService("Stopped before probing ended");
  publishing->setDelegate(recorder);
  publishing->publish();
  // Long enough for publishing to begin but too short for it to finish, so "published" must not
  // appear before or after the stop.
  queue->advance(0.3);
  publishing->stop();
  // Runs well past the 5 s resolve timeout; a timer left behind by stop() would add a "not
  // resolved" line.
  queue->advance(10);
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"stopped Quiet", "stopped Stopped before probing ended"}));
}

TEST_F(NetServiceTest, ResolveOfAnAbsentServiceTimesOut) {
  auto missing = std::make_shared<NetService>("local.", "_mox-karaoke._tcp.", "Nobody");
  missing->setDelegate(recorder);
  missing->resolve(5.0);
  // The two steps bracket the timeout: 4.9 s is still silent, and 4.9 + 0.2 = 5.1 s is just past
  // it.
  queue->advance(4.9);
  EXPECT_TRUE(recorder->events.empty());
  queue->advance(0.2);
  EXPECT_EQ(recorder->events, std::vector<std::string>{"not resolved Nobody -72007"});
}

TEST_F(NetServiceTest, DidNotSearchWhenNoSocketOpens) {
  mdns::SimulatedTransport* transport = nullptr;
  auto broken = link->makeEngine({}, &transport);
  // Set through the raw pointer that makeEngine filled in, before the browser or the service uses
  // this engine, so their first attempt already fails.
  transport->setFailsToStart(true);
  NetServiceBrowser browser(broken);
  browser.setDelegate(recorder);
  browser.searchForServices("_mox-karaoke._tcp.", "local.");
  EXPECT_TRUE(recorder->events.empty()) << "reported on the main queue, not inside the call";
  // Virtual time is not advanced, so the failure has to be queued at once rather than after a
  // timeout.
  queue->runUntilIdle();
  EXPECT_EQ(recorder->events, std::vector<std::string>{"not searched -72000"});

  auto service = roomService("Nowhere", broken);
  service->setDelegate(recorder);
  service->publish();
  queue->runUntilIdle();
  EXPECT_EQ(recorder->events.back(), "not published Nowhere -72000");
}

TEST_F(NetServiceTest, BadArgumentsAreReported) {
  NetServiceBrowser browser;
  browser.setDelegate(recorder);
  // The type lacks the leading underscore and the protocol part that "_mox-karaoke._tcp." has.
  browser.searchForServices("mox-karaoke", "local.");
  // Ports are 16 bits wide, so 70000 is above the largest, 65535. It must be refused, not cut down
  // to 70000 - 65536 = 4464.
  auto badPort = std::make_shared<NetService>("local.", "_mox-karaoke._tcp.", "Room", 70000);
  badPort->setDelegate(recorder);
  badPort->publish();
  // A DNS label holds at most 63 bytes, so 64 is the shortest name that is too long.
  auto longName = roomService(std::string(64, 'n'));
  longName->setDelegate(recorder);
  longName->publish();
  queue->runUntilIdle();
  // The reports come in the order of the calls, each with the same code, and the names are given
  // back as they were passed in.
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"not searched -72004", "not published Room -72004",
                                      "not published " + std::string(64, 'n') + " -72004"}));
}

TEST_F(NetServiceTest, StopAndReleaseOnAnotherThreadWithdrawOnTheMainThread) {
  // A plug-in may be released last on the bridge's thread: its service stops there.
  auto published = roomService("Threaded");
  published->publish();
  queue->advance(3);
  // Browsing from the other engine shows that the withdrawal really went out on the link and was
  // not just noted locally.
  NetServiceBrowser browser(peer);
  browser.setDelegate(recorder);
  browser.searchForServices("_mox-karaoke._tcp.", "local.");
  queue->advance(3);
  ASSERT_EQ(recorder->events, std::vector<std::string>{"found Threaded"});
  // The pointer is moved into the thread, so the test keeps no reference and reset() lets go of
  // the service there. The lambda is mutable because reset() changes the captured pointer.
  std::thread([service = std::move(published)]() mutable {
    service->stop();
    service.reset();
  }).join();
  // The main queue has to run before the browser can see the removal, since nothing drives it
  // while the other thread is being joined.
  queue->advance(3);
  EXPECT_EQ(recorder->events.back(), "removed Threaded");
}

TEST_F(NetServiceTest, APublishingServiceDestroyedOnAnotherThreadWhileTheMainQueueRuns) {
  // The main queue runs the service's steps (probes, the published report to its
  // delegate, a stop) while another thread lets go of it; the sanitizer build checks that
  // the two never touch the same state unordered, the object itself included while a
  // report hands it to the delegate. The threads signal each other with relaxed atomics
  // only, so that nothing but the service's own code orders what they do.
  NetServiceBrowser browser(peer);
  // One browser stays active through all the cases, and the recorder's list keeps growing.
  browser.setDelegate(recorder);
  browser.searchForServices("_mox-karaoke._tcp.", "local.");
  const struct {
    const char* what;
    double publishedFor;  // seconds of the main queue before the other thread lets go
    bool stopFirst;
  } cases[] = {
      {"while probing, released", 0.1, false},
      {"published, released", 3, false},
      {"published, stopped and released", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case text doubles as the service name, so events from different cases cannot be confused
    // in the shared list.
    auto service = roomService(c.what);
    service->setDelegate(recorder);
    service->publish();
    std::atomic<bool> go{false};
    std::atomic<bool> released{false};
    // Takes over the test's only reference, so from here on the test thread cannot keep the
    // service alive.
    std::thread other([&, service = std::move(service)]() mutable {
      while (!go.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
      }
      if (c.stopFirst) service->stop();
      service.reset();
      released.store(true, std::memory_order_relaxed);
    });
    // At 0.1 s the service is still probing; at 3 s it has been published.
    queue->advance(c.publishedFor);
    go.store(true, std::memory_order_relaxed);
    // Keeps the main queue running while the other thread lets go, which is the overlap under
    // test. Joining first would leave the queue idle during the release.
    EXPECT_TRUE(test::runUntil(
        *queue, [&] { return released.load(std::memory_order_relaxed); }, 0.05));
    other.join();
    // Leaves time for the withdrawal to cross the link and reach the browser.
    queue->advance(5);
    // Whatever was said of it on the link was taken back.
    const auto said = [&](const std::string& event) {
      return std::find(recorder->events.begin(), recorder->events.end(), event) !=
             recorder->events.end();
    };
    // Compares the two answers instead of requiring both: a service released while probing may not
    // have been found at all, and then no removal may be reported either.
    EXPECT_EQ(said("found " + std::string(c.what)), said("removed " + std::string(c.what)));
  }
}

}  // namespace
}  // namespace mox
