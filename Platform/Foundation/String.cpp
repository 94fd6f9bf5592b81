#include "Platform/Foundation/String.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Foundation/CharacterSet.h"

// ICU's UTF-8 macros cast in C style and mix signedness.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif

namespace mox {

namespace {

// Decodes well-formed UTF-8; U+FFFD for each maximal ill-formed subpart.
std::u32string decodeLossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const std::u32string& scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (error) {
      n = 0;
      U8_APPEND_UNSAFE(buffer, n, 0xFFFD);
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return out;
}

// ICU counts in 32-bit offsets, so a text is at most this long: longer input is
// refused by fromUTF8() and cut (at a scalar boundary) everywhere else.
constexpr size_t kMaxBytes = static_cast<size_t>(INT32_MAX) - 8;

std::string capped(std::string bytes) {
  if (bytes.size() > kMaxBytes) {
    size_t end = kMaxBytes;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0U) == 0x80U) {
      --end;
    }
    bytes.resize(end);
  }
  return bytes;
}

bool isScalar(char32_t c) {
  return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

icu::UnicodeString toICU(const std::string& bytes) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

bool isASCII(std::string_view bytes) {
  for (unsigned char byte : bytes) {
    if (byte >= 0x80U) {
      return false;
    }
  }
  return true;
}

std::string nfc(const std::string& bytes) {
  // ASCII text is in every normalization form already; skip the UTF-16 round trip.
  if (isASCII(bytes)) {
    return bytes;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    return bytes;
  }
  const icu::UnicodeString text = toICU(bytes);
  if (normalizer->isNormalized(text, status) && U_SUCCESS(status)) {
    return bytes;
  }
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = normalizer->normalize(text, status);
  if (U_FAILURE(status)) {
    return bytes;
  }
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// A break iterator is costly to create and not safe to share, so each thread keeps a
// clone of one process-wide prototype (the function-local static also orders ICU's own
// one-time set-up before any other thread uses it). Nothing when ICU has no character
// break rules (broken data): callers then treat the whole text as one character.
const icu::BreakIterator* characterBreakPrototype() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return prototype.get();
}

icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      characterBreakPrototype() == nullptr ? nullptr : characterBreakPrototype()->clone());
  return iterator.get();
}

}  // namespace

String::String(const char* text) : String(std::string_view(text == nullptr ? "" : text)) {}

String::String(std::string_view text) {
  if (auto valid = fromUTF8(text)) {
    bytes_ = std::move(valid->bytes_);
  } else {
    bytes_ = capped(encode(decodeLossy(text.substr(0, std::min(text.size(), kMaxBytes)))));
  }
}

String::String(const std::u32string& scalars) {
  std::u32string clean(scalars);
  for (char32_t& c : clean) {
    if (!isScalar(c)) {
      c = 0xFFFD;
    }
  }
  bytes_ = capped(encode(clean));
}

std::optional<String> String::fromUTF8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() > kMaxBytes) {
    return std::nullopt;
  }
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      return std::nullopt;
    }
  }
  return String(Trusted{}, std::string(bytes));
}

std::u32string String::unicodeScalars() const {
  return decodeLossy(bytes_);
}

size_t String::scalarCount() const {
  size_t count = 0;
  for (unsigned char byte : bytes_) {
    count += (byte & 0xC0U) != 0x80U ? 1U : 0U;
  }
  return count;
}

std::vector<String> String::characters() const {
  std::vector<String> out;
  enumerateCharacters([&out](std::string_view character) {
    out.push_back(String(Trusted{}, std::string(character)));
    return true;
  });
  return out;
}

void String::enumerateCharacters(const std::function<bool(std::string_view)>& visit) const {
  if (bytes_.empty()) {
    return;
  }
  icu::BreakIterator* it = characterBreaks();
  if (it == nullptr) {
    visit(bytes_);
    return;
  }
  // Over the UTF-8 bytes themselves: boundaries come back as byte offsets. The iterator
  // keeps pointing at these bytes after we return; it is always given new text first.
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUTextPointer text(
      utext_openUTF8(nullptr, bytes_.data(), static_cast<int64_t>(bytes_.size()), &status));
  it->setText(text.getAlias(), status);
  if (U_FAILURE(status)) {
    visit(bytes_);
    return;
  }
  const std::string_view bytes(bytes_);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    if (!visit(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)))) {
      return;
    }
  }
}

String String::prefixScalars(size_t count) const {
  size_t seen = 0;
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if ((static_cast<unsigned char>(bytes_[i]) & 0xC0U) != 0x80U) {
      if (seen == count) {
        return String(Trusted{}, bytes_.substr(0, i));
      }
      ++seen;
    }
  }
  return *this;
}

String String::prefixCharacters(size_t count) const {
  size_t taken = 0;
  size_t length = 0;
  enumerateCharacters([&](std::string_view character) {
    if (taken == count) {
      return false;
    }
    length += character.size();
    ++taken;
    return true;
  });
  return String(Trusted{}, bytes_.substr(0, length));
}

// The edits below walk the UTF-8 bytes directly: the text is valid, so every scalar
// boundary they find is a valid place to cut.

String String::trimmingCharacters(const CharacterSet& set) const {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes_.data());
  const auto length = static_cast<int32_t>(bytes_.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, next, length, c);
    if (!set.contains(static_cast<char32_t>(c))) {
      break;
    }
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV_OR_FFFD(s, begin, previous, c);
    if (!set.contains(static_cast<char32_t>(c))) {
      break;
    }
    end = previous;
  }
  if (begin == 0 && end == length) {
    return *this;
  }
  return String(Trusted{},
                bytes_.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

String String::replacingOccurrences(std::string_view target, std::string_view replacement) const {
  if (target.empty()) {
    return *this;
  }
  std::string out;
  size_t from = 0;
  for (size_t at = bytes_.find(target); at != std::string::npos; at = bytes_.find(target, from)) {
    out.append(bytes_, from, at - from);
    out.append(replacement);
    from = at + target.size();
  }
  if (from == 0) {
    return *this;
  }
  out.append(bytes_, from);
  // Valid text with a valid target replaced by valid text stays valid (UTF-8 matches
  // only at scalar boundaries); anything else is checked again.
  if (fromUTF8(target) && fromUTF8(replacement)) {
    return String(Trusted{}, capped(std::move(out)));
  }
  return String(std::string_view(out));
}

String String::replacingCharacters(const CharacterSet& set, std::string_view separator) const {
  const String sep(separator);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes_.data());
  const auto length = static_cast<int32_t>(bytes_.size());
  std::string out;
  out.reserve(bytes_.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, length, c);
    if (set.contains(static_cast<char32_t>(c))) {
      out += sep.bytes_;
    } else {
      out.append(bytes_, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return String(Trusted{}, capped(std::move(out)));
}

bool operator==(const String& a, const String& b) {
  return a.bytes_ == b.bytes_ || nfc(a.bytes_) == nfc(b.bytes_);
}

size_t String::hash() const {
  return std::hash<std::string>{}(nfc(bytes_));
}

}  // namespace mox
