// Coroutines on the main queue: where bodies run, and how tasks take turns.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/MainTask.h"
#include "Platform/Dispatch/Testing/ManualMainQueue.h"

namespace mox {
namespace {

class MainTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { queue = ManualMainQueue::install(); }
  std::shared_ptr<ManualMainQueue> queue;
};

MainTask steps(std::string name, int count, std::vector<std::string>& log) {
  for (int i = 0; i < count; ++i) {
    log.push_back(name + std::to_string(i));
    co_await mainQueue();
  }
  log.push_back(name + " done");
}

TEST_F(MainTaskTest, BodyStartsOnlyWhenTheMainQueueRunsIt) {
  std::vector<std::string> log;
  steps("a", 0, log);
  EXPECT_TRUE(log.empty());
  queue->runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"a done"});
}

TEST_F(MainTaskTest, TasksTakeTurnsAtEveryWait) {
  std::vector<std::string> log;
  steps("a", 2, log);
  steps("b", 1, log);
  DispatchQueue::main().async([&] { log.push_back("block"); });
  queue->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a0", "b0", "block", "a1", "b done", "a done"}));
}

TEST_F(MainTaskTest, StartedOnAnotherThreadTheBodyRunsOnTheMainThread) {
  std::vector<bool> onMain;
  auto body = [](std::vector<bool>& seen) -> MainTask {
    seen.push_back(DispatchQueue::isMainThread());
    co_await CompletionAwaiter([](CompletionAwaiter::Completion done) {
      // Completed from yet another thread: the body still resumes on the main thread.
      std::thread(std::move(done)).join();
    });
    seen.push_back(DispatchQueue::isMainThread());
  };
  std::thread([&] { body(onMain); }).join();
  ASSERT_TRUE(queue->runUntil([&] { return onMain.size() == 2; }));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST_F(MainTaskTest, CompletionOnTheMainThreadResumesAtOnce) {
  std::vector<std::string> log;
  std::function<void()> pending;
  auto body = [](std::vector<std::string>& out, std::function<void()>& slot) -> MainTask {
    co_await CompletionAwaiter([&slot](CompletionAwaiter::Completion done) { slot = done; });
    out.push_back("resumed");
  };
  body(log, pending);
  queue->runUntilIdle();
  ASSERT_TRUE(pending);
  EXPECT_TRUE(log.empty());
  pending();
  EXPECT_EQ(log, std::vector<std::string>{"resumed"});
}

// What a task holds is released even when it can never go on.
TEST_F(MainTaskTest, TaskThatCanNeverResumeReleasesWhatItHolds) {
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  std::function<void()> dropped;
  auto body = [](std::shared_ptr<int> keep, std::function<void()>& slot) -> MainTask {
    co_await CompletionAwaiter([&slot](CompletionAwaiter::Completion done) { slot = done; });
    *keep = 8;
  };
  body(std::move(held), dropped);
  queue->runUntilIdle();
  EXPECT_FALSE(watch.expired());
  dropped = nullptr;  // the operation went away without completing
  EXPECT_TRUE(watch.expired());

  // The same for a task whose start was still in a queue that was torn down.
  auto again = std::make_shared<int>(1);
  const std::weak_ptr<int> watchAgain = again;
  body(std::move(again), dropped);
  queue = ManualMainQueue::install();
  EXPECT_TRUE(watchAgain.expired());
}

}  // namespace
}  // namespace mox
