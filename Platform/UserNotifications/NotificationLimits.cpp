/*
 * Limits showing with a sliding window: shown() records times, allowance() counts those still
 * inside the window, and nextTurn() says when the oldest of them drops out.
 */
#include "Platform/UserNotifications/NotificationLimits.h"

#include <algorithm>

namespace mox {

namespace {

DispatchTime windowStart(DispatchTime now, std::chrono::seconds window) {
  return DispatchTime{now.uptime - std::chrono::nanoseconds(window)};
}

}  // namespace

size_t NotificationPace::allowance(DispatchTime now) const {
  const auto start = windowStart(now, limits_.window);
  // The bound is strict: with a 60 s window, a show at 10 s counts at 69 s but no longer at 70 s,
  // just the time nextTurn gives.
  const auto inWindow = static_cast<size_t>(
      std::count_if(recent_.begin(), recent_.end(), [&](DispatchTime at) { return at > start; }));
  return limits_.maxShownPerWindow > inWindow ? limits_.maxShownPerWindow - inWindow : 0;
}

DispatchTime NotificationPace::nextTurn(DispatchTime now) const {
  // With a limit of zero the allowance is spent while nothing is recorded; the empty check keeps
  // the search below from dereferencing end().
  if (allowance(now) > 0 || recent_.empty()) {
    return now;
  }
  // The oldest show that still counts leaves the window.
  const auto start = windowStart(now, limits_.window);
  const auto oldest =
      std::find_if(recent_.begin(), recent_.end(), [&](DispatchTime at) { return at > start; });
  return DispatchTime{oldest->uptime + std::chrono::nanoseconds(limits_.window)};
}

void NotificationPace::shown(DispatchTime now) {
  recent_.push_back(now);
  // Older shows can be forgotten: the newest maxShownPerWindow alone decide whether the allowance
  // is spent.
  while (recent_.size() > limits_.maxShownPerWindow) {
    recent_.pop_front();
  }
}

}  // namespace mox
