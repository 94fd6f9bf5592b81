#pragma once
// The Now Playing record: which room an activity belongs to (fixed for its life) and
// what that room plays now (replaced with every update). It is the one format that
// crosses from the app to the widget extension, through the system, in its keyed
// coding (JSON). Both deliverables build this one source.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/KeyedCoding.h"
#include "Platform/Foundation/String.h"

namespace mox {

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

    // {"title", "artist", "singer", "paused", "progress"} in this order; "progress" is
    // left out when absent. Encoding cannot fail.
    JSONValue encode() const;
    // Reads the keys in the same order; the error names the first that failed. Extra
    // keys are ignored. "progress" may be missing or null (absent) or an integer, read by
    // keyed coding's number rules: exact within the 64-bit signed range, and written with
    // a fraction part or exponent only when integral and below 2^53 in magnitude (42.0
    // reads as 42, 42.5 is an error). Texts must be valid UTF-8.
    // Never throws: bad input gives a DecodingError.
    static Decoded<ContentState> decode(const JSONValue& json);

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

  // {"room": ...}; "room" is a required string.
  JSONValue encode() const;
  static Decoded<MoxRoomActivityAttributes> decode(const JSONValue& json);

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
