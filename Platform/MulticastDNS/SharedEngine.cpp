// The process's engine on the system's sockets. Kept apart so that the engine, its tests,
// benchmarks and fuzzers build without the socket layer.
#include "Platform/Dispatch/SharedSlot.h"
#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/System/SystemTransport.h"

namespace mox::mdns {

namespace {

SharedSlot<Engine>& sharedSlot() {
  static SharedSlot<Engine> slot;
  return slot;
}

}  // namespace

std::shared_ptr<Engine> Engine::shared() {
  // The main queue's back end must outlive this engine, whose destruction at exit says
  // goodbye and reads the clock: statics die in the reverse order of their creation.
  DispatchQueue::mainBackend();
  return sharedSlot().get([] { return create(makeSystemTransport()); });
}

std::shared_ptr<Engine> Engine::setShared(std::shared_ptr<Engine> engine) {
  return sharedSlot().replace(std::move(engine));
}

}  // namespace mox::mdns
