#include "Platform/Dispatch/Dispatch.h"

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "Platform/Dispatch/GLibMainQueue.h"

namespace mox {

namespace {

std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<MainQueueBackend>& backendSlot() {
  static std::shared_ptr<MainQueueBackend> backend;
  return backend;
}

}  // namespace

DispatchTime DispatchTime::now() {
  return DispatchQueue::mainBackend()->now();
}

DispatchTime DispatchTime::operator+(double seconds) const {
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
  std::lock_guard lock(backendMutex());
  backendSlot().swap(backend);
  return backend;
}

std::shared_ptr<MainQueueBackend> DispatchQueue::mainBackend() {
  std::lock_guard lock(backendMutex());
  auto& slot = backendSlot();
  if (!slot) {
    // A program that never chose a back end runs on the GLib default main context.
    slot = std::make_shared<GLibMainQueue>();
  }
  return slot;
}

}  // namespace mox
