#include "App/MoxRoomDiscovery/MoxRoomAddress.h"

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/RegularExpression.h"
#include "Platform/Foundation/URL.h"

#ifndef MOX_QUEUE_HOST
#error "MOX_QUEUE_HOST must be defined by the build (CMake cache variable MOX_QUEUE_HOST)"
#endif

namespace mox {

namespace {

// One slug: 3 to 48 of a-z, 0-9 and "-", first and last not "-".
constexpr std::string_view kSlugPattern = "^/[a-z0-9][a-z0-9-]{1,46}[a-z0-9]$";

// Compiled once for the process (the function-local static also orders the expression's
// one-time set-up before any other thread uses it). If it cannot be compiled, nothing is
// valid.
bool isSlugPath(const String& path) {
  static const std::optional<RegularExpression> slug = RegularExpression::compile(kSlugPattern);
  // The whole path, not a search: "$" also matches before a final line terminator, so a
  // search would take "/abc%0A" (path "/abc\n") for a slug.
  return slug && slug->matchesWhole(path);
}

}  // namespace

const String& MoxRoomAddress::queueHost() {
  static const String host(MOX_QUEUE_HOST);
  return host;
}

bool MoxRoomAddress::valid(const String& text) {
  const auto url = URL::fromString(text);
  if (!url) {
    return false;
  }
  // Exact comparisons, byte for byte: canonical equivalence would let a decoded host
  // such as U+212A KELVIN SIGN stand for the letter K.
  const auto scheme = url->scheme();
  if (!scheme || !scheme->identical("https")) {
    return false;
  }
  const auto host = url->host();
  if (!host || !host->identical(queueHost())) {
    return false;
  }
  if (url->port() || url->user() || url->password() || url->query() || url->fragment()) {
    return false;
  }
  // Paths longer than a slug can never match; skip the regular expression for them.
  if (url->path().byteCount() > 49) {
    return false;
  }
  return isSlugPath(url->path());
}

String MoxRoomAddress::serviceLabel(const String& name) {
  const CharacterSet& spaces = CharacterSet::whitespacesAndNewlines();
  const String cleaned = name.replacingOccurrences(".", "-")
                             .replacingCharacters(CharacterSet::controlCharacters(), "-")
                             .trimmingCharacters(spaces);
  // Whole user-perceived characters only, and stop at the first that does not fit.
  size_t length = 0;
  cleaned.enumerateCharacters([&length](std::string_view character) {
    if (length + character.size() > maxLabelBytes) {
      return false;
    }
    length += character.size();
    return true;
  });
  const String label = String(cleaned.view().substr(0, length)).trimmingCharacters(spaces);
  return label.isEmpty() ? String(fallbackRoomName) : label;
}

}  // namespace mox
