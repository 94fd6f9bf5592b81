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
  void searchForServices(const String& type, const String& domain);
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mox
