#pragma once
// DNS-SD resolve and publish (RFC 6763) over multicast DNS (RFC 6762); browsing is
// NetServiceBrowser's (NetServiceBrowser.h).
//
// Contract, for both:
//  - Create and start these objects on the main thread. stop() and destruction may happen
//    on any thread: the engine work they cause moves to the main queue.
//  - Delegate callbacks arrive on the main queue, never from inside the call that caused
//    them, except the stop callbacks (netServiceDidStop, netServiceBrowserDidStopSearch),
//    which stop() makes before it returns when it stopped something running.
//  - Delegates are held weakly. After stop(), or once the delegate is cleared (or gone),
//    an object reports nothing more: callbacks already queued are dropped.
//  - Objects talk to the process's multicast DNS engine (mdns::Engine::shared(), taken at
//    the first search, resolve or publish) unless one is given: tests join several engines
//    on a simulated link.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/String.h"
#include "Platform/Foundation/TXTRecord.h"

namespace mox {

namespace mdns {
class Engine;
}

// Error information of a failed search, resolution or publication.
struct NetServiceError {
  int64_t code = 0;  // one of NetService::ErrorCode
  std::string domain = "NetServiceErrorDomain";
};

class NetService;

class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  virtual void netServiceDidResolveAddress(NetService& /*sender*/) {}
  virtual void netServiceDidNotResolve(NetService& /*sender*/, const NetServiceError& /*error*/) {}
  virtual void netServiceDidPublish(NetService& /*sender*/) {}
  virtual void netServiceDidNotPublish(NetService& /*sender*/, const NetServiceError& /*error*/) {}
  virtual void netServiceDidStop(NetService& /*sender*/) {}
};

class NetService : public std::enable_shared_from_this<NetService> {
 public:
  enum ErrorCode : int64_t {
    unknownError = -72000,
    collisionError = -72001,
    notFoundError = -72002,
    activityInProgress = -72003,
    badArgumentError = -72004,
    cancelledError = -72005,
    invalidError = -72006,
    timeoutError = -72007,
  };

  // For publishing (or resolving a known instance).
  NetService(String domain, String type, String name, int32_t port,
             std::shared_ptr<mdns::Engine> engine = nullptr);
  // For resolving a known instance.
  NetService(String domain, String type, String name,
             std::shared_ptr<mdns::Engine> engine = nullptr);
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  void setDelegate(std::weak_ptr<NetServiceDelegate> delegate);
  std::shared_ptr<NetServiceDelegate> delegate() const;

  const String& domain() const;
  const String& type() const;
  // The instance name; after a rename on conflict, the name actually published.
  const String& name() const;
  int32_t port() const;  // -1 until known
  std::optional<String> hostName() const;
  std::vector<std::string> addresses() const;  // textual IPv4/IPv6 addresses, once resolved

  // Looks up the host, port, TXT record and addresses; reports didResolveAddress once, or
  // didNotResolve (timeoutError) when they are not all known within the timeout.
  void resolve(double timeoutSeconds);
  // Publishes with no options: on a name conflict the service renames itself,
  // "Name (2)", "Name (3)"..., and didPublish comes once probing has succeeded, name()
  // then giving the name published. didNotPublish: badArgumentError for a name, type or
  // port that cannot be published, unknownError when no socket can be opened.
  void publish();
  // Withdraws a published service (goodbye packets) and ends a resolution.
  void stop();

  std::optional<Data> txtRecordData() const;
  // Sets the TXT record to publish (a published service announces the new one). False,
  // leaving the record unchanged, when the data is not a well-formed TXT record.
  bool setTXTRecord(const std::optional<Data>& data);

  // TXT record conversions (see TXTRecord).
  static std::optional<Data> dataFromTXTRecord(const std::map<std::string, Data>& record) {
    return TXTRecord::data(record);
  }
  static TXTRecordDictionary dictionaryFromTXTRecord(const Data& data) {
    return TXTRecord::dictionary(data);
  }

  struct State;  // engine-side state; defined by the implementation

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mox
