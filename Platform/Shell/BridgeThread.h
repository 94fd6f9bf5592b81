#pragma once
// The thread on which a bridge invokes plug-in methods, one task at a time, in order.
//
// Plug-in methods never run on the main thread, so a plug-in's hops to the main queue
// are real hops. Destruction stops the thread after the running task; tasks that have
// not started are destroyed on the destroying thread without running.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mox {

class BridgeThread {
 public:
  BridgeThread();
  ~BridgeThread();
  BridgeThread(const BridgeThread&) = delete;
  BridgeThread& operator=(const BridgeThread&) = delete;

  // Any thread.
  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the fields above exist
};

}  // namespace mox
