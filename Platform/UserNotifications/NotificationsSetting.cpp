// mox-notifications [on|off|status]: the user's switch for the app's notifications, the
// same setting the app reads (NotificationPermission.h).
#include <cstdio>
#include <cstring>

#include "Platform/UserNotifications/NotificationPermission.h"

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "status";
  const bool known = std::strcmp(command, "on") == 0 || std::strcmp(command, "off") == 0 ||
                     std::strcmp(command, "status") == 0;
  if (argc > 2 || !known) {
    std::fprintf(stderr, "usage: %s [on|off|status]\n", argv[0]);
    return 2;
  }
  auto file = mox::NotificationPermission::defaultFile();
  if (!file) {
    std::fprintf(stderr, "%s: neither XDG_CONFIG_HOME nor HOME names a folder\n", argv[0]);
    return 1;
  }
  mox::NotificationPermission permission(*file);
  if (std::strcmp(command, "status") != 0 &&
      !permission.setGranted(std::strcmp(command, "on") == 0)) {
    return 1;
  }
  std::printf("Notifications: %s (%s)\n", permission.isGranted() ? "on" : "off", file->c_str());
  return 0;
}
