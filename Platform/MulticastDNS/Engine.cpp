#include "Platform/MulticastDNS/Engine.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_set>

#include "Platform/MulticastDNS/Querier.h"
#include "Platform/MulticastDNS/RecordCache.h"
#include "Platform/MulticastDNS/Responder.h"

namespace mox::mdns {

namespace {

std::string randomHostLabel(std::mt19937_64& random) {
  char label[16];
  std::snprintf(label, sizeof label, "Mox-%06llx",
                static_cast<unsigned long long>(random() & 0xFFFFFF));
  return label;
}

uint64_t seedFor(const Engine::Options& options) {
  if (options.seed) {
    return *options.seed;
  }
  std::random_device device;
  return (uint64_t{device()} << 32) ^ device();
}

std::mt19937_64 seeded(const Engine::Options& options) {
  return std::mt19937_64(seedFor(options));
}

struct RRSetHash {
  size_t operator()(const ResourceRecord* record) const {
    return record->name.hash() * 31 + record->type;
  }
};

struct SameRRSet {
  bool operator()(const ResourceRecord* a, const ResourceRecord* b) const {
    return a->sameRRSet(*b);
  }
};

}  // namespace

// ---- Operations: one handle ends what it stands for ----

class Engine::Handle final : public Publication {
 public:
  using End = void (Engine::*)(uint64_t id);

  Handle(std::weak_ptr<Engine> engine, uint64_t id, End end)
      : engine_(std::move(engine)), id_(id), end_(end) {}
  ~Handle() override {
    if (auto engine = engine_.lock()) ((*engine).*end_)(id_);
  }
  // Reached only through publish(): the other operations are handed out as Operation.
  void setText(std::string txt) override {
    if (auto engine = engine_.lock()) engine->updateText(id_, std::move(txt));
  }

 private:
  std::weak_ptr<Engine> engine_;
  uint64_t id_;
  End end_;
};

// ---- Life ----

std::shared_ptr<Engine> Engine::create(std::unique_ptr<Transport> transport, Options options) {
  return std::shared_ptr<Engine>(new Engine(std::move(transport), std::move(options)));
}

Engine::Engine(std::unique_ptr<Transport> transport, Options options)
    : transport_(std::move(transport)),
      random_(seeded(options)),
      cache_(std::make_unique<RecordCache>(
          options.cacheCapacity.value_or(RecordCache::kDefaultCapacity))),
      querier_(std::make_unique<Querier>(context(), *cache_)),
      responder_(std::make_unique<Responder>(
          context(), options.hostLabel.empty() ? randomHostLabel(random_) : options.hostLabel)) {
  cache_->setObserver([this](const ResourceRecord& record, RecordCache::Change change) {
    cacheChanged(record, change == RecordCache::Change::added);
  });
  // Our own records come back to us by multicast loop and sit in the cache like anyone
  // else's. Once withdrawn, we know they are gone: kept for the goodbye's second, they
  // would let a scan started right after a stop find our own room.
  responder_->setDidWithdraw([this](const ResourceRecord& record) {
    cache_->forget(record);
    if (withdrawn_.size() == kWithdrawnKept) {
      withdrawn_.pop_front();
    }
    withdrawn_.push_back(record);
  });
}

Engine::~Engine() {
  browses_.clear();  // nothing is reported once the engine has gone
  shutdown();
  if (timer_) {
    timer_->cancel();
  }
}

bool Engine::start() {
  if (running_) {
    return true;
  }
  if (!transport_ || !transport_->start(*this)) {
    return false;
  }
  running_ = true;
  interfaces_ = transport_->interfaces();
  responder_->start(now());
  querier_->restart(now());
  reschedule();
  return true;
}

void Engine::shutdown() {
  if (!running_) {
    return;
  }
  responder_->shutdown();
  transport_->stop();
  running_ = false;
  // Browses outlive a shutdown: they hear of what was withdrawn, after this call.
  if (!events_.empty()) {
    post([this] { flushEvents(); });
  }
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  timerDeadline_ = never();
}

const DomainName& Engine::hostName() const {
  return responder_->hostName();
}

std::optional<DispatchTime> Engine::scheduledWakeUp() const {
  if (!timer_) {
    return std::nullopt;
  }
  return timerDeadline_;
}

// ---- Context ----

DispatchTime Engine::now() const {
  return DispatchTime::now();
}

double Engine::random(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random_);
}

