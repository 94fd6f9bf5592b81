#include "App/MoxRoomDiscovery/MoxRoomAddress.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/URL.h"

#ifndef MOX_QUEUE_HOST
#error "MOX_QUEUE_HOST must be defined by the build (CMake cache variable MOX_QUEUE_HOST)"
#endif

namespace mox {

namespace {

constexpr char16_t kSlugPattern[] = u"^/[a-z0-9][a-z0-9-]{1,46}[a-z0-9]$";

// One compiled pattern for the process (a pattern is safe to share once built; the
// function-local static also orders ICU's own one-time set-up before any other thread
// uses it), and one matcher per thread (a matcher is not safe to share). Nothing if ICU
// cannot compile the pattern, and then nothing is valid.
const icu::RegexPattern* slugPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString(kSlugPattern), 0, error, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  return pattern.get();
}

icu::RegexMatcher* slugMatcher() {
  thread_local std::unique_ptr<icu::RegexMatcher> matcher =
      []() -> std::unique_ptr<icu::RegexMatcher> {
    const icu::RegexPattern* pattern = slugPattern();
    if (pattern == nullptr) {
      return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(status));
    return U_SUCCESS(status) ? std::move(m) : nullptr;
  }();
  return matcher.get();
}

bool isSlugPath(const String& path) {
  icu::RegexMatcher* matcher = slugMatcher();
  if (matcher == nullptr) {
    return false;
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(path.utf8().data(), static_cast<int32_t>(path.byteCount())));
  // The matcher keeps pointing at `text` after we return; it is always reset first.
  matcher->reset(text);
  UErrorCode status = U_ZERO_ERROR;
  // matches() (the whole path), not find(): "$" also matches before a final line
  // terminator, so a search would take "/abc%0A" (path "/abc\n") for a slug.
  const bool whole = matcher->matches(status) != 0;
  return U_SUCCESS(status) && whole;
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
