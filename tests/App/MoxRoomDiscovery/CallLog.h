#pragma once
// Collects the answers that plug-in calls give, from any thread, keyed by call id.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/object.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Shell/Plugin.h"
#include "Platform/Shell/PluginCall.h"

namespace mox::test {

class CallLog final : public CallAnswerSink {
 public:
  void deliver(CallAnswer answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  void duplicate(const CallAnswer& answer) override {
    std::lock_guard lock(mutex_);
    duplicates_.push_back(answer);
  }

  std::optional<CallAnswer> answerTo(const std::string& callId) const {
    std::lock_guard lock(mutex_);
    for (const auto& answer : answers_) {
      if (answer.callId == callId) {
        return answer;
      }
    }
    return std::nullopt;
  }
  std::vector<CallAnswer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  size_t duplicateCount() const {
    std::lock_guard lock(mutex_);
    return duplicates_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CallAnswer> answers_;
  std::vector<CallAnswer> duplicates_;
};

// Calls `method` of `plugin` through its method table, as the bridge does, and returns
// the call id. A method missing from the table is a test failure.
inline std::string invoke(Plugin& plugin, const std::shared_ptr<CallLog>& log,
                          const std::string& method, boost::json::object options = {},
                          std::string callId = {}) {
  static std::atomic<uint64_t> next{0};
  if (callId.empty()) {
    callId = method + "-" + std::to_string(next.fetch_add(1));
  }
  auto call = std::make_shared<PluginCall>(callId, plugin.jsName(), method, std::move(options),
                                           std::weak_ptr<CallAnswerSink>(log));
  for (const auto& entry : plugin.pluginMethods()) {
    if (entry.name == method) {
      entry.invoke(plugin, std::move(call));
      return callId;
    }
  }
  ADD_FAILURE() << "no method " << method;
  return callId;
}

// The rooms of a resolved discover answer, as (url, name) pairs in order.
inline std::vector<std::pair<std::string, std::string>> roomsOf(const CallAnswer& answer) {
  std::vector<std::pair<std::string, std::string>> rooms;
  if (!answer.resolved || !answer.data) {
    ADD_FAILURE() << "not resolved with data: " << answer.message;
    return rooms;
  }
  const auto* list = answer.data->if_contains("rooms");
  if (list == nullptr || !list->is_array()) {
    ADD_FAILURE() << "no rooms array";
    return rooms;
  }
  for (const auto& room : list->get_array()) {
    const auto& object = room.as_object();
    EXPECT_EQ(object.size(), 2U);
    rooms.emplace_back(std::string(object.at("url").as_string()),
                       std::string(object.at("name").as_string()));
  }
  return rooms;
}

}  // namespace mox::test
