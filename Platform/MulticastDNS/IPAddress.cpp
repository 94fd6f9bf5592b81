// Textual forms of the transport's addresses.
#include <arpa/inet.h>

#include <cstring>

#include "Platform/MulticastDNS/Transport.h"

namespace mox::mdns {

// inet_ntop reads 4 or 16 bytes depending on the family. The buffer is sized for the longest IPv6
// text with its terminator, so IPv4 always fits.
std::string IPAddress::toString() const {
  char text[INET6_ADDRSTRLEN] = {};
  const int af = family == Family::v4 ? AF_INET : AF_INET6;
  if (inet_ntop(af, bytes.data(), text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

std::optional<IPAddress> IPAddress::parse(const std::string& text) {
  IPAddress address;
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
    address.family = Family::v4;
    return address;
  }
  if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.family = Family::v6;
    return address;
  }
  return std::nullopt;
}

}  // namespace mox::mdns
