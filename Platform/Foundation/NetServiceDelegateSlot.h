#pragma once
// What NetService and NetServiceBrowser share: the delegate they report to, held weakly,
// and the object they report about, which may go on any thread while reports wait on
// the main queue. The object's engine-side state derives from the slot; everything in
// that state but the slot itself is the main thread's.
//
// A report is queued with the slot's generation and dropped when it runs if the
// generation moved on (stop()), the object went, or the delegate was cleared or is gone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

// Runs `block` on the main thread: now when called there, else as soon as the queue can.
inline void runOnMain(std::function<void()> block) {
  if (DispatchQueue::isMainThread()) {
    block();
  } else {
    DispatchQueue::main().async(std::move(block));
  }
}

template <class Owner, class Delegate>
class NetServiceDelegateSlot
    : public std::enable_shared_from_this<NetServiceDelegateSlot<Owner, Delegate>> {
 public:
  using Report = std::function<void(Delegate&, Owner&)>;

  explicit NetServiceDelegateSlot(Owner& owner) : owner_(&owner) {}

  void setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<Delegate> delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
  }

  uint64_t generation() const { return generation_.load(); }

  // Calls `report` now, on the main thread, when reports of `generation` are still wanted:
  // the object is there, has not stopped since, and has a delegate. False when not.
  bool deliver(uint64_t generation, const Report& report) const {
    std::lock_guard lock(reporting_);
    if (generation_.load() != generation) {
      return false;
    }
    auto* owner = owner_.load();
    if (owner == nullptr) {
      return false;
    }
    auto delegate = this->delegate();
    if (!delegate) {
      return false;
    }
    report(*delegate, *owner);
    return true;
  }

  // Queues a report for the main queue; never called inside the call that causes it.
  void queue(Report report) {
    DispatchQueue::main().async(
        [weak = this->weak_from_this(), generation = generation(), report = std::move(report)] {
          if (auto self = weak.lock()) {
            self->deliver(generation, report);
          }
        });
  }

  // stop(), from any thread: reports queued so far are dropped; on the main thread `end`
  // ends what runs and says whether anything did, and then the delegate hears `stopped`
  // (before stop() returns when called there).
  void stop(std::function<bool()> end, Report stopped) {
    ++generation_;
    runOnMain(
        [self = this->shared_from_this(), end = std::move(end), stopped = std::move(stopped)] {
          const bool wasRunning = end();
          std::lock_guard lock(self->reporting_);
          auto* owner = self->owner_.load();
          if (wasRunning && owner != nullptr) {
            if (auto delegate = self->delegate()) {
              stopped(*delegate, *owner);
            }
          }
        });
  }

  // The object goes, on whatever thread: nothing reaches its delegate any more. The
  // engine's operations end on the main thread (a publication says goodbye) and are
  // taken there too: a step queued before may be using them right now.
  //
  // A report holds `reporting_` from the moment it reads the object until the delegate
  // returns, so once the object is cleared here no report is using it any more: without
  // the lock, an object going on another thread could be freed under a delegate that the
  // main thread is calling with it. On the main thread the lock is that thread's own (a
  // delegate may let the object go while it is reported to).
  void ownerGone(std::function<void()> end) {
    {
      std::lock_guard lock(reporting_);
      owner_ = nullptr;
      ++generation_;
    }
    runOnMain(std::move(end));
  }

 private:
  std::atomic<Owner*> owner_;
  // Held while a report runs on the main thread; recursive, because a report may lead to
  // another (a browser's batch) or to stop() and the object's end on the same thread.
  mutable std::recursive_mutex reporting_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<Delegate> delegate_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace mox
