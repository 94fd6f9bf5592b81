/*
 * Reads typed values out of a JSON object and builds such objects. decode and decodeIfPresent look
 * a key up and hand the value to read, which picks the conversion at compile time and reports
 * trouble through fail. Once an error is set both return early, which also keeps them off the null
 * object_ left by a value that was not an object. On the writing side, the encode overloads wrap
 * their argument in a JSONValue and pass it to put.
 */
#include "Platform/Foundation/KeyedCoding.h"

#include <cmath>
#include <limits>

namespace mox {

namespace {

// Below this magnitude every integer has its own double (the next one up does not). A
// number written with a fraction part or an exponent reaches us as a double; beyond this
// bound the text it came from may have named a different integer than the one the double
// holds, so such a value is refused rather than guessed.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

template <class T>
constexpr const char* expected() {
  if constexpr (std::is_same_v<T, String>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "an integer";
  } else if constexpr (std::is_same_v<T, double>) {
    return "a number";
  } else if constexpr (std::is_same_v<T, JSONObject>) {
    return "an object";
  } else {
    // Any other type stops the build here instead of falling through to the array wording.
    static_assert(std::is_same_v<T, JSONArray>, "not a type keyed coding reads");
    return "an array";
  }
}

}  // namespace

std::string DecodingError::message() const {
  // A value that is not a container has no key to name. An error on a key that is itself the empty
  // string also prints the reason alone.
  if (key.empty()) {
    return reason;
  }
  return "\"" + key + "\": " + reason;
}

const char* kindDescription(const JSONValue& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    // The three storage forms of a number read alike, so a message does not show which one was
    // held.
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "something else";
}

// MARK: KeyedDecoder

KeyedDecoder::KeyedDecoder(const JSONValue& value) : object_(value.if_object()) {
  // object_ stays null from here on; the error set now is what stops later reads from
  // dereferencing it.
  if (object_ == nullptr) {
    fail("", DecodingError::Kind::notKeyed, "expected a keyed container (JSON object)",
         kindDescription(value));
  }
}

KeyedDecoder::KeyedDecoder(const JSONObject& object) : object_(&object) {}

bool KeyedDecoder::contains(std::string_view key) const {
  // Does not look at error_, so it needs its own null test and keeps answering after a failed
  // read.
  return object_ != nullptr && object_->contains(key);
}

void KeyedDecoder::fail(std::string_view key, DecodingError::Kind kind, std::string reason,
                        std::string found) {
  if (!error_) {
    error_ = DecodingError{std::string(key), std::move(reason), kind, std::move(found)};
  }
}

template <class T>
T KeyedDecoder::decode(std::string_view key) {
  if (error_) {
    // A value-initialized T, such as false or 0, looks like real data; just ok(), error() or
    // result() tells the two apart.
    return T();
  }
  const JSONValue* value = object_->if_contains(key);
  if (value == nullptr) {
    fail(key, DecodingError::Kind::missing, "missing");
    return T();
  }
  // Null is not filtered out here, so it reaches read and fails there as a wrong type, with "null"
  // as what was found.
  std::optional<T> read = this->read<T>(key, *value, false);
  return read ? std::move(*read) : T();
}

template <class T>
std::optional<T> KeyedDecoder::decodeIfPresent(std::string_view key) {
  if (error_) {
    return std::nullopt;
  }
  const JSONValue* value = object_->if_contains(key);
  // Null is caught before read, which would otherwise report it as a wrong type.
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  return read<T>(key, *value, true);
}

// Converts a value already found under the key. Each failing branch records its error before it
// returns nothing, so callers need not call fail again. orNull changes the wording of the
// wrong-type reason and nothing else.
template <class T>
std::optional<T> KeyedDecoder::read(std::string_view key, const JSONValue& value, bool orNull) {
  auto wrongType = [&]() -> std::optional<T> {
    fail(key, DecodingError::Kind::wrongType,
         std::string("wrong type (expected ") + expected<T>() + (orNull ? " or null)" : ")"),
         kindDescription(value));
    return std::nullopt;
  };
  auto badValue = [&](const char* reason) -> std::optional<T> {
    fail(key, DecodingError::Kind::badValue, reason);
    return std::nullopt;
  };

  if constexpr (std::is_same_v<T, String>) {
    const boost::json::string* text = value.if_string();
    if (text == nullptr) {
      return wrongType();
    }
    // Data and size go together, so the view spans any NUL bytes inside the text.
    auto decoded = String::fromUTF8(std::string_view(text->data(), text->size()));
    if (!decoded) {
      return badValue("invalid UTF-8");
    }
    return decoded;
  } else if constexpr (std::is_same_v<T, bool>) {
    const bool* flag = value.if_bool();
    if (flag == nullptr) {
      return wrongType();
    }
    return *flag;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    switch (value.kind()) {
      case boost::json::kind::int64:
        return value.get_int64();
      case boost::json::kind::uint64:
        // The parser gives uint64 only above INT64_MAX; a value built in memory may use
        // it for smaller numbers too.
        if (value.get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          // 9223372036854775807 still passes the test; 9223372036854775808, one more, ends here.
          return badValue("out of range (64-bit signed integer)");
        }
        return static_cast<int64_t>(value.get_uint64());
      case boost::json::kind::double_: {
        const double number = value.get_double();
        // Infinity equals its own trunc, so the finiteness test is what rejects it as not an
        // integer. 42.5 truncates to 42 and fails; 42.0 goes on.
        if (!std::isfinite(number) || std::trunc(number) != number) {
          return badValue("not an integer");
        }
        // The bound itself is refused: the text 9007199254740993.0 rounds to the double
        // 9007199254740992.0, so that double may stand for either integer.
        if (std::fabs(number) >= kExactIntegerLimit) {
          return badValue("out of range (integer written as a fraction beyond 2^53)");
        }
        return static_cast<int64_t>(number);
      }
      default:
        return wrongType();
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) {
      return wrongType();
    }
    // is_number accepts all three number kinds, so an integer such as 42 is converted to 42.0
    // here.
    return value.to_number<double>();
  } else if constexpr (std::is_same_v<T, JSONObject>) {
    const JSONObject* object = value.if_object();
    if (object == nullptr) {
      return wrongType();
    }
    // Returns a copy, so the result does not depend on the lifetime of the value being decoded.
    return *object;
  } else {
    const JSONArray* array = value.if_array();
    if (array == nullptr) {
      return wrongType();
    }
    return *array;
  }
}

// The types keyed coding reads.
template String KeyedDecoder::decode<String>(std::string_view);
// The template bodies are in this source file, so other files link against these instantiations. A
// further type needs its lines here as well as a branch in expected and in read.
template bool KeyedDecoder::decode<bool>(std::string_view);
template int64_t KeyedDecoder::decode<int64_t>(std::string_view);
template double KeyedDecoder::decode<double>(std::string_view);
template JSONObject KeyedDecoder::decode<JSONObject>(std::string_view);
template JSONArray KeyedDecoder::decode<JSONArray>(std::string_view);
template std::optional<String> KeyedDecoder::decodeIfPresent<String>(std::string_view);
template std::optional<bool> KeyedDecoder::decodeIfPresent<bool>(std::string_view);
template std::optional<int64_t> KeyedDecoder::decodeIfPresent<int64_t>(std::string_view);
template std::optional<double> KeyedDecoder::decodeIfPresent<double>(std::string_view);
template std::optional<JSONObject> KeyedDecoder::decodeIfPresent<JSONObject>(std::string_view);
template std::optional<JSONArray> KeyedDecoder::decodeIfPresent<JSONArray>(std::string_view);

// MARK: KeyedEncoder

KeyedEncoder& KeyedEncoder::put(std::string_view key, JSONValue value) {
  // Encoding "a", "b" and then "a" again leaves "a" first, holding the second value.
  object_.insert_or_assign(key, std::move(value));
  return *this;
}

KeyedEncoder& KeyedEncoder::encode(std::string_view key, const String& value) {
  return put(key, JSONValue(value.utf8()));
}

KeyedEncoder& KeyedEncoder::encode(std::string_view key, std::string_view value) {
  return put(key, JSONValue(value));
}

// Without the header's const char* overload a string literal would land here, because pointer to
// bool is a standard conversion while string_view needs a user-defined one.
KeyedEncoder& KeyedEncoder::encode(std::string_view key, bool value) {
  return put(key, JSONValue(value));
}

KeyedEncoder& KeyedEncoder::encode(std::string_view key, double value) {
  return put(key, JSONValue(value));
}

}  // namespace mox
