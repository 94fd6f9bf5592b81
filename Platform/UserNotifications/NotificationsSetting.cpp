// mox-notifications [on|off|status]: the user's switch for the app's notifications, the
// same setting the app reads (NotificationPermission.h).
#include "Platform/Configuration/SwitchCommand.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UserNotifications/NotificationPermission.h"

int main(int argc, char** argv) {
  const auto file = mox::NotificationPermission::defaultFile();
  const mox::NotificationPermission permission(file);
  return mox::runSwitchCommand(argc, argv,
                               {N_("Notifications"), file, [&] { return permission.isGranted(); },
                                [&](bool on) { return permission.setGranted(on); }});
}
