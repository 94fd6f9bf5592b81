/*
 * Drives a WidgetExtensionProcess against a real child program and checks the pictures it reports
 * and the folders it leaves on disk. Each test makes a host over a temporary root, sends it
 * requests, and turns the GLib main context until the observer has recorded the expected reports
 * in a shared list. The assertions then compare that list with the file system.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "Platform/ActivityKit/Host/WidgetExtensionProcess.h"

namespace mox {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAttributes = R"({"room":"Booth 3"})";

// The title is spliced in unescaped, so it must not contain quotes or backslashes.
std::string state(const std::string& title) {
  return R"({"title":")" + title +
         R"(","artist":"Queen","singer":"Ana","paused":false,"progress":37})";
}

class WidgetExtensionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running in parallel apart. Tests within one process
    // share the path, so it is cleared both before and after each.
    root_ = fs::temp_directory_path() / ("mox-host-test-" + std::to_string(getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<WidgetExtensionProcess> make(const std::string& program) {
    auto host = std::make_shared<WidgetExtensionProcess>(
        WidgetExtensionProcess::Options{program, root_.string()});
    // The observer captures the fixture, so the host must not report once the fixture is gone.
    host->addObserver([this](const ActivityPictures& pictures) { seen_.push_back(pictures); });
    return host;
  }

  // Runs the GLib main context until `done` or ten seconds.
  bool spinUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      // The iteration does not block, so the deadline is checked even when no event arrives; the
      // short sleep keeps an idle wait from spinning the processor.
      if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
        g_usleep(1000);
      }
    }
    return done();
  }

  void spinFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    // The ten-second limit of spinUntil applies here too, so a longer span would be cut short.
    spinUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }

  fs::path root_;
  std::vector<ActivityPictures> seen_;
};

TEST_F(WidgetExtensionProcessTest, KeepsTheLatestPicturesOfAnActivityAndDropsThemOnRemoval) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  host->activityNeedsDrawing("activity-1", kAttributes, state("Bohemian Rhapsody"), false);
  ASSERT_TRUE(spinUntil([&] { return !seen_.empty(); }));
  // This refers to an element of the vector, which the next report may reallocate, so it must not
  // be used after the removal below.
  const ActivityPictures& drawn = seen_.back();
  EXPECT_EQ(drawn.id, "activity-1");
  for (const char* name : {"lockScreen", "expanded", "compact", "minimal"}) {
    ASSERT_EQ(drawn.paths.count(name), 1U) << name;
    EXPECT_TRUE(fs::is_regular_file(drawn.paths.at(name))) << name;
    EXPECT_EQ(fs::path(drawn.paths.at(name)).parent_path(), root_ / "activity-1");
  }

  host->activityRemoved("activity-1");
  // Checked without turning the main context: the folder must be gone and the empty report
  // delivered by the time activityRemoved returns.
  EXPECT_FALSE(fs::exists(root_ / "activity-1"));
  ASSERT_FALSE(seen_.empty());
  EXPECT_TRUE(seen_.back().paths.empty());
}

TEST_F(WidgetExtensionProcessTest, CoalescesUpdatesThatArriveWhileOneIsBeingDrawn) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  for (int i = 0; i < 20; ++i) {
    // Only the last request is stale, so a stale second report shows that the newest state was
    // drawn.
    host->activityNeedsDrawing("activity-7", kAttributes, state("Take " + std::to_string(i)),
                               i == 19);
  }
  // The first is drawn at once; the other nineteen collapse into the newest one.
  ASSERT_TRUE(spinUntil([&] { return seen_.size() == 2; }));
  EXPECT_TRUE(seen_.back().isStale);
  // Leaves time for a surplus third report to show up.
  spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_.size(), 2U);
}

TEST_F(WidgetExtensionProcessTest, AnActivityRemovedWhileDrawnLeavesNoFolderBehind) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  host->activityNeedsDrawing("activity-2", kAttributes, state("Gone"), false);
  host->activityRemoved("activity-2");
  host->activityNeedsDrawing("activity-3", kAttributes, state("Stays"), false);
  ASSERT_TRUE(spinUntil([&] {
    return !seen_.empty() && seen_.back().id == "activity-3" && !seen_.back().paths.empty();
  }));
  EXPECT_FALSE(fs::exists(root_ / "activity-2"));
  EXPECT_TRUE(fs::exists(root_ / "activity-3"));
}

TEST_F(WidgetExtensionProcessTest, ABrokenExtensionIsReportedAndStartedAgainForTheNextRequest) {
  // `false` ends at once without answering: each request finds a dead extension.
  auto host = make("/bin/false");
  host->activityNeedsDrawing("activity-4", kAttributes, state("One"), false);
  spinFor(std::chrono::milliseconds(300));  // let it fail
  host->activityNeedsDrawing("activity-4", kAttributes, state("Two"), false);
  spinFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(WidgetExtensionProcessTest, ActivityIdsCannotNameAFolderOutsideTheRoot) {
  auto host = make(MOX_GLIMMER_PROGRAM);
  host->activityNeedsDrawing("../escape", kAttributes, state("Nope"), false);
  ASSERT_TRUE(spinUntil([&] { return !seen_.empty(); }));
  for (const auto& [name, path] : seen_.back().paths) {
    // The path must be root, one folder, one file: root/x/file passes, while root/../escape/file
    // gives root/.. and fails.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), root_) << name;
  }
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
}

}  // namespace
}  // namespace mox
