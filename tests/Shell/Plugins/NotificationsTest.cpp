// Local notifications in process: the plug-in over the notification center, with the
// desktop's service recorded and time virtual. Restarts are a new center over the same
// store file.
#include <sys/stat.h>

#include <fstream>

#include "Platform/Shell/Plugins/MoxNotificationsPlugin.h"
#include "Platform/UserNotifications/System/PrivateFile.h"
#include "tests/Shell/Plugins/ShellPluginsTestSupport.h"

namespace mox::testing {
namespace {

class NotificationsTest : public PluginsFixture {
 protected:
  // Starts the app's side anew over the same files: a center and one window's plug-in.
  std::shared_ptr<MoxNotificationsPlugin> start() {
    stop();
    auto service = std::make_unique<RecordingNotifications>(shown_, queue_);
    clicker_ = service->clicker();
    closer_ = service->closer();
    center_ = std::make_shared<NotificationCenter>(
        std::move(service), NotificationStore(storeFile()), NotificationPermission(settingsFile()),
        [this] { shown_->push_back("activate"); });
    plugin_ = MoxNotificationsPlugin::create(center_);
    events_.observe(plugin_);
    return plugin_;
  }
  // The app ends: its windows' bridges with their plug-ins, then the center.
  void stop() {
    events_.clear();
    plugin_.reset();
    center_.reset();
  }
  std::filesystem::path storeFile() const { return folder_ / "state" / "mox" / "notifications.json"; }
  std::filesystem::path settingsFile() const { return folder_ / "config" / "mox" / "notifications.json"; }

  // Epoch ms `seconds` from the virtual now.
  int64_t in(double seconds) const {
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(queue_->wallNow());
    return now.time_since_epoch().count() + static_cast<int64_t>(seconds * 1000);
  }
  std::string one(const std::string& id, double seconds, const std::string& title = "T") const {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","at":)" + std::to_string(in(seconds)) + "}";
  }
  std::string batch(const std::vector<std::string>& items) const {
    std::string text = R"({"notifications":[)";
    for (size_t i = 0; i < items.size(); ++i) {
      text += (i > 0 ? "," : "") + items[i];
    }
    return text + "]}";
  }
  std::vector<std::string> pendingIds() {
    const auto answer = call(*plugin_, "pending");
    std::vector<std::string> ids;
    const auto data = boost::json::parse(answer.substr(std::string("resolve ").size()));
    for (const auto& entry : data.at("notifications").as_array()) {
      ids.emplace_back(entry.at("id").as_string());
    }
    return ids;
  }
  std::vector<std::string> shown() const { return *shown_; }

  std::shared_ptr<std::vector<std::string>> shown_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<NotificationService::ClickHandler> clicker_;
  std::shared_ptr<NotificationService::ClosedHandler> closer_;
  std::shared_ptr<NotificationCenter> center_;
  std::shared_ptr<MoxNotificationsPlugin> plugin_;
};

TEST_F(NotificationsTest, MethodTable) {
  auto plugin = start();
  std::vector<std::string> names;
  for (const auto& method : plugin->pluginMethods()) {
    names.push_back(method.name + ":" + method.returnType);
  }
  EXPECT_EQ(plugin->jsName(), "MoxNotifications");
  EXPECT_EQ(names, (std::vector<std::string>{"schedule:promise", "pending:promise", "cancel:promise",
                                             "checkPermissions:promise", "requestPermissions:promise"}));
}

TEST_F(NotificationsTest, EachIsShownOnceAtItsTimeSoonestFirst) {
  auto plugin = start();
  EXPECT_EQ(call(*plugin, "schedule", batch({one("late", 120), one("soon", 60)})), "resolve");
  EXPECT_EQ(call(*plugin, "schedule", R"({"notifications":[{"id":"now","title":"Now"}]})"), "resolve");
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"soon", "late"}));
  queue_->advance(59);
  EXPECT_EQ(shown(), (std::vector<std::string>{"show now Now at 0"}));
  queue_->advance(200);
  EXPECT_EQ(shown(), (std::vector<std::string>{"show now Now at 0", "show soon T at 60",
                                               "show late T at 120"}));
  EXPECT_EQ(pendingIds(), std::vector<std::string>{});
}

// The page may ask for any time its Date can hold: the farthest waits, in steps, without
// the app waking in a loop.
TEST_F(NotificationsTest, TheFarthestTimeWaitsQuietly) {
  auto plugin = start();
  EXPECT_EQ(call(*plugin, "schedule",
                 R"({"notifications":[{"id":"far","title":"T","at":8640000000000000}]})"),
            "resolve");
  queue_->advance(3600);
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_EQ(pendingIds(), std::vector<std::string>{"far"});
  EXPECT_EQ(queue_->pendingCount(), 1U);  // one timer
}

TEST_F(NotificationsTest, SchedulingAPendingIdReplacesIt) {
  auto plugin = start();
  EXPECT_EQ(call(*plugin, "schedule", batch({one("a", 60, "First")})), "resolve");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("a", 90, "Second")})), "resolve");
  queue_->advance(100);
  EXPECT_EQ(shown(), (std::vector<std::string>{"show a Second at 90"}));
}

