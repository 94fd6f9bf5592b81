#include "Platform/Shell/Plugin.h"

namespace mox {

Plugin::Plugin(std::weak_ptr<PluginBridge> bridge, std::string pluginId, std::string pluginName)
    : bridge_(std::move(bridge)),
      shellPluginId_(std::move(pluginId)),
      shellPluginName_(std::move(pluginName)) {}

}  // namespace mox
