#pragma once
// Parts of the system that run beside the app in its process, such as the surface that
// shows the app's Live Activities. A service registers itself from a library linked into
// the program (a static registration object in an object library, so the linker keeps it);
// the application back ends start every registered service when the application starts,
// before the first scene connects, and stop them when it ends. The app's own code never
// sees them. Main thread.
#include <functional>
#include <memory>

#include "Platform/Configuration/KioskPolicy.h"

namespace mox {

class UISystemService {
 public:
  virtual ~UISystemService() = default;
};

struct UISystemServiceContext {
  bool hasDisplay = false;  // false for the headless back end
  KioskPolicy policy;       // what the services may show a guest
};

using UISystemServiceFactory =
    std::function<std::unique_ptr<UISystemService>(const UISystemServiceContext&)>;

// Registers a service. Returns true, so that it can initialise a static object.
bool registerSystemService(UISystemServiceFactory factory);

// For the back ends: starts every registered service; they stop when the result goes.
std::vector<std::unique_ptr<UISystemService>> startSystemServices(
    const UISystemServiceContext& context);

}  // namespace mox
