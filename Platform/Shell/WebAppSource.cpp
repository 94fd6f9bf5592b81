#include "Platform/Shell/WebAppSource.h"

// GCC's flow analysis at -O3 reports null dereferences and overlapping copies inside
// Boost.URL's and libstdc++'s inlined code that cannot happen; our own code is checked
// by the debug and sanitizer builds.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wrestrict"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cstdlib>
#include <map>
#include <system_error>

#include "Platform/Configuration/LaunchOptions.h"
#include "Platform/Configuration/URIParsing.h"
#include "Platform/Foundation/Bundle.h"

namespace mox {

namespace {

std::optional<std::string> argumentValue(const std::vector<std::string>& arguments,
                                         std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& argument : arguments) {
    if (argument.starts_with(prefix)) {
      return argument.substr(prefix.size());
    }
  }
  return std::nullopt;
}

bool hasArgument(const std::vector<std::string>& arguments, std::string_view name) {
  for (const auto& argument : arguments) {
    if (argument == name) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// True when `path` is `root` or lies below it, compared component by component.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) {
      continue;  // a trailing separator of the root
    }
    if (p == path.end() || *p != *r) {
      return false;
    }
  }
  return true;
}

bool isSet(const std::vector<std::string>& arguments, std::string_view option,
           const char* variable) {
  return hasArgument(arguments, option) ||
         switchValue(environment(variable).value_or("0")).value_or(false);
}

}  // namespace

WebAppConfiguration WebAppConfiguration::fromArguments(const std::vector<std::string>& arguments,
                                                       std::string* error) {
  WebAppConfiguration configuration;
  auto directory = argumentValue(arguments, "--web-dir");
  if (!directory) {
    directory = environment("MOX_WEB_DIR");
  }
  configuration.webDirectory =
      directory ? std::filesystem::path(*directory) : Bundle::main().resourcePath() / "www";

  auto server = argumentValue(arguments, "--server-url");
  if (!server) {
    server = environment("MOX_SERVER_URL");
  }
  configuration.allowInsecureServer =
      isSet(arguments, kAllowInsecureServerOption, "MOX_ALLOW_INSECURE_SERVER");
  if (server) {
    // The app's start refuses such a URL already (LaunchConfiguration.h); this is for
    // configurations made otherwise.
    if (auto refusal = serverURLRefusal(*server, configuration.allowInsecureServer)) {
      if (error != nullptr) {
        *error = "the server URL \"" + *server + "\" is refused: " + *refusal +
                 "; loading the web directory instead.";
      }
    } else {
      configuration.serverURL = *server;
    }
  }
  configuration.forwardConsole = isSet(arguments, "--console", "MOX_CONSOLE");
  configuration.inspector = isSet(arguments, "--inspector", "MOX_INSPECTOR");
  configuration.kiosk = isSet(arguments, kKioskOption, "MOX_KIOSK");
  configuration.policy = KioskPolicy::fromArguments(arguments);
  if (configuration.kiosk && !configuration.policy.isKiosk()) {
    configuration.policy = KioskPolicy::kiosk({});  // set by the variable alone
  }
  configuration.openExternalLinks = configuration.policy.allowsOtherPrograms();
  if (auto minutes = argumentValue(arguments, "--idle-reset-minutes")) {
    // Checked with the other settings at start; a value that is no number means never.
    configuration.idleResetMinutes =
        static_cast<unsigned>(std::clamp(std::strtol(minutes->c_str(), nullptr, 10), 0L, 1440L));
  }
  return configuration;
}

std::string WebAppConfiguration::startURL() const {
  if (serverURL) {
    return *serverURL;
  }
  return std::string(kWebAppScheme) + "://" + kWebAppHost + "/";
}

std::string WebAppConfiguration::appOrigin() const {
  return originOf(startURL()).value_or(std::string(kWebAppScheme) + "://" + kWebAppHost);
}

bool WebAppConfiguration::isAppOrigin(std::string_view url) const {
  auto origin = originOf(url);
  return origin && *origin == appOrigin();
}

std::optional<std::string> originOf(std::string_view url) {
  // Any URI with a scheme: a fragment is part of an address, not of its origin.
  auto parsed = parseURI(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return std::nullopt;
  }
  const std::string scheme = lower(parsed->scheme());
  std::string origin = scheme + "://" + lower(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty()) {
    const bool isDefault = (scheme == "http" && parsed->port_number() == 80) ||
                           (scheme == "https" && parsed->port_number() == 443);
    if (!isDefault) {
      origin += ":" + std::string(parsed->port());
    }
  }
  return origin;
}

std::string mimeTypeForPath(const std::filesystem::path& file) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  auto found = kTypes.find(lower(file.extension().string()));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

WebResource resolveWebResource(const std::filesystem::path& root, std::string_view urlPath) {
  namespace fs = std::filesystem;
  auto encoded = boost::urls::make_pct_string_view(urlPath);
  if (!encoded) {
    return WebResource{404, {}, {}};
  }
  std::string decoded;
  encoded->decode({}, boost::urls::string_token::assign_to(decoded));
  // A NUL or a backslash has no business in a path of ours.
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
    return WebResource{404, {}, {}};
  }
  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec) {
    return WebResource{404, {}, {}};
  }
  // Relative to the root, whatever the page wrote; ".." is judged after symbolic links
  // are resolved, by where the file really is.
  fs::path candidate = canonicalRoot / fs::path(decoded).relative_path();
  fs::path real = fs::canonical(candidate, ec);
  if (ec) {
    // Missing, or a dangling link. If its lexical form already escapes, say so.
    return WebResource{isWithin(candidate.lexically_normal(), canonicalRoot) ? 404 : 403, {}, {}};
  }
  if (!isWithin(real, canonicalRoot)) {
    return WebResource{403, {}, {}};
  }
  if (fs::is_directory(real, ec)) {
    real /= "index.html";
    fs::path index = fs::canonical(real, ec);
    if (ec) {
      return WebResource{404, {}, {}};
    }
    if (!isWithin(index, canonicalRoot)) {
      return WebResource{403, {}, {}};
    }
    real = index;
  }
  if (!fs::is_regular_file(real, ec)) {
    return WebResource{404, {}, {}};
  }
  return WebResource{200, real, mimeTypeForPath(real)};
}

}  // namespace mox
