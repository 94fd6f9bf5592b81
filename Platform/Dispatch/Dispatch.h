#pragma once
// The main dispatch queue and delayed, cancellable work items.
//
// Contract:
//  - DispatchQueue::main() may be used from any thread. Blocks submitted with async()
//    run on the main thread, one at a time, in submission order.
//  - asyncAfter() runs a work item on the main thread at (or after) its deadline,
//    unless the item was cancelled first. A cancelled item never runs, and its block
//    (with everything it captured) is released at cancel().
//  - Time comes from the installed back end: the GLib main loop in the app, a manual
//    queue with virtual time in tests (Testing/ManualMainQueue.h).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace mox {

// A point on the monotonic clock of the main queue's back end.
struct DispatchTime {
  std::chrono::nanoseconds uptime{0};

  static DispatchTime now();
  // now() + 8.0 in the platform's spelling: seconds as a double.
  DispatchTime operator+(double seconds) const;
  auto operator<=>(const DispatchTime&) const = default;
};

class DispatchWorkItem {
 public:
  explicit DispatchWorkItem(std::function<void()> block);
  DispatchWorkItem(const DispatchWorkItem&) = delete;
  DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

  // Runs the block unless cancelled. Called by the queue on the main thread.
  void perform();
  // Thread-safe. The block is dropped at once; a later perform() does nothing.
  void cancel();
  bool isCancelled() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> block_;
  bool cancelled_ = false;
};

// What a main queue runs on. Implementations must be thread-safe for post/postAt/now.
class MainQueueBackend {
 public:
  virtual ~MainQueueBackend() = default;
  virtual void post(std::function<void()> block) = 0;
  virtual void postAt(DispatchTime deadline, std::function<void()> block) = 0;
  virtual DispatchTime now() const = 0;
  // Wall-clock time, for Foundation's Date.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  virtual bool isMainThread() const = 0;
};

class DispatchQueue {
 public:
  static DispatchQueue& main();

  void async(std::function<void()> block);
  void asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item);
  void asyncAfter(DispatchTime deadline, std::function<void()> block);

  // True on the thread that runs the main queue.
  static bool isMainThread();

  // Installs the back end of the main queue. Done once at start-up by the program
  // (or by a test fixture) before anything is submitted; returns the previous one.
  static std::shared_ptr<MainQueueBackend> setMainBackend(
      std::shared_ptr<MainQueueBackend> backend);
  static std::shared_ptr<MainQueueBackend> mainBackend();

 private:
  DispatchQueue() = default;
};

}  // namespace mox
