/*
 * Keeps listeners in a map by rising token, so they are called in the order they were added.
 */
#include "Platform/ActivityKit/ActivityMediaControls.h"

#include <vector>

namespace mox {

ActivityMediaControls& ActivityMediaControls::shared() {
  static ActivityMediaControls controls;
  return controls;
}

uint64_t ActivityMediaControls::addListener(Listener listener) {
  const uint64_t token = nextToken_++;
  listeners_.emplace(token, std::move(listener));
  return token;
}

void ActivityMediaControls::removeListener(uint64_t token) {
  listeners_.erase(token);
}

void ActivityMediaControls::send(const ActivityMediaControl& control) const {
  // A listener may remove itself (or another) while it is told.
  std::vector<Listener> told;
  told.reserve(listeners_.size());
  for (const auto& [token, listener] : listeners_) {
    told.push_back(listener);
  }
  // A listener removed during this loop is still called this once; one added during it first hears
  // the next request.
  for (const Listener& listener : told) {
    listener(control);
  }
}

}  // namespace mox
