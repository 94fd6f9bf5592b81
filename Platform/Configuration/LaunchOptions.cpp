#include "Platform/Configuration/LaunchOptions.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "Platform/Configuration/URIParsing.h"

namespace mox {

namespace {

constexpr LaunchOption kOptions[] = {
    {"web-dir", "MOX_WEB_DIR", LaunchOptionKind::kFolder, true,
     "load the web application from this folder (default: the one installed with the app)"},
    {"server-url", "MOX_SERVER_URL", LaunchOptionKind::kServerURL, true,
     "load it from a server instead (https, or plain http on a loopback address); other "
     "origins never load inside the app"},
    {"allow-insecure-server", "MOX_ALLOW_INSECURE_SERVER", LaunchOptionKind::kSwitch, true,
     "accept a plain http server URL (development only)"},
    {"console", "MOX_CONSOLE", LaunchOptionKind::kSwitch, true,
     "copy the page's console messages to standard error"},
    {"kiosk", "MOX_KIOSK", LaunchOptionKind::kSwitch, true,
     "full screen for a venue: no decorations, no closing, no context menu, no external "
     "links, no screen blanking"},
    {"idle-reset-minutes", "MOX_IDLE_RESET_MINUTES", LaunchOptionKind::kMinutes, true,
     "back to the start page after this many minutes without input (0: never)"},
    {"mdns-interfaces", "MOX_MDNS_INTERFACES", LaunchOptionKind::kInterfaceList, false,
     "the network interfaces used for room discovery (default: every multicast-capable one)"},
    {"screenshot-dir", "MOX_SCREENSHOT_DIR", LaunchOptionKind::kFolder, false,
     "save a picture of each window in this folder every few seconds"},
    {"screenshot-interval", "MOX_SCREENSHOT_INTERVAL", LaunchOptionKind::kSeconds, false,
     "seconds between those pictures (default 5)"},
};

std::optional<long> wholeNumber(std::string_view text, long low, long high) {
  long value = 0;
  const auto* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || rest != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool isInterfaceName(std::string_view name) {
  // The kernel's names: at most 15 bytes; we accept the characters they are made of.
  if (name.empty() || name.size() > 15) {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == '@';
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The scheme of an absolute http or https URL with a host, in lower case, or nothing.
std::optional<std::string> webSchemeOf(const std::optional<boost::urls::url_view>& parsed) {
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) {
    return std::nullopt;
  }
  std::string scheme = lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") {
    return std::nullopt;
  }
  return scheme;
}

bool isServerURL(std::string_view text) {
  return webSchemeOf(parseAbsoluteURI(text)).has_value();
}

// Loopback addresses: development servers on this machine, which no one on the venue's
// network can intercept. Only what never reaches a resolver counts: an IPv4 literal in
// 127.0.0.0/8, the IPv6 literal ::1, or the name localhost itself. Any other name, even one
// that starts like a loopback address or ends in ".localhost", is looked up and may lead
// anywhere; short and hexadecimal IPv4 forms (127.1, 0x7f000001) are names to the URL's
// grammar and are refused with them.
bool isLoopbackHost(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return lower(url.encoded_host()) == "localhost";
    default:
      return false;
  }
}

}  // namespace

std::span<const LaunchOption> launchOptions() {
  return kOptions;
}

const LaunchOption* findLaunchOption(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

std::optional<std::string> checkLaunchValue(const LaunchOption& option, std::string_view value,
                                            LaunchValueSource source) {
  switch (option.kind) {
    case LaunchOptionKind::kFolder: {
      const std::filesystem::path folder(value);
      std::error_code error;
      if (value.empty() || (source == LaunchValueSource::kFile && !folder.is_absolute()) ||
          !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
      }
      return std::string(value);
    }
    case LaunchOptionKind::kServerURL:
      return isServerURL(value) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kSwitch:
      // The forms a GLib key file reads as booleans.
      if (value == "true" || value == "1") {
        return "true";
      }
      if (value == "false" || value == "0") {
        return "false";
      }
      return std::nullopt;
    case LaunchOptionKind::kMinutes:
      return wholeNumber(value, 0, 1440) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kSeconds:
      return wholeNumber(value, 1, 3600) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kInterfaceList: {
      if (value.empty()) {
        return std::nullopt;
      }
      std::string_view rest = value;
      while (true) {
        const auto comma = rest.find(',');
        if (!isInterfaceName(rest.substr(0, comma))) {
          return std::nullopt;
        }
        if (comma == std::string_view::npos) {
          return std::string(value);
        }
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return std::nullopt;
}

std::string allowedLaunchValues(const LaunchOption& option, LaunchValueSource source) {
  switch (option.kind) {
    case LaunchOptionKind::kFolder:
      return source == LaunchValueSource::kFile ? "the absolute path of an existing folder"
                                                : "the path of an existing folder";
    case LaunchOptionKind::kServerURL:
      return "an absolute http or https URL with a host, such as https://venue.example/app/";
    case LaunchOptionKind::kSwitch:
      return "true or false";
    case LaunchOptionKind::kMinutes:
      return "a whole number of minutes from 0 (never) to 1440";
    case LaunchOptionKind::kSeconds:
      return "a whole number of seconds from 1 to 3600";
    case LaunchOptionKind::kInterfaceList:
      return "network interface names separated by commas, such as eth0,wlan0";
  }
  return {};
}

std::optional<std::string> serverURLRefusal(std::string_view url, bool allowInsecure) {
  auto parsed = parseAbsoluteURI(url);
  auto scheme = webSchemeOf(parsed);
  if (!scheme) {
    return "it is not an absolute http or https URL with a host";
  }
  if (*scheme == "http" && !isLoopbackHost(*parsed) && !allowInsecure) {
    return "it is plain http off this machine, which anyone on the network can read and "
           "change";
  }
  return std::nullopt;
}

std::string_view acceptedServerURLs() {
  return "https; plain http only on a loopback address (127.0.0.0/8, ::1, localhost), or "
         "anywhere with --allow-insecure-server (a test network only)";
}

}  // namespace mox
