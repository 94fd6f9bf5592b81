#include "Platform/Foundation/NetServiceBrowser.h"

#include <unordered_map>
#include <vector>

#include "Platform/Foundation/NetServiceDelegateSlot.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Names.h"

namespace mox {

struct NetServiceBrowser::State
    : NetServiceDelegateSlot<NetServiceBrowser, NetServiceBrowserDelegate> {
  using NetServiceDelegateSlot::NetServiceDelegateSlot;

  std::shared_ptr<mdns::Engine> engine;
  String type;
  String domain;
  std::unique_ptr<mdns::Operation> browsing;
  std::unordered_map<mdns::DomainName, std::shared_ptr<NetService>, mdns::DomainNameHash> found;
  struct Event {
    std::shared_ptr<NetService> service;
    bool added;
  };
  std::vector<Event> queued;

  // Ends the search; true when one ran.
  bool end() {
    const bool wasRunning = browsing != nullptr;
    browsing.reset();
    found.clear();
    queued.clear();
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
    auto service = std::make_shared<NetService>(state.domain, state.type,
                                                String(instance.firstLabel()), state.engine);
    state.found.emplace(instance, service);
    return service;
  }
  auto it = state.found.find(instance);
  if (it == state.found.end()) {
    return nullptr;
  }
  auto service = std::move(it->second);
  state.found.erase(it);
  return service;
}

// Reports the batch gathered since it was queued, moreComing set on all but the last.
void reportBatch(BrowserState& state) {
  auto batch = std::move(state.queued);
  state.queued.clear();
  const uint64_t generation = state.generation();
  for (size_t i = 0; i < batch.size(); ++i) {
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

}  // namespace

NetServiceBrowser::NetServiceBrowser(std::shared_ptr<mdns::Engine> engine)
    : state_(std::make_shared<State>(*this)) {
  state_->engine = std::move(engine);
}

NetServiceBrowser::~NetServiceBrowser() {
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
  state->domain = domain.isEmpty() ? String("local.") : domain;
  std::weak_ptr<State> weak = state;
  state->browsing =
      state->engine->browse(*typeName, [weak](const mdns::DomainName& instance, bool added) {
        auto current = weak.lock();
        if (!current || !current->browsing) {
          return;
        }
        auto service = noteInstance(*current, instance, added);
        if (!service) {
          return;
        }
        // Reports of one batch go out together: the first queues the batch's report.
        const bool first = current->queued.empty();
        current->queued.push_back(State::Event{std::move(service), added});
        if (first) {
          current->queue([weak](NetServiceBrowserDelegate&, NetServiceBrowser&) {
            if (auto self = weak.lock()) {
              reportBatch(*self);
            }
          });
        }
      });
  if (!state->browsing) {
    fail(NetService::unknownError);
  }
}

void NetServiceBrowser::stop() {
  state_->stop([state = state_] { return state->end(); },
               [](NetServiceBrowserDelegate& d, NetServiceBrowser& b) {
                 d.netServiceBrowserDidStopSearch(b);
               });
}

}  // namespace mox
