/*
 * Carries one plug-in call from its options to its answer. The resolve and reject methods and the
 * destructor all go through answer(), where an atomic flag lets the first answer through to the
 * sink and reports later ones as duplicates.
 */
#include "Platform/Shell/PluginCall.h"

namespace mox {

PluginCall::PluginCall(std::string callId, std::string pluginName, std::string methodName,
                       JSObject options, std::weak_ptr<CallAnswerSink> sink)
    : callId_(std::move(callId)),
      pluginName_(std::move(pluginName)),
      methodName_(std::move(methodName)),
      options_(std::move(options)),
      sink_(std::move(sink)) {}

// The sink_ member must be initialised before keptSink_ moves the argument away; the declaration
// order of the members decides this, not the order written here.
PluginCall::PluginCall(std::string callId, std::string pluginName, std::string methodName,
                       JSObject options, std::shared_ptr<CallAnswerSink> sink, KeepSink)
    : callId_(std::move(callId)),
      pluginName_(std::move(pluginName)),
      methodName_(std::move(methodName)),
      options_(std::move(options)),
      sink_(sink),
      keptSink_(std::move(sink)) {}

// A call dropped without an answer still fails with a message, so the caller is not left waiting.
PluginCall::~PluginCall() {
  if (!answered_.load()) {
    answer(CallAnswer{callId_, false, std::nullopt,
                      pluginName_ + "." + methodName_ + " ended without an answer."});
  }
}

namespace {

// The lenient read of one option: whatever keyed coding would refuse is no value.
template <class T>
std::optional<T> option(const JSObject& options, std::string_view key) {
  // A value the decoder refuses looks the same to the plug-in as a missing key: both give nullopt.
  KeyedDecoder in(options);
  std::optional<T> value = in.decodeIfPresent<T>(key);
  return in.ok() ? value : std::nullopt;
}

}  // namespace

std::optional<String> PluginCall::getString(std::string_view key) const {
  return option<String>(options_, key);
}

std::optional<bool> PluginCall::getBool(std::string_view key) const {
  return option<bool>(options_, key);
}

std::optional<int64_t> PluginCall::getInt(std::string_view key) const {
  return option<int64_t>(options_, key);
}

void PluginCall::resolve(JSObject data) {
  answer(CallAnswer{callId_, true, std::move(data), {}});
}

void PluginCall::resolve() {
  answer(CallAnswer{callId_, true, std::nullopt, {}});
}

void PluginCall::reject(const String& message) {
  answer(CallAnswer{callId_, false, std::nullopt, message.utf8()});
}

void PluginCall::answer(CallAnswer answer) {
  auto sink = sink_.lock();
  // The exchange sets the flag and returns its old value in one step, so of two threads answering
  // at once just one delivers. The flag is set even when the sink is gone, and that answer is
  // dropped.
  if (answered_.exchange(true)) {
    if (sink) {
      sink->duplicate(answer);
    }
    return;
  }
  if (sink) {
    sink->deliver(std::move(answer));
  }
}

}  // namespace mox
