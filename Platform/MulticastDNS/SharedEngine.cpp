// The process's engine on the system's sockets. Kept apart so that the engine, its tests,
// benchmarks and fuzzers build without the socket layer.
#include <mutex>

#include "Platform/MulticastDNS/Engine.h"
#include "Platform/MulticastDNS/System/SystemTransport.h"

namespace mox::mdns {

namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Engine>& sharedSlot() {
  static std::shared_ptr<Engine> engine;
  return engine;
}

}  // namespace

std::shared_ptr<Engine> Engine::shared() {
  // The main queue's back end must outlive this engine, whose destruction at exit says
  // goodbye and reads the clock: statics die in the reverse order of their creation.
  DispatchQueue::mainBackend();
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot) {
    slot = create(makeSystemTransport());
  }
  return slot;
}

std::shared_ptr<Engine> Engine::setShared(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(sharedMutex());
  sharedSlot().swap(engine);
  return engine;
}

}  // namespace mox::mdns