void Engine::sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                           Family family) {
  if (!running_) {
    return;
  }
  ++statistics_.packetsSent;
  // A query that asks for unicast answers (a probe) makes those answers welcome for a
  // while; queries are few, so decoding our own costs nothing that shows.
  constexpr size_t kFlagsOffset = 2;
  if (packet.size() > kFlagsOffset && (packet[kFlagsOffset] & 0x80) == 0) {
    if (DecodeResult query = decode(packet)) {
      asked_.note(query.message(), interfaceIndex, now());
    }
  }
  transport_->sendMulticast(packet, interfaceIndex, family);
}

void Engine::sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                         uint32_t interfaceIndex) {
  if (running_) {
    ++statistics_.packetsSent;
    transport_->sendUnicast(packet, destination, interfaceIndex);
  }
}

// ---- Operations ----

void Engine::post(std::function<void()> block) {
  DispatchQueue::main().async([weak = weak_from_this(), block = std::move(block)] {
    if (weak.lock()) {
      block();
    }
  });
}

std::unique_ptr<Operation> Engine::browse(const DomainName& type, BrowseHandler handler) {
  if (!start()) {
    return nullptr;
  }
  const uint64_t id = nextId_++;
  browses_.emplace(id, Browse{type, std::move(handler)});
  querier_->addInterest(type, RecordType::PTR);
  cache_->watch(type, RecordType::PTR);
  // What the cache already knows is reported as found, after this call returns.
  std::vector<DomainName> known;
  for (const auto* entry : cache_->lookup(type, RecordType::PTR, now())) {
    if (auto target = entry->record.pointerTarget()) {
      known.push_back(*target);
    }
  }
  if (!known.empty()) {
    post([this, id, known = std::move(known)] {
      for (const auto& instance : known) {
        auto found = browses_.find(id);
        if (found == browses_.end()) {
          return;
        }
        auto report = found->second.handler;
        report(instance, true);
      }
    });
  }
  reschedule();
  return std::make_unique<Handle>(weak_from_this(), id, &Engine::endBrowse);
}

void Engine::endBrowse(uint64_t id) {
  auto found = browses_.find(id);
  if (found == browses_.end()) {
    return;
  }
  querier_->removeInterest(found->second.type, RecordType::PTR);
  cache_->unwatch(found->second.type, RecordType::PTR);
  browses_.erase(found);
  reschedule();
}

Engine::InstanceNews Engine::instanceNews(const DomainName& type,
                                          const DomainName& instance) const {
  const DispatchTime time = now();
  InstanceNews news;
  for (const auto* entry : cache_->lookup(type, RecordType::PTR, time)) {
    if (entry->record.pointerTarget() == instance) {
      news.announcedBy = entry->sender;
      break;
    }
  }
  news.described = !cache_->lookup(instance, RecordType::SRV, time).empty() &&
                   !cache_->lookup(instance, RecordType::TXT, time).empty();
  return news;
}

std::unique_ptr<Operation> Engine::resolve(const DomainName& instance, double timeoutSeconds,
                                           ResolveHandler handler) {
  if (!start()) {
    return nullptr;
  }
  const uint64_t id = nextId_++;
  resolves_.emplace(id, Resolve{instance, now() + timeoutSeconds, std::move(handler), {}});
  querier_->addInterest(instance, RecordType::SRV);
  querier_->addInterest(instance, RecordType::TXT);
  // The cache may know everything already: check once this call has returned.
  post([this] {
    checkResolves(now());
    flushEvents();
    reschedule();
  });
  reschedule();
  return std::make_unique<Handle>(weak_from_this(), id, &Engine::endResolve);
}

void Engine::endResolve(uint64_t id) {
  auto found = resolves_.find(id);
  if (found == resolves_.end()) {
    return;
  }
  const Resolve& resolve = found->second;
  querier_->removeInterest(resolve.instance, RecordType::SRV);
  querier_->removeInterest(resolve.instance, RecordType::TXT);
  if (resolve.target) {
    querier_->removeInterest(*resolve.target, RecordType::A);
    querier_->removeInterest(*resolve.target, RecordType::AAAA);
  }
  resolves_.erase(found);
  reschedule();
}

