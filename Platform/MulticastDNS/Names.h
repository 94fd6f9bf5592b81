#pragma once
// The names a responder claims, and the next one to try when a name is taken
// (RFC 6762 sections 8 and 9, RFC 6763 section 4).
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/MulticastDNS/DomainName.h"

namespace mox::mdns::names {

const DomainName& localDomain();
// "_services._dns-sd._udp.local.": the service types on the link (RFC 6763 section 9).
const DomainName& serviceEnumeration();

// A DNS-SD service type in a domain ("_name._tcp." + "local.", the local domain when
// `domain` is empty) as one name; nothing unless `type` is a service type (RFC 6763
// section 7) and `domain` a domain other than the root.
std::optional<DomainName> serviceType(std::string_view type, std::string_view domain);

// "<label>.local."; the bare domain when the label cannot form a name.
DomainName hostName(const std::string& label);
// The full name of a service instance; nothing when the label is empty or too long.
std::optional<DomainName> instanceName(const std::string& label, const DomainName& type);

// "Name" -> "Name (2)" -> "Name (3)", within 63 bytes.
std::string nextServiceLabel(const std::string& label);
// "host" -> "host-2" -> "host-3".
std::string nextHostLabel(const std::string& label);

// The conflicts one name met over the last ten seconds. After fifteen of them, the next
// probe waits five seconds, so that two hosts that keep fighting over a name do not
// flood the link (RFC 6762 section 8.1).
class ConflictHistory {
 public:
  // Counts a conflict at `now`; true when probing must now slow down.
  bool noteAndCheckLimit(DispatchTime now);

 private:
  std::deque<DispatchTime> times_;
};

}  // namespace mox::mdns::names
