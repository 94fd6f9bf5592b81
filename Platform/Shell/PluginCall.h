#pragma once
// One call of a plug-in method from the web application.
//
// Contract:
//  - Options are read one at a time by key, by keyed coding's rules
//    (Platform/Foundation/KeyedCoding.h), leniently: a missing key, null, a value of
//    another kind or one the rules refuse gives nothing. A string read of a number gives
//    nothing; a boolean read takes only booleans. An integer read takes a number written
//    as an integer anywhere in the signed 64-bit range, and one written with a fraction
//    part or an exponent when integral and below 2^53 in magnitude (42.0 is 42). The page
//    writes its numbers with JSON.stringify, which puts every integral number below 1e21
//    in integer form, so any integer the page can send within 64 bits is read exactly.
//  - Exactly one answer reaches the page: resolve(object), resolve() or reject(message).
//    A second answer is dropped and reported to the answer sink as a duplicate.
//  - Any thread may answer, at any time while the call object lives. A plug-in keeps a
//    call by holding its shared_ptr. A call destroyed unanswered is rejected by the shell,
//    so no page promise waits forever.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/KeyedCoding.h"
#include "Platform/Foundation/String.h"

namespace mox {

// What the page receives: an object, and lists inside it.
using JSObject = JSONObject;
using JSArray = JSONArray;

// One answer to a call, as it leaves for the page.
struct CallAnswer {
  std::string callId;
  bool resolved = false;         // false: rejected
  std::optional<JSObject> data;  // resolve(object): the object; resolve(): nothing
  std::string message;           // reject: the message
};

// Where answers go: the bridge, which marshals them to the page on the main thread.
// Implementations must accept answers from any thread.
class CallAnswerSink {
 public:
  virtual ~CallAnswerSink() = default;
  virtual void deliver(CallAnswer answer) = 0;
  // A call was answered again; `answer` is the dropped one.
  virtual void duplicate(const CallAnswer& answer) = 0;
};

class PluginCall {
 public:
  // The sink is held weakly: once it is gone, answers go nowhere.
  PluginCall(std::string callId, std::string pluginName, std::string methodName, JSObject options,
             std::weak_ptr<CallAnswerSink> sink);
  // The call keeps the sink for its whole life, so that an answer given after the first
  // one was delivered is still reported. The bridge's own form.
  struct KeepSink {};
  PluginCall(std::string callId, std::string pluginName, std::string methodName, JSObject options,
             std::shared_ptr<CallAnswerSink> sink, KeepSink);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  const std::string& callId() const { return callId_; }
  const std::string& pluginName() const { return pluginName_; }
  const std::string& methodName() const { return methodName_; }

  std::optional<String> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<int64_t> getInt(std::string_view key) const;
  // The whole options object, for plug-ins that take lists or nested objects.
  const JSObject& options() const { return options_; }

  void resolve(JSObject data);
  void resolve();
  void reject(const String& message);

  bool isAnswered() const { return answered_.load(); }

 private:
  void answer(CallAnswer answer);

  const std::string callId_;
  const std::string pluginName_;
  const std::string methodName_;
  const JSObject options_;
  const std::weak_ptr<CallAnswerSink> sink_;
  const std::shared_ptr<CallAnswerSink> keptSink_;
  std::atomic<bool> answered_{false};
};

}  // namespace mox
