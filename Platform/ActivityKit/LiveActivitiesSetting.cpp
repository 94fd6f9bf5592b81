// mox-live-activities [on|off|status]: the user's switch for the app's Live Activities,
// the same setting the app reads (ActivitySettings.h).
#include "Platform/ActivityKit/ActivitySettings.h"
#include "Platform/Configuration/SwitchCommand.h"
#include "Platform/Foundation/Localization.h"

int main(int argc, char** argv) {
  const auto file = mox::ActivitySettings::defaultFile();
  mox::ActivitySettings settings(file);
  return mox::runSwitchCommand(
      argc, argv,
      {N_("Live Activities"), file, [&] { return settings.areActivitiesEnabled(); },
       [&](bool on) { return settings.setActivitiesEnabled(on); }});
}
