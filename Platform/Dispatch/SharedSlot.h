#pragma once
// The slot of a process-wide instance that the program or a test fixture may replace: the
// main queue's back end, the multicast DNS engine, the activity system. Whoever asks first
// without one installed gets a default one. Thread-safe.
//
//   SharedSlot<Engine>& slot() { static SharedSlot<Engine> slot; return slot; }
//   slot().get([] { return Engine::create(...); });   // the instance, made on first use
//   slot().replace(other);                             // installs, returns the previous
#include <memory>
#include <mutex>
#include <utility>

namespace mox {

template <typename T>
class SharedSlot {
 public:
  // The installed instance; with none, the one `make()` returns, which is kept.
  template <typename Make>
  std::shared_ptr<T> get(Make&& make) {
    std::lock_guard lock(mutex_);
    if (!instance_) {
      instance_ = std::forward<Make>(make)();
    }
    return instance_;
  }

  // Installs `instance` (nothing: the next get() makes a default one) and returns the one
  // it replaces, so that the caller, not the lock holder, lets it go.
  std::shared_ptr<T> replace(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    instance_.swap(instance);
    return instance;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace mox
