#pragma once
// Runs the manual main queue until a state holds: the tests wait for states, never for
// times. By default one timer at a time, so that virtual time stops at the step that
// brought the state about; with a step, that many virtual seconds at a time, for a state
// that another thread brings about while the queue's timers keep running.
#include <chrono>
#include <functional>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"

namespace mox::test {

// False when the queue runs out of timers first (default), or after `realTimeout`.
inline bool runUntil(ManualMainQueue& queue, const std::function<bool()>& done, double step = 0,
                     std::chrono::milliseconds realTimeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (step > 0) {
      queue.advance(step);
    } else if (!queue.runNextTimer()) {
      return done();
    }
  }
  return true;
}

}  // namespace mox::test
