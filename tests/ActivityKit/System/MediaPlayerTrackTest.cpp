// What the desktop's media controls are given for an activity, from the Now Playing
// record's keyed coding and the stale flag.
#include <gtest/gtest.h>

#include "Platform/ActivityKit/System/MediaPlayer.h"

namespace mox {
namespace {

// Turns an activity's two JSON texts and its stale flag into a track and compares it whole, or
// expects none when the texts do not make a usable record. The room is expected in the field after
// the artist, ahead of the singer.
TEST(MediaPlayerTrackTest, FromTheRecordsCoding) {
  struct Case {
    const char* why;
    const char* attributes;
    const char* state;
    bool stale;
    std::optional<MediaPlayerTrack> expected;
  };
  // The id's hyphen becomes an underscore, because a D-Bus object path allows letters, digits and
  // underscores between its slashes.
  const char* const path = "/org/mox/activity/activity_1f";
  const Case cases[] = {
      {"playing, every field",
       R"({"room":"Booth 3"})",
       R"({"title":"T","artist":"A","singer":"S","paused":false,"progress":37})",
       false,
       MediaPlayerTrack{path, "T", "A", "Booth 3", "S", 37, "Playing"}},
      {"paused, no progress", R"({"room":""})",
       R"({"title":"T","artist":"","singer":"","paused":true})", false,
       MediaPlayerTrack{path, "T", "", "", "", std::nullopt, "Paused"}},
      {"stale wins over paused", R"({"room":"R"})",
       R"({"title":"T","artist":"","singer":"","paused":true,"progress":null})", true,
       MediaPlayerTrack{path, "T", "", "R", "", std::nullopt, "Stopped"}},
      {"not a Now Playing record", R"({})", R"({"title":"T","paused":false})", false, std::nullopt},
      {"no paused flag", R"({"room":"R"})", R"({"title":"T"})", false, std::nullopt},
      {"not JSON", "{", R"({"title":"T","paused":false})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // An empty result is an ordinary outcome here: broken JSON must give no track, not an
    // exception.
    EXPECT_EQ(MediaPlayerTrack::of("activity-1f", c.attributes, c.state, c.stale), c.expected);
  }
}

}  // namespace
}  // namespace mox
