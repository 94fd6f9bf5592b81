#include "Platform/Shell/PluginCall.h"

#include <cmath>

namespace mox {

PluginCall::PluginCall(std::string callId, std::string pluginName, std::string methodName,
                       JSObject options, std::weak_ptr<CallAnswerSink> sink)
    : callId_(std::move(callId)),
      pluginName_(std::move(pluginName)),
      methodName_(std::move(methodName)),
      options_(std::move(options)),
      sink_(std::move(sink)) {}

PluginCall::PluginCall(std::string callId, std::string pluginName, std::string methodName,
                       JSObject options, std::shared_ptr<CallAnswerSink> sink, KeepSink)
    : callId_(std::move(callId)),
      pluginName_(std::move(pluginName)),
      methodName_(std::move(methodName)),
      options_(std::move(options)),
      sink_(sink),
      keptSink_(std::move(sink)) {}

PluginCall::~PluginCall() {
  if (!answered_.load()) {
    answer(CallAnswer{callId_, false, std::nullopt,
                      pluginName_ + "." + methodName_ + " ended without an answer."});
  }
}

std::optional<String> PluginCall::getString(std::string_view key) const {
  const auto* value = options_.if_contains(key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  const auto& text = value->get_string();
  // The bridge only admits valid UTF-8, so this is a plain copy.
  return String::fromUTF8(std::string_view(text.data(), text.size()));
}

std::optional<bool> PluginCall::getBool(std::string_view key) const {
  const auto* value = options_.if_contains(key);
  if (value == nullptr || !value->is_bool()) {
    return std::nullopt;
  }
  return value->get_bool();
}

std::optional<int64_t> PluginCall::getInt(std::string_view key) const {
  const auto* value = options_.if_contains(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_int64()) {
    return value->get_int64();
  }
  if (value->is_uint64()) {
    const uint64_t u = value->get_uint64();
    if (u > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return static_cast<int64_t>(u);
  }
  if (value->is_double()) {
    // Page numbers are doubles: 42.0 is the integer 42, 42.5 is not an integer.
    const double d = value->get_double();
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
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
