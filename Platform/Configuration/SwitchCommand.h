#pragma once
// The command line of the user's on/off switches (mox-notifications, mox-live-activities):
//
//   <program> [on|off|status]
//
// "on" and "off" switch the setting and save it; every form then prints
// "<label>: on|off (<file>)". Exit status 0; 1 when there is no file to keep the setting
// in or it could not be saved; 2 for anything else on the command line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace mox {

struct UserSwitch {
  // What is switched, as the person reads it: a constant marked N_("Notifications"),
  // translated when printed.
  std::string_view label;
  // Where the setting is kept; nothing when neither XDG_CONFIG_HOME nor HOME names a folder.
  std::optional<std::filesystem::path> file;
  std::function<bool()> isOn;
  // False, with the reason on standard error, when the setting could not be saved.
  std::function<bool(bool on)> setOn;
};

int runSwitchCommand(int argc, char** argv, const UserSwitch& userSwitch);

}  // namespace mox
