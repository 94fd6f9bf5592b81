#pragma once
// How many unicast answers one asker gets: at most kPerSecond in any one-second window,
// legacy replies and answers to QU questions alike. A query's source address can be
// forged to any address of the link, and an answer is several times the size of the
// query that draws it: without a bound, anyone could aim our answers at one host. A
// querier that asks more often than this is not being reasonable (RFC 6762 section 5.2
// spaces a querier's repeats at least a second apart); it simply hears nothing more
// within that second. Multicast answers are not limited here (OutgoingQueue keeps a
// record from going out twice within a second on one link).
//
// The askers remembered are bounded too: with kAskers windows open, a new asker is refused
// until one closes. Single-threaded (the main thread); time is passed in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

class UnicastLimit {
 public:
  static constexpr int kPerSecond = 5;
  static constexpr size_t kAskers = 256;

  // Whether an answer may go to `asker` at `now`; counts it when it may.
  bool allow(const IPAddress& asker, DispatchTime now);

 private:
  using Key = std::pair<Family, std::array<uint8_t, 16>>;
  struct Window {
    DispatchTime opened;
    int sent = 0;
  };
  std::map<Key, Window> askers_;
};

}  // namespace mox::mdns
