#pragma once
// Keyed coding: records written as JSON objects, and read back key by key with one
// error type.
//
//   JSONValue json = KeyedEncoder().encode("title", title).encode("paused", paused).value();
//
//   KeyedDecoder in(json);
//   String title = in.decode<String>("title");
//   std::optional<int64_t> progress = in.decodeIfPresent<int64_t>("progress");
//   return in.result(ContentState(std::move(title), progress));  // checked once, here
//
// Errors are values, never exceptions. A decoder keeps its first failure; every read after
// it gives an empty value without looking, so a record reads its keys straight through
// and is checked once at the end, where the error names the first key that failed in
// read order. Keys are case-sensitive; keys that are not read are ignored.
//
// Number rules, the same for every reader in the program:
//  - An integer (int64_t) written as one ("42", "-9223372036854775808") is read exactly
//    anywhere in the signed 64-bit range; beyond it the read fails as out of range.
//  - A number written with a fraction part or an exponent ("42.0", "1e2") reaches the
//    parser as a double. It is read as an integer only when it is integral and below 2^53
//    in magnitude: there every integer has its own double, so the text named exactly the
//    integer read. "42.5" is not an integer; "1e18" and "9007199254740993.0" are refused
//    rather than guessed. (The parser itself, Boost.JSON 1.81, has no exact mode: a
//    decimal whose digits, fraction zeros included, run past 2^53 may land one off, so
//    "9007199254740991.0" reads as ...990 where "9.007199254740991e15" is exact. Our own
//    writers put integers in integer form, which is always exact.)
//  - A number (double) read takes any number; integers beyond 2^53 round to the nearest
//    double.
// Texts must be valid UTF-8: the parser checks, but a value built in memory may not.
//
// Threading: plain values; a decoder borrows the value it reads and must not outlive it.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "Platform/Foundation/String.h"

namespace mox {

// A record's keyed coding, and the containers inside it.
using JSONValue = boost::json::value;
using JSONObject = boost::json::object;
using JSONArray = boost::json::array;

// Why a value could not be decoded: the key that failed and why.
struct DecodingError {
  enum class Kind {
    notKeyed,   // the value is not a keyed container (JSON object); the key is empty
    missing,    // the key is required and absent
    wrongType,  // the key holds another kind of value (`found` says which)
    badValue,   // the right kind, but not a value of the type (a fraction, out of range, bad UTF-8)
  };

  std::string key;
  std::string reason;  // "missing", "wrong type (expected a string)", ...
  Kind kind = Kind::badValue;
  std::string found;  // wrongType: what the key holds ("null", "a number", "an array", ...)

  std::string message() const;  // "\"paused\": missing"; the reason alone when the key is empty
};

template <class T>
using Decoded = std::variant<T, DecodingError>;

// How a JSON value's kind reads in a sentence: "null", "a boolean", "a number",
// "a string", "an array", "an object".
const char* kindDescription(const JSONValue& value);

class KeyedDecoder {
 public:
  // Reads `value` as a keyed container; when it is not one, the decoder has already failed.
  explicit KeyedDecoder(const JSONValue& value);
  explicit KeyedDecoder(const JSONObject& object);

  // T is String, bool, int64_t, double, JSONObject or JSONArray.
  // A required key: absent fails as "missing"; null is a value of the wrong type.
  template <class T>
  T decode(std::string_view key);
  // An optional key: absent or null gives nothing; any other kind but T fails.
  template <class T>
  std::optional<T> decodeIfPresent(std::string_view key);

  // Whether the key is there at all (with any value, null too). Never fails.
  bool contains(std::string_view key) const;

  bool ok() const { return !error_; }
  // REQUIRES: !ok().
  const DecodingError& error() const { return *error_; }

  // `value` when every read so far succeeded, otherwise the first failure.
  template <class T>
  Decoded<T> result(T value) const {
    if (error_) {
      return *error_;
    }
    return Decoded<T>(std::in_place_index<0>, std::move(value));
  }

 private:
  template <class T>
  std::optional<T> read(std::string_view key, const JSONValue& value, bool orNull);
  void fail(std::string_view key, DecodingError::Kind kind, std::string reason,
            std::string found = {});

  const JSONObject* object_ = nullptr;
  std::optional<DecodingError> error_;
};

// Builds a keyed container; keys keep the order they were first encoded in, and a key
// encoded again takes the new value. Encoding cannot fail.
class KeyedEncoder {
 public:
  KeyedEncoder& encode(std::string_view key, const String& value);
  // Bytes as given: for text the caller already holds as UTF-8 (messages, paths).
  KeyedEncoder& encode(std::string_view key, std::string_view value);
  KeyedEncoder& encode(std::string_view key, const char* value) {
    return encode(key, std::string_view(value));
  }
  KeyedEncoder& encode(std::string_view key, bool value);
  KeyedEncoder& encode(std::string_view key, double value);
  template <class Integer>
  requires(std::is_integral_v<Integer> &&
           !std::is_same_v<Integer, bool>) KeyedEncoder& encode(std::string_view key,
                                                                Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      return put(key, JSONValue(static_cast<int64_t>(value)));
    } else {
      return put(key, JSONValue(static_cast<uint64_t>(value)));
    }
  }
  KeyedEncoder& encode(std::string_view key, JSONValue value) { return put(key, std::move(value)); }
  KeyedEncoder& encode(std::string_view key, JSONObject value) {
    return put(key, JSONValue(std::move(value)));
  }
  KeyedEncoder& encode(std::string_view key, JSONArray value) {
    return put(key, JSONValue(std::move(value)));
  }
  // Leaves the key out when there is no value.
  template <class T>
  KeyedEncoder& encodeIfPresent(std::string_view key, const std::optional<T>& value) {
    if (value.has_value()) {
      encode(key, value.value());
    }
    return *this;
  }

  // Hand the container over; the encoder is left empty.
  JSONObject object() { return std::move(object_); }
  JSONValue value() { return JSONValue(std::move(object_)); }

 private:
  KeyedEncoder& put(std::string_view key, JSONValue value);

  JSONObject object_;
};

}  // namespace mox
