#pragma once
// DNS-SD browsing (RFC 6763) over multicast DNS: the instances of a service type, each
// handed out as a NetService to resolve. Same contract as NetService (NetService.h).
#include <memory>

#include "Platform/Foundation/NetService.h"
#include "Platform/Foundation/String.h"

namespace mox {

class NetServiceBrowser;

class NetServiceBrowserDelegate {
 public:
  virtual ~NetServiceBrowserDelegate() = default;
  virtual void netServiceBrowserDidFind(NetServiceBrowser& /*browser*/,
                                        const std::shared_ptr<NetService>& /*service*/,
                                        bool /*moreComing*/) {}
  virtual void netServiceBrowserDidRemove(NetServiceBrowser& /*browser*/,
                                          const std::shared_ptr<NetService>& /*service*/,
                                          bool /*moreComing*/) {}
  virtual void netServiceBrowserDidNotSearch(NetServiceBrowser& /*browser*/,
                                             const NetServiceError& /*error*/) {}
  virtual void netServiceBrowserDidStopSearch(NetServiceBrowser& /*browser*/) {}
};

class NetServiceBrowser : public std::enable_shared_from_this<NetServiceBrowser> {
 public:
  explicit NetServiceBrowser(std::shared_ptr<mdns::Engine> engine = nullptr);
  ~NetServiceBrowser();
  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate);
  std::shared_ptr<NetServiceBrowserDelegate> delegate() const;

  // "_mox-karaoke._tcp.", "local.". Found services are reported to the delegate, each one
  // NetService object (the same object again when it is removed), moreComing set while
  // more reports of the same batch follow. didNotSearch is reported when no search is
  // possible at all (no socket on any interface: unknownError), for a malformed type
  // (badArgumentError), or while a search runs (activityInProgress).
  //
  // The order of reports is fair to hosts, because a delegate that tracks only the first
  // few services found (room discovery takes 20) would otherwise let one host hide every
  // other (mended: a host that announced 25 services that never resolve left no place for
  // the venue's real rooms). A service whose SRV and TXT records are already known, as
  // peers send them beside the PTR record, is reported at once. Any other is held back for
  // kUndescribedHold seconds after the first such one was found, while the other hosts
  // answer the same query; then all held are reported together: those described
  // meanwhile first, then in turns, one of each announcing host (in the order the hosts
  // were first heard), then a second of each, and so on. A service removed while held is
  // never reported. One host with many services that resolve is reported in full.
  void searchForServices(const String& type, const String& domain);
  void stop();

  static constexpr double kUndescribedHold = 1.0;  // seconds

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mox
