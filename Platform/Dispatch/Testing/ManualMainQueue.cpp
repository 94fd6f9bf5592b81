/*
 * Runs main-queue blocks on a virtual clock. Immediate blocks and timers share one map ordered by
 * deadline, then submission number, and the run methods take the first due entry until none is
 * left. The mutex covers the map and the clock but is released while a block runs, so blocks can
 * submit more work.
 */
#include "Platform/Dispatch/Testing/ManualMainQueue.h"

#include <algorithm>

namespace mox {

// start_ copies now_, which is declared before it and so already holds its one-hour default.
ManualMainQueue::ManualMainQueue()
    // A fixed wall-clock start keeps test output the same from run to run.
    : wallStart_(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))),
      start_(now_),
      mainThread_(std::this_thread::get_id()) {}

std::shared_ptr<ManualMainQueue> ManualMainQueue::install() {
  auto queue = std::make_shared<ManualMainQueue>();
  DispatchQueue::setMainBackend(queue);
  return queue;
}

void ManualMainQueue::post(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    items_.emplace(Key{now_, sequence_++}, std::move(block));
  }
  wake_.notify_all();
}

void ManualMainQueue::postAt(DispatchTime deadline, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    // A past deadline is raised to the current time, so a late timer queues behind blocks already
    // waiting at this instant.
    items_.emplace(Key{std::max(deadline, now_), sequence_++}, std::move(block));
  }
  wake_.notify_all();
}

DispatchTime ManualMainQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualMainQueue::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          now_.uptime - start_.uptime);
}

bool ManualMainQueue::isMainThread() const {
  return std::this_thread::get_id() == mainThread_;
}

bool ManualMainQueue::popDue(std::function<void()>& block) {
  std::lock_guard lock(mutex_);
  auto first = items_.begin();
  if (first == items_.end() || first->first.first > now_) {
    return false;
  }
  block = std::move(first->second);
  items_.erase(first);
  return true;
}

size_t ManualMainQueue::runUntilIdle() {
  size_t ran = 0;
  std::function<void()> block;
  // The map is read again each round, so a block that keeps resubmitting itself without delay
  // would stop this from returning.
  while (popDue(block)) {
    block();
    block = nullptr;  // release captures before the next block runs
    ++ran;
  }
  return ran;
}

bool ManualMainQueue::runNextTimer() {
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      return false;
    }
    now_ = std::max(now_, items_.begin()->first.first);
  }
  runUntilIdle();
  return true;
}

void ManualMainQueue::advance(double seconds) {
  // The end is fixed before any block runs. With advance(8.0) and timers at +3 and +8, the clock
  // stops at 3 and then at 8, and both run; one at +9 stays queued.
  const DispatchTime end = now() + seconds;
  runUntilIdle();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (items_.empty() || items_.begin()->first.first > end) {
        now_ = std::max(now_, end);
        break;
      }
      now_ = std::max(now_, items_.begin()->first.first);
    }
    runUntilIdle();
  }
  runUntilIdle();
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds realTimeout) {
  const auto giveUp = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    runUntilIdle();
    if (done()) {
      return true;
    }
    std::unique_lock lock(mutex_);
    // Only work due at the current virtual time ends the wait. A later timer does not, and a
    // change to what `done` reads goes unnoticed until a block is submitted or time runs out.
    const bool due = wake_.wait_until(
        lock, giveUp, [this] { return !items_.empty() && items_.begin()->first.first <= now_; });
    if (!due) {
      // popDue locks the same mutex, so it must be free before the last pass.
      lock.unlock();
      runUntilIdle();
      return done();
    }
  }
}

double ManualMainQueue::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(now_.uptime - start_.uptime).count();
}

size_t ManualMainQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace mox
