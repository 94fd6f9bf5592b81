#pragma once
// The real link: UDP multicast sockets on 224.0.0.251 and ff02::fb, port 5353, on every
// multicast-capable interface, or on those named in MOX_MDNS_INTERFACES (comma-separated),
// joining interfaces as they appear and leaving those that go. Runs on the GLib main context.
#include <memory>

#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

std::unique_ptr<Transport> makeSystemTransport();

}  // namespace mox::mdns
