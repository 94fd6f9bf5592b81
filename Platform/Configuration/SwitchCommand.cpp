/*
 * Rejects a bad command line before looking at the file, saves through the caller's setOn, then
 * prints what isOn reports rather than the word typed.
 */
#include "Platform/Configuration/SwitchCommand.h"

#include <cstdio>
#include <string>

namespace mox {

int runSwitchCommand(int argc, char** argv, const UserSwitch& userSwitch) {
  const std::string_view command = argc > 1 ? argv[1] : "status";
  if (argc > 2 || (command != "on" && command != "off" && command != "status")) {
    std::fprintf(stderr, "usage: %s [on|off|status]\n", argv[0]);
    return 2;
  }
  if (!userSwitch.file) {
    std::fprintf(stderr, "%s: neither XDG_CONFIG_HOME nor HOME names a folder\n", argv[0]);
    return 1;
  }
  // "status" short-circuits here, so asking never writes; setOn has already printed why it failed.
  if (command != "status" && !userSwitch.setOn(command == "on")) {
    return 1;
  }
  // A string_view need not end in a null byte, which %s requires.
  const std::string label(userSwitch.label);
  std::printf("%s: %s (%s)\n", label.c_str(), userSwitch.isOn() ? "on" : "off",
              userSwitch.file->c_str());
  return 0;
}

}  // namespace mox
