#include "Platform/Foundation/URL.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <limits>

namespace mox {

namespace {

// The port grammar is any run of digits; one that does not fit is no usable port.
std::optional<int64_t> parsePort(std::string_view digits, bool& overflow) {
  if (digits.empty()) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char digit : digits) {
    const int64_t d = digit - '0';
    if (value > (std::numeric_limits<int64_t>::max() - d) / 10) {
      overflow = true;
      return std::nullopt;
    }
    value = value * 10 + d;
  }
  return value;
}

// Decoded components are bytes; text that is not UTF-8 is kept visible as U+FFFD
// rather than dropped, so a present component never reads as absent.
String lossy(std::string_view bytes) {
  return String(bytes);
}

}  // namespace

std::optional<URL> URL::fromString(const String& string) {
  const auto parsed = boost::urls::parse_uri(string.view());
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view& u = *parsed;
  // RFC 3986 section 3.3: after an authority the path is empty or begins with "/".
  // Boost.URL 1.81 ends the authority at the first character it cannot take and reads
  // the rest as the path ("https://h:44a/" gives port 44 and path "a/";
  // "https://u@p@h/" gives host "p"); such text is no URL.
  if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/') {
    return std::nullopt;
  }
  URL url(string);

  url.scheme_ = lossy(u.scheme());

  if (u.has_authority()) {
    if (u.host_type() != boost::urls::host_type::none) {
      // IPv6 and future literals come without their brackets.
      std::string host = u.host_address();
      if (!host.empty()) {
        url.host_ = lossy(host);
      }
    }
    bool overflow = false;
    url.port_ = u.has_port() ? parsePort(u.port(), overflow) : std::nullopt;
    if (overflow) {
      return std::nullopt;
    }
    if (u.has_userinfo()) {
      url.user_ = lossy(u.user());
      if (u.has_password()) {
        url.password_ = lossy(u.password());
      }
    }
  }

  if (u.has_query()) {
    url.query_ = lossy(u.encoded_query());
  }
  if (u.has_fragment()) {
    url.fragment_ = lossy(u.encoded_fragment());
  }

  std::string path = u.path();
  if (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  url.path_ = lossy(path);
  return url;
}

}  // namespace mox
