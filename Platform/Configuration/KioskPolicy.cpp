#include "Platform/Configuration/KioskPolicy.h"

// GCC's flow analysis at -O3 reports null dereferences inside Boost.URL's inlined code
// that cannot happen.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "Platform/Configuration/URIParsing.h"

namespace mox {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::vector<std::string> splitHosts(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (auto item = list.substr(0, comma); !item.empty()) {
      hosts.push_back(lower(item));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

}  // namespace

KioskPolicy KioskPolicy::kiosk(const std::vector<std::string>& browserHosts) {
  KioskPolicy policy;
  policy.kiosk_ = true;
  for (const auto& host : browserHosts) {
    policy.browserHosts_.push_back(lower(host));
  }
  return policy;
}

KioskPolicy KioskPolicy::fromArguments(const std::vector<std::string>& arguments) {
  constexpr std::string_view kHostsOption = "--browser-hosts=";
  bool kiosk = false;
  std::vector<std::string> hosts;
  for (const auto& argument : arguments) {
    if (argument == "--kiosk") {
      kiosk = true;
    } else if (argument.starts_with(kHostsOption)) {
      hosts = splitHosts(std::string_view(argument).substr(kHostsOption.size()));
    }
  }
  return kiosk ? KioskPolicy::kiosk(hosts) : KioskPolicy();
}

bool KioskPolicy::allowsBrowserPage(std::string_view url) const {
  // The one parse of the app's web addresses: "https://127.0.0.1.example/" is no page of
  // the host 127.0.0.1.
  auto parsed = parseAbsoluteURI(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
    return false;
  }
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return false;
  }
  // A user name in the address ("https://menu.venue.example@elsewhere/") is a way to make
  // one host look like another; a kiosk's guest has no use for it.
  if (kiosk_ && parsed->has_userinfo()) {
    return false;
  }
  return !kiosk_ || hostMatches(lower(parsed->encoded_host()), browserHosts_);
}

bool hostMatches(std::string_view host, const std::vector<std::string>& patterns) {
  if (host.ends_with('.')) {
    host.remove_suffix(1);  // the root's dot: "menu.venue.example." is the same host
  }
  for (const auto& pattern : patterns) {
    if (pattern.starts_with("*.")) {
      const std::string_view domain = std::string_view(pattern).substr(1);  // ".venue.example"
      if (host.size() > domain.size() && host.ends_with(domain)) {
        return true;
      }
    } else if (host == pattern) {
      return true;
    }
  }
  return false;
}

}  // namespace mox
