#pragma once
// Main-queue tasks that take turns: each runs the part after `co_await tasks->turn()`
// only once every task that asked before it has finished its turn, in the order asked.
//
//   MainTask refresh(std::shared_ptr<MainTaskQueue> tasks, ...) {
//     const MainTaskQueue::Turn turn = co_await tasks->turn();
//     co_await activity.end(...);   // other tasks of `tasks` wait; the main queue runs on
//   }                               // the turn passes on when `turn` goes
//
// Contract:
//  - Main thread only: turn() is awaited in a MainTask body, and Turns die there.
//  - A task that gets its turn at once does not suspend. A task that waits resumes in a
//    main-queue block of its own after the one before it has finished.
//  - A held Turn keeps the queue alive, so the tasks queued behind it still run after
//    the queue's owner has gone.
#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

#include "Platform/Dispatch/MainTask.h"

namespace mox {

class MainTaskQueue : public std::enable_shared_from_this<MainTaskQueue> {
 public:
  // The right to run. The next waiting task gets it when this is destroyed.
  class [[nodiscard]] Turn {
   public:
    explicit Turn(std::shared_ptr<MainTaskQueue> queue) : queue_(std::move(queue)) {}
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (queue_) queue_->handOn();
    }

   private:
    std::shared_ptr<MainTaskQueue> queue_;
  };

  class [[nodiscard]] Awaiter {
   public:
    explicit Awaiter(MainTaskQueue& queue) : queue_(queue) {}
    bool await_ready() const noexcept {
      if (queue_.busy_) return false;
      queue_.busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) const {
      queue_.waiting_.push_back(std::make_unique<detail::Resumption>(handle));
    }
    // Resumed inside handOn's block, which keeps the queue alive.
    Turn await_resume() const { return Turn(queue_.shared_from_this()); }

   private:
    MainTaskQueue& queue_;
  };

  MainTaskQueue() = default;
  MainTaskQueue(const MainTaskQueue&) = delete;
  MainTaskQueue& operator=(const MainTaskQueue&) = delete;

  Awaiter turn() { return Awaiter(*this); }

 private:
  void handOn() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    // Still busy: the turn belongs to the oldest waiter from here on. It resumes in a
    // block of its own, so the task that finished ends first.
    auto handoff = std::make_shared<Handoff>(shared_from_this(), std::move(waiting_.front()));
    waiting_.pop_front();
    DispatchQueue::main().async([handoff] { handoff->run(); });
  }

  // The turn on its way to a waiting task. Dropped unrun (the main queue went away with
  // it), the task is destroyed without its turn, and so is every task behind it: none
  // of them can run any more, and their frames must not keep the queue alive.
  struct Handoff {
    Handoff(std::shared_ptr<MainTaskQueue> to, std::unique_ptr<detail::Resumption> task)
        : queue(std::move(to)), next(std::move(task)) {}
    ~Handoff() {
      if (next) {
        next.reset();
        std::deque<std::unique_ptr<detail::Resumption>> orphans;
        orphans.swap(queue->waiting_);
        queue->busy_ = false;
      }
    }
    void run() { std::unique_ptr<detail::Resumption>(std::move(next))->resume(); }

    std::shared_ptr<MainTaskQueue> queue;
    std::unique_ptr<detail::Resumption> next;
  };

  bool busy_ = false;
  std::deque<std::unique_ptr<detail::Resumption>> waiting_;
};

}  // namespace mox