std::unique_ptr<Publication> Engine::publish(ServiceDescription description,
                                             PublishHandler handler) {
  if (!start()) {
    return nullptr;
  }
  const uint64_t id = responder_->addService(
      std::move(description), [this, handler = std::move(handler)](const std::string& label) {
        events_.push_back([handler, label] { handler(label); });
      });
  reschedule();
  return std::make_unique<Handle>(weak_from_this(), id, &Engine::endPublish);
}

void Engine::endPublish(uint64_t id) {
  responder_->removeService(id);
  // Our own browses hear that the service went, after the handle's destructor.
  if (!events_.empty()) {
    post([this] { flushEvents(); });
  }
  reschedule();
}

void Engine::updateText(uint64_t id, std::string txt) {
  responder_->updateText(id, std::move(txt));
  reschedule();
}

// ---- Incoming ----

void Engine::didReceive(std::span<const uint8_t> packet, const PacketSource& source) {
  ++statistics_.packetsReceived;
  if (!running_) {
    return;
  }
  DecodeResult decoded = decode(packet);
  if (!decoded) {
    ++statistics_.packetsDropped;
    return;
  }
  const Message& message = decoded.message();
  if (!message.isStandard()) {
    ++statistics_.packetsDropped;
    return;
  }
  const DispatchTime time = now();
  if (!believe(message, source, time)) {
    ++statistics_.packetsDropped;
    return;
  }
  cache_->expire(time);
  if (message.isResponse()) {
    handleResponse(message, source, time);
  } else {
    querier_->observeQuery(message, time);
    responder_->handleQuery(message, source, time);
  }
  flushEvents();
  reschedule();
}

bool Engine::believe(const Message& message, const PacketSource& source, DispatchTime time) const {
  if (!message.isResponse()) {
    return true;
  }
  // RFC 6762 section 11: responses come from port 5353.
  if (source.endpoint.port != kMulticastDNSPort) {
    return false;
  }
  if (source.toGroup) {
    return true;
  }
  // Sent to our own address: only as the answer to a question of ours that asked for it
  // (sections 6.7 and 11). The transport has already checked that the source lies on the
  // link the packet came in on; its IP TTL is not held to 255, which is what a sender
  // SHOULD use, not what peers do: python-zeroconf and others defend a name by unicast
  // with their system's default TTL of 64, and a defence we ignored would leave two
  // rooms under one name.
  return asked_.answers(message, source.interfaceIndex, time);
}

void Engine::handleResponse(const Message& response, const PacketSource& source,
                            DispatchTime time) {
  responder_->handleResponse(response, source, time);
  // Cache-flush applies once per record set and packet, before the set's records go in.
  // The sets already flushed are found by hash: a packet of many sets costs linear time.
  std::unordered_set<const ResourceRecord*, RRSetHash, SameRRSet> flushed;
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const auto& record : *section) {
      if (record.cacheFlush && record.ttl != 0 && flushed.insert(&record).second) {
        cache_->flushOthers(record, time);
      }
    }
  }
  bool relevant = false;
  const RecordCache::Source from{source.endpoint.address, source.interfaceIndex};
  const bool askedOpen = asked_.anyOpen(time);
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const auto& record : *section) {
      if (record.type == RecordType::NSEC) {
        continue;  // negative answers are not cached
      }
      if (record.ttl == 0 && isWithdrawn(record)) {
        // Our own goodbye come back, perhaps behind an answer of ours sent just before
        // the stop that put the record back in the cache: it goes at once all the same.
        cache_->forget(record);
        relevant = true;
        continue;
      }
      // What answers our own probe stays protected: it is what we must not claim.
      const bool answersUs = askedOpen && asked_.answers(record, source.interfaceIndex, time);
      if (const auto* entry = cache_->insert(record, time, from, answersUs)) {
        querier_->observeRecord(*entry);
      }
      relevant = true;
    }
  }
  if (relevant && !resolves_.empty()) {
    checkResolves(time);
  }
}

bool Engine::isWithdrawn(const ResourceRecord& record) const {
  return std::any_of(withdrawn_.begin(), withdrawn_.end(), [&](const ResourceRecord& ours) {
    return ours.type == record.type && ours.rrclass == record.rrclass &&
           ours.rdata == record.rdata && ours.name == record.name;
  });
}

