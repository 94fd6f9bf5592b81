#pragma once
// Unicode text that is valid UTF-8 by construction.
//
// Bytes from outside (network, web page, files) enter through String::fromUTF8(), which
// refuses invalid UTF-8. The lossy constructor replaces invalid sequences with U+FFFD and
// is meant for literals and trusted text. Equality is canonical equivalence, as users see
// text: "é" precomposed equals "e" + combining acute. Hashing is consistent with it.
//
// A text holds less than 2 GiB (ICU counts in 32-bit offsets): fromUTF8() refuses longer
// input; the other constructors and the edits cut it at a scalar boundary.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mox {

class CharacterSet;

class String {
 public:
  String() = default;
  String(const char* text);       // NOLINT(google-explicit-constructor): literals read naturally
  String(std::string_view text);  // NOLINT(google-explicit-constructor)
  explicit String(const std::u32string& scalars);

  // Strict decoding: nothing when `bytes` is not valid UTF-8.
  static std::optional<String> fromUTF8(std::string_view bytes);

  const std::string& utf8() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  bool isEmpty() const { return bytes_.empty(); }
  size_t byteCount() const { return bytes_.size(); }

  // Iteration by Unicode scalar value.
  std::u32string unicodeScalars() const;
  size_t scalarCount() const;
  // Iteration by user-perceived character (extended grapheme cluster).
  std::vector<String> characters() const;
  // Calls `visit` with the bytes of each character in order until it returns false;
  // boundaries are found only as far as the walk goes.
  void enumerateCharacters(const std::function<bool(std::string_view)>& visit) const;

  // The first `count` scalars / characters (all when there are fewer).
  String prefixScalars(size_t count) const;
  String prefixCharacters(size_t count) const;

  String trimmingCharacters(const CharacterSet& set) const;
  String replacingOccurrences(std::string_view target, std::string_view replacement) const;
  // Splits at each scalar of `set` and joins the pieces with `separator`.
  String replacingCharacters(const CharacterSet& set, std::string_view separator) const;

  // Canonical equivalence (NFC forms compared).
  friend bool operator==(const String& a, const String& b);
  // Byte-for-byte comparison, for when the exact bytes matter (wire formats).
  bool identical(const String& other) const { return bytes_ == other.bytes_; }
  size_t hash() const;

 private:
  struct Trusted {};
  String(Trusted, std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

}  // namespace mox

template <>
struct std::hash<mox::String> {
  size_t operator()(const mox::String& s) const { return s.hash(); }
};
