#pragma once
// A DNS-SD service to publish: what the engine is given and the responder announces.
#include <cstdint>
#include <string>

#include "Platform/MulticastDNS/DomainName.h"

namespace mox::mdns {

struct ServiceDescription {
  std::string instanceLabel;  // "Room 1" (one label, UTF-8)
  DomainName type;            // "_mox-karaoke._tcp.local."
  uint16_t port = 0;
  std::string txt;  // TXT rdata (length-prefixed strings)
};

}  // namespace mox::mdns