void Engine::cacheChanged(const ResourceRecord& record, bool added) {
  if (record.type != RecordType::PTR || browses_.empty()) {
    return;
  }
  auto target = record.pointerTarget();
  if (!target) {
    return;
  }
  for (const auto& [id, browse] : browses_) {
    if (browse.type == record.name) {
      events_.emplace_back([this, browseId = id, instance = *target, added] {
        auto found = browses_.find(browseId);
        if (found != browses_.end()) {
          auto handler = found->second.handler;
          handler(instance, added);
        }
      });
    }
  }
}

std::optional<ResolvedService> Engine::tryResolve(Resolve& resolve, DispatchTime time) {
  const auto srvs = cache_->lookup(resolve.instance, RecordType::SRV, time);
  if (srvs.empty()) {
    return std::nullopt;
  }
  auto srv = srvs.front()->record.serviceValue();
  if (!srv) {
    return std::nullopt;
  }
  if (!resolve.target || !(*resolve.target == srv->target)) {
    if (resolve.target) {
      querier_->removeInterest(*resolve.target, RecordType::A);
      querier_->removeInterest(*resolve.target, RecordType::AAAA);
    }
    resolve.target = srv->target;
    querier_->addInterest(srv->target, RecordType::A);
    querier_->addInterest(srv->target, RecordType::AAAA);
  }
  const auto txts = cache_->lookup(resolve.instance, RecordType::TXT, time);
  if (txts.empty()) {
    return std::nullopt;
  }
  ResolvedService result{srv->target, srv->port, txts.front()->record.rdata, {}};
  for (uint16_t type : {RecordType::A, RecordType::AAAA}) {
    for (const auto* entry : cache_->lookup(srv->target, type, time)) {
      if (auto address = entry->record.addressValue()) {
        result.addresses.push_back(*address);
      }
    }
  }
  if (result.addresses.empty()) {
    return std::nullopt;
  }
  return result;
}

void Engine::checkResolves(DispatchTime time) {
  std::vector<uint64_t> finished;
  for (auto& [id, resolve] : resolves_) {
    std::optional<ResolvedService> result = tryResolve(resolve, time);
    if (!result && resolve.deadline > time) {
      continue;
    }
    finished.push_back(id);
    events_.push_back([handler = resolve.handler, result = std::move(result)] { handler(result); });
  }
  for (uint64_t id : finished) {
    endResolve(id);
  }
}

void Engine::interfacesDidChange() {
  if (!running_) {
    return;
  }
  interfaces_ = transport_->interfaces();
  const DispatchTime time = now();
  // What was heard on an interface that went away says nothing about the links we
  // still have: a room there is out of reach, whatever its TTL promised.
  std::vector<uint32_t> kept;
  for (const auto& interface : interfaces_) {
    kept.push_back(interface.index);
  }
  cache_->keepInterfaces(kept);
  responder_->interfacesChanged(time);
  querier_->restart(time);
  flushEvents();
  reschedule();
}

// ---- Time ----

void Engine::flushEvents() {
  while (!events_.empty()) {
    auto events = std::move(events_);
    events_.clear();
    for (auto& event : events) {
      event();
    }
  }
}

void Engine::wake() {
  timer_.reset();
  timerDeadline_ = never();
  if (!running_) {
    return;
  }
  ++statistics_.wakeUps;
  const DispatchTime time = now();
  cache_->expire(time);
  querier_->tick(time);
  responder_->tick(time);
  if (!resolves_.empty()) {
    checkResolves(time);
  }
  flushEvents();
  reschedule();
}

void Engine::reschedule() {
  DispatchTime next = never();
  if (running_) {
    next = std::min(querier_->nextDeadline(), responder_->nextDeadline());
    for (const auto& [id, resolve] : resolves_) {
      next = std::min(next, resolve.deadline);
    }
    // Only a browse must hear of an expiry on time; other records are purged whenever
    // the engine next wakes or hears a packet, or a little after they expire when there
    // are enough of them to be worth a wake-up.
    next = std::min({next, cache_->nextWatchedExpiry(), cache_->nextPurge()});
  }
  if (timer_ && next == timerDeadline_) {
    return;
  }
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  timerDeadline_ = next;
  if (next == never()) {
    return;
  }
  timer_ = std::make_shared<DispatchWorkItem>([weak = weak_from_this()] {
    if (auto engine = weak.lock()) {
      engine->wake();
    }
  });
  DispatchQueue::main().asyncAfter(next, timer_);
}

}  // namespace mox::mdns