TEST_F(NotificationsTest, ARefusedBatchChangesNothing) {
  auto plugin = start();
  std::vector<std::string> items;
  for (int i = 0; i < 63; ++i) {
    items.push_back(one("n" + std::to_string(i), 600));
  }
  EXPECT_EQ(call(*plugin, "schedule", batch(items)), "resolve");
  const auto before = pendingIds();

  struct Row {
    std::string options;
    std::string answer;
  } rows[] = {
      {batch({one("x", 10), one("y", 10)}), "reject At most 64 notifications can be pending."},
      {batch({one("x", 10), R"({"id":"y"})"}), "reject Notification 2 needs a title."},
      {batch({one("x", 10), one("x", 20)}), "reject Notification 2 has the same id as an earlier one."},
      {batch({one("x", 10), R"({"id":"y","title":"T","at":"soon"})"}),
       "reject Notification 2 has a time that cannot be read (an ISO 8601 date and time or epoch milliseconds)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    EXPECT_EQ(call(*plugin, "schedule", row.options), row.answer);
    EXPECT_EQ(pendingIds(), before);
  }
  // A replaced id counts once: 63 - 1 + 2 = 64.
  EXPECT_EQ(call(*plugin, "schedule", batch({one("n0", 10), one("x", 10)})), "resolve");
  queue_->advance(20);
  EXPECT_EQ(shown(), (std::vector<std::string>{"show n0 T at 10", "show x T at 10"}));
}

// A page that asks for everything at once: due-now ones count against the limit, and the
// desktop gets them at a pace, in time order, none lost.
TEST_F(NotificationsTest, AFloodIsBoundedAndShownAtAPace) {
  auto plugin = start();
  std::vector<std::string> all;
  all.reserve(64);
  for (int i = 0; i < 64; ++i) {
    all.push_back(one("n" + std::to_string(i), 0));
  }
  EXPECT_EQ(call(*plugin, "schedule", batch(all)), "resolve");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("x", 0)})),
            "reject At most 64 notifications can be pending.");
  const std::vector<std::string> firstFour{"show n0 T at 0", "show n1 T at 0", "show n2 T at 0",
                                           "show n3 T at 0"};
  EXPECT_EQ(shown(), firstFour);
  EXPECT_EQ(pendingIds().size(), 60U);  // waiting their turn, and the page can see them
  EXPECT_EQ(pendingIds().front(), "n4");
  queue_->advance(59);
  EXPECT_EQ(shown(), firstFour);
  queue_->advance(1);
  EXPECT_EQ(shown().size(), 8U);
  EXPECT_EQ(shown().back(), "show n7 T at 60");

  // Shown ones count until the desktop closes them or the page cancels them.
  EXPECT_EQ(call(*plugin, "schedule", batch({one("x", 0)})),
            "reject At most 64 notifications can be pending.");
  (*closer_)("n0");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("x", 0)})), "resolve");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("y", 0)})),
            "reject At most 64 notifications can be pending.");
  EXPECT_EQ(call(*plugin_, "cancel", R"({"ids":["n1"]})"), "resolve");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("y", 0)})), "resolve");

  // Every one is shown in the end, in time order.
  queue_->advance(16 * 60);
  EXPECT_EQ(pendingIds(), std::vector<std::string>{});
  const auto log = shown();
  std::vector<std::string> order;
  for (const auto& line : log) {
    if (line.starts_with("show ")) {
      order.push_back(line.substr(5, line.find(' ', 5) - 5));
    }
  }
  ASSERT_EQ(order.size(), 66U);
  EXPECT_EQ(order[63], "n63");
  EXPECT_EQ(order[64], "x");
  EXPECT_EQ(order[65], "y");
}

// The desktop sends a click only to the process that showed the notification: what is
// still shown when the app ends is taken away, so nobody clicks one that reaches no one.
TEST_F(NotificationsTest, ShownOnesNotYetClosedAreWithdrawnAtTheEnd) {
  start();
  EXPECT_EQ(
      call(*plugin_, "schedule", batch({one("a", 0), one("b", 0), one("c", 0), one("later", 60)})),
      "resolve");
  (*closer_)("b");
  EXPECT_EQ(call(*plugin_, "cancel", R"({"ids":["c"]})"), "resolve");
  shown_->clear();
  stop();
  EXPECT_EQ(shown(), (std::vector<std::string>{"withdraw a"}));
  start();  // the pending one is kept for the next start
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"later"}));
}

TEST_F(NotificationsTest, PendingOnesSurviveARestartAndMissedOnesAreShownOnceAtStart) {
  start();
  EXPECT_EQ(call(*plugin_, "schedule", batch({one("missed", 60, "Missed"), one("later", 3600)})),
            "resolve");
  stop();
  queue_->advance(120);  // the app is not running when "missed" comes due
  EXPECT_EQ(shown(), std::vector<std::string>{});

  start();
  EXPECT_EQ(shown(), (std::vector<std::string>{"show missed Missed at 120"}));
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"later"}));
  stop();
  start();  // shown once: not again at the next start
  EXPECT_EQ(shown(), (std::vector<std::string>{"show missed Missed at 120", "withdraw missed"}));
  queue_->advance(3600);
  EXPECT_EQ(shown().back(), "show later T at 3600");
}

