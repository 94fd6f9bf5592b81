#pragma once
// The version of the platform the app runs on, as `if #available` would test it.
//
// This platform implements the 17.0 feature set, Live Activities included, so that is
// what it reports. MOX_PLATFORM_VERSION="16.1" in the environment makes a running app
// report an older version (to try its fallbacks by hand); tests call setCurrent().
// All functions are thread-safe.
#include <compare>
#include <optional>
#include <string_view>

namespace mox {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  auto operator<=>(const OperatingSystemVersion&) const = default;

  // "16", "16.2" or "16.2.1"; nothing for anything else.
  static std::optional<OperatingSystemVersion> parse(std::string_view text);
};

class PlatformVersion {
 public:
  static constexpr OperatingSystemVersion kImplemented{17, 0, 0};

  static OperatingSystemVersion current();
  static void setCurrent(OperatingSystemVersion version);
  static bool isAtLeast(OperatingSystemVersion version) { return current() >= version; }
};

}  // namespace mox
