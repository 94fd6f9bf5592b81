#pragma once
// Where the web application comes from, and how the app's web directory is served.
//
// The web view loads either
//  - the app's web directory, served under the origin "mox-app://bundle" (a custom URL
//    scheme registered secure and CORS-enabled, so modules and fetch work), or
//  - a configured server URL: https, or plain http on a loopback address (development) or
//    with the explicit option below.
// Configuration, first found wins:
//   --server-url=URL   or  MOX_SERVER_URL=URL    load from this server instead
//   --allow-insecure-server or MOX_ALLOW_INSECURE_SERVER=1
//                                                also accept a plain-http server elsewhere
//   --web-dir=PATH     or  MOX_WEB_DIR=PATH      the web directory (default: the bundled www)
//   --console          or  MOX_CONSOLE=1         forward page console messages to stderr
//   --kiosk            or  MOX_KIOSK=1           a kiosk: links never open outside the app,
//                                                no context menu
//   --idle-reset-minutes=N                       back to the start page after N quiet minutes
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Configuration/KioskPolicy.h"

namespace mox {

inline constexpr const char* kWebAppScheme = "mox-app";
inline constexpr const char* kWebAppHost = "bundle";
inline constexpr const char* kKioskOption = "--kiosk";
inline constexpr const char* kAllowInsecureServerOption = "--allow-insecure-server";

struct WebAppConfiguration {
  std::filesystem::path webDirectory;
  std::optional<std::string> serverURL;
  bool forwardConsole = false;
  // The web inspector was asked for; the policy has the last word (never in a kiosk).
  bool inspector = false;
  // Whether a link the person clicks to an https site elsewhere may open in the desktop's
  // browser. A kiosk never hands a guest a browser.
  bool openExternalLinks = true;
  // Whether a plain-http server URL off this machine is accepted.
  bool allowInsecureServer = false;
  // A venue kiosk: no context menu either.
  bool kiosk = false;
  // What a guest may do: the in-app browser's hosts, downloads, menus, other programs.
  KioskPolicy policy;
  // Back to the start page after this many minutes without input; 0: never.
  unsigned idleResetMinutes = 0;

  // Reads the command-line arguments, then the environment. A server URL that is not an
  // absolute http(s) URL, or plain http off loopback without allowInsecureServer, is
  // reported in `error` and not used.
  static WebAppConfiguration fromArguments(const std::vector<std::string>& arguments,
                                           std::string* error = nullptr);

  std::string startURL() const;
  // "scheme://host[:port]" of the start URL.
  std::string appOrigin() const;
  // Whether `url` is of the app's origin: scheme, host and port as originOf() compares
  // them. URLs with no origin (about:blank, data:, anything unparsable) are not.
  bool isAppOrigin(std::string_view url) const;
};

// "scheme://host[:port]" in lower case with the default port left out, or nothing when
// `url` is not an absolute URL with a host.
std::optional<std::string> originOf(std::string_view url);

struct WebResource {
  int status = 200;  // 200, 403 (outside the directory) or 404
  std::filesystem::path file;
  std::string mimeType;
};

// Maps the path of a mox-app URL ("/", "/js/app.js", percent-encoded) to a file of
// `root`. A path that leaves the directory, by ".." or through a symbolic link, is 403;
// a directory means its index.html.
WebResource resolveWebResource(const std::filesystem::path& root, std::string_view urlPath);

std::string mimeTypeForPath(const std::filesystem::path& file);

}  // namespace mox
