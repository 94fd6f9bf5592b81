/*
 * Holds the reported platform version in one process-wide atomic word, so a load or store moves
 * all three parts together. The word gets its first value from the environment variable or the
 * built-in default and can be replaced later. The parser accepts no part above 0xFFFF, which is
 * what the packing has room for.
 */
#include "Platform/ActivityKit/PlatformVersion.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace mox {

namespace {

// Packed so that readers on any thread see a whole version: 16 bits each.
constexpr uint64_t pack(OperatingSystemVersion v) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(v.majorVersion)) << 32U) |
         (static_cast<uint64_t>(static_cast<uint16_t>(v.minorVersion)) << 16U) |
         static_cast<uint64_t>(static_cast<uint16_t>(v.patchVersion));
}

OperatingSystemVersion unpack(uint64_t bits) {
  return {static_cast<int>((bits >> 32U) & 0xFFFFU), static_cast<int>((bits >> 16U) & 0xFFFFU),
          static_cast<int>(bits & 0xFFFFU)};
}

uint64_t initialVersion() {
  const char* text = std::getenv("MOX_PLATFORM_VERSION");
  if (text == nullptr) {
    return pack(PlatformVersion::kImplemented);
  }
  if (auto version = OperatingSystemVersion::parse(text)) {
    return pack(*version);
  }
  std::fprintf(stderr, "mox: ignoring MOX_PLATFORM_VERSION=\"%s\" (expected e.g. 16.2)\n", text);
  return pack(PlatformVersion::kImplemented);
}

std::atomic<uint64_t>& slot() {
  // Set on the first call, so a later change to the environment variable has no effect.
  static std::atomic<uint64_t> version{initialVersion()};
  return version;
}

}  // namespace

std::optional<OperatingSystemVersion> OperatingSystemVersion::parse(std::string_view text) {
  int parts[3] = {0, 0, 0};
  size_t index = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (;;) {
    int value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == at || value < 0 || value > 0xFFFF) {
      return std::nullopt;
    }
    parts[index++] = value;
    at = next;
    if (at == end) {
      break;
    }
    if (*at != '.' || index == 3) {
      return std::nullopt;
    }
    ++at;
  }
  return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

OperatingSystemVersion PlatformVersion::current() {
  return unpack(slot().load());
}

void PlatformVersion::setCurrent(OperatingSystemVersion version) {
  slot().store(pack(version));
}

}  // namespace mox
