#include "App/MoxRoomActivityAttributes.h"

#include <boost/json/object.hpp>
#include <cmath>
#include <functional>
#include <limits>

namespace mox {

namespace {

constexpr std::string_view kRoom = "room";
constexpr std::string_view kTitle = "title";
constexpr std::string_view kArtist = "artist";
constexpr std::string_view kSinger = "singer";
constexpr std::string_view kPaused = "paused";
constexpr std::string_view kProgress = "progress";

// Below this magnitude every integer has its own double (the next one up does not). A JSON number
// written with a fraction part or an exponent ("42.0", "4.2e1") reaches us as a
// double; beyond this bound the text it came from may have named a different integer
// than the one the double holds, so such a value is refused rather than guessed.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

DecodingError error(std::string_view key, std::string reason) {
  return DecodingError{std::string(key), std::move(reason)};
}

const boost::json::value* find(const boost::json::object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->value();
}

std::variant<String, DecodingError> requiredString(const boost::json::object& object,
                                                   std::string_view key) {
  const boost::json::value* value = find(object, key);
  if (value == nullptr) {
    return error(key, "missing");
  }
  if (!value->is_string()) {
    return error(key, "wrong type (expected a string)");
  }
  const boost::json::string& text = value->get_string();
  // The parser checks UTF-8, but a value built in memory may carry any bytes.
  auto decoded = String::fromUTF8(std::string_view(text.data(), text.size()));
  if (!decoded) {
    return error(key, "invalid UTF-8");
  }
  return std::move(*decoded);
}

std::variant<bool, DecodingError> requiredBool(const boost::json::object& object,
                                               std::string_view key) {
  const boost::json::value* value = find(object, key);
  if (value == nullptr) {
    return error(key, "missing");
  }
  if (!value->is_bool()) {
    return error(key, "wrong type (expected a boolean)");
  }
  return value->get_bool();
}

std::variant<std::optional<int64_t>, DecodingError> optionalInteger(
    const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = find(object, key);
  if (value == nullptr || value->is_null()) {
    return std::optional<int64_t>();
  }
  switch (value->kind()) {
    case boost::json::kind::int64:
      return std::optional<int64_t>(value->get_int64());
    case boost::json::kind::uint64:
      // The parser gives uint64 only above INT64_MAX; a value built in memory may
      // use it for smaller numbers too.
      if (value->get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return error(key, "out of range (64-bit signed integer)");
      }
      return std::optional<int64_t>(static_cast<int64_t>(value->get_uint64()));
    case boost::json::kind::double_: {
      const double number = value->get_double();
      if (!std::isfinite(number) || std::trunc(number) != number) {
        return error(key, "not an integer");
      }
      if (std::fabs(number) >= kExactIntegerLimit) {
        return error(key, "out of range (integer written as a fraction beyond 2^53)");
      }
      return std::optional<int64_t>(static_cast<int64_t>(number));
    }
    default:
      return error(key, "wrong type (expected an integer or null)");
  }
}

}  // namespace

std::string DecodingError::message() const {
  if (key.empty()) {
    return reason;
  }
  return "\"" + key + "\": " + reason;
}

// MARK: ContentState

MoxRoomActivityAttributes::ContentState::ContentState(String title, String artist, String singer,
                                                      bool paused, std::optional<int64_t> progress)
    : title_(std::move(title)),
      artist_(std::move(artist)),
      singer_(std::move(singer)),
      paused_(paused),
      progress_(progress) {}

boost::json::value MoxRoomActivityAttributes::ContentState::encode() const {
  boost::json::object object;
  object.reserve(5);
  object.emplace(kTitle, title_.utf8());
  object.emplace(kArtist, artist_.utf8());
  object.emplace(kSinger, singer_.utf8());
  object.emplace(kPaused, paused_);
  if (progress_) {
    object.emplace(kProgress, *progress_);
  }
  return object;
}

Decoded<MoxRoomActivityAttributes::ContentState> MoxRoomActivityAttributes::ContentState::decode(
    const boost::json::value& json) {
  const boost::json::object* object = json.if_object();
  if (object == nullptr) {
    return error("", "expected a keyed container (JSON object)");
  }
  auto title = requiredString(*object, kTitle);
  if (auto* failure = std::get_if<DecodingError>(&title)) {
    return std::move(*failure);
  }
  auto artist = requiredString(*object, kArtist);
  if (auto* failure = std::get_if<DecodingError>(&artist)) {
    return std::move(*failure);
  }
  auto singer = requiredString(*object, kSinger);
  if (auto* failure = std::get_if<DecodingError>(&singer)) {
    return std::move(*failure);
  }
  auto paused = requiredBool(*object, kPaused);
  if (auto* failure = std::get_if<DecodingError>(&paused)) {
    return std::move(*failure);
  }
  auto progress = optionalInteger(*object, kProgress);
  if (auto* failure = std::get_if<DecodingError>(&progress)) {
    return std::move(*failure);
  }
  return ContentState(std::get<String>(std::move(title)), std::get<String>(std::move(artist)),
                      std::get<String>(std::move(singer)), std::get<bool>(paused),
                      std::get<std::optional<int64_t>>(progress));
}

bool operator==(const MoxRoomActivityAttributes::ContentState& a,
                const MoxRoomActivityAttributes::ContentState& b) {
  return a.title_ == b.title_ && a.artist_ == b.artist_ && a.singer_ == b.singer_ &&
         a.paused_ == b.paused_ && a.progress_ == b.progress_;
}

size_t MoxRoomActivityAttributes::ContentState::hash() const {
  // Strings hash by their canonical form (String::hash), so equal states hash alike.
  size_t seed = 0;
  auto combine = [&seed](size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(title_.hash());
  combine(artist_.hash());
  combine(singer_.hash());
  combine(std::hash<bool>{}(paused_));
  combine(std::hash<bool>{}(progress_.has_value()));
  if (progress_) {
    combine(std::hash<int64_t>{}(*progress_));
  }
  return seed;
}

// MARK: MoxRoomActivityAttributes

MoxRoomActivityAttributes::MoxRoomActivityAttributes(String room) : room_(std::move(room)) {}

boost::json::value MoxRoomActivityAttributes::encode() const {
  boost::json::object object;
  object.emplace(kRoom, room_.utf8());
  return object;
}

Decoded<MoxRoomActivityAttributes> MoxRoomActivityAttributes::decode(
    const boost::json::value& json) {
  const boost::json::object* object = json.if_object();
  if (object == nullptr) {
    return error("", "expected a keyed container (JSON object)");
  }
  auto room = requiredString(*object, kRoom);
  if (auto* failure = std::get_if<DecodingError>(&room)) {
    return std::move(*failure);
  }
  return MoxRoomActivityAttributes(std::get<String>(std::move(room)));
}

}  // namespace mox
