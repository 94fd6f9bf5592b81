#pragma once
// The plug-in base: identity, method table and creation.
//
// A plug-in class derives from Plugin, holds its identifier, JavaScript name and method
// table as its first fields, and returns them from the three accessors. The bridge owns
// registered plug-ins (shared_ptr) and invokes methods through the table on a bridge
// thread; a method answers through the call, never by return value or exception.
//
// Events: a plug-in may also send named events to the page with notifyListeners(). They
// reach every listener the page added for (this plug-in's JavaScript name, event name),
// on the page's main thread, in the order they were sent (Bridge.h says how they travel).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Shell/PluginCall.h"

namespace mox {

class Plugin;
class PluginBridge;

// Where a registered plug-in's events go: its bridge. Called from any thread.
class PluginEventSink {
 public:
  virtual ~PluginEventSink() = default;
  virtual void pluginEvent(const std::string& pluginName, const std::string& eventName,
                           JSObject data) = 0;
};

struct PluginMethod {
  std::string name;
  std::string returnType;  // "promise": the page waits for exactly one answer
  std::function<void(Plugin&, std::shared_ptr<PluginCall>)> invoke;
};

namespace detail {
template <class T>
struct MemberClass;
template <class C>
struct MemberClass<void (C::*)(std::shared_ptr<PluginCall>)> {
  using type = C;
};
}  // namespace detail

// The table entry of a member function: pluginMethod<&MyPlugin::doIt>("doIt").
template <auto Member>
PluginMethod pluginMethod(std::string name, std::string returnType = "promise") {
  using Class = typename detail::MemberClass<decltype(Member)>::type;
  return PluginMethod{std::move(name), std::move(returnType),
                      [](Plugin& plugin, std::shared_ptr<PluginCall> call) {
                        (static_cast<Class&>(plugin).*Member)(std::move(call));
                      }};
}

class Plugin : public std::enable_shared_from_this<Plugin> {
 public:
  // Creation with no arguments: the only one the app's own code uses.
  Plugin() = default;
  // Creation by the shell from a bridge, a plug-in id and a plug-in name.
  Plugin(std::weak_ptr<PluginBridge> bridge, std::string pluginId, std::string pluginName);
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  virtual const std::string& identifier() const = 0;
  virtual const std::string& jsName() const = 0;
  virtual const std::vector<PluginMethod>& pluginMethods() const = 0;

  // Sends `data` to every listener the page added for (jsName(), eventName). Any thread,
  // any time; events reach the page in the order they were sent. Until the plug-in is
  // registered with a bridge, and after that bridge is gone, events are dropped.
  void notifyListeners(const std::string& eventName, JSObject data);

 private:
  friend class Bridge;
  // Set by the bridge that registers this instance, on the main thread.
  void linkEvents(std::weak_ptr<PluginEventSink> sink, std::string jsName);

  std::weak_ptr<PluginBridge> bridge_;
  std::string shellPluginId_;
  std::string shellPluginName_;
  // The event link is written on the main thread and read on any thread.
  std::mutex eventsMutex_;
  std::weak_ptr<PluginEventSink> events_;
  std::string eventsName_;  // the JavaScript name read at registration
};

}  // namespace mox
