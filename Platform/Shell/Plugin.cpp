#include "Platform/Shell/Plugin.h"

namespace mox {

Plugin::Plugin(std::weak_ptr<PluginBridge> bridge, std::string pluginId, std::string pluginName)
    : bridge_(std::move(bridge)),
      shellPluginId_(std::move(pluginId)),
      shellPluginName_(std::move(pluginName)) {}

void Plugin::notifyListeners(const std::string& eventName, JSObject data) {
  // Handed on under the lock, so that events of several threads keep one order.
  std::lock_guard lock(eventsMutex_);
  if (auto sink = events_.lock()) {
    sink->pluginEvent(eventsName_, eventName, std::move(data));
  }
}

void Plugin::linkEvents(std::weak_ptr<PluginEventSink> sink, std::string jsName) {
  std::lock_guard lock(eventsMutex_);
  events_ = std::move(sink);
  eventsName_ = std::move(jsName);
}

}  // namespace mox
