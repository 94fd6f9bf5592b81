#pragma once
// Every packet put on a simulated link, decoded, with the virtual time it went out at:
// what the engine tests look at to see what was said on the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/MulticastDNS/Message.h"
#include "Platform/MulticastDNS/SimulatedLink.h"

namespace mox::mdns::test {

struct Sent {
  double at;  // seconds of virtual time
  Message message;
  PacketSource from;
  std::optional<Endpoint> to;  // unicast only
};

class PacketLog {
 public:
  // Records what `link` carries from now on; a packet that does not decode fails the test.
  PacketLog(SimulatedLink& link, const ManualMainQueue& queue) : link_(link) {
    link_.setTap([this, &queue](std::span<const uint8_t> packet, const PacketSource& from,
                                const std::optional<Endpoint>& to) {
      auto decoded = decode(packet);
      if (!decoded) {
        ADD_FAILURE() << "undecodable packet on the link: " << describe(decoded.error());
        return;
      }
      packets_.push_back(Sent{queue.elapsed(), decoded.message(), from, to});
    });
  }
  ~PacketLog() { link_.setTap({}); }
  PacketLog(const PacketLog&) = delete;
  PacketLog& operator=(const PacketLog&) = delete;

  bool any(const std::function<bool(const Sent&)>& predicate) const {
    return std::any_of(packets_.begin(), packets_.end(), predicate);
  }

  auto begin() const { return packets_.begin(); }
  auto end() const { return packets_.end(); }
  size_t size() const { return packets_.size(); }
  bool empty() const { return packets_.empty(); }
  const Sent& operator[](size_t i) const { return packets_[i]; }
  void clear() { packets_.clear(); }

 private:
  SimulatedLink& link_;
  std::vector<Sent> packets_;
};

}  // namespace mox::mdns::test
