#pragma once
// URIs as the web engine reads them, parsed with Boost.URL: the one parse behind the
// server URL rule, the app's origin and the plug-ins' web addresses.
//
// Boost.URL 1.81 reads "http://127.0.0.1.example/" as the host 127.0.0.1 followed by the
// path ".example/": a name that begins like an IPv4 address loses its tail, and a foreign
// site would pass for the address it starts with. After an authority a path is empty or
// begins with '/', so such a parse is refused as no URI at all.
#include <boost/url/parse.hpp>
#include <optional>
#include <string_view>

namespace mox {

// A URI with a scheme, with or without a fragment, or nothing.
inline std::optional<boost::urls::url_view> parseURI(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    return std::nullopt;
  }
  const auto path = parsed->encoded_path();
  if (parsed->has_authority() && !path.empty() && path.front() != '/') {
    return std::nullopt;
  }
  return *parsed;
}

// The same, without a fragment.
inline std::optional<boost::urls::url_view> parseAbsoluteURI(std::string_view text) {
  auto parsed = parseURI(text);
  if (!parsed || parsed->has_fragment()) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace mox
