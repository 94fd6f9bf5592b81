/*
 * Turns the room and its playing state into keyed JSON and back, and gives the state equality and
 * a hash. Encoding and decoding share one set of keys, and decoding gathers errors in the decoder
 * instead of checking after each read. Equality and hash cover the same five fields and must be
 * changed together.
 */
#include "App/MoxRoomActivityAttributes.h"

#include <functional>

namespace mox {

namespace {

// Renaming a key breaks records written under the old one: a required field then fails to decode,
// while "progress" silently reads as absent.
constexpr std::string_view kRoom = "room";
constexpr std::string_view kTitle = "title";
constexpr std::string_view kArtist = "artist";
constexpr std::string_view kSinger = "singer";
constexpr std::string_view kPaused = "paused";
constexpr std::string_view kProgress = "progress";

}  // namespace

// MARK: ContentState

MoxRoomActivityAttributes::ContentState::ContentState(String title, String artist, String singer,
                                                      bool paused, std::optional<int64_t> progress)
    : title_(std::move(title)),
      artist_(std::move(artist)),
      singer_(std::move(singer)),
      paused_(paused),
      progress_(progress) {}

JSONValue MoxRoomActivityAttributes::ContentState::encode() const {
  return KeyedEncoder()
      .encode(kTitle, title_)
      .encode(kArtist, artist_)
      .encode(kSinger, singer_)
      .encode(kPaused, paused_)
      .encodeIfPresent(kProgress, progress_)
      .value();
}

Decoded<MoxRoomActivityAttributes::ContentState> MoxRoomActivityAttributes::ContentState::decode(
    const JSONValue& json) {
  // The reads do not stop at a failure. The decoder remembers it, and result() at the end decides
  // between the finished state and the error, so the values read must not be relied on before
  // then.
  KeyedDecoder in(json);
  String title = in.decode<String>(kTitle);
  String artist = in.decode<String>(kArtist);
  String singer = in.decode<String>(kSinger);
  const bool paused = in.decode<bool>(kPaused);
  const std::optional<int64_t> progress = in.decodeIfPresent<int64_t>(kProgress);
  return in.result(
      ContentState(std::move(title), std::move(artist), std::move(singer), paused, progress));
}

// An absent progress equals only another absent one; it differs from 0.
bool operator==(const MoxRoomActivityAttributes::ContentState& a,
                const MoxRoomActivityAttributes::ContentState& b) {
  return a.title_ == b.title_ && a.artist_ == b.artist_ && a.singer_ == b.singer_ &&
         a.paused_ == b.paused_ && a.progress_ == b.progress_;
}

size_t MoxRoomActivityAttributes::ContentState::hash() const {
  // Strings hash by their canonical form (String::hash), so equal states hash alike.
  size_t seed = 0;
  // The shifted seed makes the order of the calls count, so swapping title and artist normally
  // gives another hash. The arithmetic is unsigned and wraps on overflow.
  auto combine = [&seed](size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(title_.hash());
  combine(artist_.hash());
  combine(singer_.hash());
  combine(std::hash<bool>{}(paused_));
  // Presence is mixed in before the value, so that absent and 0 take different paths: absent adds
  // only false, 0 adds true and then the hash of 0.
  combine(std::hash<bool>{}(progress_.has_value()));
  if (progress_) {
    combine(std::hash<int64_t>{}(*progress_));
  }
  return seed;
}

// MARK: MoxRoomActivityAttributes

MoxRoomActivityAttributes::MoxRoomActivityAttributes(String room) : room_(std::move(room)) {}

JSONValue MoxRoomActivityAttributes::encode() const {
  return KeyedEncoder().encode(kRoom, room_).value();
}

Decoded<MoxRoomActivityAttributes> MoxRoomActivityAttributes::decode(const JSONValue& json) {
  KeyedDecoder in(json);
  String room = in.decode<String>(kRoom);
  return in.result(MoxRoomActivityAttributes(std::move(room)));
}

}  // namespace mox
