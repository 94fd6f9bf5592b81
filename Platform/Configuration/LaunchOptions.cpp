/*
 * Decides which texts are acceptable values for the app's settings, and words the explanation when
 * one is not. A table entry, reached through launchOptions or findLaunchOption, goes with the raw
 * text and its source to checkLaunchValue, which picks a test by the entry's kind and returns the
 * normal form or nothing; allowedLaunchValues describes the same kind and source in words. A
 * server URL is judged in two stages: checkLaunchValue looks at its form alone, serverURLRefusal
 * at its transport and port. The table is constant, so results depend on the arguments, except
 * that folders are looked up on disk and messages are translated.
 */
#include "Platform/Configuration/LaunchOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Platform/Configuration/RefusedPorts.h"
#include "Platform/Configuration/URIParsing.h"
#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

// Names must stay unique, since findLaunchOption returns the first match and a second row of that
// name could not be reached. Limits and defaults quoted in the help are plain text, tied to no
// check, so change them together with the code they describe.
constexpr LaunchOption kOptions[] = {
    {"web-dir", "MOX_WEB_DIR", LaunchOptionKind::kFolder, true,
     N_("load the web application from this folder (default: the one installed with the app)")},
    {"server-url", "MOX_SERVER_URL", LaunchOptionKind::kServerURL, true,
     N_("load it from a server instead (https, or plain http on a loopback address); other "
        "origins never load inside the app")},
    {"allow-insecure-server", "MOX_ALLOW_INSECURE_SERVER", LaunchOptionKind::kSwitch, true,
     N_("accept a plain http server URL (development only)")},
    {"console", "MOX_CONSOLE", LaunchOptionKind::kSwitch, true,
     N_("copy the page's console messages to standard error")},
    {"inspector", "MOX_INSPECTOR", LaunchOptionKind::kSwitch, true,
     N_("let WebKit's web inspector open on the app's page (Ctrl+Shift+I, the context menu); "
        "refused in a kiosk, where a guest could run any script with the app's plug-ins")},
    {"kiosk", "MOX_KIOSK", LaunchOptionKind::kSwitch, true,
     N_("full screen for a venue: no decorations, no closing, no context menu, no external "
        "links, no screen blanking")},
    {"idle-reset-minutes", "MOX_IDLE_RESET_MINUTES", LaunchOptionKind::kMinutes, true,
     N_("back to the start page after this many minutes without input (0: never)")},
    {"mdns-interfaces", "MOX_MDNS_INTERFACES", LaunchOptionKind::kInterfaceList, false,
     N_("the network interfaces used for room discovery (default: every multicast-capable one)")},
    {"screenshot-dir", "MOX_SCREENSHOT_DIR", LaunchOptionKind::kFolder, false,
     N_("save a picture of each window in this folder every few seconds")},
    {"screenshot-interval", "MOX_SCREENSHOT_INTERVAL", LaunchOptionKind::kSeconds, false,
     N_("seconds between those pictures (default 5)")},
    {"browser-hosts", "MOX_BROWSER_HOSTS", LaunchOptionKind::kHostList, true,
     N_("the hosts the in-app browser may show in a kiosk, such as menu.venue.example or "
        "*.venue.example (default: none, and a kiosk opens no browser)")},
};

// The number must fill the whole text: for "15m" from_chars stops at the "m", short of the end,
// and the value is refused. Leading spaces and a plus sign are refused too, and a number too large
// for long comes back as an error, not a wrapped value.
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
  // A space is not among these characters, so "eth0, wlan0" fails on its second item, " wlan0".
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == '@';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// A host name (letters, digits, hyphens, dots), optionally "*." before a domain of two
// labels or more: "*.example" alone would match a whole top-level domain.
bool isHostPattern(std::string_view pattern) {
  std::string_view host = pattern;
  const bool wildcard = host.starts_with("*.");
  if (wildcard) {
    host.remove_prefix(2);
  }
  // 253 is the longest a DNS name can be in text form; it is measured without the "*." prefix. The
  // dot tests rule out empty labels, as in ".example", "venue..example" or "venue.example.".
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    // With no colon or slash allowed, an item with a port or a path, such as "venue.example:8080",
    // is refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) {
      return false;
    }
  }
  // The dot is required only after a wildcard: plain "localhost" passes, "*.localhost" does not.
  return !wildcard || host.find('.') != std::string_view::npos;
}

// Whether every comma-separated item of `value` passes `check`.
template <typename Check>
bool everyItem(std::string_view value, Check check) {
  if (value.empty()) {
    return false;
  }
  while (true) {
    const auto comma = value.find(',');
    // Without a comma left, substr takes the whole remainder. A stray comma yields an empty item,
    // which both name checks refuse: "eth0," passes "eth0", then checks "".
    if (!check(value.substr(0, comma))) {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    value.remove_prefix(comma + 1);
  }
}

// The optimal string alignment distance: insertions, deletions, substitutions and swaps
// of two neighbours each count one ("kisok" is one from "kiosk").
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
  // row and column stand for the empty prefix, reached by i deletions or j insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap looks two rows back, so the whole table is kept. For "kisok" and "kiosk", d[4][4]
      // becomes d[2][2] + 1 = 1 and the equal last letter leaves it at 1; as two substitutions it
      // would be 2, too far for closestName with a five-letter word.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of other
// UTF-8 characters stay intact.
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

// Plain http to any host passes here; whether it may be used depends on another setting, which
// serverURLRefusal receives.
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
      // The host is compared as written, without decoding percent escapes, so an escaped spelling
      // of localhost does not count.
      return lower(url.encoded_host()) == "localhost";
    default:
      return false;
  }
}

}  // namespace

