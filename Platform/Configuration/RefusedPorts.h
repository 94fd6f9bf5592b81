#pragma once
// Ports a web engine will not connect to, because other protocols (mail, ssh, printing,
// chat) listen there and a page could speak to them. The engine gives no error for these:
// it shows a blank document instead, as if a page had loaded. The list is the web's common
// one. Any thread.
#include <algorithm>
#include <array>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>

namespace mox {

inline constexpr std::array<std::uint16_t, 83> kPortsWebEnginesRefuse = {
    0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
    37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,
    110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,
    427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,
    563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045,
    4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

// The port `url` names when it is one of them; nothing for a port the engine connects to
// or none written (the scheme's own).
inline std::optional<std::uint16_t> refusedPort(const boost::urls::url_view& url) {
  if (!url.has_port()) {
    return std::nullopt;
  }
  const std::uint16_t port = url.port_number();
  if (std::ranges::find(kPortsWebEnginesRefuse, port) == kPortsWebEnginesRefuse.end()) {
    return std::nullopt;
  }
  return port;
}

}  // namespace mox
