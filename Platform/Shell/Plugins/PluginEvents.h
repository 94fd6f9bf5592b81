#pragma once
// STAND-IN until the shell's general plug-in events land (Plugin::notifyListeners): the
// same call, carried to an observer. Removed when the real mechanism is there.
#include <functional>
#include <mutex>
#include <string>

#include "Platform/Shell/Plugin.h"

namespace mox {

class EventingPlugin : public Plugin {
 public:
  using Plugin::Plugin;
  using EventObserver =
      std::function<void(const std::string& plugin, const std::string& event, const JSObject&)>;
  void setEventObserver(EventObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  void notifyListeners(const std::string& eventName, JSObject data) {
    std::lock_guard lock(mutex_);
    if (observer_) {
      observer_(jsName(), eventName, data);
    }
  }

 private:
  std::mutex mutex_;
  EventObserver observer_;
};

}  // namespace mox
