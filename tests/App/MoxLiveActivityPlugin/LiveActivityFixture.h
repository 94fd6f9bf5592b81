#pragma once
// The whole world of the Now Playing plug-in, in process: the system side of Live
// Activities in virtual time (LiveActivityWorld.h) and a recording answer sink.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Shell/PluginCall.h"
#include "tests/ActivityKit/LiveActivityWorld.h"

namespace mox::testing {

// Every answer, by call id. Thread-safe: calls may be answered on any thread.
class RecordingSink final : public CallAnswerSink {
 public:
  void deliver(CallAnswer answer) override {
    std::lock_guard lock(mutex_);
    answers_[answer.callId].push_back(std::move(answer));
  }
  void duplicate(const CallAnswer& answer) override {
    std::lock_guard lock(mutex_);
    ++duplicates_;
    answers_[answer.callId].push_back(answer);
  }

  std::vector<CallAnswer> answersTo(const std::string& callId) const {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(callId);
    return found == answers_.end() ? std::vector<CallAnswer>{} : found->second;
  }
  size_t answeredCalls() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  size_t duplicates() const {
    std::lock_guard lock(mutex_);
    return duplicates_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<CallAnswer>> answers_;
  size_t duplicates_ = 0;
};

}  // namespace mox::testing
