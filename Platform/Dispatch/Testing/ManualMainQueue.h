#pragma once
// The test back end of the main queue: virtual time that moves only when the test
// says so. The thread that creates it is the main thread; other threads may submit.
//
//   auto queue = ManualMainQueue::install();   // becomes DispatchQueue::main()'s back end
//   queue->runUntilIdle();                      // runs everything due now
//   queue->advance(8.0);                        // moves the clock, running timers in order
#include <condition_variable>
#include <map>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

class ManualMainQueue final : public MainQueueBackend {
 public:
  ManualMainQueue();

  // Creates a queue and installs it as the main queue's back end.
  static std::shared_ptr<ManualMainQueue> install();

  void post(std::function<void()> block) override;
  void postAt(DispatchTime deadline, std::function<void()> block) override;
  DispatchTime now() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  bool isMainThread() const override;

  // Runs every block due at the current virtual time, including blocks they submit.
  // Returns how many ran.
  size_t runUntilIdle();
  // Moves virtual time forward by `seconds`, running each timer at its own deadline
  // (time stands at that deadline while it runs), then whatever is due at the end.
  void advance(double seconds);
  // Moves to the next timer's deadline and runs what is due there; false when none.
  bool runNextTimer();
  // Blocks the main thread (real time, at most `realTimeout`) until `done` holds,
  // running blocks as other threads submit them. For tests with real threads.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realTimeout = std::chrono::seconds(10));

  // Seconds of virtual time since the queue was created.
  double elapsed() const;
  size_t pendingCount() const;

 private:
  bool popDue(std::function<void()>& block);

  using Key = std::pair<DispatchTime, uint64_t>;  // deadline, submission order
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, std::function<void()>> items_;
  uint64_t sequence_ = 0;
  DispatchTime now_{std::chrono::hours(1)};
  std::chrono::system_clock::time_point wallStart_;
  DispatchTime start_;
  std::thread::id mainThread_;
};

}  // namespace mox
