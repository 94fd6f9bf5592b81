#pragma once
// The system's link between the app's Live Activities and the desktop's media controls:
// publishes the activity on screen as an MPRIS player on the session bus
// (MediaPlayer.h), with the lock-screen picture that `pictures` draws as its art, and takes
// it away when the user switches Live Activities off. Without a session bus it does
// nothing. Main thread.
#include <memory>

#include "Platform/UIKit/UISystemServices.h"

namespace mox {

class WidgetExtensionProcess;

// Runs until the result goes; `pictures` must outlive it.
std::unique_ptr<UISystemService> startMediaControls(WidgetExtensionProcess& pictures);

}  // namespace mox
