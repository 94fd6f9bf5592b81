#pragma once
// What the querier and the responder need from their engine: the clock, randomness,
// the interfaces and a way to send. Everything runs on the main thread.
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

class Context {
 public:
  virtual ~Context() = default;
  virtual DispatchTime now() const = 0;
  // Uniform in [low, high).
  virtual double random(double low, double high) = 0;
  virtual const std::vector<Interface>& interfaces() const = 0;
  virtual void sendMulticast(std::span<const uint8_t> packet, uint32_t interfaceIndex,
                             Family family) = 0;
  virtual void sendUnicast(std::span<const uint8_t> packet, const Endpoint& destination,
                           uint32_t interfaceIndex) = 0;
};

// The families to send on for an interface: those it has addresses of (both when none).
std::vector<Family> familiesOf(const Interface& interface);

inline DispatchTime never() {
  return DispatchTime{std::chrono::nanoseconds::max()};
}

}  // namespace mox::mdns
