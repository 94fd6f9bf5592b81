/*
 * Turns browser and service callbacks into a snapshot that a test can compare. start() begins the
 * search, a find stores the service and asks it to resolve, and a resolution marks it, after which
 * present() reports it. There is no lock, so callbacks and present() must not overlap on different
 * threads.
 */
#pragma once
// What another device on the link sees of the room service type: a browser on its own
// engine that resolves everything it finds and forgets what is withdrawn.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/NetServiceBrowser.h"

namespace mox::test {

class PeerBrowser final : public NetServiceBrowserDelegate,
                          public NetServiceDelegate,
                          public std::enable_shared_from_this<PeerBrowser> {
 public:
  struct Seen {
    int32_t port = -1;
    std::optional<Data> txt;
  };

  // The delegate is set before the search starts, so that no early find is lost. The object must
  // be owned by a shared_ptr, as weak_from_this() is used later.
  static std::shared_ptr<PeerBrowser> start(std::shared_ptr<mdns::Engine> engine) {
    auto peer = std::make_shared<PeerBrowser>();
    peer->browser_ = std::make_shared<NetServiceBrowser>(std::move(engine));
    peer->browser_->setDelegate(peer);
    peer->browser_->searchForServices("_mox-karaoke._tcp.", "local.");
    return peer;
  }

  ~PeerBrowser() override { stop(); }

  // Delegates are detached before stopping, so that stopping cannot call back into this object. A
  // second call finds nothing left to do.
  void stop() {
    if (browser_) {
      browser_->setDelegate({});
      browser_->stop();
      browser_.reset();
    }
    for (auto& service : found_) {
      service->setDelegate({});
      service->stop();
    }
    found_.clear();
  }

  // Resolved services present now, by instance name.
  std::map<std::string, Seen> present() const {
    std::map<std::string, Seen> seen;
    for (const auto& service : found_) {
      // Services found but not yet resolved are left out.
      if (resolved_.count(service.get()) != 0) {
        seen[service->name().utf8()] = Seen{service->port(), service->txtRecordData()};
      }
    }
    return seen;
  }

  void netServiceBrowserDidFind(NetServiceBrowser& /*sender*/,
                                const std::shared_ptr<NetService>& service,
                                bool /*moreComing*/) override {
    found_.push_back(service);
    service->setDelegate(weak_from_this());
    service->resolve(5.0);
  }
  void netServiceBrowserDidRemove(NetServiceBrowser& /*sender*/,
                                  const std::shared_ptr<NetService>& service,
                                  bool /*moreComing*/) override {
    // Matches by name, so the object reported need not be the one stored.
    std::erase_if(found_, [&](const auto& known) {
      if (known->name() == service->name()) {
        // Erased while the service still exists: a later one at the same address would otherwise
        // count as resolved.
        resolved_.erase(known.get());
        known->setDelegate({});
        known->stop();
        return true;
      }
      return false;
    });
  }
  void netServiceDidResolveAddress(NetService& sender) override { resolved_[&sender] = true; }

 private:
  std::shared_ptr<NetServiceBrowser> browser_;
  std::vector<std::shared_ptr<NetService>> found_;
  // Only the presence of a key counts; the pointers own nothing, found_ does.
  std::map<const NetService*, bool> resolved_;
};

}  // namespace mox::test
