#pragma once
// The real main queue: the GLib default main context, run by the app's main loop.
// Submissions from any thread are kept in one FIFO so that they run in order.
#include <deque>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

class GLibMainQueue final : public MainQueueBackend,
                            public std::enable_shared_from_this<GLibMainQueue> {
 public:
  // The constructing thread is the main thread: create it there.
  GLibMainQueue();
  ~GLibMainQueue() override;

  void post(std::function<void()> block) override;
  void postAt(DispatchTime deadline, std::function<void()> block) override;
  DispatchTime now() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  bool isMainThread() const override;

 private:
  static int drain(void* self);  // GSourceFunc

  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool drainScheduled_ = false;
  std::thread::id mainThread_;
};

}  // namespace mox
