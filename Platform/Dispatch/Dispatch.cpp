/*
 * Hands main-queue work to whichever back end sits in one process-wide slot. Submissions, time and
 * the main-thread test look it up anew on each call, so a replacement takes over from the next
 * call while blocks already submitted stay with the old one. A work item guards its block and
 * cancelled flag with its own mutex, so another thread may cancel it.
 */
#include "Platform/Dispatch/Dispatch.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "Platform/Dispatch/SharedSlot.h"
#include "Platform/Dispatch/System/GLibMainQueue.h"

namespace mox {

namespace {

SharedSlot<MainQueueBackend>& backendSlot() {
  static SharedSlot<MainQueueBackend> slot;
  return slot;
}

}  // namespace

DispatchTime DispatchTime::now() {
  return DispatchQueue::mainBackend()->now();
}

DispatchTime DispatchTime::operator+(double seconds) const {
  // Infinity and NaN have no value in whole nanoseconds, so they give the latest representable
  // time; 1.5 adds 1,500,000,000 ns.
  if (!std::isfinite(seconds)) {
    return DispatchTime{std::chrono::nanoseconds::max()};
  }
  const auto delta =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  return DispatchTime{uptime + delta};
}

DispatchWorkItem::DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}

void DispatchWorkItem::perform() {
  std::function<void()> block;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      return;
    }
    // Copied so that it runs unlocked: the block may cancel its own item, and the copy keeps its
    // captures alive meanwhile.
    block = block_;
  }
  if (block) {
    block();
  }
}

void DispatchWorkItem::cancel() {
  std::function<void()> released;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    released.swap(block_);
  }
  // `released` dies here, outside the lock: its captures may own objects whose
  // destructors submit more work.
}

bool DispatchWorkItem::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

DispatchQueue& DispatchQueue::main() {
  static DispatchQueue queue;
  return queue;
}

void DispatchQueue::async(std::function<void()> block) {
  mainBackend()->post(std::move(block));
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) {
  mainBackend()->postAt(deadline, [item = std::move(item)] { item->perform(); });
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::function<void()> block) {
  mainBackend()->postAt(deadline, std::move(block));
}

bool DispatchQueue::isMainThread() {
  return mainBackend()->isMainThread();
}

std::shared_ptr<MainQueueBackend> DispatchQueue::setMainBackend(
    std::shared_ptr<MainQueueBackend> backend) {
  return backendSlot().replace(std::move(backend));
}

// The default queue takes its constructing thread as the main thread, so with nothing installed
// the first use must come from there.
std::shared_ptr<MainQueueBackend> DispatchQueue::mainBackend() {
  // A program that never chose a back end runs on the GLib default main context.
  return backendSlot().get([] { return std::make_shared<GLibMainQueue>(); });
}

}  // namespace mox
