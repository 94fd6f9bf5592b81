#include "App/MoxBridgeViewController.h"

#include "App/MoxLiveActivityPlugin/MoxLiveActivityPlugin.h"
#include "App/MoxRoomDiscovery/MoxRoomDiscoveryPlugin.h"
#include "Platform/Shell/PluginBridge.h"

namespace mox {

void MoxBridgeViewController::bridgeDidLoad() {
  // The bridge is read anew for each registration: it may be gone in between.
  if (auto bridge = this->bridge()) {
    bridge->registerPluginInstance(std::make_shared<MoxRoomDiscoveryPlugin>());
  }
  if (auto bridge = this->bridge()) {
    bridge->registerPluginInstance(std::make_shared<MoxLiveActivityPlugin>());
  }
}

}  // namespace mox
