#pragma once
// What each picture of an activity says to a screen reader, taken from the tree the widget
// extension answers beside its pictures: the texts it shows and, where it gives one, the
// accessibility label that stands in for an element (a symbol, the progress bar), in the
// order the presentation lays them out. The tree comes from another process and is not
// trusted: anything that is not the expected shape is left out, nesting and lengths are
// bounded.
#include <boost/json/value.hpp>
#include <map>
#include <string>

namespace mox {

struct SpokenPresentations {
  // Presentation name ("lockScreen", "expanded", "compact", "minimal") → its texts, joined
  // with ", ". A presentation the tree does not describe has no entry.
  std::map<std::string, std::string> descriptions;
  // What a change worth announcing is made of: the lock screen's texts without the
  // progress, which moves on its own every few seconds.
  std::string headline;
};

// At most this many bytes of text per presentation; longer ones are cut at a character.
inline constexpr size_t kMaximumSpokenBytes = 2000;

// `tree` is the answer's "tree" member: {"lockScreen": <view>, "dynamicIsland": <island>}.
SpokenPresentations spokenPresentations(const boost::json::value& tree);

}  // namespace mox
