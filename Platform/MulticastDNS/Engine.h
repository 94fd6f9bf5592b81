#pragma once
// The multicast DNS engine: one per process in the app (Engine::shared()), several on a
// simulated link in tests. It ties the codec, the cache, the querier and the responder to
// a transport, and offers browse, resolve and publish as operations.
//
// Contract:
//  - Create, use and destroy on the main thread. Handlers are called on the main thread,
//    never from inside browse()/resolve()/publish() themselves.
//  - Each operation lasts as long as its handle; destroying the handle ends it (a
//    published service sends its goodbyes). Nothing is reported after that.
//  - Timers run on the main queue (DispatchQueue::main().asyncAfter), one at a time, set
//    for the next thing to do: an idle engine has no wake-up scheduled (but one to free
//    the records of a flood once they expire, see RecordCache::nextPurge).
//  - Destroying the engine (or shutdown()) sends goodbyes for everything it announced.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/AskedQuestions.h"
#include "Platform/MulticastDNS/Context.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/ServiceDescription.h"
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

class Querier;
class RecordCache;
class Responder;

struct ResolvedService {
  DomainName hostName;
  uint16_t port = 0;
  std::string txt;  // TXT rdata
  std::vector<IPAddress> addresses;
};

// A running browse, resolve or publication; destroying it ends it.
class Operation {
 public:
  virtual ~Operation() = default;
};

// A published service.
class Publication : public Operation {
 public:
  // Replaces the TXT rdata; a service already announced announces the new record.
  virtual void setText(std::string txt) = 0;
};

class Engine : public std::enable_shared_from_this<Engine>,
               private Context,
               private Transport::Receiver {
 public:
  struct Options {
    // The host name's label; empty picks "Mox-" and six random hex digits, so that two
    // engines on one machine do not claim the same name.
    std::string hostLabel;
    // Seeds the engine's randomness (delays, the host label); random when absent.
    std::optional<uint64_t> seed;
    // Records the cache holds; the cache's own default when absent.
    std::optional<size_t> cacheCapacity;
  };

  struct Statistics {
    uint64_t packetsReceived = 0;
    // Malformed, not a standard message, a response not from port 5353, or a unicast
    // response to nothing we asked or routed in from off the link.
    uint64_t packetsDropped = 0;
    uint64_t packetsSent = 0;
    uint64_t wakeUps = 0;
  };

  static std::shared_ptr<Engine> create(std::unique_ptr<Transport> transport, Options options);
  static std::shared_ptr<Engine> create(std::unique_ptr<Transport> transport) {
    return create(std::move(transport), Options{});
  }
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The process's engine, on the system's sockets, created on first use. Tests install
  // their own; setShared returns the previous one.
  static std::shared_ptr<Engine> shared();
  static std::shared_ptr<Engine> setShared(std::shared_ptr<Engine> engine);

  // Opens the transport and starts probing the host name. Idempotent; false when no
  // socket could be opened at all.
  bool start();
  bool isRunning() const { return running_; }
  // Goodbyes for everything announced, then the transport closes. start() may follow.
  void shutdown();

  const DomainName& hostName() const;

  // Instances of a service type ("_mox-karaoke._tcp.local."): added, and removed when
  // their PTR record goes. Nothing when the engine cannot start.
  using BrowseHandler = std::function<void(const DomainName& instance, bool added)>;
  std::unique_ptr<Operation> browse(const DomainName& type, BrowseHandler handler);

  // What the cache knows of an instance a browse of `type` reported: the address that
  // announced it (the sender of its PTR record), and whether its SRV and TXT records are
  // known, so that a resolve has what it needs, or nearly (the target's addresses).
  struct InstanceNews {
    std::optional<IPAddress> announcedBy;
    bool described = false;
  };
  InstanceNews instanceNews(const DomainName& type, const DomainName& instance) const;

  // SRV, TXT and the target's addresses of one instance; the handler gets nothing when
  // they are not all known within the timeout. Called once.
  using ResolveHandler = std::function<void(std::optional<ResolvedService>)>;
  std::unique_ptr<Operation> resolve(const DomainName& instance, double timeoutSeconds,
                                     ResolveHandler handler);

  // Probes, announces and defends a service; the handler gets the label published (after
  // any rename), and again after a later rename.
  using PublishHandler = std::function<void(const std::string& label)>;
  std::unique_ptr<Publication> publish(ServiceDescription description, PublishHandler handler);

  const RecordCache& cache() const { return *cache_; }
  const Statistics& statistics() const { return statistics_; }
  // The deadline of the wake-up scheduled on the main queue, if any.
  std::optional<DispatchTime> scheduledWakeUp() const;

  // Handles one packet as the transport would hand it over (benchmarks, tests).
  void receive(std::span<const uint8_t> packet, const PacketSource& source) {
    didReceive(packet, source);
  }

 private:
  class Handle;
  struct Browse {
    DomainName type;
    BrowseHandler handler;
  };
  struct Resolve {
    DomainName instance;
    DispatchTime deadline;
    ResolveHandler handler;
    std::optional<DomainName> target;
  };

  Engine(std::unique_ptr<Transport> transport, Options options);
  // What the querier and the responder see of the engine.
  Context& context() { return *this; }

  // Context
  DispatchTime now() const override;
  double random(double low, double high) override;
  const std::vector<Interface>& interfaces() const override { return interfaces_; }
  void sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                     Family family) override;
  void sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                   uint32_t interfaceIndex) override;

  // Transport::Receiver
  void didReceive(std::span<const uint8_t> packet, const PacketSource& source) override;
  void interfacesDidChange() override;

  bool believe(const Message& message, const PacketSource& source, DispatchTime now) const;
  void handleResponse(const Message& response, const PacketSource& source, DispatchTime now);
  void cacheChanged(const ResourceRecord& record, bool added);
  bool isWithdrawn(const ResourceRecord& record) const;
  void checkResolves(DispatchTime now);
  std::optional<ResolvedService> tryResolve(Resolve& resolve, DispatchTime now);
  void endBrowse(uint64_t id);
  void endResolve(uint64_t id);
  void endPublish(uint64_t id);
  void updateText(uint64_t id, std::string txt);
  void wake();
  void reschedule();
  void flushEvents();
  void post(std::function<void()> block);

  std::unique_ptr<Transport> transport_;
  std::mt19937_64 random_;
  std::unique_ptr<RecordCache> cache_;
  std::unique_ptr<Querier> querier_;
  std::unique_ptr<Responder> responder_;
  AskedQuestions asked_;
  std::vector<Interface> interfaces_;
  bool running_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Browse> browses_;
  std::map<uint64_t, Resolve> resolves_;
  std::vector<std::function<void()>> events_;
  // The records we withdrew most recently, so that their goodbyes, coming back to us on
  // every interface and family, remove them at once. A room has a handful of records.
  static constexpr size_t kWithdrawnKept = 64;
  std::deque<ResourceRecord> withdrawn_;
  std::shared_ptr<DispatchWorkItem> timer_;
  DispatchTime timerDeadline_ = never();
  Statistics statistics_;
};

}  // namespace mox::mdns
