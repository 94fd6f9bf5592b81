#pragma once
// The app's bridge controller: registers the app's two plug-ins with the bridge once the
// shell has loaded. It keeps no reference to them; the bridge owns them.
#include "Platform/Shell/BridgeViewController.h"

namespace mox {

class MoxBridgeViewController : public BridgeViewController {
 public:
  using BridgeViewController::BridgeViewController;

 protected:
  void bridgeDidLoad() override;
};

}  // namespace mox
