/*
 * Checks that the main dispatch queue runs blocks in order, honours deadlines and cancellation,
 * and takes submissions from other threads. Most tests install a manual queue whose clock moves
 * when the test calls advance(), so a deadline can be hit exactly and without real waiting. The
 * last test swaps in the GLib backend and runs a real main loop with short real delays, then puts
 * the previous backend back for whatever runs next.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/System/GLibMainQueue.h"
#include "Platform/Dispatch/Testing/ManualMainQueue.h"

namespace mox {
namespace {

class ManualQueueTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with a freshly
  // installed queue.
  std::shared_ptr<ManualMainQueue> queue_ = ManualMainQueue::install();
};

TEST_F(ManualQueueTest, AsyncRunsInSubmissionOrderOnlyWhenTheQueueRuns) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    DispatchQueue::main().async([&order, i] { order.push_back(i); });
  }
  EXPECT_TRUE(order.empty());
  queue_->runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ManualQueueTest, WorkItemRunsAtItsDeadlineAndNotBefore) {
  double ranAt = -1;
  auto item = std::make_shared<DispatchWorkItem>([&] { ranAt = queue_->elapsed(); });
  DispatchQueue::main().asyncAfter(DispatchTime::now() + 8.0, item);
  // The two steps add up to the deadline, 7.999 + 0.001 = 8.0, and -1 marks "has not run" because
  // elapsed time does not go below zero here.
  queue_->advance(7.999);
  EXPECT_EQ(ranAt, -1);
  queue_->advance(0.001);
  EXPECT_DOUBLE_EQ(ranAt, 8.0);
}

TEST_F(ManualQueueTest, CancelledItemNeverRunsAndReleasesWhatItHolds) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  bool ran = false;
  // Moving the pointer in makes the closure its sole owner. The test still holds the item itself,
  // so the weak pointer can expire early only if cancel() destroys the closure.
  auto item = std::make_shared<DispatchWorkItem>([&ran, held = std::move(held)] { ran = true; });
  DispatchQueue::main().asyncAfter(DispatchTime::now() + 1.0, item);
  item->cancel();
  // The block's captures go at cancel(), not when the deadline comes round.
  EXPECT_TRUE(watch.expired());
  queue_->advance(2.0);
  EXPECT_FALSE(ran);
}

TEST_F(ManualQueueTest, TimersFireInDeadlineOrderWithTimeStandingAtEachDeadline) {
  std::vector<std::pair<int, double>> fired;
  // Submitted as 3, 1, 2, so running in submission order would fail the checks below.
  for (double at : {3.0, 1.0, 2.0}) {
    DispatchQueue::main().asyncAfter(DispatchTime::now() + at, [&, at] {
      fired.emplace_back(static_cast<int>(at), queue_->elapsed());
    });
  }
  // A single step crosses all three deadlines, yet each block must read its own deadline from
  // elapsed(), not 10.
  queue_->advance(10.0);
  ASSERT_EQ(fired.size(), 3U);
  EXPECT_EQ(fired[0], std::make_pair(1, 1.0));
  EXPECT_EQ(fired[1], std::make_pair(2, 2.0));
  EXPECT_EQ(fired[2], std::make_pair(3, 3.0));
  EXPECT_DOUBLE_EQ(queue_->elapsed(), 10.0);
}

TEST_F(ManualQueueTest, SubmissionsFromOtherThreadsRunOnTheMainThreadInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offMain{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        DispatchQueue::main().async([&, t, i] {
          if (!DispatchQueue::isMainThread()) {
            ++offMain;
          }
          // The lists need no lock because the blocks run one after another on the main thread;
          // the outer vector is sized beforehand and does not grow.
          seen[static_cast<size_t>(t)].push_back(i);
        });
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // All threads are joined by now, so 4 x 250 = 1000 blocks are waiting. Order is checked within
  // each thread's list, not between threads.
  queue_->runUntilIdle();
  EXPECT_EQ(offMain.load(), 0);
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
}

TEST(GLibQueueTest, RunsAsyncAndTimersOnTheMainLoopInOrder) {
  auto previous = DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::string> events;
  auto cancelled = std::make_shared<DispatchWorkItem>([&] { events.emplace_back("cancelled"); });
  // Due at 0.02 s, before the 0.05 s timer that ends the loop, so a cancel that failed would show
  // up among the events.
  DispatchQueue::main().asyncAfter(DispatchTime::now() + 0.02, cancelled);
  const DispatchTime deadline = DispatchTime::now() + 0.05;
  DispatchTime firedAt;
  DispatchQueue::main().asyncAfter(deadline, [&] {
    firedAt = DispatchTime::now();
    events.emplace_back("timer");
    g_main_loop_quit(loop);
  });
  std::thread other([&] { DispatchQueue::main().async([&] { events.emplace_back("other"); }); });
  // Joining before the next submission fixes the expected order: "other" is queued ahead of
  // "main".
  other.join();
  DispatchQueue::main().async([&] { events.emplace_back("main"); });
  cancelled->cancel();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // A timer never fires before its deadline. Where it falls among the async work depends
  // on how long this thread took to reach the loop (a loaded machine may take longer than
  // the deadline), so only the async items' own order is checked.
  EXPECT_GE(firedAt, deadline);
  std::vector<std::string> asyncOrder;
  std::copy_if(events.begin(), events.end(), std::back_inserter(asyncOrder),
               [](const std::string& event) { return event != "timer"; });
  EXPECT_EQ(asyncOrder, (std::vector<std::string>{"other", "main"}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "timer"), 1);
  DispatchQueue::setMainBackend(previous);
}

}  // namespace
}  // namespace mox
