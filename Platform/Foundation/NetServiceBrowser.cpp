/*
 * Browses for instances of a service type and reports them to a delegate in batches. The engine's
 * callback goes to browseChanged, which either queues a report or holds back a newcomer whose
 * records are not yet known. A delayed work item later empties that waiting list through
 * releaseWaiting, which spreads the reports over the hosts. queueReport gathers events, and one
 * reportBatch call delivers them together. All of this works on the shared State, which end clears
 * on stop or destruction.
 */
#include "Platform/Foundation/NetServiceBrowser.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/NetServiceDelegateSlot.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Names.h"

namespace mox {

// The helpers below dereference engine and typeName without a test; searchForServices sets both
// before it starts browsing.
struct NetServiceBrowser::State
    : NetServiceDelegateSlot<NetServiceBrowser, NetServiceBrowserDelegate> {
  using NetServiceDelegateSlot::NetServiceDelegateSlot;

  std::shared_ptr<mdns::Engine> engine;
  String type;
  String domain;
  std::unique_ptr<mdns::Operation> browsing;
  // Each instance now present, whether reported, queued or still waiting. Keeping the object here
  // lets a removal report the same NetService that was reported as found.
  std::unordered_map<mdns::DomainName, std::shared_ptr<NetService>, mdns::DomainNameHash> found;
  struct Event {
    std::shared_ptr<NetService> service;
    bool added;
  };
  // Not empty means that a reportBatch is already queued; queueReport relies on this.
  std::vector<Event> queued;
  // Found before their SRV and TXT records were known: held back until `release` runs.
  struct Waiting {
    std::shared_ptr<NetService> service;
    mdns::DomainName instance;
    std::optional<mdns::IPAddress> host;  // who announced it
  };
  std::optional<mdns::DomainName> typeName;
  std::vector<Waiting> waiting;
  std::shared_ptr<DispatchWorkItem> release;

  // Ends the search; true when one ran.
  bool end() {
    const bool wasRunning = browsing != nullptr;
    browsing.reset();
    found.clear();
    queued.clear();
    waiting.clear();
    // A work item left over from this search would find browsing set again in the next one and
    // release its instances too early.
    if (release) {
      release->cancel();
      release.reset();
    }
    return wasRunning;
  }
};

namespace {

using BrowserState = NetServiceBrowser::State;

// An instance came or went: the service object to report, or nothing when there is no
// news (found again, or gone without having been found).
std::shared_ptr<NetService> noteInstance(BrowserState& state, const mdns::DomainName& instance,
                                         bool added) {
  if (added) {
    if (state.found.contains(instance)) {
      return nullptr;
    }
    // The service gets the browser's engine, so resolving it runs on the same engine that found
    // it.
    auto service = std::make_shared<NetService>(state.domain, state.type,
                                                String(instance.firstLabel()), state.engine);
    state.found.emplace(instance, service);
    return service;
  }
  auto it = state.found.find(instance);
  if (it == state.found.end()) {
    return nullptr;
  }
  // Moved out first, because the erase destroys the map entry.
  auto service = std::move(it->second);
  state.found.erase(it);
  return service;
}

// Reports the batch gathered since it was queued, moreComing set on all but the last.
void reportBatch(BrowserState& state) {
  auto batch = std::move(state.queued);
  // A moved-from vector has no specified content, and queueReport needs it empty to start a new
  // batch for events that arrive during the callbacks.
  state.queued.clear();
  const uint64_t generation = state.generation();
  for (size_t i = 0; i < batch.size(); ++i) {
    // Three events give true, true, false. If delivery ends early, the closing false does not
    // come.
    const bool moreComing = i + 1 < batch.size();
    // A callback may stop the browser or clear the delegate: then nothing more.
    const bool delivered =
        state.deliver(generation, [&](NetServiceBrowserDelegate& d, NetServiceBrowser& b) {
          if (batch[i].added) {
            d.netServiceBrowserDidFind(b, batch[i].service, moreComing);
          } else {
            d.netServiceBrowserDidRemove(b, batch[i].service, moreComing);
          }
        });
    if (!delivered) {
      return;
    }
  }
}

// Queues a report; the first of a batch queues the batch's report.
void queueReport(const std::shared_ptr<BrowserState>& state, std::shared_ptr<NetService> service,
                 bool added) {
  // Tested before the push, which would make it false in every case.
  const bool first = state->queued.empty();
  state->queued.push_back(BrowserState::Event{std::move(service), added});
  if (first) {
    state->queue([weak = std::weak_ptr<BrowserState>(state)](NetServiceBrowserDelegate&,
                                                             NetServiceBrowser&) {
      if (auto self = weak.lock()) {
        reportBatch(*self);
      }
    });
  }
}

// The instances held back, reported together: those described meanwhile first, then the
// others in turns, one of each host in the order the hosts were first heard, and again.
void releaseWaiting(const std::shared_ptr<BrowserState>& state) {
  // Reset so that the next undescribed instance schedules a new work item.
  state->release.reset();
  auto waiting = std::move(state->waiting);
  state->waiting.clear();
  using HostKey = std::pair<int, std::array<uint8_t, 16>>;
  // Instances with no known announcer share the empty key and so take turns as one host.
  std::map<std::optional<HostKey>, size_t> hostIndex;
  std::vector<std::vector<size_t>> byHost;
  for (size_t i = 0; i < waiting.size(); ++i) {
    auto& held = waiting[i];
    // Asked again because the records may have arrived during the hold. These instances are queued
    // at once, ahead of the others, in the order they were found.
    if (state->engine->instanceNews(*state->typeName, held.instance).described) {
      queueReport(state, std::move(held.service), true);
      continue;
    }
    std::optional<HostKey> key;
    if (held.host) {
      key = HostKey{static_cast<int>(held.host->family), held.host->bytes};
    }
    // emplace leaves an existing entry alone, so byHost.size() is used as the index just for a new
    // host, whose list is then added at that position.
    auto [at, isNew] = hostIndex.emplace(key, byHost.size());
    if (isNew) {
      byHost.emplace_back();
    }
    byHost[at->second].push_back(i);
  }
  // reported starts at 1 only to enter the loop, which ends after a pass that queues nothing. With
  // a1, a2 and a3 from one host and b1 from the next, the order is a1, b1, a2, a3.
  for (size_t turn = 0, reported = 1; reported != 0; ++turn) {
    reported = 0;
    for (const auto& host : byHost) {
      if (turn < host.size()) {
        queueReport(state, std::move(waiting[host[turn]].service), true);
        ++reported;
      }
    }
  }
}

// An instance came or went, as the engine's browse reports it.
void browseChanged(const std::shared_ptr<BrowserState>& state, const mdns::DomainName& instance,
                   bool added) {
  auto service = noteInstance(*state, instance, added);
  if (!service) {
    return;
  }
  // Compares object identity, so a service just created by noteInstance is not found here.
  auto held = std::find_if(state->waiting.begin(), state->waiting.end(),
                           [&](const auto& waiting) { return waiting.service == service; });
  if (!added && held != state->waiting.end()) {
    state->waiting.erase(held);  // gone before it was ever reported
    return;
  }
  // A removal whose find is queued but not yet delivered is appended behind it, so the delegate
  // hears of both in order.
  if (!added) {
    queueReport(state, std::move(service), false);
    return;
  }
  const auto news = state->engine->instanceNews(*state->typeName, instance);
  if (news.described) {
    queueReport(state, std::move(service), true);
    return;
  }
  state->waiting.push_back(BrowserState::Waiting{std::move(service), instance, news.announcedBy});
  // One work item serves all waiting instances. It is timed from the first of them, so one that
  // arrives halfway through the hold waits just the remaining half.
  if (!state->release) {
    state->release =
        std::make_shared<DispatchWorkItem>([weak = std::weak_ptr<BrowserState>(state)] {
          // The State may be gone or the search ended by the time this runs; end clears browsing.
          if (auto self = weak.lock(); self && self->browsing) {
            releaseWaiting(self);
          }
        });
    DispatchQueue::main().asyncAfter(DispatchTime::now() + NetServiceBrowser::kUndescribedHold,
                                     state->release);
  }
}

}  // namespace

NetServiceBrowser::NetServiceBrowser(std::shared_ptr<mdns::Engine> engine)
    : state_(std::make_shared<State>(*this)) {
  state_->engine = std::move(engine);
}

NetServiceBrowser::~NetServiceBrowser() {
  // The closure holds its own reference, so the State is still there when end runs, even after the
  // browser is gone.
  state_->ownerGone([state = state_] { state->end(); });
}

void NetServiceBrowser::setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
  state_->setDelegate(std::move(delegate));
}