TEST_F(NotificationsTest, CancelRemovesPendingAndWithdrawsShownOnes) {
  start();
  EXPECT_EQ(call(*plugin_, "schedule", batch({one("shown", 0), one("a", 60), one("b", 60)})),
            "resolve");
  EXPECT_EQ(call(*plugin_, "cancel", R"({"ids":["a","shown","unknown"]})"), "resolve");
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(call(*plugin_, "cancel", R"({"ids":"b"})"),
            "reject MoxNotifications.cancel needs a list of ids.");
  stop();
  start();  // the store agrees
  queue_->advance(100);
  EXPECT_EQ(shown(), (std::vector<std::string>{"show shown T at 0", "withdraw a", "withdraw shown",
                                               "withdraw unknown", "show b T at 60"}));
}

TEST_F(NotificationsTest, TheUsersSwitchDecidesThePermission) {
  auto plugin = start();
  EXPECT_EQ(call(*plugin, "checkPermissions"), R"(resolve {"display":"granted"})");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("a", 60)})), "resolve");

  ASSERT_TRUE(NotificationPermission(settingsFile()).setGranted(false));
  EXPECT_EQ(call(*plugin, "checkPermissions"), R"(resolve {"display":"denied"})");
  EXPECT_EQ(call(*plugin, "requestPermissions"), R"(resolve {"display":"denied"})");
  EXPECT_EQ(call(*plugin, "schedule", batch({one("b", 60)})),
            "reject Notifications are switched off for this app.");
  queue_->advance(120);  // "a" comes due while switched off: dropped
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_EQ(pendingIds(), std::vector<std::string>{});

  ASSERT_TRUE(NotificationPermission(settingsFile()).setGranted(true));
  EXPECT_EQ(call(*plugin, "requestPermissions"), R"(resolve {"display":"granted"})");
}

TEST_F(NotificationsTest, AClickActivatesTheAppAndReachesEveryWindowsPage) {
  auto plugin = start();
  auto second = MoxNotificationsPlugin::create(center_);
  events_.observe(second);
  (*clicker_)("a");
  EXPECT_EQ(shown(), (std::vector<std::string>{"activate"}));
  EXPECT_EQ(events_.lines(), (std::vector<std::string>{R"(MoxNotifications clicked {"id":"a"})",
                                                       R"(MoxNotifications clicked {"id":"a"})"}));
}

TEST_F(NotificationsTest, AClickWithNoWindowWaitsForTheWindowItOpens) {
  start();
  events_.clear();  // the last window closed; the center lives on
  plugin_.reset();
  (*clicker_)("a");
  (*clicker_)("b");
  EXPECT_EQ(shown(), (std::vector<std::string>{"activate", "activate"}));
  EXPECT_EQ(events_.lines(), std::vector<std::string>{});
  // The window the activation opened.
  auto opened = std::make_shared<MoxNotificationsPlugin>(center_);
  events_.observe(opened);
  center_->addClickListener(opened);
  EXPECT_EQ(events_.lines(), (std::vector<std::string>{R"(MoxNotifications clicked {"id":"a"})",
                                                       R"(MoxNotifications clicked {"id":"b"})"}));
  // Heard once: a later window does not get them again.
  auto later = std::make_shared<MoxNotificationsPlugin>(center_);
  events_.observe(later);
  center_->addClickListener(later);
  EXPECT_EQ(events_.lines().size(), 2U);
}

TEST_F(NotificationsTest, TheStoreIsPrivateAtomicAndSurvivesDamage) {
  start();
  EXPECT_EQ(call(*plugin_, "schedule", batch({one("a", 60)})), "resolve");
  struct stat info {};
  ASSERT_EQ(::stat(storeFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(storeFile().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // No temporary file left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(storeFile().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  stop();

  std::ofstream(storeFile()) << R"({"pending":[{"id":"a","title":"T"}]})";  // no time
  start();
  EXPECT_EQ(pendingIds(), std::vector<std::string>{});
  EXPECT_EQ(call(*plugin_, "schedule", batch({one("b", 60)})), "resolve");
  stop();
  start();
  EXPECT_EQ(pendingIds(), (std::vector<std::string>{"b"}));
  stop();

  // A symbolic link where the file should be is not followed.
  const auto elsewhere = folder_ / "elsewhere.json";
  std::ofstream(elsewhere) << NotificationStore::encode({{"x", "X", "", NotificationTime{}}});
  std::filesystem::remove(storeFile());
  std::filesystem::create_symlink(elsewhere, storeFile());
  start();
  EXPECT_EQ(pendingIds(), std::vector<std::string>{});
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mox::testing
