#include "Platform/Foundation/NetService.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/Engine.h"

namespace mox {

namespace {

uint8_t lowerASCII(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + 32) : byte;
}

const mdns::DomainName& localDomain() {
  static const mdns::DomainName name = *mdns::DomainName::parse("local.");
  return name;
}

// "_name._tcp." + "local." as one DNS name; nothing unless it is a DNS-SD service type
// (RFC 6763 section 7).
std::optional<mdns::DomainName> serviceTypeName(const String& type, const String& domain) {
  auto typeName = mdns::DomainName::parse(type.view());
  if (!typeName || typeName->labelCount() != 2) {
    return std::nullopt;
  }
  const auto labels = typeName->labels();
  if (labels[0].size() < 2 || labels[0][0] != '_' ||
      !(mdns::equalsIgnoringASCIICase(labels[1], "_tcp") ||
        mdns::equalsIgnoringASCIICase(labels[1], "_udp"))) {
    return std::nullopt;
  }
  auto domainName = domain.isEmpty() ? localDomain() : mdns::DomainName::parse(domain.view());
  if (!domainName || domainName->isRoot()) {
    return std::nullopt;
  }
  return typeName->appending(*domainName);
}

// Runs `block` on the main thread: now when called there, else as soon as the queue can.
void onMain(std::function<void()> block) {
  if (DispatchQueue::isMainThread()) {
    block();
  } else {
    DispatchQueue::main().async(std::move(block));
  }
}

}  // namespace

bool TXTKeyLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = lowerASCII(a[i]);
    const uint8_t y = lowerASCII(b[i]);
    if (x != y) {
      return x < y;
    }
  }
  return a.size() < b.size();
}

// ---- TXT records (RFC 6763 section 6) ----

std::optional<Data> NetService::dataFromTXTRecord(const std::map<std::string, Data>& record) {
  Data data;
  for (const auto& [key, value] : record) {
    // Keys are printable ASCII other than "=" (section 6.4); an empty key is meaningless.
    if (key.empty() || key.find('=') != std::string::npos) {
      return std::nullopt;
    }
    const size_t length = key.size() + 1 + value.size();
    if (length > 255) {
      return std::nullopt;
    }
    data.push_back(static_cast<uint8_t>(length));
    data.insert(data.end(), key.begin(), key.end());
    data.push_back('=');
    data.insert(data.end(), value.begin(), value.end());
  }
  return data;
}

TXTRecordDictionary NetService::dictionaryFromTXTRecord(const Data& data) {
  TXTRecordDictionary dictionary;
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t length = data[offset];
    if (offset + 1 + length > data.size()) {
      break;  // a length past the end: what came before stands
    }
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset + 1);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    offset += 1 + length;
    const auto equals = std::find(begin, end, uint8_t{'='});
    std::string key(begin, equals);
    if (key.empty()) {
      continue;  // "=value" or an empty string carries no key (section 6.4)
    }
    std::optional<Data> value;
    if (equals != end) {
      value = Data(equals + 1, end);
    }
    // The first occurrence of a key wins (section 6.4): emplace keeps an existing entry.
    dictionary.emplace(std::move(key), std::move(value));
  }
  return dictionary;
}

// ---- NetService ----

struct NetService::State {
  // Cleared when the NetService goes, on whatever thread that is; everything below it
  // but the delegate and the generation is touched on the main thread only.
  std::atomic<NetService*> owner{nullptr};
  String domain;
  String type;
  String name;
  int32_t port = -1;
  std::shared_ptr<mdns::Engine> engine;

  mutable std::mutex delegateMutex;
  std::weak_ptr<NetServiceDelegate> delegate;
  std::atomic<uint64_t> generation{0};  // advanced by stop(): queued reports are stale

  std::optional<Data> txt;
  std::optional<String> hostName;
  std::vector<std::string> addresses;
  std::unique_ptr<mdns::Operation> resolving;
  std::unique_ptr<mdns::Publication> publishing;

  std::shared_ptr<NetServiceDelegate> currentDelegate() const {
    std::lock_guard lock(delegateMutex);
    return delegate.lock();
  }
  mdns::Engine& theEngine() {
    if (!engine) {
      engine = mdns::Engine::shared();
    }
    return *engine;
  }
  std::optional<mdns::DomainName> instanceName() const {
    auto typeName = serviceTypeName(type, domain);
    if (!typeName) {
      return std::nullopt;
    }
    return typeName->prepending(name.view());
  }
};

namespace {

// Queues a delegate callback; it is dropped if the object stops, goes, or loses its
// delegate before it runs.
template <class State, class Delegate, class Owner>
void queueReport(const std::shared_ptr<State>& state,
                 std::function<void(Delegate&, Owner&)> call) {
  DispatchQueue::main().async([weak = std::weak_ptr<State>(state),
                               generation = state->generation.load(), call = std::move(call)] {
    auto current = weak.lock();
    if (!current || current->generation.load() != generation) {
      return;
    }
    auto* owner = current->owner.load();
    if (owner == nullptr) {
      return;
    }
    if (auto delegate = current->currentDelegate()) {
      call(*delegate, *owner);
    }
  });
}

void report(const std::shared_ptr<NetService::State>& state,
            std::function<void(NetServiceDelegate&, NetService&)> call) {
  queueReport(state, std::move(call));
}

}  // namespace

