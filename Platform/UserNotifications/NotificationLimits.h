#pragma once
// How much of the desktop a page may take with notifications: the one policy, read by the
// notification center and by the plug-in's check of a batch.
//
//  - At most `maxOutstanding` are pending or shown and not yet closed, together; those
//    whose time has come but that wait their turn count too. A page cannot fill the
//    screen or the notification server's memory.
//  - At most `maxShownPerWindow` are shown in any `window`; the others wait their turn
//    (time order) and stay pending meanwhile, so none is lost and the page sees them.
#include <chrono>
#include <cstddef>
#include <deque>

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

struct NotificationLimits {
  size_t maxOutstanding = 64;
  size_t maxShownPerWindow = 4;
  std::chrono::seconds window{60};
};

inline constexpr NotificationLimits kNotificationLimits{};

// Keeps the pace of showing, on the main queue's monotonic clock (a wall clock that jumps
// neither stalls nor frees it). A value type.
class NotificationPace {
 public:
  explicit NotificationPace(NotificationLimits limits = kNotificationLimits) : limits_(limits) {}

  // How many may be shown at `now`.
  size_t allowance(DispatchTime now) const;
  // When the next one may be shown: `now` while the allowance is not spent.
  DispatchTime nextTurn(DispatchTime now) const;
  // One was shown at `now`.
  void shown(DispatchTime now);

 private:
  NotificationLimits limits_;
  std::deque<DispatchTime> recent_;  // shows within the last window, oldest first
};

}  // namespace mox
