#include "Platform/Configuration/SwitchCommand.h"

#include <cstdio>
#include <string>

#include "Platform/Foundation/Localization.h"

namespace mox {

int runSwitchCommand(int argc, char** argv, const UserSwitch& userSwitch) {
  // The whole program is this command: its texts are in the person's language from here.
  bindLocalization();
  const std::string_view command = argc > 1 ? argv[1] : "status";
  const std::string program = argc > 0 ? argv[0] : "mox";
  if (argc > 2 || (command != "on" && command != "off" && command != "status")) {
    std::fprintf(stderr, "%s\n",
                 tr("usage: {program} [on|off|status]", {{"program", program}}).c_str());
    return 2;
  }
  if (!userSwitch.file) {
    std::fprintf(
        stderr, "%s\n",
        tr("{program}: neither XDG_CONFIG_HOME nor HOME names a folder", {{"program", program}})
            .c_str());
    return 1;
  }
  if (command != "status" && !userSwitch.setOn(command == "on")) {
    return 1;
  }
  // "on" and "off" stay the command's own words, the ones the person types.
  const std::string label = tr(std::string(userSwitch.label).c_str());
  std::printf("%s: %s (%s)\n", label.c_str(), userSwitch.isOn() ? "on" : "off",
              userSwitch.file->c_str());
  return 0;
}

}  // namespace mox