NetService::NetService(String domain, String type, String name, int32_t port,
                       std::shared_ptr<mdns::Engine> engine)
    : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->domain = std::move(domain);
  state_->type = std::move(type);
  state_->name = std::move(name);
  state_->port = port;
  state_->engine = std::move(engine);
}

NetService::NetService(String domain, String type, String name,
                       std::shared_ptr<mdns::Engine> engine)
    : NetService(std::move(domain), std::move(type), std::move(name), -1, std::move(engine)) {}

NetService::~NetService() {
  state_->owner = nullptr;
  ++state_->generation;
  // The engine's operations end on the main thread (a publication says goodbye), and
  // are taken there too: a step queued before may be using them right now.
  onMain([state = state_] {
    state->resolving.reset();
    state->publishing.reset();
  });
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) {
  std::lock_guard lock(state_->delegateMutex);
  state_->delegate = std::move(delegate);
}

std::shared_ptr<NetServiceDelegate> NetService::delegate() const {
  return state_->currentDelegate();
}

const String& NetService::domain() const {
  return state_->domain;
}
const String& NetService::type() const {
  return state_->type;
}
const String& NetService::name() const {
  return state_->name;
}
int32_t NetService::port() const {
  return state_->port;
}
std::optional<String> NetService::hostName() const {
  return state_->hostName;
}
std::vector<std::string> NetService::addresses() const {
  return state_->addresses;
}
std::optional<Data> NetService::txtRecordData() const {
  return state_->txt;
}

bool NetService::setTXTRecord(const std::optional<Data>& data) {
  if (data) {
    // Every string must end within the data (RFC 6763 section 6.1).
    size_t offset = 0;
    while (offset < data->size()) {
      offset += size_t{(*data)[offset]} + 1;
    }
    if (offset != data->size() || data->size() > 0xFFFF) {
      return false;
    }
  }
  state_->txt = data;
  if (state_->publishing) {
    state_->publishing->setText(data ? std::string(data->begin(), data->end()) : std::string());
  }
  return true;
}

void NetService::resolve(double timeoutSeconds) {
  auto state = state_;
  if (state->resolving || state->publishing) {
    report(state, [](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotResolve(s, NetServiceError{activityInProgress});
    });
    return;
  }
  auto instance = state->instanceName();
  if (!instance) {
    report(state, [](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotResolve(s, NetServiceError{badArgumentError});
    });
    return;
  }
  std::weak_ptr<State> weak = state;
  state->resolving = state->theEngine().resolve(
      *instance, timeoutSeconds, [weak](std::optional<mdns::ResolvedService> result) {
        auto current = weak.lock();
        if (!current) {
          return;
        }
        current->resolving.reset();
        if (!result) {
          report(current, [](NetServiceDelegate& d, NetService& s) {
            d.netServiceDidNotResolve(s, NetServiceError{timeoutError});
          });
          return;
        }
        current->hostName = String(result->hostName.toString());
        current->port = result->port;
        current->txt = Data(result->txt.begin(), result->txt.end());
        current->addresses.clear();
        for (const auto& address : result->addresses) {
          current->addresses.push_back(address.toString());
        }
        report(current,
               [](NetServiceDelegate& d, NetService& s) { d.netServiceDidResolveAddress(s); });
      });
  if (!state->resolving) {
    report(state, [](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotResolve(s, NetServiceError{unknownError});
    });
  }
}

void NetService::publish() {
  auto state = state_;
  if (state->resolving || state->publishing) {
    report(state, [](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotPublish(s, NetServiceError{activityInProgress});
    });
    return;
  }
  auto typeName = serviceTypeName(state->type, state->domain);
  if (!typeName || !state->instanceName() || state->port < 0 || state->port > 0xFFFF) {
    report(state, [](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotPublish(s, NetServiceError{badArgumentError});
    });
    return;
  }
  mdns::ServiceSpec spec;
  spec.instanceLabel = state->name.utf8();
  spec.type = *typeName;
  spec.port = static_cast<uint16_t>(state->port);
  if (state->txt) {
    spec.txt.assign(state->txt->begin(), state->txt->end());
  }
  std::weak_ptr<State> weak = state;
  state->publishing = state->theEngine().publish(std::move(spec), [weak](const std::string& label) {
    auto current = weak.lock();
    if (!current) {
      return;
    }
    // The label is our own name or a rename of it: valid UTF-8.
    current->name = String(label);
    report(current, [](NetServiceDelegate& d, NetService& s) { d.netServiceDidPublish(s); });
  });
  if (!state->publishing) {
    report(state, [](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotPublish(s, NetServiceError{unknownError});
    });
  }
}

