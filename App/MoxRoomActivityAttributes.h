#pragma once
// The Now Playing record: which room an activity belongs to (fixed for its life) and
// what that room plays now (replaced with every update). It is the one format that
// crosses from the app to the widget extension, through the system, in its keyed
// coding (JSON). Both deliverables build this one source.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/json/value.hpp>

#include "Platform/Foundation/String.h"

namespace mox {

// A decoding failure names the key that failed and why.
struct DecodingError {
  std::string key;
  std::string reason;  // "missing", "wrong type", ...
  std::string message() const;
};

template <class T>
using Decoded = std::variant<T, DecodingError>;

class MoxRoomActivityAttributes {
 public:
  class ContentState {
   public:
    ContentState(String title, String artist, String singer, bool paused,
                 std::optional<int64_t> progress);

    const String& title() const { return title_; }
    const String& artist() const { return artist_; }
    const String& singer() const { return singer_; }
    bool paused() const { return paused_; }
    const std::optional<int64_t>& progress() const { return progress_; }

    boost::json::value encode() const;
    static Decoded<ContentState> decode(const boost::json::value& json);

    // Canonical equivalence for the texts; consistent with hash().
    friend bool operator==(const ContentState& a, const ContentState& b);
    size_t hash() const;

   private:
    String title_;
    String artist_;
    String singer_;
    bool paused_;
    std::optional<int64_t> progress_;
  };

  explicit MoxRoomActivityAttributes(String room);
  const String& room() const { return room_; }

  boost::json::value encode() const;
  static Decoded<MoxRoomActivityAttributes> decode(const boost::json::value& json);

 private:
  String room_;
};

}  // namespace mox

template <>
struct std::hash<mox::MoxRoomActivityAttributes::ContentState> {
  size_t operator()(const mox::MoxRoomActivityAttributes::ContentState& s) const {
    return s.hash();
  }
};