std::span<const LaunchOption> launchOptions() {
  return kOptions;
}

// The match is exact and case-sensitive, on the name without its dashes. The pointer leads into
// the constant table and stays valid for the whole run; it is null for an unknown name.
const LaunchOption* findLaunchOption(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

// Only switches and host lists are rewritten; the other kinds return the text as given, so a
// relative folder stays relative to the working directory.
std::optional<std::string> checkLaunchValue(const LaunchOption& option, std::string_view value,
                                            LaunchValueSource source) {
  switch (option.kind) {
    case LaunchOptionKind::kFolder: {
      const std::filesystem::path folder(value);
      std::error_code error;
      // The error_code overload makes is_directory return false for a missing or unreadable path
      // instead of throwing.
      if (value.empty() || (source == LaunchValueSource::kFile && !folder.is_absolute()) ||
          !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
      }
      return std::string(value);
    }
    case LaunchOptionKind::kServerURL:
      return isServerURL(value) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kSwitch:
      // This tests whether the word was recognised, not whether it means on: "off" enters the
      // branch and gives "false".
      if (auto on = switchValue(value)) {
        return *on ? "true" : "false";
      }
      return std::nullopt;
    case LaunchOptionKind::kMinutes:
      // The optional is tested, not the number in it, so "0" is accepted.
      return wholeNumber(value, 0, 1440) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kSeconds:
      return wholeNumber(value, 1, 3600) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kInterfaceList:
      return everyItem(value, isInterfaceName) ? std::optional<std::string>(value) : std::nullopt;
    case LaunchOptionKind::kHostList:
      // Host names compare in lower case; the normal form is so.
      return everyItem(value, isHostPattern) ? std::optional<std::string>(lower(value))
                                             : std::nullopt;
  }
  return std::nullopt;
}

// The ranges and forms are written out by hand here, so a change to a test in checkLaunchValue
// needs the same change in these words.
std::string allowedLaunchValues(const LaunchOption& option, LaunchValueSource source) {
  switch (option.kind) {
    case LaunchOptionKind::kFolder:
      return source == LaunchValueSource::kFile ? tr("the absolute path of an existing folder")
                                                : tr("the path of an existing folder");
    case LaunchOptionKind::kServerURL:
      return tr("an absolute http or https URL with a host, such as https://venue.example/app/");
    case LaunchOptionKind::kSwitch:
      return tr("true or false (also 1 or 0, yes or no, on or off)");
    case LaunchOptionKind::kMinutes:
      return tr("a whole number of minutes from 0 (never) to 1440");
    case LaunchOptionKind::kSeconds:
      return tr("a whole number of seconds from 1 to 3600");
    case LaunchOptionKind::kInterfaceList:
      return tr("network interface names separated by commas, such as eth0,wlan0");
    case LaunchOptionKind::kHostList:
      return tr(
          "host names separated by commas, each a name such as menu.venue.example or a "
          "domain's every host such as *.venue.example");
  }
  return {};
}

// Empty text matches neither list and gives nothing, not false.
std::optional<bool> switchValue(std::string_view text) {
  const std::string word = lower(text);
  if (word == "1" || word == "true" || word == "yes" || word == "on") {
    return true;
  }
  if (word == "0" || word == "false" || word == "no" || word == "off") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::string_view> closestName(std::string_view typed,
                                            std::span<const std::string_view> candidates) {
  // Close enough to be a slip of the fingers, not another word: one edit in a short
  // name, two in a longer one.
  const std::size_t allowed = typed.size() <= 5 ? 1 : 2;
  std::optional<std::string_view> best;
  // Starting one above the limit lets the single comparison below also reject names that are too
  // far. As it is strict, the earliest of equally close candidates wins.
  std::size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    // Only the typed word is lowered, so candidates must be in lower case already or each capital
    // counts as an edit.
    const std::size_t distance = editDistance(lower(typed), candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<std::string> serverURLRefusal(std::string_view url, bool allowInsecure) {
  auto parsed = parseAbsoluteURI(url);
  auto scheme = webSchemeOf(parsed);
  if (!scheme) {
    return tr("it is not an absolute http or https URL with a host");
  }
  // Dereferencing parsed is valid here because webSchemeOf gives a scheme only when parsing
  // succeeded.
  if (*scheme == "http" && !isLoopbackHost(*parsed) && !allowInsecure) {
    return tr(
        "it is plain http off this machine, which anyone on the network can read and "
        "change");
  }
  if (auto port = refusedPort(*parsed)) {
    return tr(
        "its port {port} belongs to another protocol and the web engine will not connect "
        "to it; run the server on another port, such as 8080",
        {{"port", std::to_string(*port)}});
  }
  return std::nullopt;
}

// Keep this in step with the scheme and loopback tests of serverURLRefusal; a refused port is
// explained by that function's own message.
std::string acceptedServerURLs() {
  return tr(
      "https; plain http only on a loopback address (127.0.0.0/8, ::1, localhost), or "
      "anywhere with --allow-insecure-server (a test network only)");
}

}  // namespace mox