void NetService::stop() {
  auto state = state_;
  ++state->generation;
  onMain([state] {
    const bool wasRunning = state->resolving || state->publishing;
    state->resolving.reset();
    state->publishing.reset();
    auto* owner = state->owner.load();
    if (wasRunning && owner != nullptr) {
      if (auto delegate = state->currentDelegate()) {
        delegate->netServiceDidStop(*owner);
      }
    }
  });
}

// ---- NetServiceBrowser ----

struct NetServiceBrowser::State {
  // As NetService::State::owner: the rest is the main thread's.
  std::atomic<NetServiceBrowser*> owner{nullptr};
  std::shared_ptr<mdns::Engine> engine;
  mutable std::mutex delegateMutex;
  std::weak_ptr<NetServiceBrowserDelegate> delegate;
  std::atomic<uint64_t> generation{0};

  String type;
  String domain;
  std::unique_ptr<mdns::Operation> browsing;
  std::unordered_map<mdns::DomainName, std::shared_ptr<NetService>, mdns::DomainNameHash> found;
  struct Event {
    std::shared_ptr<NetService> service;
    bool added;
  };
  std::vector<Event> queued;

  std::shared_ptr<NetServiceBrowserDelegate> currentDelegate() const {
    std::lock_guard lock(delegateMutex);
    return delegate.lock();
  }
};

namespace {

void reportBrowser(const std::shared_ptr<NetServiceBrowser::State>& state,
                   std::function<void(NetServiceBrowserDelegate&, NetServiceBrowser&)> call) {
  queueReport(state, std::move(call));
}

}  // namespace

NetServiceBrowser::NetServiceBrowser(std::shared_ptr<mdns::Engine> engine)
    : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->engine = std::move(engine);
}

NetServiceBrowser::~NetServiceBrowser() {
  state_->owner = nullptr;
  ++state_->generation;
  onMain([state = state_] {
    state->browsing.reset();
    state->found.clear();
    state->queued.clear();
  });
}

void NetServiceBrowser::setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
  std::lock_guard lock(state_->delegateMutex);
  state_->delegate = std::move(delegate);
}

std::shared_ptr<NetServiceBrowserDelegate> NetServiceBrowser::delegate() const {
  return state_->currentDelegate();
}

void NetServiceBrowser::searchForServices(const String& type, const String& domain) {
  auto state = state_;
  const auto fail = [&](int64_t code) {
    reportBrowser(state, [code](NetServiceBrowserDelegate& d, NetServiceBrowser& b) {
      d.netServiceBrowserDidNotSearch(b, NetServiceError{code});
    });
  };
  if (state->browsing) {
    fail(NetService::activityInProgress);
    return;
  }
  auto typeName = serviceTypeName(type, domain);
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
        std::shared_ptr<NetService> service;
        if (added) {
          if (current->found.contains(instance)) {
            return;
          }
          service = std::make_shared<NetService>(current->domain, current->type,
                                                 String(instance.firstLabel()), current->engine);
          current->found.emplace(instance, service);
        } else {
          auto it = current->found.find(instance);
          if (it == current->found.end()) {
            return;
          }
          service = std::move(it->second);
          current->found.erase(it);
        }
        // Reports of one batch go out together, moreComing set on all but the last.
        const bool first = current->queued.empty();
        current->queued.push_back(State::Event{std::move(service), added});
        if (first) {
          reportBrowser(current, [weak](NetServiceBrowserDelegate&, NetServiceBrowser& b) {
            auto self = weak.lock();
            if (!self) {
              return;
            }
            auto batch = std::move(self->queued);
            self->queued.clear();
            const uint64_t generation = self->generation.load();
            for (size_t i = 0; i < batch.size(); ++i) {
              // A callback may stop the browser or clear the delegate: then nothing more.
              auto delegate = self->currentDelegate();
              if (!delegate || self->generation.load() != generation ||
                  self->owner.load() == nullptr) {
                return;
              }
              const bool moreComing = i + 1 < batch.size();
              if (batch[i].added) {
                delegate->netServiceBrowserDidFind(b, batch[i].service, moreComing);
              } else {
                delegate->netServiceBrowserDidRemove(b, batch[i].service, moreComing);
              }
            }
          });
        }
      });
  if (!state->browsing) {
    fail(NetService::unknownError);
  }
}

void NetServiceBrowser::stop() {
  auto state = state_;
  ++state->generation;
  onMain([state] {
    const bool wasRunning = state->browsing != nullptr;
    state->browsing.reset();
    state->found.clear();
    state->queued.clear();
    auto* owner = state->owner.load();
    if (wasRunning && owner != nullptr) {
      if (auto delegate = state->currentDelegate()) {
        delegate->netServiceBrowserDidStopSearch(*owner);
      }
    }
  });
}

}  // namespace mox
