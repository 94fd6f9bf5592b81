/*
 * Resolves and publishes one DNS-SD service instance through a multicast DNS engine. The fields,
 * the handles of running work and the delegate slot sit in a shared State; engine callbacks reach
 * it through weak pointers, store their results there and then queue the delegate call. resolve
 * and publish exclude each other, since each refuses to start while either handle is set, and stop
 * or destruction clears both. Failures to start are also reported to the delegate, not to the
 * caller.
 */
#include "Platform/Foundation/NetService.h"

#include "Platform/Foundation/NetServiceDelegateSlot.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/Names.h"

namespace mox {

// Shared rather than owned outright: the closures given to stop and ownerGone hold a reference, so
// the State can outlive its NetService until they are done.
struct NetService::State : NetServiceDelegateSlot<NetService, NetServiceDelegate> {
  using NetServiceDelegateSlot::NetServiceDelegateSlot;

  String domain;
  String type;
  String name;
  int32_t port = -1;
  std::shared_ptr<mdns::Engine> engine;

  std::optional<Data> txt;
  std::optional<String> hostName;
  std::vector<std::string> addresses;
  std::unique_ptr<mdns::Operation> resolving;
  std::unique_ptr<mdns::Publication> publishing;

  mdns::Engine& theEngine() {
    if (!engine) {
      engine = mdns::Engine::shared();
    }
    return *engine;
  }
  std::optional<mdns::DomainName> typeName() const {
    return mdns::names::serviceType(type.view(), domain.view());
  }
  // Gives nothing whenever typeName does. publish calls it just to test the name.
  std::optional<mdns::DomainName> instanceName() const {
    auto service = typeName();
    if (!service) {
      return std::nullopt;
    }
    return mdns::names::instanceName(name.utf8(), *service);
  }
  bool isRunning() const { return resolving || publishing; }
  // Ends what runs; true when something did.
  bool end() {
    // Read before the resets, which would make it false.
    const bool wasRunning = isRunning();
    resolving.reset();
    publishing.reset();
    return wasRunning;
  }
};

NetService::NetService(String domain, String type, String name, int32_t port,
                       std::shared_ptr<mdns::Engine> engine)
    : state_(std::make_shared<State>(*this)) {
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
  state_->ownerGone([state = state_] { state->end(); });
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) {
  state_->setDelegate(std::move(delegate));
}

std::shared_ptr<NetServiceDelegate> NetService::delegate() const {
  return state_->delegate();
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
  if (data && !TXTRecord::isWellFormed(*data)) {
    return false;
  }
  state_->txt = data;
  if (state_->publishing) {
    // Clearing the record hands the publication an empty string. When nothing is published, txt
    // simply waits for the next publish.
    state_->publishing->setText(data ? std::string(data->begin(), data->end()) : std::string());
  }
  return true;
}

void NetService::resolve(double timeoutSeconds) {
  // The local reference keeps the State alive for the whole call.
  auto state = state_;
  const auto fail = [&](int64_t code) {
    state->queue([code](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotResolve(s, NetServiceError{code});
    });
  };
  if (state->isRunning()) {
    fail(activityInProgress);
    return;
  }
  auto instance = state->instanceName();
  if (!instance) {
    fail(badArgumentError);
    return;
  }
  // A strong pointer in the callback could form a cycle, since the State owns the operation the
  // callback is given to.
  std::weak_ptr<State> weak = state;
  state->resolving = state->theEngine().resolve(
      *instance, timeoutSeconds, [weak](std::optional<mdns::ResolvedService> result) {
        auto current = weak.lock();
        if (!current) {
          return;
        }
        // Cleared on both outcomes, so isRunning() no longer blocks a new resolve or publish when
        // the delegate hears of the result.
        current->resolving.reset();
        if (!result) {
          current->queue([](NetServiceDelegate& d, NetService& s) {
            d.netServiceDidNotResolve(s, NetServiceError{timeoutError});
          });
          // Host name, port, record and addresses from an earlier successful resolve stay as they
          // were.
          return;
        }
        current->hostName = String(result->hostName.toString());
        // port and txt are the same fields publish reads, so a later publish uses the resolved
        // values unless setTXTRecord replaces the record.
        current->port = result->port;
        current->txt = Data(result->txt.begin(), result->txt.end());
        // Without this, resolving again would append to the addresses of the previous result.
        current->addresses.clear();
        for (const auto& address : result->addresses) {
          current->addresses.push_back(address.toString());
        }
        current->queue(
            [](NetServiceDelegate& d, NetService& s) { d.netServiceDidResolveAddress(s); });
      });
  if (!state->resolving) {
    fail(unknownError);
  }
}

void NetService::publish() {
  auto state = state_;
  const auto fail = [&](int64_t code) {
    state->queue([code](NetServiceDelegate& d, NetService& s) {
      d.netServiceDidNotPublish(s, NetServiceError{code});
    });
  };
  if (state->isRunning()) {
    fail(activityInProgress);
    return;
  }
  auto typeName = state->typeName();
  // Port 0 passes, while 65536 and the -1 left by the shorter constructor are refused. This check
  // keeps the narrowing to uint16_t below from changing the number.
  if (!typeName || !state->instanceName() || state->port < 0 || state->port > 0xFFFF) {
    fail(badArgumentError);
    return;
  }
  mdns::ServiceDescription description;
  description.instanceLabel = state->name.utf8();
  description.type = *typeName;
  description.port = static_cast<uint16_t>(state->port);
  if (state->txt) {
    description.txt.assign(state->txt->begin(), state->txt->end());
  }
  std::weak_ptr<State> weak = state;
  state->publishing =
      state->theEngine().publish(std::move(description), [weak](const std::string& label) {
        auto current = weak.lock();
        if (!current) {
          return;
        }
        // The label is our own name or a rename of it: valid UTF-8.
        current->name = String(label);
        // Unlike resolving, publishing stays set after its callback, because the service remains
        // published until stop. A later publish starts from the name stored here, renamed or not.
        current->queue([](NetServiceDelegate& d, NetService& s) { d.netServiceDidPublish(s); });
      });
  if (!state->publishing) {
    fail(unknownError);
  }
}

void NetService::stop() {
  // The result of end tells the slot whether anything was running, and so whether there is a stop
  // to report.
  state_->stop([state = state_] { return state->end(); },
               [](NetServiceDelegate& d, NetService& s) { d.netServiceDidStop(s); });
}

}  // namespace mox
