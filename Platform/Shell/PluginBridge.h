#pragma once
// The plug-in bridge as the app's own code sees it: one operation, registration.
#include <memory>

#include "Platform/Shell/Plugin.h"

namespace mox {

class PluginBridge {
 public:
  virtual ~PluginBridge() = default;
  // The bridge keeps the instance for as long as the bridge lives, reads its identifier,
  // JavaScript name and method table, and from then on routes every call that names this
  // JavaScript name and a method of the table to this instance.
  virtual void registerPluginInstance(std::shared_ptr<Plugin> plugin) = 0;
};

}  // namespace mox