std::shared_ptr<NetServiceBrowserDelegate> NetServiceBrowser::delegate() const {
  return state_->delegate();
}

void NetServiceBrowser::searchForServices(const String& type, const String& domain) {
  auto state = state_;
  const auto fail = [&](int64_t code) {
    state->queue([code](NetServiceBrowserDelegate& d, NetServiceBrowser& b) {
      d.netServiceBrowserDidNotSearch(b, NetServiceError{code});
    });
  };
  // Checked before type, domain and typeName are touched, so a refused call leaves the running
  // search as it was.
  if (state->browsing) {
    fail(NetService::activityInProgress);
    return;
  }
  auto typeName = mdns::names::serviceType(type.view(), domain.view());
  if (!typeName) {
    fail(NetService::badArgumentError);
    return;
  }
  if (!state->engine) {
    state->engine = mdns::Engine::shared();
  }
  state->type = type;
  // The default goes to the service objects made later; serviceType above was given the domain as
  // passed in.
  state->domain = domain.isEmpty() ? String("local.") : domain;
  state->typeName = *typeName;
  std::weak_ptr<State> weak = state;
  state->browsing =
      state->engine->browse(*typeName, [weak](const mdns::DomainName& instance, bool added) {
        auto current = weak.lock();
        // browsing is set once browse has returned and cleared by end, so reports count just
        // between the two.
        if (current && current->browsing) {
          browseChanged(current, instance, added);
        }
      });
  // No handle means that no search runs, so a later call may try again.
  if (!state->browsing) {
    fail(NetService::unknownError);
  }
}

void NetServiceBrowser::stop() {
  // end drops queued and waiting instances before the stop is reported.
  state_->stop([state = state_] { return state->end(); },
               [](NetServiceBrowserDelegate& d, NetServiceBrowser& b) {
                 d.netServiceBrowserDidStopSearch(b);
               });
}

}  // namespace mox
