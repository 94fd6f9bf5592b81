#pragma once
// The world of the shell's own plug-ins in process: a main queue in virtual time, calls
// with a recording answer sink, recording back ends where a bus or a window would be,
// and a private folder for the files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <map>
#include <mutex>

#include "Platform/Dispatch/Testing/ManualMainQueue.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/Plugins/Presenters.h"
#include "Platform/UserNotifications/NotificationService.h"

namespace mox::testing {

// Answers by call id; thread-safe.
class RecordingSink final : public CallAnswerSink {
 public:
  void deliver(CallAnswer answer) override {
    std::lock_guard lock(mutex_);
    answers_[answer.callId].push_back(std::move(answer));
  }
  void duplicate(const CallAnswer& answer) override {
    std::lock_guard lock(mutex_);
    answers_[answer.callId].push_back(answer);
  }
  std::vector<CallAnswer> answersTo(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(id);
    return found == answers_.end() ? std::vector<CallAnswer>{} : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<CallAnswer>> answers_;
};

// One answer as the page would see it: "resolve {…}", "resolve" or "reject <message>";
// "" while unanswered, "twice" when answered more than once.
inline std::string describe(const std::vector<CallAnswer>& answers) {
  if (answers.empty()) {
    return "";
  }
  if (answers.size() > 1) {
    return "twice";
  }
  const auto& answer = answers.front();
  if (!answer.resolved) {
    return "reject " + answer.message;
  }
  return answer.data ? "resolve " + boost::json::serialize(*answer.data) : "resolve";
}

// Every event the observed plug-ins sent, as "<plugin> <event> <data>", in the order the
// page would get them. Each plug-in is registered with a bridge of its own, as each window
// has one; the bridges hand events over on the main queue.
class EventLog {
 public:
  explicit EventLog(std::shared_ptr<ManualMainQueue> queue) : queue_(std::move(queue)) {}
  void observe(const std::shared_ptr<Plugin>& plugin) {
    auto bridge = Bridge::create();
    bridge->setEventSink([this](Bridge::PluginEvent event) {
      lines_.push_back(event.plugin + " " + event.event + " " + boost::json::serialize(event.data));
    });
    bridge->registerPluginInstance(plugin);
    bridges_.push_back(std::move(bridge));
  }
  std::vector<std::string> lines() {
    queue_->runUntilIdle();
    return lines_;
  }
  void clear() { bridges_.clear(); }

 private:
  std::shared_ptr<ManualMainQueue> queue_;
  std::vector<std::shared_ptr<Bridge>> bridges_;
  std::vector<std::string> lines_;
};

class PluginsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = ManualMainQueue::install();
    events_ = EventLog(queue_);
    char pattern[] = "/tmp/mox-shell-plugins-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    events_.clear();
    queue_->runUntilIdle();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Calls `method` as the bridge would (off the main thread: here, before the queue runs)
  // and runs the main queue until idle. The answer as describe() gives it.
  std::string call(Plugin& plugin, const std::string& method, std::string_view options = "{}") {
    return answerTo(start(plugin, method, options));
  }
  // The same, leaving the answer for later: its id. Like the bridge, the caller lets go of
  // the call once the plug-in has it, so a call the plug-in drops is answered for it.
  std::string start(Plugin& plugin, const std::string& method, std::string_view options = "{}") {
    const std::string id = std::to_string(++lastCall_);
    {
      auto pluginCall = std::make_shared<PluginCall>(
          id, plugin.jsName(), method, boost::json::parse(options).as_object(), sink_);
      for (const auto& entry : plugin.pluginMethods()) {
        if (entry.name == method) {
          entry.invoke(plugin, pluginCall);
        }
      }
    }
    queue_->runUntilIdle();
    return id;
  }
  std::string answerTo(const std::string& id) const { return describe(sink_->answersTo(id)); }

  std::shared_ptr<ManualMainQueue> queue_;
  EventLog events_{nullptr};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::filesystem::path folder_;
  unsigned lastCall_ = 0;
};

// The desktop's notification service, recorded: "show <id> <title> at <virtual s>",
// "withdraw <id>".
class RecordingNotifications final : public NotificationService {
 public:
  explicit RecordingNotifications(std::shared_ptr<std::vector<std::string>> log,
                                  std::shared_ptr<ManualMainQueue> queue)
      : log_(std::move(log)), queue_(std::move(queue)) {}
  void setClickHandler(ClickHandler handler) override { *handler_ = std::move(handler); }
  void setClosedHandler(ClosedHandler handler) override { *closer_ = std::move(handler); }
  void show(const LocalNotification& notification) override {
    EXPECT_TRUE(DispatchQueue::isMainThread());
    log_->push_back("show " + notification.id + " " + notification.title + " at " +
                    std::to_string(static_cast<long>(queue_->elapsed())));
  }
  void withdraw(const std::string& id) override { log_->push_back("withdraw " + id); }
  // The person clicks the notification (the handler survives this object, as a bus would
  // keep delivering to the process).
  std::shared_ptr<ClickHandler> clicker() const { return handler_; }
  // The person (or the server) closes a shown notification.
  std::shared_ptr<ClosedHandler> closer() const { return closer_; }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<ManualMainQueue> queue_;
  std::shared_ptr<ClickHandler> handler_ = std::make_shared<ClickHandler>();
  std::shared_ptr<ClosedHandler> closer_ = std::make_shared<ClosedHandler>();
};

// The in-app browser window, recorded.
class RecordingBrowser final : public BrowserPresenter {
 public:
  explicit RecordingBrowser(std::vector<std::string>& log) : log_(log) {}
  void setEvents(Events events) override { events_ = std::move(events); }
  void open(const std::string& url) override {
    log_.push_back((open_ ? "navigate " : "open ") + url);
    open_ = true;
  }
  void close() override {
    if (open_) {
      open_ = false;
      log_.push_back("close");
      events_.closed();
    }
  }
  bool isOpen() const override { return open_; }
  void loaded(const std::string& url) { events_.pageLoaded(url); }
  void failed(const BrowserLoadFailure& failure) { events_.loadFailed(failure); }
  void personCloses() { close(); }

 private:
  std::vector<std::string>& log_;
  Events events_;
  bool open_ = false;
};

// The share window, recorded; the test plays the person.
class RecordingShare final : public SharePresenter {
 public:
  explicit RecordingShare(std::vector<ShareRequest>& shown) : shown_(shown) {}
  ~RecordingShare() override { choose(std::nullopt); }
  bool isPresenting() const override { return completion_ != nullptr; }
  void present(const ShareRequest& request, Completion completion) override {
    shown_.push_back(request);
    completion_ = std::move(completion);
  }
  void choose(std::optional<ShareActivity> activity) {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
      completion(activity);
    }
  }

 private:
  std::vector<ShareRequest>& shown_;
  Completion completion_;
};

}  // namespace mox::testing
