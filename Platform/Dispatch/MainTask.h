#pragma once
// Coroutines bound to the main queue.
//
//   MainTask refresh(std::shared_ptr<PluginCall> call) {
//     co_await activity.update(content);   // suspends; other main-queue work runs meanwhile
//     call->resolve();                      // back on the main thread
//   }
//
// Contract:
//  - Calling a MainTask coroutine from any thread submits its start to the main queue and
//    returns at once. The body runs only on the main thread.
//  - Every co_await of an awaiter below really suspends the body; the main queue runs
//    other blocks (and other tasks) before the body resumes there. Tasks interleave only at
//    these points, so a body needs no lock between two of them.
//  - A task is detached: it owns its frame and frees it when the body finishes. Parameters
//    are copied into the frame; pass values and shared_ptrs, never references that may die
//    before the task runs.
//  - A resumption that can never come (a queue torn down with the task's block in it, a
//    completion dropped uncalled) destroys the frame and with it everything the task holds,
//    so nothing leaks and held objects run their destructors.
//  - A body must not let an exception escape; one that does ends the program.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

namespace detail {

// The one right to resume a suspended coroutine. Dropped unused, it destroys the frame.
class Resumption {
 public:
  explicit Resumption(std::coroutine_handle<> handle) : handle_(handle) {}
  ~Resumption() {
    if (handle_) {
      handle_.destroy();
    }
  }
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;

  void resume() {
    if (auto handle = std::exchange(handle_, {})) {
      handle.resume();
    }
  }

 private:
  std::coroutine_handle<> handle_;
};

// Submits the resumption of `handle` to the main queue. Nothing of the awaiter may be
// touched after this: the main thread may already have resumed and finished the task.
inline void resumeOnMainQueue(std::coroutine_handle<> handle) {
  DispatchQueue::main().async(
      [resumption = std::make_shared<Resumption>(handle)] { resumption->resume(); });
}

}  // namespace detail

// co_await mainQueue(): suspends and resumes in a later block of the main queue, after
// the blocks already submitted. Also moves a body onto the main thread.
struct MainQueueAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { detail::resumeOnMainQueue(handle); }
  void await_resume() const noexcept {}
};

inline MainQueueAwaiter mainQueue() {
  return {};
}

// co_await of an operation that reports its end through a completion block.
// `start` is called with the completion when the body suspends; the body resumes when the
// completion is called: at once if that happens on the main thread, else in a block of
// the main queue. The completion must be called at most once; dropped uncalled, it
// destroys the frame (see above).
class [[nodiscard]] CompletionAwaiter {
 public:
  using Completion = std::function<void()>;
  explicit CompletionAwaiter(std::function<void(Completion)> start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    auto start = std::move(start_);
    auto resumption = std::make_shared<detail::Resumption>(handle);
    // After start() returns the frame (and this awaiter in it) may already be gone.
    start([resumption = std::move(resumption)] {
      if (DispatchQueue::isMainThread()) {
        resumption->resume();
      } else {
        DispatchQueue::main().async([resumption] { resumption->resume(); });
      }
    });
  }
  void await_resume() const noexcept {}

 private:
  std::function<void(Completion)> start_;
};

class MainTask {
 public:
  struct promise_type {
    MainTask get_return_object() noexcept { return {}; }
    MainQueueAwaiter initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
  };
};

}  // namespace mox
