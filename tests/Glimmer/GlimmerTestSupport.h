/*
 * Turns a plain description of a room's activity into the context the model takes, builds
 * MoxGlimmer's presentations from it, and walks the resulting views. A test sets the fields it
 * cares about on an Activity, passes it to present, and hands the result to a renderer or to
 * visit.
 */
#pragma once
// Contexts and tree walking shared by the Glimmer tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Glimmer/MoxGlimmer.h"

namespace mox::fixture {

struct Activity {
  std::string room = "Booth 3";
  std::string title = "Dancing Queen";
  std::string artist = "ABBA";
  std::string singer = "Maja";
  bool paused = false;
  std::optional<int64_t> progress = 42;
  bool stale = false;

  MoxGlimmer::Context context() const {
    return MoxGlimmer::Context{MoxRoomActivityAttributes(String(room)),
                               MoxRoomActivityAttributes::ContentState(
                                   String(title), String(artist), String(singer), paused, progress),
                               stale};
  }
};

inline ActivityPresentations present(const Activity& activity) {
  return MoxGlimmer().body().presentations(activity.context());
}

// Every node of the tree, parents before children, absent slots left out.
inline void visit(const View& view, const std::function<void(const View&)>& each) {
  // A view is skipped when it has neither content nor modifiers. An empty view with a modifier
  // still reaches the callback, because the modifier may be what a test looks for.
  if (view.isEmpty() && view.modifiers().empty()) return;
  each(view);
  if (const auto* stack = view.as<VStack>()) {
    for (const View& child : stack->children) visit(child, each);
  }
}

inline void visit(const DynamicIsland& island, const std::function<void(const View&)>& each) {
  for (const auto& region : island.expanded()) visit(region.content, each);
  visit(island.compactLeading(), each);
  visit(island.compactTrailing(), each);
  visit(island.minimal(), each);
}

}  // namespace mox::fixture
