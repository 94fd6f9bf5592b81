#pragma once
// The room address rules of the room discovery plug-in: which texts are room addresses,
// and the DNS-SD instance name under which a room is advertised.
//
// Pure functions: no state, any thread. They never throw: bad input gives false or the
// fallback label. The queue host is fixed when the library is built (MOX_QUEUE_HOST).
#include <string_view>

#include "Platform/Foundation/String.h"

namespace mox {

class MoxRoomAddress {
 public:
  // The label when a room name leaves nothing.
  static constexpr std::string_view fallbackRoomName = "Mox Karaoke";
  // A DNS label holds at most 63 bytes (RFC 1035 section 2.3.4).
  static constexpr size_t maxLabelBytes = 63;

  // The host name of the venue's queue web service, as built in.
  static const String& queueHost();

  // True when `text` is an https URL on exactly the queue host, with no port, user,
  // password, query or fragment, whose path (percent-decoded, trailing slash removed) is
  // one room slug: "/" then 3 to 48 of a-z, 0-9 and "-", first and last not "-".
  // Nothing is case-folded or trimmed, and the address is never rewritten.
  static bool valid(const String& text);

  // The service label for a room name: "." and every control or format character become
  // "-", white space is trimmed from both ends, the text is cut after the last whole
  // user-perceived character that fits in 63 UTF-8 bytes and trimmed again; when nothing
  // is left, "Mox Karaoke". Never empty.
  static String serviceLabel(const String& name);
};

}  // namespace mox
